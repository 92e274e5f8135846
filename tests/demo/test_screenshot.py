#!/usr/bin/env python3
"""The run command's screenshot (scripts/screenshot.sh, as scripts/run.sh
calls it) shows the demo page, not an empty window: three first starts, each
with new settings, data and cache folders, each on a display of its own. The
picture must be mostly the page's background colour (#f4f1ea) and hold the
dark block of its pn_info answer (#1f2a24)."""

import os
import subprocess
import sys
import tempfile

SOURCE = os.environ["PN_SOURCE"]
PROGRAM = os.environ["PN_PROGRAM"]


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


def main():
    failures = 0
    for run in range(3):
        with tempfile.TemporaryDirectory(prefix="pn-shot-") as tmp:
            env = dict(os.environ, PLENWICK_DESKTOP_ROOT=os.path.join(SOURCE, "demo", "app"))
            for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
                env[name] = os.path.join(tmp, name.lower())
                os.makedirs(env[name], mode=0o700)
            shot = os.path.join(tmp, "shot.png")
            done = subprocess.run([os.path.join(SOURCE, "scripts", "with-display.sh"),
                                   os.path.join(SOURCE, "scripts", "screenshot.sh"), PROGRAM, shot],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180)
            if done.returncode != 0 or not os.path.exists(shot):
                print(f"run {run}: no picture (exit {done.returncode})\n{done.stdout.decode(errors='replace')[-2000:]}")
                failures += 1
                continue
            counts = colour_counts(shot)
            total = sum(counts.values())
            background, block = counts.get("#F4F1EA", 0), counts.get("#1F2A24", 0)
            ok = background > total * 0.3 and block > 10000
            print(f"run {run}: {'ok' if ok else 'EMPTY'}: background {background} px, answer block {block} px "
                  f"of {total}")
            failures += 0 if ok else 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
