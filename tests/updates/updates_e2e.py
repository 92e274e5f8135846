#!/usr/bin/env python3
"""End-to-end tests of updates, one scenario per CTest entry:

    updates_e2e.py SCENARIO

Every scenario runs the shell from a copied installation (a folder of its own holding a copy of the program),
so an update can never touch the build. The feed and the packages are served by the test website
(tests/support/website.py: HTTPS on 127.0.0.1, its CA made with openssl), which the shell's client trusts through
PN_TEST_CA_FILE (testshell only). Key pairs are made with Debian's `minisign -G -W` and packages signed with
`minisign -S` (`-l` for the legacy form). Page scenarios run testshell through tests/support/run_page_test.py on
the pages in app/; `install` and `kill` drive the program themselves.

Environment (from tests/updates/CMakeLists.txt): PN_TESTSHELL, PN_PROGRAM (the real program), PN_IDENTIFIER,
PN_SOURCE (the repository), PN_BUILD (the build folder).
"""

import base64
import gzip
import io
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("PN_SOURCE", os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from website import Website  # noqa: E402

TESTSHELL = os.environ.get("PN_TESTSHELL", "")
PROGRAM = os.environ.get("PN_PROGRAM", "")
IDENTIFIER = os.environ.get("PN_IDENTIFIER", "app.brindlemoss.desktop")
BUILD = os.environ.get("PN_BUILD", "")
RUN_PAGE_TEST = os.path.join(SOURCE, "tests", "support", "run_page_test.py")
WITH_DISPLAY = os.path.join(SOURCE, "scripts", "with-display.sh")
SHELL_STARTED = os.path.join(HERE, "shell_started.py")
FEED_PATH = "/feed/linux/x86_64/tar"  # the feed address below, its placeholders filled in
FEED = "https://127.0.0.1:{port}/feed/{{{{target}}}}/%7B%7Barch%7D%7D/{{{{bundle_type}}}}?v={{{{current_version}}}}"
USER_AGENT = "plenwick-updater/0.4.0"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- Keys, signatures, packages ----------------------------------------------------------------------


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Keys:
    """A minisign key pair made in `folder`."""

    def __init__(self, folder, name):
        self.pub_file = os.path.join(folder, name + ".pub")
        self.key_file = os.path.join(folder, name + ".key")
        self.folder = folder
        run("minisign", "-G", "-W", "-p", self.pub_file, "-s", self.key_file)

    def pub(self):
        """The key as shell.json names it: the base64 of the whole key file."""
        with open(self.pub_file, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def key_id(self):
        with open(self.pub_file, "rb") as f:
            return base64.b64decode(f.read().split(b"\n")[1])[2:10]

    def sign(self, data, legacy=False, trusted="release"):
        """The base64 of the .minisig file of `data`."""
        path = os.path.join(self.folder, "signed")
        with open(path, "wb") as f:
            f.write(data)
        run("minisign", "-S", *(["-l"] if legacy else []), "-s", self.key_file, "-m", path, "-x", path + ".minisig",
            "-t", trusted)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def minisig_lines(signature):
    return base64.b64decode(signature).decode().split("\n")


def with_lines(lines):
    return base64.b64encode("\n".join(lines).encode()).decode()


def tar_gz(entries, compress=True):
    """entries: (name, kind, data, mode); kind "file", "dir", "link" (symbolic) or "hard"."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name, kind, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.mtime = 1700000000
            if kind == "file":
                data = data if isinstance(data, bytes) else data.encode()
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
                continue
            info.type = {"dir": tarfile.DIRTYPE, "link": tarfile.SYMTYPE, "hard": tarfile.LNKTYPE}[kind]
            info.linkname = data or ""
            t.addfile(info)
    raw = buf.getvalue()
    return gzip.compress(raw, compresslevel=1, mtime=0) if compress else raw


def tree_entries(folder):
    """A folder's content as tar entries, its entries at the top."""
    out = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                out.append((rel, "link", os.readlink(path), 0o777))
            elif stat.S_ISDIR(st.st_mode):
                out.append((rel, "dir", None, stat.S_IMODE(st.st_mode)))
            else:
                with open(path, "rb") as f:
                    out.append((rel, "file", f.read(), stat.S_IMODE(st.st_mode)))
    return out


def snapshot(folder):
    """Every entry under the folder: its mode, and a file's bytes or a link's target."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    value = f.read()
            elif stat.S_ISLNK(st.st_mode):
                value = os.readlink(path)
            else:
                value = None
            out[os.path.relpath(path, folder)] = (st.st_mode, value)
    return out


def release(version, url, signature, key="linux-x86_64-tar"):
    return {"version": version, "notes": "notes", "pub_date": "2026-01-02T03:04:05Z",
            "platforms": {key: {"url": url, "signature": signature}}}


# ---- One run ------------------------------------------------------------------------------------------


class Scenario:
    """A temporary root with the test website, an installation and keys."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="pn-updates-")
        os.makedirs(os.path.join(self.tmp, "website"))
        self.site = Website(folder=os.path.join(self.tmp, "website"))
        self.port = self.site.ports["site"]
        self.ca = self.site.ports["ca"]
        os.makedirs(os.path.join(self.tmp, "keys"))
        self.keys = Keys(os.path.join(self.tmp, "keys"), "a")
        self.other_keys = Keys(os.path.join(self.tmp, "keys"), "b")
        self.started = os.path.join(self.tmp, "started")

    def close(self):
        self.site.close()
        if os.environ.get("PN_TEST_KEEP") == "1":
            print(f"kept {self.tmp}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def installation(self, name="inst", program=None, program_name="testshell", extra=None):
        """A folder holding a copy of the program (testshell by default) and a VERSION."""
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        shutil.copy2(program or TESTSHELL, os.path.join(folder, program_name))
        with open(os.path.join(folder, "VERSION"), "w") as f:
            f.write("0.4.0")
        for rel, text in (extra or {}).items():
            os.makedirs(os.path.dirname(os.path.join(folder, rel)), exist_ok=True)
            with open(os.path.join(folder, rel), "w") as f:
                f.write(text)
        return folder

    def shell_json(self, pubkey=None, auto=False, endpoint=None, path="shell.json"):
        config = {"name": "Update tests", "updates": {
            "endpoint": endpoint if endpoint is not None else FEED.format(port=self.port),
            "pubkey": pubkey if pubkey is not None else self.keys.pub(), "auto": auto}}
        file = os.path.join(self.tmp, path)
        with open(file, "w") as f:
            json.dump(config, f)
        return file

    def script_program(self):
        """A program file that records that it was started."""
        return f"#!/bin/sh\necho started > '{self.started}'\n"

    def package(self, program_name="testshell", version="0.5.0", extra=(), program=None):
        entries = [(program_name, "file", program if program is not None else self.script_program(), 0o755),
                   ("app", "dir", None, 0o755), ("app/index.html", "file", "<p>new</p>", 0o644),
                   ("shell.json", "file", "{}", 0o644), ("VERSION", "file", version, 0o644)]
        return tar_gz(entries + list(extra))

    def page(self, program, page, shell_json=None, params=None, dialogs=None, env=(), timeout=90, native=False):
        """Runs a page of app/ in the copied testshell; True when every case passed."""
        params = dict(params or {}, page=page, identifier=IDENTIFIER)
        cmd = [sys.executable, RUN_PAGE_TEST, "--testshell", program, "--app", os.path.join(HERE, "app"),
               "--timeout", str(timeout), "--params", json.dumps(params), "--display-wrapper", WITH_DISPLAY,
               "--env", f"PN_TEST_CA_FILE={self.ca}"]
        if shell_json:
            cmd += ["--shell-json", shell_json]
        if dialogs is not None:
            file = os.path.join(self.tmp, "dialogs.json")
            with open(file, "w") as f:
                json.dump(dialogs, f)
            cmd += ["--dialogs", file]
        if native:
            cmd += ["--env", "PN_TEST_NATIVE_DIALOGS=1"]
        for e in env:
            cmd += ["--env", e]
        return subprocess.run(cmd).returncode == 0

    def feed_requests(self):
        return self.site.requests(path=FEED_PATH)

    def check_feed_requests(self, count):
        requests = self.feed_requests()
        check(len(requests) == count, f"{len(requests)} feed requests, not {count}")
        for r in requests:
            headers = {k.lower(): v for k, v in r["headers"]}
            check(r["method"] == "GET", r)
            check(r["path"] == FEED_PATH + "?v=0.4.0", f"the feed was asked at {r['path']}")
            check(headers.get("accept") == "application/json", f"Accept: {headers.get('accept')}")
            check(headers.get("user-agent") == USER_AGENT, f"User-Agent: {headers.get('user-agent')}")
        return requests


# ---- Scenarios ----------------------------------------------------------------------------------------


def scenario_bridge(s):
    inst = s.installation()
    program = os.path.join(inst, "testshell")
    newer = release("v0.5.0", s.url("/pkg/never"), "c2ln")
    s.site.script(FEED_PATH, [
        {"status": 204},
        {"status": 404, "json": {"error": "no"}},
        {"json": release("0.4.0", s.url("/pkg/never"), "c2ln")},
        {"redirect": s.url("/feed/moved")},
        {"redirect": f"http://127.0.0.1:{s.port}/feed/plain"},
        {"json": newer},
        {"json": newer},
        {"json": newer},
        {"status": 204},
        {"json": {"version": "0.5.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}}},
        {"body": "<html>not a release</html>", "headers": {"Content-Type": "text/html"}},
    ])
    s.site.script("/feed/moved", [{"json": release("0.4.0", s.url("/pkg/never"), "c2ln")}])
    ok = s.page(program, "bridge", shell_json=s.shell_json())
    check(ok, "the page's cases failed")
    s.check_feed_requests(11)
    check(len(s.site.requests(path="/feed/moved")) == 1, "the https redirect was not followed")
    check(s.site.requests(path="/feed/plain") == [], "the http redirect was followed")
    check(s.site.requests(path="/pkg/never") == [], "a package was asked for")


def scenario_no_feed(s):
    inst = s.installation()
    program = os.path.join(inst, "testshell")
    for endpoint, expect in ((f"http://127.0.0.1:{s.port}/feed", "off"), ("HTTPS://127.0.0.1/feed", "off"),
                             ("https://", "bad"), ("https://[::1/feed", "bad")):
        ok = s.page(program, "no_feed", shell_json=s.shell_json(endpoint=endpoint), params={"expect": expect})
        check(ok, f"{endpoint}: the page's cases failed")
    ok = s.page(program, "no_feed", shell_json=s.shell_json(pubkey=" \u3000 "), params={"expect": "off"})
    check(ok, "a key of white space: the page's cases failed")
    check(s.site.requests() == [], "the website was asked")


def scenario_refusals(s):
    inst = s.installation(extra={"app/keep.txt": "old content"})
    program = os.path.join(inst, "testshell")
    before = snapshot(inst)
    keys, other = s.keys, s.other_keys
    good = s.package()
    sig = keys.sign(good)

    lines = minisig_lines(other.sign(good))
    raw = bytearray(base64.b64decode(lines[1]))
    raw[2:10] = keys.key_id()
    rewritten = with_lines([lines[0], base64.b64encode(bytes(raw)).decode()] + lines[2:])
    edited = minisig_lines(sig)
    edited[2] += " edited"
    flipped = bytearray(good)
    flipped[len(flipped) // 2] ^= 0x01
    plain_tar = tar_gz([("testshell", "file", s.script_program(), 0o755), ("VERSION", "file", "0.5.0", 0o644)],
                       compress=False)
    outside = os.path.join(s.tmp, "outside")
    cases = [
        # (what, package bytes, signature, package answer, error or result)
        ("another key", good, other.sign(good), None, "install: the package was signed with another key"),
        ("another key with its key id rewritten", good, rewritten, None,
         "install: the package's signature does not verify"),
        ("one flipped package byte", bytes(flipped), sig, None, "install: the package's signature does not verify"),
        ("the trusted comment edited after signing", good, with_lines(edited), None,
         "install: the signature's trusted comment does not verify"),
        ("a legacy signature of another key", good, other.sign(good, legacy=True), None, "install: the package was"),
        ("an undecodable signature", good, "bm90IGEgc2lnbmF0dXJl", None, "install: the signature is not a minisign"),
        ("a truncated download", good, sig,
         {"body_b64": base64.b64encode(good).decode(), "length": len(good) + 4096, "close": True},
         "install: "),
        ("404 on the package", good, sig, {"status": 404, "body": "gone"},
         "install: Download request failed with status: 404"),
        ("a redirect of the package to http", good, sig, {"redirect": f"http://127.0.0.1:{s.port}/pkg/plain"},
         "install: "),
        ("a signed file that is not a tar.gz", plain_tar, keys.sign(plain_tar), None,
         "install: invalid updater binary format"),
        ("an entry with ../", s.package(extra=[("../escaped", "file", "x", 0o644)]), None, None,
         "install: the package holds an entry outside its top"),
        ("an absolute path", s.package(extra=[(outside, "file", "x", 0o644)]), None, None,
         "install: the package holds an entry outside its top"),
        ("a link leading out", s.package(extra=[("app/out", "link", "../../..", 0o777)]), None, None,
         "install: the package holds a link that leads out of it"),
        ("no program file", tar_gz([("app", "dir", None, 0o755), ("VERSION", "file", "0.5.0", 0o644)]), None, None,
         "install: the package holds no program file"),
        ("a VERSION of an older release", s.package(version="0.3.0"), None, None,
         "install: the package's VERSION is not 0.5.0"),
        ("a program that cannot start", s.package(program=b"\x7fELF but no program"), None, None,
         "install: cannot start"),
    ]
    feed_answers, page_cases = [], []
    for i, (what, data, signature, answer, error) in enumerate(cases):
        path = f"/pkg/{i}.tar.gz"
        feed_answers.append({"json": release("0.5.0", s.url(path), signature or keys.sign(data))})
        s.site.script(path, [answer or {"body_b64": base64.b64encode(data).decode(),
                                        "headers": {"Content-Type": "application/octet-stream"}}])
        page_cases.append({"what": what, "error": error, "second_start": what == "a program that cannot start"})
    # An older or equal release is current: no package is asked for.
    for version in ("0.4.0", "v0.3.9", "0.4.0+build.2"):
        feed_answers.append({"json": release(version, s.url("/pkg/current.tar.gz"), sig)})
        page_cases.append({"what": f"release {version} is current", "result": "current"})
    s.site.script(FEED_PATH, feed_answers)
    s.site.script("/pkg/current.tar.gz", [{"body_b64": base64.b64encode(good).decode()}], repeat=True)

    doc = os.path.join(s.tmp, "doc.bm")
    with open(doc, "w") as f:
        f.write("x")
    ok = s.page(program, "refusals", shell_json=s.shell_json(), timeout=240,
                params={"cases": page_cases, "program": program, "doc": doc})
    check(ok, "the page's cases failed")
    s.check_feed_requests(len(page_cases))
    for i, case in enumerate(cases):
        requests = s.site.requests(path=f"/pkg/{i}.tar.gz")
        check(len(requests) == 1, f"{case[0]}: {len(requests)} package requests")
        headers = {k.lower(): v for k, v in requests[0]["headers"]}
        check(headers.get("accept") == "application/octet-stream", f"{case[0]}: Accept {headers.get('accept')}")
    check(s.site.requests(path="/pkg/current.tar.gz") == [], "a package was asked for a current release")
    check(s.site.requests(path="/pkg/plain") == [], "the package's http redirect was followed")

    # An undecodable key: another build, the same refusal.
    s.site.script(FEED_PATH, [{"json": release("0.5.0", s.url("/pkg/0.tar.gz"), sig)}])
    s.site.script("/pkg/0.tar.gz", [{"body_b64": base64.b64encode(good).decode()}])
    ok = s.page(program, "refusals", shell_json=s.shell_json(pubkey="bm90IGEga2V5"),
                params={"cases": [{"what": "an undecodable key", "error": "install: the public key"}]})
    check(ok, "the undecodable key's case failed")

    check(snapshot(inst) == before, "the program's folder changed")
    left = [n for n in os.listdir(s.tmp) if n.startswith(".inst.")]
    check(left == [], f"work folders were left beside the installation: {left}")
    check(not os.path.exists(os.path.join(s.tmp, "escaped")) and not os.path.exists(outside),
          "an entry was written outside the package's folder")
    time.sleep(0.5)
    check(not os.path.exists(s.started), "a refused package's program was started")


def scenario_startup(s):
    """The start-up check: no sooner than 30 s after start, silent when there is no newer release."""
    inst = s.installation()
    program = os.path.join(inst, "testshell")
    s.site.script(FEED_PATH, [{"json": release("0.4.0", s.url("/pkg/never"), "c2ln")}], repeat=True)
    loaded = os.path.join(s.tmp, "loaded")
    signal_file = os.path.join(s.tmp, "checked")
    seen = {}

    def watch():
        try:
            seen["requests"] = s.site.wait(path=FEED_PATH, timeout=80)
        except Exception as e:  # reported below
            seen["error"] = str(e)
        with open(signal_file, "w") as f:
            f.write("x")

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    ok = s.page(program, "wait", shell_json=s.shell_json(auto=True), timeout=120,
                params={"what": "the start-up check runs silently", "loaded": loaded, "until_file": signal_file,
                        "shell_started": SHELL_STARTED})
    watcher.join(5)
    check("error" not in seen, f"no start-up check reached the feed: {seen.get('error')}")
    check(ok, "the page's case failed")
    requests = s.check_feed_requests(1)
    with open(loaded) as f:
        started_at = float(f.read())
    after = requests[0]["time"] - started_at
    print(f"the start-up check reached the feed {after:.2f} s after the shell started")
    check(after >= 30, f"the start-up check came {after:.2f} s after the shell started")


def scenario_startup_off(s):
    """setAuto(false) stored in one run: the next start never checks."""
    inst = s.installation()
    program = os.path.join(inst, "testshell")
    s.site.script(FEED_PATH, [{"status": 204}], repeat=True)
    config = s.shell_json(auto=True)
    loaded = os.path.join(s.tmp, "loaded")
    config_home = os.path.join(s.tmp, "config")  # one per-user folder for both runs
    env = [f"XDG_CONFIG_HOME={config_home}"]
    ok = s.page(program, "wait", shell_json=config, env=env,
                params={"what": "setAuto(false) is stored", "loaded": loaded, "set_auto": False,
                        "shell_started": SHELL_STARTED})
    check(ok, "the first run's case failed")
    with open(os.path.join(config_home, IDENTIFIER, "updates.json")) as f:
        check(f.read() == '{"auto":false}', "updates.json does not hold the choice")
    ok = s.page(program, "wait", shell_json=config, env=env, timeout=120,
                params={"what": "no start-up check after setAuto(false)", "loaded": loaded, "stay_ms": 38000,
                        "shell_started": SHELL_STARTED})
    check(ok, "the second run's case failed")
    check(s.feed_requests() == [], "a start-up check reached the feed")


def scenario_native_dialogs(s):
    inst = s.installation()
    program = os.path.join(inst, "testshell")
    newer = release("0.5.0", s.url("/pkg/never"), "c2ln")
    s.site.script(FEED_PATH, [{"json": newer}, {"json": newer}, {"status": 204}])
    ok = s.page(program, "native", shell_json=s.shell_json(), native=True,
                params={"answer_dialog": os.path.join(HERE, "answer_dialog.sh")})
    check(ok, "the page's cases failed")
    s.check_feed_requests(3)
    check(s.site.requests(path="/pkg/never") == [], "a package was asked for")


def program_env(s):
    env = dict(os.environ)
    for name in ("config", "run", "home", "data", "cache", "work"):
        os.makedirs(os.path.join(s.tmp, name), exist_ok=True)
    os.chmod(os.path.join(s.tmp, "run"), 0o700)
    env.update(XDG_CONFIG_HOME=os.path.join(s.tmp, "config"), XDG_RUNTIME_DIR=os.path.join(s.tmp, "run"),
               HOME=os.path.join(s.tmp, "home"), XDG_DATA_HOME=os.path.join(s.tmp, "data"),
               XDG_CACHE_HOME=os.path.join(s.tmp, "cache"), PN_TEST_CA_FILE=s.ca)
    env.pop("PLENWICK_DESKTOP_ROOT", None)
    return env


def window_of(title_prefix, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title_prefix],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        if out:
            return int(out[0])
        time.sleep(0.1)
    raise Failure(f"no window titled {title_prefix!r}")


def title_of(wid):
    return subprocess.run(["xdotool", "getwindowname", str(wid)], stdout=subprocess.PIPE, text=True).stdout.strip()


OLD_PAGE = """<!doctype html><meta charset="utf-8"><title>old</title><script>
plenwickDesktop.updates.check().then((r) => { document.title = "old answered " + r; },
                                     (e) => { document.title = "old failed " + e.message; });
</script>"""

NEW_PAGE = """<!doctype html><meta charset="utf-8"><title>new</title><script>
plenwickDesktop.launchFiles().then((files) => { document.title = "new " + JSON.stringify(files); },
                                   (e) => { document.title = "new failed " + e.message; });
</script>"""


def make_installation(s, folder, page):
    """An installed 0.4.0 in `folder`: the test build as the program (only it trusts the test CA), `page` as
    its app, the run's shell.json and VERSION."""
    os.makedirs(os.path.join(folder, "app"))
    shutil.copy2(TESTSHELL, os.path.join(folder, "brindlemoss"))
    with open(os.path.join(folder, "app", "index.html"), "w") as f:
        f.write(page)
    shutil.copy(s.shell_json(), os.path.join(folder, "shell.json"))
    with open(os.path.join(folder, "VERSION"), "w") as f:
        f.write("0.4.0")


def scenario_install(s):
    """The whole installation: the real dialog answered "Install now", the process ends with 0, the folder holds
    exactly the package (the real program, a new page) and the new program starts with the first start's
    relative file argument, resolved in the same working folder."""
    inst = os.path.join(s.tmp, "brindlemoss")
    make_installation(s, inst, OLD_PAGE)

    new = os.path.join(s.tmp, "new")
    os.makedirs(os.path.join(new, "app"))
    shutil.copy2(PROGRAM, os.path.join(new, "brindlemoss"))
    with open(os.path.join(new, "app", "index.html"), "w") as f:
        f.write(NEW_PAGE)
    with open(os.path.join(new, "shell.json"), "w") as f:
        f.write('{"name": "new"}')
    with open(os.path.join(new, "VERSION"), "w") as f:
        f.write("0.5.0")
    package = tar_gz(tree_entries(new))
    s.site.script(FEED_PATH, [{"json": release("v0.5.0", s.url("/pkg/brindlemoss.tar.gz"), s.keys.sign(package))}])
    s.site.script("/pkg/brindlemoss.tar.gz", [{"body_b64": base64.b64encode(package).decode()}])

    env = program_env(s)
    env["PN_TEST_NATIVE_DIALOGS"] = "1"
    work = os.path.join(s.tmp, "work")
    with open(os.path.join(work, "drawing.bm"), "w") as f:
        f.write("x")
    old = subprocess.Popen([os.path.join(inst, "brindlemoss"), "drawing.bm"], cwd=work, env=env,
                           start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    new_pid = None
    try:
        subprocess.run([os.path.join(HERE, "answer_dialog.sh"), "Update available", "Tab", "Return"], check=True)
        code = old.wait(timeout=120)
        check(code == 0, f"the old program ended with {code}")
        check(snapshot(inst) == snapshot(new), "the folder does not hold exactly the package's files")
        check([n for n in os.listdir(s.tmp) if n.startswith(".brindlemoss.")] == [], "work folders were left")
        wid = window_of("new ")
        new_pid = int(subprocess.run(["xdotool", "getwindowpid", str(wid)], stdout=subprocess.PIPE,
                                     text=True).stdout.strip())
        deadline = time.monotonic() + 30
        while title_of(wid) == "new" and time.monotonic() < deadline:
            time.sleep(0.1)
        title = title_of(wid)
        check(title == "new " + json.dumps([os.path.join(work, "drawing.bm")], separators=(",", ":")),
              f"the new program's page says {title!r}")
        check(os.readlink(f"/proc/{new_pid}/exe") == os.path.join(inst, "brindlemoss"), "another program runs")
        subprocess.run(["wmctrl", "-i", "-c", str(wid)], check=False)
    finally:
        if old.poll() is None:
            os.killpg(old.pid, signal.SIGKILL)
            old.wait()
        if new_pid:
            deadline = time.monotonic() + 15
            while os.path.exists(f"/proc/{new_pid}") and time.monotonic() < deadline:
                time.sleep(0.1)
            if os.path.exists(f"/proc/{new_pid}"):
                os.kill(new_pid, signal.SIGKILL)


def scenario_kill(s):
    """A kill -9 at random points of a large package's unpack and swap leaves the folder wholly old or wholly
    new; what a killed attempt leaves beside it is removed by the next one."""
    page = """<!doctype html><meta charset="utf-8"><title>old</title><script>
plenwickDesktop.updates.check();</script>"""
    old = os.path.join(s.tmp, "old")
    make_installation(s, old, page)

    rng = random.Random(int(os.environ.get("PN_KILL_SEED", str(int(time.time())))))
    extra = [("app/data", "dir", None, 0o755)]
    extra += [(f"app/data/{i:04}.bin", "file", rng.randbytes(2048), 0o644) for i in range(1500)]
    extra.append(("app/big.bin", "file", rng.randbytes(24 << 20), 0o644))
    package = s.package(program_name="brindlemoss", program="#!/bin/sh\nexit 0\n", extra=extra)
    s.site.script(FEED_PATH, [{"json": release("0.5.0", s.url("/pkg/big.tar.gz"), s.keys.sign(package))}],
                  repeat=True)
    s.site.script("/pkg/big.tar.gz", [{"body_b64": base64.b64encode(package).decode()}], repeat=True)
    expected = os.path.join(s.tmp, "expected")
    with tarfile.open(fileobj=io.BytesIO(package)) as t:
        t.extractall(expected)
    new_tree = snapshot(expected)

    env = program_env(s)
    dialogs = os.path.join(s.tmp, "accept.json")
    with open(dialogs, "w") as f:
        json.dump([True], f)
    env["PN_TEST_DIALOGS"] = dialogs
    inst = os.path.join(s.tmp, "inst")
    outcomes = []

    def attempt(kill_after):
        """Runs the old program; kills it `kill_after` seconds after its package request (None: never)."""
        seen = len(s.site.requests(path="/pkg/big.tar.gz"))
        proc = subprocess.Popen([os.path.join(inst, "brindlemoss")], cwd=os.path.join(s.tmp, "work"), env=env,
                                start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            s.site.wait(path="/pkg/big.tar.gz", count=seen + 1, timeout=60)
            asked = time.monotonic()
            if kill_after is None:
                code = proc.wait(timeout=120)
                check(code == 0, f"the installing program ended with {code}")
                return time.monotonic() - asked
            time.sleep(kill_after)
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return kill_after
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def fresh_old():
        shutil.rmtree(inst, ignore_errors=True)
        shutil.copytree(old, inst, symlinks=True)

    # One whole attempt: how long download, check, unpack and swap take.
    fresh_old()
    old_tree = snapshot(inst)
    duration = attempt(None)
    check(snapshot(inst) == new_tree, "the uninterrupted attempt did not install the package")
    print(f"an uninterrupted installation took {duration:.2f} s after the package request")
    fresh_old()
    for i in range(int(os.environ.get("PN_KILL_ROUNDS", "10"))):
        kill_after = rng.uniform(0, duration * 1.1)
        attempt(kill_after)
        tree = snapshot(inst)
        state = "old" if tree == old_tree else "new" if tree == new_tree else None
        check(state is not None, f"killed {kill_after:.2f} s in, the folder is neither wholly old nor wholly new")
        left = [n for n in os.listdir(s.tmp) if n.startswith(".inst.")]
        outcomes.append((round(kill_after, 2), state, len(left)))
        if state == "new":
            fresh_old()
    print("kills (seconds after the package request, folder, work folders left):", outcomes)
    # A last whole attempt removes whatever the killed ones left.
    fresh_old()
    attempt(None)
    check(snapshot(inst) == new_tree, "the last attempt did not install")
    left = [n for n in os.listdir(s.tmp) if n.startswith(".inst.")]
    check(left == [], f"work folders were left: {left}")


def scenario_package_target(s):
    """The build's update_package target makes a package the updater accepts."""
    run("cmake", "--build", BUILD, "--target", "update_package")
    folder = os.path.join(BUILD, "package")
    names = [n for n in os.listdir(folder) if n.endswith(".tar.gz")]
    check(len(names) == 1, f"packages: {names}")
    with tarfile.open(os.path.join(folder, names[0])) as t:
        members = {m.name: m for m in t.getmembers()}
        program = os.path.basename(PROGRAM)
        tops = {n.split("/")[0] for n in members}
        check(tops == {program, "app", "shell.json", "VERSION"}, f"the package's top holds {sorted(tops)}")
        check(all(not n.startswith("/") and ".." not in n.split("/") for n in members), "a name leads out")
        check(members[program].isfile() and members[program].mode & 0o100, "the program is not executable")
        check(t.extractfile("VERSION").read() == b"0.4.0", "VERSION does not hold the version alone")
        check(members["app/index.html"].isfile(), "no app/index.html")
    with open(os.path.join(folder, names[0]), "rb") as f:
        check(f.read(2) == b"\x1f\x8b", "not gzip")


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in SCENARIOS:
        print(f"usage: {sys.argv[0]} {'|'.join(SCENARIOS)}", file=sys.stderr)
        return 2
    s = Scenario()
    try:
        SCENARIOS[sys.argv[1]](s)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        s.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
