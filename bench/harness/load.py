"""The load generators: wrk for HTTP/1.1 keep-alive, h2load for HTTP/2 (prior knowledge, cleartext).

Both are pinned to the client CPU set and report requests/s, p50 and p99 latency and the number of
failed requests (non-2xx/3xx answers and socket errors), so a server that answers fast with errors
cannot look good.
"""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from servers import BENCH_DIR

WRK_SCRIPT = BENCH_DIR / "scenarios" / "request.lua"
WRK_TIMEOUT_S = 10
# Beyond the run itself: connection set-up, and h2load's wait for the last streams.
RUN_SLACK_S = 30


@dataclass
class Request:
    method: str = "GET"
    path: str = "/"
    headers: tuple = ()          # ("Name: value", ...)
    body_file: Path | None = None


@dataclass
class LoadResult:
    rps: float
    p50_ms: float
    p99_ms: float
    requests: int
    errors: int
    mean_ms: float = 0.0
    cpu_us: float = 0.0          # server CPU time per request, filled in by the caller

    @property
    def error_share(self):
        return self.errors / self.requests if self.requests else 1.0


_UNIT_MS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3, "h": 3600e3}


def _wrk_duration_ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m|h)", text)
    if not m:
        raise ValueError(f"unknown wrk duration {text!r}")
    return float(m.group(1)) * _UNIT_MS[m.group(2)]


def parse_wrk(out):
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    pct = dict(re.findall(r"^\s+(50|99)%\s+(\S+)", out, re.M))
    mean = re.search(r"^\s+Latency\s+(\S+)", out, re.M)
    errors = 0
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    if m:
        errors += int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors += sum(int(g) for g in m.groups())
    return LoadResult(rps, _wrk_duration_ms(pct["50"]), _wrk_duration_ms(pct["99"]), requests, errors,
                      _wrk_duration_ms(mean.group(1)) if mean else 0.0)


def run_wrk(url, request, connections, threads, duration_s, client_cpus):
    env = dict(os.environ, BENCH_METHOD=request.method,
               BENCH_BODY_FILE=str(request.body_file or ""), BENCH_HEADERS="\n".join(request.headers))
    argv = ["taskset", "-c", client_cpus, "wrk", "-t", str(min(threads, connections)),
            "-c", str(connections), "-d", f"{duration_s}s", "--timeout", f"{WRK_TIMEOUT_S}s",
            "--latency", "-s", str(WRK_SCRIPT), url + request.path]
    out = subprocess.run(argv, env=env, capture_output=True, text=True, check=True,
                         timeout=duration_s + RUN_SLACK_S).stdout
    return parse_wrk(out)


def _percentile(sorted_values, fraction):
    if not sorted_values:
        return 0.0
    return sorted_values[min(len(sorted_values) - 1, int(fraction * len(sorted_values)))]


def parse_h2load(out, log_text):
    m = re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out)
    rps = float(m.group(1))
    m = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, (\d+) failed, "
                  r"(\d+) errored, (\d+) timeout", out)
    done, failed, errored, timeout = int(m.group(3)), int(m.group(5)), int(m.group(6)), int(m.group(7))
    m = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    bad_status = int(m.group(3)) + int(m.group(4))
    durations = sorted(int(line.split("\t")[2]) for line in log_text.splitlines() if line.count("\t") == 2)
    mean = sum(durations) / len(durations) / 1e3 if durations else 0.0
    return LoadResult(rps, _percentile(durations, 0.50) / 1e3, _percentile(durations, 0.99) / 1e3,
                      done, failed + errored + timeout + bad_status, mean)


def run_h2load(url, request, connections, streams, threads, duration_s, client_cpus):
    headers = list(request.headers)
    if request.method not in ("GET", "POST") or (request.method == "POST" and not request.body_file):
        headers.append(f":method: {request.method}")
    with tempfile.NamedTemporaryFile(prefix="h2load-", suffix=".log") as log:
        argv = ["taskset", "-c", client_cpus, "h2load", "-t", str(min(threads, connections)),
                "-c", str(connections), "-m", str(streams), "-D", str(duration_s),
                "--log-file", log.name]
        for h in headers:
            argv += ["-H", h]
        if request.body_file:
            argv += ["-d", str(request.body_file)]
        argv.append(url + request.path)
        out = subprocess.run(argv, capture_output=True, text=True, check=True,
                             timeout=duration_s + RUN_SLACK_S).stdout
        return parse_h2load(out, Path(log.name).read_text())


def probe_h1(port, request):
    """One HTTP/1.1 request; returns (status, body length)."""
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        headers = dict(h.split(": ", 1) for h in request.headers)
        body = request.body_file.read_bytes() if request.body_file else None
        conn.request(request.method, request.path, body=body, headers=headers)
        resp = conn.getresponse()
        return resp.status, len(resp.read())
    finally:
        conn.close()


def probe_h2(url, request, client_cpus):
    """A few HTTP/2 requests; True when every one got a 2xx or 3xx answer."""
    headers = list(request.headers)
    if request.method not in ("GET", "POST"):
        headers.append(f":method: {request.method}")
    argv = ["taskset", "-c", client_cpus, "h2load", "-n", "4", "-c", "1", "-m", "2"]
    for h in headers:
        argv += ["-H", h]
    if request.body_file:
        argv += ["-d", str(request.body_file)]
    argv.append(url + request.path)
    try:
        run = subprocess.run(argv, capture_output=True, text=True, timeout=RUN_SLACK_S)
    except subprocess.TimeoutExpired:
        return False
    m = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx", run.stdout)
    return run.returncode == 0 and m is not None and int(m.group(1)) + int(m.group(2)) == 4
