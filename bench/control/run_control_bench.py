#!/usr/bin/env python3
"""The control server's benchmark (run by scripts/bench-control.sh).

wrk drives, at 1 and at 64 keep-alive connections and in turns within one
run, the real program's control server and a bare Beast echo server with as
many I/O threads (pn_bench_control_echo):

- a GET refused after the token check (405 with the right token), against the
  echo of a GET; goal: median latency at most 1.5 times the echo's;
- a `ping` the hub page answers at once, against the echo of the same POST
  plus the engine's floor for one hand-off (pn_bench_control_floor: a bare
  WebKit view evaluating a script that POSTs to a bare scheme handler, run in
  the same run); goal at 1 connection: median at most 1.3 times echo + floor.
  At 64 connections the hand-offs queue on the main thread: the table sets the
  shell's rate beside the floor's with 64 evaluations in flight.

Prints the table (with the core count) and writes it to --out, the raw
figures beside it (.json). Expects a display; every process it starts is
ended by its id.
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
PING = '{"jsonrpc":"2.0","id":1,"method":"ping"}'
IO_THREADS = 2  # the control server's HTTP layer (HttpServer::listen's default)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build/default")
    p.add_argument("--duration", type=int, default=4, help="seconds of each wrk run")
    p.add_argument("--runs", type=int, default=3, help="rounds of every pair, taken in turns")
    p.add_argument("--out", default=None)
    return p.parse_args()


def stop(proc):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def start_shell(build, tmp):
    """The real program on the bench hub; its ControlInfo."""
    got = queue.Queue()

    class Receiver(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_POST(self):
            got.put(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

    receiver = ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    app = os.path.join(tmp, "app")
    shutil.copytree(os.path.join(HERE, "app"), app)
    with open(os.path.join(app, "receiver.js"), "w") as f:
        f.write("window.receiverPort = %d;\n" % receiver.server_address[1])
    with open(os.path.join(tmp, "shell.json"), "w") as f:
        f.write('{"suite": true}')
    env = dict(os.environ, PLENWICK_DESKTOP_ROOT=app)
    for name in ("config", "run", "home", "data", "cache"):
        os.makedirs(os.path.join(tmp, name), mode=0o700)
    env.update(XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
               HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    proc = subprocess.Popen([os.path.join(build, "brindlemoss")], cwd=tmp, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        info = got.get(timeout=60)
    except queue.Empty:
        stop(proc)
        raise SystemExit("the bench hub did not report its control server")
    return proc, info


def start_echo(build):
    proc = subprocess.Popen([os.path.join(build, "bench", "control", "pn_bench_control_echo"), "0",
                             str(IO_THREADS)], stdout=subprocess.PIPE)
    return proc, int(proc.stdout.readline())


def floor(build, inflight, rounds=3000):
    out = subprocess.run([os.path.join(build, "bench", "control", "pn_bench_control_floor"), str(rounds),
                          str(inflight)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=180, check=True)
    return json.loads(out.stdout)


def to_us(text):
    value, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 1, "ms": 1000, "s": 1_000_000}[unit]


def wrk(port, method, token, connections, duration, tmp):
    script = os.path.join(tmp, "wrk-%s.lua" % method)
    with open(script, "w") as f:
        f.write('wrk.method = "%s"\n' % method)
        f.write('wrk.headers["Authorization"] = "Bearer %s"\n' % token)
        if method == "POST":
            f.write('wrk.headers["Content-Type"] = "application/json"\n')
            f.write("wrk.body = '%s'\n" % PING)
    threads = 1 if connections == 1 else 2
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % duration, "--latency", "-s",
                          script, "http://127.0.0.1:%d/control" % port], stdout=subprocess.PIPE, timeout=duration + 60,
                         check=True).stdout.decode()
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    median = to_us(re.search(r"\s50%\s+(\S+)", out).group(1))
    p99 = to_us(re.search(r"\s99%\s+(\S+)", out).group(1))
    errors = re.search(r"Socket errors: (.*)", out)
    return {"rps": rps, "median_us": median, "p99_us": p99, "errors": errors.group(1) if errors else ""}


def med(runs, key):
    return statistics.median(r[key] for r in runs)


def main():
    args = parse_args()
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="controlbench-")
    shell = echo = None
    try:
        shell, info = start_shell(build, tmp)
        echo, echo_port = start_echo(build)
        figures = {"floor_1": [], "floor_64": []}
        pairs = [(c, m, who) for c in (1, 64) for m in ("GET", "POST") for who in ("echo", "shell")]
        for key in pairs:
            figures["%s %s %s" % key] = []
        for run in range(args.runs):
            figures["floor_1"].append(floor(build, 1))
            figures["floor_64"].append(floor(build, 64))
            for connections, method, who in (pairs if run % 2 == 0 else pairs[::-1]):
                port, token = (echo_port, "x") if who == "echo" else (info["port"], info["token"])
                figures["%s %s %s" % (connections, method, who)].append(
                    wrk(port, method, token, connections, args.duration, tmp))

        lines = ["Control server against a bare Beast echo server (%d I/O threads) and the engine's floor" % IO_THREADS,
                 "cores: %d, load average at the end: %s, %d runs of %d s, medians over the runs" % (
                     os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg()), args.runs, args.duration),
                 "",
                 "%-34s %10s %10s %10s | %10s %10s %10s | %7s %6s %s" % (
                     "figure", "shell/s", "median us", "p99 us", "base/s", "median us", "p99 us", "ratio", "goal",
                     "met")]

        def row(name, shell_runs, base, ratio, goal):
            met = "" if goal is None else ("yes" if ratio <= goal else "NO")
            lines.append("%-34s %10.0f %10.1f %10.1f | %10.0f %10.1f %10.1f | %7.2f %6s %s" % (
                name, med(shell_runs, "rps"), med(shell_runs, "median_us"), med(shell_runs, "p99_us"),
                base["rps"], base["median_us"], base["p99_us"], ratio, "-" if goal is None else "<=%.1f" % goal, met))

        summary = {}
        for connections in (1, 64):
            shell_get, echo_get = figures["%d GET shell" % connections], figures["%d GET echo" % connections]
            base = {k: med(echo_get, k) for k in ("rps", "median_us", "p99_us")}
            ratio = med(shell_get, "median_us") / base["median_us"]
            row("GET refused, %d conn [vs echo]" % connections, shell_get, base, ratio, 1.5)
            summary["get_%d" % connections] = ratio
        for connections in (1, 64):
            shell_ping, echo_post = figures["%d POST shell" % connections], figures["%d POST echo" % connections]
            fl = figures["floor_%d" % connections]
            base = {"rps": 1e6 / (med(echo_post, "median_us") + med(fl, "median_us")),
                    "median_us": med(echo_post, "median_us") + med(fl, "median_us"),
                    "p99_us": med(echo_post, "p99_us") + med(fl, "p99_us")}
            ratio = med(shell_ping, "median_us") / base["median_us"]
            row("ping, %d conn [vs echo + floor]" % connections, shell_ping, base, ratio,
                1.3 if connections == 1 else None)
            summary["ping_%d" % connections] = ratio
        for connections in (1, 64):
            e = figures["%d POST echo" % connections]
            lines.append("%-34s %10s %10s %10s | %10.0f %10.1f %10.1f" % (
                "[floor] echo POST, %d conn" % connections, "", "", "", med(e, "rps"), med(e, "median_us"),
                med(e, "p99_us")))
            fl = figures["floor_%d" % connections]
            lines.append("%-34s %10s %10s %10s | %10.0f %10.1f %10.1f" % (
                "[floor] eval + POST, %d in flight" % connections, "", "", "", med(fl, "per_second"),
                med(fl, "median_us"), med(fl, "p99_us")))
        shell_64 = med(figures["64 POST shell"], "rps")
        floor_64 = med(figures["floor_64"], "per_second")
        lines += ["",
                  "At 64 connections a ping's hand-offs share the one main thread: the shell's %.0f pings/s against "
                  "the engine's %.0f evaluations+POSTs/s with 64 in flight (%.0f%%) -- the rest of the time is the "
                  "shell's own main-thread work per ping (the hook call's script, the bridge, the reply command)." % (
                      shell_64, floor_64, 100.0 * shell_64 / floor_64)]
        text = "\n".join(lines)
        print(text)
        if args.out:
            with open(args.out, "w") as f:
                f.write(text + "\n")
            with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
                json.dump({"figures": figures, "summary": summary, "cores": os.cpu_count()}, f, indent=1)
    finally:
        for proc in (shell, echo):
            if proc is not None:
                stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
