#!/usr/bin/env bash
# Installs the dependencies, builds Orvex and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
CMAKE_FLAGS="-DORVEX_WERROR=ON ${CMAKE_FLAGS:-}" bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 300
