#!/bin/bash
# The cases scripts/vm-test.sh runs inside the QEMU guest, chrooted into the
# host's root, against halvix-board on the guest's own kernel.
#   guest-tests.sh SRC BUILD PHASE     PHASE: kernel (no udev daemon) or udevd
# Prints one "vm: case NAME PASS|FAIL" line per case; exit status 0 when all
# passed.
set -u
SRC=$1
BUILD=$2
PHASE=$3
CLI=$BUILD/src/cli/halvix-cli
BOARD=$BUILD/src/board/halvix-board
WINDOW=$BUILD/tests/halvix_vm_window
# A folder of its own: a checkout bound back into the guest's /tmp may have
# any name.
T=$(mktemp -d "/tmp/halvix-vm-$PHASE.XXXXXX")
failed=0
BOARD_PID=

# Each line with the guest's uptime in front (10 ms steps), so that events of
# two programs can be set against each other.
stamp() {
  local line up rest
  while IFS= read -r line; do
    read -r up rest </proc/uptime
    printf '%s %s\n' "$up" "$line"
  done
}
uptime_now() { cut -d' ' -f1 /proc/uptime; }

board_start() {  # board_start LOG [ARGS...]
  local log=$1
  shift
  "$BOARD" "$@" 2> >(stamp >"$log") &
  BOARD_PID=$!
}
board_stop() {  # the board's exit status: 0, or 13 after a protocol violation
  kill -TERM "$BOARD_PID" 2>/dev/null
  wait "$BOARD_PID"
  local rc=$?
  BOARD_PID=
  sleep 0.1  # lets the stamping of its last lines finish
  return $rc
}
hidraw_node() {  # waits for the board's node; prints /dev/hidrawN
  local i n
  for i in $(seq 400); do
    for n in /sys/class/hidraw/hidraw*; do
      [ -e "$n" ] || continue
      [ -e "/dev/${n##*/}" ] && { echo "/dev/${n##*/}"; return 0; }
    done
    sleep 0.025
  done
  return 1
}
gone() {  # waits until no hidraw node is left
  local i
  for i in $(seq 200); do
    compgen -G '/sys/class/hidraw/hidraw*' >/dev/null || return 0
    sleep 0.025
  done
  return 1
}

result() {  # result NAME STATUS START [DETAIL]
  local took
  took=$(awk "BEGIN{printf \"%.1f\", $(uptime_now) - $3}")
  if [ "$2" = 0 ]; then
    echo "vm: case $PHASE/$1 PASS (${took} s)${4:+ $4}"
  else
    echo "vm: case $PHASE/$1 FAIL (${took} s)${4:+ $4}"
    failed=1
  fi
}
show() {  # the logs of a failed case
  local f
  for f in "$@"; do
    echo "---- $f"
    tail -40 "$f"
  done
}

# Inputs: a device table for the simulated chip, a 128 KB image, and the same
# bytes (less the checksum's 8) as Intel HEX at an offset.
TABLE=$T/config.ini
printf '[0x01812000]\nNAME_STRING=Virtual board\nFLASH_SIZE=128\nRAM_SIZE=16\n' >"$TABLE"
head -c 131072 /dev/urandom >"$T/image.bin"
head -c 4096 "$T/image.bin" >"$T/part.bin"
srec_cat "$T/part.bin" -binary -offset 0x1000 -o "$T/part.hex" -intel 2>/dev/null
FAST="latency-ms=0,erase-ms=50"
CLI_ARGS=(--config "$TABLE" --wait 20)

# --- probe, and a whole 128 KB flash whose bytes the board then holds
s=$(uptime_now)
board_start "$T/probe-board.log" "$FAST"
node=$(hidraw_node)
"$CLI" probe "${CLI_ARGS[@]}" >"$T/probe.log" 2>&1
rc=$?
board_stop
brc=$?
ok=1
[ $rc = 0 ] && [ $brc = 0 ] && grep -q 0x01812000 "$T/probe.log" && ok=0
result probe $ok "$s" "node $node, cli $rc, board $brc"
[ $ok = 0 ] || show "$T/probe.log" "$T/probe-board.log"

s=$(uptime_now)
board_start "$T/flash-board.log" "$FAST" --flash-out "$T/flash.bin"
hidraw_node >/dev/null
"$CLI" flash "$T/image.bin" "${CLI_ARGS[@]}" >"$T/flash.log" 2>&1
rc=$?
board_stop
brc=$?
ok=1
[ $rc = 0 ] && [ $brc = 0 ] && grep -q '^PASS' "$T/flash.log" && cmp -s "$T/flash.bin" "$T/image.bin" && ok=0
result flash-128k $ok "$s" "cli $rc, board $brc"
[ $ok = 0 ] || show "$T/flash.log" "$T/flash-board.log"

# --- a HEX image placed at 0x1000, with its size and checksum stored
s=$(uptime_now)
board_start "$T/hex-board.log" "$FAST" --flash-out "$T/hexflash.bin"
hidraw_node >/dev/null
"$CLI" flash "$T/part.hex" --save-checksum "${CLI_ARGS[@]}" >"$T/hex.log" 2>&1
rc=$?
board_stop
brc=$?
ok=1
[ $rc = 0 ] && [ $brc = 0 ] && grep -q '^PASS' "$T/hex.log" &&
  cmp -s <(tail -c +4097 "$T/hexflash.bin" | head -c 4096) "$T/part.bin" && ok=0
result hex-save-checksum $ok "$s" "cli $rc, board $brc"
[ $ok = 0 ] || show "$T/hex.log" "$T/hex-board.log"

# --- waiting before the board exists: it is plugged a moment later, and the
#     arrival comes through udev (or the kernel's uevent without a daemon)
s=$(uptime_now)
"$CLI" probe "${CLI_ARGS[@]}" --verbose 2> >(stamp >"$T/wait.log") >/dev/null &
cli=$!
sleep 1
board_start "$T/wait-board.log" "$FAST"
wait $cli
rc=$?
board_stop
brc=$?
plugged=$(awk '/plugged in/ {print $1; exit}' "$T/wait-board.log")
connected=$(awk '/Connect success!/ {print $1; exit}' "$T/wait.log")
ms=$(awk "BEGIN{printf \"%d\", ($connected - $plugged) * 1000}" 2>/dev/null)
ok=1
[ $rc = 0 ] && [ $brc = 0 ] && [ -n "$plugged" ] && [ -n "$connected" ] && ok=0
result wait-then-plug $ok "$s" "device created to Connected: ${ms:-?} ms"
echo "vm: time $PHASE device created to Connected ${ms:-?} ms"
[ $ok = 0 ] || show "$T/wait.log" "$T/wait-board.log"

# --- the board pulled out in the middle of the transfer: exit 9, no hang
s=$(uptime_now)
board_start "$T/unplug-board.log" "$FAST,fault=unplug@600"
hidraw_node >/dev/null
timeout 60 "$CLI" flash "$T/image.bin" "${CLI_ARGS[@]}" >"$T/unplug.log" 2>&1
rc=$?
board_stop
brc=$?
ok=1
[ $rc = 9 ] && [ $brc = 0 ] && grep -q unplugged "$T/unplug.log" && gone && ok=0
result unplug-mid-transfer $ok "$s" "cli $rc (9 expected), board $brc"
[ $ok = 0 ] || show "$T/unplug.log" "$T/unplug-board.log"

# --- a boot loader that restarts the chip after the goodbye
s=$(uptime_now)
board_start "$T/reset-board.log" "$FAST,reset-on-disconnect=300" --flash-out "$T/resetflash.bin"
hidraw_node >/dev/null
"$CLI" flash "$T/image.bin" "${CLI_ARGS[@]}" >"$T/reset.log" 2>&1
rc=$?
sleep 0.6  # it leaves and comes back
"$CLI" probe "${CLI_ARGS[@]}" >>"$T/reset.log" 2>&1
prc=$?
board_stop
brc=$?
ok=1
[ $rc = 0 ] && [ $prc = 0 ] && [ $brc = 0 ] && grep -q 'pulled out' "$T/reset-board.log" &&
  cmp -s "$T/resetflash.bin" "$T/image.bin" && ok=0
result reset-on-disconnect $ok "$s" "flash $rc, probe after the reset $prc, board $brc"
[ $ok = 0 ] || show "$T/reset.log" "$T/reset-board.log"

# --- the window itself, offscreen: shown with no board, the board plugged,
#     automatic connect, Open File, Start, PASS
if [ -x "$WINDOW" ]; then
  s=$(uptime_now)
  QT_QPA_PLATFORM=offscreen "$WINDOW" "$BOARD" "$TABLE" "$T/image.bin" "$FAST" \
    >"$T/window.log" 2>&1
  rc=$?
  result window $rc "$s"
  [ $rc = 0 ] || show "$T/window.log"
fi

# --- the board as a USB gadget on dummy_hcd: enumeration, usbhid and the
#     interrupt endpoints in the loop; a probe, a flash, and the rule's tag
if [ "$PHASE" = udevd ]; then
  s=$(uptime_now)
  board_start "$T/usb-board.log" "$FAST" --usb --flash-out "$T/usbflash.bin"
  node=$(hidraw_node)
  "$CLI" probe "${CLI_ARGS[@]}" >"$T/usb.log" 2>&1
  prc=$?
  "$CLI" flash "$T/image.bin" "${CLI_ARGS[@]}" >>"$T/usb.log" 2>&1
  rc=$?
  data=/run/udev/data/c$(cat "/sys/class/hidraw/${node##*/}/dev" 2>/dev/null)
  tagged=1
  grep -q uaccess "$data" 2>/dev/null && tagged=0
  board_stop
  brc=$?
  ok=1
  [ $prc = 0 ] && [ $rc = 0 ] && [ $brc = 0 ] && [ $tagged = 0 ] &&
    cmp -s "$T/usbflash.bin" "$T/image.bin" && ok=0
  result usb-gadget $ok "$s" "node $node, probe $prc, flash $rc, board $brc, rule tag $tagged"
  [ $ok = 0 ] || show "$T/usb.log" "$T/usb-board.log"
fi

# --- the production line: three boards at once, then one plugged in while
# --watch waits; every board ends with the image, and the log has a line each
s=$(uptime_now)
pids=()
for i in 1 2 3; do
  "$BOARD" "$FAST" --flash-out "$T/line$i.bin" 2> >(stamp >"$T/line-board$i.log") &
  pids+=($!)
done
for i in $(seq 400); do
  [ "$(compgen -G '/dev/hidraw*' | wc -l)" -ge 3 ] && break
  sleep 0.025
done
"$CLI" list --probe --config "$TABLE" >"$T/line-list.log" 2>&1
lrc=$?
"$CLI" flash "$T/part.bin" --all --config "$TABLE" --log "$T/line-runs.log" >"$T/line-all.log" 2>&1
arc=$?
listed=$(grep -c '^/dev/hidraw.*0x01812000' "$T/line-list.log")
passed=$(grep -c 'PASS' "$T/line-all.log")
for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid"; done
gone
"$CLI" flash "$T/part.bin" --watch --config "$TABLE" --log "$T/line-runs.log" >"$T/line-watch.log" 2>&1 &
watch=$!
sleep 0.5
"$BOARD" "$FAST" --flash-out "$T/line4.bin" 2> >(stamp >"$T/line-board4.log") &
late=$!
for i in $(seq 400); do
  grep -q 'PASS' "$T/line-watch.log" && break
  sleep 0.025
done
kill -INT "$watch"
wait "$watch"
wrc=$?
kill -TERM "$late" 2>/dev/null
wait "$late"
sleep 0.1
same=0
for i in 1 2 3 4; do
  head -c 4096 "$T/line$i.bin" | cmp -s - "$T/part.bin" || same=1
done
lines=$(grep -c '"outcome": "pass"' "$T/line-runs.log")
ok=1
[ $lrc = 0 ] && [ "$listed" = 3 ] && [ $arc = 0 ] && [ "$passed" -ge 3 ] && [ $wrc = 0 ] &&
  [ $same = 0 ] && [ "$lines" = 4 ] && ok=0
result production-line $ok "$s" "list $lrc ($listed boards), --all $arc, --watch $wrc, $lines log lines"
[ $ok = 0 ] || show "$T/line-list.log" "$T/line-all.log" "$T/line-watch.log" "$T/line-runs.log" \
  "$T"/line-board*.log

# --- a board that restarts after programming, under --watch: it leaves the bus
#     after its goodbye and comes back, and is programmed and counted once
s=$(uptime_now)
board_start "$T/restart-board.log" "$FAST,reset-on-disconnect=300" --flash-out "$T/restartflash.bin"
hidraw_node >/dev/null
"$CLI" flash "$T/image.bin" --watch --config "$TABLE" --log "$T/restart-runs.log" \
  >"$T/restart-watch.log" 2>&1 &
watch=$!
for i in $(seq 400); do
  grep -q 'PASS' "$T/restart-watch.log" && break
  sleep 0.025
done
sleep 3  # time for the restart, and for a wrong second run
kill -INT "$watch"
wait "$watch"
wrc=$?
board_stop
brc=$?
passes=$(grep -c 'PASS' "$T/restart-watch.log")
lines=$(grep -c '"outcome": "pass"' "$T/restart-runs.log")
returns=$(($(grep -c 'plugged in' "$T/restart-board.log") - 1))
# How long the board was away, from its own stamped lines: what the settle
# time must stay above.
away=$(awk '/pulled out/ && !out { out = $1 } /plugged in/ && out && !back { back = $1 }
  END { if (back) printf "%.0f ms", (back - out) * 1000; else print "-" }' "$T/restart-board.log")
ok=1
# One goodbye, one restart: a board programmed again would say goodbye and
# restart again.
[ $wrc = 0 ] && [ $brc = 0 ] && [ "$passes" = 1 ] && [ "$lines" = 1 ] && [ "$returns" = 1 ] &&
  grep -q '1 boards: 1 passed' "$T/restart-watch.log" &&
  cmp -s "$T/restartflash.bin" "$T/image.bin" && ok=0
result watch-restart $ok "$s" \
  "--watch $wrc, $passes PASS, $lines log lines, back $returns times, away $away each"
[ $ok = 0 ] || show "$T/restart-watch.log" "$T/restart-runs.log" "$T/restart-board.log"

# --- with udevd: the project's rule matched the board's node
if [ "$PHASE" = udevd ]; then
  s=$(uptime_now)
  board_start "$T/rule-board.log" "$FAST"
  node=$(hidraw_node)
  udevadm_data=/run/udev/data/c$(cat "/sys/class/hidraw/${node##*/}/dev")
  for i in $(seq 100); do grep -q uaccess "$udevadm_data" 2>/dev/null && break; sleep 0.05; done
  ok=1
  grep -q uaccess "$udevadm_data" 2>/dev/null && ok=0
  board_stop
  result udev-rule $ok "$s" "$node tagged uaccess"
  [ $ok = 0 ] || { show "$T/rule-board.log"; cat "$udevadm_data" 2>&1; }
fi

# --- halvix-cli.exe under wine, which serves the kernel's hidraw node as a
#     Windows HID device: SetupAPI, HidD_* and overlapped I/O on a board
if [ "$PHASE" = udevd ] && [ -n "${WINE_BUILD:-}" ]; then
  s=$(uptime_now)
  # The host's prefix is read-only here: a tree of links to it, with the
  # registry and the drive letters of its own.
  P=$T/wineprefix
  cp -as "$WINE_PREFIX_HOST" "$P"
  for f in "$P"/*.reg; do cp --remove-destination "$(readlink "$f")" "$f"; done
  ln -sfn ../drive_c "$P/dosdevices/c:"
  ln -sfn / "$P/dosdevices/z:"
  board_start "$T/wine-board.log" "$FAST" --flash-out "$T/wineflash.bin"
  node=$(hidraw_node)
  export WINEPREFIX=$P WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  EXE="$WINE_BUILD/src/cli/halvix-cli.exe"
  timeout 300 /usr/lib/wine/wine64 "$EXE" list >"$T/wine.log" 2>&1
  lrc=$?
  timeout 300 /usr/lib/wine/wine64 "$EXE" flash "Z:$T/image.bin" --config "Z:$TABLE" --wait 20 >>"$T/wine.log" 2>&1
  rc=$?
  /usr/lib/wine/wineserver64 -k 2>/dev/null
  board_stop
  brc=$?
  ok=1
  [ $lrc = 0 ] && [ $rc = 0 ] && [ $brc = 0 ] && grep -q '^PASS' "$T/wine.log" &&
    cmp -s "$T/wineflash.bin" "$T/image.bin" && ok=0
  result wine-cli $ok "$s" "node $node, list $lrc, flash $rc, board $brc"
  [ $ok = 0 ] || show "$T/wine.log" "$T/wine-board.log"
fi

cp "$T"/*.log /tmp/ 2>/dev/null
exit $failed
