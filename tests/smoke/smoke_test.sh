#!/usr/bin/env bash
# Starts the real application under Xvfb and checks its window, its single
# instance, its start-up failures and its shutdown from outside.
#   smoke_test.sh EXECUTABLE OUTPUT_DIR
# Every launch runs under a timeout; the screenshot stays in OUTPUT_DIR.
set -uo pipefail
exe=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d /tmp/orvanel-smoke.XXXXXX)
failures=0
pids=()

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The display.
exec 5<> "$work/displayfd"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  display=$(head -n1 "$work/displayfd" 2>/dev/null)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"

# A home of its own, with a Pictures entry in the XDG user directories.
home="$work/home"
mkdir -p "$home/.config" "$work/run"
chmod 700 "$work/run"
printf 'XDG_PICTURES_DIR="$HOME/Bilder"\n' > "$home/.config/user-dirs.dirs"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1
data="$XDG_DATA_HOME/com.orvanel.studio"
results="$home/Bilder/ORVANEL Studio"
# WebKit's rendering under Xvfb: no DMA-BUF renderer.
export WEBKIT_DISABLE_DMABUF_RENDERER=1

# start_bus NAME: a private message bus; its address in BUS_NAME.
start_bus() {
  local name=$1
  dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$work/$name" \
    > "$work/$name.info" || { echo "dbus-daemon did not start"; exit 1; }
  pids+=("$(sed -n 2p "$work/$name.info")")
  echo "unix:path=$work/$name"
}
bus_a=$(start_bus bus-a)
bus_b=$(start_bus bus-b)

# launch NAME BUS [ARG...]: the application in the background (its pid in
# LAUNCHED), its output in NAME.out and NAME.err. The timeout passes SIGTERM
# on.
launch() {
  local name=$1 bus=$2
  shift 2
  DBUS_SESSION_BUS_ADDRESS=$bus timeout 120 "$exe" "$@" > "$work/$name.out" 2> "$work/$name.err" &
  LAUNCHED=$!
  pids+=("$LAUNCHED")
}
# run_once NAME BUS [SECONDS]: a launch that should end by itself; its status.
run_once() {
  local name=$1 bus=$2 limit=${3:-60}
  DBUS_SESSION_BUS_ADDRESS=$bus timeout -s KILL "$limit" "$exe" > "$work/$name.out" 2> "$work/$name.err"
  echo $?
}
# window_id: the window titled "ORVANEL Studio", waiting up to 60 s for it.
window_id() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^ORVANEL Studio$' 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
# ends_within PID SECONDS: waits for the process; its status in ENDED, or
# "running".
ends_within() {
  local pid=$1 limit=$2
  ENDED=running
  for _ in $(seq $((limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      ENDED=$?
      return
    fi
    sleep 0.1
  done
}
quiet() { [ ! -s "$work/$1.out" ] && [ ! -s "$work/$1.err" ]; }

# 1. The window, its geometry and size hints, and what it renders.
launch first "$bus_a"
first=$LAUNCHED
if win=$(window_id); then
  geometry=$(xwininfo -id "$win")
  size=$(echo "$geometry" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  origin=$(echo "$geometry" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x "," y}')
  [ "$size" = 1440x900 ] && pass "inner size 1440x900" || fail "inner size is $size"
  [ "$origin" = 240,90 ] && pass "centred at 240,90" || fail "upper-left corner at $origin"
  xprop -id "$win" WM_NORMAL_HINTS | grep -q 'minimum size: 1050 by 700' && pass "minimum size 1050x700" ||
    fail "WM_NORMAL_HINTS: $(xprop -id "$win" WM_NORMAL_HINTS)"
  xprop -id "$win" WM_NORMAL_HINTS | grep -q 'maximum size' && fail "a maximum size is set" || pass "no maximum size"
  xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (32 x 32)' && pass "32x32 icon" || fail "no 32x32 icon"
  # The page has booted past its boot screen (a centred mark over one line of
  # text) once the shell is drawn: the active rail item's 2px accent bar at the
  # window's left edge below the top bar, and the status bar's top rule 28px
  # above the bottom edge.
  shell_drawn() {  # shell_drawn SHOT
    local bar rule
    bar=$(timeout 20 convert "$1" -crop 2x400+240+154 +repage -unique-colors txt:- 2>/dev/null | grep -ci '#5EE5D0')
    rule=$(timeout 20 convert "$1" -format '%[hex:p{0,0}]' -crop 1x1+960+$((90 + 900 - 28)) info: 2>/dev/null)
    [ "${bar:-0}" -ge 1 ] && [ "${rule^^}" = 1D2A31 ]
  }
  booted=no
  for _ in $(seq 60); do
    sleep 0.5
    timeout 20 import -window root "$out/smoke-window.png" 2>/dev/null || continue
    shell_drawn "$out/smoke-window.png" && { booted=yes; break; }
  done
  [ $booted = yes ] && pass "the page boots into the shell ($out/smoke-window.png)" ||
    fail "the shell never appeared in $out/smoke-window.png"

  # The language changes to Simplified Chinese from outside: the pointer on the
  # top bar's Language select, then the keyboard picks its next entry.
  if [ $booted = yes ]; then
    xdotool mousemove --sync $((240 + 1440 - 270)) $((90 + 32)) click 1
    sleep 0.5
    xdotool key --clearmodifiers Down
    sleep 0.2
    xdotool key --clearmodifiers Return
    changed=no
    for _ in $(seq 40); do
      sleep 0.5
      timeout 20 import -window root "$out/smoke-window.zh-CN.png" 2>/dev/null || continue
      # The rail's texts are drawn anew in Chinese.
      convert "$out/smoke-window.png" -crop 200x420+240+154 +repage "$work/rail.en.png"
      convert "$out/smoke-window.zh-CN.png" -crop 200x420+240+154 +repage "$work/rail.zh-CN.png"
      difference=$(timeout 20 compare -metric AE "$work/rail.en.png" "$work/rail.zh-CN.png" null: 2>&1 | cut -d' ' -f1)
      shell_drawn "$out/smoke-window.zh-CN.png" && [ "${difference%.*}" -gt 500 ] 2>/dev/null && { changed=yes; break; }
    done
    [ $changed = yes ] && pass "the language changes to Simplified Chinese ($out/smoke-window.zh-CN.png)" ||
      fail "the rail did not change after choosing the language"
  fi

  # 2. A second launch on the same bus reaches the first and ends.
  status=$(run_once second "$bus_a" 30)
  [ "$status" = 0 ] && quiet second && pass "second launch ends with 0, quietly" ||
    fail "second launch: status $status, output: $(cat "$work/second.out" "$work/second.err")"
  kill -0 "$first" 2>/dev/null && pass "the first keeps running" || fail "the first instance ended"
  # ... and maps the window again when it was unmapped.
  xdotool windowunmap --sync "$win"
  status=$(run_once third "$bus_a" 30)
  mapped=no
  for _ in $(seq 50); do
    xwininfo -id "$win" | grep -q 'IsViewable' && { mapped=yes; break; }
    sleep 0.2
  done
  [ "$status" = 0 ] && [ $mapped = yes ] && pass "a later launch maps the window again" ||
    fail "after unmapping: status $status, mapped $mapped"

  # 3. Another bus, the same home: the instance lock ends it quietly.
  status=$(run_once other-bus "$bus_b" 60)
  [ "$status" = 0 ] && quiet other-bus && pass "held lock ends a launch with 0, quietly" ||
    fail "held lock: status $status, output: $(cat "$work/other-bus.out" "$work/other-bus.err")"

  # 4. SIGTERM ends it with status 0 within the bounded wait; local storage
  # was written under <data>/webview.
  sleep 1
  kill -TERM "$first"
  ends_within "$first" 15
  status=$ENDED
  [ "$status" = 0 ] && pass "SIGTERM ends with 0" || fail "after SIGTERM: $status"
  if perl -e '
      use File::Find; my $k = "orvanel.studio.locale"; (my $w = $k) =~ s/(.)/$1\0/g; my $hit = 0;
      find(sub { return unless -f; local $/; open(my $f, "<", $_) or return; my $b = <$f>;
                 $hit = 1 if index($b, $k) >= 0 || index($b, $w) >= 0 }, $ARGV[0]);
      exit($hit ? 0 : 1)' "$data/webview"; then
    pass "the chosen language is kept in local storage under <data>/webview"
  else
    fail "no file under $data/webview holds the local-storage key"
  fi
else
  fail "no window appeared: $(cat "$work/first.err")"
fi
for d in Batches WorkflowRuns; do
  [ -d "$results/$d" ] || fail "the storage root $results/$d is missing"
done

# 5. A killed instance does not stop the next launch. Arguments change
# nothing: this one starts as any other.
launch killed "$bus_a" --help --display=:999 --gapplication-service /no/such/file.json
killed=$LAUNCHED
if window_id > /dev/null; then
  pkill -KILL -P "$killed"  # the application under its timeout
  wait "$killed" 2>/dev/null
  launch after-kill "$bus_a"
  next=$LAUNCHED
  window_id > /dev/null && pass "a killed instance does not stop the next" || fail "no window after a killed instance"
  kill -TERM "$next"
  ends_within "$next" 15
  status=$ENDED
  [ "$status" = 0 ] || fail "after SIGTERM: $status, stderr: $(cat "$work/after-kill.err")"
else
  fail "no window for the instance to kill"
fi

# 6. Without any message bus the window still starts.
launch no-bus "unix:path=$work/no-such-bus"
nobus=$LAUNCHED
window_id > /dev/null && pass "starts without a message bus" || fail "no window without a bus: $(cat "$work/no-bus.err")"
kill -TERM "$nobus"
ends_within "$nobus" 15
  status=$ENDED
[ "$status" = 0 ] || fail "after SIGTERM without a bus: $status, stderr: $(cat "$work/no-bus.err")"

# 7. No display: the run failure.
status=$(DISPLAY= DBUS_SESSION_BUS_ADDRESS=$bus_a timeout -s KILL 30 "$exe" 2> "$work/no-display.err" > /dev/null; echo $?)
grep -q '^error while running ORVANEL Studio: ' "$work/no-display.err" && [ "$status" = 1 ] &&
  pass "no display: status 1 with the run-failure text" || fail "no display: status $status, $(cat "$work/no-display.err")"

# 8. <data>/projects as a file: the setup report, status 1, no storage root
# after it made.
home2="$work/home2"
mkdir -p "$home2/.local/share/com.orvanel.studio"
: > "$home2/.local/share/com.orvanel.studio/projects"
status=$(HOME=$home2 XDG_CONFIG_HOME=$home2/.config XDG_DATA_HOME=$home2/.local/share \
  DBUS_SESSION_BUS_ADDRESS=$bus_b timeout -s KILL 60 "$exe" 2> "$work/projects-file.err" > /dev/null; echo $?)
expected="Failed to setup app: error encountered during setup hook: Durable directory path '$home2/.local/share/com.orvanel.studio/projects' is not a directory."
[ "$status" = 1 ] && [ "$(cat "$work/projects-file.err")" = "$expected" ] &&
  pass "a file at <data>/projects gives the setup report" ||
  fail "projects as a file: status $status, stderr: $(cat "$work/projects-file.err")"
[ -e "$home2/Pictures/ORVANEL Studio" ] && fail "the results root was made" || pass "no Batch or workflow folder made"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all smoke checks passed"
