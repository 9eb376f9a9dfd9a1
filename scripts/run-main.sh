#!/usr/bin/env bash
# The main job: builds zantor and runs what stands so far.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZANTOR_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" --build-dir "$build_dir"

echo
echo "zantor: build finished in $build_dir"
echo "What runs so far: the runtime base, the port layer and the plug-in host"
echo "as libraries with their tests (scripts/run-tests.sh). The program itself"
echo "and a pass against the simulated unit come with the later subsystems."
