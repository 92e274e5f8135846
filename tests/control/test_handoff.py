"""The hand-off to the hub page in the real shell: request ids across
sessions, direct and repeated replies, a throwing listener, no listener, a
reply from an application window, the message's members kept as sent, and
the hub closed."""

import subprocess
import time

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()
hand_offs = 0  # requests handed to the page so far: the last id drawn


def send(path, message, extra=()):
    """One request that reaches the hand-off."""
    global hand_offs
    hand_offs += 1
    return h.post(shell, path, message, extra=extra)


def waiting(path, message, extra=()):
    """A request the page will not answer by itself: its id, and its future answer."""
    global hand_offs
    hand_offs += 1
    pending = h.background(h.post, shell, path, message, extra)
    until_seen(message)
    return hand_offs, pending


def until_seen(message):
    def there():
        for s in shell.page("seen"):
            if s["message"] == message:
                return True
        return False
    h.until(there, what="the page to get %r" % message)


@cases.case("the first hand-off has the id 1, the next ones 2, 3, across sessions and paths")
def _():
    one = h.control_message("test/manual", "a", step=1)
    first, pending = waiting("/control", one, [("X-Plenwick-Session", "first")])
    h.equal(first, 1)
    h.equal(shell.page("reply", id=1, answer="answer one"), None)
    h.equal(pending.result(10).json(), "answer one")
    key = h.initialize(shell)  # id 2, on /mcp, answered by the page itself
    global hand_offs
    hand_offs += 1
    h.check(key, "no Mcp-Session-Id")
    three = h.control_message("test/manual", "c", step=3)
    third, pending = waiting("/control", three, [("X-Plenwick-Session", "third")])
    h.equal(third, 3)
    h.equal(shell.page("reply", id=3, answer={"b": 1, "a": 2}), None)
    r = pending.result(10)
    h.equal(r.body, b'{"a":2,"b":1}')
    # A second reply to the same id answers null and changes nothing.
    h.equal(shell.page("reply", id=3, answer="late"), None)


@cases.case("reply twice: only the first answer goes out")
def _():
    r = send("/control", h.control_message("test/twice", 5, first="first", second="second"))
    h.equal((r.status, r.json()), (200, "first"))


@cases.case("a listener that throws: Internal error with the message's id; a notification still 202")
def _():
    r = send("/control", h.control_message("test/throw", "t-1"))
    h.equal((r.status, r.json()), (200, h.rpc_error(-32603, "Internal error", "t-1")))
    r = send("/control", h.control_message("test/throw", None))
    h.equal((r.status, r.body), (202, b""))


@cases.case("no listener: the not-listening error with a null id; an initialize so answered leaves no session")
def _():
    h.equal(shell.page("listen", how="none"), "none")
    try:
        r = send("/control", h.control_message("ping", 41))
        h.equal((r.status, r.json()), (200, h.rpc_error(-32603, "Quorle's hub is not listening")))
        r = send("/mcp", {"jsonrpc": "2.0", "id": 42, "method": "initialize", "params": {}})
        h.equal((r.status, r.json()), (200, h.rpc_error(-32603, "Quorle's hub is not listening")))
        key = r.header("Mcp-Session-Id")
        h.check(key and len(key) == 32, "the answer names its session: %r" % key)
        h.equal(shell.page("dropSession", id=key), False)
        r = h.post(shell, "/mcp", h.control_message("ping", 43), extra=[("Mcp-Session-Id", key)])
        h.equal((r.status, r.json()), (404, h.rpc_error(-32000, "This session has ended; initialize again", 43)))
    finally:
        shell.page("listen", how="mcp")


@cases.case("the message reaches the page as sent: __proto__, non-ASCII keys and line separators stay members")
def _():
    params = {"__proto__": {"polluted": True}, "constructor": "c", "\u00e9t\u00e9": "\u2028\u2029</script>"}
    r = send("/control", h.control_message("test/echo", 7, **params))
    answer = r.json()
    h.equal(answer["echo"]["params"], params)
    h.equal(answer["plainParams"], True)


@cases.case("a reply from an application window: not_allowed, and the request keeps waiting for the hub")
def _():
    h.equal(shell.page("openWindow", label="app-tool-1", path="second.html"), "app-tool-1")
    h.equal(shell.page("windows", who="app-tool-1"), ["main", "app-tool-1"])
    message = h.control_message("test/manual", "w")
    id_, pending = waiting("/control", message)
    try:
        shell.page("reply", who="app-tool-1", id=id_, answer="from the app window")
        raise AssertionError("the app window's reply was accepted")
    except h.PageError as e:
        h.equal((str(e), e.code), ("not_allowed: only the hub", None))
    time.sleep(0.3)
    h.check(not pending.done(), "the request was answered")
    shell.page("reply", id=id_, answer="from the hub")
    h.equal(pending.result(10).json(), "from the hub")


@cases.case("the hub closed: Internal error at once, with the request's id")
def _():
    run = subprocess.run(["wmctrl", "-c", "control hub"], env=shell.env, timeout=10)
    h.equal(run.returncode, 0)
    h.until(lambda: shell.page("windows", who="app-tool-1") == ["app-tool-1"], what="the hub to close")
    started = time.monotonic()
    r = h.post(shell, "/control", h.control_message("ping", "after"))
    h.check(time.monotonic() - started < 5, "answered after %.1f s" % (time.monotonic() - started))
    h.equal((r.status, r.json()), (200, h.rpc_error(-32603, "Internal error", "after")))
    r = h.post(shell, "/control", h.control_message("notifications/x", None))
    h.equal(r.status, 202)


cases.finish(shell, who="app-tool-1")  # the hub is closed: the application window ends the run
