#!/usr/bin/env python3
"""Fails when the code reaches up through its floors; prints each place.

The folders of src/ are floors, each resting on the ones below it:
formats < platform < controls < form < the subsystems < app. A source may include its own
folder and any lower one. The subsystems stand side by side on the form; one includes another
only where it calls that one's procedures by name, and those pairs are listed below. The
libraries' links in the CMakeLists files follow the same rule, and no source reaches into
another folder with a "../" path.

Usage: check-layers.py [root]   (the root of the tree; by default this script's project)
"""

import pathlib
import re
import sys

FLOORS = {
    "formats": 0,
    "platform": 1,
    "controls": 2,
    "form": 3,
    "catalogue": 4,
    "preview": 4,
    "iconstrip": 4,
    "companions": 4,
    "app": 5,
}

# (from, to): the subsystem on the left calls the one on the right by name.
SUBSYSTEM_CALLS = {
    ("catalogue", "preview"),  # the listing hands files to the preview; stepping stops it
    ("catalogue", "iconstrip"),  # the listing shows a program's icons in the strip
}

SOURCE_FOLDERS = ("src", "tests", "tools", "bench", "fuzz")
SOURCE_SUFFIXES = {".cpp", ".h"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
LIBRARY = re.compile(r"(?:vexmira_library\(\s*|target_link_libraries\(\s*vexmira_)(\w+)([^)]*)\)", re.DOTALL)
LINKED = re.compile(r"\bvexmira_(\w+)")


def allowed(source, target):
    """True when a file of folder source may use folder target."""
    if source == target:
        return True
    if FLOORS[target] < FLOORS[source]:
        return True
    return FLOORS[target] == FLOORS[source] and (source, target) in SUBSYSTEM_CALLS


def folder_of(path, src):
    """The floor a file of src/ belongs to: its first folder; files directly in src/ are the
    program's own start and count as app."""
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else "app"


def check_includes(root, faults):
    src = root / "src"
    for top in SOURCE_FOLDERS:
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            source = folder_of(path, src) if top == "src" else None
            if source is not None and source not in FLOORS:
                faults.append(f"{path.relative_to(root)}: folder {source} has no floor in {pathlib.Path(__file__).name}")
                continue
            for match in INCLUDE.finditer(text):
                name = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path.relative_to(root)}:{line}"
                if name.startswith("../") or "/../" in name:
                    faults.append(f'{where}: includes "{name}" through ../')
                    continue
                if source is None or "/" not in name:
                    continue
                target = name.split("/", 1)[0]
                if target in FLOORS and not allowed(source, target):
                    faults.append(f'{where}: {source} includes "{name}" from {target}, which stands above it or beside it')


def check_links(root, faults):
    src = root / "src"
    for lists in sorted(src.rglob("CMakeLists.txt")):
        text = lists.read_text(encoding="utf-8")
        for library in LIBRARY.finditer(text):
            source = library.group(1)
            if source not in FLOORS:
                faults.append(f"{lists.relative_to(root)}: library {source} has no floor")
                continue
            for linked in LINKED.finditer(library.group(2)):
                target = linked.group(1)
                if target in FLOORS and not allowed(source, target):
                    faults.append(f"{lists.relative_to(root)}: {source} links {target}, which stands above it or beside it")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = []
    check_includes(root, faults)
    check_links(root, faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layers: {len(faults)} upward reach(es)")
        return 1
    print("layers: every include and link points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
