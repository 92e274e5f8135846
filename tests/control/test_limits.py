"""What a local program without the token can cost the shell through the
control server: chunked trailers are held to the header limit and answered
400; a stranger's bodies are counted, not kept; a request that stalls and a
connection that idles are closed; clients that reset their connections while
their requests wait for the hub take their threads and descriptors with
them."""

import select
import socket
import threading
import time

import harness as h

args = h.parse_args()
shell = h.Shell(args.testshell)
cases = h.Cases()
MiB = 1024 * 1024


def stranger_head(extra=()):
    """A head a web page's rebinding attack would send: foreign Host, an Origin."""
    return h.request_bytes("POST", "/mcp", [("Host", "attacker.example:80"), ("Origin", "http://attacker.example")]
                           + list(extra))[:-2]  # without the blank line that ends the head


def chunked_head():
    return stranger_head([("Transfer-Encoding", "chunked")]) + b"\r\n" + b"3\r\nabc\r\n0\r\n"


def send_until_refused(conn, piece, most):
    """Sends `piece` again and again until the server stops reading or `most` bytes went; how many went."""
    sent = 0
    try:
        while sent < most:
            conn.send(piece)
            sent += len(piece)
    except (BrokenPipeError, ConnectionResetError):
        pass
    return sent


@cases.case("endless trailer lines from four strangers: each gets 400 and a close, and the shell's memory stays")
def _():
    before = shell.rss_mib()
    conns = [h.Conn(shell.port) for _ in range(4)]
    for c in conns:
        c.send(chunked_head())
    lines = b"X-Padding: " + b"p" * 100 + b"\r\n"
    piece = lines * (64 * 1024 // len(lines))
    sent = [0] * len(conns)

    def flood(i):
        sent[i] = send_until_refused(conns[i], piece, 64 * MiB)

    threads = [threading.Thread(target=flood, args=(i,)) for i in range(len(conns))]
    for t in threads:
        t.start()
    peak = [before]
    while any(t.is_alive() for t in threads):
        peak.append(shell.rss_mib())
        time.sleep(0.05)
    for t in threads:
        t.join()
    for c in conns:
        r = c.response()
        h.equal((r.status, r.body, r.header("Connection")), (400, b"", "close"))
        h.equal(c.closed(), True)
        c.close()
    rise = max(peak) - before
    print("        sent %.0f MiB in all, the shell's memory rose %.1f MiB at most" % (sum(sent) / MiB, rise))
    h.check(rise < 24, "the shell's memory rose %.1f MiB" % rise)


@cases.case("a trailer field over 64 KiB gets 400, not a silent close")
def _():
    conn = h.Conn(shell.port)
    conn.send(chunked_head() + b"X-Long: " + b"a" * 70000 + b"\r\n\r\n")
    r = conn.response()
    h.equal((r.status, r.body), (400, b""))
    h.equal(conn.closed(), True)
    conn.close()
    h.equal(h.post(shell, "/control", h.control_message("ping", 1)).json(), {"id": 1, "jsonrpc": "2.0", "result": {}})


def readable_or_closed(conn):
    ready, _, _ = select.select([conn.sock], [], [], 0)
    if not ready:
        return False
    try:
        return conn.sock.recv(1, socket.MSG_PEEK) == b""
    except ConnectionResetError:
        return True


@cases.case("200 strangers holding 4 MiB - 1 of a body, a dripping head and idle connections: no memory kept, all closed in time")
def _():
    before = shell.rss_mib()
    started = time.monotonic()
    idle = [h.Conn(shell.port) for _ in range(10)]
    body = b"b" * (4 * MiB - 1)
    stalled = []
    for _ in range(200):
        c = h.Conn(shell.port)
        c.send(stranger_head([("Content-Length", str(4 * MiB))]) + b"\r\n")
        c.send(body)
        stalled.append(c)
    time.sleep(1)  # the last reads settle
    rise = shell.rss_mib() - before
    print("        200 bodies of 4 MiB - 1 sent; the shell's memory rose %.1f MiB" % rise)
    h.check(rise < 64, "the shell's memory rose %.1f MiB" % rise)

    # A head that comes one byte a second never ends in time.
    drip = h.Conn(shell.port)
    drip_head = stranger_head() + b"\r\n"
    stop = []

    def dripping():
        for byte in drip_head:
            if stop:
                return
            try:
                drip.send(bytes([byte]))
            except OSError:
                return
            time.sleep(1)

    dripper = threading.Thread(target=dripping)
    dripper.start()
    # Nothing is closed well before the request time; everything stalled is
    # closed soon after it, the idle connections after the idle time.
    time.sleep(20)
    h.check(not any(readable_or_closed(c) for c in stalled), "a stalled body was closed before its time")
    h.until(lambda: all(readable_or_closed(c) for c in stalled + [drip]), timeout=45 - (time.monotonic() - started),
            interval=0.5, what="the stalled requests to be closed")
    h.check(not any(readable_or_closed(c) for c in idle), "an idle connection was closed before its time")
    h.until(lambda: all(c.closed(0.1) is True for c in idle), timeout=80 - (time.monotonic() - started),
            interval=0.5, what="the idle connections to be closed")
    stop.append(True)
    dripper.join()
    for c in stalled + idle + [drip]:
        c.close()


@cases.case("1,000 requests waiting for the hub hold no thread; their clients reset, they end at once")
def _():
    h.equal(shell.page("listen", how="silent"), "silent")
    shell.page("seen")
    threads, files = shell.unnamed_threads(), shell.open_files()
    conns = []
    for i in range(1000):
        c = h.Conn(shell.port)
        body = (b'{"jsonrpc":"2.0","id":%d,"method":"test/never"}' % i)
        c.send(h.request_bytes("POST", "/control", h.rpc_headers(shell) + [("Content-Length", str(len(body)))], body))
        conns.append(c)
    seen = []
    h.until(lambda: seen.extend(shell.page("seen")) or len(seen) >= 1000, timeout=60, what="1,000 requests at the hub")
    h.check(shell.unnamed_threads() <= threads + 3, "threads went from %d to %d" % (threads, shell.unnamed_threads()))
    for c in conns:
        c.abort()
    h.until(lambda: shell.open_files() <= files + 10, timeout=5,
            what="the descriptors to come back (%d, were %d)" % (shell.open_files(), files))
    # Their late replies are passed over.
    shell.page("listen", how="mcp")
    for id_ in (2, 500, 1000):
        h.equal(shell.page("reply", id=id_, answer="late"), None)
    h.equal(h.post(shell, "/control", h.control_message("ping", 1)).json(), {"id": 1, "jsonrpc": "2.0", "result": {}})


cases.finish(shell)
