#!/usr/bin/env bash
# The main job: sets up and builds zantor, then runs one pass of the real
# program against the simulated unit and prints its result report, the
# unit's stored parameters and where the log is. Exits 0 when the pass
# succeeded (ResultCode 0; for a reboot pass: the unit was reset).
#
#   scripts/run-main.sh [--road plain|mux|can]
#                       [--run-type TEST_AND_CFG|TEST_ONLY|READ_PARAMS|REBOOT]
#                       [--no-sound-test] [--no-build] [--build-dir DIR]
#                       [--work-dir DIR] [--input FILE] [--scenario FILE]
#                       [--timeout SECONDS]
#
#   --road        plain: the unit's command line alone on a USB port
#                 ("TESEO"); mux: its pipes multiplexed on that port
#                 ("RTMUX"); can: its ECU on the virtual CAN bus behind
#                 our RP1210 adapter library (PEAKRP32). Default plain.
#   --run-type    the pass's run type (default TEST_AND_CFG).
#   --no-sound-test  RunSoundTest=0; by default the unit runs its sound
#                 self-test alone (AutoStartSoundTest=1).
#   --no-build    use the build folder as it is.
#   --work-dir    where the settings home, unit, input, report and log go
#                 (kept afterwards); default a new folder under $TMPDIR.
#   --input FILE  run this input file rather than writing one; the report
#                 is the one its OUTPUT/OutFilePath names.
#   --scenario FILE  the unit's scenario (USB roads; default
#                 sim/scenarios/new_unit.ini, keys in sim/unitcli/unit_scenario.h)
#                 or the ECU's (CAN road; default sim/scenarios/can_ecu.ini).
#   --timeout     longest pass before the program is stopped (default 120).
#
# The program runs under an Xvfb of its own when Xvfb is there, else
# offscreen; a QT_QPA_PLATFORM already set is kept.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/sim-helpers.sh
. "$root/scripts/sim-helpers.sh"
build_dir="${ZANTOR_BUILD_DIR:-$root/build}"
road=plain
run_type=TEST_AND_CFG
sound_test=1
do_build=1
work_dir=""
input_file=""
scenario=""
timeout_s=120

usage() { sed -n '2,31p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --road) road="${2:-}"; shift ;;
    --run-type) run_type="${2:-}"; shift ;;
    --no-sound-test) sound_test=0 ;;
    --no-build) do_build=0 ;;
    --build-dir) build_dir="${2:-}"; shift ;;
    --work-dir) work_dir="${2:-}"; shift ;;
    --input) input_file="${2:-}"; shift ;;
    --scenario) scenario="${2:-}"; shift ;;
    --timeout) timeout_s="${2:-}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run-main.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

case "$road" in plain|mux|can) ;; *) echo "run-main.sh: --road expects plain, mux or can" >&2; exit 2 ;; esac
case "$run_type" in
  TEST_AND_CFG|TEST_ONLY|READ_PARAMS|REBOOT) ;;
  *) echo "run-main.sh: --run-type expects TEST_AND_CFG, TEST_ONLY, READ_PARAMS or REBOOT" >&2; exit 2 ;;
esac
case "$timeout_s" in ''|*[!0-9]*) echo "run-main.sh: --timeout expects seconds" >&2; exit 2 ;; esac
# With --no-build the build folder must be there already: none is made.
if [ "$do_build" = 0 ] && [ ! -d "$build_dir" ]; then
  echo "run-main.sh: $build_dir is missing: build first (or leave out --no-build)" >&2
  exit 1
fi
build_dir="$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)"

if [ "$do_build" = 1 ]; then
  "$root/scripts/setup.sh" --no-tests --build-dir "$build_dir"
fi
bin="$build_dir/bin"
for program in zantor unitsim unitecu; do
  if [ ! -x "$bin/$program" ]; then
    echo "run-main.sh: $bin/$program is missing: build first (or leave out --no-build)" >&2
    exit 1
  fi
done

work_dir="$(work_folder zantor-main "$work_dir")"
home="$work_dir/home"
com_dir="$work_dir/com"
sysfs="$work_dir/sysfs"
log_dir="$work_dir/logs"
dump="$work_dir/unit-dump.ini"
report="$work_dir/result.ini"
rm -rf "$home" "$com_dir" "$sysfs" "$log_dir" "$work_dir/pipes" "$dump" "$report"
mkdir -p "$home/config" "$home/data" "$com_dir" "$sysfs" "$log_dir" "$work_dir/pipes"

stop_children_at_exit

unit_scenario="${scenario:-$root/sim/scenarios/new_unit.ini}"
ecu_scenario="${scenario:-$root/sim/scenarios/can_ecu.ini}"
if [ ! -f "$unit_scenario" ] || [ ! -f "$ecu_scenario" ]; then
  echo "run-main.sh: no scenario file $scenario" >&2
  exit 2
fi
if [ "$road" = can ]; then
  start_sim_unit "$bin" can "$work_dir" "$ecu_scenario" "$dump"
else
  start_sim_unit "$bin" "$road" "$work_dir" "$unit_scenario" "$dump"
fi

# The settings home: Qt's native store, $XDG_CONFIG_HOME/Kelvarin/zantor.conf.
mkdir -p "$home/config/Kelvarin"
{
  echo "[Settings]"
  if [ "$road" = can ]; then
    echo "ADAPTERINFO\\AdapterStr=PEAKRP32"
    echo "ADAPTERINFO\\DeviceID=1"
    echo "ADAPTERINFO\\SetCANSpeed=0"
    echo "ADDRESSES\\obd11LocalAddr=0x768"
    echo "ADDRESSES\\obd11RemoteAddr=0x778"
    echo "ADDRESSES\\obd29LocalAddr=0xF1"
    echo "ADDRESSES\\obd29RemoteAddr=0x4A"
    echo "ADDRESSES\\j1939LocalAddr=0xF1"
    echo "ADDRESSES\\j1939RemoteAddr=0x4A"
    # The ECU's test constants, never a real unit's.
    ecu_security_settings "$ecu_scenario"
  else
    echo "ADAPTERINFO\\AdapterStr=USB"
    if [ "$road" = mux ]; then echo "ADAPTERINFO\\DeviceID_USB=RTMUX"; else echo "ADAPTERINFO\\DeviceID_USB=TESEO"; fi
  fi
  echo "ZANTOR\\AutoStart=1"
  echo "ZANTOR\\AutoExit=1"
  echo "ZANTOR\\ShowReport=0"
  echo "ZANTOR\\AutoStartSoundTest=1"
  echo "ZANTOR\\RunSoundTest=$sound_test"
  echo "ZANTOR\\RebootOnFinish=1"
  echo "ZANTOR\\Lang=en"
  echo "ZANTOR\\Debug=$log_dir"
} > "$home/config/Kelvarin/zantor.conf"

# The input file, as the input dialog writes it.
if [ -z "$input_file" ]; then
  input_file="$work_dir/input.ini"
  if [ "$run_type" = TEST_AND_CFG ]; then
    cat > "$input_file" <<EOF
[INPUT]
RunType=TEST_AND_CFG
VIN=XTA21099000000001
VehicleType=M1
VehicleFuelType=DIESEL
AudioProfile=255
OverthrowAngle=45
PassengersCount=4
ProfileVersion=0
ProfileName=
Make3DPositioning=0

[OUTPUT]
OutFilePath=$report
EOF
  else
    printf '[INPUT]\nRunType=%s\n\n[OUTPUT]\nOutFilePath=%s\n' "$run_type" "$report" > "$input_file"
  fi
else
  input_file="$(cd "$(dirname "$input_file")" && pwd)/$(basename "$input_file")"
  report="$(awk -F= '/^\[/{s=$0} s=="[OUTPUT]" && $1=="OutFilePath"{sub(/^[^=]*=/,""); sub(/\r$/,""); if ($0 ~ /^".*"$/) $0 = substr($0, 2, length($0) - 2); print; exit}' "$input_file")"
  run_type="$(awk -F= '/^\[/{s=$0} s=="[INPUT]" && $1=="RunType"{print toupper($2); exit}' "$input_file")"
fi

# A display of our own: Xvfb picks a free number and says it on fd 3.
if [ -z "${QT_QPA_PLATFORM:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$work_dir/xvfb.display" >"$work_dir/xvfb.out" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work_dir/xvfb.display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$work_dir/xvfb.display" ]; then
    export DISPLAY=":$(head -n 1 "$work_dir/xvfb.display")"
  else
    echo "run-main.sh: Xvfb did not start; running offscreen" >&2
    stop_pid "$xvfb_pid"
    xvfb_pid=""
  fi
fi
[ -n "$xvfb_pid" ] || export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

echo "zantor: road $road, run type $run_type, work folder $work_dir"
start_ns=$(date +%s%N)
env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  ZANTOR_SYSFS_ROOT="$sysfs" ZANTOR_COM_DIR="$com_dir" \
  "$bin/zantor" "$input_file" >"$work_dir/zantor.out" 2>&1 &
zantor_pid=$!
echo "$zantor_pid" > "$work_dir/zantor.pid"
deadline=$(( $(date +%s) + timeout_s ))
while kill -0 "$zantor_pid" 2>/dev/null; do
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "run-main.sh: the pass did not end within ${timeout_s} s; stopping the program" >&2
    stop_pid "$zantor_pid"
    break
  fi
  sleep 0.1
done
zantor_rc=0
wait "$zantor_pid" 2>/dev/null || zantor_rc=$?
zantor_pid=""
end_ns=$(date +%s%N)
pass_ms=$(( (end_ns - start_ns) / 1000000 ))

# The unit writes its store when it ends.
stop_pid "$unit_pid"
unit_pid=""

ini_value() { # FILE SECTION KEY
  awk -F= -v s="[$2]" -v k="$3" '/^\[/{sec=$0} sec==s && $1==k{sub(/^[^=]*=/,""); sub(/\r$/,""); print; exit}' "$1"
}

echo
echo "== Result report: $report"
if [ -f "$report" ]; then
  iconv -f WINDOWS-1251 -t UTF-8 "$report" 2>/dev/null || cat "$report"
elif [ "$run_type" = REBOOT ]; then
  echo "(a reboot pass writes no report)"
else
  echo "(no report written)"
fi
echo
echo "== The unit's stored parameters: $dump"
if [ -f "$dump" ]; then
  awk '/^\[/{show = ($0 == "[params]" || $0 == "[counters]")} show' "$dump"
else
  echo "(the unit kept no dump on this road)"
fi
echo
log_file="$(find "$log_dir" -type f | sort | tail -n 1)"
echo "== Log: ${log_file:-$log_dir (empty)}"
echo "   program output: $work_dir/zantor.out"
echo "zantor: the pass took ${pass_ms} ms (program start to exit)"

status=1
if [ "$zantor_rc" -ne 0 ]; then
  echo "zantor: the program ended with exit code $zantor_rc" >&2
elif [ "$run_type" = REBOOT ]; then
  # No report: the run's own word and, where the unit keeps a dump, its reset.
  resets="$( [ -f "$dump" ] && ini_value "$dump" counters resets || true)"
  if [ -n "$log_file" ] && grep -q "Reboot ok" "$log_file" \
     && { [ "$road" = can ] || [ "${resets:-0}" -ge 1 ]; }; then
    status=0
  fi
elif [ -f "$report" ] && [ "$(ini_value "$report" RESULTS ResultCode)" = 0 ]; then
  status=0
fi
if [ "$status" = 0 ]; then
  echo "zantor: the pass succeeded"
else
  echo "zantor: the pass FAILED" >&2
fi
exit "$status"
