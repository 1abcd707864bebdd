#!/usr/bin/env bash
# Configures and builds Orvex. BUILD_DIR (default build) and extra CMake flags in CMAKE_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
