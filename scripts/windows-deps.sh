#!/usr/bin/env bash
# Third-party libraries for the Windows cross build, built from Debian's own
# source packages into a prefix (nothing is downloaded from elsewhere).
#   scripts/windows-deps.sh <dir>
set -euo pipefail
dir=${1:?usage: windows-deps.sh <dir>}
mkdir -p "$dir"
# Filled in as the module gains third-party dependencies.
mkdir -p "$dir/prefix"
