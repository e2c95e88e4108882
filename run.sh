#!/usr/bin/env bash
# Builds Palvero (installing what building and running need, when missing) and runs it in this terminal.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/tools/deps.sh" run
cmake --preset default -S "$here" >/dev/null
cmake --build "$here/build" --target palvero -j"$(nproc)"
exec "$here/build/palvero" "$@"
