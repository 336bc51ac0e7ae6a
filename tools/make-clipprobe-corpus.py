#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_clipprobe.cpp into fuzz/corpus/clipprobe/.

Tiny clips (16 x 12 pixels, two frames) that ffmpeg makes in each container and codec the reader
tells apart: AVI with Cinepak, Microsoft Video 1, Motion JPEG and palettised frames, with PCM and
ADPCM sound; QuickTime with Animation (RLE) and Sorenson, with PCM sound; MPEG-1 and MPEG-2
program streams. Then hand-made headers: a QuickTime movie with a 64-bit atom size, an AVI whose
frames sit in "rec " lists, and an MPEG-2 elementary stream. Run from anywhere; needs ffmpeg;
seeds of the same name are replaced.
"""

import pathlib
import struct
import subprocess
import tempfile

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "clipprobe"

CLIPS = {
    "cinepak.avi": ["-c:v", "cinepak"],
    "msvideo1.avi": ["-c:v", "msvideo1"],
    "mjpeg.avi": ["-c:v", "mjpeg"],
    "pal8.avi": ["-c:v", "rawvideo", "-pix_fmt", "pal8"],
    "pcm.avi": ["-c:v", "msvideo1", "-c:a", "pcm_u8"],
    "adpcm.avi": ["-c:v", "msvideo1", "-c:a", "adpcm_ms"],
    "qtrle.mov": ["-c:v", "qtrle"],
    "svq1-pcm.mov": ["-c:v", "svq1", "-c:a", "pcm_s16be"],
    "mpeg1.mpg": ["-c:v", "mpeg1video", "-c:a", "mp2"],
    "mpeg2.mpg": ["-c:v", "mpeg2video"],
}


def ffmpeg_clip(name, codec):
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / name
        sound = ["-f", "lavfi", "-i", "sine=f=440:d=0.08:r=8000"] if "-c:a" in codec else []
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=16x12:d=0.08:r=25"] + sound
                       + codec + [str(out)], check=True)
        return out.read_bytes()


def atom(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def chunk(ident, body):
    return ident + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def large_movie():
    handler = atom(b"hdlr", b"\0" * 4 + b"mhlrvide" + b"\0" * 12)
    entry = struct.pack(">I", 86) + b"cvid" + b"\0" * 6 + struct.pack(">H", 1) + b"\0" * 16 + struct.pack(">HH", 16, 12) + b"\0" * 50
    track = atom(b"trak", atom(b"mdia", handler + atom(b"minf", atom(b"stbl", atom(b"stsd", b"\0" * 4 + struct.pack(">I", 1) + entry)))))
    moov = struct.pack(">I", 1) + b"moov" + struct.pack(">Q", 16 + len(track)) + track
    return atom(b"ftyp", b"qt  \0\0\0\0qt  ") + moov + atom(b"mdat", b"x" * 16)


def record_avi():
    strh = chunk(b"strh", b"vids\0\0\0\0" + b"\0" * 12 + struct.pack("<II", 1, 5) + b"\0" * 28)
    palette = b"".join(bytes([i, 255 - i, i // 2, 0]) for i in range(4))
    strf = chunk(b"strf", struct.pack("<IiiHHIIiiII", 40, 4, 2, 1, 8, 0, 8, 0, 0, 4, 0) + palette)
    hdrl = chunk(b"LIST", b"hdrl" + chunk(b"avih", b"\0" * 56) + chunk(b"LIST", b"strl" + strh + strf))
    frame = chunk(b"00db", bytes([0, 1, 2, 3, 3, 2, 1, 0]))
    movi = chunk(b"LIST", b"movi" + chunk(b"LIST", b"rec " + frame) + chunk(b"00db", b"") + frame)
    body = b"AVI " + hdrl + movi
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    for name, codec in CLIPS.items():
        (CORPUS / name).write_bytes(ffmpeg_clip(name, codec))
    (CORPUS / "large-atom.mov").write_bytes(large_movie())
    (CORPUS / "records.avi").write_bytes(record_avi())
    (CORPUS / "mpeg2-elementary.m2v").write_bytes(bytes.fromhex("000001b32d024033ffffe018000001b5148a00010000"))


if __name__ == "__main__":
    main()
