#!/usr/bin/env bash
# Runs every test suite binary of a build in shuffled order, several times
# over, so a test that leans on state an earlier test left behind shows up.
#   tools/shuffle_suites.sh [BUILD_DIR] [REPEAT]    (defaults: build, 3)
# SEED=n picks the shuffle (default: a new one each run, printed for re-runs).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
repeat=${2:-3}
seed=${SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}
export PALVERO_BIN="$build/palvero"   # the host suites start the program itself
failed=()
shopt -s nullglob
suites=("$build"/test_*)
if [ ${#suites[@]} -eq 0 ]; then
  echo "no test suites in $build (build first)" >&2
  exit 2
fi
for suite in "${suites[@]}"; do
  [ -x "$suite" ] && [ -f "$suite" ] || continue
  name=$(basename "$suite")
  if out=$("$suite" --gtest_shuffle --gtest_repeat="$repeat" --gtest_random_seed="$seed" 2>&1); then
    echo "ok    $name"
  else
    echo "FAIL  $name"
    grep -E '^\[  FAILED  \]' <<<"$out" | sort -u | sed 's/^/      /'
    failed+=("$name")
  fi
done
echo "seed $seed, $repeat rounds: ${#failed[@]} suite(s) failed"
[ ${#failed[@]} -eq 0 ]
