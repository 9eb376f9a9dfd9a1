#!/usr/bin/env bash
# Plays the unit for a pass by hand from the window: starts the simulated
# unit of one road as scripts/run-main.sh does, in a work folder of your
# own, prints the line that starts the program against it, and keeps the
# unit until Ctrl-C (or TERM), when it writes the unit's store.
#
#   scripts/sim-unit.sh [--road plain|mux|can] [--work-dir DIR]
#                       [--build-dir DIR] [--scenario FILE]
#
#   --road       plain: the unit's command line alone on the USB port
#                "ttyUSB0" (Device ID "6.xx"); mux: its pipes multiplexed on
#                that port (Device ID "7.xx"); can: its ECU on the virtual CAN
#                bus (Adapter "Peak System PCAN-USB"). Default plain.
#   --work-dir   the unit's ports, USB tree, dump and output, the program's
#                settings store (DIR/config) and its temporary folder
#                (DIR/tmp, where the input dialog writes the input file);
#                default a new folder under $TMPDIR (or /tmp) that only you use.
#   --build-dir  the build whose bin/unitsim and bin/unitecu run (default build).
#   --scenario   the unit's scenario (default sim/scenarios/new_unit.ini) or,
#                on the CAN road, the ECU's (default sim/scenarios/can_ecu.ini).
#
# On the CAN road the ECU's test security constants (its scenario's
# [security] group) are written into the settings store DIR/config, under
# Settings/SECURITY; the rest of the settings stay as you choose them in the
# window. `kill -USR1 <unit pid>` writes the unit's store at any time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/sim-helpers.sh
. "$root/scripts/sim-helpers.sh"
road=plain
work_dir=""
build_dir="$root/build"
scenario=""

usage() { sed -n '2,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --road) road="${2:-}"; shift ;;
    --work-dir) work_dir="${2:-}"; shift ;;
    --build-dir) build_dir="${2:-}"; shift ;;
    --scenario) scenario="${2:-}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "sim-unit.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

case "$road" in plain|mux|can) ;; *) echo "sim-unit.sh: --road expects plain, mux or can" >&2; exit 2 ;; esac
bin="$(cd "$build_dir" 2>/dev/null && pwd)/bin" || true
for program in unitsim unitecu zantor; do
  if [ ! -x "$bin/$program" ]; then
    echo "sim-unit.sh: $build_dir/bin/$program is missing: build first (scripts/setup.sh --no-tests)" >&2
    exit 1
  fi
done
if [ -z "$scenario" ]; then
  if [ "$road" = can ]; then scenario="$root/sim/scenarios/can_ecu.ini"; else scenario="$root/sim/scenarios/new_unit.ini"; fi
fi
if [ ! -f "$scenario" ]; then
  echo "sim-unit.sh: no scenario file $scenario" >&2
  exit 2
fi
scenario="$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")"

work_dir="$(work_folder zantor-unit "$work_dir")"
dump="$work_dir/unit-dump.ini"
# A unit of an earlier run in the same folder leaves its links behind.
rm -rf "$work_dir/com" "$work_dir/sysfs" "$work_dir/pipes"

stop_children_at_exit
start_sim_unit "$bin" "$road" "$work_dir" "$scenario" "$dump"

config="$work_dir/config/Kelvarin/zantor.conf"
mkdir -p "$(dirname "$config")" "$work_dir/tmp"
if [ "$road" = can ]; then
  # Into the group [Settings] of the store, in place of any constants there.
  security="$(ecu_security_settings "$scenario")"
  touch "$config"
  awk -v keys="$security" '
    function put() { if (!done) { print "[Settings]"; print keys; done = 1 } }
    /^\[/ { in_settings = ($0 == "[Settings]") }
    in_settings && /^\[Settings\]$/ { put(); next }
    in_settings && /^SECURITY\\/ { next }
    { print }
    END { if (!done) { print ""; put() } }
  ' "$config" > "$config.new"
  mv "$config.new" "$config"
fi

echo "Simulated unit ready: road $road, work folder $work_dir"
echo "Start the program in another terminal with:"
echo
if [ "$road" = can ]; then
  echo "  env XDG_CONFIG_HOME=$work_dir/config TMPDIR=$work_dir/tmp ZANTOR_CANBUS_PORT=$ZANTOR_CANBUS_PORT $bin/zantor"
else
  echo "  env XDG_CONFIG_HOME=$work_dir/config TMPDIR=$work_dir/tmp ZANTOR_COM_DIR=$work_dir/com ZANTOR_SYSFS_ROOT=$work_dir/sysfs $bin/zantor"
fi
echo
if [ "$road" = can ]; then
  echo "The ECU's security constants are in $config."
else
  echo "The unit's store goes to $dump when this script ends (Ctrl-C) or on: kill -USR1 $unit_pid"
fi
# Ends with the unit; Ctrl-C or TERM end both, and the unit writes its dump.
wait "$unit_pid" || true
unit_pid=""
