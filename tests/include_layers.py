#!/usr/bin/env python3
# The layering of the source folders, in two checks over one table of layers: the includes (a file that
# includes a header of a layer above or beside its own, or curses outside the curses backend), and the
# calls (a layer's built code that needs a symbol only a layer above or beside it defines). Names each
# such file and include, or each such object and symbol.
# Usage: include_layers.py SOURCE_DIR                  the includes; tests/ and bench/ are exempt
#        include_layers.py --calls FOLDER: FILE... ...  the calls: each FOLDER: is followed by the
#                                                       libraries and objects built from that folder
import os
import re
import subprocess
import sys

# Lowest first. A folder may include the headers of, and call, its own layer and those listed for it.
SYSTEM = ["platform/system"]
PC = SYSTEM + ["platform/pc"]
PLATFORM = PC + ["platform/terminal"]
LAYERS = {
    "platform/system": SYSTEM,  # the operating system's services: below everything else
    "platform/pc": PC,  # the PC's page, console and equipment; the terminal registers itself behind them
    "platform/terminal": PLATFORM,  # the terminal backends that show the PC's page, and their decoder
    "platform/programs": PLATFORM + ["platform/programs"],  # the command processor and the viewer
    "screen": PLATFORM + ["screen"],
    "index": SYSTEM + ["index"],  # storage: the system's services only, never the screen or terminal
    # the terminal only through the screen library, whose key waits check for a quit
    "browser": PC + ["platform/programs", "screen", "index", "browser"],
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


def include_faults(root):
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
    return faults


# Symbol types of nm that define a symbol for good; weak and unique definitions (inline functions and
# templates, which every user emits) tell nothing of the layer that owns the code.
STRONG = set("TDBRGSC")


def symbols(files):
    """(object, symbol, type) for every global symbol of the libraries and objects, as nm lists them."""
    out = subprocess.run(["nm", "-A", "-P", "-g", *files], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        where, _, rest = line.rpartition(": ")
        fields = rest.split()
        if len(fields) >= 2:
            found.append((where, fields[0], fields[1]))
    return found


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout
    return dict(zip(names, out.splitlines()))


def call_faults(built):
    """built: folder -> files. A symbol a layer needs that no layer it may call defines, but a layer above
    or beside it does, is a call across the layering, whether or not the program's link lets it through."""
    owners, needs = {}, []
    for folder, files in built.items():
        for where, name, kind in symbols(files):
            if kind in STRONG:
                owners.setdefault(name, set()).add(folder)
            elif kind == "U":
                needs.append((folder, where, name))
    faults = {}
    for folder, where, name in needs:
        by = owners.get(name, set())
        if by and not by & set(LAYERS[folder]):
            faults[(where, folder, name)] = ", ".join(f + "/" for f in sorted(by))
    names = demangled(sorted({name for _, _, name in faults}))
    return [f"{where}: {folder}/ calls {names[name]}, which only {by} defines"
            for (where, folder, name), by in sorted(faults.items())]


def parse_built(args):
    built, folder = {}, None
    for arg in args:
        if arg.endswith(":"):
            folder = arg[:-1]
            if folder not in LAYERS:
                sys.exit(f"include_layers.py: {folder} is no layer")
            built.setdefault(folder, [])
        elif folder is None:
            sys.exit("include_layers.py: --calls wants FOLDER: before the files built from it")
        else:
            built[folder].append(arg)
    return built


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--calls":
        faults = call_faults(parse_built(sys.argv[2:]))
    else:
        faults = include_faults(sys.argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
