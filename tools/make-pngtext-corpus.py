#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_pngtext.cpp into fuzz/corpus/pngtext/.

Small PNG files as thumbnail caches hold them: a thumbnail with its tEXt keys, one with an
uncompressed and a compressed iTXt, a zTXt whole and cut short, a fail entry of 1 by 1, and damaged ones (cut short, a huge
chunk length, no header chunk, a side beyond the limit). Run from anywhere; seeds of the same
name are replaced.
"""

import pathlib
import struct
import zlib

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "pngtext"
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(ctype, body, length=None):
    crc = zlib.crc32(ctype + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body) if length is None else length) + ctype + body + struct.pack(">I", crc)


def header(width, height):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))


def pixels(width, height):
    rows = b"".join(b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(width * 3)) for y in range(height))
    return chunk(b"IDAT", zlib.compress(rows))


def text(key, value):
    return chunk(b"tEXt", key + b"\0" + value)


def png(width, height, *extra):
    return SIGNATURE + header(width, height) + b"".join(extra) + pixels(width, height) + chunk(b"IEND", b"")


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    uri = b"file:///home/user/Pictures/a%20b%C3%A9.jpg"
    seeds = {
        "thumbnail": png(16, 12, text(b"Thumb::URI", uri), text(b"Thumb::MTime", b"1700000000"),
                         text(b"Thumb::Size", b"12345"), text(b"Software", b"Vexmira 0.1.0")),
        "itxt": png(8, 8, chunk(b"iTXt", b"Thumb::URI\0\0\0\0\0" + uri),
                    chunk(b"iTXt", b"Comment\0\1\0en\0\0" + zlib.compress(b"compressed"))),
        "ztxt": png(8, 8, chunk(b"zTXt", b"Thumb::URI\0\0" + zlib.compress(uri)), text(b"Thumb::MTime", b"7")),
        "ztxt-damaged": png(8, 8, chunk(b"zTXt", b"Thumb::URI\0\0" + zlib.compress(uri)[:-3])),
        "fail-entry": png(1, 1, text(b"Thumb::URI", uri), text(b"Thumb::MTime", b"1")),
        "text-after-pixels": SIGNATURE + header(4, 4) + pixels(4, 4) + text(b"Thumb::MTime", b"5") + chunk(b"IEND", b""),
        "truncated": png(16, 12, text(b"Thumb::URI", uri))[:60],
        "huge-length": SIGNATURE + header(4, 4) + chunk(b"tEXt", b"k\0v", length=0x7FFFFFF0),
        "no-header": SIGNATURE + text(b"Thumb::URI", uri) + chunk(b"IEND", b""),
        "too-wide": png(600, 1),
        "no-end": SIGNATURE + header(4, 4) + pixels(4, 4),
    }
    for name, data in seeds.items():
        (CORPUS / name).write_bytes(data)


if __name__ == "__main__":
    main()
