#!/usr/bin/env python3
"""Bad-input campaign for the media preview.

Makes one small sound file, clip or animation per container (AVI, MOV and MPG by ffmpeg, a WAV by
ffmpeg, a MIDI file and an FLC written here), then COUNT mutated copies of each (bytes flipped,
runs zeroed, the file cut short, the size field of a chunk changed; every copy from its own seed,
so a run is repeated exactly), and plays each through `vexmira-probe media FILE` with a time limit.
Records the exit status, the signal or hang, and the error line of every copy, and prints the
counts per container. "stalled" is a copy that opened, is shorter than the probe's limit of play,
yet neither ended nor failed within it (the process itself went on); a signal, a sanitizer's
report or a hang (no exit within the timeout) makes the script's status 1. The files go to a temporary folder (kept with --keep, or named by --out).

    tools/mutate-media.py --probe build/tools/vexmira-probe [--count 100] [--jobs 4]
                          [--timeout 20] [--out DIR] [--keep] [--only avi,flc]
"""

import argparse
import collections
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

KINDS = ("avi", "mov", "mpg", "wav", "mid", "flc")

# -- the seed files ---------------------------------------------------------------------------


def ffmpeg(out, *arguments):
    command = ["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:d=1:r=25"]
    command += list(arguments) + [out]
    subprocess.run(command, check=True)


def ffmpeg_with_sound(out, *arguments):
    command = ["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:d=1:r=25",
               "-f", "lavfi", "-i", "sine=f=440:d=1:r=22050"]
    command += list(arguments) + [out]
    subprocess.run(command, check=True)


def midi_file():
    """A format 0 Standard MIDI File: a tempo, a program change and eight quarter notes of 125 ms."""
    division = 96
    events = b"\x00\xff\x51\x03" + struct.pack(">I", 125000)[1:]
    events += b"\x00\xc0\x00"
    for i in range(8):
        note = 60 + (i * 2) % 12
        events += b"\x00\x90" + bytes([note, 100])
        events += bytes([division]) + b"\x80" + bytes([note, 0])
    events += b"\x00\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, division)
    return header + b"MTrk" + struct.pack(">I", len(events)) + events


def flc_chunk(kind, payload):
    return struct.pack("<IH", 6 + len(payload), kind) + payload


def byte_run(pixels, width, height):
    out = bytearray()
    for y in range(height):
        line = pixels[y * width:(y + 1) * width]
        out.append(0)  # the obsolete packet count
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 127 and line[x + run] == line[x]:
                run += 1
            if run > 1:
                out += bytes([run, line[x]])
                x += run
            else:
                literal = 1
                while x + literal < width and literal < 127 and (x + literal + 1 >= width or line[x + literal] != line[x + literal + 1]):
                    literal += 1
                out.append(256 - literal)
                out += line[x:x + literal]
                x += literal
    if len(out) % 2:
        out.append(0)
    return bytes(out)


def flc_file():
    """An FLC of 12 frames of 64 x 48, each a BYTE_RUN of moving stripes, and its ring frame."""
    width, height, frames, speed = 64, 48, 12, 40
    palette = bytearray()
    for i in range(256):
        palette += bytes([i, (i * 3) % 256, 255 - i])
    colours = flc_chunk(4, struct.pack("<HBB", 1, 0, 0) + bytes(palette))
    body = b""
    offsets = []
    for f in range(frames + 1):
        n = f % frames
        pixels = bytes(((x + n * 4) // 8 + y // 6) % 256 for y in range(height) for x in range(width))
        subs = [flc_chunk(15, byte_run(pixels, width, height))]
        if f == 0:
            subs.insert(0, colours)
        payload = struct.pack("<H", len(subs)) + bytes(8) + b"".join(subs)
        offsets.append(128 + len(body))
        body += struct.pack("<IH", 6 + len(payload), 0xF1FA) + payload
    header = bytearray(128)
    struct.pack_into("<IHHHHHHI", header, 0, 128 + len(body), 0xAF12, frames, width, height, 8, 3, speed)
    struct.pack_into("<II", header, 80, offsets[0], offsets[1])
    return bytes(header) + body


def make_seeds(folder):
    seeds = {}
    path = lambda name: os.path.join(folder, name)
    ffmpeg_with_sound(path("seed.avi"), "-c:v", "msvideo1", "-c:a", "pcm_s16le")
    ffmpeg_with_sound(path("seed.mov"), "-c:v", "svq1", "-c:a", "pcm_s16be")
    ffmpeg_with_sound(path("seed.mpg"), "-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg")
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=1:r=22050",
                    "-c:a", "adpcm_ms", path("seed.wav")], check=True)
    with open(path("seed.mid"), "wb") as f:
        f.write(midi_file())
    with open(path("seed.flc"), "wb") as f:
        f.write(flc_file())
    for kind in KINDS:
        with open(path("seed." + kind), "rb") as f:
            seeds[kind] = f.read()
    return seeds


# -- where the sizes are ----------------------------------------------------------------------


def riff_sizes(data):
    """Offsets of the 32-bit little-endian sizes of RIFF chunks and lists, walked recursively."""
    found = []

    def walk(start, end):
        at = start
        while at + 8 <= end and len(found) < 4096:
            size = struct.unpack_from("<I", data, at + 4)[0]
            found.append((at + 4, "<I"))
            ident = data[at:at + 4]
            if ident in (b"RIFF", b"LIST") and at + 12 <= end:
                walk(at + 12, min(end, at + 8 + size))
            at += 8 + size + (size & 1)

    walk(0, len(data))
    return found


def atom_sizes(data):
    """Offsets of the 32-bit big-endian sizes of QuickTime atoms, into the containers."""
    found = []
    containers = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"edts", b"udta"}

    def walk(start, end, depth):
        at = start
        while at + 8 <= end and len(found) < 4096 and depth < 10:
            size = struct.unpack_from(">I", data, at)[0]
            found.append((at, ">I"))
            if data[at + 4:at + 8] in containers:
                walk(at + 8, min(end, at + size), depth + 1)
            if size < 8:
                break
            at += size

    walk(0, len(data), 0)
    # the entry counts of the sample tables are sizes too
    for table in (b"stsz", b"stco", b"stsc", b"stts", b"stsd"):
        at = data.find(table)
        if at >= 0 and at + 12 <= len(data):
            found.append((at + 8, ">I"))
    return found


def mpeg_sizes(data):
    """Offsets of the 16-bit big-endian lengths of the PES packets."""
    found = []
    at = data.find(b"\x00\x00\x01")
    while 0 <= at and at + 6 <= len(data) and len(found) < 4096:
        code = data[at + 3]
        if code >= 0xBB:
            found.append((at + 4, ">H"))
        at = data.find(b"\x00\x00\x01", at + 4)
    return found


def midi_sizes(data):
    found = []
    at = 0
    while at + 8 <= len(data):
        found.append((at + 4, ">I"))
        at += 8 + struct.unpack_from(">I", data, at + 4)[0]
    # the header's format, track count and division
    found += [(8, ">H"), (10, ">H"), (12, ">H")]
    return found


def flc_sizes(data):
    """The header's size, frame count, width, height and speed; each chunk's size and each frame's
    sub-chunk count and sub-chunk sizes."""
    found = [(0, "<I"), (6, "<H"), (8, "<H"), (10, "<H"), (16, "<I"), (80, "<I")]
    at = 128
    while at + 6 <= len(data) and len(found) < 4096:
        size = struct.unpack_from("<I", data, at)[0]
        found.append((at, "<I"))
        if struct.unpack_from("<H", data, at + 4)[0] == 0xF1FA and at + 16 <= len(data):
            found.append((at + 6, "<H"))
            sub = at + 16
            while sub + 6 <= min(len(data), at + size):
                found.append((sub, "<I"))
                step = struct.unpack_from("<I", data, sub)[0]
                if step < 6:
                    break
                sub += step
        if size < 6:
            break
        at += size
    return found


SIZES = {"avi": riff_sizes, "wav": riff_sizes, "mov": atom_sizes, "mpg": mpeg_sizes, "mid": midi_sizes, "flc": flc_sizes}

# -- mutations --------------------------------------------------------------------------------


def flip_bytes(data, rng):
    for _ in range(rng.randint(1, 16)):
        at = rng.randrange(len(data))
        data[at] ^= rng.randint(1, 255)
    return "flip"


def zero_run(data, rng):
    length = rng.randint(1, max(1, len(data) // 8))
    at = rng.randrange(len(data))
    data[at:at + length] = bytes(len(data[at:at + length]))
    return "zero"


def truncate(data, rng):
    del data[rng.randrange(1, len(data)):]
    return "truncate"


def change_size(data, rng, kind):
    places = [p for p in SIZES[kind](bytes(data)) if p[0] + struct.calcsize(p[1]) <= len(data)]
    if not places:
        return flip_bytes(data, rng)
    at, layout = rng.choice(places)
    width = struct.calcsize(layout)
    old = struct.unpack_from(layout, data, at)[0]
    top = (1 << (8 * width)) - 1
    new = rng.choice([0, 1, top, top // 2 + 1, old + 1, max(0, old - 1), old * 2, old // 2, old + rng.randint(2, 4096), rng.randint(0, top)])
    struct.pack_into(layout, data, at, new & top)
    return "size"


def mutate(seed_bytes, kind, seed):
    rng = random.Random(f"{kind}:{seed}")
    data = bytearray(seed_bytes)
    choice = seed % 4
    if choice == 0:
        what = flip_bytes(data, rng)
    elif choice == 1:
        what = zero_run(data, rng)
    elif choice == 2:
        what = truncate(data, rng)
    else:
        what = change_size(data, rng, kind)
    # a fifth of the copies get a second change of another kind
    if rng.random() < 0.2 and len(data) > 1:
        what += "+" + [lambda: flip_bytes(data, rng), lambda: zero_run(data, rng), lambda: change_size(data, rng, kind)][rng.randrange(3)]()
    return bytes(data), what


# -- running ----------------------------------------------------------------------------------

SANITIZER = re.compile(rb"ERROR: (Address|Undefined|Leak)Sanitizer|runtime error:")
# what the probe says when playback has not ended by its limit
STALLED = b"the media did not end within"
PLAY_LIMIT_MS = 10000


def duration_ms(lines):
    for line in lines:
        if line.startswith("duration_ms\t"):
            return int(line.split("\t")[1])
    return 0


def run_one(probe, path, timeout):
    started = time.monotonic()
    process = subprocess.Popen([probe, "media", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    try:
        out, err = process.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        hung = True
    seconds = time.monotonic() - started
    status = process.returncode
    lines = out.decode("utf-8", "replace").splitlines()
    error = next((line for line in lines if line.startswith("error ")), "")
    if hung:
        outcome = "hang"
    elif status < 0:
        outcome = "signal " + signal.Signals(-status).name
    elif SANITIZER.search(err):
        outcome = "sanitizer"
    elif status == 0 and STALLED in err and duration_ms(lines) < PLAY_LIMIT_MS:
        # opened, shorter than the probe's limit, yet neither ended nor failed within it
        outcome = "stalled"
    elif status == 0 and lines[:1] != ["control\tnone"]:
        outcome = "opened"
    elif status == 1 and error:
        outcome = "error"
    else:
        outcome = f"exit {status}"
    return {"file": path, "outcome": outcome, "status": status, "seconds": round(seconds, 2), "error": error,
            "output": lines, "stderr_tail": err.decode("utf-8", "replace")[-2000:] if outcome not in ("opened", "error", "stalled") else ""}


def error_class(line):
    """The error's number and its description with the numbers taken out, so that alike ones group."""
    return re.sub(r"\d[\d,]*", "N", line[:160])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--out", help="folder for the files and results.json (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--only", help="comma-separated kinds")
    arguments = parser.parse_args()
    probe = os.path.abspath(arguments.probe)
    kinds = arguments.only.split(",") if arguments.only else list(KINDS)

    folder = arguments.out or tempfile.mkdtemp(prefix="vexmira-mutate-")
    os.makedirs(folder, exist_ok=True)
    seeds = make_seeds(folder)
    jobs = []
    for kind in kinds:
        jobs.append((kind, "seed", os.path.join(folder, "seed." + kind)))
        for seed in range(arguments.count):
            data, what = mutate(seeds[kind], kind, seed)
            name = os.path.join(folder, f"m{seed:03d}-{what}.{kind}")
            with open(name, "wb") as f:
                f.write(data)
            jobs.append((kind, what, name))

    results = []
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        futures = {pool.submit(run_one, probe, path, arguments.timeout): (kind, what) for kind, what, path in jobs}
        for future in concurrent.futures.as_completed(futures):
            kind, what = futures[future]
            result = future.result()
            result.update(kind=kind, mutation=what)
            results.append(result)
    results.sort(key=lambda r: r["file"])
    with open(os.path.join(folder, "results.json"), "w") as f:
        json.dump(results, f, indent=1)

    bad = False
    for kind in kinds:
        mine = [r for r in results if r["kind"] == kind and r["mutation"] != "seed"]
        seed = next(r for r in results if r["kind"] == kind and r["mutation"] == "seed")
        outcomes = collections.Counter(r["outcome"] for r in mine)
        print(f"{kind}: seed {seed['outcome']} {seed['error']}".rstrip())
        print(f"  {len(mine)} copies: " + ", ".join(f"{n} {o}" for o, n in outcomes.most_common()))
        for line, n in collections.Counter(error_class(r["error"]) for r in mine if r["error"]).most_common():
            print(f"    {n:3d}  {line}")
        slowest = max(mine, key=lambda r: r["seconds"]) if mine else None
        if slowest:
            print(f"  slowest {slowest['seconds']} s: {os.path.basename(slowest['file'])}")
        for r in mine:
            if r["outcome"] == "stalled":
                print(f"  ~ stalled: {r['file']} (duration {duration_ms(r['output'])} ms, {r['seconds']} s)")
            elif r["outcome"] not in ("opened", "error"):
                bad = True
                print(f"  ! {r['outcome']}: {r['file']}")
    print(f"files and results.json in {folder}")
    if not arguments.out and not arguments.keep and not bad:
        shutil.rmtree(folder)
        print("(removed)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
