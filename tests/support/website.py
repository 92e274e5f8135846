#!/usr/bin/env python3
"""A scripted HTTPS website for the tests, with recording proxies in front of it.

Run as a program (or through the Website class below):

    python3 website.py [--dir DIR] [--host NAME]...

It makes a CA and a server certificate with openssl (in DIR, else in a temporary folder removed at the end),
opens its listeners on free loopback ports, and prints one JSON line:

    {"site": port, "site2": port, "proxy": port, "control": port, "ca": "/…/ca.pem", "hosts": [...]}

- site, site2: two HTTPS listeners sharing one script and one record (two ports, for origin tests). The
  certificate names every --host (default: brindlemoss.app and other.brindlemoss.app), localhost and
  127.0.0.1.
- proxy: a plain HTTP proxy that answers CONNECT by tunnelling into its own site listener (site2 when the
  CONNECT names site2's port), so a client reaches "https://{any host}/" through it and no name is resolved.
  More proxies: the "proxy" command.
- control: one JSON object per line in, one JSON answer per line out (commands below).

It ends when its standard input closes (the test that started it has gone) or on "quit".

Answers are scripted per request line: {"cmd": "script", "method": "POST" or null for any, "path": "/x",
"answers": [answer, ...], "repeat": true keeps the last answer for every later request}. A request takes the
next answer of the first script that matches its method and its whole target (path and query), else its path
without the query; without one it gets 404 {"code": "not_scripted"}. An answer:

    status        200 by default; reason: the reason phrase (default: the standard one)
    headers       [[name, value], ...] or {name: value}, sent in order, as given
    body | body_b64 | json | fill
                  text (UTF-8) | base64 | a JSON value (compact; Content-Type application/json unless given) |
                  {"size": N, "head": "", "byte": "x", "tail": ""}: exactly N bytes
    redirect      "url": 302 with that Location (status may override)
    length        "auto" (Content-Length, the default), "none" (no length: the connection closes after
                  the body), "chunked", or a number sent as Content-Length whatever the body
    head_size     pad the head with X-Fill headers to exactly this many bytes (status line to blank line)
    delay         seconds before the head
    hold          a key: the head waits until "release" of that key (at most 300 s)
    body_delay    seconds between head and body
    trickle       seconds between the body's bytes, sent one at a time
    close         true: close the connection after this answer

Control commands ({"cmd": name, ...}; answers {"ok": true, ...} or {"ok": false, "error": text}):

    script        see above; "append": true adds to the queue instead of replacing it
    requests      {"clear": false, "path": p, "listener": l}: the records, oldest first, each
                  {"listener", "method", "path", "version", "headers": [[name, value], ...], "body_b64",
                  "body" (text, or null when not UTF-8), "time" (this server's monotonic clock, seconds),
                  "connection" (a number per connection: requests on one connection share it)}
    wait          {"path", "count" (1), "timeout" (30), "listener"}: waits for that many records; their list
    release       {"key"}: lets held answers of the key go (and every later one)
    proxy         {"name"}: a new recording proxy like "proxy"; {"port"}
    reset         forgets scripts, records and releases
    time          {"now": this server's monotonic clock}
    quit          ends the server

Records carry every request of the site listeners (listener "site" or "site2") and every request a proxy
received (listener "proxy" or the name given; CONNECT's path is its "host:port").
"""

import argparse
import base64
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http import HTTPStatus

HOLD_LIMIT = 300.0
HEADER_LIMIT = 256 * 1024


# ---- Certificates -------------------------------------------------------------------------------------


def make_certificates(folder, hosts):
    """A CA and a server certificate for the hosts, localhost and 127.0.0.1, made with openssl."""

    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/CN=Plenwick test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    names = ",".join([f"DNS:{h}" for h in hosts] + ["DNS:localhost", "IP:127.0.0.1"])
    with open(os.path.join(folder, "site.ext"), "w") as f:
        f.write(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "keyUsage=critical,digitalSignature\n")
    run("req", *ec, "-keyout", "site.key", "-out", "site.csr", "-subj", f"/CN={hosts[0]}")
    run("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
        "site.pem", "-days", "3", "-extfile", "site.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "site.pem"), os.path.join(folder, "site.key")


# ---- Shared state -------------------------------------------------------------------------------------


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.scripts = []  # [{"method", "path", "answers": [...], "repeat"}]
        self.records = []
        self.released = set()
        self.stopping = threading.Event()
        self.connections = 0

    def new_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def take_answer(self, method, target):
        path = target.split("?", 1)[0]
        with self.lock:
            for wanted in (target, path):
                for script in self.scripts:
                    if script["path"] != wanted or (script["method"] and script["method"] != method):
                        continue
                    if not script["answers"]:
                        continue
                    if len(script["answers"]) == 1 and script["repeat"]:
                        return script["answers"][0]
                    return script["answers"].pop(0)
        return {"status": 404, "json": {"code": "not_scripted", "message": f"nothing scripted for {method} {target}"}}

    def record(self, entry):
        with self.lock:
            self.records.append(entry)
            self.lock.notify_all()

    def matching(self, path=None, listener=None):
        return [r for r in self.records
                if (path is None or r["path"] == path or r["path"].split("?", 1)[0] == path)
                and (listener is None or r["listener"] == listener)]

    def hold(self, key):
        deadline = time.monotonic() + HOLD_LIMIT
        with self.lock:
            while key not in self.released and not self.stopping.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self.lock.wait(min(left, 0.5))


def sleep_unless_stopping(state, seconds):
    state.stopping.wait(max(0.0, seconds))


# ---- HTTP reading ---------------------------------------------------------------------------------------


class Closed(Exception):
    pass


class Reader:
    """Reads HTTP/1.1 requests from a socket (TLS or plain)."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _more(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buffer += data

    def line(self):
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > HEADER_LIMIT:
                raise Closed()
            self._more()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def exactly(self, n):
        while len(self.buffer) < n:
            self._more()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def request(self):
        """(method, target, version, [(name, value)], body), or None when the peer closed between requests."""
        try:
            first = self.line()
        except Closed:
            return None
        parts = first.decode("latin-1").split(" ")
        if len(parts) != 3:
            raise Closed()
        method, target, version = parts
        headers = []
        while True:
            line = self.line()
            if not line:
                break
            name, _, value = line.decode("latin-1").partition(":")
            headers.append([name, value.strip(" \t")])
        body = b""
        lower = {n.lower(): v for n, v in headers}
        if "chunked" in lower.get("transfer-encoding", "").lower():
            while True:
                size = int(self.line().split(b";")[0], 16)
                if size == 0:
                    while self.line():
                        pass
                    break
                body += self.exactly(size)
                self.exactly(2)
        elif "content-length" in lower:
            body = self.exactly(int(lower["content-length"]))
        return method, target, version, headers, body


# ---- Answers ----------------------------------------------------------------------------------------------


def answer_body(answer, headers):
    if "body_b64" in answer:
        return base64.b64decode(answer["body_b64"])
    if "json" in answer:
        if not any(n.lower() == "content-type" for n, _ in headers):
            headers.append(["Content-Type", "application/json"])
        return json.dumps(answer["json"], separators=(",", ":"), ensure_ascii=False).encode()
    if "fill" in answer:
        fill = answer["fill"]
        head = fill.get("head", "").encode()
        tail = fill.get("tail", "").encode()
        byte = fill.get("byte", "x").encode()[:1] or b"x"
        return head + byte * max(0, int(fill["size"]) - len(head) - len(tail)) + tail
    return answer.get("body", "").encode()


def answer_headers(answer):
    given = answer.get("headers", [])
    if isinstance(given, dict):
        given = list(given.items())
    headers = [[str(n), str(v)] for n, v in given]
    if "redirect" in answer:
        headers.append(["Location", answer["redirect"]])
    return headers


def send_answer(sock, state, answer, method):
    """Writes one answer; returns True when the connection stays open."""
    if "hold" in answer:
        state.hold(answer["hold"])
    if answer.get("delay"):
        sleep_unless_stopping(state, float(answer["delay"]))
    if state.stopping.is_set():
        return False
    status = int(answer.get("status", 302 if "redirect" in answer else 200))
    try:
        reason = answer.get("reason", HTTPStatus(status).phrase)
    except ValueError:
        reason = "Unknown"
    headers = answer_headers(answer)
    body = answer_body(answer, headers)
    if method == "HEAD":
        body_out = b""
    else:
        body_out = body
    length = answer.get("length", "auto")
    close = bool(answer.get("close"))
    if length == "auto":
        headers.append(["Content-Length", str(len(body))])
    elif length == "chunked":
        headers.append(["Transfer-Encoding", "chunked"])
    elif length == "none":
        close = True
    else:
        headers.append(["Content-Length", str(int(length))])
    if close:
        headers.append(["Connection", "close"])

    def head_bytes(extra):
        lines = [f"HTTP/1.1 {status} {reason}"] + [f"{n}: {v}" for n, v in headers + extra]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")

    head = head_bytes([])
    if "head_size" in answer:
        want = int(answer["head_size"])
        extra = []
        while len(head_bytes(extra)) < want:
            missing = want - len(head_bytes(extra))
            overhead = len(f"X-Fill-{len(extra)}: \r\n")
            if missing <= overhead:
                # Too short for one more header: lengthen the last one instead.
                if not extra:
                    break
                extra[-1][1] += "x" * missing
                continue
            extra.append([f"X-Fill-{len(extra)}", "x" * min(8000, missing - overhead)])
        head = head_bytes(extra)
    sock.sendall(head)

    if answer.get("body_delay"):
        sleep_unless_stopping(state, float(answer["body_delay"]))
    if length == "chunked":
        chunks = [body_out] if body_out else []
        data = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks) + b"0\r\n\r\n"
    else:
        data = body_out
    if answer.get("trickle"):
        for i in range(len(data)):
            if state.stopping.is_set():
                return False
            sock.sendall(data[i:i + 1])
            if i + 1 < len(data):
                sleep_unless_stopping(state, float(answer["trickle"]))
    elif data:
        sock.sendall(data)
    return not close


def record_of(listener, method, target, version, headers, body, connection):
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    return {"listener": listener, "method": method, "path": target, "version": version, "headers": headers,
            "body_b64": base64.b64encode(body).decode(), "body": text, "time": time.monotonic(),
            "connection": connection}


# ---- Listeners --------------------------------------------------------------------------------------------


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, state, name):
        self.state = state
        self.name = name
        super().__init__(("127.0.0.1", 0), handler)

    @property
    def port(self):
        return self.server_address[1]

    def handle_error(self, request, client_address):
        pass  # a peer that went away mid-answer is no fault of the test


class SiteHandler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        sock = self.request
        try:
            sock.settimeout(HOLD_LIMIT)
            tls = server.tls_context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate, or went away
        reader = Reader(tls)
        connection = server.state.new_connection()
        try:
            while not server.state.stopping.is_set():
                request = reader.request()
                if request is None:
                    return
                method, target, version, headers, body = request
                server.state.record(record_of(server.name, method, target, version, headers, body, connection))
                answer = server.state.take_answer(method, target)
                if not send_answer(tls, server.state, answer, method):
                    return
        except (Closed, OSError, ssl.SSLError, ValueError):
            return
        finally:
            try:
                tls.close()
            except OSError:
                pass


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        sock = self.request
        sock.settimeout(HOLD_LIMIT)
        reader = Reader(sock)
        try:
            request = reader.request()
        except (Closed, OSError, ValueError):
            return
        if request is None:
            return
        method, target, version, headers, body = request
        server.state.record(record_of(server.name, method, target, version, headers, body,
                                      server.state.new_connection()))
        if method != "CONNECT":
            sock.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        port = server.site2_port if target.rsplit(":", 1)[-1] == str(server.site2_port) else server.site_port
        try:
            upstream = socket.create_connection(("127.0.0.1", port))
        except OSError:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if reader.buffer:
            upstream.sendall(reader.buffer)
        relay(sock, upstream, server.state)


def relay(a, b, state):
    sockets = [a, b]
    try:
        while not state.stopping.is_set():
            readable, _, _ = select.select(sockets, [], [], 0.5)
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return
    finally:
        b.close()


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            if not line.strip():
                continue
            try:
                command = json.loads(line)
                answer = self.server.website.command(command)
            except Exception as e:  # noqa: BLE001 - every fault goes back to the test
                answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
            self.wfile.write((json.dumps(answer) + "\n").encode())
            self.wfile.flush()
            if answer.get("quit"):
                self.server.website.stop()
                return


class WebsiteServer:
    def __init__(self, folder, hosts):
        self.state = State()
        self.hosts = hosts
        self.ca, cert, key = make_certificates(folder, hosts)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.servers = []
        self.site = self._serve(SiteHandler, "site", tls_context=context)
        self.site2 = self._serve(SiteHandler, "site2", tls_context=context)
        self.proxy = self._proxy("proxy")
        self.control = self._serve(ControlHandler, "control", website=self)

    def _serve(self, handler, name, **attributes):
        server = Server(handler, self.state, name)
        for k, v in attributes.items():
            setattr(server, k, v)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
        self.servers.append(server)
        return server

    def _proxy(self, name):
        return self._serve(ProxyHandler, name, site_port=self.site.port, site2_port=self.site2.port)

    def ports(self):
        return {"site": self.site.port, "site2": self.site2.port, "proxy": self.proxy.port,
                "control": self.control.port, "ca": self.ca, "hosts": self.hosts}

    def command(self, c):
        name = c.get("cmd")
        state = self.state
        if name == "script":
            entry = {"method": c.get("method"), "path": c["path"], "answers": list(c.get("answers", [])),
                     "repeat": bool(c.get("repeat"))}
            with state.lock:
                for script in state.scripts:
                    if script["method"] == entry["method"] and script["path"] == entry["path"]:
                        if c.get("append"):
                            script["answers"] += entry["answers"]
                            script["repeat"] = entry["repeat"] or script["repeat"]
                        else:
                            script.update(entry)
                        break
                else:
                    state.scripts.append(entry)
            return {"ok": True}
        if name == "requests":
            with state.lock:
                found = state.matching(c.get("path"), c.get("listener"))
                if c.get("clear"):
                    state.records = [r for r in state.records if r not in found]
            return {"ok": True, "requests": found}
        if name == "wait":
            count = int(c.get("count", 1))
            deadline = time.monotonic() + float(c.get("timeout", 30))
            with state.lock:
                while True:
                    found = state.matching(c.get("path"), c.get("listener"))
                    if len(found) >= count:
                        return {"ok": True, "requests": found}
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return {"ok": False, "error": f"timed out with {len(found)} of {count} requests"}
                    state.lock.wait(min(left, 0.5))
        if name == "release":
            with state.lock:
                state.released.add(c["key"])
                state.lock.notify_all()
            return {"ok": True}
        if name == "proxy":
            server = self._proxy(c.get("name", "proxy"))
            return {"ok": True, "port": server.port}
        if name == "reset":
            with state.lock:
                state.scripts.clear()
                state.records.clear()
                state.released.clear()
            return {"ok": True}
        if name == "time":
            return {"ok": True, "now": time.monotonic()}
        if name == "quit":
            return {"ok": True, "quit": True}
        return {"ok": False, "error": f"unknown command {name!r}"}

    def stop(self):
        self.state.stopping.set()
        with self.state.lock:
            self.state.lock.notify_all()
        for server in self.servers:
            threading.Thread(target=server.shutdown, daemon=True).start()


# ---- The Python API ----------------------------------------------------------------------------------------


class Website:
    """The website as a child process, for Python tests and the page-test driver.

        with Website() as site:
            site.script("/api/v1/me", [{"json": {"data": {"user": {"email": "a@b"}}}}])
            ... site.requests("/api/v1/me") ...
    """

    def __init__(self, folder=None, hosts=None, python=sys.executable):
        args = [python, os.path.abspath(__file__)]
        if folder:
            args += ["--dir", folder]
        for h in hosts or []:
            args += ["--host", h]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline()
        if not line:
            self.process.wait()
            raise RuntimeError("the test website did not start")
        self.ports = json.loads(line)
        self.control = socket.create_connection(("127.0.0.1", self.ports["control"]))
        self.control_file = self.control.makefile("rwb")

    def command(self, **c):
        self.control_file.write((json.dumps(c) + "\n").encode())
        self.control_file.flush()
        answer = json.loads(self.control_file.readline())
        if not answer.get("ok"):
            raise RuntimeError(answer.get("error"))
        return answer

    def script(self, path, answers, method=None, repeat=False, append=False):
        return self.command(cmd="script", path=path, answers=answers, method=method, repeat=repeat, append=append)

    def requests(self, path=None, listener=None, clear=False):
        return self.command(cmd="requests", path=path, listener=listener, clear=clear)["requests"]

    def wait(self, path=None, count=1, timeout=30, listener=None):
        return self.command(cmd="wait", path=path, count=count, timeout=timeout, listener=listener)["requests"]

    def release(self, key):
        self.command(cmd="release", key=key)

    def add_proxy(self, name):
        return self.command(cmd="proxy", name=name)["port"]

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.control.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- The program --------------------------------------------------------------------------------------------


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", help="folder for the CA and the certificate (default: a temporary one)")
    p.add_argument("--host", action="append", help="a host name the certificate names (repeatable)")
    args = p.parse_args()
    hosts = args.host or ["brindlemoss.app", "other.brindlemoss.app"]
    folder = args.dir or tempfile.mkdtemp(prefix="pn-website-")
    os.makedirs(folder, exist_ok=True)
    try:
        website = WebsiteServer(folder, hosts)
        sys.stdout.write(json.dumps(website.ports()) + "\n")
        sys.stdout.flush()

        # The end: standard input closes, or "quit".
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            website.stop()

        threading.Thread(target=watch_stdin, daemon=True).start()
        website.state.stopping.wait()
        time.sleep(0.1)
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)  # handler threads may still sleep in a scripted delay


if __name__ == "__main__":
    main()
