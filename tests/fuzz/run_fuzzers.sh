#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build/fuzz and runs each for a bounded time, on a
# working corpus of its own that starts from the committed seeds and regression inputs in
# tests/fuzz/corpus/<target>. A crash, hang, leak or sanitizer report fails the script; the input
# that caused it is left in build/fuzz/artifacts. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${FUZZ_SECONDS:-8}
build=$root/build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_FUZZ=ON \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers
# The targets as tests/fuzz/CMakeLists.txt lists them.
read -r -a targets <"$build/tests/fuzz/targets.txt"

mkdir -p "$build/artifacts"
# The targets' scratch folders, on a memory file system where there is one.
TMPDIR=$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")" \
  tarvelin-fuzz.XXXXXX)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
passed=0
failed=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  log=$build/$target.log
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target-")
  [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="$root/tests/fuzz/$target.dict")
  if "$build/tests/fuzz/fuzz_$target" "${options[@]}" "$corpus" "$root/tests/fuzz/corpus/$target" \
       >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: $runs executions in ${seconds} s, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz_$target: FINDING (log $log, input in $build/artifacts)"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
