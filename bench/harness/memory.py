"""Resident memory of a server's process tree, sampled from /proc."""

import os
import threading
import time

SAMPLE_INTERVAL_S = 0.05


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first), or None if gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; the fields after the last ')' do not.
    return stat[stat.rfind(b")") + 2:].split()


def _children_of():
    """Map parent pid -> child pids for every process visible in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields is not None:
            children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def process_tree(pid):
    """pid and all its descendants (nginx and Apache keep workers in child processes)."""
    children = _children_of()
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def rss_kib(pids):
    """Sum of VmRSS over pids, in KiB; processes that are gone count as 0."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


class PeakRss:
    """Samples the tree's RSS in the background while the with-block runs; .peak_kib afterwards.

    The tree is looked up once on entry: workers of the reference servers are all started before
    the load begins, and ours is one process.
    """

    def __init__(self, pid):
        self._pid = pid
        self._stop = threading.Event()
        self.peak_kib = 0
        self.start_kib = 0

    def __enter__(self):
        self._pids = process_tree(self._pid)
        self.start_kib = rss_kib(self._pids)
        self.peak_kib = self.start_kib
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def _run(self):
        while not self._stop.wait(SAMPLE_INTERVAL_S):
            self.peak_kib = max(self.peak_kib, rss_kib(self._pids))

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak_kib = max(self.peak_kib, rss_kib(self._pids))
        return False


def settle_rss_kib(pid, wait_s=0.3):
    """RSS of the tree after a short pause, for idle figures."""
    time.sleep(wait_s)
    return rss_kib(process_tree(pid))
