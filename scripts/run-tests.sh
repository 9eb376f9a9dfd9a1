#!/usr/bin/env bash
# Builds the sanitized test build and runs every test under CTest; then
# builds the threaded libraries' tests under ThreadSanitizer and runs them.
#
#   scripts/run-tests.sh [ctest arguments...]   e.g. -R Logger
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZANTOR_TEST_BUILD_DIR:-$root/build-test}"
tsan_dir="${ZANTOR_TSAN_BUILD_DIR:-$root/build-tsan}"
# Test executables whose threaded code also runs under ThreadSanitizer.
tsan_targets=(${ZANTOR_TSAN_TARGETS:-nvftp_tests sim_tests})

"$root/scripts/setup.sh" --sanitize --build-dir "$build_dir"

export QT_QPA_PLATFORM=offscreen
jobs=$(( $(nproc) * 2 ))
status=0
(cd "$build_dir" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" "$@") || status=$?

if [ $# -eq 0 ]; then
  existing=()
  for t in "${tsan_targets[@]}"; do
    [ -f "$build_dir/tests/$t" ] && existing+=("$t")
  done
  if [ ${#existing[@]} -gt 0 ]; then
    if [ ! -f "$tsan_dir/build.ninja" ]; then
      cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTOR_SANITIZE_THREAD=ON >/dev/null
    fi
    cmake --build "$tsan_dir" -j "$(nproc)" --target "${existing[@]}"
    echo "== ThreadSanitizer: ${existing[*]}"
    for t in "${existing[@]}"; do
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan_dir/tests/$t" --gtest_brief=1 || status=1
    done
  fi
fi
exit $status
