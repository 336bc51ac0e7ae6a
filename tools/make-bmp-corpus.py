#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_bmp.cpp into fuzz/corpus/bmp/.

Small bitmaps of each kind the reader tells apart: uncompressed at 1, 4, 8, 24 and 32 bits,
bottom-up and top-down, the OS/2 header, colour masks, and run-length data of 8 and 4 bits with
runs, literal runs, a delta and an early end. Run from anywhere; seeds of the same name are replaced.
"""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "bmp"


def bitmap(width, height, bits, pixels, compression=0, colours=None, core=False, masks=b""):
    if colours is None:
        colours = (1 << bits) if bits <= 8 else 0
    palette = b"".join(bytes([i * 7 % 256, i * 13 % 256, i * 29 % 256]) + (b"" if core else b"\0") for i in range(colours))
    if core:
        info = struct.pack("<IHHHH", 12, width, height & 0xFFFF, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835, colours if bits <= 8 else 0, 0)
    offset = 14 + len(info) + len(masks) + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + masks + palette + pixels


def rows(width, height, bits):
    stride = ((width * bits + 31) // 32) * 4
    return bytes((x * 3 + y * 5) % 256 for y in range(height) for x in range(stride))


SEEDS = {
    "rgb1-9x5": bitmap(9, 5, 1, rows(9, 5, 1)),
    "rgb4-7x3": bitmap(7, 3, 4, rows(7, 3, 4)),
    "rgb8-5x4-topdown": bitmap(5, -4, 8, rows(5, 4, 8)),
    "rgb24-3x3": bitmap(3, 3, 24, rows(3, 3, 24)),
    "rgb32-2x2": bitmap(2, 2, 32, rows(2, 2, 32)),
    "bitfields16-4x2": bitmap(4, 2, 16, rows(4, 2, 16), 3, masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
    "core8-4x2": bitmap(4, 2, 8, rows(4, 2, 8), core=True),
    "cut24-4x4": bitmap(4, 4, 24, rows(4, 4, 24))[:-10],
    "rle8": bitmap(8, 4, 8, bytes([4, 1, 4, 2, 0, 0, 0, 3, 5, 6, 7, 0, 0, 2, 2, 1, 2, 9, 0, 0, 8, 3, 0, 1]), 1, colours=16),
    "rle8-early-end": bitmap(8, 4, 8, bytes([8, 1, 0, 0, 3, 2, 0, 1]), 1, colours=4),
    "rle8-cut": bitmap(8, 4, 8, bytes([8, 1, 0, 0, 8, 2, 0]), 1, colours=4),
    "rle4": bitmap(6, 2, 4, bytes([6, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 1]), 2, colours=16),
}

CORPUS.mkdir(parents=True, exist_ok=True)
for name, data in SEEDS.items():
    (CORPUS / name).write_bytes(data)
print(f"{len(SEEDS)} seeds in {CORPUS}")
