#!/usr/bin/env bash
# Builds Palvero and every test (installing what building and the tests need, when missing) and runs them all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/tools/deps.sh" test
cd "$here"
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)"
ctest --preset default
