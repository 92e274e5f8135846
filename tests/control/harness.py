"""The control tests' driver: the real shell (testshell) with the hub fixture
(app/fixture.js), a rendezvous on loopback through which the page hands over
its ControlInfo and takes operations, raw HTTP on sockets, and a table of
cases.

Each test script runs one Shell, works it through its cases and exits
non-zero when a case failed. The scripts run in a network namespace of their
own (netns.sh), so the control ports they see are theirs alone.
"""

import argparse
import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import types
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import run_page_test  # noqa: E402  (prepare, stop)


def parse_args(extra=None):
    p = argparse.ArgumentParser()
    p.add_argument("--testshell", required=True)
    p.add_argument("--keep", action="store_true")
    if extra:
        extra(p)
    return p.parse_args()


# ---- Cases --------------------------------------------------------------------------


class Cases:
    """One line per case; failures keep their message and stack."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, name, fn, *args):
        started = time.monotonic()
        try:
            fn(*args)
            self.passed += 1
            print("ok    %s (%.2f s)" % (name, time.monotonic() - started), flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported
            self.failed += 1
            print("FAIL  %s" % name, flush=True)
            for line in ("%s: %s" % (type(e).__name__, e)).splitlines():
                print("        " + line)
            for line in traceback.format_exc().splitlines()[-8:]:
                print("        " + line)

    def case(self, name):
        def wrap(fn):
            self.run(name, fn)
            return fn
        return wrap

    def finish(self, shell=None, who="main"):
        print("%d passed, %d failed" % (self.passed, self.failed), flush=True)
        if shell is not None:
            code = shell.finish(who)
            if code != 0:
                print("ERROR the shell ended with code %s" % code)
                self.failed += 1
            if self.failed or os.environ.get("PN_TEST_VERBOSE"):
                shell.print_log()
            shell.cleanup(keep=self.failed > 0 and bool(os.environ.get("PN_TEST_KEEP")))
        sys.exit(1 if self.failed or self.passed == 0 else 0)


def check(condition, message="check failed"):
    if not condition:
        raise AssertionError(message)


def equal(actual, expected, note=""):
    if actual != expected:
        raise AssertionError("%s%r != %r" % (note + ": " if note else "", actual, expected))


def until(fn, timeout=10, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


# ---- The rendezvous -------------------------------------------------------------------


class Rendezvous:
    """Loopback HTTP server the page talks to (and the MCP client script)."""

    def __init__(self):
        self.info = queue.Queue()
        self.ops = {}
        self.results = {}
        self.lock = threading.Lock()
        self.next_id = 0
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def answer(self, value, status=200):
                body = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def body(self):
                n = int(self.headers.get("Content-Length", "0"))
                return json.loads(self.rfile.read(n) or b"null")

            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                if url.path == "/next":
                    who = urllib.parse.parse_qs(url.query).get("who", ["main"])[0]
                    try:
                        op = outer.queue_of(who).get(timeout=15)
                    except queue.Empty:
                        op = {"name": "idle"}
                    return self.answer(op)
                self.answer({"error": "no such path"}, 404)

            def do_POST(self):
                url = urllib.parse.urlparse(self.path)
                value = self.body()
                if url.path == "/info":
                    outer.info.put(value)
                    return self.answer(None)
                if url.path == "/result":
                    with outer.lock:
                        slot = outer.results.get(value["id"])
                    if slot is not None:
                        slot.put(value["result"])
                    return self.answer(None)
                if url.path == "/page":  # for the MCP client script
                    try:
                        result = outer.send(value.get("who", "main"), value["name"], value.get("args") or {},
                                            timeout=value.get("timeout", 30))
                    except Exception as e:  # noqa: BLE001
                        return self.answer({"error": str(e)})
                    return self.answer({"value": result})
                self.answer({"error": "no such path"}, 404)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def queue_of(self, who):
        with self.lock:
            return self.ops.setdefault(who, queue.Queue())

    def post(self, who, name, args):
        """Queues an operation; returns the queue that receives its result."""
        with self.lock:
            self.next_id += 1
            op_id = self.next_id
            slot = queue.Queue()
            self.results[op_id] = slot
        self.queue_of(who).put({"id": op_id, "name": name, "args": args})
        return slot

    def send(self, who, name, args, timeout=30):
        slot = self.post(who, name, args)
        try:
            result = slot.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the page did not run %s within %s s" % (name, timeout)) from None
        if result is None:
            return None
        if "error" in result:
            raise PageError(result["error"], result.get("code"))
        return result.get("value")


class PageError(Exception):
    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


# ---- The shell ------------------------------------------------------------------------------


class Shell:
    """testshell on the hub fixture, with a private root like a page test's."""

    def __init__(self, testshell, shell_json='{"suite": true}', start_control=True, env=None, wrapper=()):
        self.rendezvous = Rendezvous()
        self.tmp = tempfile.mkdtemp(prefix="controltest-")
        args = types.SimpleNamespace(
            app=os.path.join(HERE, "app"), shell_json=None, shell_json_text=shell_json, copy=[],
            params=json.dumps({"rendezvous": self.rendezvous.port}), dialogs=None, recorder=False,
            env=["%s=%s" % kv for kv in (env or {}).items()])
        self.env = run_page_test.prepare(args, self.tmp)
        self.log_path = os.path.join(self.tmp, "shell.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(list(wrapper) + [os.path.abspath(testshell)], cwd=self.tmp, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.pid = self.proc.pid
        self.info = None
        if start_control:
            self.wait_info()

    def wait_info(self, timeout=60):
        try:
            value = self.rendezvous.info.get(timeout=timeout)
        except queue.Empty:
            self.print_log()
            raise AssertionError("the hub did not report its control server") from None
        if "info" not in value:
            raise AssertionError("the hub's control.start() failed: %r" % value)
        self.set_info(value["info"])
        return self.info

    def set_info(self, info):
        self.info = info
        self.port = info["port"]
        self.token = info["token"]

    def page(self, name, who="main", timeout=30, **args):
        return self.rendezvous.send(who, name, args, timeout=timeout)

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.pid))

    def unnamed_threads(self):
        """Threads that carry the program's own name: the main thread and every
        thread the shell starts without naming it (the control server's among
        them); the libraries name theirs."""
        def comm(path):
            try:
                with open(path) as f:
                    return f.read().strip()
            except OSError:
                return None
        own = comm("/proc/%d/comm" % self.pid)
        tasks = os.listdir("/proc/%d/task" % self.pid)
        return sum(1 for t in tasks if comm("/proc/%d/task/%s/comm" % (self.pid, t)) == own)

    def open_files(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def status(self, field):
        """A number of /proc/<pid>/status (VmRSS in KiB, Threads)."""
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError("no %s in the status" % field)

    def rss_mib(self):
        return self.status("VmRSS") / 1024

    def open_file_limit(self):
        """(soft, hard) of open descriptors."""
        with open("/proc/%d/limits" % self.pid) as f:
            for line in f:
                if line.startswith("Max open files"):
                    soft, hard = line.split()[3:5]
                    return int(soft), int(hard)
        raise AssertionError("no open-file limit")

    def finish(self, who="main", timeout=30):
        """Asks the page to end the run; the shell's exit code."""
        if self.proc.poll() is None:
            try:
                self.rendezvous.post(who, "done", {})
                return self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                print("ERROR the shell did not end; stopping it")
                run_page_test.stop(self.proc)
                return -1
        return self.proc.returncode

    def kill(self):
        run_page_test.stop(self.proc)

    def print_log(self, lines=200):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace").splitlines()
        print("---- shell output (last %d lines) ----" % min(len(text), lines))
        for line in text[-lines:]:
            print(line)

    def cleanup(self, keep=False):
        if self.proc.poll() is None:
            run_page_test.stop(self.proc)
        self.log.close()
        if keep:
            print("kept %s" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


# ---- HTTP on raw sockets ------------------------------------------------------------------------


class Response:
    def __init__(self, version, status, reason, headers, body, head):
        self.version = version
        self.status = status
        self.reason = reason
        self.headers = headers  # [(name, value)] in order
        self.body = body
        self.head = head  # the status line and headers, as sent

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def all(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "<%s %s %r>" % (self.status, self.reason, self.body[:200])


class Conn:
    """One client connection; reads answers exactly as they come."""

    def __init__(self, port, host="127.0.0.1", timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def shutdown_write(self):
        self.sock.shutdown(socket.SHUT_WR)

    def close(self):
        self.sock.close()

    def abort(self):
        """Closes with a reset, as a client that gives up does."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("connection closed")
        self.buffer += data

    def _line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def response(self, head_request=False):
        start = self._line()
        version, status, reason = start.decode("latin-1").split(" ", 2)
        lines = [start]
        headers = []
        while True:
            line = self._line()
            lines.append(line)
            if not line:
                break
            name, _, value = line.decode("latin-1").partition(":")
            headers.append((name, value.strip()))
        resp = Response(version, int(status), reason, headers, b"", b"\r\n".join(lines) + b"\r\n")
        if int(status) < 200 or int(status) in (204, 304) or head_request:
            return resp
        if (resp.header("Transfer-Encoding") or "").lower() == "chunked":
            body = b""
            sizes = []
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    self._line()
                    break
                sizes.append(size)
                body += self._take(size)
                check(self._line() == b"", "chunk not followed by CRLF")
            resp.body = body
            resp.chunks = sizes
        elif resp.header("Content-Length") is not None:
            resp.body = self._take(int(resp.header("Content-Length")))
        else:
            while True:
                try:
                    self._fill()
                except EOFError:
                    break
            resp.body, self.buffer = self.buffer, b""
        return resp

    def closed(self, timeout=5):
        """True when the server closes the connection (EOF) within the time, with nothing more sent."""
        self.sock.settimeout(timeout)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return self.buffer == b""
                self.buffer += data
        except socket.timeout:
            return False
        except ConnectionResetError:
            return "reset"


def request_bytes(method, target, headers, body=b"", version="HTTP/1.1"):
    lines = ["%s %s %s" % (method, target, version)]
    lines += ["%s: %s" % (n, v) for n, v in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def rpc_headers(shell, token=None, content_type="application/json", extra=()):
    return [("Host", "127.0.0.1:%d" % shell.port),
            ("Authorization", "Bearer " + (token if token is not None else shell.token)),
            ("Content-Type", content_type)] + list(extra)


def post(shell, path, message, extra=(), token=None, version="HTTP/1.1", timeout=10):
    """POSTs one message (a JSON value, or bytes as they are) on a new connection; the answer."""
    body = message if isinstance(message, bytes) else json.dumps(message).encode()
    conn = Conn(shell.port, timeout=timeout)
    try:
        headers = rpc_headers(shell, token=token, extra=extra) + [("Content-Length", str(len(body)))]
        conn.send(request_bytes("POST", path, headers, body, version))
        return conn.response()
    finally:
        conn.close()


def initialize(shell):
    """An MCP session through a plain initialize; its key."""
    r = post(shell, "/mcp", {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                             "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                        "clientInfo": {"name": "raw", "version": "1"}}})
    equal(r.status, 200, "initialize")
    return r.header("Mcp-Session-Id")


def control_message(method, id_=1, **params):
    message = {"jsonrpc": "2.0", "method": method, "params": params}
    if id_ is not None:
        message["id"] = id_
    return message


_pool = None


def background(fn, *a, **kw):
    """Runs fn on a worker thread; its future."""
    global _pool
    if _pool is None:
        import concurrent.futures
        _pool = concurrent.futures.ThreadPoolExecutor(max_workers=64)
    return _pool.submit(fn, *a, **kw)


def rpc_error(code, message, id_=None):
    return {"error": {"code": code, "message": message}, "id": id_, "jsonrpc": "2.0"}
