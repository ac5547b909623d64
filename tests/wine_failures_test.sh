#!/usr/bin/env bash
# Checks scripts/wine_failures.sh on a CTest log: only tests that failed, and only with one of
# the two signatures of a failure of Wine's own, are named.
set -euo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
entry() {  # entry NAME RESULT OUTPUT...
  local name=$1 result=$2
  shift 2
  printf '1/9 Testing: %s\n1/9 Test: %s\nCommand: "wine"\nOutput:\n%s\n' "$name" "$name" "----------"
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   0.01 sec\n%s\nTest %s.\n%s\n\n' "----------" "$result" "----------"
}
{
  entry silent_start Failed "wine-start-failure: exit status 1 and no output"
  entry loader_assertion Failed "[ RUN      ] Seam.X" \
    "Inconsistency detected by ld.so: dl-open.c: 930: _dl_open: Assertion \`x' failed!" "[  FAILED  ] Seam.X"
  entry real_failure Failed "[ RUN      ] Seam.X" "Expected equality of these values:" "[  FAILED  ] Seam.X"
  entry passed_with_signature Passed "wine-start-failure: exit status 1 and no output"
  entry silent_failure Failed
  entry signature_mid_line Failed "text wine-start-failure: exit status 1 and no output"
  entry harness_named_assertion Failed "wine-start-failure: Inconsistency detected by ld.so: rtld.c: 1: Assertion"
} >"$log"
expected=$(printf '%s\t%s\n' \
  silent_start "wine-start-failure: exit status 1 and no output" \
  loader_assertion "Inconsistency detected by ld.so: dl-open.c: 930: _dl_open: Assertion \`x' failed!" \
  harness_named_assertion "wine-start-failure: Inconsistency detected by ld.so: rtld.c: 1: Assertion")
actual=$(bash "$(dirname "$0")/../scripts/wine_failures.sh" "$log")
if [[ "$actual" != "$expected" ]]; then
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  exit 1
fi
echo "wine_failures.sh names exactly the failures of Wine's own"
