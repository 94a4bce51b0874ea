"""Waiting until a server has stopped working after a load run.

A server pinned to the shared CPU set that is still answering requests of a finished run (clients
gone, work queued) would slow whichever server is measured next.
"""

import os
import time

from memory import process_tree, stat_fields

POLL_S = 0.1
QUIET_TICKS = 2          # CPU ticks per poll below which the tree counts as idle
QUIET_POLLS = 3
MAX_WAIT_S = 60.0
_TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def ticks_by_pid(pids):
    ticks = {}
    for p in pids:
        fields = stat_fields(p)
        if fields is None:
            continue
        ticks[p] = int(fields[11]) + int(fields[12])  # utime, stime
    return ticks


def cpu_ticks(pids):
    return sum(ticks_by_pid(pids).values())


def ticks_since(pid, before):
    """CPU ticks the tree of pid used since `before` (a ticks_by_pid result). A process that
    ended meanwhile is lost; one that started is counted whole."""
    after = ticks_by_pid(process_tree(pid))
    return sum(max(0, t - before.get(p, 0)) for p, t in after.items())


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
