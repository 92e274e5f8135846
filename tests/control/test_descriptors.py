"""1,100 idle connections against a shell started with the usual soft limit
of 1,024 descriptors: the shell raises its limit, the server keeps to its
bound (closing the idlest), a request with the token is answered and a new
window opens. Once with a hard limit above it, once with the hard limit at
1,024 too, where only the bound keeps descriptors for the window.

Then low limits: bursts of strangers' connections (malformed request lines,
refusals that close, and requests with the token left waiting) while windows
open: every socket of the server counts against its bound at every moment,
so each window loads its page and the program runs on; at a limit too low
for any control server, starting it fails with a text that says so and the
shell runs on."""

import os
import resource
import threading
import time

import harness as h

args = h.parse_args()
cases = h.Cases()
_, HARD = resource.getrlimit(resource.RLIMIT_NOFILE)
# The bursts below open more connections than the usual soft limit allows.
resource.setrlimit(resource.RLIMIT_NOFILE, (HARD, HARD))
RESERVE = 64  # descriptors the server leaves for everything else, at the least


def idle_then_work(hard):
    shell = h.Shell(args.testshell, wrapper=["prlimit", "--nofile=1024:%d" % hard])
    conns = []
    try:
        h.equal(shell.open_file_limit(), (hard, hard), "the shell's limit")
        before = shell.rss_mib()
        for _ in range(1100):
            conns.append(h.Conn(shell.port))
        h.until(lambda: shell.open_files() >= min(1100, hard // 2), timeout=30, what="the connections to be taken")
        # An idle connection holds no read buffer (64 KiB each would be 69 MiB).
        rise = shell.rss_mib() - before
        print("        %d descriptors open, the shell's memory rose %.1f MiB" % (shell.open_files(), rise))
        h.check(rise < 24, "1,100 idle connections took %.1f MiB" % rise)
        r = h.post(shell, "/control", h.control_message("ping", 1), timeout=10)
        h.equal(r.json(), {"id": 1, "jsonrpc": "2.0", "result": {}})
        h.equal(shell.page("openWindow", label="app-tool-1", path="second.html"), "app-tool-1")
        h.equal(shell.page("windows", who="app-tool-1", timeout=30), ["main", "app-tool-1"])
        h.check(shell.proc.poll() is None, "the shell ended")
        h.check(shell.open_files() < hard - 100, "%d descriptors of %d in use" % (shell.open_files(), hard))
    finally:
        for c in conns:
            c.close()
    code = shell.finish()
    shell.cleanup()
    h.equal(code, 0, "exit code")


if HARD > 2400:
    cases.run("soft limit 1,024, hard %d: raised, and the token's request and a new window get through" % HARD,
              idle_then_work, HARD)
cases.run("soft and hard limit 1,024: the bound keeps descriptors for the token's request and a new window",
          idle_then_work, 1024)


def server_sockets(shell):
    """How many sockets the shell held on the control port at once, the listening one left out: those in two
    readings of the connection table one after the other (one reading alone is not a snapshot), so every
    socket counted was open at the end of the first."""
    def reading():
        inodes = set()
        with open("/proc/net/tcp") as f:
            next(f)
            for line in f:
                fields = line.split()
                # A socket closed by the shell and still being shut down has no inode any more.
                if int(fields[1].split(":")[1], 16) == shell.port and fields[3] != "0A" and fields[9] != "0":
                    inodes.add(fields[9])
        return inodes
    return len(reading() & reading())


def burst(shell, n, kind):
    """n connections of one kind, each sent its bytes and left open; those the server took."""
    stranger = [("Host", "attacker.example:80"), ("Origin", "http://attacker.example")]
    conns = []
    for i in range(n):
        try:
            c = h.Conn(shell.port, timeout=10)
        except OSError:
            break  # the backlog is full: the rest knock no more
        conns.append(c)
        try:
            if kind == "malformed":
                c.send(b"NOT A REQUEST LINE\r\n\r\n")
            elif kind == "close":
                c.send(h.request_bytes("POST", "/mcp", stranger + [("Connection", "close"), ("Content-Length", "2")],
                                       b"{}"))
            else:
                body = b'{"jsonrpc":"2.0","id":%d,"method":"test/never"}' % i
                c.send(h.request_bytes("POST", "/control", h.rpc_headers(shell) +
                                       [("Content-Length", str(len(body)))], body))
        except OSError:
            pass
    return conns


def bursts_while_windows_open(limit):
    bound = min(limit // 2, limit - RESERVE)
    shell = h.Shell(args.testshell, wrapper=["prlimit", "--nofile=%d:%d" % (limit, limit)])
    peak = {"server": 0, "files": 0}
    stop = []

    def watch():
        while not stop:
            try:
                peak["server"] = max(peak["server"], server_sockets(shell))
                peak["files"] = max(peak["files"], shell.open_files())
            except OSError:
                return
            time.sleep(0.002)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        h.equal(shell.open_file_limit(), (limit, limit), "the shell's limit")
        h.equal(shell.page("listen", how="silent"), "silent")
        for round_, kind in enumerate(("malformed", "close", "waiting", "malformed", "close", "waiting")):
            conns = burst(shell, bound + 236, kind)
            label = "app-tool-%d" % (round_ + 1)
            h.equal(shell.page("openWindow", label=label, path="second.html"), label)
            h.equal(shell.page("windows", who=label, timeout=30)[-1], label, "the new window's page runs")
            if kind != "waiting":
                # Strangers hold the port: a request with the token still gets in.
                h.equal(shell.page("listen", how="mcp"), "mcp")
                r = h.post(shell, "/control", h.control_message("ping", 1), timeout=30)
                h.equal(r.json(), {"id": 1, "jsonrpc": "2.0", "result": {}})
                h.equal(shell.page("listen", how="silent"), "silent")
            for c in conns:
                c.abort()
            h.check(shell.proc.poll() is None, "the shell ended")
        h.until(lambda: server_sockets(shell) == 0, timeout=10, what="the server's sockets to close")
    finally:
        stop.append(True)
        watcher.join()
    print("        at most %d sockets of the server (bound %d), %d descriptors in all (limit %d)" % (
        peak["server"], bound, peak["files"], limit))
    h.check(peak["server"] <= bound, "the server held %d sockets, over its bound of %d" % (peak["server"], bound))
    h.check(peak["files"] < limit, "%d descriptors open at the limit of %d" % (peak["files"], limit))
    code = shell.finish()
    shell.cleanup()
    h.equal(code, 0, "exit code")


for limit_ in (128, 512):
    cases.run("limit %d: bursts of strangers' connections while windows open; every window loads, the program "
              "runs on" % limit_, bursts_while_windows_open, limit_)


@cases.case("limit 64: too low for a control server; starting it says so and the shell runs on")
def _():
    shell = h.Shell(args.testshell, start_control=False, wrapper=["prlimit", "--nofile=64:64"])
    value = shell.rendezvous.info.get(timeout=60)
    h.equal(value, {"error": "the open-file limit (64) is too low for the control server", "code": "error"})
    h.equal(shell.page("openWindow", label="app-tool-1", path="second.html"), "app-tool-1")
    h.equal(shell.page("windows", who="app-tool-1", timeout=30)[-1], "app-tool-1")
    code = shell.finish()
    shell.cleanup()
    h.equal(code, 0, "exit code")


cases.finish()
