#!/bin/bash
# Runs Halvix against a virtual board through a real Linux HID stack: boots
# Debian's own kernel in QEMU (no KVM needed), where halvix-board makes the
# simulated board a HID device through /dev/uhid, and halvix-cli and the
# window find it through hidraw, hidapi and udev like a board on USB.
#
#   scripts/vm-test.sh            build what is needed, boot, run every case
#   scripts/vm-test.sh --wine     also halvix-cli.exe under wine on the
#                                 kernel's hidraw node (cross-builds it)
#   scripts/vm-test.sh --web      instead, the browser page: Debian's chromium
#                                 programs the board over WebHID from the page
#                                 of the web build, served on the guest's
#                                 loopback (builds the web preset)
#
# The programs run in the guest straight from this build tree: the host's
# root is shared read-only over virtio-9p and the guest chroots into it.
# Installs its Debian packages when missing, downloads the kernel package
# once and keeps it unpacked in ~/.cache/halvix-vm (HALVIX_VM_CACHE).
# Env: BUILD=build/default (the build tree), KPKG=linux-image-6.1.0-NN-amd64
# to pin the kernel, VM_TIMEOUT=seconds for the whole guest run (600; 1200
# with --wine or --web), VM_LOG=file for the console log. With --web:
# WEB_SITE=DIR and WEB_PAGE=FILE name another page to load in place of the
# web build's (which must then take the same ?image=&start=1 and log the same
# HALVIX-RESULT line), WEB_IMAGE_KB=size of the random image (16).
set -euo pipefail
cd "$(dirname "$0")/.."
# The real path: the guest sees the host's files by it, through no symlink.
SRC=$(pwd -P)
BUILD=${BUILD:-build/default}
case $BUILD in /*) ;; *) BUILD=$SRC/$BUILD ;; esac
CACHE=${HALVIX_VM_CACHE:-$HOME/.cache/halvix-vm}
T0=$EPOCHREALTIME
say() { printf '[vm-test %6.1fs] %s\n' "$(awk "BEGIN{print $EPOCHREALTIME - $T0}")" "$*"; }
WINE=0 WEB=0
for a in "$@"; do
  case $a in
    --wine) WINE=1 ;;
    --web) WEB=1 ;;
    *) echo "usage: scripts/vm-test.sh [--wine | --web]" >&2; exit 2 ;;
  esac
done
[ $((WINE + WEB)) -le 1 ] || { echo "vm-test: --wine and --web are two runs" >&2; exit 2; }

# 1. Packages, and the programs under test.
. scripts/lib/packages.sh
scripts/setup.sh --deps
# The guest: QEMU, a busybox initramfs with the kernel's modules; srec_cat
# makes the HEX images of its cases.
need_packages qemu-system-x86 busybox-static kmod cpio xz-utils srecord
say "building halvix-cli, halvix-board and the window test"
cmake --preset default >/dev/null
cmake --build --preset default --target halvix-cli halvix-board halvix_vm_window
if [ $WEB = 1 ]; then
  # Debian's chromium (its headless shell ignores managed policies, and only
  # a policy lets a page list a HID device without a user's gesture), and a
  # static server for the page.
  need_packages chromium python3
  if [ -z "${WEB_SITE:-}" ]; then
    grep -q '"name": "web"' CMakePresets.json ||
      { echo "vm-test: this checkout has no web preset; WEB_SITE=DIR names a page" >&2; exit 2; }
    need_packages emscripten
    say "building the web page"
    cmake --preset web >/dev/null
    cmake --build --preset web
    WEB_SITE=$SRC/build/web/page
  fi
  WEB_SITE=$(cd "$WEB_SITE" && pwd -P)
  WEB_PAGE=${WEB_PAGE:-index.html}
  # The simulated board's flash is 128 KB.
  [[ ${WEB_IMAGE_KB:-16} =~ ^[0-9]+$ ]] && [ "${WEB_IMAGE_KB:-16}" -ge 2 ] && [ "${WEB_IMAGE_KB:-16}" -le 128 ] ||
    { echo "vm-test: WEB_IMAGE_KB is 2 to 128" >&2; exit 2; }
  [ -f "$WEB_SITE/$WEB_PAGE" ] || { echo "vm-test: no page $WEB_SITE/$WEB_PAGE" >&2; exit 2; }
fi

# 2. Debian's kernel, with its modules, and udev: downloaded and unpacked,
#    never installed.
mkdir -p "$CACHE"
kpkg=${KPKG:-$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-6/ {print $2; exit}')}
if [ -z "$kpkg" ]; then
  apt-get update -qq
  kpkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-6/ {print $2; exit}')
fi
[ -n "$kpkg" ] || { echo "vm-test: no kernel package known to apt" >&2; exit 2; }
KV=${kpkg#linux-image-}
K=$CACHE/$KV
if [ ! -e "$K/done" ]; then
  say "downloading $kpkg and udev"
  rm -rf "$K" && mkdir -p "$K"
  (cd "$K" && apt-get download -q -o APT::Sandbox::User=root "$kpkg" udev >/dev/null &&
    dpkg-deb -x "$kpkg"_*.deb kernel && dpkg-deb -x udev_*.deb udev && rm -f ./*.deb &&
    depmod -b kernel "$KV")
  # The kernel is XZ-compressed; unpacking it at every boot costs seconds
  # under TCG. The ELF inside carries a PVH note: QEMU boots it directly.
  # (xz stops after the one stream and tail then meets a closed pipe.)
  image=$K/kernel/boot/vmlinuz-$KV
  set +o pipefail
  off=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "$image" | head -1 | cut -d: -f1)
  tail -c +$((off + 1)) "$image" | xz -dc --single-stream >"$K/vmlinux"
  set -o pipefail
  [ -s "$K/vmlinux" ] || { echo "vm-test: cannot unpack the kernel" >&2; exit 2; }
  touch "$K/done"
fi

# 3. The initramfs: busybox, the modules, udevd with the project's rule, the
#    init script. Everything else comes from the host over 9p.
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
R=$W/root
mkdir -p "$R"/{bin,proc,sys,dev,run,modules,lib/systemd,etc/udev/rules.d} "$W/out"
cp /bin/busybox "$R/bin/"
ln -s busybox "$R/bin/sh"
# uhid for halvix-board; dummy_hcd, the HID gadget function and usbhid for
# halvix-board --usb; 9p for the host's files.
mods="uhid hid-generic configfs dummy_hcd usb_f_hid usbhid 9p 9pnet_virtio virtio_pci"
for m in $mods; do modprobe -d "$K/kernel" -S "$KV" --show-depends "$m"; done |
  awk '$1 == "insmod" && !seen[$2]++ {print $2}' |
  while read -r ko; do
    cp "$ko" "$R/modules/"
    basename "$ko"
  done >"$R/modules/order"
cp "$K/udev/bin/udevadm" "$R/bin/udevadm"
ln -s /bin/udevadm "$R/lib/systemd/systemd-udevd"
ldd "$K/udev/bin/udevadm" | grep -o '/[^ ]*' | xargs -r cp -L --parents -t "$R"
cp "$BUILD/70-halvix.rules" "$R/etc/udev/rules.d/"
cp scripts/vm/init "$R/init"
(cd "$R" && find . | cpio -o -H newc --quiet | gzip -1) >"$W/initrd.img"

# 4. Optionally the Windows command line under wine, with a wine prefix made
#    once on the host and kept with the kernel.
MODE=hid EXTRA1= EXTRA2=
if [ $WINE = 1 ]; then
  scripts/setup.sh windows --deps
  say "building halvix-cli.exe"
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target halvix-cli
  prefix=$CACHE/wine-prefix
  if [ ! -e "$prefix/ready" ]; then
    say "making a wine prefix"
    rm -rf "$prefix"
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    # Wine's HID bus tries SDL first and, without SDL, never starts the
    # udev bus that serves hidraw nodes as Windows HID devices.
    /usr/lib/wine/wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
      /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1
    /usr/lib/wine/wineserver64 -w
    unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    touch "$prefix/ready"
  fi
  EXTRA1=$prefix EXTRA2=$SRC/build/windows
fi

# 5. Boot. The guest runs scripts/vm/guest-tests.sh (or guest-web.sh) from
#    the shared tree and reports through isa-debug-exit: QEMU exits with 1
#    for pass, 3 for fail. What to run goes through the results share, one
#    value a line, so that paths may hold blanks.
[ $WEB = 0 ] || MODE=web EXTRA1=$WEB_SITE EXTRA2=$WEB_PAGE
printf '%s\n' "$MODE" "$SRC" "$BUILD" "$EXTRA1" "$EXTRA2" "${WEB_IMAGE_KB:-16}" >"$W/out/run"
# Wine and chromium starting up under TCG take minutes of their own.
# One CPU is faster for the command line's cases; chromium needs two and
# more memory.
VM_LIMIT=${VM_TIMEOUT:-600} CPU=qemu64 SMP=1 MEM=1024 LOG=${VM_LOG:-$BUILD/vm-test.log}
[ $WINE = 0 ] || VM_LIMIT=${VM_TIMEOUT:-1200}
[ $WEB = 0 ] || VM_LIMIT=${VM_TIMEOUT:-1200} CPU=max SMP=2 MEM=1536 LOG=${VM_LOG:-$BUILD/vm-test-web.log}
say "booting $KV ($MODE, $SMP CPU, $MEM MB)"
set +e
# timeout ends qemu however the guest behaves; the guest powers off by itself.
timeout --kill-after=10 "$VM_LIMIT" qemu-system-x86_64 -M pc -accel tcg -cpu $CPU -smp $SMP -m $MEM \
  -nodefaults -display none -serial stdio -no-reboot \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$W/out,mount_tag=out,security_model=none" \
  -kernel "$K/vmlinux" -initrd "$W/initrd.img" \
  -append "console=ttyS0 quiet panic=-1" \
  </dev/null | tee "$W/console.log"
rc=${PIPESTATUS[0]}
set -e
say "guest ended (qemu status $rc)"
cp "$W/console.log" "$LOG" 2>/dev/null || true
# The guest's own logs (the browser's cases write theirs as they go).
rm -rf "${LOG%.log}-logs" && mkdir -p "${LOG%.log}-logs" &&
  cp "$W"/out/*.log "${LOG%.log}-logs/" 2>/dev/null || true
if [ "$rc" = 1 ] && grep -aq 'vm: RESULT PASS' "$W/console.log"; then
  grep -a 'vm: ' "$W/console.log" | tr -d '\r' | grep -E 'case|time' || true
  say "PASS"
  exit 0
fi
say "FAIL (console log: $LOG, the guest's logs in ${LOG%.log}-logs)"
exit 1
