// A ZMODEM sender made of zmodem.js, for the remote end of an exec: line:
// "rz" and a ZRQINIT start the program's download, zmodem.js's Sentry takes
// its ZRINIT, and a Session sends every FILE in subpackets of 8 KiB (the
// library's own size, all ZCRCG but the last) and closes with ZFIN and "OO".
// zmodem.js cannot go back in a file: a ZRPOS in mid-file leaves the file
// wrong, so an intact file shows that every 8 KiB subpacket was taken.
//   node zmodem_js_send.js ZMODEM_JS_DIR FILE...
// Exit status 0 once the session ended with "OO"; messages on stderr.
"use strict";

const fs = require("fs");
const path = require("path");

const [moduleDir, ...files] = process.argv.slice(2);
if (!moduleDir || files.length === 0) {
    process.stderr.write("usage: zmodem_js_send.js ZMODEM_JS_DIR FILE...\n");
    process.exit(2);
}
const Zmodem = require(path.resolve(moduleDir));

if (process.stdin.isTTY) process.stdin.setRawMode(true);

function fail(what) {
    process.stderr.write(`zmodem_js_send: ${what}\n`);
    process.exit(1);
}

function write(octets) {
    return new Promise((resolve) => process.stdout.write(Buffer.from(octets), resolve));
}

async function sendAll(session) {
    for (const name of files) {
        const stat = fs.statSync(name);
        const data = fs.readFileSync(name);
        const xfer = await session.send_offer({
            name: path.basename(name),
            size: data.length,
            mtime: Math.floor(stat.mtimeMs / 1000),
            files_remaining: files.length - files.indexOf(name),
        });
        if (!xfer) fail(`${name} was skipped`);
        // Pieces of 64 KiB; the session cuts each into 8 KiB subpackets.
        const piece = 65536;
        let at = 0;
        while (data.length - at > piece) {
            await xfer.send(data.subarray(at, at + piece));
            at += piece;
        }
        await xfer.end(data.subarray(at));
        process.stderr.write(`zmodem_js_send: ${name} sent, ${data.length} bytes\n`);
    }
    await session.close();
    await write([]);   // the "OO" has left
    process.stderr.write("zmodem_js_send: session closed\n");
    process.exit(0);
}

let noSession = null;

const sentry = new Zmodem.Sentry({
    to_terminal() {},
    sender: (octets) => { process.stdout.write(Buffer.from(octets)); },
    on_retract() {},
    on_detect(detection) {
        clearTimeout(noSession);
        const session = detection.confirm();
        if (session.type !== "send") fail(`the far end wants to send, not receive`);
        sendAll(session).catch((e) => fail(String(e && e.stack || e)));
    },
});

process.stdin.on("data", (chunk) => {
    try {
        sentry.consume(chunk);
    } catch (e) {
        fail(String(e && e.stack || e));
    }
});
process.stdin.on("end", () => fail("the line closed"));

// As sz begins: "rz" CR and a hex ZRQINIT, which the program's auto-start sees.
process.stdout.write(Buffer.from("rz\r**\x18B00000000000000\r\x8a\x11", "latin1"));
noSession = setTimeout(() => fail("no session within 60 seconds"), 60000);
