#!/usr/bin/env bash
# Takes the README's pictures from the real program, as the operator sees
# each window: bin/zantor runs with its style sheet on an Xvfb of its own,
# against the simulated unit, in English and in Russian. The script presses
# the buttons an operator presses and grabs each window as it is shown:
#
#   input dialog           input_dialog_LANG.png
#   Settings, from it      settings_dialog_LANG.png
#   Program: the pass runs up to the operator's sound test
#   sound-test window      ask_dialog_start_LANG.png
#   main window            main_window_during_LANG.png
#   Start test             ask_dialog_answer_LANG.png
#   Sound test passed: the pass ends
#   result dialog          result_dialog_LANG.png
#   Close: the program waits for the next car
#   main window            main_window_after_LANG.png
#
#   scripts/take-screenshots.sh [--out DIR] [--lang en|ru|both]
#                               [--no-build] [--build-dir DIR] [--work-dir DIR]
#
#   --out       where the pictures go (default docs/screenshots).
#   --lang      which languages (default both).
#   --no-build  use the build folder as it is.
#   --work-dir  where the settings homes, units, logs and program output
#               go (kept afterwards); default a new folder under $TMPDIR.
#
# It prints the input and settings dialogs' minimum sizes as the program
# asks them of the X server. Needs Xvfb, xdotool, xprop, xwininfo and
# ImageMagick (scripts/setup.sh installs them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/sim-helpers.sh
. "$root/scripts/sim-helpers.sh"
build_dir="${ZANTOR_BUILD_DIR:-$root/build}"
out_dir="$root/docs/screenshots"
langs="en ru"
do_build=1
work_dir=""

usage() { sed -n '2,29p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --out) out_dir="${2:-}"; shift ;;
    --lang) case "${2:-}" in en|ru) langs="$2" ;; both) langs="en ru" ;;
              *) echo "take-screenshots.sh: --lang expects en, ru or both" >&2; exit 2 ;; esac; shift ;;
    --no-build) do_build=0 ;;
    --build-dir) build_dir="${2:-}"; shift ;;
    --work-dir) work_dir="${2:-}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "take-screenshots.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

# With --no-build the build folder must be there already: none is made.
if [ "$do_build" = 0 ] && [ ! -d "$build_dir" ]; then
  echo "take-screenshots.sh: $build_dir is missing: build first (or leave out --no-build)" >&2
  exit 1
fi
build_dir="$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)"
if [ "$do_build" = 1 ]; then
  "$root/scripts/setup.sh" --no-tests --build-dir "$build_dir"
fi
bin="$build_dir/bin"
for program in zantor unitsim; do
  if [ ! -x "$bin/$program" ]; then
    echo "take-screenshots.sh: $bin/$program is missing: build first (or leave out --no-build)" >&2
    exit 1
  fi
done
for tool in Xvfb xdotool xprop xwininfo import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "take-screenshots.sh: $tool is missing: run scripts/setup.sh --no-build" >&2
    exit 1
  fi
done

work_dir="$(work_folder zantor-shots "$work_dir")"
mkdir -p "$out_dir"
out_dir="$(cd "$out_dir" && pwd)"

# The screen: large enough for every window side by side with the input
# dialog; the pointer rests in its bottom right corner, off every window.
screen_w=1920
screen_h=1200

stop_children_at_exit

run_dir=""
fail() {
  echo "take-screenshots.sh: $*" >&2
  if [ -n "$run_dir" ]; then
    echo "take-screenshots.sh: program output: $run_dir/zantor.out, log: $run_dir/logs" >&2
  fi
  exit 1
}

# A display of our own: Xvfb picks a free number and says it on fd 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${screen_w}x${screen_h}x24" \
  3>"$work_dir/xvfb.display" >"$work_dir/xvfb.out" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work_dir/xvfb.display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work_dir/xvfb.display" ] || fail "Xvfb did not start: $(cat "$work_dir/xvfb.out")"
export DISPLAY=":$(head -n 1 "$work_dir/xvfb.display")"
unset QT_QPA_PLATFORM

# ---- windows

# The program's mapped windows, one id a line.
shown_windows() {
  xdotool search --onlyvisible --pid "$zantor_pid" 2>/dev/null | sort -n || true
}

window_title() { xdotool getwindowname "$1" 2>/dev/null || true; }

# Waits for a window of the program that is shown and not among KNOWN;
# prints its id.
wait_new_window() { # WHAT KNOWN...
  local what="$1" id
  shift
  for _ in $(seq 600); do
    kill -0 "$zantor_pid" 2>/dev/null || fail "the program ended before the $what showed"
    for id in $(shown_windows); do
      case " $* " in *" $id "*) continue ;; esac
      # Tool tips and pop-ups are no windows of their own to the operator.
      xwininfo -id "$id" 2>/dev/null | grep -q "Override Redirect State: yes" && continue
      echo "$id"
      return 0
    done
    sleep 0.1
  done
  fail "the $what did not show within 60 s"
}

wait_window_gone() { # WHAT ID
  for _ in $(seq 300); do
    shown_windows | grep -qx "$2" || return 0
    sleep 0.1
  done
  fail "the $1 did not close"
}

# Sets WIN_W and WIN_H to the window's size.
window_size() { # ID
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  WIN_W=$WIDTH
  WIN_H=$HEIGHT
}

# The minimum size the program asks of the X server for the window.
minimum_size() { # ID
  xprop -id "$1" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 x \2/p'
}

park_pointer() { xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"; }

# A press of the left button at a point of the window, the window on top.
click() { # ID X Y
  xdotool windowraise "$1"
  sleep 0.3
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.1
  xdotool click 1
  park_pointer
}

# A key pressed in the window, the window on top with the keyboard focus.
key() { # ID KEY
  xdotool windowraise "$1"
  timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
  xdotool key "$2"
}

# The window as shown, on top: grabbed until two grabs in a row agree.
grab() { # ID NAME
  local id="$1" file="$shot_dir/$2.png" now="$work_dir/grab.now.ppm" last="$work_dir/grab.last.ppm"
  xdotool windowraise "$id"
  park_pointer
  rm -f "$last"
  for _ in $(seq 60); do
    sleep 0.4
    import -window "$id" "$now" 2>/dev/null || continue
    if [ -f "$last" ] && cmp -s "$now" "$last"; then
      convert "$now" -strip -define png:exclude-chunks=date,time "$file"
      rm -f "$now" "$last"
      window_size "$id"
      echo "  $2.png: ${WIN_W} x ${WIN_H}, \"$(window_title "$id")\""
      return 0
    fi
    mv "$now" "$last"
  done
  fail "the window for $2 did not settle"
}

wait_log() { # PATTERN WHAT
  for _ in $(seq 600); do
    kill -0 "$zantor_pid" 2>/dev/null || fail "the program ended before $2"
    grep -rqs -- "$1" "$run_dir/logs" && return 0
    sleep 0.1
  done
  fail "no $2 within 60 s"
}

# ---- one run of the program in one language

take_language() { # LANG
  local lang="$1"
  run_dir="$work_dir/$lang"
  local home="$run_dir/home" com_dir="$run_dir/com" sysfs="$run_dir/sysfs"
  shot_dir="$run_dir/pictures"
  rm -rf "$run_dir"
  mkdir -p "$home/config/Kelvarin" "$home/data" "$home/Documents" "$com_dir" "$sysfs" "$run_dir/logs" "$run_dir/pipes" "$shot_dir"

  # The simulated unit, as scripts/run-main.sh starts it on the plain road.
  start_sim_unit "$bin" plain "$run_dir" "$root/sim/scenarios/new_unit.ini" "$run_dir/unit-dump.ini" \
    || fail "the simulated unit did not start"

  # A folder of vehicle profiles with the shipped sample car, named in the
  # program's language.
  mkdir -p "$run_dir/templates"
  if [ "$lang" = ru ]; then
    sed 's/name="Passenger car M1"/name="Легковой автомобиль M1"/' "$root/etc/params/passenger_m1.xml" \
      > "$run_dir/templates/passenger_m1.xml"
  else
    cp "$root/etc/params/passenger_m1.xml" "$run_dir/templates/passenger_m1.xml"
  fi

  # The settings an operator at a USB station keeps; the sound test waits
  # for the operator, the report shows at the end, the program stays open.
  # The input dialog holds the last car's VIN and profile; the colours
  # are the program's own, in its language.
  cat > "$home/config/Kelvarin/zantor.conf" <<EOF
[GUI]
LogVisible=true

[InputData]
VINEnabled=true
VIN=XTA21099071234567
CurrentTemplate=$run_dir/templates/passenger_m1.xml

[Settings]
ADAPTERINFO\\AdapterStr=USB
ADAPTERINFO\\DeviceID_USB=TESEO
ZANTOR\\AutoStart=1
ZANTOR\\AutoExit=0
ZANTOR\\ShowReport=1
ZANTOR\\RunSoundTest=1
ZANTOR\\AutoStartSoundTest=0
ZANTOR\\RebootOnFinish=1
ZANTOR\\Lang=$lang
ZANTOR\\Debug=$run_dir/logs
ZANTOR\\TemplatePath=$run_dir/templates
EOF

  echo "zantor ($lang): work folder $run_dir"
  (cd "$run_dir" && exec env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    ZANTOR_SYSFS_ROOT="$sysfs" ZANTOR_COM_DIR="$com_dir" \
    "$bin/zantor") >"$run_dir/zantor.out" 2>&1 &
  zantor_pid=$!

  # The main window, then the input dialog the program opens at start.
  local first second main input
  first="$(wait_new_window "main window")"
  second="$(wait_new_window "input dialog" "$first")"
  if window_title "$first" | grep -q "(RU\."; then main=$first; input=$second; else main=$second; input=$first; fi
  window_title "$main" | grep -q "(RU\." || fail "no main window among the program's windows"
  grab "$input" "input_dialog_$lang"
  echo "  input dialog: minimum size $(minimum_size "$input")"

  # Settings: the last of the dialog's row of six buttons.
  window_size "$input"
  click "$input" "$((WIN_W - WIN_W / 12))" "$((WIN_H - 25))"
  local settings
  settings="$(wait_new_window "settings dialog" "$main" "$input")"
  grab "$settings" "settings_dialog_$lang"
  echo "  settings dialog: minimum size $(minimum_size "$settings")"
  # Cancel: the right one of its two buttons.
  window_size "$settings"
  click "$settings" "$((WIN_W * 3 / 4))" "$((WIN_H - 25))"
  wait_window_gone "settings dialog" "$settings"

  # Program: the first of the row.
  window_size "$input"
  click "$input" "$((WIN_W / 12))" "$((WIN_H - 25))"
  wait_window_gone "input dialog" "$input"

  # The pass waits for the operator's Start in the sound-test window.
  local ask
  ask="$(wait_new_window "sound-test window" "$main")"
  grab "$ask" "ask_dialog_start_$lang"
  grab "$main" "main_window_during_$lang"
  # Start test holds the focus; the answers wait for the unit's start.
  key "$ask" space
  wait_log "Sound test started" "the unit's sound test start"
  grab "$ask" "ask_dialog_answer_$lang"
  # Sound test passed: the left one of the bottom two.
  window_size "$ask"
  click "$ask" "$((WIN_W / 4))" "$((WIN_H - 25))"
  wait_window_gone "sound-test window" "$ask"

  local result
  result="$(wait_new_window "result dialog" "$main")"
  grab "$result" "result_dialog_$lang"
  # Close: right of the middle, beside Print.
  window_size "$result"
  click "$result" "$((WIN_W / 2 + 70))" "$((WIN_H - 30))"
  wait_window_gone "result dialog" "$result"
  grab "$main" "main_window_after_$lang"

  stop_pid "$zantor_pid"
  zantor_pid=""
  stop_pid "$unit_pid"
  unit_pid=""

  # Only the pictures of a pass that succeeded replace the old ones.
  local report="$home/Documents/result.ini" code
  code="$(awk -F= '/^\[/{s=$0} s=="[RESULTS]" && $1=="ResultCode"{sub(/\r$/,"",$2); print $2; exit}' "$report" 2>/dev/null || true)"
  [ "$code" = 0 ] || fail "the pass did not succeed (ResultCode ${code:-missing} in $report)"
  cp "$shot_dir"/*.png "$out_dir/"
  run_dir=""
}

park_pointer
for lang in $langs; do
  take_language "$lang"
done
echo "take-screenshots.sh: pictures in $out_dir"
