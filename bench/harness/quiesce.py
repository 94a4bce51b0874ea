"""Waiting until a server has stopped working after a load run.

A server pinned to the shared CPU set that is still answering requests of a finished run (clients
gone, work queued) would slow whichever server is measured next.
"""

import os
import time

from memory import process_tree

POLL_S = 0.1
QUIET_TICKS = 2          # CPU ticks per poll below which the tree counts as idle
QUIET_POLLS = 3
MAX_WAIT_S = 60.0
_TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


def cpu_seconds(ticks):
    return ticks / _TICKS_PER_S


def wait_idle(pid):
    """Block until the tree of pid uses (almost) no CPU; returns the seconds it took."""
    pids = process_tree(pid)
    start = time.monotonic()
    last, quiet = cpu_ticks(pids), 0
    while quiet < QUIET_POLLS and time.monotonic() - start < MAX_WAIT_S:
        time.sleep(POLL_S)
        now = cpu_ticks(pids)
        quiet = quiet + 1 if now - last < QUIET_TICKS else 0
        last = now
    return time.monotonic() - start - QUIET_POLLS * POLL_S
