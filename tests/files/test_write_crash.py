#!/usr/bin/env python3
"""A shell killed while it writes a large file leaves the target whole.

The real shell (testshell) runs the page app/crash.js, which writes a 200 MiB
target (a launch file, so granted) over and over with a new pattern each
time. The shell is killed (SIGKILL, its whole process group) at moments
chosen around the write; the target must then hold exactly the pattern before
the write under way or exactly the one it was writing. A temporary file of a
killed shell may stay behind; a later write must neither fail because of it
nor take it over.

Run under scripts/with-display.sh; PN_TESTSHELL names testshell.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import run_page_test  # noqa: E402  (the page-test driver's run folder and environment)

TESTSHELL = os.environ.get("PN_TESTSHELL", "")
SIZE = 200 * 1024 * 1024
CHUNK = 1024 * 1024
STEP_TIMEOUT = 120  # generous: the machine may be loaded
WRITES = 4  # writes a run of the page makes, unless killed first
TARGET = "target.bin"
TEMP = re.compile(r"^\.target\.bin\.pn-(\d+)-(\d+)\.tmp$")


def pattern_chunk(k, length=CHUNK):
    """Bytes of pattern k from an offset that is a multiple of 256."""
    block = bytes((i + 101 * k) % 256 for i in range(256))
    return block * (length // 256)


def write_pattern(path, k, size):
    chunk = pattern_chunk(k)
    with open(path, "wb") as f:
        for _ in range(size // CHUNK):
            f.write(chunk)


def pattern_of(path, candidates, size):
    """The pattern of `candidates` that the file holds exactly, or None."""
    if os.path.getsize(path) != size:
        return None
    left = set(candidates)
    chunks = {k: pattern_chunk(k) for k in left}
    with open(path, "rb") as f:
        while left:
            data = f.read(CHUNK)
            if not data:
                break
            left = {k for k in left if chunks[k][:len(data)] == data}
    return min(left) if left else None


def describe(path, size):
    """What a file that holds no expected pattern looks like, for the failure."""
    actual = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(4)
        f.seek(max(0, actual - 4))
        tail = f.read(4)
    return f"{actual} bytes (expected {size}), first {head.hex()}, last {tail.hex()}"


class Shell:
    """One run of testshell on the crash page, its output read line by line."""

    def __init__(self, root, target, first, count, size):
        args = argparse.Namespace(
            app=os.path.join(HERE, "app"), shell_json=None, shell_json_text=None, copy=[], dialogs=None,
            recorder=False, env=[], params='{"page": "crash", "first": %d, "count": %d, "size": %d}'
            % (first, count, size))
        os.makedirs(root)
        env = run_page_test.prepare(args, root)
        self.proc = subprocess.Popen([TESTSHELL, target], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        self.ended = False
        self.lines = []
        self.changed = threading.Condition(threading.RLock())
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()

    def page_lines(self):
        with self.changed:
            return [line[len("[page] "):] for line in self.lines if line.startswith("[page] ")]

    def wait_line(self, text, timeout=STEP_TIMEOUT):
        """Waits until the page has said `text`; returns the time it was seen."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while text not in self.page_lines():
                if self.proc.poll() is not None:
                    raise AssertionError(f"the shell ended ({self.proc.returncode}) before the page said "
                                         f"{text!r}:\n" + "\n".join(self.lines[-50:]))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the page never said {text!r}:\n" + "\n".join(self.lines[-50:]))
                self.changed.wait(min(left, 0.2))
        return time.monotonic()

    def kill(self):
        """SIGKILL to the shell and everything it started (its process group),
        once: after that the group's number may belong to another."""
        if self.ended:
            return
        self.ended = True
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(STEP_TIMEOUT)
        self.reader.join(STEP_TIMEOUT)
        if not self.proc.stderr.closed:
            self.proc.stderr.close()

    def finish(self):
        try:
            code = self.proc.wait(STEP_TIMEOUT)
        finally:
            self.kill()
        return code


# The moments of the kill. Each waits from the start of the first write (the
# page's "writing" line) and returns what it saw.
def after(seconds):
    def wait(case, shell, started):
        time.sleep(max(0.0, started + seconds - time.monotonic()))
        return "%.1f s after the write began" % seconds
    return wait


def when_temp(full):
    """While the shell's temporary file fills (it holds some bytes), or once
    it holds every byte (the flush or the rename still to come)."""
    def wait(case, shell, started):
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            if shell.proc.poll() is not None:
                raise AssertionError("the shell ended before the kill")
            temp = case.temp_of(shell.proc.pid)
            if temp and temp[1] >= (SIZE if full else 1):
                return f"the temporary file held {temp[1]} bytes"
            if full and any(line.startswith("written") for line in shell.page_lines()):
                return "the write had ended before its temporary file was seen full"
            time.sleep(0.001)
        raise AssertionError("no temporary file appeared")
    return wait


def when_replaced(case, shell, started):
    """Right after the rename put a new file in the target's place (its
    folder perhaps not yet flushed)."""
    inode = os.stat(case.target).st_ino
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        if shell.proc.poll() is not None:
            raise AssertionError("the shell ended before the kill")
        if os.stat(case.target).st_ino != inode:
            return "the target had just been replaced"
        time.sleep(0.001)
    raise AssertionError("the target was never replaced")


MOMENTS = [after(0.3), after(2.0), when_temp(False), when_temp(True), when_replaced]


class WriteCrash(unittest.TestCase):

    def setUp(self):
        if not TESTSHELL or not os.path.exists(TESTSHELL):
            self.fail("PN_TESTSHELL must name testshell")
        self.tmp = tempfile.mkdtemp(prefix="pn-write-crash-")
        self.folder = os.path.join(self.tmp, "files")
        os.makedirs(self.folder)
        self.target = os.path.join(self.folder, TARGET)
        self.shells = []

    def tearDown(self):
        for shell in self.shells:
            shell.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, first, count, size):
        shell = Shell(os.path.join(self.tmp, "run%d" % len(self.shells)), self.target, first, count, size)
        self.shells.append(shell)
        return shell

    def temps(self):
        """The temporary files beside the target: {name: (pid, size, mtime_ns)}."""
        found = {}
        for entry in os.scandir(self.folder):
            m = TEMP.match(entry.name)
            if m:
                st = entry.stat(follow_symlinks=False)
                found[entry.name] = (int(m.group(1)), st.st_size, st.st_mtime_ns)
        return found

    def temp_of(self, pid):
        for name, (owner, size, _) in self.temps().items():
            if owner == pid:
                return name, size
        return None

    def test_killed_writes_leave_old_or_new_content(self):
        write_pattern(self.target, 0, SIZE)
        holds = 0  # the pattern in the target
        first = 1
        killed = set()
        for moment in MOMENTS:
            began = time.monotonic()
            shell = self.start(first, WRITES, SIZE)
            started = shell.wait_line("writing %d" % first)
            seen = moment(self, shell, started)
            shell.kill()
            killed.add(shell.proc.pid)
            at = time.monotonic()

            # The write under way when the shell died, and the pattern before it.
            last = [line for line in shell.page_lines() if line.startswith(("writing ", "written "))][-1]
            k = int(last.split()[1])
            allowed = {k} if last.startswith("written") else {k, holds if k == first else k - 1}
            found = pattern_of(self.target, allowed, SIZE)
            print(f"killed when {seen} ({at - started:.1f} s after the first write began, {at - began:.1f} s "
                  f"after the start; page: {last}): the target holds pattern {found}", file=sys.stderr)
            with self.subTest(moment=seen, last=last):
                self.assertIsNotNone(found, f"the target holds none of the patterns {sorted(allowed)}: "
                                     f"{describe(self.target, SIZE)}")
            holds = found if found is not None else holds
            first += WRITES

            for name, (pid, _, _) in self.temps().items():
                self.assertIn(pid, killed, f"{name}: not a temporary file of a killed shell")
                nanos = int(TEMP.match(name).group(2))
                self.assertTrue(nanos % 100 == 0 and nanos < 10**9, name)

        # After the crashes a write of the target succeeds, and the leftovers
        # (one from each kill while a temporary file existed) stay exactly as
        # they were: none is taken for the new write.
        leftovers = self.temps()
        self.assertGreaterEqual(len(leftovers), 2, leftovers)
        shell = self.start(first, 1, CHUNK)
        self.assertEqual(shell.finish(), 0, "\n".join(shell.lines[-50:]))
        self.assertEqual(pattern_of(self.target, {first}, CHUNK), first)
        self.assertEqual(self.temps(), leftovers)


if __name__ == "__main__":
    unittest.main(verbosity=2)
