#!/usr/bin/env bash
# Installs the dependencies, builds Orvex and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
CMAKE_FLAGS="-DORVEX_WERROR=ON ${CMAKE_FLAGS:-}" bash scripts/build.sh
# Programs the tests run on the live machine keep a kill history when the machine's out-of-memory
# counter moves, which the real-pressure test makes it do: that history goes to a folder of the
# run's own, not the user's.
state=$(mktemp -d /tmp/orvex-test-state.XXXXXX)
trap 'rm -rf "$state"' EXIT
XDG_STATE_HOME=$state ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" \
    --timeout 300
