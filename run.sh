#!/usr/bin/env bash
# Installs what is missing, builds a release build in build/ and starts Lumetra.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup-deps.sh
lumetra_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_BUILD_TESTS=OFF
cmake --build build --parallel
exec build/bin/lumetra "$@"
