"""Faults the server must not have: a flood of refusals takes no threads;
out of descriptors, it stops accepting only for as long as that lasts; a
refusal while the client still sends is not reset away; deep nesting is a
parse error, not a crash."""

import os
import socket
import subprocess
import time

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()


def refused_get(conn):
    conn.send(h.request_bytes("GET", "/mcp", [("Host", "127.0.0.1:%d" % shell.port),
                                              ("Authorization", "Bearer wrong")]))
    r = conn.response()
    h.equal(r.status, 401)


@cases.case("a flood of refusals: the thread count stays flat")
def _():
    before = shell.unnamed_threads()
    peak = [before]
    stop = []

    def client():
        for _ in range(10):
            conn = h.Conn(shell.port)
            for _ in range(50):
                refused_get(conn)
            conn.close()

    def watch():
        while not stop:
            peak.append(shell.unnamed_threads())
            time.sleep(0.01)

    watcher = h.background(watch)
    clients = [h.background(client) for _ in range(48)]
    for c in clients:
        c.result(120)
    stop.append(True)
    watcher.result(10)
    h.check(max(peak) <= before + 3, "threads went from %d to %d" % (before, max(peak)))
    h.equal(shell.page("seen"), [])


def limit_leaving(free):
    """The descriptor limit under which the shell has `free` numbers left:
    a new descriptor takes the lowest free number, so gaps left by closed
    ones count, not how many are open."""
    used = set(int(fd) for fd in os.listdir("/proc/%d/fd" % shell.pid))
    number = 0
    while True:
        if number not in used:
            if free == 0:
                return number
            free -= 1
        number += 1


@cases.case("out of descriptors: the server answers again once they are free")
def _():
    with open("/proc/%d/limits" % shell.pid) as f:
        soft = [line.split()[3] for line in f if line.startswith("Max open files")][0]
    limit = limit_leaving(6)
    run = subprocess.run(["prlimit", "--pid", str(shell.pid), "--nofile=%d:" % limit])
    h.equal(run.returncode, 0)
    conns = []
    try:
        # More connections than descriptors left: the last wait in the backlog.
        for _ in range(12):
            conns.append(h.Conn(shell.port))
        h.until(lambda: limit_leaving(0) >= limit, what="the descriptors to be used up")
        waiting = conns[-1]
        waiting.sock.settimeout(0.5)
        waiting.send(h.request_bytes("GET", "/mcp", [("Host", "127.0.0.1:%d" % shell.port)]))
        try:
            data = waiting.sock.recv(100)
            raise AssertionError("answered while out of descriptors: %r" % data)
        except socket.timeout:
            pass
        for c in conns[:-1]:
            c.close()
        # The connection that waited in the backlog is taken and answered.
        waiting.sock.settimeout(10)
        h.equal(waiting.response().status, 401)
        fresh = h.Conn(shell.port)
        refused_get(fresh)
        fresh.close()
    finally:
        for c in conns:
            c.close()
        subprocess.run(["prlimit", "--pid", str(shell.pid), "--nofile=%s:" % soft])
    r = h.post(shell, "/control", h.control_message("ping", 1))
    h.equal(r.json(), {"id": 1, "jsonrpc": "2.0", "result": {}})


def refusal_while_sending(head, status):
    conn = h.Conn(shell.port)
    conn.send(head)
    try:
        conn.send(b"x" * (2 * 1024 * 1024))  # the client goes on sending its body
    except (BrokenPipeError, ConnectionResetError):
        pass
    time.sleep(0.5)  # the server has answered and closed its side meanwhile
    r = conn.response()
    h.equal(r.status, status)
    h.equal(conn.closed(), True)
    conn.close()


for name, status, head in (
        ("413", 413, h.request_bytes("POST", "/control", [("Host", "x"), ("Content-Length", str(8 * 1024 * 1024))])),
        ("400", 400, b"POST /control HTTP/1.1\r\nBad header\r\nContent-Length: 3000000\r\n\r\n"),
        ("417", 417, h.request_bytes("POST", "/control", [("Host", "x"), ("Expect", "later"),
                                                          ("Content-Length", "3000000")]))):
    cases.run("%s while the client still sends: the answer arrives, no reset" % name,
              refusal_while_sending, head, status)


def nested(depth):
    """A message whose arrays and objects nest `depth` deep in all."""
    inner = depth - 3  # the message, its params, the array "deep"
    text = '{"jsonrpc":"2.0","id":1,"method":"test/answer","params":{"answer":"fine","deep":%s}}' % (
        "[" * (inner + 1) + "]" * (inner + 1))
    return text.encode()


@cases.case("nesting: 512 deep passes; 513 and 200000 deep are a parse error, and the shell lives on")
def _():
    r = h.post(shell, "/control", nested(512))
    h.equal((r.status, r.json()), (200, "fine"))
    for depth in (513, 200000):
        r = h.post(shell, "/control", nested(depth))
        h.equal((r.status, r.json()), (400, h.rpc_error(-32700, "Parse error")))
    shell.page("seen")


@cases.case("an answer nested 511 deep goes out whole")
def _():
    # The reply that carries it nests one level deeper: the most the command
    # channel takes.
    r = h.post(shell, "/control", h.control_message("test/deep", 8, depth=510))
    h.equal(r.status, 200)
    h.equal(r.body, b'{"id":8,"jsonrpc":"2.0","result":' + b"[" * 510 + b"]" * 510 + b"}")


cases.finish(shell)
