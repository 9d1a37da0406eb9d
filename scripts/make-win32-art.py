#!/usr/bin/env python3
"""Makes the Windows resources from the committed artwork: res/banner.png as
the 24-bit banner bitmap, res/icons/halvix-*.png as one icon file with six
sizes in 32-bit colour: 256 pixels as the PNG itself (the form Windows takes
for that size, a quarter of the bytes of a bitmap), the five smaller ones as
bitmaps, which every version of Windows reads. The outputs are committed; run this again only when the
artwork changes. Needs nothing but Python's standard library."""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "res")


def read_png(path):
    """Pixels of a non-interlaced 8-bit RGB or RGBA PNG as rows of RGBA tuples."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, path
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        previous = line
    return width, height, rows


def bmp24(path, out):
    width, height, rows = read_png(path)
    pad = (4 - width * 3 % 4) % 4
    pixels = b"".join(b"".join(bytes((b, g, r)) for r, g, b, _ in row) + b"\0" * pad
                      for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    open(out, "wb").write(header + info + pixels)


def icon_entry(path):
    width, height, rows = read_png(path)
    xor = b"".join(b"".join(bytes((b, g, r, a)) for r, g, b, a in row) for row in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return width, height, info + xor + mask


def png_entry(path):
    width, height, _ = read_png(path)
    return width, height, open(path, "rb").read()


def icon(png_paths, paths, out):
    entries = [png_entry(p) for p in png_paths] + [icon_entry(p) for p in paths]
    data = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    images = b""
    for width, height, blob in entries:
        data += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        images += blob
    open(out, "wb").write(data + images)


if __name__ == "__main__":
    os.makedirs(os.path.join(RES, "win32"), exist_ok=True)
    bmp24(os.path.join(RES, "banner.png"), os.path.join(RES, "win32", "banner.bmp"))
    icon([os.path.join(RES, "icons", "halvix-256.png")],
         [os.path.join(RES, "icons", "halvix-%d.png" % s) for s in (64, 48, 32, 24, 16)],
         os.path.join(RES, "win32", "halvix.ico"))
