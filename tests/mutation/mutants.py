# The mutants of C++ sources: a deterministic generator of the usual kinds of fault, and the reader of a
# hand-made list of them. A mutant is a span of a file and the text put in its place; nothing here reads
# a build or runs a test.
import dataclasses
import random
import re

KINDS = ("compare", "logic", "negate", "constant", "call", "return", "early")


@dataclasses.dataclass(frozen=True)
class Mutant:
    path: str  # relative to the tree's root
    line: int  # 1-based line of the span's start
    start: int  # character offsets of the span in the file
    end: int
    replacement: str
    kind: str
    original: str

    def apply(self, text):
        if text[self.start:self.end] != self.original:
            raise ValueError(f"{self.path}:{self.line}: the file no longer holds {self.original!r}")
        return text[: self.start] + self.replacement + text[self.end:]

    def change(self):
        """The change in one line, for the list of survivors."""
        return f"{self.kind}: {one_line(self.original)} -> {one_line(self.replacement)}"


def one_line(text):
    return " ".join(text.split()) or "(nothing)"


DIRECTIVE = re.compile(r"[ \t]*#")


def word_before(text, at):
    """Whether a letter, digit or underscore stands just before offset at."""
    return at > 0 and (text[at - 1].isalnum() or text[at - 1] == "_")


def code_view(text):
    """The text with comments, string and character literals and preprocessor lines blanked (newlines
    kept), so that offsets stay those of the text and nothing inside them is taken for code."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and DIRECTIVE.match(text, i):
            j = i
            while True:  # the directive, with its continuation lines
                k = text.find("\n", j)
                k = n if k < 0 else k
                if k > 0 and text[k - 1] == "\\" and k < n:
                    j = k + 1
                    continue
                break
            blank(i, k)
            i = k
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            k = text.find("\n", i)
            k = n if k < 0 else k
            blank(i, k)
            i = k
        elif text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            blank(i, k)
            i = k
        elif text.startswith('R"', i) and not word_before(text, i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                close = ")" + m.group(1) + '"'
                k = text.find(close, i + m.end())
                k = n if k < 0 else k + len(close)
                blank(i, k)
                i = k
            else:
                i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                k += 2 if text[k] == "\\" else 1
            k = min(k + 1, n)
            blank(i, k)
            i = k
        else:
            i += 1
    return "".join(out)


def matching(code, at):
    """Offset of the bracket that closes the one opening at at, or opens the one closing there; -1 when
    there is none."""
    forward = code[at] in "([{"
    opening, closing = ("([{", ")]}") if forward else (")]}", "([{")
    stack = []
    for k in range(at, len(code)) if forward else range(at, -1, -1):
        c = code[k]
        if c in opening:
            stack.append(closing[opening.index(c)])
        elif c in closing:
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return k
    return -1


COMPARE = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)")
COMPARE_TO = {"<": ["<=", ">"], "<=": ["<", ">="], ">": [">=", "<"], ">=": [">", "<="],
              "==": ["!="], "!=": ["=="]}
LOGIC = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
CONDITION = re.compile(r"\b(if|while)\s*\(")
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])")
RETURN = re.compile(r"\breturn\b")
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
            "catch", "new", "delete", "throw", "case", "do", "else", "noexcept", "defined", "requires"}
CALL = re.compile(r"(?<![\w.>:])((?:::)?[A-Za-z_]\w*(?:(?:::|\.|->)[A-Za-z_]\w*)*)\s*\(")
VOID_FUNCTION = re.compile(r"^(?:(?:static|inline|constexpr)\s+)*void\s+[\w:~]+\s*\(", re.M)


def offset_line(text):
    starts = [0] + [m.end() for m in re.finditer("\n", text)]

    def line_of(offset):
        lo, hi = 0, len(starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    return line_of


def statement_start(code, at):
    """Whether a statement may begin at offset at: after ; { } or a line's indentation, after the closing
    parenthesis of an if, while or for condition, or after else."""
    k = at - 1
    while k >= 0 and code[k] in " \t\n":
        k -= 1
    if k < 0 or code[k] in ";{}":
        return True
    if code[k] == ":":  # after a label (case, default); not after "::"
        return k == 0 or code[k - 1] != ":"
    if code[k] == ")":
        opening = matching(code, k)
        if opening < 0:
            return False
        before = code[:opening].rstrip()
        return re.search(r"\b(if|while|for)$", before) is not None
    return code[max(0, k - 3) : k + 1] == "else" and not word_before(code, k - 3)


TABLE_NUMBERS = 16


def table_spans(code):
    """The spans of the tables of data: brace-enclosed lists without a statement in them that hold at
    least TABLE_NUMBERS numbers (glyph tables and the like). A number of a table is data, not logic: one
    changed tells whether a test pins that entry, not whether a test checks a decision."""
    spans, k = [], 0
    while True:
        k = code.find("{", k)
        if k < 0:
            return spans
        close = matching(code, k)
        inside = code[k:close] if close > 0 else ""
        if close > 0 and ";" not in inside and len(NUMBER.findall(inside)) >= TABLE_NUMBERS:
            spans.append((k, close))
            k = close
        else:
            k += 1


def generate(path, text, kinds=KINDS, tables=False):
    """Every mutant of the kinds asked for in one file, in the order of their place in the file; the
    numbers of tables of data (table_spans) only with tables."""
    code = code_view(text)
    line_of = offset_line(text)
    found = []

    def add(start, end, replacement, kind):
        found.append(Mutant(path, line_of(start), start, end, replacement, kind, text[start:end]))

    if "compare" in kinds:
        for m in COMPARE.finditer(code):
            for to in COMPARE_TO[m.group(1)]:
                add(m.start(), m.end(), to, "compare")
    if "logic" in kinds:
        for m in LOGIC.finditer(code):
            add(m.start(), m.end(), "||" if m.group(1) == "&&" else "&&", "logic")
    if "negate" in kinds:
        for m in CONDITION.finditer(code):
            close = matching(code, m.end() - 1)
            if close > m.end():
                add(m.end(), close, "!(" + text[m.end() : close] + ")", "negate")
    if "constant" in kinds:
        data = [] if tables else table_spans(code)
        for m in NUMBER.finditer(code):
            if any(a < m.start() < b for a, b in data):
                continue
            digits, suffix = m.group(1), m.group(2)
            hexadecimal, octal = digits[:2] in ("0x", "0X"), len(digits) > 1 and digits[0] == "0"
            value = int(digits, 16 if hexadecimal else 8 if octal else 10)
            for other in (value + 1, value - 1):
                if other >= 0:
                    width = len(digits) - (2 if hexadecimal else 1 if octal else 0)
                    spelled = (digits[:2] + f"{other:0{width}X}" if hexadecimal else f"0{other:o}" if octal
                               else str(other))
                    add(m.start(), m.end(), spelled + suffix, "constant")
    if "call" in kinds:
        for m in CALL.finditer(code):
            name = m.group(1)
            if name.split("::")[-1] in KEYWORDS or name in KEYWORDS or not statement_start(code, m.start()):
                continue
            close = matching(code, m.end() - 1)
            if close < 0:
                continue
            after = close + 1
            while after < len(code) and code[after] in " \t":
                after += 1
            if after < len(code) and code[after] == ";":
                add(m.start(), after + 1, "{}", "call")
    if "return" in kinds:
        for m in RETURN.finditer(code):
            k = m.end()
            depth = 0
            while k < len(code) and not (code[k] == ";" and depth == 0):
                depth += code[k] in "([{"
                depth -= code[k] in ")]}"
                k += 1
            value = text[m.end() : k].strip()
            if k >= len(code) or not value or value in ("{}", "0", "nullptr"):
                continue
            start = m.end() + (len(text[m.end() : k]) - len(text[m.end() : k].lstrip()))
            if value in ("true", "false"):
                add(start, k, "false" if value == "true" else "true", "return")
            else:
                add(start, k, "{}", "return")
    if "early" in kinds:
        for m in VOID_FUNCTION.finditer(code):
            close = matching(code, m.end() - 1)
            if close < 0:
                continue
            rest = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?\{", code[close + 1 :])
            if rest and not code[max(0, m.start() - 15) : m.start()].strip().endswith("[[noreturn]]"):
                brace = close + 1 + rest.end()
                add(brace, brace, " return;", "early")
    found.sort(key=lambda mu: (mu.start, mu.end, KINDS.index(mu.kind), mu.replacement))
    return found


def sample(mutants, cap, seed):
    """At most cap of one file's mutants, chosen by the seed and the file's name alone, in file order."""
    if cap is None or len(mutants) <= cap:
        return mutants
    chosen = random.Random(f"{seed}/{mutants[0].path}").sample(range(len(mutants)), cap)
    return [mutants[k] for k in sorted(chosen)]


def read_list(list_path, read_source):
    """The hand-made mutants of a list file. Each begins with a line "@@ FILE" (a path from the tree's
    root); then lines "- TEXT", the exact original text (several: joined by newlines), and lines "+ TEXT",
    its replacement (none: the text is removed). Blank lines and lines starting with "#" between mutants
    are skipped. The original must occur exactly once in the file."""
    mutants, errors = [], []
    entries = []
    with open(list_path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("@@"):
                entries.append([line[2:].strip(), number, [], []])
            elif line[:1] in ("-", "+") and entries:
                text = line[2:] if line[1:2] == " " else line[1:]
                entries[-1][2 if line[0] == "-" else 3].append(text)
            elif line.strip() and not line.startswith("#"):
                errors.append(f"{list_path}:{number}: neither '@@ FILE', '- TEXT' nor '+ TEXT'")
    for path, number, old, new in entries:
        original, replacement = "\n".join(old), "\n".join(new)
        text = read_source(path)
        where = f"{list_path}:{number}"
        if text is None:
            errors.append(f"{where}: no file {path}")
        elif not original:
            errors.append(f"{where}: no original text")
        elif text.count(original) != 1:
            errors.append(f"{where}: {path} holds the original text {text.count(original)} times, not once")
        else:
            start = text.index(original)
            line = text.count("\n", 0, start) + 1
            mutants.append(Mutant(path, line, start, start + len(original), replacement, "listed", original))
    return mutants, errors
