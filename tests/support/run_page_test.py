#!/usr/bin/env python3
"""Runs one page test in the real shell (testshell) and reports its cases.

Makes a private root under a temporary folder:
  <tmp>/app          a copy of the test's app folder, plus pagetest.js
  <tmp>/shell.json   the test's shell configuration (none when not given)
  <tmp>/config, run, home, data, cache   XDG folders and HOME of the run
then runs testshell with PLENWICK_DESKTOP_ROOT=<tmp>/app, bounded by a
timeout, prints each case the page reported and a closing line
"N passed, M failed", and exits non-zero on any failure. See README.md.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--testshell", required=True, help="the testshell executable")
    p.add_argument("--app", required=True, help="the test's app folder (copied to <tmp>/app)")
    p.add_argument("--shell-json", help="file copied to <tmp>/shell.json")
    p.add_argument("--shell-json-text", help="text written to <tmp>/shell.json")
    p.add_argument("--params", default="{}", help="JSON object the page reads with pagetest.params(); "
                   "the driver adds tmp (the temporary root)")
    p.add_argument("--dialogs", help="JSON file of scripted dialog answers (copied; PN_TEST_DIALOGS)")
    p.add_argument("--recorder", action="store_true", help="start in recorder mode (PN_TEST_RECORDER=1)")
    p.add_argument("--copy", action="append", default=[], metavar="SRC=DEST",
                   help="copy a file or folder to <tmp>/DEST before the run")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE", help="extra environment")
    p.add_argument("--website", action="store_true",
                   help="start the test website (website.py) and reach it through its proxy")
    p.add_argument("--website-host", dest="website_hosts", action="append",
                   help="a host name the website's certificate names (repeatable; default: website.py's)")
    p.add_argument("--secret-service", choices=["real", "none"],
                   help="run the shell on a bus of its own with an unlocked gnome-keyring, or with none")
    p.add_argument("--timeout", type=float, default=90, help="seconds before the run is killed")
    p.add_argument("--display-wrapper", help="runs the shell under this command when DISPLAY is not set")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    p.add_argument("shell_args", nargs="*", help="arguments for the shell (after --); {tmp} is the temporary root")
    return p.parse_args()


def expand(text, tmp):
    """A COPY destination or shell argument as bytes: {tmp} is the temporary
    root, and {xHH} the byte HH (for names that are not UTF-8)."""
    raw = os.fsencode(text.replace("{tmp}", tmp))
    return re.sub(rb"\{x([0-9A-Fa-f]{2})\}", lambda m: bytes([int(m.group(1), 16)]), raw)


def prepare(args, tmp, website=None):
    app = os.path.join(tmp, "app")
    shutil.copytree(args.app, app, symlinks=True)
    shutil.copy(os.path.join(HERE, "pagetest.js"), os.path.join(app, "pagetest.js"))
    if args.shell_json:
        shutil.copy(args.shell_json, os.path.join(tmp, "shell.json"))
    elif args.shell_json_text is not None:
        with open(os.path.join(tmp, "shell.json"), "w", encoding="utf-8") as f:
            f.write(args.shell_json_text)
    for spec in args.copy:
        src, _, dest = spec.partition("=")
        target = os.path.join(os.fsencode(tmp), expand(dest, tmp))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.isdir(src):
            shutil.copytree(src, target, symlinks=True)
        else:
            shutil.copy(src, target)
    folders = {}
    for name in ("config", "run", "home", "data", "cache"):
        folders[name] = os.path.join(tmp, name)
        os.makedirs(folders[name], mode=0o700, exist_ok=True)
    os.chmod(folders["run"], 0o700)

    params = json.loads(args.params)
    if not isinstance(params, dict):
        raise SystemExit("--params must be a JSON object")
    params["tmp"] = tmp
    if website:
        params["website"] = {k: website.ports[k] for k in ("site", "site2", "proxy", "control")}

    env = dict(os.environ)
    env.update({
        "PLENWICK_DESKTOP_ROOT": app,
        "XDG_CONFIG_HOME": folders["config"],
        # A private runtime folder: the single-instance lock and socket of
        # one run never meet those of another.
        "XDG_RUNTIME_DIR": folders["run"],
        "HOME": folders["home"],
        "XDG_DATA_HOME": folders["data"],
        "XDG_CACHE_HOME": folders["cache"],
        "PN_TEST_TMP": tmp,
        "PN_TEST_RESULTS": os.path.join(tmp, "results.json"),
        "PN_TEST_PARAMS": json.dumps(params),
        "PN_TEST_OPENER_LOG": os.path.join(tmp, "opened.txt"),
    })
    if website:
        env.update({
            "PN_TEST_WEBSITE": str(website.ports["control"]),
            "PN_TEST_CA_FILE": website.ports["ca"],
            # The shell reaches every host through the website's proxy; the
            # webview's own loopback requests go direct.
            "HTTPS_PROXY": "http://127.0.0.1:%d" % website.ports["proxy"],
            "no_proxy": "127.0.0.1,localhost",
        })
    if args.dialogs:
        shutil.copy(args.dialogs, os.path.join(tmp, "dialogs.json"))
        env["PN_TEST_DIALOGS"] = os.path.join(tmp, "dialogs.json")
    if args.recorder:
        env["PN_TEST_RECORDER"] = "1"
    for spec in args.env:
        name, _, value = spec.partition("=")
        env[name] = value.replace("{tmp}", tmp)
    return env


def stop(proc):
    """Ends the run's process group (the shell, and the display it may run under)."""
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(wait)
            return
        except subprocess.TimeoutExpired:
            pass


def run(args, tmp, env):
    command = [os.path.abspath(args.testshell)] + [expand(a, tmp) for a in args.shell_args]
    if args.secret_service:
        command = [os.path.join(HERE, "secret-service.sh"), args.secret_service] + command
    if not env.get("DISPLAY") and args.display_wrapper:
        command = [args.display_wrapper] + command
    log_path = os.path.join(tmp, "shell.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(command, cwd=tmp, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        try:
            code = proc.wait(args.timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            stop(proc)
            code = proc.returncode
            timed_out = True
    return code, timed_out, time.monotonic() - started, log_path


def main():
    args = parse_args()
    tmp = tempfile.mkdtemp(prefix="pagetest-")
    ok = False
    website = None
    try:
        if args.website:
            sys.path.insert(0, HERE)
            from website import Website
            website = Website(folder=os.path.join(tmp, "website"), hosts=args.website_hosts)
        env = prepare(args, tmp, website)
        code, timed_out, seconds, log_path = run(args, tmp, env)

        results = None
        results_path = env["PN_TEST_RESULTS"]
        if os.path.exists(results_path):
            with open(results_path, encoding="utf-8") as f:
                results = json.load(f).get("results")

        passed = failed = 0
        problems = []
        if isinstance(results, list):
            for r in results:
                if isinstance(r, dict) and r.get("ok") is True:
                    passed += 1
                    print("ok    %s" % r.get("name"))
                else:
                    failed += 1
                    name = r.get("name") if isinstance(r, dict) else repr(r)
                    print("FAIL  %s" % name)
                    message = r.get("message", "") if isinstance(r, dict) else ""
                    for line in str(message).splitlines():
                        print("        " + line)
        if timed_out:
            problems.append("timed out after %.0f s" % args.timeout)
        if results is None:
            problems.append("the page reported no results")
            if not timed_out:
                how = "signal %d" % -code if code is not None and code < 0 else "code %s" % code
                problems.append("the shell ended with %s before the page reported" % how)
        elif passed + failed == 0:
            problems.append("the page ran no cases")
        if not timed_out and results is not None and failed == 0 and code != 0:
            problems.append("the shell exited with code %s" % code)
        for p in problems:
            print("ERROR %s" % p)
        print("%d passed, %d failed (%.1f s)" % (passed, failed, seconds))
        ok = not problems and failed == 0 and passed > 0

        if not ok or os.environ.get("PN_TEST_VERBOSE"):
            with open(log_path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
            print("---- shell output (last %d lines) ----" % min(len(lines), 200))
            for line in lines[-200:]:
                print(line)
    finally:
        if website:
            website.close()
        if args.keep or (not ok and os.environ.get("PN_TEST_KEEP")):
            print("kept %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
