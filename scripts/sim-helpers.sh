# Pieces scripts/run-main.sh and scripts/take-screenshots.sh share: ending
# the processes they start (unit_pid, zantor_pid, xvfb_pid), and the fake USB tree under which discovery
# finds the plain simulated unit. Sourced, never run.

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
