#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_profile.cpp into fuzz/corpus/profile/.

An input is five length bytes (section, key, value, second section, second key), those five
strings, then the profile content. Run from anywhere; existing seeds of the same name are replaced.
"""

import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "profile"

SAMPLE = (
    b"; settings of the viewer\r\n"
    b"[General]\r\n"
    b"  Width = 640\r\n"
    b'Title="Main window"\r\n'
    b"; the last folder shown\r\n"
    b"Folder=/home/user\r\n"
    b"\r\n"
    b"[Recent]\r\n"
    b"File1=a.txt\r\n"
    b"\r\n"
)

# name: (section, key, value, second section, second key, content)
SEEDS = {
    "empty": (b"s", b"k", b"v", b"s", b"x", b""),
    "replace-crlf": (b"general", b"folder", b"/tmp", b"General", b"Width", SAMPLE),
    "append-to-section": (b"Recent", b"File2", b"b.txt", b"recent", b"file1", SAMPLE),
    "new-section": (b"New", b"Key", b"value", b"General", b"Title", SAMPLE),
    "bom": (b"a", b"k", b"v", b"a", b"x", b"\xef\xbb\xbf[a]\nx=1\n"),
    "lone-cr": (b"b", b"k", b"v", b"a", b"x", b"[a]\rx=1\r\r[b]\ry=2"),
    "mixed-ends": (b"a", b"y", b"2", b"a", b"x", b"[a]\r\nx=1\ny=\r\n\r[b]\n"),
    "nul-bytes": (b"a\x00", b"k", b"v\x00w", b"a", b"x", b"[a\x00]\nx=\x00\n\x00\nk=old\n"),
    "quotes": (b"q", b"k", b"' v '", b"q", b"d", b"[q]\nd=\"double\"\ns='single'\nm=\"mixed'\nk=\"\"\n"),
    "blanks": (b" a ", b"\tk ", b"  v  ", b"a", b"x", b"  [ a ]  \n \t x \t = \t 1 \t \n\n\n[b]\n"),
    "duplicates": (b"A", b"K", b"3", b"a", b"k", b"[a]\nk=1\nk=2\n[a]\nk=4\n"),
    "comments": (b"s", b"k", b"v", b"s", b"c", b";[s]\n;k=1\n  ; c=2\n[s] ; trailing\nc=3\n"),
    "odd-lines": (b"s", b"k", b"v", b"b", b"k", b"[s\nno equals\n=empty key\n[]\nk=\n[b]\nk=1\n"),
    "bad-names": (b"a]b", b"k=x", b"v\r\nw", b"a", b";k", b"[a]\nk=1\n"),
    "line-break-value": (b"a", b"k", b"one\ntwo\rthree", b"a", b"k2", b"[a]\nk2=x\n"),
    "long-line": (b"a", b"k", b"v", b"a", b"y", b"[a]\nx=" + b"x" * 3000 + b"\ny=2\n"),
    "no-final-end": (b"a", b"n", b"v", b"a", b"k", b"[a]\nk=1"),
    "binary": (b"\xff", b"\xfe", b"\x80", b"", b"", bytes(range(256)) * 2),
}


def encode(section, key, value, section2, key2, content):
    names = (section, key, value, section2, key2)
    for name in names:
        if len(name) >= 32:
            raise ValueError("names are at most 31 bytes")
    return bytes(len(name) for name in names) + b"".join(names) + content


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    for name, parts in SEEDS.items():
        (CORPUS / name).write_bytes(encode(*parts))
    (CORPUS / "short").write_bytes(b"[a]")


if __name__ == "__main__":
    main()
