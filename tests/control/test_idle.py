"""The shell left idle after a request went through the hub page: about ten
seconds later JavaScriptCore tears down the JavaScript VM of the shell's own
process (not the page's) from the main loop. The shell keeps running through
40 s of idleness, still hands requests to the hub afterwards, ends with code
0, and (in the sanitizer builds) writes no report."""

import glob
import os
import time

import harness as h

IDLE_SECONDS = 40

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()


def report_files():
    """The sanitizer reports the shell's process wrote (log_path.<program>.<pid>)."""
    found = []
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        for option in os.environ.get(variable, "").split(":"):
            if option.startswith("log_path="):
                found += glob.glob("%s.*.%d" % (option[len("log_path="):], shell.pid))
    return sorted(set(found))


def ping(id_):
    r = h.post(shell, "/control", h.control_message("ping", id_))
    h.equal((r.status, r.json()), (200, {"id": id_, "jsonrpc": "2.0", "result": {}}))


@cases.case("one request through the hub, then %d s idle: the shell runs on and still answers" % IDLE_SECONDS)
def _():
    ping("before")
    started = time.monotonic()
    while time.monotonic() - started < IDLE_SECONDS:
        code = shell.proc.poll()
        h.check(code is None, "the shell ended with code %s after %.1f s idle" % (code, time.monotonic() - started))
        time.sleep(0.5)
    ping("after")


code = shell.finish()
reports = report_files()
for path in reports:
    with open(path, errors="replace") as f:
        print("---- %s\n%s" % (path, f.read()[:20000]))
if code != 0 or reports:
    shell.print_log()
shell.cleanup()
cases.run("the shell ends with code 0 and no sanitizer report", lambda: h.equal((code, reports), (0, [])))
cases.finish()
