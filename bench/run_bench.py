#!/usr/bin/env python3
"""Benchmarks of the shell against the engine's floor (run by scripts/bench.sh).

Runs the real program (brindlemoss) and the bare WebKitGTK program
(bench/baseline/pn_bench_baseline) side by side on the same generated "typical
page" (a few hundred small files and one bundle of about 20 MB, made in a
temporary folder), for start-up, memory and serving; and the shell with bare
handlers beside its channel in the same webview (pn_bench_shell) for round
trips and file transfers, the two taken in turns. The page side is
bench/app/bench.js. Prints one table: for each figure the shell's median and
spread, the baseline's, the ratio shell/baseline and the goal. The table and
the raw figures are written to --out (a .txt and a .json beside it).

It expects a display (scripts/bench.sh runs it under scripts/with-display.sh).
Each program runs with private XDG folders; every process it starts is ended by
its id.
"""

import argparse
import base64
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1_000_000
STALL = 16  # ms the shell may add to the main loop's longest stall: one frame at 60 Hz
PAGE_TIMEOUT = 180  # seconds for one program run, on a loaded machine
SETTLE = 2.0  # seconds between a program's result and the reading of its memory


# ---- The typical page ---------------------------------------------------------------

def make_site(root, small_scripts=200, stylesheets=40, images=60, bundle_bytes=20 * MB):
    """index.html, bench.js, small scripts, stylesheets and images, one bundle."""
    rng = random.Random(7)
    for sub in ("js", "css", "img"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for i in range(small_scripts):
        body = [f"window.__pnLoaded = (window.__pnLoaded || 0) + 1;\n"]
        for j in range(rng.randint(8, 40)):
            body.append(f"function m{i}_{j}(a, b) {{ return (a * {rng.randint(1, 999)} + b) ^ {j}; }}\n")
        with open(os.path.join(root, "js", f"m{i:03}.js"), "w") as f:
            f.write("".join(body))
    for i in range(stylesheets):
        rules = [f".c{i}-{j} {{ margin: {j}px; color: #{rng.randint(0, 0xffffff):06x}; }}\n"
                 for j in range(rng.randint(10, 60))]
        with open(os.path.join(root, "css", f"s{i:02}.css"), "w") as f:
            f.write("".join(rules))
    for i in range(images):
        with open(os.path.join(root, "img", f"i{i:02}.svg"), "w") as f:
            f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32">'
                    f'<circle cx="16" cy="16" r="{rng.randint(4, 15)}" fill="#{rng.randint(0, 0xffffff):06x}"/></svg>')
    # The bundle: about a quarter code (functions the engine only pre-parses
    # until they are called) and the rest embedded assets (base64 strings),
    # as an application bundle that carries its fonts and images.
    parts, size, n = ["window.__pnBundle = true;\n"], 0, 0
    code_bytes = bundle_bytes // 4
    while size < code_bytes:
        chunk = (f"function b{n}(x, y) {{ var s = 0; for (var i = 0; i < x; i++) {{ s += i * {n % 97} + y; }}"
                 f" return s; }}\n")
        parts.append(chunk)
        size += len(chunk)
        n += 1
    asset = 0
    while size < bundle_bytes:
        text = base64.b64encode(rng.randbytes(750_000)).decode()
        chunk = f'var asset{asset} = "{text}";\n'
        parts.append(chunk)
        size += len(chunk)
        asset += 1
    with open(os.path.join(root, "bundle.js"), "w") as f:
        f.write("".join(parts))
    shutil.copy(os.path.join(HERE, "app", "bench.js"), os.path.join(root, "bench.js"))
    head = ['<!doctype html>\n<html><head><meta charset="utf-8"><title>typical page</title>\n',
            '<script src="bench.js"></script>\n']
    head += [f'<link rel="stylesheet" href="css/s{i:02}.css">\n' for i in range(stylesheets)]
    head += [f'<script defer src="js/m{i:03}.js"></script>\n' for i in range(small_scripts)]
    head.append('<script defer src="bundle.js"></script>\n</head><body>\n')
    body = [f'<img src="img/i{i:02}.svg" alt="">' for i in range(images)]
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write("".join(head) + "".join(body) + "\n</body></html>\n")
    return {"files": small_scripts + stylesheets + images + 3, "scripts": small_scripts}


# ---- Processes ----------------------------------------------------------------------

def proc_stat(pid):
    """(comm, ppid) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return comm, int(fields[1])


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat:
                children.setdefault(stat[1], []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def peak_kb(pid):
    """VmHWM of a process, in kB (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_processes(pid):
    return [p for p in descendants(pid) if (proc_stat(p) or ("",))[0].startswith("WebKitWebProces")]


def memory(pid):
    """Peak resident memory (MB) of the UI process and of its web process(es)."""
    ui = peak_kb(pid)
    web = sum(peak_kb(p) for p in web_processes(pid))
    return {"ui": ui / 1000.0, "web": web / 1000.0, "total": (ui + web) / 1000.0}


def pss_kb(pid):
    """Proportional set size of a process, in kB (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class PssSampler:
    """The largest PSS of a program's UI and web processes together, sampled
    every 50 ms while it runs. Unlike the sum of the peaks, it counts the
    memory they share (the frame buffers) once."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        web = []
        while not self.done.wait(0.05):
            if not web:
                web = web_processes(self.pid)
            self.peak = max(self.peak, pss_kb(self.pid) + sum(pss_kb(p) for p in web))

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak / 1000.0


def stop(proc):
    """Ends a program and every process it started, by their ids."""
    family = descendants(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)
    deadline = time.monotonic() + 10
    for pid in family:
        while proc_stat(pid) is not None and time.monotonic() < deadline:
            time.sleep(0.02)
        if proc_stat(pid) is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Bench:
    def __init__(self, build, tmp, verbose):
        build = os.path.abspath(build)
        self.build = build
        self.shell = os.path.join(build, "brindlemoss")
        self.baseline = os.path.join(build, "bench", "baseline", "pn_bench_baseline")
        self.floorshell = os.path.join(build, "bench", "baseline", "pn_bench_shell")
        for program in (self.shell, self.baseline, self.floorshell):
            if not os.access(program, os.X_OK):
                raise SystemExit(f"missing program {program}: build first")
        self.tmp = tmp
        self.app = os.path.join(tmp, "app")
        self.files = os.path.join(tmp, "files")
        self.verbose = verbose
        self.count = 0
        os.makedirs(self.files)
        self.site = make_site(self.app)

    def env_for(self, kind):
        """Private XDG folders: data and cache stay for the kind's later runs
        (a warm profile), the config folder is new each time (the shell's first
        start: no saved window state, so maximized like the baseline)."""
        base = os.path.join(self.tmp, "home-" + kind)
        self.count += 1
        config = os.path.join(self.tmp, f"config-{self.count}")
        run = os.path.join(base, "run")
        for folder in (config, run, os.path.join(base, "data"), os.path.join(base, "cache")):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.update({
            "HOME": base,
            "XDG_CONFIG_HOME": config,
            "XDG_RUNTIME_DIR": run,
            "XDG_DATA_HOME": os.path.join(base, "data"),
            "XDG_CACHE_HOME": os.path.join(base, "cache"),
            "PLENWICK_DESKTOP_ROOT": self.app,
        })
        return env

    def run_page(self, kind, cfg, address="bench", extra_env=None, wrap=None, timeout=PAGE_TIMEOUT):
        """One program run: kind "shell" (brindlemoss), "floorshell" (the shell
        with the floor beside it) or "baseline" (the bare program, at the
        address "bench" or "file"). Returns (exec time, the page's result,
        peak memory). `wrap` is put before the shell's command line (the
        memory then is the wrapper's: measure in the page)."""
        results = os.path.join(self.files, "result.json")
        if os.path.exists(results):
            os.remove(results)
        cfg = dict(cfg, results=results)
        env = self.env_for(kind)
        env.update(extra_env or {})
        if kind in ("shell", "floorshell"):
            launch = os.path.join(self.files, "bench.pnsheets")
            with open(launch, "w") as f:
                json.dump(cfg, f)
            argv = (wrap or []) + [self.shell if kind == "shell" else self.floorshell, launch]
        else:
            query = "index.html?cfg=" + quote(json.dumps(cfg), safe="")
            start = ("bench://localhost/" if address == "bench" else "file://" + self.app + "/") + query
            argv = [self.baseline, "--root", self.app, "--url", start, "--results", results]
        log = open(os.path.join(self.tmp, f"{kind}-{self.count}.log"), "wb")
        exec_at = time.time()
        proc = subprocess.Popen(argv, env=env, cwd=self.tmp, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        sampler = PssSampler(proc.pid) if cfg["mode"] == "startup" else None
        try:
            deadline = time.monotonic() + timeout
            while not os.path.exists(results):
                if proc.poll() is not None:
                    raise RuntimeError(f"{kind} exited with {proc.returncode} before its result (see {log.name})")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{kind} gave no result in {timeout} s (see {log.name})")
                time.sleep(0.01)
            with open(results) as f:
                result = json.load(f)
            # Both programs are measured at the same point of their lives: a
            # while after the result, once the frames of the load are drawn.
            time.sleep(SETTLE)
            peak = memory(proc.pid)
            if sampler:
                peak["pss"] = sampler.stop()
        finally:
            if sampler:
                sampler.stop()
            stop(proc)
            log.close()
        if "error" in result:
            raise RuntimeError(f"{kind} page failed: {result['error']}")
        if self.verbose:
            print(f"  {kind:8} {cfg['mode']:7} {json.dumps(result)[:150]} mem={peak}", file=sys.stderr)
        return exec_at, result, peak

    def write_floor(self, size, runs, warmup):
        target = os.path.join(self.files, "floor.bin")
        out = subprocess.run([self.baseline, "--write-floor", target, "--size", str(size), "--runs", str(runs),
                              "--warmup", str(warmup)], stdout=subprocess.PIPE, check=True, text=True, timeout=600)
        os.remove(target)
        return json.loads(out.stdout)


# ---- The benchmarks -----------------------------------------------------------------

def check_loaded(bench, result):
    loaded = result.get("loaded", {})
    if loaded.get("scripts") != bench.site["scripts"] or not loaded.get("bundle"):
        raise RuntimeError(f"the typical page did not load whole: {loaded}")


def startup(bench, runs):
    """exec → load event and peak memory, shell and baseline in turns; the
    baseline loading the same folder from file: beside them."""
    out = {k: [] for k in ("shell", "baseline", "file", "shell_mem", "baseline_mem", "shell_ui", "baseline_ui",
                           "shell_pss", "baseline_pss")}
    kinds = [("shell", "shell", "bench"), ("baseline", "baseline", "bench"), ("file", "baseline", "file")]
    for i in range(runs + 1):
        for kind, program, address in kinds if i % 2 == 0 else reversed(kinds):
            exec_at, result, peak = bench.run_page(program, {"mode": "startup"}, address)
            check_loaded(bench, result)
            if i == 0:
                continue  # warm-up: the page cache and the profile
            out[kind].append(result["load_epoch_ms"] - exec_at * 1000.0)
            if kind != "file":
                out[kind + "_mem"].append(peak["total"])
                out[kind + "_ui"].append(peak["ui"])
                out[kind + "_pss"].append(peak["pss"])
    return out


def serving(bench, runs, warmup):
    """The typical page loaded again and again in a running program: through
    the plenwick scheme, the bare scheme and file:, in rounds of one process
    each, so the machine's load changes all three alike."""
    out = {"shell": [], "baseline": [], "file": []}
    per_process = 2
    for _ in range(max(1, -(-runs // per_process))):
        for kind, program, address in (("shell", "shell", "bench"), ("baseline", "baseline", "bench"),
                                       ("file", "baseline", "file")):
            _, result, _ = bench.run_page(program, {"mode": "serve", "runs": per_process, "warmup": warmup},
                                          address)
            check_loaded(bench, result)
            out[kind] += result["times"]
    return out


def round_trips(bench, runs):
    """The shell's channel and the floor in the same webview, run by run; the
    bare program's floor beside them."""
    cfg = {"mode": "rtt", "runs": runs, "warmup": 200, "rounds": 20, "block": 20, "flightBlock": 160, "width": 16}
    _, shell, _ = bench.run_page("floorshell", dict(cfg, floor=True))
    _, base, _ = bench.run_page("baseline", cfg)
    return {"shell": shell["results"], "baseline": base["results"], "checks": [shell["checks"], base["checks"]]}


def file_transfers(bench, sizes, runs):
    """readFile and writeFile against the floor's handlers in the same
    webview, in turns; the plain write beside them."""
    out = {}
    for size in sizes:
        data = os.path.join(bench.files, f"data-{size}.bin")
        with open(data, "wb") as f:
            left = size
            while left:
                n = min(left, 1 << 20)
                f.write(os.urandom(n))
                left -= n
        n_runs = runs if size <= 10 * MB else max(3, runs - 2)
        for op in ("read", "write"):
            cfg = {"mode": "files", "op": op, "size": size, "path": data,
                   "out": os.path.join(bench.files, f"out-{size}.bin"), "runs": n_runs, "warmup": 1}
            _, timed, _ = bench.run_page("floorshell", cfg)
            # The memory run: glibc then maps every buffer of 128 kB or more on
            # its own and returns it when freed, so the rise of resident memory
            # during a transfer counts the buffers that transfer holds
            # (otherwise a buffer may reuse memory a former one left resident).
            # It changes the times, which come from the run before. (WebKit's
            # own copy of a POSTed body now and then takes fresh memory on
            # either side; the medians of the runs pass over that.)
            _, held, _ = bench.run_page("floorshell", cfg,
                                        extra_env={"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072"})
            for side, figures in timed["results"].items():
                out[f"{op}-{size}-{side}"] = {"times": figures["times"],
                                              "extra_mb": held["results"][side]["extra_mb"],
                                              "stall_ms": figures["stall_ms"]}
        out[f"floor-{size}"] = {"times": bench.write_floor(size, n_runs, 1)}
        os.remove(data)
        for name in os.listdir(bench.files):
            if name.startswith("out-"):
                os.remove(os.path.join(bench.files, name))
    return out


def build_settings(build):
    """The build's settings the cloud benchmark needs, from its CMake cache."""
    wanted = {"PLENWICK_ACCOUNT_HOST": "host", "PLENWICK_IDENTIFIER": "identifier", "PLENWICK_TOKEN_PREFIX": "prefix"}
    out = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            name = name.split(":")[0]
            if name in wanted:
                out[wanted[name]] = value
    return out


MIB = 1 << 20
CLOUD_PATH = "/api/v1/sync/bench"


def cloud_site(bench, size):
    """The test website (tests/support/website.py) answering CLOUD_PATH with
    `size` bytes, and what a run of the shell against it needs: the
    environment (its proxy and CA) and the wrapper that stores a token in a
    Secret Service of the run's own."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
    from website import Website
    settings = build_settings(bench.build)
    host, token = settings["host"], settings["prefix"] + "bench-1"
    site = Website(hosts=[host])
    site.script(CLOUD_PATH, [{"fill": {"size": size, "byte": "c"}}], repeat=True)
    env = {"HTTPS_PROXY": f"http://127.0.0.1:{site.ports['proxy']}", "no_proxy": "127.0.0.1,localhost",
           "PN_BENCH_CA_FILE": site.ports["ca"], "PN_BENCH_TOKEN": token}
    store = ('printf %s "$PN_BENCH_TOKEN" | secret-tool store --label="$0.$1" service "$1" username "$0" && '
             'shift && exec "$@"')
    wrap = [os.path.join(HERE, "..", "tests", "support", "secret-service.sh"), "real", "sh", "-c", store, host,
            settings["identifier"]]
    return site, env, wrap, f"https://{host}{CLOUD_PATH}"


def cloud_gets(bench, size, runs):
    """A cloud GET of `size` bytes through the page against the floor's plain
    libcurl GET of the same address, in the same webview, in turns; both from
    the test website through its proxy, the shell with a token in a Secret
    Service of its own."""
    site, env, wrap, url = cloud_site(bench, size)
    with site:
        cfg = {"mode": "files", "op": "cloud", "size": size, "cloudPath": CLOUD_PATH, "cloudUrl": url,
               "runs": max(3, runs - 2), "warmup": 1}
        _, timed, _ = bench.run_page("floorshell", cfg, extra_env=env, wrap=wrap)
        _, held, _ = bench.run_page("floorshell", cfg, wrap=wrap,
                                    extra_env=dict(env, GLIBC_TUNABLES="glibc.malloc.mmap_threshold=131072"))
    out = {}
    for side, figures in timed["results"].items():
        out[side] = {"times": figures["times"], "extra_mb": held["results"][side]["extra_mb"],
                     "stall_ms": figures["stall_ms"]}
    return {"size": size, "results": out}


def cloud_peaks(bench, size, widths, runs):
    """How far the UI process's peak rises while `width` cloud GETs of `size`
    bytes are in flight at once, through the page and through the floor's
    plain libcurl GETs, in turns (a memory run only: glibc maps and returns
    every large buffer on its own, as in the other memory runs). A run moves
    width × size bytes through the engine on each side, so it takes few runs
    and no warm-up (the cloud GET benchmark before it warms the same path)."""
    site, env, wrap, url = cloud_site(bench, size)
    out = {}
    with site:
        for width in widths:
            cfg = {"mode": "files", "op": "cloud", "size": size, "cloudPath": CLOUD_PATH, "cloudUrl": url,
                   "runs": max(1, runs - 6), "warmup": 0, "width": width}
            _, held, _ = bench.run_page("floorshell", cfg, wrap=wrap, timeout=6 * PAGE_TIMEOUT,
                                        extra_env=dict(env, GLIBC_TUNABLES="glibc.malloc.mmap_threshold=131072"))
            out[str(width)] = {side: {"extra_mb": figures["extra_mb"], "times": figures["times"]}
                               for side, figures in held["results"].items()}
    return {"size": size, "widths": out}


# ---- The table ----------------------------------------------------------------------

def spread(values):
    if not values:
        return "-"
    return f"{fmt(min(values))}–{fmt(max(values))}"


def fmt(value):
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    if value >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def paired(shell, base, compare, otherwise):
    """The median of compare(shell run, baseline run) over runs taken
    together (the i-th of each list was measured side by side, in turns), so
    a change of the machine's load between runs falls out; `otherwise` when
    the runs do not pair up."""
    if len(shell) != len(base) or not shell:
        return otherwise
    return statistics.median(compare(x, y) for x, y in zip(shell, base))


class Table:
    def __init__(self):
        self.rows = []

    def ratio(self, figure, unit, shell, base, goal, base_name):
        s, b = statistics.median(shell), statistics.median(base)
        r = paired(shell, base, lambda x, y: x / y, s / b)
        self.rows.append([figure, unit, fmt(s), spread(shell), fmt(b), spread(base), base_name, f"{r:.2f}",
                          f"≤ {goal:.2f}", "yes" if r <= goal else "NO"])

    def above(self, figure, unit, shell, base, limit, base_name):
        s, b = statistics.median(shell), statistics.median(base)
        d = paired(shell, base, lambda x, y: x - y, s - b)
        goal = "" if limit is None else f"≤ +{limit:g}"
        met = "" if limit is None else ("yes" if d <= limit else "NO")
        self.rows.append([figure, unit, fmt(s), spread(shell), fmt(b), spread(base), base_name, f"{d:+.1f}",
                          goal, met])

    def within(self, figure, unit, shell, base, limit, base_name):
        """The shell's median against an absolute limit; the baseline beside it."""
        s, b = statistics.median(shell), statistics.median(base)
        d = paired(shell, base, lambda x, y: x - y, s - b)
        self.rows.append([figure, unit, fmt(s), spread(shell), fmt(b), spread(base), base_name, f"{d:+.1f}",
                          f"≤ {limit:.0f}", "yes" if s <= limit else "NO"])

    def beside(self, figure, unit, values, base, base_name):
        s = statistics.median(values)
        r = f"{paired(values, base, lambda x, y: x / y, s / statistics.median(base)):.2f}" if base else "-"
        self.rows.append([figure, unit, fmt(s), spread(values), fmt(statistics.median(base)) if base else "-",
                          spread(base) if base else "-", base_name, r, "", ""])

    def text(self):
        head = ["figure", "unit", "shell", "spread", "baseline", "spread", "baseline is", "ratio", "goal", "met"]
        rows = [head] + self.rows
        widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
        lines = []
        for n, r in enumerate(rows):
            lines.append("  ".join(c.ljust(widths[i]) if i in (0, 1, 6) else c.rjust(widths[i])
                                   for i, c in enumerate(r)).rstrip())
            if n == 0:
                lines.append("  ".join("-" * w for w in widths))
        return "\n".join(lines)


def build_table(raw):
    t = Table()
    st = raw.get("startup")
    if st:
        t.ratio("start-up: exec → load event", "ms", st["shell"], st["baseline"], 1.15, "bare window")
        t.beside("  [floor] the same folder from file:", "ms", st["file"], st["baseline"], "bare window")
        t.above("peak memory: UI + web process", "MB", st["shell_mem"], st["baseline_mem"], 15, "bare window")
        t.above("  of it the UI process", "MB", st["shell_ui"], st["baseline_ui"], None, "bare window")
        t.above("  peak PSS, UI + web, sampled (**)", "MB", st["shell_pss"], st["baseline_pss"], 15, "bare window")
    rt = raw.get("rtt")
    if rt:
        sh, ba = rt["shell"], rt["baseline"]
        for lane, label in (("one", "one at a time"), ("flight", "16 in flight")):
            t.ratio(f"pn_info, {label}", "ms", sh["pn_info"][lane], sh["fetch_echo"][lane], 1.3,
                    "fetch echo, same view")
            t.beside("  invoke without the bridge", "ms", sh["invoke"][lane], sh["fetch_echo"][lane],
                     "fetch echo, same view")
            t.beside("  [floor] message handler", "ms", sh["message"][lane], sh["fetch_echo"][lane],
                     "fetch echo, same view")
            t.beside("  [floor] handler via world relay", "ms", sh["world_relay"][lane], sh["fetch_echo"][lane],
                     "fetch echo, same view")
            t.beside("  [floor] bare program: fetch echo", "ms", ba["fetch_echo"][lane], None, "")
            t.beside("  [floor] bare program: message handler", "ms", ba["message"][lane], ba["fetch_echo"][lane],
                     "its fetch echo")
    sv = raw.get("serve")
    if sv:
        t.ratio("serving the typical page", "ms", sv["shell"], sv["baseline"], 1.15, "bare scheme")
        t.beside("  [floor] the same folder from file: (*)", "ms", sv["file"], sv["baseline"], "bare scheme")
    fl = raw.get("files")
    if fl:
        sizes = sorted({int(k.split("-")[1]) for k in fl if k.startswith("read-")})
        for size in sizes:
            label = f"{size // MB} MB"
            rs, rb = fl[f"read-{size}-shell"], fl[f"read-{size}-bare"]
            ws, wstore, wsink = fl[f"write-{size}-shell"], fl[f"write-{size}-store"], fl[f"write-{size}-bare"]
            floor = fl[f"floor-{size}"]["times"]
            t.ratio(f"readFile {label}", "ms", rs["times"], rb["times"], 1.25, "bare read, same view")
            t.above(f"  UI memory rise, readFile {label}", "MB", rs["extra_mb"], rb["extra_mb"], size / MB,
                    "bare read, same view")
            t.above(f"  longest main-loop stall, readFile {label}", "ms", rs["stall_ms"], rb["stall_ms"], STALL,
                    "bare read, same view")
            t.ratio(f"writeFile {label}", "ms", ws["times"], wstore["times"], 1.25, "bare POST+write, same view")
            t.beside(f"  [floor] bare POST alone {label}", "ms", wsink["times"], None, "")
            t.beside(f"  [floor] plain write+fsync+rename {label}", "ms", floor, None, "")
            t.above(f"  UI memory rise, writeFile {label}", "MB", ws["extra_mb"], wsink["extra_mb"], size / MB,
                    "bare POST, same view")
            t.above(f"  longest main-loop stall, writeFile {label}", "ms", ws["stall_ms"], wsink["stall_ms"], STALL,
                    "bare POST, same view")
            t.beside(f"  [floor] longest stall, bare POST+write {label}", "ms", wstore["stall_ms"], None, "")
    cl = raw.get("cloud")
    if cl:
        label = f"{cl['size'] // MB} MB"
        sh, ba = cl["results"]["shell"], cl["results"]["bare"]
        t.ratio(f"cloud GET {label}", "ms", sh["times"], ba["times"], 1.25, "bare libcurl GET, same view")
        t.above(f"  UI memory rise, cloud GET {label}", "MB", sh["extra_mb"], ba["extra_mb"], cl["size"] / MB,
                "bare libcurl GET, same view")
        t.above(f"  longest main-loop stall, cloud GET {label}", "ms", sh["stall_ms"], ba["stall_ms"], None,
                "bare libcurl GET, same view")
    cp = raw.get("cloud_peak")
    if cp:
        label = f"{cp['size'] // MIB} MiB"
        for width, sides in cp["widths"].items():
            sh, ba = sides["shell"], sides["bare"]
            count = "one" if width == "1" else f"{width} at once"
            # One copy of each body, and a tenth more for the engine's own buffers.
            t.within(f"UI peak rise, cloud GET {label}, {count}", "MB", sh["extra_mb"], ba["extra_mb"],
                     1.1 * int(width) * cp["size"] / MB, "bare libcurl GETs, same view")
    return t


NOTES = """\
bare window: pn_bench_baseline, one WebKitGTK window with a bare custom-scheme handler serving the same folder.
same view: the shell's own webview (pn_bench_shell: brindlemoss's code with the bare handlers beside it),
  the shell's figure and the floor's taken in turns, run by run.
memory rise: how far the UI process's resident memory rose above where it stood, for one transfer.
peak rise: the same for transfers in flight at once. Its goal is absolute: one copy of each body and a tenth
  more (a bare handler's answer sits in the UI process about twice: its buffer, and the engine's copy as it
  hands it to the page).
main-loop stall: the longest gap between two ticks of a 1 ms timer on the UI process's main loop during
  one transfer (while it lasts, no window draws); the difference is the shell's minus the bare handler's.
[floor] lines are the engine's own figures, for comparison; they have no goal.
(*) a file: load again may come from WebKit's memory cache; the custom-scheme answers of both sides
  say Cache-Control: no-cache, so every load fetches every file again.
(**) peak memory adds the VmHWM of the UI process and of the web process; the frame buffers they share
  count in both. The sampled PSS counts them once, but may miss a short peak.
"""


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="the build folder (brindlemoss, bench/baseline)")
    p.add_argument("--out", required=True, help="the table's file (.txt; the raw figures go to .json beside)")
    p.add_argument("--runs", type=int, default=7, help="measured runs of each figure")
    p.add_argument("--only", action="append", choices=["startup", "rtt", "serve", "files", "cloud", "cloud_peak"],
                   help="run only these benchmarks")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    p.add_argument("-v", "--verbose", action="store_true")
    args = p.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no display: run through scripts/bench.sh (or scripts/with-display.sh)")

    only = set(args.only or ["startup", "rtt", "serve", "files", "cloud", "cloud_peak"])
    tmp = tempfile.mkdtemp(prefix="pn-bench-")
    raw = {"nproc": os.cpu_count(), "runs": args.runs}
    try:
        bench = Bench(args.build, tmp, args.verbose)
        raw["site"] = bench.site
        steps = [("startup", lambda: startup(bench, args.runs)),
                 ("rtt", lambda: round_trips(bench, args.runs)),
                 ("serve", lambda: serving(bench, args.runs, 2)),
                 ("files", lambda: file_transfers(bench, [1 * MB, 100 * MB], args.runs)),
                 ("cloud", lambda: cloud_gets(bench, 100 * MB, args.runs)),
                 ("cloud_peak", lambda: cloud_peaks(bench, 200 * MIB, [1, 8], args.runs))]
        for name, step in steps:
            if name in only:
                print(f"bench: {name} ...", file=sys.stderr, flush=True)
                raw[name] = step()
    finally:
        if args.keep:
            print(f"bench: kept {tmp}", file=sys.stderr)
        else:
            shutil.rmtree(tmp, ignore_errors=True)

    load = os.getloadavg()
    text = (f"Brindlemoss benchmarks, {time.strftime('%Y-%m-%d %H:%M:%S')}, nproc {raw['nproc']}, "
            f"load average {load[0]:.1f} at the end, {args.runs} runs after a warm-up\n"
            "median and spread (min–max) of the runs; ratio: the median over the runs of shell / baseline, each\n"
            "run's pair measured side by side, in turns (memory: shell − baseline, MB)\n\n"
            + build_table(raw).text() + "\n\n" + NOTES)
    print(text)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump(raw, f, indent=1)
    print(f"written to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
