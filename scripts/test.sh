#!/usr/bin/env bash
# Builds post_step_fixture and runs the whole test suite: natively, then the Windows build
# under Wine where the cross compiler and Wine are present.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== Windows build, tested under Wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  cmake --preset wine >/dev/null
  cmake --build --preset wine -j "$jobs"
  ctest --preset wine -j "$jobs"
else
  echo "SKIPPED: the Windows suite needs x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64) and wine (wine, wine64)"
fi
