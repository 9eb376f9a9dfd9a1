#!/usr/bin/env bash
# Builds the benchmark programs of the normal (not sanitized) build and runs
# them, printing each figure. Benchmarks print figures and never fail on a
# slow machine; the script exits non-zero only when one cannot run.
#
#   scripts/run-bench.sh [--quick] [--only NAME[,NAME...]] [--no-build] [--build-dir DIR]
#
#   --quick      fewer runs and less data (about two minutes in all);
#                without it about eight minutes, mostly the passes.
#   --only       run only these: cli, rate, cpu, pass, nvftp, zmodem, dtc.
#   --no-build   use the build folder as it is.
#   --build-dir  the normal build's folder (default build/).
#
# Other work on the machine shows as noise in the figures; each figure is
# the spread (min/median/max) of repeated runs with its ratio to a baseline
# measured in the same run, or to its goal.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ZANTOR_BUILD_DIR:-$root/build}"
quick=0
do_build=1
only="cli,rate,cpu,pass,nvftp,zmodem,dtc"

usage() { sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) only="${2:-}"; shift ;;
    --no-build) do_build=0 ;;
    --build-dir) build_dir="${2:-}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run-bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

for name in ${only//,/ }; do
  case "$name" in cli|rate|cpu|pass|nvftp|zmodem|dtc) ;; *) echo "run-bench.sh: no benchmark $name" >&2; exit 2 ;; esac
done
wants() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

# With --no-build the build folder must be there already: none is made.
if [ "$do_build" = 0 ] && [ ! -d "$build_dir" ]; then
  echo "run-bench.sh: $build_dir is missing: build first (or leave out --no-build)" >&2
  exit 1
fi
build_dir="$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)"
targets=(cli_roundtrip_bench mux_rate_bench idle_cpu_bench pass_bench nvftp_mux_bench zmodem_bench dtc_answer_bench)
if [ "$do_build" = 1 ]; then
  "$root/scripts/setup.sh" --no-tests --no-build --build-dir "$build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZANTOR_SANITIZE=OFF -DZANTOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j "${ZANTOR_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"
fi

quick_arg=()
[ "$quick" = 1 ] && quick_arg=(--quick)
failed=()
run() { # NAME PROGRAM ARGS...
  local name="$1"; shift
  echo
  echo "== $name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

bench="$build_dir/bench"
wants cli && run cli "$bench/cli_roundtrip_bench" "${quick_arg[@]}" --build-dir "$build_dir"
wants rate && run rate "$bench/mux_rate_bench" "${quick_arg[@]}"
wants cpu && run cpu "$bench/idle_cpu_bench" "${quick_arg[@]}" --build-dir "$build_dir"
if wants pass; then
  if [ "$quick" = 1 ]; then
    run pass "$bench/pass_bench" --passes 1 --build-dir "$build_dir"
  else
    run pass "$bench/pass_bench" --passes 5 --build-dir "$build_dir"
  fi
fi
if wants nvftp; then
  if [ "$quick" = 1 ]; then run nvftp "$bench/nvftp_mux_bench" 1; else run nvftp "$bench/nvftp_mux_bench" 8; fi
fi
if wants zmodem; then
  if [ "$quick" = 1 ]; then run zmodem "$bench/zmodem_bench" 1048576; else run zmodem "$bench/zmodem_bench"; fi
fi
wants dtc && run dtc "$bench/dtc_answer_bench" "${quick_arg[@]}"

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "run-bench.sh: could not run: ${failed[*]}" >&2
  exit 1
fi
echo "run-bench.sh: done"
