"""The end of the event loop while 200 requests wait for the hub, three
times: every client gets its "Internal error" or a closed connection, and
the shell ends with code 0 (under AddressSanitizer: without a report)."""

import harness as h

args = h.parse_args()
cases = h.Cases()


def quit_with_requests_waiting():
    shell = h.Shell(args.testshell)
    h.equal(shell.page("listen", how="silent"), "silent")
    waiting = []
    for i in range(200):
        c = h.Conn(shell.port, timeout=30)
        body = b'{"jsonrpc":"2.0","id":%d,"method":"test/never"}' % i
        c.send(h.request_bytes("POST", "/control", h.rpc_headers(shell) + [("Content-Length", str(len(body)))], body))
        waiting.append(c)
    seen = []
    h.until(lambda: seen.extend(shell.page("seen")) or len(seen) >= 200, timeout=60, what="200 requests at the hub")
    code = shell.finish()
    answered = 0
    for i, c in enumerate(waiting):
        try:
            r = c.response()
        except (EOFError, ConnectionError):
            continue
        finally:
            c.close()
        h.equal((r.status, r.json()), (200, h.rpc_error(-32603, "Internal error", i)))
        answered += 1
    print("        %d of 200 answered before the end" % answered)
    if code != 0:
        shell.print_log()
    shell.cleanup()
    h.equal(code, 0, "exit code")


for run in range(3):
    cases.run("run %d: the event loop ends with 200 requests waiting" % (run + 1), quit_with_requests_waiting)
cases.finish()
