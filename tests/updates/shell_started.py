#!/usr/bin/env python3
"""Prints when the parent process (the shell that ran this) started, on the
system's monotonic clock (the clock the test website stamps requests with)."""
import os
import time

with open(f"/proc/{os.getppid()}/stat") as f:
    fields = f.read().rsplit(")", 1)[1].split()
started_since_boot = int(fields[19]) / os.sysconf("SC_CLK_TCK")  # field 22: starttime
boot_minus_monotonic = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
print(started_since_boot - boot_minus_monotonic)
