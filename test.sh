#!/usr/bin/env bash
# Installs what is missing, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (the "dev-asan" preset of CMakePresets.json,
# warnings as errors) and runs every test through CTest; arguments go to ctest
# (./test.sh -R tst_Foo). Then it checks the formatting of the sources
# (scripts/check-format.sh) and runs clang-tidy over them (scripts/run-clang-tidy.sh).
# A failing step says which one failed and, where it can tell, which Debian package
# is missing. The tests and both checks run even when one before them fails; the script
# ends with the status of the first that failed.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup-deps.sh
LUMETRA_PACKAGES+=("${LUMETRA_CHECK_PACKAGES[@]}")
lumetra_install_deps

lumetra_configure dev-asan build-asan
lumetra_build dev-asan build-asan --parallel

status=0
test_status=0
ctest --preset dev-asan --parallel "$(nproc)" "$@" || test_status=$?
if [ "$test_status" -ne 0 ]; then
    lumetra_say "the test step failed (ctest ended with status $test_status); the failing tests are listed above," \
        "their whole output is in build-asan/Testing/Temporary/LastTest.log"
    status=$test_status
fi

format_status=0
scripts/check-format.sh || format_status=$?
if [ "$format_status" -ne 0 ]; then
    lumetra_say "the format check failed (scripts/check-format.sh ended with status $format_status);" \
        "the files that are not formatted are listed above"
    [ "$status" -ne 0 ] || status=$format_status
fi

tidy_status=0
scripts/run-clang-tidy.sh build-asan 2>&1 | tee build-asan/clang-tidy.log || tidy_status=$?
if [ "$tidy_status" -ne 0 ]; then
    lumetra_say "the clang-tidy step failed (scripts/run-clang-tidy.sh ended with status $tidy_status);" \
        "the findings and their count per check are above and in build-asan/clang-tidy.log"
    [ "$status" -ne 0 ] || status=$tidy_status
fi
exit "$status"
