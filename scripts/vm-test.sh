#!/bin/bash
# Runs Halvix against a virtual board through a real Linux HID stack: boots
# Debian's own kernel in QEMU (no KVM needed), where halvix-board makes the
# simulated board a HID device through /dev/uhid, and halvix-cli and the
# window find it through hidraw, hidapi and udev like a board on USB.
#
#   scripts/vm-test.sh            build what is needed, boot, run every case
#   scripts/vm-test.sh --wine     also halvix-cli.exe under wine on the
#                                 kernel's hidraw node (cross-builds it)
#
# The programs run in the guest straight from this build tree: the host's
# root is shared read-only over virtio-9p and the guest chroots into it.
# Installs its Debian packages when missing, downloads the kernel package
# once and keeps it unpacked in ~/.cache/halvix-vm (HALVIX_VM_CACHE).
# Env: BUILD=build/default (the build tree), KPKG=linux-image-6.1.0-NN-amd64
# to pin the kernel, VM_TIMEOUT=seconds for the whole guest run (600; 1200 with --wine).
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD=${BUILD:-build/default}
CACHE=${HALVIX_VM_CACHE:-$HOME/.cache/halvix-vm}
T0=$EPOCHREALTIME
say() { printf '[vm-test %6.1fs] %s\n' "$(awk "BEGIN{print $EPOCHREALTIME - $T0}")" "$*"; }

# 1. Packages, and the programs under test.
scripts/setup.sh --deps
say "building halvix-cli, halvix-board and the window test"
cmake --preset default >/dev/null
cmake --build --preset default --target halvix-cli halvix-board halvix_vm_window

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
WINE_ARGS=
if [ "${1:-}" = "--wine" ]; then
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
  WINE_ARGS="halvix.wine=$prefix halvix.winebuild=$SRC/build/windows"
fi

# 5. Boot. The guest runs scripts/vm/guest-tests.sh from the shared tree and
#    reports through isa-debug-exit: QEMU exits with 1 for pass, 3 for fail.
say "booting $KV"
# Wine starting up under TCG takes minutes of its own.
VM_LIMIT=${VM_TIMEOUT:-600}
[ -z "$WINE_ARGS" ] || VM_LIMIT=${VM_TIMEOUT:-1200}
set +e
# timeout ends qemu however the guest behaves; the guest powers off by itself.
timeout --kill-after=10 "$VM_LIMIT" qemu-system-x86_64 -M pc -accel tcg -smp 1 -m 1024 \
  -nodefaults -display none -serial stdio -no-reboot \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$W/out,mount_tag=out,security_model=none" \
  -kernel "$K/vmlinux" -initrd "$W/initrd.img" \
  -append "console=ttyS0 quiet panic=-1 halvix.src=$SRC halvix.build=$SRC/$BUILD $WINE_ARGS" \
  </dev/null | tee "$W/console.log"
rc=${PIPESTATUS[0]}
set -e
say "guest ended (qemu status $rc)"
cp "$W/console.log" "${VM_LOG:-$BUILD/vm-test.log}" 2>/dev/null || true
if [ "$rc" = 1 ] && grep -aq 'vm: RESULT PASS' "$W/console.log"; then
  grep -a 'vm: ' "$W/console.log" | tr -d '\r' | grep -E 'case|time' || true
  say "PASS"
  exit 0
fi
say "FAIL (console log: ${VM_LOG:-$BUILD/vm-test.log})"
exit 1
