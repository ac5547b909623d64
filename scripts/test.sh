#!/usr/bin/env bash
# Builds post_step_fixture and runs the whole test suite:
#   1. natively (unit tests, the black-box suite, the load test, memcheck runs, packaging);
#   2. again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Windows build under Wine, where the cross compiler and Wine are present;
#   4. each fuzz target for FUZZ_SECONDS (default 30), where clang is present.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-30}

passed=0
skipped=0
suite() {  # suite PRESET: configure, build and test with one preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  local log
  log=$(mktemp)
  ctest --preset "$1" -j "$jobs" | tee "$log"
  passed=$((passed + $(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" || true)))
  skipped=$((skipped + $(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Skipped' "$log" || true)))
  rm -f "$log"
}

echo "== native build and tests"
suite default

echo "== sanitized build and tests (ASan, UBSan)"
suite asan

echo "== Windows build, tested under Wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  suite wine
else
  echo "SKIPPED: the Windows suite needs x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64) and wine (wine, wine64)"
fi

echo "== fuzzing, ${fuzz_seconds} s a target"
if command -v clang++ >/dev/null; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for target in utf8 seam_record; do
    corpus=$(mktemp -d)
    # Crash reports and the log go to the build directory; the seed corpus stays as committed.
    if ! (cd build-fuzz && ./fuzz_$target -max_total_time="$fuzz_seconds" -max_len=8192 -print_final_stats=1 \
            "$corpus" ../src/fuzz_corpus/$target >fuzz_$target.log 2>&1); then
      tail -n 80 build-fuzz/fuzz_$target.log
      echo "fuzz_$target FAILED"
      exit 1
    fi
    rm -rf "$corpus"
    echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' build-fuzz/fuzz_$target.log | awk '{print $2}') executions, no crash, no disagreement"
  done
else
  echo "SKIPPED: fuzzing needs clang++ (clang) with its runtime (libclang-rt-14-dev)"
fi
echo "== all suites passed"
echo "summary: $passed passed, 0 failed, $skipped skipped"
