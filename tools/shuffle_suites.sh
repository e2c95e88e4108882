#!/usr/bin/env bash
# Runs every test suite binary of a build in shuffled order, several times
# over, so a test that leans on state an earlier test left behind shows up.
#   tools/shuffle_suites.sh [BUILD_DIR] [REPEAT]    (defaults: build, 3)
# SEED=n picks the shuffle (default: a new one each run, printed for re-runs).
# JOBS=n suites run at once (default: the number of processors); the suites
# already run side by side under ctest, and the SSH suite's test users are
# taken under a lock of their own.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
repeat=${2:-3}
seed=${SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}
jobs=${JOBS:-$(nproc)}
export PALVERO_BIN="$build/palvero"   # the host suites start the program itself
shopt -s nullglob
suites=()
for suite in "$build"/test_*; do
    [ -x "$suite" ] && [ -f "$suite" ] && suites+=("$suite")
done
if [ ${#suites[@]} -eq 0 ]; then
    echo "no test suites in $build (build first)" >&2
    exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for suite in "${suites[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    name=$(basename "$suite")
    ( "$suite" --gtest_shuffle --gtest_repeat="$repeat" --gtest_random_seed="$seed" >"$out/$name.log" 2>&1
      echo $? >"$out/$name.rc" ) &
done
wait

failed=()
for suite in "${suites[@]}"; do
    name=$(basename "$suite")
    if [ "$(cat "$out/$name.rc" 2>/dev/null)" = 0 ]; then
        echo "ok    $name"
    else
        echo "FAIL  $name"
        grep -E '^\[  FAILED  \]' "$out/$name.log" | sort -u | sed 's/^/      /'
        failed+=("$name")
    fi
done
echo "seed $seed, $repeat rounds: ${#failed[@]} suite(s) failed"
[ ${#failed[@]} -eq 0 ]
