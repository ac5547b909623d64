#!/usr/bin/env bash
# wine_failures.sh LOG: the tests that failed in a CTest log (Testing/Temporary/LastTest.log)
# with a signature of a failure of Wine's own, one a line: the test's name, a tab and the
# signature. The signatures are exactly two: a line that tests/wine-run.sh or the black-box
# harness writes for a run that ended with status 1 and no output ("wine-start-failure: "),
# and the assertion of the loader ("Inconsistency detected by ld.so").
set -euo pipefail
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); signature = ""; output = 0; next }
  /^Output:$/ { output = 1; next }
  /^<end of output>$/ { output = 0; next }
  output && signature == "" && /^wine-start-failure: / { signature = $0 }
  output && signature == "" && /Inconsistency detected by ld\.so/ { signature = $0 }
  /^Test Failed\.$/ && signature != "" { print name "\t" signature }
' "$1"
