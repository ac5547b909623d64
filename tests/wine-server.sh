#!/bin/sh
# wine-server.sh start|stop PREFIX: keeps one wineserver for a whole test run.
set -e
export WINEPREFIX="$2" WINEDEBUG=-all LANG=C.UTF-8
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # Its standard streams must not be the test runner's, or the runner waits for it.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    # One program run to the end, so that the prefix is settled before the tests start many.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
