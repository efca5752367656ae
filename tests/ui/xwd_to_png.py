#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24/32-bit ZPixmap) to PNG and reports how much of it is a colour."""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version, fmt, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if fmt != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"unsupported xwd: format {fmt}, {bits_per_pixel} bits per pixel")
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    endian = "<" if byte_order == 0 else ">"

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(width):
            px = line[x * step: x * step + step]
            v = int.from_bytes(px, "little" if endian == "<" else "big")
            row += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, payload):
        return struct.pack(">I", len(payload)) + tag + payload + struct.pack(">I", zlib.crc32(tag + payload) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    src, dst, colour = sys.argv[1], sys.argv[2], sys.argv[3]
    w, h, rows = read_xwd(src)
    write_png(dst, w, h, rows)
    target = bytes.fromhex(colour)
    count = sum(r.count(target) for r in rows)  # approximate: counts aligned and unaligned matches
    print(f"{w}x{h} screenshot, {count} pixels of #{colour}")
    # The editor's header band (the content's own painting around the header controls and the logo):
    # about 37000 pixels of it at the default size; a window that never painted the editor has none.
    sys.exit(0 if count > 30000 else 1)
