#!/usr/bin/python3
"""Remote ends of the XMODEM family on a pty (an exec: line's, or one socat
made), beside lrzsz: Debian's python3-xmodem receiver as it is, as U-Boot's
loadx answers (a second ACK after the EOT, then its prompt), a YMODEM batch
receiver that asks for the next file in the same write as its ACK of the EOT
and notes how many data bytes came for each file, and a YMODEM sender whose file ends short of
the length its block 0 announces.

    modem_peers.py xrecv FILE          python3-xmodem receiving FILE (CRC)
    modem_peers.py xrecv-uboot FILE    the same, answering as U-Boot does
    modem_peers.py yrecv DIR LOG       a batch into DIR; per file a line in LOG:
                                       name, announced length, data bytes that came
    modem_peers.py ysend-short         huge.bin: 4294967295 announced, 1024 sent
"""
import os
import select
import sys
import termios
import tty

SOH, STX, EOT, ACK, NAK, CAN, CRC = b"\x01", b"\x02", b"\x04", b"\x06", b"\x15", b"\x18", b"C"


def raw_line():
    if os.isatty(0):
        tty.setraw(0, termios.TCSANOW)
    # The program's modem initialisation string is waiting on the line: a
    # receiver that counts stray bytes as errors would give up on it.
    while getc(1, 0.3) is not None:
        pass


def getc(size, timeout=1):
    data = b""
    while len(data) < size:
        ready, _, _ = select.select([0], [], [], timeout)
        if not ready:
            return None
        chunk = os.read(0, size - len(data))
        if not chunk:
            return None
        data += chunk
    if os.environ.get("PEERS_DEBUG"):
        print("got %r" % data[:16], file=sys.stderr)
    return data


def putc(data, timeout=1):
    os.write(1, data)
    return len(data)


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def xrecv(path, uboot):
    import xmodem
    last = [None]

    def seen_getc(size, timeout=1):
        data = getc(size, timeout)
        last[0] = data
        return data

    def answering_putc(data, timeout=1):
        if uboot and data == ACK and last[0] == EOT:
            # loadx: the EOT gets two ACKs, then the console speaks again.
            return putc(ACK + ACK + b"\r\n## Total Size = done\r\n=> ")
        return putc(data)

    modem = xmodem.XMODEM(seen_getc, answering_putc)
    with open(path, "wb") as f:
        got = modem.recv(f, crc_mode=1, quiet=1)
    return 0 if got is not None else 1


def read_block(first):
    size = 128 if first == SOH else 1024
    rest = getc(2 + size + 2, 1)
    if rest is None or rest[0] != 255 - rest[1]:
        return None, None
    data = rest[2:2 + size]
    if crc16(data) != (rest[-2] << 8 | rest[-1]):
        return None, None
    return rest[0], data


def yrecv(directory, log):
    out = open(log, "a")
    ask, quiet = True, 0
    while quiet < 10:
        if ask:
            putc(CRC)
        ask = True
        c = wait_for((SOH, STX), 10)
        if c is None:
            quiet += 1
            continue
        quiet = 0
        number, header = read_block(c)
        if number != 0:
            putc(NAK)
            ask = False
            continue
        putc(ACK)
        name, _, rest = header.partition(b"\0")
        if not name:
            return 0
        length = int(rest.split(b" ")[0] or b"0")
        data, expected = b"", 1
        putc(CRC)
        while quiet < 10:
            c = getc(1, 10)
            if c is None:
                quiet += 1
                putc(NAK)
                continue
            quiet = 0
            if c == EOT:
                # The ACK and the request for the next file in one write; the
                # request goes again only after 10 s without a block 0.
                putc(ACK + CRC)
                break
            if c not in (SOH, STX):
                continue
            number, data_block = read_block(c)
            if number is None:
                putc(NAK)
                continue
            if number == expected & 0xFF:
                data += data_block
                expected += 1
            putc(ACK)
        came = len(data)
        with open(os.path.join(directory, name.decode()), "wb") as f:
            f.write(data[:length] if length else data)
        out.write("%s %d %d\n" % (name.decode(), length, came))
        out.flush()
        ask = False
    return 1


def block(number, data):
    head = SOH if len(data) == 128 else STX
    crc = crc16(data)
    return head + bytes([number, 255 - number]) + data + bytes([crc >> 8, crc & 0xFF])


def wait_for(wanted, timeout=60):
    while True:
        c = getc(1, timeout)
        if c is None or c in wanted:
            return c


def ysend_short():
    header = b"huge.bin\x004294967295".ljust(128, b"\0")
    if wait_for((CRC,)) is None:
        return 1
    putc(block(0, header))
    if wait_for((ACK,)) is None or wait_for((CRC,)) is None:
        return 1
    putc(block(1, bytes(range(256)) * 4))
    if wait_for((ACK,)) is None:
        return 1
    putc(EOT)
    if wait_for((ACK,)) is None:
        return 1
    # The program cancels here, or asks for the next file: the batch ends.
    c = wait_for((CRC, CAN), 20)
    if c == CRC:
        putc(block(0, bytes(128)))
        wait_for((ACK,), 10)
    return 0


def main():
    if os.environ.get("PEERS_DEBUG"):
        import logging
        logging.basicConfig(level=logging.DEBUG)
    raw_line()
    mode = sys.argv[1]
    if mode in ("xrecv", "xrecv-uboot"):
        return xrecv(sys.argv[2], mode == "xrecv-uboot")
    if mode == "yrecv":
        return yrecv(sys.argv[2], sys.argv[3])
    if mode == "ysend-short":
        return ysend_short()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
