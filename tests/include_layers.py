#!/usr/bin/env python3
# The layering of the source folders, in two checks over one table of layers: the includes (a file that
# includes a header of a layer above or beside its own, or curses outside the curses backend), and the
# calls (a layer's built code that needs a symbol only a layer above or beside it defines, or a function
# body in a layer's header that calls such a symbol). Names each such file and include, or each such
# object or header and symbol; prints one line of what it checked when it finds none.
# Usage: include_layers.py SOURCE_DIR              the includes; tests/ and bench/ are exempt
#        include_layers.py --calls SOURCE_DIR FOLDER: FILE... ...
#                                                 the calls: each FOLDER: is followed by the libraries
#                                                 and objects built from that folder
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


def sources(root, endings):
    """The source files under root that the checks read, relative to it: build trees, tests/ and bench/
    left out."""
    found = []
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                path = os.path.relpath(os.path.join(dirpath, name), root)
                if name.endswith(endings) and not path.startswith(EXEMPT):
                    found.append(path)
    return found


def include_faults(root, files):
    faults = []
    for path in files:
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
    or beside it does, is a call across the layering, whether or not the program's link lets it through.
    Returns the faults, the owners of the symbols by name and the count of objects read."""
    owners, needs, objects = {}, [], set()
    for folder, files in built.items():
        for where, name, kind in symbols(files):
            objects.add(where)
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
    return ([f"{where}: {folder}/ calls {names[name]}, which only {by} defines"
             for (where, folder, name), by in sorted(faults.items())], owners, len(objects))


# A function defined in a header (inline, a template, a member defined in its class) is emitted, weak,
# into each object that uses it, and its calls land in the object of the layer that uses it: an upward
# call of a lower header's function would pass the check of the objects. So the bodies in the headers
# are read too, for the names they call.
COMMENT_OR_LITERAL = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)
BODY_START = re.compile(r"(?:\)|\bconst|\bnoexcept|\boverride|\bfinal)\s*\{")
CALLED = re.compile(r"(?<![\w.>:])([A-Za-z_]\w*)\s*\(")


def function_bodies(text):
    """(line, body) of each function body in a header's text, its comments and literals blanked."""
    text = COMMENT_OR_LITERAL.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    bodies, at = [], 0
    while m := BODY_START.search(text, at):
        depth, end = 1, m.end()
        while end < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[end], 0)
            end += 1
        bodies.append((text.count("\n", 0, m.start()) + 1, text[m.end():end - 1]))
        at = end
    return bodies


def header_call_faults(root, owners):
    """A name called in a header's function body that only layers above or beside the header's define."""
    by_name = {}
    names = demangled(sorted(owners))
    for mangled, folders in owners.items():
        by_name.setdefault(names[mangled].split("(")[0].rsplit("::", 1)[-1], set()).update(folders)
    faults, headers = [], sources(root, (".h",))
    for path in headers:
        folder = layer_of(path)
        if folder is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for line, body in function_bodies(text):
            for number, body_line in enumerate(body.split("\n"), line):
                for name in CALLED.findall(body_line):
                    by = by_name.get(name, set())
                    if by and not by & set(LAYERS[folder]):
                        owner = ", ".join(f + "/" for f in sorted(by))
                        faults.append(f"{path}:{number}: a function body of {folder}/ calls {name}, which only "
                                      f"{owner} defines")
    return faults, len(headers)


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
    if len(sys.argv) > 2 and sys.argv[1] == "--calls":
        root = sys.argv[2]
        faults, owners, objects = call_faults(parse_built(sys.argv[3:]))
        header_faults, headers = header_call_faults(root, owners)
        faults += header_faults
        checked = f"the symbols of {objects} objects and the function bodies of {headers} headers"
        kind = "call"
    else:
        root = sys.argv[1]
        files = sources(root, (".cpp", ".h"))
        faults = include_faults(root, files)
        checked = f"the includes of {len(files)} files"
        kind = "include"
    for fault in faults:
        print(fault)
    if not faults:
        print(f"include_layers.py: {checked}: no {kind} across the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
