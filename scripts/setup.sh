#!/usr/bin/env bash
# Installs every Debian package that building, testing and screenshots need,
# then configures and builds. Safe to run again; quick when nothing changed.
#
#   scripts/setup.sh [--sanitize] [--fuzz] [--build-dir DIR] [--no-build] [--no-tests]
#
# --fuzz also installs clang and configures DIR as the fuzz build (clang,
# libFuzzer; only the harnesses are built).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"
sanitize=OFF
do_build=1
build_tests=ON
build_type=RelWithDebInfo
fuzz=OFF

while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON; build_type=Debug ;;
    --fuzz) fuzz=ON; build_tests=OFF ;;
    --build-dir) build_dir="$2"; shift ;;
    --no-build) do_build=0 ;;
    --no-tests) build_tests=OFF ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqt5serialbus5-dev libqt5serialbus5-plugins
  qttools5-dev qttools5-dev-tools
  libqt5svg5-dev qt5-image-formats-plugins
  liblua5.1-0-dev lua5.1
  libgtest-dev libgmock-dev googletest
  openssl libssl-dev libengine-gost-openssl
  lrzsz socat
  gcc-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user
  xvfb xauth imagemagick xdotool x11-utils
  poppler-utils
)
if [ "$fuzz" = ON ]; then
  packages+=(clang libclang-rt-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

[ "$do_build" = 1 ] || exit 0

# Configured every time (quick when nothing changed) so the options asked
# for now hold in a build folder made earlier with others.
if [ "$fuzz" = ON ]; then
  # The compiler is fixed when a build folder is first configured.
  CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZANTOR_FUZZ=ON \
    -DZANTOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target fuzzers
  exit 0
fi
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DZANTOR_SANITIZE="$sanitize" \
  -DZANTOR_BUILD_TESTS="$build_tests" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
