#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_riff.cpp into fuzz/corpus/riff/.

Small wave files of each kind the RIFF reader tells apart (PCM of 8 and 16 bits, IMA ADPCM with a
fact chunk, an extensible header, chunks before the format, sizes written by a pipe, a file cut
short), RMID files and Standard MIDI Files of formats 0 and 1 with running status, system
exclusive and meta events, tempo changes and SMPTE time. Run from anywhere; seeds of the same name
are replaced.
"""

import math
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "riff"


def chunk(cid, body, size=None):
    data = cid + struct.pack("<I", len(body) if size is None else size) + body
    return data + (b"\0" if len(body) % 2 else b"")


def riff(form, chunks, size=None):
    return b"RIFF" + struct.pack("<I", len(chunks) + 4 if size is None else size) + form + chunks


def fmt(tag, channels, rate, per_second, block, bits, extra=b""):
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, per_second, block, bits) + extra)


def tone(frames, bits):
    if bits == 8:
        return bytes(128 + int(60 * math.sin(i / 3)) for i in range(frames))
    return b"".join(struct.pack("<h", int(6000 * math.sin(i / 3))) for i in range(frames))


def variable(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events


def header(form, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, form, tracks, division)


END = b"\x00\xff\x2f\x00"
NOTES = b"\x00\xff\x51\x03\x07\xa1\x20\x00\xc0\x05\x00\x90\x3c\x60" + variable(96) + b"\x3c\x00\x00\x40\x50" + variable(48) + b"\x40\x00" + END
SONG0 = header(0, 1, 96) + track(NOTES)
SONG1 = (header(1, 2, 480) + track(b"\x00\xff\x51\x03\x0f\x42\x40" + variable(960) + b"\xff\x51\x03\x07\xa1\x20" + END)
         + track(b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7\x00\xb0\x07\x64\x00\x91\x3c\x40" + variable(1920) + b"\x81\x3c\x00" + END))
SMPTE = header(0, 1, 0xE728) + track(b"\x00\x90\x30\x40" + variable(1000) + b"\x30\x00" + END)

SEEDS = {
    "pcm16": riff(b"WAVE", fmt(1, 1, 8000, 16000, 2, 16) + chunk(b"data", tone(64, 16))),
    "pcm8-stereo": riff(b"WAVE", fmt(1, 2, 11025, 22050, 2, 8) + chunk(b"data", tone(64, 8))),
    "ima-fact": riff(b"WAVE", fmt(0x11, 1, 22050, 11100, 256, 4, b"\x02\x00\xf9\x01") + chunk(b"fact", struct.pack("<I", 505)) + chunk(b"data", bytes(256))),
    "extensible": riff(b"WAVE", fmt(0xFFFE, 2, 48000, 192000, 4, 16, struct.pack("<HHI", 22, 16, 3) + b"\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
                       + chunk(b"data", tone(32, 16))),
    "list-first": riff(b"WAVE", chunk(b"LIST", b"INFOISFT\x05\x00\x00\x00test\x00") + fmt(1, 1, 8000, 8000, 1, 8) + chunk(b"data", tone(33, 8)) + chunk(b"LIST", b"INFO")),
    "piped": riff(b"WAVE", fmt(1, 1, 8000, 16000, 2, 16) + chunk(b"data", tone(16, 16), 0xFFFFFFFF), 0xFFFFFFFF),
    "cut": riff(b"WAVE", fmt(1, 1, 8000, 16000, 2, 16) + chunk(b"data", tone(64, 16)))[:90],
    "mulaw": riff(b"WAVE", fmt(7, 1, 8000, 8000, 1, 8) + chunk(b"data", bytes(range(0, 256, 4)))),
    "rmid": riff(b"RMID", chunk(b"data", SONG0)),
    "rmid-info": riff(b"RMID", chunk(b"LIST", b"INFOINAM\x03\x00\x00\x00ab\x00") + chunk(b"data", SONG1)),
    "song0": SONG0,
    "song1": SONG1,
    "smpte": SMPTE,
}

CORPUS.mkdir(parents=True, exist_ok=True)
for name, data in SEEDS.items():
    (CORPUS / name).write_bytes(data)
