#!/bin/sh
# wine-run.sh PREFIX ACTION [PROGRAM ARGUMENT...]: Windows programs under Wine, in the Wine
# prefix PREFIX (made on first use), with one wineserver kept for a whole test run.
#   start     starts that wineserver          stop      stops it
#   exec      runs PROGRAM with its standard streams as they are, for a host that
#             retries Wine's failures itself (the black-box harness, host::run)
#   run       runs PROGRAM, and runs it once more when Wine itself failed to start it;
#             its standard output and error are passed on once it has ended
#   console   the same on a pseudo-terminal, which gives PROGRAM a real console
# Under load Wine now and then fails to start a program: it ends with status 1 before the
# program runs, with no output, or its loader stops on "Inconsistency detected by ld.so".
# The programs run here never end with 1 and no output, so that is Wine's failure; a second
# failure stands, and each rerun is said on standard error, or appended to the file
# $WINE_RUN_NOTICES where a caller compares standard error byte for byte. `run` is for what
# has no harness around it (CTest's runs of the Windows test programs, the npm tests); what
# the harness starts, through `exec` or from inside Wine, the harness retries, so that no
# start is retried twice.
set -u
prefix=$1
action=$2
shift 2
# Wine takes only an absolute prefix.
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
# Without a UTF-8 locale Wine mangles non-ASCII environment values on their way in.
export WINEPREFIX="$prefix" WINEDEBUG=-all LANG=C.UTF-8

# The first run in a new prefix sets it up; runs that start at the same time wait for it.
# Wine's own streams must not be the caller's, or a test runner waits for the server.
make_prefix() {
  [ -e "$prefix/.made" ] && return 0
  mkdir -p "$prefix"
  flock "$prefix/.lock" sh -c '
    [ -e "$WINEPREFIX/.made" ] && exit 0
    wineboot -i && wine cmd /c exit 0 && wineserver -w && touch "$WINEPREFIX/.made"
  ' </dev/null >/dev/null 2>&1
}

# Quoted for sh -c, for script(1).
quoted() {
  for word in "$@"; do
    printf "'%s' " "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
  done
}

attempt() {  # attempt PROGRAM ARGUMENT...: runs it once, its output held back; its status
  if [ "$action" = console ]; then
    script -qec "wine $(quoted "$@")" /dev/null </dev/null >"$output" 2>"$errors"
  else
    wine "$@" >"$output" 2>"$errors"
  fi
}

wine_failed_to_start() {  # wine_failed_to_start STATUS
  { [ "$1" -eq 1 ] && [ ! -s "$output" ] && [ ! -s "$errors" ]; } ||
    grep -q 'Inconsistency detected by ld\.so' "$output" "$errors"
}

pass_output_on() {
  cat "$output"
  cat "$errors" >&2
}

case "$action" in
  start)
    make_prefix
    # A server still there (the build's own runs leave one for a few seconds, an interrupted
    # test run one for good) would refuse to be made persistent.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1 || exit
    # One program run to its end on the new server before the tests start many at once,
    # which on a server that has not yet started its own services can hang one of them.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  exec)
    make_prefix
    exec wine "$@"
    ;;
  run | console)
    make_prefix
    output=$(mktemp) && errors=$(mktemp) || exit 2
    trap 'rm -f "$output" "$errors"' EXIT
    attempt "$@"
    status=$?
    if wine_failed_to_start "$status"; then
      if grep -q 'Inconsistency detected by ld\.so' "$output" "$errors"; then
        why=$(cat "$output" "$errors" | grep -m 1 'Inconsistency detected by ld\.so')
      else
        why="status 1 and no output"
      fi
      attempt "$@"
      status=$?
      pass_output_on
      notice="wine-run.sh: Wine failed to start $1 ($why); started it once more, which ended with status $status"
      if [ -n "${WINE_RUN_NOTICES:-}" ]; then echo "$notice" >>"$WINE_RUN_NOTICES"; else echo "$notice" >&2; fi
    else
      pass_output_on
    fi
    exit "$status"
    ;;
  *)
    echo "usage: wine-run.sh PREFIX start|stop|exec|run|console [PROGRAM ARGUMENT...]" >&2
    exit 2
    ;;
esac
