#!/usr/bin/env bash
# ZMODEM download from zmodem.js, the real program in tmux on an exec: line.
# zmodem.js sends 8 KiB subpackets and cannot go back in a file, so a single
# ZRPOS in mid-file would leave a file wrong: every file of the batch must
# arrive equal and dated as sent, in several runs.
# Usage: test_zmodem_js.sh PROGRAM
set -euo pipefail

prog=${1:?usage: test_zmodem_js.sh PROGRAM}
source "$(dirname "$0")/lib.sh"
prog=$(absolute_path "$prog")
[ -x "$prog" ] || { echo "FAIL: program not found: $prog"; exit 1; }
zmodem_js=$(absolute_path "$(dirname "$0")/../../.cache/node/node_modules/zmodem.js")
if ! command -v node >/dev/null || [ ! -f "$zmodem_js/package.json" ]; then
    echo "SKIP: node or zmodem.js is not installed (tools/deps.sh installs zmodem.js)"
    exit 0
fi
need_tools tmux
source "$(dirname "$0")/zmodem_lib.sh"
peer=$(absolute_path "$(dirname "$0")/../../tools/line_peer.sh")
sender=$(absolute_path "$(dirname "$0")/zmodem_js_send.js")

make_files "$work/files" big
for n in 8191 8192 8193 16384 65536; do head -c "$n" /dev/urandom >"$work/files/g$n.bin"; done
touch -d "@$stamp" "$work/files"/*
save_configuration

runs=${ZMODEM_JS_RUNS:-3}
for run in $(seq "$runs"); do
    name=zmodem-js-$run
    rx=$work/rx-$name
    mkdir -p "$rx"
    run_program "$rx" "exec:sleep 1; cd '$work/files' && $peer '$work/$name.log' node '$sender' '$zmodem_js' *"
    transfer_ends "$name" 120 sent
    same_files "$name" "$work/files" "$rx" upper
    grep -q 'session closed' "$work/$name.log" || fail "$name: zmodem.js did not end its session: $(tail -n 3 "$work/$name.log")"
    end_session_for_new
done

echo "PASS: zmodem.js downloads with 8 KiB subpackets arrive equal ($runs runs)"
