"""What the control server puts on the wire, byte for byte, on raw sockets:
body limits, interim and refused expectations, versions, malformed requests,
chunked bodies, persistence, pipelining, HEAD, chunked answers, and the
headers every answer carries."""

import json
import re
import time

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()
LIMIT = 4 * 1024 * 1024
DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                  r"\d{4} \d\d:\d\d:\d\d GMT$")
REASONS = {100: "Continue", 200: "OK", 202: "Accepted", 204: "No Content", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 413: "Payload Too Large",
           415: "Unsupported Media Type", 417: "Expectation Failed", 500: "Internal Server Error",
           505: "HTTP Version Not Supported"}
seen_answers = []


def common(r, version="HTTP/1.1"):
    """The status line and the headers every answer carries; never CORS."""
    seen_answers.append(r)
    h.equal(r.version, version, "status line version")
    h.equal(r.reason, REASONS[r.status], "reason of %d" % r.status)
    h.check(r.header("Server") == "plenwick-control/0.4.0", "Server: %r" % r.header("Server"))
    h.check(DATE.match(r.header("Date") or ""), "Date: %r" % r.header("Date"))
    h.equal(r.header("Cache-Control"), "no-store")
    h.equal(r.header("X-Content-Type-Options"), "nosniff")
    h.check(not [n for n, _ in r.headers if n.lower().startswith("access-control-")], "CORS header in %r" % r.head)
    return r


def message_of_size(size, answer=True):
    """A test/answer message whose JSON text is exactly `size` bytes."""
    base = {"jsonrpc": "2.0", "id": 1, "method": "test/answer", "params": {"answer": answer, "pad": ""}}
    pad = size - len(json.dumps(base, separators=(",", ":")))
    base["params"]["pad"] = "x" * pad
    text = json.dumps(base, separators=(",", ":")).encode()
    assert len(text) == size
    return text


def headers_for(length=None, chunked=False, extra=()):
    hs = h.rpc_headers(shell) + list(extra)
    if chunked:
        hs.append(("Transfer-Encoding", "chunked"))
    elif length is not None:
        hs.append(("Content-Length", str(length)))
    return hs


def chunked(body, piece=65536):
    out = b""
    for i in range(0, len(body), piece):
        part = body[i:i + piece]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


def send_and_read(data, head=False, conn=None):
    conn = conn or h.Conn(shell.port)
    conn.send(data)
    return conn, conn.response(head_request=head)


# ---- Body limits ----------------------------------------------------------------------------------


def body_limit(size, framing, origin):
    body = message_of_size(size)
    extra = [("Origin", "http://example.invalid")] if origin else []
    framed = chunked(body) if framing == "chunked" else body
    conn = h.Conn(shell.port, timeout=20)
    conn.send(h.request_bytes("POST", "/control", headers_for(len(body), framing == "chunked", extra)))
    conn.send(framed)  # all of it, also past the limit: the answer must survive it
    r = common(conn.response())
    if size <= LIMIT:
        h.equal(r.status, 403 if origin else 200)
        if not origin:
            h.equal(r.json(), True)
    else:
        h.equal(r.status, 413)
        h.equal(r.header("Connection"), "close")
        h.equal(r.json(), {"error": {"code": -32000, "message": "Too large"}, "id": None, "jsonrpc": "2.0"})
        h.equal(conn.closed(), True, "closed cleanly after the 413")
    conn.close()


for size in (LIMIT, LIMIT + 1):
    for framing in ("length", "chunked"):
        for origin in (False, True):
            if size == LIMIT and origin and framing == "chunked":
                continue
            cases.run("body of %d bytes by %s%s" % (size, framing, ", with an Origin" if origin else ""),
                      body_limit, size, framing, origin)


# ---- Expect ---------------------------------------------------------------------------------------------


@cases.case("Expect: 100-continue gets the interim answer after the headers, then the answer")
def _():
    body = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "test/answer", "params": {"answer": "ok"}}).encode()
    conn = h.Conn(shell.port)
    conn.send(h.request_bytes("POST", "/control", headers_for(len(body), extra=[("Expect", "100-continue")])))
    h.equal(conn.sock.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
    conn.send(body)
    r = common(conn.response())
    h.equal((r.status, r.json()), (200, "ok"))


@cases.case("another expectation: 417, no body, close")
def _():
    conn, r = send_and_read(h.request_bytes("POST", "/control", headers_for(2, extra=[("Expect", "200-ok")])) + b"{}")
    common(r)
    h.equal((r.status, r.body, r.header("Content-Length"), r.header("Connection")), (417, b"", "0", "close"))
    h.equal(conn.closed(), True)


# ---- Versions ------------------------------------------------------------------------------------------------


def version(v):
    conn, r = send_and_read(h.request_bytes("POST", "/control", headers_for(2), b"{}", version=v))
    common(r)
    h.equal(r.status, 505)
    h.equal(r.body, b"This server only supports HTTP versions 1.0 and 1.1")
    h.equal(r.header("Content-Type"), "text/plain; charset=utf-8")
    h.equal(conn.closed(), True)


for v in ("HTTP/2.0", "HTTP/1.2"):
    cases.run("%s: 505" % v, version, v)

# ---- Malformed requests --------------------------------------------------------------------------------------

HOST = "Host: 127.0.0.1:%d\r\n" % shell.port
MALFORMED = {
    "request line without a version": b"POST /control\r\n" + HOST.encode() + b"\r\n",
    "request line with a blank too many": b"POST  /control HTTP/1.1\r\n" + HOST.encode() + b"\r\n",
    "a version with two digits": b"POST /control HTTP/1.10\r\n" + HOST.encode() + b"\r\n",
    "a header without a colon": b"POST /control HTTP/1.1\r\n" + HOST.encode() + b"Broken header\r\n\r\n",
    "a header name with a blank": b"POST /control HTTP/1.1\r\n" + HOST.encode() + b"Bad Name: 1\r\n\r\n",
    "a control character in a value": b"POST /control HTTP/1.1\r\n" + HOST.encode() + b"X-A: a\x01b\r\n\r\n",
    "Content-Length with Transfer-Encoding": (b"POST /control HTTP/1.1\r\n" + HOST.encode() +
                                               b"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}"),
    "Transfer-Encoding with Content-Length": (b"POST /control HTTP/1.1\r\n" + HOST.encode() +
                                               b"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"),
    "two lengths, the same": (b"POST /control HTTP/1.1\r\n" + HOST.encode() +
                              b"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}"),
    "two lengths, different": (b"POST /control HTTP/1.1\r\n" + HOST.encode() +
                               b"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"),
    "two lengths in one header": b"POST /control HTTP/1.1\r\n" + HOST.encode() + b"Content-Length: 2, 2\r\n\r\n{}",
    "a coding other than chunked": b"POST /control HTTP/1.1\r\n" + HOST.encode() + b"Transfer-Encoding: gzip\r\n\r\n",
}


def malformed(data):
    conn, r = send_and_read(data)
    common(r)
    h.equal((r.status, r.body, r.header("Connection")), (400, b"", "close"))
    h.equal(conn.closed(), True)


for name, data in MALFORMED.items():
    cases.run("malformed: %s: 400 and close" % name, malformed, data)


@cases.case("a broken chunk: 500, empty, close; nothing reaches the page")
def _():
    shell.page("seen")
    head = h.request_bytes("POST", "/control", headers_for(chunked=True))
    conn, r = send_and_read(head + b"5\r\n{\"a\":\r\nzz\r\n")
    common(r)
    h.equal((r.status, r.body, r.header("Content-Length")), (500, b"", "0"))
    h.equal(conn.closed(), True)
    h.equal(shell.page("seen"), [])


@cases.case("an empty chunked body with a trailer, sent a byte at a time, is read right")
def _():
    conn = h.Conn(shell.port)
    conn.send(h.request_bytes("POST", "/control", headers_for(chunked=True)))
    for byte in b"0\r\nX-Trailer: 1\r\n\r\n":
        conn.send(bytes([byte]))
        time.sleep(0.01)
    r = common(conn.response())
    h.equal((r.status, r.json()), (400, {"error": {"code": -32700, "message": "Parse error"}, "id": None,
                                        "jsonrpc": "2.0"}))
    conn.close()


@cases.case("a client gone mid-body leaves nothing behind")
def _():
    shell.page("seen")
    before = shell.open_files()
    for _ in range(20):
        conn = h.Conn(shell.port)
        conn.send(h.request_bytes("POST", "/control", headers_for(1000)) + b'{"jsonrpc":')
        conn.close()
    h.until(lambda: shell.open_files() <= before, what="the connections to close")
    h.equal(shell.page("seen"), [])


# ---- A client that ends its sending side ---------------------------------------------------------------------------


def half_closed(version, method, params, token, send, expect):
    """Sends `send` of the request (head, head+part of the body, or all), then only SHUT_WR; the answer, then EOF."""
    body = json.dumps(h.control_message(method, 7, **params)).encode()
    raw = h.request_bytes("POST", "/control", h.rpc_headers(shell, token=token) +
                          [("Content-Length", str(len(body)))], body, version=version)
    cut = {"all": len(raw), "head": raw.index(b"\r\n") + 2, "body": len(raw) - len(body) + 5}[send]
    conn = h.Conn(shell.port, timeout=20)
    conn.send(raw[:cut])
    conn.shutdown_write()
    r = common(conn.response(), version)
    h.equal((r.status, r.json() if r.body else None), expect)
    h.equal(conn.closed(), True, "closed after the answer")
    conn.close()


WRONG = "x" * 43
for version_ in ("HTTP/1.1", "HTTP/1.0"):
    for method_, params_, when in (("ping", {}, "at once"), ("test/later", {"ms": 1000, "answer": {"later": 1}},
                                                             "after 1 s")):
        answer_ = {"id": 7, "jsonrpc": "2.0", "result": {}} if method_ == "ping" else {"later": 1}
        cases.run("%s, the whole request with the token, then a half-close: the hub's answer %s, then close" % (
            version_, when), half_closed, version_, method_, params_, None, "all", (200, answer_))
    cases.run("%s, the whole request without the token, then a half-close: 401, then close" % version_,
              half_closed, version_, "ping", {}, WRONG, "all",
              (401, h.rpc_error(-32000, "A valid token is needed (Authorization: Bearer \u2026)")))
    cases.run("%s, a head cut short by a half-close: 400, then close" % version_,
              half_closed, version_, "ping", {}, None, "head", (400, None))
    cases.run("%s, a body cut short by a half-close: 500, then close" % version_,
              half_closed, version_, "ping", {}, None, "body", (500, None))


# ---- Persistence -------------------------------------------------------------------------------------------------


def ask(answer, version="HTTP/1.1", extra=()):
    body = json.dumps({"jsonrpc": "2.0", "id": 3, "method": "test/answer", "params": {"answer": answer}}).encode()
    return h.request_bytes("POST", "/control", headers_for(len(body), extra=extra), body, version=version)


def persistence(version, connection, stays):
    extra = [("Connection", connection)] if connection else []
    conn, r = send_and_read(ask(1, version, extra))
    common(r, version)
    h.equal((r.status, r.json()), (200, 1))
    if stays:
        h.equal(r.header("Connection"), "keep-alive" if version == "HTTP/1.0" else None)
        conn.send(ask(2, version, extra))
        r2 = common(conn.response(), version)
        h.equal(r2.json(), 2)
    else:
        h.equal(r.header("Connection"), "close")
        h.equal(conn.closed(), True)


for version_, connection, stays in (("HTTP/1.1", None, True), ("HTTP/1.1", "close", False),
                                    ("HTTP/1.1", "keep-alive", True), ("HTTP/1.0", None, False),
                                    ("HTTP/1.0", "keep-alive", True), ("HTTP/1.0", "close", False)):
    cases.run("%s with Connection %s: %s" % (version_, connection, "stays open" if stays else "closes"),
              persistence, version_, connection, stays)


@cases.case("pipelined requests are answered in order when the page is slower with the first")
def _():
    slow = json.dumps({"jsonrpc": "2.0", "id": "first", "method": "test/later",
                       "params": {"ms": 700, "answer": "first"}}).encode()
    conn = h.Conn(shell.port)
    conn.send(h.request_bytes("POST", "/control", headers_for(len(slow)), slow) + ask("second") + ask("third"))
    got = [common(conn.response()).json() for _ in range(3)]
    h.equal(got, ["first", "second", "third"])


@cases.case("HEAD: the headers of the refusal without its body; the next request is read right")
def _():
    head = h.request_bytes("HEAD", "/control", headers_for())
    conn = h.Conn(shell.port)
    conn.send(head + ask("after"))
    r = common(conn.response(head_request=True))
    body = json.dumps({"error": {"code": -32000, "message": "POST only"}, "id": None, "jsonrpc": "2.0"},
                      separators=(",", ":"))
    h.equal((r.status, r.header("Allow"), r.header("Content-Length")), (405, "POST", str(len(body))))
    r2 = common(conn.response())
    h.equal(r2.json(), "after")


def answer_size(size, version):
    text = "s" * (size - len('{"s":""}'))
    conn, r = send_and_read(ask({"s": text}, version))
    common(r, version)
    h.equal(len(r.body), size)
    h.equal(r.json(), {"s": text})
    if version == "HTTP/1.1" and size >= 32768:
        h.equal((r.header("Transfer-Encoding"), r.header("Content-Length")), ("chunked", None))
        h.equal(r.chunks, [8192] * (size // 8192) + ([size % 8192] if size % 8192 else []))
    else:
        h.equal((r.header("Transfer-Encoding"), r.header("Content-Length")), (None, str(size)))


for size in (32767, 32768, 100000):
    for version_ in ("HTTP/1.1", "HTTP/1.0"):
        cases.run("an answer of %d bytes to %s" % (size, version_), answer_size, size, version_)


@cases.case("202 declares a zero length; 204 has no length and no body")
def _():
    body = json.dumps({"jsonrpc": "2.0", "method": "notifications/x"}).encode()
    conn, r = send_and_read(h.request_bytes("POST", "/control", headers_for(len(body)), body))
    common(r)
    h.equal((r.status, r.header("Content-Length"), r.header("Content-Type"), r.body), (202, "0", None, b""))
    key = h.initialize(shell)
    conn.send(h.request_bytes("DELETE", "/mcp", h.rpc_headers(shell) + [("Mcp-Session-Id", key)]))
    r = common(conn.response())
    h.equal((r.status, r.header("Content-Length"), r.header("Content-Type")), (204, None, None))
    conn.send(ask("still open"))
    h.equal(common(conn.response()).json(), "still open")


@cases.case("every answer above carried the status line, Server, Date and the fixed headers")
def _():
    h.check(len(seen_answers) > 40, "only %d answers looked at" % len(seen_answers))


cases.finish(shell)
