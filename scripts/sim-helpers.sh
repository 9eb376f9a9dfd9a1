# Pieces scripts/run-main.sh, scripts/sim-unit.sh and
# scripts/take-screenshots.sh share: ending the processes they start
# (unit_pid, zantor_pid, xvfb_pid), the fake USB tree under which discovery
# finds the plain simulated unit, starting the simulated unit of a road and
# the ECU's security constants. Sourced, never run.

# Ends a child: TERM, up to 5 s to go, then KILL.
stop_pid() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# From here on the script's children named in unit_pid, zantor_pid and
# xvfb_pid end with it, however it ends.
stop_children_at_exit() {
  unit_pid=""
  zantor_pid=""
  xvfb_pid=""
  trap 'stop_pid "$zantor_pid"; stop_pid "$unit_pid"; stop_pid "$xvfb_pid"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# The absolute path of the work folder DIR, made when missing; without DIR
# a new folder PREFIX.XXXXXX in the temporary folder.
work_folder() { # PREFIX DIR
  if [ -z "$2" ]; then
    mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX"
  else
    mkdir -p "$2" && (cd "$2" && pwd)
  fi
}

# The USB device discovery finds the plain unit as: 0483:CC01 with one
# interface on the tty "ttyUSB0" (the layout of sim/usbfixture), under SYSFS.
write_plain_sysfs() { # SYSFS
  local sysfs="$1" dev="$1/devices/usb1/1-1" ifname="1-1:1.0"
  local iface="$dev/$ifname"
  mkdir -p "$iface/tty/ttyUSB0" "$sysfs/class/tty" "$sysfs/bus/usb/devices"
  echo 0483 > "$dev/idVendor"
  echo cc01 > "$dev/idProduct"
  echo UNITSIM > "$dev/serial"
  echo "VELDOR GNSS" > "$dev/product"
  echo 00 > "$iface/bInterfaceNumber"
  echo "VELDOR GNSS" > "$iface/interface"
  ln -sfn "$dev" "$sysfs/bus/usb/devices/1-1"
  ln -sfn "$iface" "$sysfs/bus/usb/devices/$ifname"
  ln -sfn "$iface" "$iface/tty/ttyUSB0/device"
  ln -sfn "$iface/tty/ttyUSB0" "$sysfs/class/tty/ttyUSB0"
}

# Starts the simulated unit of ROAD in the background with its files in
# WORK and sets unit_pid: the plain unit (its command line alone) and the
# multiplexed one on the port "ttyUSB0" in WORK/com with their USB tree in
# WORK/sysfs, the unit's store dumped to DUMP when it ends and on SIGUSR1;
# the CAN road's ECU on the virtual bus, whose port it exports as
# ZANTOR_CANBUS_PORT. The unit's output goes to WORK/unit.out and unit.err.
start_sim_unit() { # BIN ROAD WORK SCENARIO DUMP
  local bin="$1" road="$2" work="$3" scenario="$4" dump="$5"
  mkdir -p "$work/com" "$work/sysfs" "$work/pipes"
  case "$road" in
    plain)
      # A unit whose pipes are separate ports answers its command line alone
      # on the CLI pipe's port: that port is the plain unit's ttyUSB0.
      "$bin/unitsim" --pipe-set "$work/pipes" --scenario "$scenario" --dump "$dump" \
        >"$work/unit.out" 2>"$work/unit.err" &
      unit_pid=$!
      wait_for_unit_line "$work" "pipe set" || return 1
      ln -sfn "$work/pipes/ttyACM1" "$work/com/ttyUSB0"
      write_plain_sysfs "$work/sysfs"
      ;;
    mux)
      "$bin/unitsim" --pty --link "$work/com/ttyUSB0" --sysfs-root "$work/sysfs" --ftp zmodem \
        --scenario "$scenario" --dump "$dump" >"$work/unit.out" 2>"$work/unit.err" &
      unit_pid=$!
      wait_for_unit_line "$work" "pty" || return 1
      ;;
    can)
      "$bin/unitecu" "$scenario" >"$work/unit.out" 2>"$work/unit.err" &
      unit_pid=$!
      wait_for_unit_line "$work" "CANBUS PORT" || return 1
      ZANTOR_CANBUS_PORT="$(sed -n 's/^CANBUS PORT \([0-9]*\).*/\1/p' "$work/unit.out" | head -n 1)"
      export ZANTOR_CANBUS_PORT
      ;;
  esac
}

# Waits until the unit in WORK prints its ready line, or gives up when it ended.
wait_for_unit_line() { # WORK PATTERN
  local work="$1" pattern="$2"
  for _ in $(seq 100); do
    grep -q "$pattern" "$work/unit.out" 2>/dev/null && return 0
    kill -0 "$unit_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulated unit did not start:" >&2
  cat "$work/unit.out" "$work/unit.err" >&2 || true
  return 1
}

# The ECU scenario's security-access constants (its [security] group) as
# keys of the settings group Settings/SECURITY, one "SECURITY\Key=value" a line.
ecu_security_settings() { # SCENARIO
  sed -n '/^\[security\]/,/^\[/{/^Mode[0-9]/s/^/SECURITY\\/p}' "$1"
}
