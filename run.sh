#!/usr/bin/env bash
# Installs what is missing, builds a release build in build/ and starts Lumetra.
# A failing step says which one failed and, where it can tell, which Debian package
# is missing; the script then ends with that step's non-zero status.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup-deps.sh
lumetra_install_deps

lumetra_configure build -DCMAKE_BUILD_TYPE=Release -DLUMETRA_BUILD_TESTS=OFF
lumetra_build build --parallel
if [ ! -x build/bin/lumetra ]; then
    lumetra_say "the build ended without build/bin/lumetra"
    exit 1
fi
exec build/bin/lumetra "$@"
