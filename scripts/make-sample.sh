#!/bin/sh
# Writes res/sample/blinky.bin, the demo's image: 6 KB that look like a small
# Cortex-M program (a vector table, then code-like bytes, then erased flash).
# The bytes follow from a fixed seed, so a re-run gives the same file.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/res/sample"
python3 - "$root/res/sample/blinky.bin" <<'PY'
import struct, sys
size = 6 * 1024
out = bytearray()
# Vector table: initial stack pointer, reset handler, then 46 handlers.
out += struct.pack('<I', 0x20004000)
out += struct.pack('<I', 0x000000C1)
out += struct.pack('<I', 0x000000D1) * 46
state = 0x1234ABCD
while len(out) < size - 512:
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    out += struct.pack('<H', (state >> 8) & 0xFFFF)
out = out[:size - 512] + b'\xff' * 512
open(sys.argv[1], 'wb').write(out)
PY
echo "make-sample: wrote $root/res/sample/blinky.bin"
