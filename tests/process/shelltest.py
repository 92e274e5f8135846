"""Helpers for process-level tests of the real program.

Each test runs the program on its own X display (the test command runs every
test file under scripts/with-display.sh), with private XDG folders, on the
probe page in app/, which reports the files it receives through its title:
"probe {json}". Windows are read and driven with xdotool, wmctrl, xprop and
xwininfo; the state file's replacements are counted with inotify.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.abspath(os.environ["PN_PROGRAM"]) if os.environ.get("PN_PROGRAM") else ""
IDENTIFIER = os.environ.get("PN_IDENTIFIER", "app.brindlemoss.desktop")
STATE_FILE = ".window-state.json"

# Generous: the machine may be loaded.
START_TIMEOUT = 60
STEP_TIMEOUT = 30


def run(*cmd, check=True):
    """Runs a helper tool and returns its standard output."""
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=STEP_TIMEOUT)
    if check and out.returncode != 0:
        raise RuntimeError(f"{cmd} failed with {out.returncode}")
    return out.stdout


def wait_for(what, predicate, timeout=STEP_TIMEOUT, interval=0.05):
    """Polls predicate until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


# ---- Windows -------------------------------------------------------------------

def windows_named(prefix):
    out = run("xdotool", "search", "--onlyvisible", "--name", "^" + prefix, check=False)
    return [int(w) for w in out.split()]


def visible_windows_of(pid):
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
    return [int(w) for w in out.split()]


def window_title(wid):
    return run("xdotool", "getwindowname", str(wid), check=False).rstrip("\n")


def probe_state(wid):
    title = window_title(wid)
    if not title.startswith("probe "):
        return None
    return json.loads(title[len("probe "):])


def net_wm_state(wid):
    return run("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)


def is_maximized(wid):
    s = net_wm_state(wid)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in s and "_NET_WM_STATE_MAXIMIZED_HORZ" in s


def is_minimized(wid):
    return "_NET_WM_STATE_HIDDEN" in net_wm_state(wid)


def active_window():
    out = run("xdotool", "getactivewindow", check=False).strip()
    return int(out) if out else None


def _xwininfo(wid):
    info = {}
    for line in run("xwininfo", "-id", str(wid)).splitlines():
        key, _, value = line.strip().partition(":")
        info[key.strip()] = value.strip()
    return info


def inner_size(wid):
    info = _xwininfo(wid)
    return int(info["Width"]), int(info["Height"])


def frame_position(wid):
    """The top-left corner of the window manager's frame around the window."""
    tree = run("xwininfo", "-tree", "-id", str(wid))
    parent = next(line.split("Parent window id:")[1].split()[0] for line in tree.splitlines()
                  if "Parent window id:" in line)
    info = _xwininfo(int(parent, 16))
    return int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])


def unmaximize(wid):
    run("wmctrl", "-i", "-r", str(wid), "-b", "remove,maximized_vert,maximized_horz")


def maximize(wid):
    run("wmctrl", "-i", "-r", str(wid), "-b", "add,maximized_vert,maximized_horz")


def move(wid, x, y):
    run("xdotool", "windowmove", str(wid), str(x), str(y))


def resize(wid, w, h):
    run("xdotool", "windowsize", str(wid), str(w), str(h))


def minimize(wid):
    run("xdotool", "windowminimize", str(wid))


def close(wid):
    run("wmctrl", "-i", "-c", str(wid))


# ---- Counting the state file's replacements ------------------------------------

class FileWrites:
    """Records the times at which a file in a folder is replaced or closed
    after writing (inotify IN_MOVED_TO and IN_CLOSE_WRITE on its name)."""

    IN_CLOSE_WRITE = 0x00000008
    IN_MOVED_TO = 0x00000080
    IN_NONBLOCK = 0o4000

    def __init__(self, folder, name):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self._fd = libc.inotify_init1(self.IN_NONBLOCK)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        os.makedirs(folder, exist_ok=True)
        if libc.inotify_add_watch(self._fd, os.fsencode(folder), self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self._name = os.fsencode(name)
        self._lock = threading.Lock()
        self._times = []
        self._stop = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        import select
        while not self._stop:
            ready, _, _ = select.select([self._fd], [], [], 0.05)
            if not ready:
                continue
            now = time.monotonic()
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                continue
            at = 0
            while at + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                at += 16 + length
                if name == self._name:
                    with self._lock:
                        self._times.append(now)

    def times(self):
        with self._lock:
            return list(self._times)

    def count(self):
        return len(self.times())

    def close(self):
        self._stop = True
        self._thread.join()
        os.close(self._fd)


# ---- One copy of the program ----------------------------------------------------

class ShellTestCase(unittest.TestCase):
    """A private root (app + shell.json), config and runtime folders."""

    def setUp(self):
        if not PROGRAM or not os.path.exists(PROGRAM):
            self.fail("PN_PROGRAM must name the program")
        self.tmp = tempfile.mkdtemp(prefix="pn-process-")
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(self.root)
        shutil.copytree(os.path.join(HERE, "app"), os.path.join(self.root, "app"))
        with open(os.path.join(self.root, "shell.json"), "w", encoding="utf-8") as f:
            json.dump({"name": "Probe"}, f)
        self.config_home = os.path.join(self.tmp, "config")
        self.runtime = os.path.join(self.tmp, "run")
        os.makedirs(self.config_home)
        os.makedirs(self.runtime, mode=0o700)
        self.config_dir = os.path.join(self.config_home, IDENTIFIER)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        env.update(XDG_CONFIG_HOME=self.config_home, XDG_RUNTIME_DIR=self.runtime,
                   PLENWICK_DESKTOP_ROOT=os.path.join(self.root, "app"))
        env.update(extra)
        return env

    def start(self, *args, env=None, cwd=None):
        proc = subprocess.Popen([PROGRAM, *args], env=env or self.env(), cwd=cwd or self.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def start_main(self, *args, **kw):
        """Starts the program and waits until its page is ready; returns the
        process and the window `main`."""
        proc = self.start(*args, **kw)

        def ready():
            if proc.poll() is not None:
                raise AssertionError(f"the program ended early with {proc.returncode}")
            for wid in windows_named("probe "):
                state = probe_state(wid)
                if state and state.get("ready"):
                    return wid
            return None
        wid = wait_for("the probe page", ready, timeout=START_TIMEOUT)
        return proc, wid

    def wait_exit(self, proc, timeout=STEP_TIMEOUT):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def state_path(self):
        return os.path.join(self.config_dir, STATE_FILE)

    def write_state(self, text):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.state_path(), "w", encoding="utf-8") as f:
            f.write(text)

    def read_state_text(self):
        with open(self.state_path(), encoding="utf-8") as f:
            return f.read()

    def read_state(self):
        """The file's members, in file order, each as a list of (key, value)."""
        return json.loads(self.read_state_text(), object_pairs_hook=list)


def main():
    unittest.main(verbosity=2)
