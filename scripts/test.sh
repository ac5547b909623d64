#!/usr/bin/env bash
# Runs every lane whose tools are present (configure, build and test in build/<lane>/), several
# side by side, and sums up CTest's own results in one closing line:
#   N passed, N failed, N skipped
# counting tests; a lane that fails to configure or build counts as one failure, a lane
# whose tools are missing as one skip, and nothing is built for it. Every lane runs even
# when another failed; the exit status is 0 only when nothing failed.
#   bash scripts/test.sh [LANE...]     (default: all of them)
# The lanes, and what each needs, are the configure presets of CMakePresets.json that have a
# "post-step-fixture" map in their "vendor" field (cmake/lanes.cmake reads them). Each lane
# writes to build/<lane>.log, printed whole when the lane ends, and its closing line gives
# its results and wall time. The lanes marked "after-the-others" (npm and python, which pack
# what the others built) start, side by side, when they have ended.
# Environment: LANE_JOBS, the lanes run at once (default: a third of the processors, at least
# 2); CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, each lane's (default: the
# processors shared out among the lanes running at once, tests twice as many, as most of
# them wait on an emulator or Wine); FUZZ_SECONDS overrides the fuzz lane's fuzzing time.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -A needs environment machine npm_tools not_run after_the_others library_what library_probe library_count
rows=$(cmake -P cmake/lanes.cmake) || { echo "FAILED: cmake/lanes.cmake could not read CMakePresets.json"; exit 1; }
eval "$rows"
all_lanes=("${lanes[@]}")
(($# > 0)) && lanes=("$@")

processors=$(nproc 2>/dev/null || echo 2)
lane_jobs=${LANE_JOBS:-$((processors / 3 > 2 ? processors / 3 : 2))}
share=$(((processors + lane_jobs - 1) / lane_jobs))
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$((share > 2 ? share : 2))}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((2 * CMAKE_BUILD_PARALLEL_LEVEL))}

passed=0 failed=0 skipped=0
mkdir -p build/tools
# attribute NAME FILE: the value of NAME in the <testsuite> element of a JUnit file.
attribute() { sed -n "s/^[[:space:]]*$1=\"\([0-9]*\)\".*/\1/p" "$2" | head -n 1; }
# counts JUNIT_FILE: "PASSED FAILED SKIPPED" of a lane's tests. A test that skipped itself
# says so; one that could not run at all (its executable or a fixture it needs missing) is a
# failure.
counts() {
  local tests failures not_run skips
  tests=$(attribute tests "$1")
  failures=$(attribute failures "$1")
  not_run=$(attribute skipped "$1")
  skips=$(grep -c 'SKIP_REGULAR_EXPRESSION_MATCHED' "$1" || true)
  failures=$((${failures:-0} + ${not_run:-0} - skips))
  echo "$((${tests:-0} - failures - skips)) $failures $skips"
}
elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# What LANE lacks here, or nothing.
missing_for() {
  local lane=$1 need index missing=()
  for need in ${needs[$lane]}; do
    command -v "${need%%=*}" >/dev/null || missing+=("${need%%=*} (${need#*=})")
  done
  if [[ -n ${machine[$lane]} && $(uname -m) != "${machine[$lane]}" ]]; then
    missing+=("a ${machine[$lane]} machine (this one is $(uname -m))")
  fi
  if ((${#missing[@]} == 0)); then
    for ((index = 0; index < library_count[$lane]; index++)); do
      bash -c "${library_probe[$lane.$index]}" >/dev/null 2>&1 || missing+=("${library_what[$lane.$index]}")
    done
  fi
  echo "${missing[*]}"
}

# run_lane LANE: its tools from npm, then configure, build and test; writes build/LANE.result,
# "PASSED FAILED SKIPPED" and the lines to say after the lane's output.
run_lane() {
  local lane=$1 tools=${npm_tools[$1]} junit=$PWD/build/$1/junit.xml result=build/$1.result status reason
  local -a lane_environment
  eval "lane_environment=(${environment[$lane]})"
  if [[ -n $tools ]]; then
    # One lane at a time installs a set; a set that could not be installed is not tried again.
    exec {lock}>"build/tools/$tools.lock"
    flock "$lock"
    if [[ ! -f build/tools/$tools.failed ]] && ! reason=$(bash scripts/install_tools.sh "$tools" 2>&1); then
      echo "${reason##*$'\n'}" >"build/tools/$tools.failed"
    fi
    exec {lock}>&-
    if [[ -f build/tools/$tools.failed ]]; then
      printf '0 0 1\nSKIPPED: %s needs tools/%s from npm: %s\n' "$lane" "$tools" "$(<"build/tools/$tools.failed")" >"$result"
      return
    fi
  fi
  rm -f "$junit"
  env "${lane_environment[@]}" cmake --preset "$lane" &&
    env "${lane_environment[@]}" cmake --build "build/$lane" &&
    env "${lane_environment[@]}" ctest --test-dir "build/$lane" --output-on-failure --output-junit "$junit" \
      --no-tests=error --timeout 120
  status=$?
  if [[ ! -s $junit ]]; then
    printf '0 1 0\nFAILED: %s did not get as far as its tests\n' "$lane" >"$result"
    return
  fi
  local counted
  counted=($(counts "$junit"))
  # CTest failing with every test passed (a fixture's clean-up, say) is still a failure.
  ((status != 0 && counted[1] == 0)) && counted[1]=1
  {
    echo "${counted[*]}"
    [[ -z ${not_run[$lane]} ]] || echo "$lane: built and checked, not run: ${not_run[$lane]}"
    # A lane that runs what it built where this machine can says in its build folder why not.
    [[ ! -s build/$lane/not_run ]] || echo "$lane: $(<"build/$lane/not_run")"
    # The processor time (user, system) of everything the lane ran: where a run's time goes.
    times >"build/$lane.times"
    echo "$lane: processor time $(tail -n 1 "build/$lane.times")"
  } >"$result"
}

declare -A started_at=() pid_lane=()
# Starts LANE in the background, or says at once why it cannot run.
start() {
  local lane=$1 lacking
  if [[ -z ${needs[$lane]+set} ]]; then
    echo "== $lane"
    echo "FAILED: no lane $lane (lanes: ${all_lanes[*]})"
    failed=$((failed + 1))
    return
  fi
  lacking=$(missing_for "$lane")
  if [[ -n $lacking ]]; then
    echo "== $lane"
    echo "SKIPPED: $lane needs $lacking"
    skipped=$((skipped + 1))
    return
  fi
  rm -f "build/$lane.result"
  mkdir -p build
  run_lane "$lane" >"build/$lane.log" 2>&1 &
  pid_lane[$!]=$lane
  started_at[$lane]=$SECONDS
}
# Waits for one running lane to end, prints its log whole and adds up its results.
finish_one() {
  local pid lane result
  wait -n -p pid "${!pid_lane[@]}"
  lane=${pid_lane[$pid]}
  unset "pid_lane[$pid]"
  echo "== $lane"
  cat "build/$lane.log"
  if [[ -f build/$lane.result ]]; then
    mapfile -t result <"build/$lane.result"
  else
    result=("0 1 0" "FAILED: $lane ended without its results")
  fi
  read -r lane_passed lane_failed lane_skipped <<<"${result[0]}"
  passed=$((passed + lane_passed)) failed=$((failed + lane_failed)) skipped=$((skipped + lane_skipped))
  ((${#result[@]} > 1)) && printf '%s\n' "${result[@]:1}"
  echo "$lane: $lane_passed passed, $lane_failed failed, $lane_skipped skipped" \
       "in $(elapsed $((SECONDS - started_at[$lane])))"
}

rm -f build/tools/*.failed
if cmake -DPRINT=check-readme -P cmake/lanes.cmake; then :; else failed=$((failed + 1)); fi
later=()
for lane in "${lanes[@]}"; do
  if [[ -n ${after_the_others[$lane]:-} ]]; then later+=("$lane"); continue; fi
  while ((${#pid_lane[@]} >= lane_jobs)); do finish_one; done
  start "$lane"
done
while ((${#pid_lane[@]} > 0)); do finish_one; done
# The lanes that take what the others built, side by side: each reads those builds only.
for lane in "${later[@]}"; do start "$lane"; done
while ((${#pid_lane[@]} > 0)); do finish_one; done

((failed == 0)) && echo "== all lanes passed in $(elapsed $SECONDS)" || echo "== $failed FAILED in $(elapsed $SECONDS)"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
