#!/usr/bin/env python3
"""A second start hands its folder and arguments to the running copy."""

import fcntl
import os
import signal
import socket
import stat
import struct
import time

import shelltest
from shelltest import wait_for

TAG = 1542


def message(text, tag=TAG, length=None):
    body = text.encode() + b"\0"
    return struct.pack("<II", tag, len(body) if length is None else length) + body


class SingleInstance(shelltest.ShellTestCase):

    def socket_path(self):
        return os.path.join(self.runtime, shelltest.IDENTIFIER + "-siw")

    def make_file(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("x")
        return path

    def second_copy_env(self):
        """An environment in which reading shell.json or any state file would
        block for ever: each of them is a FIFO that nobody writes."""
        other = os.path.join(self.tmp, "second")
        if not os.path.exists(other):  # made once, for every second start of a test
            os.makedirs(os.path.join(other, "root", "app"))
            os.mkfifo(os.path.join(other, "root", "shell.json"))
            config_dir = os.path.join(other, "config", shelltest.IDENTIFIER)
            os.makedirs(config_dir)
            for name in ("grants.json", "places.json", "updates.json", shelltest.STATE_FILE):
                os.mkfifo(os.path.join(config_dir, name))
        return self.env(XDG_CONFIG_HOME=os.path.join(other, "config"),
                        PLENWICK_DESKTOP_ROOT=os.path.join(other, "root", "app"))

    def second_start(self, *args, cwd=None):
        """Runs a second copy to its end and returns its exit code."""
        proc = self.start(*args, env=self.second_copy_env(), cwd=cwd)
        deadline = time.monotonic() + shelltest.STEP_TIMEOUT
        while proc.poll() is None:
            self.assertEqual(shelltest.visible_windows_of(proc.pid), [], "the second copy showed a window")
            if time.monotonic() > deadline:
                self.fail("the second copy did not end (did it read a state file or shell.json?)")
            time.sleep(0.02)
        return proc.returncode

    def opened(self, wid):
        return shelltest.probe_state(wid)["opened"]

    def wait_opened(self, wid, batches):
        wait_for(f"the page to receive {batches}", lambda: self.opened(wid) == batches)

    def wait_forward(self, wid):
        wait_for("main to be un-minimized", lambda: not shelltest.is_minimized(wid))
        wait_for("main to have the focus", lambda: shelltest.active_window() == wid)

    def test_second_start_hands_over_its_files_and_brings_main_forward(self):
        first = self.make_file("first.bm")
        proc, wid = self.start_main(first)
        self.assertEqual(shelltest.probe_state(wid)["launch"], [first])

        shelltest.minimize(wid)
        wait_for("main to be minimized", lambda: shelltest.is_minimized(wid))
        doc = self.make_file("docs/drawing.bm")
        rel = self.make_file("docs/rel.bm")
        # Relative names resolve against the second start's own folder; options
        # and names of no file are passed over.
        code = self.second_start(doc, "--flag", "rel.bm", "missing.bm", cwd=os.path.dirname(doc))
        self.assertEqual(code, 0)
        self.wait_opened(wid, [[doc, rel]])
        self.wait_forward(wid)
        self.assertIsNone(proc.poll())

    def test_an_argument_holding_a_bar_arrives_as_two(self):
        a = self.make_file("a.bm")
        b = self.make_file("b.bm")
        _, wid = self.start_main()
        self.assertEqual(self.second_start(a + "|" + b), 0)
        self.wait_opened(wid, [[a, b]])

    def test_names_that_are_not_utf8_are_passed_over(self):
        # The running copy reads the hand-over as UTF-8, repairing what is
        # not: caf\xe9.bm (é in Latin-1) would arrive as caf\ufffd.bm, the
        # name of another file, and d\xe9 as d\ufffd, another folder.
        odd = os.path.join(os.fsencode(self.tmp), b"odd")
        for folder in (b"d\xe9", "d\ufffd".encode()):
            os.makedirs(os.path.join(odd, folder))
        made = {}
        for name in (b"caf\xe9.bm", "caf\ufffd.bm".encode(), b"d\xe9/rel.bm", "d\ufffd/rel.bm".encode(),
                     b"plain.bm", b"after.bm"):
            made[name] = os.path.join(odd, name)
            with open(made[name], "w") as f:
                f.write("x")
        text = lambda name: os.fsdecode(made[name])
        proc, wid = self.start_main()
        shelltest.minimize(wid)
        wait_for("main to be minimized", lambda: shelltest.is_minimized(wid))

        # Passed over by absolute and by relative name; the other file arrives.
        self.assertEqual(self.second_start(made[b"caf\xe9.bm"], b"caf\xe9.bm", made[b"plain.bm"], cwd=odd), 0)
        self.wait_opened(wid, [[text(b"plain.bm")]])
        self.wait_forward(wid)
        # Only an absolute name reaches past a working folder so named.
        self.assertEqual(self.second_start(b"rel.bm", made[b"after.bm"], cwd=os.path.join(odd, b"d\xe9")), 0)
        self.wait_opened(wid, [[text(b"plain.bm")], [text(b"after.bm")]])
        # Nothing else came, nor was granted: a start with no name that can
        # be passed on delivers nothing.
        self.assertEqual(self.second_start(made[b"caf\xe9.bm"], cwd=odd), 0)
        time.sleep(0.5)
        self.assertEqual(self.opened(wid), [[text(b"plain.bm")], [text(b"after.bm")]])
        self.assertIsNone(proc.poll())

    def test_a_second_start_without_files_still_brings_main_forward(self):
        _, wid = self.start_main()
        shelltest.minimize(wid)
        wait_for("main to be minimized", lambda: shelltest.is_minimized(wid))
        self.assertEqual(self.second_start(), 0)
        self.wait_forward(wid)
        # Nothing to deliver: no hook call reached the page.
        time.sleep(0.5)
        self.assertEqual(self.opened(wid), [])

    def test_a_killed_copy_leaves_no_claim_behind(self):
        proc, _ = self.start_main()
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.socket_path()).st_mode), "the dead copy's socket stays")

        # The next start runs as the single instance and serves a fresh socket.
        _, wid = self.start_main()
        doc = self.make_file("after.bm")
        self.assertEqual(self.second_start(doc), 0)
        self.wait_opened(wid, [[doc]])

    def test_the_claim_is_released_at_exit(self):
        proc, wid = self.start_main()
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)
        self.assertFalse(os.path.exists(self.socket_path()))
        _, wid = self.start_main()
        self.assertEqual(self.second_start(), 0)

    def test_a_claim_without_its_socket_lets_the_next_start_run_as_an_ordinary_copy(self):
        # Someone holds the lock but serves no socket (a copy still starting,
        # or one that is ending): the new start does not wait on it.
        lock = os.open(os.path.join(self.runtime, shelltest.IDENTIFIER + "-sim"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        doc = self.make_file("own.bm")
        proc, wid = self.start_main(doc)
        self.assertEqual(shelltest.probe_state(wid)["launch"], [doc])
        self.assertFalse(os.path.exists(self.socket_path()))
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(shelltest.STEP_TIMEOUT)
        s.connect(self.socket_path())
        return s

    def exchange(self, data):
        """Sends raw bytes, half-closes, and returns the answer (b"" when the
        running copy closed without one)."""
        with self.connect() as s:
            try:
                s.sendall(data)
                s.shutdown(socket.SHUT_WR)
            except (BrokenPipeError, ConnectionResetError):
                pass
            try:
                return s.recv(1)
            except ConnectionResetError:
                return b""

    def test_foreign_and_malformed_hand_overs_are_refused_without_harm(self):
        proc, wid = self.start_main()
        doc = self.make_file("doc.bm")
        text = f"{self.tmp}|{shelltest.PROGRAM}|{doc}"

        # Another tag: answered 1 and otherwise ignored.
        self.assertEqual(self.exchange(message(text, tag=TAG + 1)), b"\x01")
        # Oversized, empty, or shorter than announced: refused.
        self.assertIn(self.exchange(struct.pack("<II", TAG, 2 * 1024 * 1024) + b"x" * 1024), (b"\x00", b""))
        self.assertIn(self.exchange(struct.pack("<II", TAG, 0)), (b"\x00", b""))
        self.assertEqual(self.exchange(message(text, length=len(text) + 100)), b"")
        self.assertEqual(self.exchange(b"\x06\x06"), b"")

        # Another user may not hand over, even where it can reach the socket.
        if os.geteuid() == 0:
            os.chmod(self.tmp, 0o711)
            os.chmod(self.runtime, 0o711)
            os.chmod(self.socket_path(), 0o777)
            child = os.fork()
            if child == 0:
                code = 1
                try:
                    os.setgid(65534)
                    os.setuid(65534)
                    code = 0 if self.exchange(message(text)) == b"" else 2
                finally:
                    os._exit(code)
            _, status = os.waitpid(child, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, "another user's hand-over was answered")

        # A copy that sends half a message and stalls does not hold up the shell.
        stalled = self.connect()
        stalled.sendall(message(text)[:12])
        started = time.monotonic()
        other = self.make_file("other.bm")
        self.assertEqual(self.second_start(other), 0)
        self.wait_opened(wid, [[other]])  # none of the refused messages delivered anything
        # The stalled hand-over is dropped once its time is up.
        stalled.settimeout(shelltest.STEP_TIMEOUT)
        self.assertEqual(stalled.recv(1), b"")
        self.assertGreater(time.monotonic() - started, 5)
        stalled.close()
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    shelltest.main()
