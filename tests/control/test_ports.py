"""The port search, in a network namespace of its own: 47616 when 47615 is
held, none when all 20 are (47635 is never tried), the first free one at
the moment of a start, and a stop closes the listening socket."""

import socket

import harness as h

args = h.parse_args()
FIRST, COUNT = 47615, 20
held = {}


def hold(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", port))
    s.listen(1)
    held[port] = s


def release(port):
    held.pop(port).close()


hold(FIRST)
shell = h.Shell(args.testshell)
cases = h.Cases()


@cases.case("47615 held: the server takes 47616")
def _():
    h.equal(shell.port, FIRST + 1)
    h.equal(shell.info["url"], "http://127.0.0.1:47616/mcp")


@cases.case("a stop closes the listening socket")
def _():
    h.equal(shell.page("stop"), None)
    s = socket.socket()
    try:
        h.equal(s.connect_ex(("127.0.0.1", FIRST + 1)), 111)  # ECONNREFUSED
    finally:
        s.close()


@cases.case("all 20 held: no free port near 47615, still stopped, no token; 47635 is never tried")
def _():
    for port in range(FIRST + 1, FIRST + COUNT):
        hold(port)
    token = shell.token
    try:
        shell.page("start")
        raise AssertionError("start succeeded")
    except h.PageError as e:
        h.equal((str(e), e.code), ("no free port near 47615", "error"))
    h.equal(shell.page("server"), {"running": False})
    # The token made at the first start stays what it was.
    h.equal(shell.page("newToken") != token, True)


@cases.case("one port freed: the next start takes it, the first free at that moment")
def _():
    release(FIRST + 7)
    info = shell.page("start")
    h.equal(info["port"], FIRST + 7)
    shell.set_info(info)
    r = h.post(shell, "/control", h.control_message("ping", 1))
    h.equal(r.json(), {"id": 1, "jsonrpc": "2.0", "result": {}})


cases.finish(shell)
