#!/bin/sh
# wine-run.sh COMMAND...: runs COMMAND, a run under Wine, and passes its output and status on.
# Under load Wine itself now and then fails a start, ending with status 1 before anything
# runs; such a run is named on a line of its own, which scripts/test.sh looks for, so that it
# can tell Wine's failure from the program's.
output=$(mktemp) || exit 2
"$@" >"$output" 2>&1
status=$?
cat "$output"
if [ "$status" -eq 1 ] && [ ! -s "$output" ]; then
  echo "wine-start-failure: exit status 1 and no output"
fi
rm -f "$output"
exit "$status"
