#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/fuzz_winehive.cpp into fuzz/corpus/winehive/.

Each seed is a registry file in the text form Wine keeps system.reg and user.reg in, written here
from values chosen to reach every form the reader knows, and a few damaged ones. Run from
anywhere; existing seeds of the same name are replaced.
"""

import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "winehive"

HEADER = b"WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n"


def escape(text, delimiters='"'):
    """A string as the registry file writes it: C escapes below 32, \\x above 127."""
    names = {7: "a", 8: "b", 9: "t", 10: "n", 11: "v", 12: "f", 13: "r", 27: "e"}
    out = []
    for i, ch in enumerate(text):
        code = ord(ch)
        following = text[i + 1] if i + 1 < len(text) else ""
        if code > 127:
            if following and ord(following) < 128 and following in "0123456789abcdefABCDEF":
                out.append("\\x%04x" % code)
            else:
                out.append("\\x%x" % code)
        elif code < 32:
            if code in names:
                out.append("\\" + names[code])
            elif following and following in "01234567":
                out.append("\\%03o" % code)
            else:
                out.append("\\%o" % code)
        else:
            if ch == "\\" or ch in delimiters:
                out.append("\\")
            out.append(ch)
    return "".join(out)


def key(path, stamp=1700000000):
    return ("[%s] %d\n#time=1d9a0b0c0d0e0f0\n" % (escape(path, "[]"), stamp)).encode()


def hex_list(data, prefix):
    """A hex list with Wine's line breaks: a continuation after about 76 columns."""
    line = prefix
    count = len(prefix)
    parts = [line]
    for i, byte in enumerate(data):
        parts.append("%02x" % byte)
        count += 2
        if i < len(data) - 1:
            parts.append(",")
            count += 1
            if count > 76:
                parts.append("\\\n  ")
                count = 2
    return ("".join(parts) + "\n").encode()


def utf16(text):
    return text.encode("utf-16-le")


def value(name, form):
    head = "@=" if name is None else '"%s"=' % escape(name)
    return head.encode() + form


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    msinfo = (
        HEADER
        + key("Software\\Microsoft\\Shared Tools\\MSINFO")
        + value("PATH", b'"C:\\\\Program Files\\\\Common Files\\\\MSInfo\\\\msinfo32.exe"\n')
        + key("Software\\Microsoft\\Shared Tools Location")
        + value("MSINFO", b'"C:\\\\Program Files\\\\Common Files\\\\MSInfo"\n')
    )
    forms = (
        HEADER
        + key("Software\\Vexmira\\Forms")
        + value(None, b'"default"\n')
        + value("Text", ('"%s"\n' % escape('quote " back \\ line\nbell\x07 \x01 é €5 \x7f')).encode())
        + value("Expand", b'str(2):"%SystemRoot%\\\\system32"\n')
        + value("Multi", b'str(7):"one\\0two\\0"\n')
        + value("Number", b"dword:0000002a\n")
        + value("Negative", b"dword:ffffffff\n")
        + value("Bytes", hex_list(bytes(range(64)), "hex:"))
        + value("Wide", hex_list(utf16("C:\\windows\\system32\\msinfo32.exe\0"), "hex(2):"))
        + value("Unterminated", hex_list(utf16("hello world"), "hex(1):"))
        + value("Quad", hex_list((1 << 40).to_bytes(8, "little"), "hex(b):"))
        + value("Empty", b"hex:\n")
        + value("Odd", b"hex(100):1,2,3\n")
    )
    user = (
        b"WINE REGISTRY Version 2\r\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\r\n\r\n"
        + key("Control Panel\\Desktop").replace(b"\n", b"\r\n")
        + b'"Wallpaper"="C:\\\\users\\\\me\\\\bg.bmp"\r\n'
        + key("Software\\Wine\\Drivers").replace(b"\n", b"\r\n")
        + b'"Audio"="pulse"\r\n'
    )
    damaged = (
        HEADER
        + b'"Orphan"="before any key"\n'
        + key("Software\\Good")
        + b'"Unterminated="text\n'
        + b'"BadEscape"="ends in \\\n'
        + b'"BadDword"=dword:123456789\n'
        + b'"BadHex"=hex:zz,01\n'
        + b'"Removed"=-\n'
        + b'"Cut"=hex:01,02,\\\n'
        + b"[Software\\\\Unclosed\n"
        + b'"AfterBadKey"="dropped"\n'
        + key("Software\\Good")
        + b'"Kept"=dword:00000001\n'
    )
    deep = HEADER + b"[" + b"\\\\".join(b"k%d" % i for i in range(520)) + b"] 0\n" + b'"v"=""\n'
    escapes = (
        HEADER
        + b"[Software\\\\Brackets \\[x\\] \\\\ and \\x00e9] 1\n"
        + b'"\\x4e\\141me"="\\x41\\x0042\\101\\0\\e\\z"\n'
        + b"[SOFTWARE\\\\brackets [X] \\\\\\\\AND \\xc9] 2\n"
        + b'"name"="replaced"\n'
    )
    seeds = {
        "msinfo": msinfo,
        "forms": forms,
        "user-crlf": user,
        "damaged": damaged,
        "deep": deep,
        "escapes": escapes,
        "truncated": forms[: len(forms) * 2 // 3],
        "header-only": b"WINE REGISTRY Version 2",
        "not-a-hive": b"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
    }
    for name, content in seeds.items():
        (CORPUS / name).write_bytes(content)


if __name__ == "__main__":
    main()
