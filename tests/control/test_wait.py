"""The one real 120-second case: a listener that never replies. A request
and a notification sent together both wait the full 120 seconds; then the
request gets "Internal error" with its id and the notification 202, and a
late reply changes nothing."""

import time

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()


@cases.case("a request and a notification the page never answers: after 120 s, Internal error and 202")
def _():
    key = h.initialize(shell)
    h.equal(shell.page("listen", how="silent"), "silent")
    started = time.monotonic()
    request = h.background(h.post, shell, "/control", h.control_message("ping", "waits"), timeout=150)
    notification = h.background(h.post, shell, "/mcp", h.control_message("notifications/progress", None),
                                [("Mcp-Session-Id", key)], timeout=150)
    r = request.result(150)
    took = time.monotonic() - started
    h.check(119 <= took <= 135, "answered after %.1f s" % took)
    h.equal((r.status, r.json()), (200, h.rpc_error(-32603, "Internal error", "waits")))
    n = notification.result(20)
    h.check(time.monotonic() - started >= 119, "the notification did not wait")
    h.equal((n.status, n.body), (202, b""))
    # Ids 1 (the initialize), 2 and 3 no longer wait: late replies are dropped.
    for id_ in (2, 3):
        h.equal(shell.page("reply", id=id_, answer="late"), None)
    shell.page("listen", how="mcp")
    h.equal(h.post(shell, "/control", h.control_message("ping", 1)).json(), {"id": 1, "jsonrpc": "2.0", "result": {}})


cases.finish(shell)
