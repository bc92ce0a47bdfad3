#!/usr/bin/env python3
"""Writes the project's icon, app.ico: a teal rounded square crossed by a light band, drawn at
each size Windows shows an application icon at (16 to 64 pixels, and 256). The small images are
32-bit DIBs with their AND mask; the 256-pixel one is PNG-compressed, as Windows expects it.

    python3 build/resources/make_icon.py build/resources/app.ico
"""
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
PNG_FROM = 256  # images of this size and larger are stored as PNG
TEAL = (20, 120, 140)
LIGHT = (240, 230, 230)
# The drawing on a 32-unit square: the rounded square's edges and corner radius, the band's half
# width across the diagonal (in units along a row).
EDGE_LOW, EDGE_HIGH, CORNER = 2.0, 30.0, 4.0
BAND_HALF = 3.5
SAMPLES = 8  # per pixel and axis


def inside_square(u, v):
    cu = min(max(u, EDGE_LOW + CORNER), EDGE_HIGH - CORNER)
    cv = min(max(v, EDGE_LOW + CORNER), EDGE_HIGH - CORNER)
    if not (EDGE_LOW <= u <= EDGE_HIGH and EDGE_LOW <= v <= EDGE_HIGH):
        return False
    return (u - cu) ** 2 + (v - cv) ** 2 <= CORNER ** 2


def render(size):
    """Rows of (r, g, b, a), top row first, straight alpha."""
    scale = 32.0 / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            covered = 0
            light = 0
            for sy in range(SAMPLES):
                v = (y + (sy + 0.5) / SAMPLES) * scale
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) * scale
                    if inside_square(u, v):
                        covered += 1
                        if abs(u - v) <= BAND_HALF:
                            light += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            mix = light / covered
            colour = tuple(round(t + (l - t) * mix) for t, l in zip(TEAL, LIGHT))
            row.append(colour + (round(255 * covered / (SAMPLES * SAMPLES)),))
        rows.append(row)
    return rows


def dib(size, rows):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row_bytes = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png(size, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    raw = b''.join(b'\0' + b''.join(bytes(pixel) for pixel in row) for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(path):
    images = [(size, png(size, render(size)) if size >= PNG_FROM else dib(size, render(size))) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack('<HHH', 0, 1, len(images))
    for size, data in images:
        directory += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as out:
        out.write(directory + b''.join(data for _, data in images))


if __name__ == '__main__':
    main(sys.argv[1])
