#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR="${1:-build}"
shift || true
cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
cmake --build "$BUILD_DIR" -j 2
# Most cases wait on a pseudo-terminal or a time-out rather than the processor, so twice as
# many run side by side as there are cores; those that must have the machine to themselves
# say so in their CTest properties.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 2 ] || jobs=2
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j "$jobs"
