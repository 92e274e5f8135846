"""No web page and no foreign host reaches the hub: any Origin is refused,
also from a real WebKit page; a DNS-rebinding Host gets "Forbidden host";
only 127.0.0.1 listens; the token is needed by every request and lands in no
file the program writes."""

import json
import os
import re
import socket
import subprocess

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()
PAGE_MESSAGES = []


def nothing_reached_the_page():
    h.equal(shell.page("seen"), [])


def request(method, target, headers, body=b""):
    conn = h.Conn(shell.port)
    try:
        hs = list(headers) + ([("Content-Length", str(len(body)))] if body or method == "POST" else [])
        conn.send(h.request_bytes(method, target, hs, body))
        return conn.response(head_request=method == "HEAD")
    finally:
        conn.close()


PING = json.dumps(h.control_message("ping", 1)).encode()

shell.page("seen")
for origin in ("null", "", "plenwick://localhost", "http://127.0.0.1:%d" % shell.port, "http://localhost"):
    def origin_refused(origin=origin):
        for path in ("/mcp", "/control"):
            r = request("POST", path, h.rpc_headers(shell) + [("Origin", origin)], PING)
            h.equal((r.status, r.json()), (403, h.rpc_error(-32000, "Requests from web pages are refused")))
        nothing_reached_the_page()
    cases.run("Origin %r: 403 on both paths, nothing reaches the page" % origin, origin_refused)


@cases.case("a real WebKit page's requests (its Origin added by the engine) never reach the listener")
def _():
    url = "http://127.0.0.1:%d/mcp" % shell.port
    cors = shell.page("fetch", url=url, init={
        "method": "POST", "body": PING.decode(),
        "headers": {"Content-Type": "application/json", "Authorization": "Bearer " + shell.token}})
    h.check("failed" in cors, "the page read an answer: %r" % cors)
    simple = shell.page("fetch", url=url.replace("/mcp", "/control"),
                        init={"method": "POST", "mode": "no-cors", "body": PING.decode()})
    h.equal(simple.get("type"), "opaque", "no-cors answer")
    nothing_reached_the_page()


@cases.case("a DNS-rebinding Host (curl --resolve): 403 Forbidden host")
def _():
    run = subprocess.run(["curl", "-s", "--resolve", "rebind.test:%d:127.0.0.1" % shell.port,
                          "-H", "Authorization: Bearer " + shell.token, "-H", "Content-Type: application/json",
                          "--data-binary", PING.decode(), "-w", "\n%{http_code}",
                          "http://rebind.test:%d/mcp" % shell.port], stdout=subprocess.PIPE, timeout=20)
    body, _, status = run.stdout.decode().rpartition("\n")
    h.equal((status, json.loads(body)), ("403", h.rpc_error(-32000, "Forbidden host")))
    nothing_reached_the_page()


HOSTS = [("localhost:%d" % 0, False), ("LOCALHOST:{port}", True), ("LocalHost:{port}", True),
         ("127.0.0.1:{port}", True), ("localhost", False), ("127.0.0.1", False), ("127.0.0.1:{other}", False),
         ("[::1]:{port}", False), ("127.0.0.1:{port}.", False), ("", False), (None, False)]
for host, accepted in HOSTS:
    def host_case(host=host, accepted=accepted):
        hs = [("Authorization", "Bearer " + shell.token), ("Content-Type", "application/json")]
        if host is not None:
            hs.insert(0, ("Host", host.format(port=shell.port, other=shell.port + 1)))
        version = "HTTP/1.1" if host is not None else "HTTP/1.0"
        conn = h.Conn(shell.port)
        conn.send(h.request_bytes("POST", "/control", hs + [("Content-Length", str(len(PING)))], PING, version))
        r = conn.response()
        conn.close()
        if accepted:
            h.equal((r.status, r.json()), (200, {"id": 1, "jsonrpc": "2.0", "result": {}}))
            shell.page("seen")
        else:
            h.equal((r.status, r.json()), (403, h.rpc_error(-32000, "Forbidden host")))
            nothing_reached_the_page()
    cases.run("Host %r: %s" % (host, "accepted" if accepted else "403 Forbidden host"), host_case)


@cases.case("only 127.0.0.1 listens: no wildcard, no IPv6, no other loopback address")
def _():
    run = subprocess.run(["ss", "-Hltnp"], stdout=subprocess.PIPE, timeout=10)
    mine = [line for line in run.stdout.decode().splitlines() if "pid=%d," % shell.pid in line]
    addresses = sorted(re.split(r"\s+", line)[3] for line in mine)
    h.equal(addresses, ["127.0.0.1:%d" % shell.port])
    for family, address in ((socket.AF_INET, "127.0.0.2"), (socket.AF_INET6, "::1")):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            h.equal(s.connect_ex((address, shell.port)), 111, "connect to %s" % address)  # ECONNREFUSED
        finally:
            s.close()


@cases.case("the token is 43 base64url characters")
def _():
    h.check(re.fullmatch(r"[A-Za-z0-9_-]{43}", shell.token), shell.token)


REQUESTS = [("POST", "/mcp"), ("POST", "/control"), ("GET", "/mcp"), ("GET", "/control"), ("DELETE", "/mcp"),
            ("DELETE", "/control"), ("HEAD", "/mcp"), ("PUT", "/control"), ("OPTIONS", "/mcp"), ("POST", "/mcp?x")]
AUTHORIZATIONS = [None, "", "Bearer", "Bearer ", "bearer {token}", "Bearer  {token}",
                  "Basic {token}", "Bearer {short}", "Bearer {token}x", "Bearer {other}"]


@cases.case("every request needs the token: each method and path, each wrong Authorization: 401")
def _():
    token = shell.token
    other = token[:-1] + ("A" if token[-1] != "A" else "B")
    for method, target in REQUESTS:
        for auth in AUTHORIZATIONS:
            hs = [("Host", "127.0.0.1:%d" % shell.port), ("Content-Type", "application/json")]
            if auth is not None:
                hs.append(("Authorization", auth.format(token=token, short=token[:-1], other=other)))
            r = request(method, target, hs, PING if method == "POST" else b"")
            h.equal(r.status, 401, "%s %s with %r" % (method, target, auth))
            h.equal(r.header("WWW-Authenticate"), 'Bearer realm="Plenwick Quorle"')
            if method != "HEAD":
                h.equal(r.json(), h.rpc_error(-32000, "A valid token is needed (Authorization: Bearer \u2026)"))
    nothing_reached_the_page()


@cases.case("the tokens are in no file the program writes")
def _():
    tokens = [shell.token]
    tokens.append(shell.page("newToken"))
    shell.token = tokens[-1]
    h.initialize(shell)
    shell.page("stop")
    shell.set_info(shell.page("start"))
    h.equal(shell.token, tokens[-1])
    shell.log.flush()
    found = []
    for folder, _, files in os.walk(shell.tmp):
        for name in files:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            for t in tokens:
                if t.encode() in data:
                    found.append(path)
    h.equal(found, [])


cases.finish(shell)
