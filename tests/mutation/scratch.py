# A scratch copy of the source tree with its own build: copied from the tree (never built or changed
# in place), built incrementally, its tests run by ctest under a bound of wall time, and one file at a time
# changed and restored. Knows nothing of mutants' kinds or of scores.
import os
import shutil
import signal
import subprocess
import time

# The gtest programs list their tests when ctest runs, not when they are linked: a mutant that breaks a
# program's start then fails a test instead of the build, and is not taken for one that does not compile.
CONFIGURE = ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DKZ_SANITIZE=OFF", "-DKZ_BENCH=OFF",
             "-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST"]


def tree_files(root):
    """The files of the tree as git sees them: tracked and new ones not ignored, as they stand now."""
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    names = sorted({n.decode() for n in out.split(b"\0") if n})
    return [n for n in names if os.path.lexists(os.path.join(root, n))]


class Run:
    """What one command did: its status (None when it ran out of time), its output, its seconds."""

    def __init__(self, status, output, seconds):
        self.status, self.output, self.seconds = status, output, seconds

    @property
    def timed_out(self):
        return self.status is None


def run(command, cwd, timeout, live):
    """Runs command in a process group of its own; on running out of time the group is asked to end,
    then killed. live: the set of groups running now, so that an interrupt can end them."""
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True, text=True, errors="replace")
    live.add(child.pid)
    try:
        output, _ = child.communicate(timeout=timeout)
        status = child.returncode
    except subprocess.TimeoutExpired:
        end_group(child.pid)
        output, _ = child.communicate()
        status = None
    except BaseException:  # an interrupt: the command ends with the run
        end_group(child.pid, grace=1.0)
        raise
    finally:
        live.discard(child.pid)
    return Run(status, output, time.monotonic() - start)


def end_group(pgid, grace=3.0):
    """Asks a process group that this runner started to end (its test scripts then end what they
    started), and kills what is left of it after the grace time."""
    try:
        os.killpg(pgid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Scratch:
    def __init__(self, root, where, build_jobs, test_jobs, live):
        self.root, self.tree, self.live = root, os.path.join(where, "tree"), live
        self.build_jobs, self.test_jobs = build_jobs, test_jobs
        self.build = os.path.join(self.tree, "build-mutation")
        self.pristine = {}  # path -> the text of a file while a mutant stands in it

    def copy(self):
        for name in tree_files(self.root):
            source, target = os.path.join(self.root, name), os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.islink(source):
                os.symlink(os.readlink(source), target)
            else:
                shutil.copy2(source, target)

    def configure(self, timeout):
        return run(["cmake", "-S", self.tree, "-B", self.build, *CONFIGURE], self.tree, timeout, self.live)

    def make(self, timeout):
        """Builds what changed. ran_nothing: the changed file is part of nothing that is built."""
        result = run(["cmake", "--build", self.build, "--", f"-j{self.build_jobs}"], self.tree, timeout,
                     self.live)
        result.ran_nothing = result.status == 0 and "ninja: no work to do" in result.output
        return result

    def test(self, selection, timeout, per_test, stop_on_failure=True):
        """ctest with a selection (["-L", "fast"], ["-R", regex], ...); a failing test ends the run."""
        command = ["ctest", "--test-dir", self.build, "-j", str(self.test_jobs), "--timeout", str(per_test),
                   "--output-on-failure", *selection]
        if stop_on_failure:
            command.append("--stop-on-failure")
        result = run(command, self.build, timeout, self.live)
        # Whatever of this copy still runs once ctest is back was left by a test it cut short (its own
        # time-out kills the test, not a terminal server the test started, nor the program in it).
        self.end_leftovers()
        # A program that cannot list its tests fails its tests; ctest may not say so in its status.
        if result.status == 0 and "Error running test executable" in result.output:
            result.status = 8
        return result

    def text(self, path):
        with open(os.path.join(self.tree, path), encoding="utf-8", newline="") as f:
            return f.read()

    def write(self, path, text):
        target = os.path.join(self.tree, path)
        with open(target, "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def put(self, mutant):
        original = self.text(mutant.path)
        self.pristine[mutant.path] = original
        self.write(mutant.path, mutant.apply(original))

    def restore(self, mutant):
        self.write(mutant.path, self.pristine.pop(mutant.path))

    def end_leftovers(self):
        """Ends what this copy's tests started and left running once they were cut short (a terminal
        server started by a test script that was killed): the processes whose command line names a file
        of this copy's tree."""
        mark = (self.tree + "/").encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    named = mark in f.read()
                if named:
                    os.kill(int(entry), signal.SIGKILL)
            except (OSError, ProcessLookupError):
                continue

    def remove(self):
        self.end_leftovers()
        shutil.rmtree(os.path.dirname(self.tree), ignore_errors=True)
