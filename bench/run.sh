#!/usr/bin/env bash
# Measures post_step_fixture against the floor of this machine and prints a table:
#   start-up      instructions (callgrind) against a static C program that only returns 0
#   draining      CPU time against `cat > /dev/null` on the same pipe, no record asked for
#   recording     CPU time against `cat > file` on the same pipe, with the record, for mixed
#                 UTF-8 text and for plain ASCII (base64-like lines)
#   1 GiB         recorded through a pipe and checked byte for byte
#   UTF-8 check   GB/s of the check alone on hot data, vector and portable kernel (utf8_check)
# Each CPU comparison runs interleaved, ROUNDS times, and reports medians. Usage:
#   bash bench/run.sh [ROUNDS]      (environment: SIZES="128 512" in MiB, BIG=1024)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
sizes=${SIZES:-"128 512"}
big=${BIG:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "building into build-bench/ ..." >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPOST_STEP_FIXTURE_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
cmake -S . -B build-bench-dynamic -DCMAKE_BUILD_TYPE=Release -DPOST_STEP_FIXTURE_TESTS=OFF \
      -DPOST_STEP_FIXTURE_STATIC=OFF >/dev/null
cmake --build build-bench-dynamic -j "$(nproc)" >/dev/null
fixture=$PWD/build-bench/post_step_fixture
gcc -O2 -static bench/empty_main.c -o "$work/empty_main"
gcc -O2 -static bench/spawn.c -o "$work/spawn"
gcc -O2 -static bench/hold_and_write.c -o "$work/hold_and_write"
g++ -O2 -std=c++20 -pthread bench/measure.cpp -o "$work/measure"
case $(uname -m) in  # the vector kernel CMake picks for this processor
  x86_64 | amd64) utf8_vector=src/utf8_sse2.cpp ;;
  aarch64 | arm64) utf8_vector=src/utf8_neon.cpp ;;
  *) utf8_vector=src/utf8_no_vector.cpp ;;
esac
g++ -O2 -std=c++20 -Isrc bench/utf8_check.cpp src/utf8.cpp src/utf8_scalar.cpp "$utf8_vector" -o "$work/utf8_check"
cat=$(command -v cat)

instructions() {  # instructions COMMAND...: what callgrind counts for one run, stdin empty
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" </dev/null 2>&1 >/dev/null |
    awk '/Collected/ {print $NF}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
cpu() { awk '{printf "%.4f\n", $1 + $2}'; }
peak() { awk '{print $3}' | sort -n | tail -1; }
run() { "$work/measure" --spawn "$work/spawn" "$@"; }

echo "start-up (callgrind) ..." >&2
floor=$(instructions "$work/empty_main")
ours=$(POST_FIXTURE_MODE=sentinel instructions "$fixture")
dynamic=$(POST_FIXTURE_MODE=sentinel instructions build-bench-dynamic/post_step_fixture)

rows=()
for mib in $sizes; do
  for text in mixed ascii; do
    echo "recording $mib MiB of $text text (and draining it), $rounds rounds ..." >&2
    : >"$work/drain.ours"; : >"$work/drain.cat"; : >"$work/record.ours"; : >"$work/record.cat"; : >"$work/record.hold"
    for ((round = 0; round < rounds; round++)); do
      if [[ $text == mixed ]]; then
        run --mib "$mib" --env POST_FIXTURE_MODE=empty -- "$fixture" >>"$work/drain.ours"
        run --mib "$mib" -- "$cat" >>"$work/drain.cat"
      fi
      rm -f "$work/record" "$work/copy"
      run --mib "$mib" --text "$text" --env POST_FIXTURE_MODE=empty --env POST_FIXTURE_SEAM_OUT="$work/record" \
          -- "$fixture" >>"$work/record.ours"
      run --mib "$mib" --text "$text" --stdout "$work/copy" -- "$cat" >>"$work/record.cat"
      rm -f "$work/copy"
      run --mib "$mib" --text "$text" -- "$work/hold_and_write" "$work/copy" >>"$work/record.hold"
    done
    "$work/measure" --verify "$work/record" --mib "$mib" --text "$text" >/dev/null
    kinds=record
    [[ $text == mixed ]] && kinds="drain record"
    for kind in $kinds; do
      o=$(cpu <"$work/$kind.ours" | median)
      c=$(cpu <"$work/$kind.cat" | median)
      rss=$(peak <"$work/$kind.ours")
      h=0
      [[ $kind == record ]] && h=$(cpu <"$work/record.hold" | median)
      rows+=("$kind $mib $text $o $c $rss $h")
    done
  done
done

echo "recording $big MiB and checking it ..." >&2
rm -f "$work/record"
run --mib "$big" --env POST_FIXTURE_MODE=empty --env POST_FIXTURE_SEAM_OUT="$work/record" -- "$fixture" \
  >"$work/big.ours"
big_check=$("$work/measure" --verify "$work/record" --mib "$big" 2>&1 || true)
big_rss=$(peak <"$work/big.ours")

echo "UTF-8 check on hot data ..." >&2
utf8_table=$("$work/utf8_check")

echo
echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, medians of $rounds interleaved rounds; command: \`bash bench/run.sh $rounds\`"
echo
echo "| goal | post_step_fixture | reference | ratio | peak RSS | target |"
echo "|---|---|---|---|---|---|"
awk -v o="$ours" -v f="$floor" -v d="$dynamic" 'BEGIN {
  printf "| start-up, mode sentinel, empty stdin | %d instructions | %d (static C, main returns 0) | %.2f | | ratio <= 1.25 (a dynamic build: %d, %.1fx) |\n", o, f, o / f, d, d / f }'
for row in "${rows[@]}"; do
  read -r kind mib text o c rss h <<<"$row"
  if [[ $kind == drain ]]; then
    awk -v m="$mib" -v o="$o" -v c="$c" -v r="$rss" 'BEGIN {
      printf "| draining %d MiB, no record | %.3f s CPU | %.3f s (`cat > /dev/null`) | %.2f | %.2f MiB | ratio <= 1, RSS < 2 MiB |\n", m, o, c, o / c, r / 1024 }'
  else
    awk -v m="$mib" -v t="$text" -v o="$o" -v c="$c" -v r="$rss" -v h="$h" 'BEGIN {
      printf "| recording %d MiB, %s | %.3f s CPU | %.3f s (`cat > file`) | %.2f | %.2f MiB (N + %.2f) | ratio <= 1.5, RSS <= N + 4 MiB |\n", m, t, o, c, o / c, r / 1024, r / 1024 - m
      printf "| recording %d MiB, %s, beside holding it and writing it | %.3f s CPU | %.3f s (`hold_and_write`, no check) | %.2f | | the floor of holding the input |\n", m, t, o, h, o / h }'
  fi
done
awk -v m="$big" -v r="$big_rss" -v v="$big_check" 'BEGIN {
  printf "| %d MiB through a pipe, recorded | %s | | | %.2f MiB (N + %.2f) | exact |\n", m, v, r / 1024, r / 1024 - m }'
echo
echo "The UTF-8 check alone (bench/utf8_check.cpp):"
echo
echo "$utf8_table"
