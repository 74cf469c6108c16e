#!/usr/bin/env python3
"""Prints the most pixels of one colour (within a tolerance) that any one row of a region of a PNG holds.

Usage: png_colour_run.py FILE X0 Y0 X1 Y1 RRGGBB TOLERANCE
The PNG is 8 bits a channel, RGB or RGBA, not interlaced (what Qt writes); the region is [X0, X1) x [Y0, Y1).
"""
import struct
import sys
import zlib


def rows(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, idat, width, height, channels = 8, b'', 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, 'unsupported PNG'
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = row
        yield [tuple(row[x * channels:x * channels + 3]) for x in range(width)]


def main():
    path, x0, y0, x1, y1, colour, tolerance = sys.argv[1:8]
    x0, y0, x1, y1, tolerance = int(x0), int(y0), int(x1), int(y1), int(tolerance)
    want = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    best = 0
    for y, row in enumerate(rows(path)):
        if y0 <= y < y1:
            count = sum(1 for pixel in row[x0:x1] if all(abs(a - b) <= tolerance for a, b in zip(pixel, want)))
            best = max(best, count)
    print(best)


if __name__ == '__main__':
    main()
