#!/usr/bin/env python3
"""Draws the module's icon (resource 100): a closed parcel with a green
arrow pointing out of it, as a 32x32 and a 16x16 image of 16 colours.

    scripts/make-icon.py src/resources/icon.ico
"""
import struct
import sys

# The 16 standard colours, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
CLEAR, BLACK, BROWN, TAN, GREEN, DARK_GREEN, WHITE = None, 0, 3, 11, 10, 2, 15


def draw(size):
    """Returns rows (top first) of palette indexes, None for transparent."""
    s = size / 32.0
    img = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                if 0 <= x < size and 0 <= y < size:
                    img[y][x] = colour

    # The parcel: a box with a dark outline, a lighter lid and a band of tape.
    rect(3, 12, 29, 30, BLACK)
    rect(4, 13, 28, 29, BROWN)
    rect(4, 13, 28, 17, TAN)
    rect(14, 13, 18, 29, WHITE)
    # The arrow, leaving the box upwards: shaft and head.
    rect(13, 5, 19, 14, DARK_GREEN)
    rect(14, 5, 18, 13, GREEN)
    for row in range(6):
        y0 = 1 + row
        rect(16 - row - 1, y0, 16 + row + 1, y0 + 1, DARK_GREEN)
        if row > 0:
            rect(16 - row, y0, 16 + row, y0 + 1, GREEN)
    return img


def image_bytes(size):
    img = draw(size)
    xor_row = (size * 4 + 31) // 32 * 4
    and_row = (size + 31) // 32 * 4
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0,
                         (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor, mask = b'', b''
    for row in reversed(img):           # bitmaps are stored bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, colour in enumerate(row):
            value = 0 if colour is None else colour
            line[x // 2] |= value << (4 if x % 2 == 0 else 0)
            if colour is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += bytes(line)
        mask += bytes(bits)
    return header + palette + xor + mask


def main(path):
    images = [image_bytes(32), image_bytes(16)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'icon.ico')
