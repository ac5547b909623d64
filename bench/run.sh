#!/usr/bin/env bash
# Measures post_step_fixture against the floor of this machine and prints a markdown table:
#   start-up      instructions (callgrind) against a static C program that only returns 0,
#                 with no input and with a recorded input of 148 bytes
#   large inputs  for each size and text, in rounds: every round runs `cat > file`,
#                 `cat > /dev/null`, hold_and_write, hold_huge_pages, the program recording
#                 and the program draining (no record), each once, in a new random order.
#                 Each figure is the median over rounds of the per-round ratio and the best
#                 round against the best round: CPU (user + system) of the command, wall time
#                 of the whole pipeline (the feeder writing into the pipe included).
#   memory        what the kernel's counters did around each run (bench/measure.cpp), to
#                 show where fresh memory is dear
#   UTF-8 check   GB/s of the check alone on hot data, through each kernel (utf8_check)
#   under Wine    where wine and mingw-w64 are installed: start-up of the Windows program
#                 against a mingw C program that only returns 0, in the same rounds
# The order of each round comes from SEED, printed, so that a run can be repeated. Usage:
#   bash bench/run.sh [ROUNDS]      (at least 7; environment: SEED, SIZES="128 1024" in MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
if ((rounds < 7)); then
  echo "run.sh: at least 7 rounds, or one unlucky round decides a median" >&2
  exit 2
fi
sizes=${SIZES:-"128 1024"}
seed=${SEED:-$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')}
build=build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "building into $build/ ..." >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOST_STEP_FIXTURE_TESTS=OFF -DPOST_STEP_FIXTURE_INSTALL=OFF \
      -DPOST_STEP_FIXTURE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
fixture=$PWD/$build/post_step_fixture
tools=$PWD/$build/bench
cat=$(command -v cat)
# What the balloon's free page reporting has handed back to the host so far, in KiB (0
# where the kernel has no such module).
reported_kib() { cat /sys/module/page_reporting/parameters/reported_kib 2>/dev/null || echo 0; }
last_reported=$(reported_kib)
# The median of a list of numbers separated by spaces, for the tables' awk programs.
median_awk='
function median(list, n,    i, j, t, v) {
  n = split(list, v, " ")
  for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}'

# Start-up: callgrind's count of one run in exactly the environment given, nothing else.
instructions() {  # instructions INPUT PROGRAM [NAME=VALUE]...
  local input=$1 program=$2
  shift 2
  env -i "$@" "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$program" <"$input" 2>&1 >/dev/null |
    awk '/Collected/ {print $NF}'
}
echo "start-up (callgrind) ..." >&2
# 148 bytes as a host sends them: one line of JSON.
printf '%s\n' '{"event":"post-update","plugins":["alpha","beta","gamma"],"source":"https://example.invalid/registry","revision":"9f8e7d6c5b4a3f2","dry_run":false}' >"$work/small"
floor=$(instructions /dev/null "$tools/empty_main")
floor_sentinel=$(instructions /dev/null "$tools/empty_main" POST_FIXTURE_MODE=sentinel)
floor_recorded=$(instructions "$work/small" "$tools/empty_main" POST_FIXTURE_MODE=sentinel POST_FIXTURE_SEAM_OUT="$work/r")
ours_sentinel=$(instructions /dev/null "$fixture" POST_FIXTURE_MODE=sentinel)
ours_recorded=$(instructions "$work/small" "$fixture" POST_FIXTURE_MODE=sentinel POST_FIXTURE_SEAM_OUT="$work/r")
small_bytes=$(wc -c <"$work/small")
cmp -s "$work/r" <(head -c $((small_bytes - 1)) "$work/small") || { echo "run.sh: the small record is wrong" >&2; exit 1; }

# One run of candidate NAME on MIB of TEXT; appends "name round fields..." to $work/runs.
candidate() {  # candidate NAME MIB TEXT ROUND
  local name=$1 mib=$2 text=$3 round=$4 out=$work/out.$1 between line
  local feed=(--spawn "$tools/spawn" --mib "$mib" --text "$text")
  between=$(($(reported_kib) - last_reported))
  case $name in
    cat_file) line=$("$tools/measure" "${feed[@]}" --stdout "$out" -- "$cat") ;;
    cat_null) line=$("$tools/measure" "${feed[@]}" -- "$cat") ;;
    hold) line=$("$tools/measure" "${feed[@]}" -- "$tools/hold_and_write" "$out") ;;
    huge) line=$("$tools/measure" "${feed[@]}" -- "$tools/hold_huge_pages" "$out") ;;
    program) line=$("$tools/measure" "${feed[@]}" --env POST_FIXTURE_MODE=empty --env POST_FIXTURE_SEAM_OUT="$out" \
                      -- "$fixture") ;;
    drain) line=$("$tools/measure" "${feed[@]}" --env POST_FIXTURE_MODE=empty -- "$fixture") ;;
  esac
  last_reported=$(reported_kib)
  # Last, the memory handed back to the host between the run before and this one.
  echo "$mib $text $round $name $line $between" >>"$work/runs"
  if [[ $name == program && $round == 0 ]]; then
    "$tools/measure" --verify "$out" --mib "$mib" --text "$text" >/dev/null
  fi
  rm -f "$out"
}

names=(cat_file cat_null hold huge program drain)
reported_at_start=$(reported_kib)
load_at_start=$(cut -d ' ' -f 1 /proc/loadavg)
RANDOM=$seed
: >"$work/runs"
for mib in $sizes; do
  for text in ascii mixed; do
    echo "$mib MiB of $text text, $rounds rounds ..." >&2
    for ((round = 0; round < rounds; round++)); do
      order=("${names[@]}")
      for ((i = ${#order[@]} - 1; i > 0; i--)); do  # Fisher-Yates, from the seeded RANDOM
        j=$((RANDOM % (i + 1)))
        t=${order[i]} order[i]=${order[j]} order[j]=$t
      done
      for name in "${order[@]}"; do candidate "$name" "$mib" "$text" "$round"; done
    done
  done
done
reported_in_all=$(($(reported_kib) - reported_at_start))
cp "$work/runs" "$build/runs.txt"

echo "UTF-8 check on hot data ..." >&2
utf8_table=$("$tools/utf8_check")

# Start-up under Wine, where Wine and mingw-w64 are installed: the Windows program, built as
# the wine lane builds it, against a mingw C program whose main returns 0, on one wineserver
# kept for the whole measurement. Every round runs each command `wine_runs` times, all of
# them in one shuffled order; a run that Wine failed to start (status 1, no output) is run
# again. CPU is the Wine process's own (the wineserver's is not in it).
wine_runs=10
wine_names=(floor no_seam empty_record record_6k)
: >"$work/wine-runs"
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-gcc-win32 >/dev/null; then
  echo "start-up under Wine ..." >&2
  windows=build/bench-windows
  cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPOST_STEP_FIXTURE_TESTS=OFF -DPOST_STEP_FIXTURE_INSTALL=OFF \
        -DPOST_STEP_FIXTURE_BENCH=ON >/dev/null
  cmake --build "$windows" -j "$(nproc)" >/dev/null
  export WINEPREFIX=$PWD/$windows/wine-prefix WINEDEBUG=-all
  sh tests/wine-run.sh "$WINEPREFIX" start
  wine_candidate() {  # wine_candidate NAME ROUND
    local run=("$tools/measure" --spawn "$tools/spawn" --env POST_FIXTURE_MODE=sentinel)
    local seam=(--env POST_FIXTURE_SEAM_OUT="$work/wine-record")
    local program=$PWD/$windows/post_step_fixture.exe line attempt
    for attempt in 1 2 3; do
      case $1 in
        floor) line=$("${run[@]}" --kib 0 -- wine "$PWD/$windows/bench/empty_main.exe") ;;
        no_seam) line=$("${run[@]}" --kib 0 -- wine "$program") ;;
        empty_record) line=$("${run[@]}" "${seam[@]}" --kib 0 -- wine "$program") ;;
        record_6k) line=$("${run[@]}" "${seam[@]}" --kib 6 -- wine "$program") ;;
      esac
      [[ $(echo "$line" | awk '{print $4}') == 0 ]] && break
    done
    echo "$2 $1 $line" >>"$work/wine-runs"
  }
  for ((round = 0; round < rounds; round++)); do
    order=()
    for name in "${wine_names[@]}"; do for ((i = 0; i < wine_runs; i++)); do order+=("$name"); done; done
    for ((i = ${#order[@]} - 1; i > 0; i--)); do
      j=$((RANDOM % (i + 1)))
      t=${order[i]} order[i]=${order[j]} order[j]=$t
    done
    for name in "${order[@]}"; do wine_candidate "$name" "$round"; done
  done
  sh tests/wine-run.sh "$WINEPREFIX" stop
  cp "$work/wine-runs" "$build/wine-runs.txt"
fi

echo
echo "Measured $(date -u +%Y-%m-%d) on $(nproc) of the machine's $(getconf _NPROCESSORS_ONLN) cores, load average $load_at_start at the start and $(cut -d ' ' -f 1 /proc/loadavg) at the end, $rounds rounds in a shuffled order, seed $seed; command: \`SEED=$seed bash bench/run.sh $rounds\`"
echo
echo "| start-up | post_step_fixture | static C, main returns 0, same environment | ratio | with no environment | ratio |"
echo "|---|---|---|---|---|---|"
awk -v o="$ours_sentinel" -v f="$floor_sentinel" -v e="$floor" -v m="$ours_recorded" -v g="$floor_recorded" -v n="$small_bytes" 'BEGIN {
  printf "| mode sentinel, no input | %d instructions | %d | %.3f | %d | %.3f |\n", o, f, o / f, e, o / e
  printf "| mode sentinel, %d bytes recorded | %d instructions | %d | %.3f | %d | %.3f |\n", n, m, g, m / g, e, m / e }'
echo
if [[ -s $work/wine-runs ]]; then
  echo "Under Wine, $wine_runs runs of each a round: the time of one run, and against a mingw C \`return 0\` of the same round (median of the per-round ratios; best round against best round)."
  echo
  # wine-runs: round name user sys peak_kib status wall ...
  awk "$median_awk"'
  { cpu[$1, $2] += $3 + $4; wall[$1, $2] += $7; if ($1 + 1 > rounds) rounds = $1 + 1 }
  END {
    label["floor"] = "mingw C, main returns 0"; label["no_seam"] = "post_step_fixture, no seam"
    label["empty_record"] = "post_step_fixture, empty input recorded"; label["record_6k"] = "post_step_fixture, 6 KiB recorded"
    print "| start-up under Wine | wall median | CPU median | wall ratio median | wall best / best | CPU ratio median | CPU best / best |"
    print "|---|---|---|---|---|---|---|"
    split("floor no_seam empty_record record_6k", names, " ")
    for (c = 1; c <= 4; c++) {
      name = names[c]; w = ""; p = ""; wr = ""; pr = ""; bw = ""; bp = ""
      for (r = 0; r < rounds; r++) {
        w = w " " wall[r, name]; p = p " " cpu[r, name]
        wr = wr " " wall[r, name] / wall[r, "floor"]; pr = pr " " cpu[r, name] / cpu[r, "floor"]
        if (bw == "" || wall[r, name] < bw) bw = wall[r, name]
        if (bp == "" || cpu[r, name] < bp) bp = cpu[r, name]
        if (r == 0 || wall[r, "floor"] < fw) fw = wall[r, "floor"]
        if (r == 0 || cpu[r, "floor"] < fp) fp = cpu[r, "floor"]
      }
      printf "| %s | %.1f ms | %.1f ms | %.2f | %.2f | %.2f | %.2f |\n", label[name], median(w) * 1000 / n_runs, median(p) * 1000 / n_runs,
        median(wr), bw / fw, median(pr), bp / fp
    }
  }' n_runs="$wine_runs" "$work/wine-runs"
  echo
fi
echo "CPU is user + system of the command alone; wall is the whole pipeline. Ratios are against \`cat > file\` of the same round (median of the per-round ratios; best round against best round), the program's also against the hold whose median is the lower, the floor for recording."
echo
# runs: mib text round name user sys peak_kib status wall thp_alloc thp_fallback pgfault compact pgalloc reported_during reported_before
awk "$median_awk"'
{
  key = $1 " " $2; name = $4; cpu = $5 + $6; wall = $9; run_user[key, $3, name] = $5
  if (!(key in seen)) { seen[key] = 1; keys[++nkeys] = key }
  run_cpu[key, $3, name] = cpu; run_wall[key, $3, name] = wall
  rounds[key] = $3 + 1 > rounds[key] ? $3 + 1 : rounds[key]
  if (!((key, name) in best_cpu) || cpu < best_cpu[key, name]) best_cpu[key, name] = cpu
  if (!((key, name) in best_wall) || wall < best_wall[key, name]) best_wall[key, name] = wall
  if ($7 > peak[key, name]) peak[key, name] = $7
}
END {
  label["cat_file"] = "`cat > file`"; label["cat_null"] = "`cat > /dev/null`"; label["hold"] = "hold_and_write"
  label["huge"] = "hold_huge_pages"; label["program"] = "**post_step_fixture, recording**"; label["drain"] = "post_step_fixture, no record"
  order = "cat_file cat_null hold huge program drain"
  count = split(order, names, " ")
  print "| input | command | CPU median | of it user | CPU per MiB | CPU best | CPU ratio median | CPU best / best | wall median | wall ratio median | wall best / best | peak RSS |"
  print "|---|---|---|---|---|---|---|---|---|---|---|---|"
  for (k = 1; k <= nkeys; k++) {
    key = keys[k]; split(key, part, " ")
    for (c = 1; c <= count; c++) {
      name = names[c]; cpus = ""; users = ""; walls = ""; cr = ""; wr = ""; hr = ""
      for (r = 0; r < rounds[key]; r++) {
        cpus = cpus " " run_cpu[key, r, name]; users = users " " run_user[key, r, name]; walls = walls " " run_wall[key, r, name]
        cr = cr " " run_cpu[key, r, name] / run_cpu[key, r, "cat_file"]
        wr = wr " " run_wall[key, r, name] / run_wall[key, r, "cat_file"]
      }
      if (name == "hold" || name == "huge") {
        hold_median[name] = median(cpus)
        floor_name = hold_median["huge"] <= hold_median["hold"] ? "huge" : "hold"
      }
      # The program against the hold with the lower median of the same rounds.
      extra = ""
      if (name == "program") {
        for (r = 0; r < rounds[key]; r++) hr = hr " " run_cpu[key, r, name] / run_cpu[key, r, floor_name]
        extra = sprintf(" (%.2f of %s; best / best %.2f)", median(hr), label[floor_name], best_cpu[key, name] / best_cpu[key, floor_name])
      }
      printf "| %d MiB %s | %s | %.3f s | %.3f s | %.2f ms | %.3f s | %.2f%s | %.2f | %.3f s | %.2f | %.2f | %.1f MiB |\n", part[1], part[2], label[name],
        median(cpus), median(users), median(cpus) * 1000 / part[1], best_cpu[key, name], median(cr), extra, best_cpu[key, name] / best_cpu[key, "cat_file"],
        median(walls), median(wr), best_wall[key, name] / best_wall[key, "cat_file"], peak[key, name] / 1024
    }
  }
}' "$work/runs"
echo
echo "Fresh memory: the holding runs (hold_and_write, hold_huge_pages, the program recording) by their system time per GiB, against what the kernel counted in them: huge pages faulted in (thp_fault_alloc) and refused (thp_fault_fallback), compaction stalls, and the memory that free page reporting handed back to the host in the run and between the run before and it."
echo
awk '$4 == "hold" || $4 == "huge" || $4 == "program" {
  per_gib = $6 * 1024 / $1
  bucket = per_gib < 0.8 ? "below 0.8 s" : per_gib < 1.2 ? "0.8 to 1.2 s" : per_gib < 1.6 ? "1.2 to 1.6 s" : "1.6 s and more"
  if (!(bucket in n)) order[++buckets] = bucket
  n[bucket]++; sys[bucket] += per_gib; thp[bucket] += $10 * 1024 / $1; fallback[bucket] += $11; compact[bucket] += $13
  during[bucket] += $15 / 1024; between[bucket] += $16 / 1024
}
END {
  print "| system time per GiB held | runs | mean | huge pages per GiB | refused | compaction stalls | MiB handed back during the run | MiB handed back just before |"
  print "|---|---|---|---|---|---|---|---|"
  split("below 0.8 s,0.8 to 1.2 s,1.2 to 1.6 s,1.6 s and more", all, ",")
  for (b = 1; b <= 4; b++) {
    k = all[b]; if (!(k in n)) continue
    printf "| %s | %d | %.2f s | %.0f | %.1f | %.1f | %.0f | %.0f |\n", k, n[k], sys[k] / n[k], thp[k] / n[k], fallback[k] / n[k], compact[k] / n[k], during[k] / n[k], between[k] / n[k]
  }
}' "$work/runs"
awk -v r="$reported_in_all" '{ fed += $1 } END {
  printf "\nOver all these runs, which fed %d MiB through pipes (and held or wrote most of it once more), free page reporting handed %d MiB back to the host.\n", fed, r / 1024 }' "$work/runs"
echo
echo "The UTF-8 check alone (bench/utf8_check.cpp):"
echo
echo "$utf8_table"
