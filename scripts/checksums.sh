#!/usr/bin/env bash
# checksums.sh DIR: writes DIR/SHA256SUMS, the SHA-256 of every other file in DIR, in the
# format `sha256sum -c` reads, then checks DIR against it. The release attaches it beside
# the files it names.
set -euo pipefail
dir=${1:?usage: checksums.sh DIR}
cd "$dir"
find . -maxdepth 1 -type f ! -name SHA256SUMS ! -name SHA256SUMS.partial -printf '%P\n' | LC_ALL=C sort | tr '\n' '\0' |
  xargs -0 --no-run-if-empty sha256sum -- >SHA256SUMS.partial
mv SHA256SUMS.partial SHA256SUMS
sha256sum --check --strict --quiet SHA256SUMS
