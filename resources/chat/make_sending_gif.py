#!/usr/bin/python3
"""Writes the picture placeholder of the chat log, "sendingBmp.gif": a 48 x 48
pale grey tile with a darker frame and three dots (a picture on its way),
four colours, GIF89a with uncompressed LZW (a clear code every two pixels
keeps the codes 3 bits wide).

Usage: make_sending_gif.py OUTPUT.gif
"""
import struct
import sys

SIDE = 48
PALETTE = [(0xFF, 0xFF, 0xFF), (0xE4, 0xE6, 0xEA), (0xA8, 0xAD, 0xB5), (0x6E, 0x75, 0x80)]


def pixel(x, y):
    if x in (0, SIDE - 1) or y in (0, SIDE - 1):
        return 2
    for cx in (14, 24, 34):
        if (x - cx) ** 2 + (y - 24) ** 2 <= 9:
            return 3
    return 1


def lzw(indices):
    clear, end = 4, 5
    codes = []
    for i in range(0, len(indices), 2):
        codes.append(clear)
        codes.extend(indices[i:i + 2])
    codes.append(end)
    out = bytearray()
    acc = bits = 0
    for code in codes:
        acc |= code << bits
        bits += 3
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def main():
    indices = [pixel(x, y) for y in range(SIDE) for x in range(SIDE)]
    data = lzw(indices)
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", SIDE, SIDE, 0x80 | 0x01, 0, 0)  # global table of 4 colours
    for r, g, b in PALETTE:
        gif += bytes((r, g, b))
    gif += b"," + struct.pack("<HHHHB", 0, 0, SIDE, SIDE, 0)
    gif.append(2)  # LZW minimum code size
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        gif.append(len(chunk))
        gif += chunk
    gif += b"\x00;"
    with open(sys.argv[1], "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main()
