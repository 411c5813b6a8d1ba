#!/usr/bin/env bash
# Installs what is missing, builds a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup-deps.sh
lumetra_install_deps

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_SANITIZE=ON
cmake --build build-asan --parallel
cd build-asan
ctest --output-on-failure --no-tests=error --parallel "$(nproc)" "$@"
