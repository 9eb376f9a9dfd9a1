#!/usr/bin/env bash
# Builds the sanitized test build and runs every test under CTest.
#
#   scripts/run-tests.sh [ctest arguments...]   e.g. -R Logger
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZANTOR_TEST_BUILD_DIR:-$root/build-test}"

"$root/scripts/setup.sh" --sanitize --build-dir "$build_dir"

export QT_QPA_PLATFORM=offscreen
cd "$build_dir"
jobs=$(( $(nproc) * 2 ))
ctest --output-on-failure --timeout 600 -j "$jobs" "$@"
