#!/usr/bin/env bash
# Installs what is missing, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (the "dev-asan" preset of CMakePresets.json)
# and runs every test through CTest; arguments go to ctest
# (./test.sh -R tst_Foo).
# A failing step says which one failed and, where it can tell, which Debian package
# is missing; the script then ends with that step's non-zero status.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup-deps.sh
lumetra_install_deps

lumetra_configure dev-asan build-asan
lumetra_build dev-asan build-asan --parallel

status=0
ctest --preset dev-asan --parallel "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    lumetra_say "the test step failed (ctest ended with status $status); the failing tests are listed above," \
        "their whole output is in build-asan/Testing/Temporary/LastTest.log"
fi
exit "$status"
