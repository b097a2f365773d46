#!/usr/bin/env python3
# The layering of the source folders: fails when a file includes a header of a layer above its own, or
# when a file outside the curses backend includes curses, and names each such file and include.
# Usage: include_layers.py SOURCE_DIR. tests/ and bench/ are exempt.
import os
import re
import sys

# Lowest first. A folder may include its own headers and those of the folders listed for it.
SYSTEM = ["platform/system"]
PLATFORM = SYSTEM + ["platform/pc", "platform/terminal"]
LAYERS = {
    "platform/system": SYSTEM,  # the operating system's services: below everything else
    "platform/pc": PLATFORM,  # the PC's screen and keyboard, and the terminals that show them
    "platform/terminal": PLATFORM,
    "platform/programs": PLATFORM + ["platform/programs"],  # the command processor and the viewer
    "screen": PLATFORM + ["screen"],
    "index": SYSTEM + ["index"],  # storage: the system's services only, never the screen or terminal
    "browser": PLATFORM + ["platform/programs", "screen", "index", "browser"],
    "main": PLATFORM + ["platform/programs", "screen", "index", "browser", "main"],
    "tools": ["index/record.h"],  # the record alone
}
EXEMPT = ("tests/", "bench/")
# Only the curses backend's files (platform/terminal/terminal*) include curses.
CURSES = {"curses.h", "ncurses.h", "term.h", "platform/terminal/terminal_curses.h"}
CURSES_FILES = re.compile(r"^platform/terminal/terminal[^/]*\.(cpp|h)$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    for folder in sorted(LAYERS, key=len, reverse=True):
        if path.startswith(folder + "/"):
            return folder
    return None


def allowed(folder, header):
    return any(header == a or header.startswith(a + "/") for a in LAYERS[folder])


def main():
    root = sys.argv[1]
    faults = []
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                if path.startswith(EXEMPT):
                    continue
                folder = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quoted, header = m.group(1) == '"', m.group(2)
                        spelled = f'"{header}"' if quoted else f"<{header}>"
                        where = f"{path}:{number}: #include {spelled}"
                        if header in CURSES and not CURSES_FILES.match(path):
                            faults.append(f"{where}: only platform/terminal/terminal* may include curses")
                        elif quoted and "/" in header:
                            if folder is None:
                                faults.append(f"{where}: {path} is in no layer")
                            elif not allowed(folder, header):
                                faults.append(f"{where}: {folder}/ may not include {header}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
