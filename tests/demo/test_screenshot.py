#!/usr/bin/env python3
"""The run command's screenshot (scripts/screenshot.sh, as scripts/run.sh
calls it) shows the demo page, not an empty display: three first starts, each
with new settings, data and cache folders, each on a display of its own where
small windows keep appearing and vanishing meanwhile (window_churn.py), as on
a busy desktop, so that window searches meet windows that are gone. The
picture must be mostly the page's background colour (#f4f1ea) and hold the
dark block of its pn_info answer (#1f2a24).

A page that never reports ready gives no picture, a reason on the standard
error and a non-zero exit, once the deadline has passed."""

import os
import subprocess
import sys
import tempfile

SOURCE = os.environ["PN_SOURCE"]
PROGRAM = os.environ["PN_PROGRAM"]
HERE = os.path.dirname(os.path.abspath(__file__))

# Starts the churn, gives it a moment to begin, takes the picture, ends it.
ON_DISPLAY = """
python3 "$1" & churn=$!
sleep 0.5
"$2" "$3" "$4"; status=$?
kill "$churn"; wait "$churn" 2>/dev/null
exit "$status"
"""


def colour_counts(png):
    out = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], check=True,
                         stdout=subprocess.PIPE, text=True, timeout=60).stdout
    counts = {}
    for line in out.splitlines():
        # "   1593514: (244,241,234) #F4F1EA srgb(244,241,234)"
        parts = line.split()
        if len(parts) >= 3 and parts[0].endswith(":"):
            counts[parts[2].upper()[:7]] = int(parts[0][:-1])
    return counts


def take(tmp, root, extra_env=None, timeout=180):
    """One first start on a display of its own with the churn: the exit code,
    the output, and the picture's path (None when there is none)."""
    env = dict(os.environ, PLENWICK_DESKTOP_ROOT=root, **(extra_env or {}))
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env[name] = os.path.join(tmp, name.lower())
        os.makedirs(env[name], mode=0o700)
    shot = os.path.join(tmp, "shot.png")
    done = subprocess.run([os.path.join(SOURCE, "scripts", "with-display.sh"), "bash", "-c", ON_DISPLAY, "on-display",
                           os.path.join(HERE, "window_churn.py"), os.path.join(SOURCE, "scripts", "screenshot.sh"),
                           PROGRAM, shot],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return done.returncode, done.stdout.decode(errors="replace"), shot if os.path.exists(shot) else None


def main():
    failures = 0
    for run in range(3):
        with tempfile.TemporaryDirectory(prefix="pn-shot-") as tmp:
            code, out, shot = take(tmp, os.path.join(SOURCE, "demo", "app"))
            if code != 0 or not shot:
                print(f"run {run}: no picture (exit {code})\n{out[-2000:]}")
                failures += 1
                continue
            counts = colour_counts(shot)
            total = sum(counts.values())
            background, block = counts.get("#F4F1EA", 0), counts.get("#1F2A24", 0)
            ok = background > total * 0.3 and block > 10000
            print(f"run {run}: {'ok' if ok else 'EMPTY'}: background {background} px, answer block {block} px "
                  f"of {total}")
            failures += 0 if ok else 1

    # A page that never says it is ready.
    with tempfile.TemporaryDirectory(prefix="pn-shot-") as tmp:
        root = os.path.join(tmp, "app")
        os.makedirs(root)
        with open(os.path.join(root, "index.html"), "w") as f:
            f.write("<!doctype html><title>still loading</title><p>Never ready.</p>\n")
        code, out, shot = take(tmp, root, {"PN_SCREENSHOT_TIMEOUT": "10"}, timeout=120)
        said = "did not report ready within 10 s" in out
        ok = code != 0 and shot is None and said
        print(f"never ready: {'ok' if ok else 'WRONG'}: exit {code}, picture {'taken' if shot else 'none'}, "
              f"reason {'given' if said else 'missing'}")
        if not ok:
            print(out[-2000:])
            failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
