#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for SECONDS (default 60),
# several at once. Fails when any harness finds an input that crashes, hangs,
# leaks or breaks one of its checks, and prints the reproducer's path; run
# the harness on that file to see it again.
#
#   scripts/run-fuzz.sh [SECONDS] [HARNESS...]
#
# Each harness starts from its committed seeds (fuzz/<name>/corpus/, read
# only) and from what earlier runs found (<work>/<name>/corpus/, kept).
# Environment: ZANTOR_FUZZ_BUILD_DIR (default build-fuzz),
# ZANTOR_FUZZ_WORK_DIR (default <build>/fuzz-work), ZANTOR_FUZZ_JOBS
# (harnesses at once, default the number of processors).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
build_dir="${ZANTOR_FUZZ_BUILD_DIR:-$root/build-fuzz}"
work="${ZANTOR_FUZZ_WORK_DIR:-$build_dir/fuzz-work}"
jobs="${ZANTOR_FUZZ_JOBS:-$(nproc)}"

harnesses=()
if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  for f in "$root"/fuzz/*/CMakeLists.txt; do
    [ -f "$f" ] && harnesses+=("$(basename "$(dirname "$f")")")
  done
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "run-fuzz.sh: no harnesses in $root/fuzz" >&2
  exit 2
fi

"$root/scripts/setup.sh" --fuzz --build-dir "$build_dir"

# A single input that runs this long counts as a hang.
per_input_timeout=20

run_one() {
  local name="$1"
  local exe="$build_dir/fuzz/bin/$name"
  local dir="$work/$name"
  local seeds="$root/fuzz/$name/corpus"
  local dict="$root/fuzz/$name/$name.dict"
  rm -rf "$dir/findings"
  mkdir -p "$dir/corpus" "$dir/findings"
  local args=(-max_total_time="$seconds" -timeout="$per_input_timeout" -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$dir/findings/")
  [ -f "$dict" ] && args+=(-dict="$dict")
  local inputs=("$dir/corpus")
  [ -d "$seeds" ] && inputs+=("$seeds")
  local rc=0
  if [ ! -x "$exe" ]; then
    echo "no harness executable $exe" >"$dir/fuzz.log"
    rc=127
  else
    # Leak reports need no symbolic stack to fail; libFuzzer prints its own.
    (cd "$dir" && exec "$exe" "${args[@]}" "${inputs[@]}") >"$dir/fuzz.log" 2>&1 || rc=$?
  fi
  echo "$rc" >"$dir/rc"
}

pids=()
for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  echo "== fuzzing $name for ${seconds}s"
  run_one "$name" &
  pids+=($!)
done
wait || true

status=0
printf '\n%-22s %12s %8s %8s %8s  %s\n' harness executions cov ft corpus result
for name in "${harnesses[@]}"; do
  dir="$work/$name"
  rc="$(cat "$dir/rc" 2>/dev/null || echo 1)"
  log="$dir/fuzz.log"
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" 2>/dev/null | tail -1 | grep -o '[0-9]*$' || true)"
  last="$(grep -E '^#[0-9]+' "$log" 2>/dev/null | grep -E 'cov: ' | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  findings=()
  if [ -d "$dir/findings" ]; then
    while IFS= read -r -d '' f; do findings+=("$f"); done < <(find "$dir/findings" -type f -print0)
  fi
  if [ "$rc" = 0 ] && [ ${#findings[@]} -eq 0 ]; then
    result=clean
  else
    result="FAILED (exit $rc)"
    status=1
  fi
  printf '%-22s %12s %8s %8s %8s  %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
  if [ "$result" != clean ]; then
    for f in "${findings[@]}"; do
      echo "   reproducer: $f   (run: $build_dir/fuzz/bin/$name $f)"
    done
    echo "   log: $log"
    grep -E 'FUZZ CHECK|ERROR|SUMMARY|deadly signal|runtime error' "$log" | head -8 | sed 's/^/   /' || true
  fi
done
exit $status
