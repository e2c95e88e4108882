#!/usr/bin/env bash
# The layer check on small trees: an upward include fails and is named, a
# downward one passes, a folder outside the layers is reported.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_layers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$tree/src/screen" "$tree/src/base" "$tree/src/core" "$tree/src/platform/host"
printf '#include "base/text.h"\n#include "screen/window.h"\n' >"$tree/src/screen/ok.cpp"
printf '#include "core/program.h"\n#include "screen/screen.h"\n' >"$tree/src/core/program.cpp"
printf '#include "core/program.h"\n' >"$tree/src/platform/host/main.cpp"
printf '#include <cstdint>\n#include "text.h"\n' >"$tree/src/base/text.cpp"
out=$(bash "$check" "$tree") || fail "a clean tree was refused: $out"

printf '#include <cstdint>\n\n#include "core/program.h"\n' >"$tree/src/screen/editor.cpp"
printf '#include "serial/serial.h"\n' >"$tree/src/base/dos.h"
out=$(bash "$check" "$tree") && fail "upward includes passed"
grep -qx 'src/screen/editor.cpp:3: includes "core/program.h": core is above screen' <<<"$out" ||
    fail "screen -> core not named: $out"
grep -qx 'src/base/dos.h:1: includes "serial/serial.h": serial is above base' <<<"$out" ||
    fail "base -> serial not named: $out"
[ "$(wc -l <<<"$out")" -eq 2 ] || fail "more than the two offending includes named: $out"

rm "$tree/src/screen/editor.cpp" "$tree/src/base/dos.h"
mkdir -p "$tree/src/extras"
printf '\n' >"$tree/src/extras/x.cpp"
out=$(bash "$check" "$tree") && fail "a folder outside the layers passed"
grep -q '^src/extras/x.cpp: folder extras has no place in the layers' <<<"$out" || fail "unknown folder not named: $out"
echo "layer check: ok"
