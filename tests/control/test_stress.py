"""A few seconds of the hub starting, stopping, renewing its token and
dropping sessions while clients send: no deadlock, and each request gets
one answer, its own, or a connection that ends unanswered (a request that
came after a stop)."""

import json
import threading
import time

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()


@cases.case("start, stop, new token and drops while 16 clients send")
def _():
    state = {"token": shell.token, "port": shell.port, "keys": []}
    lock = threading.Lock()
    stop = []
    tally = {"answered": 0, "refused": 0, "unanswered": 0}

    def client(n):
        seq = 0
        conn = None
        while not stop:
            seq += 1
            with lock:
                token, port = state["token"], state["port"]
            key = "c%d-%d" % (n, seq)
            body = json.dumps(h.control_message("test/answer", key, answer=key)).encode()
            try:
                if conn is None:
                    conn = h.Conn(port, timeout=10)
                hs = [("Host", "127.0.0.1:%d" % port), ("Authorization", "Bearer " + token),
                      ("Content-Type", "application/json"), ("X-Plenwick-Session", "s%d" % (seq % 5)),
                      ("Content-Length", str(len(body)))]
                conn.send(h.request_bytes("POST", "/control", hs, body))
                r = conn.response()
            except (ConnectionError, EOFError, OSError):
                with lock:
                    tally["unanswered"] += 1
                if conn:
                    conn.close()
                conn = None
                time.sleep(0.005)  # stopped: no need to knock as fast as possible
                continue
            with lock:
                if r.status == 200:
                    h.equal(r.json(), key, "the answer is this request's own")
                    tally["answered"] += 1
                else:
                    h.equal(r.status, 401)
                    tally["refused"] += 1
            if (r.header("Connection") or "") == "close":
                conn.close()
                conn = None
        if conn:
            conn.close()

    clients = [h.background(client, n) for n in range(16)]
    deadline = time.monotonic() + 4
    round_ = 0
    while time.monotonic() < deadline:
        round_ += 1
        op = ("stop", "start", "newToken", "dropSession", "server")[round_ % 5]
        if op == "stop":
            h.equal(shell.page("stop"), None)
        elif op == "start":
            info = shell.page("start")
            with lock:
                state["token"], state["port"] = info["token"], info["port"]
        elif op == "newToken":
            token = shell.page("newToken")
            with lock:
                state["token"] = token
        elif op == "dropSession":
            shell.page("dropSession", id="control:s%d" % (round_ % 5))
        else:
            shell.page("server")
    stop.append(True)
    for c in clients:
        c.result(30)
    print("        rounds %d, %r" % (round_, tally))
    h.check(tally["answered"] > 100, "too few answers: %r" % tally)
    info = shell.page("start")
    shell.set_info(info)
    h.equal(h.post(shell, "/control", h.control_message("ping", 1)).json(), {"id": 1, "jsonrpc": "2.0", "result": {}})


cases.finish(shell)
