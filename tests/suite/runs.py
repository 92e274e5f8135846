#!/usr/bin/env python3
"""Runs a page test several times in one temporary root, one run after the other.

Each run is the real shell (testshell) on the same app folder, shell.json and
XDG folders, so what one run leaves in the per-user folder (places.json,
.window-state.json) is what the next one reads. Every run gets the params of
its --run with `run` (its number from 1), `tmp` and `identifier` added. A run is given as a
JSON object:
  {"params": {...}}                 the page reports its cases as usual
  {"before": "shell command"}       run first, with {tmp} and {config} (the
                                    per-user folder) replaced; must succeed
  {"kill_on": "text"}               the run is killed (SIGKILL) once the text
                                    appears in the shell's output (the page
                                    logs it); it reports nothing
All runs share one display: without DISPLAY the driver runs itself under
--display-wrapper. Exits non-zero when a run fails. See tests/support/README.md
for the rest of a run (run_page_test.py).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import run_page_test  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--testshell", required=True)
    p.add_argument("--app", required=True)
    p.add_argument("--shell-json-text")
    p.add_argument("--identifier", default="app.brindlemoss.desktop")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    p.add_argument("--timeout", type=float, default=90, help="seconds per run")
    p.add_argument("--display-wrapper")
    p.add_argument("--run", action="append", default=[], required=True, help="one run, as a JSON object")
    return p.parse_args()


def page_args(args):
    """The arguments run_page_test.prepare expects."""
    return argparse.Namespace(app=args.app, shell_json=None, shell_json_text=args.shell_json_text, params="{}",
                              dialogs=None, recorder=False, copy=[], env=args.env)


def report(results):
    passed = failed = 0
    for r in results if isinstance(results, list) else []:
        if isinstance(r, dict) and r.get("ok") is True:
            passed += 1
            print("ok    %s" % r.get("name"))
        else:
            failed += 1
            print("FAIL  %s" % (r.get("name") if isinstance(r, dict) else repr(r)))
            for line in str(r.get("message", "") if isinstance(r, dict) else "").splitlines():
                print("        " + line)
    return passed, failed


def one_run(args, tmp, env, number, plan):
    config = os.path.join(env["XDG_CONFIG_HOME"], args.identifier)
    if plan.get("before"):
        command = plan["before"].replace("{tmp}", tmp).replace("{config}", config)
        done = subprocess.run(["sh", "-c", command], env=env, cwd=tmp, timeout=60)
        if done.returncode != 0:
            return "its before-command failed: " + command
    params = dict(plan.get("params", {}))
    params.update(run=number, tmp=tmp, identifier=args.identifier)
    env = dict(env, PN_TEST_PARAMS=json.dumps(params))
    results_path = os.path.join(tmp, "results-%d.json" % number)
    env["PN_TEST_RESULTS"] = results_path
    log_path = os.path.join(tmp, "shell-%d.log" % number)
    kill_on = plan.get("kill_on")
    killed = False
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([os.path.abspath(args.testshell)], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + args.timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if kill_on:
                with open(log_path, "rb") as f:
                    if kill_on.encode() in f.read():
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                        killed = True
                        break
            time.sleep(0.05)
        timed_out = proc.poll() is None
        if timed_out:
            run_page_test.stop(proc)
    problem = None
    if timed_out:
        problem = "timed out after %.0f s" % args.timeout
    elif kill_on:
        if not killed:
            problem = "ended with code %s before it logged %r" % (proc.returncode, kill_on)
    else:
        results = None
        if os.path.exists(results_path):
            with open(results_path, encoding="utf-8") as f:
                results = json.load(f).get("results")
        passed, failed = report(results)
        if results is None:
            problem = "the page reported nothing (the shell ended with %s)" % proc.returncode
        elif passed == 0 or failed:
            problem = "%d passed, %d failed" % (passed, failed)
        elif proc.returncode != 0:
            problem = "the shell exited with code %s" % proc.returncode
    if problem:
        with open(log_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        print("---- shell output of run %d (last %d lines) ----" % (number, min(len(lines), 200)))
        for line in lines[-200:]:
            print(line)
    return problem


def main():
    args = parse_args()
    if not os.environ.get("DISPLAY") and args.display_wrapper:
        os.execvp(args.display_wrapper, [args.display_wrapper, sys.executable] + sys.argv)
    tmp = tempfile.mkdtemp(prefix="suiteruns-")
    failed = False
    try:
        env = run_page_test.prepare(page_args(args), tmp)
        for number, text in enumerate(args.run, start=1):
            plan = json.loads(text)
            started = time.monotonic()
            problem = one_run(args, tmp, env, number, plan)
            print("run %d: %s (%.1f s)" % (number, problem or "ok", time.monotonic() - started))
            if problem:
                failed = True
                break
    finally:
        if failed and os.environ.get("PN_TEST_KEEP"):
            print("kept %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
