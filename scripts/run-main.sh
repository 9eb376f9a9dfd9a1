#!/usr/bin/env bash
# The main job: builds zantor and runs what stands so far.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZANTOR_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" --no-tests --build-dir "$build_dir"

echo
echo "zantor: build finished in $build_dir"
echo "What runs so far: the runtime base, the port layer on the COM-port stand-in,"
echo "the channel multiplexer with its TCP/TLS link, the plug-in host, the plug-in"
echo "framework with NV_FTP and ZMODEM, the device command library with the tracker"
echo "wake-up, device discovery, the two flasher plug-ins (modemflash.so and"
echo "gnssflash.so in $build_dir/bin/plugins) and the FIFO tools; each is exercised"
echo "by its tests against the simulated unit (scripts/run-tests.sh)."
echo "The simulated unit runs on its own: $build_dir/bin/unitsim --help"
echo "The program zantor itself and a whole pass come with the later subsystems."
