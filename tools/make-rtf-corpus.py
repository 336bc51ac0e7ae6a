#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_rtf.cpp into fuzz/corpus/rtf/.

Each seed is a small rich text document that reaches one part of the reader: the header tables,
character and paragraph formats, code pages, Unicode, tables, pictures, binary data and damaged
structure. Run from anywhere; existing seeds of the same name are replaced.
"""

import pathlib
import struct
import zlib

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "rtf"

HEADER = (
    rb"{\rtf1\ansi\ansicpg1252\deff0"
    rb"{\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1\fswiss\fcharset204 Arial;}"
    rb"{\f2\fnil\fcharset128 MS Mincho;}{\f3\fnil\fcharset2 Symbol;}{\f4\cpg1253 Greek{\*\falt G};}}"
    rb"{\colortbl;\red255\green0\blue0;\red0\green128\blue0;\red0\green0\blue255;}"
    rb"{\stylesheet{\s0 Normal;}{\*\cs10 Default Paragraph Font;}}"
    rb"{\info{\title A title}{\author Someone}}"
)


def document(body: bytes) -> bytes:
    return HEADER + body + b"}"


def png(width: int, height: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def dib(width: int, height: int) -> bytes:
    row = (b"\x00\x00\xff" * width).ljust((width * 3 + 3) // 4 * 4, b"\x00")
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(row) * height, 0, 0, 0, 0) + row * height


def metafile() -> bytes:
    # header, a rectangle and the end record
    records = struct.pack("<IHhhhh", 7, 0x041B, 10, 40, 0, 0) + struct.pack("<IH", 3, 0)
    words = 9 + len(records) // 2
    return struct.pack("<HHHIHIH", 1, 9, 0x300, words, 0, 7, 0) + records


SEEDS = {
    "plain": document(rb"Hello, world.\par Second paragraph.\par"),
    "char-formats": document(
        rb"\f0\fs24 plain {\b bold}{\i italic}{\ul under}{\uld dotted}{\uldb double}{\ulwave wave}\ulnone "
        rb"{\strike struck}{\cf1 red}{\cb2 green back}{\highlight3 blue}{\super up}{\sub down}\nosupersub "
        rb"{\f1\fs40 big}\plain done\par"
    ),
    "para-formats": document(
        rb"\pard\qc centred\par\pard\qr right\par\pard\qj justified\par"
        rb"\pard\li720\ri360\fi-360\sb120\sa240 indented\par\pard\tx720\tqr\tx2880\tqc\tx4000 a\tab b\tab c\line d\par"
    ),
    "code-pages": document(
        rb"\f1\'cf\'f0\'e8\'e2\'e5\'f2 \f2\'82\'a0\'83A\'93\'fa\'96\'7b \f3\'b7 \f4\'e1\f0\'e9\'80\par"
    ),
    "code-page-932": rb"{\rtf1\ansi\ansicpg932\deff0{\fonttbl{\f0\fnil\fcharset128 Gothic;}}\'93\'fa\'96\'7b\'8c\'ea\par}",
    "mac": rb"{\rtf1\mac \'8e\'8f\par}",
    "unicode": document(
        rb"\uc1\u1046?\u-223?\uc0\u8364 \uc2\u8364xy{\uc1\u-10179?\u-8704?}\u-10179?x{\upr{ansi}{\*\ud{\u1046?}}}\par"
    ),
    "symbols": document(rb"\{ \} \\ \~\-\_\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote\par"),
    "destinations": document(
        rb"{\header head}{\footer foot}{\*\unknown {x}}{\field{\*\fldinst HYPERLINK x}{\fldrslt link}}"
        rb"{\v hidden}{\footnote note}text\par"
    ),
    "lists": document(
        rb"{\*\listtable{\list{\listlevel\levelnfc23{\leveltext\'01\'b7;}}}}"
        rb"{\listtext\f3\'b7\tab}{\*\pn\pnlvlblt\pnf3{\pntxtb\'b7}}{\pntext\f3\'b7\tab}one\par"
        rb"{\pntext\f3\'b7\tab}two\par"
    ),
    "table": document(
        rb"before\par\trowd\trgaph108\cellx1500\cellx3000\cellx4500"
        rb"\pard\intbl a\cell {\b b}\cell c\par c2\cell\row"
        rb"\trowd\cellx1500\cellx3000\pard\intbl d\cell e\cell\row\pard after\par"
        rb"\trowd\cellx900\intbl x\cell"
    ),
    "picture-png": document(
        rb"a{\*\shppict{\pict{\*\picprop{\sp{\sn x}{\sv 1}}}\pngblip\picw4\pich3\picwgoal600\pichgoal450\picscalex50\picscaley200 "
        + png(4, 3).hex().encode()
        + rb"}}{\nonshppict{\pict\wmetafile8 0100}}b\par"
    ),
    "picture-bin": document(rb"{\pict\pngblip\bin" + str(len(png(2, 2))).encode() + b" " + png(2, 2) + rb"}\par"),
    "picture-dib": document(rb"{\pict\dibitmap0\picw2\pich2 " + dib(2, 2).hex().encode() + rb"}\par"),
    "picture-ddb": document(rb"{\pict\wbitmap0\picw8\pich2\wbmbitspixel1\wbmplanes1\wbmwidthbytes2 ff00aa00}\par"),
    "picture-wmf": document(rb"{\pict\wmetafile8\picw1000\pich1000\picwgoal567\pichgoal567 " + metafile().hex().encode() + rb"}\par"),
    "picture-jpeg-truncated": document(rb"{\pict\jpegblip ffd8ffe0001"),
    "unbalanced": rb"{\rtf1 a}}}}b{{{c",
    "unclosed": rb"{\rtf1 {\b {\i x",
    "nested": rb"{\rtf1 " + b"{" * 200 + b"x" + b"}" * 200 + b"}",
    "binary-huge": rb"{\rtf1 a\bin999999999 xyz}",
    "overflow": rb"{\rtf1 \u99999999999 ?\li-99999999999 \fs99999999999999 {\uc99999999999 \u65 abc}\'4",
    "not-rtf": b"hello {\\rtf1 x}",
    "bom": b"\xef\xbb\xbf \r\n{\\rtf1 x}",
}


def main() -> None:
    CORPUS.mkdir(parents=True, exist_ok=True)
    for name, content in SEEDS.items():
        (CORPUS / name).write_bytes(content)


if __name__ == "__main__":
    main()
