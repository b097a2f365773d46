#!/usr/bin/env python3
# The mutation score of folders of the tree: mutants of their C++ sources (generated, and from hand-made
# lists) applied one at a time to scratch copies of the tree, each rebuilt incrementally and tested, the
# fast tests first and the chosen slower ones only for the survivors. Prints per folder the mutants, the
# killed, the survivors and the score, and lists each survivor. Never builds in or changes the tree itself.
import argparse
import json
import os
import queue
import re
import signal
import sys
import tempfile
import threading
import time

import mutants as mutant_kinds
import scratch as scratches

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCES = (".cpp", ".h")
EPILOG = """\
Each mutant is applied to a scratch copy, built incrementally (Debug, no sanitizers), and tested with
ctest -L fast; only a survivor of those runs the --then tests. A stage that runs out of time counts as
killed; a mutant that does not compile, or from whose file nothing is built, is counted apart.

Kinds: compare (a comparison bounded differently or turned round: < <=, < >, == !=), logic (&& ||),
negate (an if or while condition negated), constant (an integer one more, one less; not in tables of
data unless --tables), call (a call statement dropped), return (a return value dropped: {}, or true and false swapped), early (a void
function that returns at once).

A list file of hand-made mutants holds entries like this one (paths from the tree's root; the original
text must occur exactly once in the file; several - or + lines are joined by newlines; no + line removes
the text; lines starting with # between entries are skipped):

  @@ index/build.cpp
  - if (got < 0) return -1;
  + if (got < 0) return 0;
"""


def arguments():
    p = argparse.ArgumentParser(
        prog="scripts/mutation", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Measures the mutation score of folders of the tree, on scratch copies of it.",
        epilog=EPILOG)
    p.add_argument("folders", nargs="*", metavar="FOLDER",
                   help="folders of the tree, e.g. screen platform/pc")
    p.add_argument("-j", dest="copies", type=int, default=2, help="scratch copies run in parallel (2)")
    p.add_argument("--build-jobs", type=int, help="ninja's jobs in each copy (8 shared among the copies)")
    p.add_argument("--test-jobs", type=int, default=8, help="ctest's jobs in each copy (%(default)s)")
    p.add_argument("--max-per-file", type=int, metavar="N", help="at most N generated mutants of each file")
    p.add_argument("--seed", default="1", help="the seed of the sampling that --max-per-file does (1)")
    p.add_argument("--kinds", default=",".join(mutant_kinds.KINDS),
                   help="kinds of generated mutants (%(default)s)")
    p.add_argument("--tables", action="store_true",
                   help="also the numbers of tables of data (lists of 16 numbers or more)")
    p.add_argument("--list", action="append", default=[], metavar="FILE",
                   help="a file of hand-made mutants (repeatable; the form is below)")
    p.add_argument("--listed-only", action="store_true", help="the hand-made mutants alone")
    p.add_argument("--survivors", metavar="RESULTS",
                   help="only the mutants that survived in RESULTS, the JSON lines of an earlier run "
                        "of the named folders (found again by file, line and change; --max-per-file "
                        "does not apply)")
    p.add_argument("--then", default="e2e|slow", metavar="LABELS",
                   help="ctest label regex for the survivors of the fast tests ('%(default)s'; '' none)")
    p.add_argument("--then-tests", metavar="REGEX", help="a ctest test-name regex in place of --then")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="bound of each test stage of a mutant (10x its baseline, at least 60 s)")
    p.add_argument("--build-timeout", type=float, default=900, metavar="SECONDS", help="(%(default)s)")
    p.add_argument("--work", help="where the scratch copies go (a new directory under $TMPDIR or /tmp)")
    p.add_argument("--keep", action="store_true", help="keep the scratch copies")
    p.add_argument("--results", help="one JSON line per mutant (WORK/results.jsonl)")
    p.add_argument("--dry-run", action="store_true", help="list the mutants; build and run nothing")
    args = p.parse_args()
    args.kinds = [k for k in args.kinds.split(",") if k]
    unknown = [k for k in args.kinds if k not in mutant_kinds.KINDS]
    if unknown:
        p.error(f"no kind {', '.join(unknown)} (kinds: {', '.join(mutant_kinds.KINDS)})")
    if args.copies < 1:
        p.error("-j wants at least 1")
    args.build_jobs = args.build_jobs or max(1, 8 // args.copies)
    args.folders = [f.strip("/") for f in args.folders]
    for folder in args.folders:
        if not os.path.isdir(os.path.join(ROOT, folder)):
            p.error(f"no folder {folder} in {ROOT}")
    if not args.folders and not args.list:
        p.error("name the folders, or give a --list")
    return args


def folder_of(path, folders):
    """The folder a mutant counts for: the longest named one that holds it, else its own directory."""
    holding = [f for f in folders if path.startswith(f + "/")]
    return max(holding, key=len) if holding else os.path.dirname(path)


def earlier_survivors(path):
    """The (file, line, change) of each mutant that survived in an earlier run's JSON lines."""
    with open(path, encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    return {(r["path"], r["line"], r["change"]) for r in records if r["outcome"] == "survived"}


def collect(args):
    """The mutants to run, in the order of their files and places."""
    found, files = [], scratches.tree_files(ROOT)
    if args.survivors:
        wanted = {w for w in earlier_survivors(args.survivors)
                  if not args.folders or any(w[0].startswith(f + "/") for f in args.folders)}
        for path in sorted({w[0] for w in wanted}):
            if path in files:
                with open(os.path.join(ROOT, path), encoding="utf-8", newline="") as f:
                    generated = mutant_kinds.generate(path, f.read(), args.kinds, args.tables)
                found += [m for m in generated if (m.path, m.line, m.change()) in wanted]
        missing = len(wanted) - len(found)
        if missing > 0:
            print(f"mutation: {missing} earlier survivors are no longer in the tree as they were",
                  file=sys.stderr)
    elif not args.listed_only:
        for path in files:
            if path.endswith(SOURCES) and any(path.startswith(f + "/") for f in args.folders):
                with open(os.path.join(ROOT, path), encoding="utf-8", newline="") as f:
                    text = f.read()
                generated = mutant_kinds.generate(path, text, args.kinds, args.tables)
                found += mutant_kinds.sample(generated, args.max_per_file, args.seed)

    def read_source(path):
        try:
            with open(os.path.join(ROOT, path), encoding="utf-8", newline="") as f:
                return f.read()
        except OSError:
            return None

    for list_path in args.list:
        listed, errors = mutant_kinds.read_list(list_path, read_source)
        if errors:
            sys.exit("\n".join(errors))
        found += listed
    found.sort(key=lambda m: (m.path, m.start, m.end, m.replacement))
    return found


class Outcomes:
    """The outcomes as they come: one JSON line each, and a line of progress on stderr."""

    def __init__(self, path, total):
        self.lock, self.all, self.total = threading.Lock(), [], total
        self.file = open(path, "w", encoding="utf-8")
        self.stopped = threading.Event()  # an interrupt: what ends after it was cut short, not tested

    def add(self, mutant, outcome, stage, seconds, note=""):
        record = {"path": mutant.path, "line": mutant.line, "kind": mutant.kind, "change": mutant.change(),
                  "outcome": outcome, "stage": stage, "seconds": round(seconds, 1), "note": note}
        with self.lock:
            if self.stopped.is_set():
                return
            self.all.append((mutant, record))
            self.file.write(json.dumps(record) + "\n")
            self.file.flush()
            print(f"[{len(self.all)}/{self.total}] {outcome}{' (' + stage + ')' if stage else ''} "
                  f"{mutant.path}:{mutant.line} {mutant.change()}", file=sys.stderr, flush=True)


def failed_tests(output):
    """The names ctest lists under "The following tests FAILED"."""
    tail = output.split("The following tests FAILED:", 1)
    return re.findall(r"^\s*\d+ - (\S+) \(", tail[1], re.M) if len(tail) == 2 else []


def named(names):
    """A ctest regex that selects the tests of these names alone."""
    return "^(" + "|".join(re.escape(n) for n in names) + ")$"


def excluding(selection, names):
    return selection + ["-E", named(names)] if names else selection


def prepare(copy, args, stages, fail):
    """Copies, configures and builds one scratch copy, and runs the fast tests once on it unchanged."""
    copy.copy()
    for step in (copy.configure, copy.make):
        done = step(args.build_timeout)
        if done.status != 0:
            fail(f"the unchanged tree does not {'configure' if step == copy.configure else 'build'}:\n"
                 + done.output[-3000:])
            return
    stages["fast"]["baseline"].append(copy.test(["-L", "fast"], None, 600, stop_on_failure=False))


def mutant_run(copy, mutant, stages, args, outcomes):
    copy.put(mutant)
    try:
        built = copy.make(args.build_timeout)
        if built.status != 0:
            error = next((l for l in built.output.splitlines() if "error" in l), "the build failed")
            outcomes.add(mutant, "uncompiled", "", built.seconds, error.strip()[:200])
            return
        if built.ran_nothing:
            outcomes.add(mutant, "unbuilt", "", built.seconds, "no target is built from the file")
            return
        spent = built.seconds
        for name, stage in stages.items():
            if stage["selection"] is None:
                continue
            tested = copy.test(stage["selection"], stage["timeout"], stage["timeout"])
            spent += tested.seconds
            if tested.timed_out:
                outcomes.add(mutant, "killed", name, spent, "hang: ran out of time")
                return
            failed = failed_tests(tested.output)
            if tested.status != 0 and name == "then" and failed:
                # The slower tests run in real terminals on a shared machine: a failure counts once the
                # same tests fail again.
                again = copy.test(["-R", named(failed)], stage["timeout"], stage["timeout"])
                spent += again.seconds
                if again.status == 0:
                    continue
            if tested.status != 0:
                outcomes.add(mutant, "killed", name, spent, ", ".join(failed)[:200])
                return
        outcomes.add(mutant, "survived", "", spent)
    finally:
        copy.restore(mutant)


def report(outcomes, folders, seconds):
    rows = {}
    for mutant, record in outcomes.all:
        row = rows.setdefault(folder_of(mutant.path, folders), {"killed": 0, "survived": 0, "uncompiled": 0,
                                                                 "unbuilt": 0, "survivors": []})
        row[record["outcome"]] += 1
        if record["outcome"] == "survived":
            row["survivors"].append((mutant.path, mutant.line, mutant.change()))
    print(f"{'folder':<22} {'mutants':>7} {'killed':>7} {'survived':>8} {'score':>6} {'uncompiled':>10} "
          f"{'unbuilt':>7}")
    total = {"killed": 0, "survived": 0, "uncompiled": 0, "unbuilt": 0}
    for folder in sorted(rows):
        row = rows[folder]
        for k in total:
            total[k] += row[k]
        print(line_of(folder, row))
    if len(rows) > 1:
        print(line_of("all", total))
    for folder in sorted(rows):
        if rows[folder]["survivors"]:
            print(f"\nSurvivors in {folder}/:")
            for path, line, change in sorted(rows[folder]["survivors"]):
                print(f"  {path}:{line}: {change}")
    minutes, secs = divmod(int(seconds), 60)
    print(f"\n{len(outcomes.all)} mutants in {minutes} min {secs} s")


def line_of(name, row):
    tested = row["killed"] + row["survived"]
    score = f"{100 * row['killed'] / tested:.0f}%" if tested else "-"
    return (f"{name:<22} {tested:>7} {row['killed']:>7} {row['survived']:>8} {score:>6} "
            f"{row['uncompiled']:>10} {row['unbuilt']:>7}")


def interrupted(signum, frame):
    """SIGTERM ends a run as Ctrl+C does: what is running ends, and the outcomes so far are printed."""
    raise KeyboardInterrupt


def main():
    args = arguments()
    started = time.monotonic()
    found = collect(args)
    if args.dry_run:
        for m in found:
            print(f"{m.path}:{m.line}: {m.change()}")
        counts = {}
        for m in found:
            counts[folder_of(m.path, args.folders)] = counts.get(folder_of(m.path, args.folders), 0) + 1
        for folder in sorted(counts):
            print(f"{folder}: {counts[folder]} mutants", file=sys.stderr)
        return 0
    if not found:
        sys.exit("mutation: no mutants")

    if args.work:
        work = os.path.realpath(args.work)
        if work == ROOT or work.startswith(ROOT + "/"):
            sys.exit("mutation: the scratch copies go outside the tree")
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="kz-mutation-")
    live = set()
    copies = [scratches.Scratch(ROOT, os.path.join(work, f"copy{k}"), args.build_jobs, args.test_jobs, live)
              for k in range(args.copies)]
    then = ["-R", args.then_tests] if args.then_tests else (["-L", args.then] if args.then else None)
    stages = {"fast": {"selection": ["-L", "fast"], "baseline": [], "timeout": None},
              "then": {"selection": then, "baseline": [], "timeout": None}}
    outcomes = Outcomes(args.results or os.path.join(work, "results.jsonl"), len(found))
    print(f"mutation: {len(found)} mutants, {args.copies} scratch copies in {work}", file=sys.stderr)
    signal.signal(signal.SIGTERM, interrupted)
    threads = []
    try:
        problems = []
        threads = [threading.Thread(target=prepare, args=(c, args, stages, problems.append)) for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if problems:
            sys.exit("mutation: " + problems[0])
        # Tests that fail on the unchanged tree tell nothing of a mutant: they are left out, and named.
        fast = stages["fast"]
        broken = sorted({n for b in fast["baseline"] for n in failed_tests(b.output)})
        fast["selection"] = excluding(fast["selection"], broken)
        fast["timeout"] = args.timeout or max(60.0, 10 * max(b.seconds for b in fast["baseline"]))
        if then:
            base = copies[0].test(then, None, 1800, stop_on_failure=False)
            stages["then"]["selection"] = excluding(then, failed_tests(base.output))
            broken += failed_tests(base.output)
            stages["then"]["timeout"] = args.timeout or max(60.0, 10 * base.seconds)
        if broken:
            print(f"mutation: failing on the unchanged tree, left out: {', '.join(broken)}", file=sys.stderr)

        pending = queue.Queue()
        for m in found:
            pending.put(m)

        def work_on(copy):
            while not outcomes.stopped.is_set():
                try:
                    m = pending.get_nowait()
                except queue.Empty:
                    return
                mutant_run(copy, m, stages, args, outcomes)

        threads = [threading.Thread(target=work_on, args=(c,), daemon=True) for c in copies]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            time.sleep(0.2)
    except KeyboardInterrupt:
        print("\nmutation: interrupted; the outcomes so far:", file=sys.stderr)
        outcomes.stopped.set()
        while True:  # each worker restores its file once its commands end
            for pgid in list(live):
                scratches.end_group(pgid, grace=1.0)
            if not any(t.is_alive() for t in threads):
                break
            time.sleep(0.2)
        for c in copies:
            c.end_leftovers()
    finally:
        report(outcomes, args.folders, time.monotonic() - started)
        if args.keep:
            print(f"the scratch copies are kept in {work}", file=sys.stderr)
        else:
            for c in copies:
                c.remove()
            if not args.results:
                print(f"the outcomes, one JSON line each: {outcomes.file.name}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
