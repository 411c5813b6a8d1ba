#!/usr/bin/env bash
# Installs what is missing, builds a release build in build/ (the "release" preset of
# CMakePresets.json) and starts Lumetra.
# A failing step says which one failed and, where it can tell, which Debian package
# is missing; the script then ends with that step's non-zero status.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup-deps.sh
lumetra_install_deps

lumetra_configure release build
lumetra_build release build --parallel
if [ ! -x build/bin/lumetra ]; then
    lumetra_say "the build ended without build/bin/lumetra"
    exit 1
fi
exec build/bin/lumetra "$@"
