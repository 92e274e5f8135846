"""1,100 idle connections against a shell started with the usual soft limit
of 1,024 descriptors: the shell raises its limit, the server keeps to its
bound (closing the idlest), a request with the token is answered and a new
window opens. Once with a hard limit above it, once with the hard limit at
1,024 too, where only the bound keeps descriptors for the window."""

import resource

import harness as h

args = h.parse_args()
cases = h.Cases()
_, HARD = resource.getrlimit(resource.RLIMIT_NOFILE)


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
cases.finish()
