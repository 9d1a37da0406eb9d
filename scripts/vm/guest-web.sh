#!/bin/bash
# The browser's cases scripts/vm-test.sh --web runs inside the QEMU guest,
# chrooted into the host's root: halvix-board on the guest's kernel through
# /dev/uhid, the web build's page served on http://127.0.0.1:8000 with a
# random image and a device table beside it, and Debian's chromium, headless,
# opening PAGE?image=image.bin&config=config.ini&start=1. A managed policy
# grants the board to the page's origin, so the page finds it with
# navigator.hid.getDevices() and presses Start by itself; its one console
# line "HALVIX-RESULT {json}" is read from chromium's log.
#   guest-web.sh SRC BUILD SITE PAGE IMAGE-KB
# Cases:
#   web-flash    the page says PASS, and the board's flash then holds the
#                image, byte for byte, and nothing else
#   web-corrupt  one image byte lands wrong in the board's flash: the page
#                must say Fail, never PASS
# Prints one "vm: case NAME PASS|FAIL" line per case and "vm: time" lines;
# exit status 0 when all passed.
set -u
SRC=$1
BUILD=$2
SITE=$3
PAGE=$4
KB=${5:-16}
BOARD=$BUILD/src/board/halvix-board
CHROMIUM=/usr/lib/chromium/chromium
ORIGIN=http://127.0.0.1:8000
T=$(mktemp -d /tmp/halvix-web.XXXXXX)
# Logs go straight to the results share when there is one, so that a guest
# stopped from outside still leaves them.
L=$T
[ -d /run/out ] && L=/run/out
# How long one case may take: chromium's start and the page's load take
# one to two minutes under TCG, the programming itself more on a busy host.
LIMIT=${WEB_CASE_LIMIT:-500}
failed=0
BOARD_PID=

stamp() {
  local line up rest
  while IFS= read -r line; do
    read -r up rest </proc/uptime
    printf '%s %s\n' "$up" "$line"
  done
}
uptime_now() { cut -d' ' -f1 /proc/uptime; }
since() { awk "BEGIN{printf \"%.1f\", $(uptime_now) - $1}"; }
show() {  # the logs of a failed case, without chromium's complaints of no D-Bus
  local f
  for f in "$@"; do
    echo "---- $f"
    grep -av 'dbus\|D-Bus' "$f" | tail -40
  done
}

# The page's folder as built, with the image and a device table for the
# simulated chip beside it: the page fetches both from its own origin.
mkdir -p "$T/site"
for f in "$SITE"/* "$SITE"/.[!.]*; do
  [ -e "$f" ] && ln -s "$f" "$T/site/"
done
head -c $((KB * 1024)) /dev/urandom >"$T/site/image.bin"
printf '[0x01812000]\nNAME_STRING=Virtual board\nFLASH_SIZE=128\nRAM_SIZE=16\n' >"$T/site/config.ini"
# What the flash must hold after a good run: the image, then erased bytes.
cp "$T/site/image.bin" "$T/expected.bin"
head -c $(((128 - KB) * 1024)) /dev/zero | tr '\0' '\377' >>"$T/expected.bin"

# web_case NAME EXPECT SIMULATOR-OPTIONS: one board, one chromium, one page
# load; EXPECT is the page's result the case wants (PASS or Fail).
web_case() {
  local name=$1 expect=$2 sim=$3
  local s log=$L/$name-chromium.log blog=$L/$name-board.log flash=$T/$name-flash.bin
  local hlog=$L/$name-http.log
  s=$(uptime_now)
  python3 -m http.server 8000 --bind 127.0.0.1 --directory "$T/site" >"$hlog" 2>&1 &
  local http=$!
  "$BOARD" "$sim" --flash-out "$flash" 2> >(stamp >"$blog") &
  BOARD_PID=$!
  local i ids=
  for i in $(seq 400); do
    ids=$(grep -o 'plugged in (uhid, [0-9a-f]*:[0-9a-f]*)' "$blog" 2>/dev/null | grep -o '[0-9a-f]*:[0-9a-f]*')
    [ -n "$ids" ] && break
    sleep 0.025
  done
  if [ -z "$ids" ]; then
    echo "vm: case web/$name FAIL ($(since "$s") s) the board never plugged in"
    show "$blog"
    kill -TERM "$BOARD_PID" "$http" 2>/dev/null
    wait "$BOARD_PID"
    failed=1
    return
  fi
  # The board's own IDs, those of the build, as the policy wants them:
  # decimal, with the page's origin.
  local vid=$((16#${ids%:*})) pid=$((16#${ids#*:}))
  rm -f /etc/chromium/policies/managed/*.json
  printf '{ "WebHidAllowDevicesForUrls": [ { "devices": [ { "vendor_id": %d, "product_id": %d } ], "urls": [ "%s" ] } ] }\n' \
    "$vid" "$pid" "$ORIGIN" >/etc/chromium/policies/managed/halvix-vm.json
  rm -rf "$HOME/profile"
  local t0
  t0=$(uptime_now)
  "$CHROMIUM" --headless=new --no-sandbox --remote-debugging-port=9222 \
    --user-data-dir="$HOME/profile" --no-first-run --no-default-browser-check --disable-gpu \
    --enable-logging=stderr --v=0 "$ORIGIN/$PAGE?image=image.bin&config=config.ini&start=1" >"$log" 2>&1 &
  local chr=$! devtools=- asked=- fetched=- got= now
  echo "vm: web/$name chromium started"
  while :; do
    now=$(since "$t0")
    if [ "$devtools" = - ] && grep -q 'DevTools listening' "$log"; then
      devtools=$now
      echo "vm: web/$name DevTools up after $now s"
    fi
    if [ "$asked" = - ] && grep -q "GET /${PAGE}" "$hlog"; then
      asked=$now
      echo "vm: web/$name page requested after $now s"
    fi
    if [ "$fetched" = - ] && grep -q 'GET /image.bin' "$hlog"; then
      fetched=$now
      echo "vm: web/$name image fetched after $now s"
    fi
    grep -q '"HALVIX-RESULT ' "$log" && { got=$now; break; }
    kill -0 $chr 2>/dev/null || { echo "vm: web/$name chromium ended by itself"; break; }
    awk "BEGIN{exit !($now > $LIMIT)}" && { echo "vm: web/$name no result within $LIMIT s"; break; }
    sleep 0.5
  done
  local line result
  line=$(sed -n 's/.*"HALVIX-RESULT \(.*\)", source: .*/\1/p' "$log" | head -1)
  result=$(printf '%s' "$line" | grep -o '"result": *"[A-Za-z]*"' | head -1 | grep -o '[A-Za-z]*"$' | tr -d '"')
  kill -TERM $chr 2>/dev/null
  for i in $(seq 40); do kill -0 $chr 2>/dev/null || break; sleep 0.25; done
  kill -KILL $chr 2>/dev/null
  wait $chr 2>/dev/null
  kill $http 2>/dev/null
  wait $http 2>/dev/null
  # The board writes its flash as it ends.
  kill -TERM "$BOARD_PID" 2>/dev/null
  wait "$BOARD_PID"
  local brc=$?
  sleep 0.1
  local same=no
  cmp -s "$flash" "$T/expected.bin" && same=yes
  local ok=1
  if [ "$expect" = PASS ]; then
    [ "$result" = PASS ] && [ $brc = 0 ] && [ $same = yes ] && ok=0
  else
    # The board's violation count stays out of it: the fault is its own.
    [ "$result" = "$expect" ] && [ $same = no ] && ok=0
  fi
  local detail="board $vid:$pid, page said ${result:-nothing}, flash holds the image: $same, board $brc"
  detail="$detail, DevTools after $devtools s, page after $asked s, result after ${got:--} s"
  if [ $ok = 0 ]; then
    echo "vm: case web/$name PASS ($(since "$s") s) $detail"
  else
    echo "vm: case web/$name FAIL ($(since "$s") s) $detail"
    echo "vm: page line: ${line:-none}"
    show "$log" "$blog" "$hlog"
    failed=1
  fi
  echo "vm: time web/$name chromium launch to result ${got:--} s"
}

FAST="latency-ms=0,erase-ms=50"
web_case web-flash PASS "$FAST"
# Request 20 is an image packet for any image over a kilobyte.
web_case web-corrupt Fail "$FAST,fault=corrupt@20"

[ "$L" = "$T" ] && cp "$T"/*.log /tmp/ 2>/dev/null
exit $failed
