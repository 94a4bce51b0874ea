#!/usr/bin/env python3
"""Load run against the real binary: many concurrent keep-alive connections for a fixed time.
Most are HTTP/1.1, each mixing page and asset requests, PROPFIND listings, GETs and PUTs;
every PUT is read back at once on the same connection and again at the end, so a lost write
shows. The rest are HTTP/2 connections (h2load) fetching pages, assets and files. The
server's resident memory is sampled every second and must stay flat.

    tests/load/load_test.py [--connections 1000] [--http2 100] [--duration 120] [--binary PATH]

Exits 0 only with zero failed requests, zero lost writes and flat memory."""
import argparse
import asyncio
import os
import pathlib
import random
import resource
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "faults"))

ADDRESS = ("127.0.0.1", 8080)
REQUEST_TIMEOUT = 30.0
# Memory grows while all connections ramp up and buffers, pools and the heap reach their
# working size; after that warm-up, the mean of the second half of the samples may exceed
# that of the first half by at most this factor. The heap's high-water mark follows the
# rarest coincidence of large allocations so far, so it takes about a minute of this random
# mix to settle (in a 4-minute run it stays flat from then on): a shorter warm-up judges the
# settling, not a leak.
RSS_GROWTH_LIMIT = 1.10
WARM_UP_FRACTION = 0.5
WARM_UP_MIN_SECONDS = 60
# A server whose memory runs away is stopped here rather than left to exhaust the machine.
RSS_ABORT_KIB = 2 * 1024 * 1024
# Requests per second of each HTTP/2 connection: keeps the HTTP/2 share comparable to what
# the Python HTTP/1.1 clients manage.
HTTP2_RATE = 20


class Stats:
    def __init__(self):
        self.counts = {}
        self.failures = []
        self.latencies = []

    def ok(self, kind, seconds):
        self.counts[kind] = self.counts.get(kind, 0) + 1
        self.latencies.append(seconds)

    def fail(self, what):
        self.failures.append(what)


async def read_response(reader, method):
    status_line = await reader.readline()
    if not status_line:
        raise ConnectionError("connection closed before a response")
    status = int(status_line.split(b" ", 2)[1])
    headers = {}
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    length = int(headers.get("content-length", "0"))
    if method != "HEAD" and status not in (204, 304) and length:
        body = await reader.readexactly(length)
    return status, headers, body


class Connection:
    def __init__(self, auth):
        self.auth = auth
        self.reader = self.writer = None

    async def open(self):
        for attempt in range(50):
            try:
                self.reader, self.writer = await asyncio.open_connection(*ADDRESS)
                return
            except OSError:
                await asyncio.sleep(0.05 * (attempt + 1))
        raise ConnectionError("cannot connect")

    async def request(self, method, target, headers=(), body=b""):
        if self.writer is None:
            await self.open()
        lines = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1:8080", f"Authorization: {self.auth}"]
        lines += [f"{k}: {v}" for k, v in headers]
        if body or method in ("PUT", "POST"):
            lines.append(f"Content-Length: {len(body)}")
        self.writer.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        status, response_headers, response_body = await asyncio.wait_for(
            read_response(self.reader, method), REQUEST_TIMEOUT)
        if response_headers.get("connection", "").lower() == "close":
            self.close()
        return status, response_body

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None


async def worker(index, deadline, auth, assets, notes, stats, last_written):
    conn = Connection(auth)
    rng = random.Random(index)
    sequence = 0
    own = f"/dav/w/c{index}.txt"
    try:
        await conn.open()
        while time.monotonic() < deadline:
            pick = rng.random()
            began = time.monotonic()
            try:
                if pick < 0.25:
                    target = rng.choice(assets)
                    status, body = await conn.request("GET", target)
                    kind, good = "asset", status == 200 and body
                elif pick < 0.45:
                    status, body = await conn.request("PROPFIND", "/dav/list/", [("Depth", "1")])
                    kind, good = "propfind", status == 207 and body.count(b"<D:response>") == 51
                elif pick < 0.70:
                    name, expected = rng.choice(notes)
                    status, body = await conn.request("GET", f"/dav/{name}")
                    kind, good = "get", status == 200 and body == expected
                else:
                    sequence += 1
                    data = f"connection {index} write {sequence} {rng.random()}\n".encode() * rng.randint(1, 40)
                    status, _ = await conn.request("PUT", own, body=data)
                    if status not in (201, 204):
                        stats.fail(f"PUT {own} -> {status}")
                        continue
                    last_written[index] = data
                    status, body = await conn.request("GET", own)
                    kind, good = "put+readback", status == 200 and body == data
                if good:
                    stats.ok(kind, time.monotonic() - began)
                else:
                    stats.fail(f"{kind} -> {status}")
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError) as e:
                stats.fail(f"connection {index}: {e!r}")
                conn.close()
    except (OSError, ConnectionError) as e:
        stats.fail(f"connection {index} could not open: {e!r}")
    finally:
        conn.close()


def thread_count(pid):
    text = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"Threads:\s+(\d+)", text).group(1))


async def sample_rss(proc, deadline, samples, threads):
    from black_box import rss_kib
    while time.monotonic() < deadline:
        samples.append(rss_kib(proc.pid))
        threads.append(thread_count(proc.pid))
        if samples[-1] > RSS_ABORT_KIB:
            proc.kill()
            return
        await asyncio.sleep(1)


async def verify_writes(auth, last_written, content):
    conn = Connection(auth)
    lost = []
    for index, data in sorted(last_written.items()):
        status, body = await conn.request("GET", f"/dav/w/c{index}.txt")
        on_disk = (content / "w" / f"c{index}.txt").read_bytes()
        if status != 200 or body != data or on_disk != data:
            lost.append(index)
    conn.close()
    return lost


async def probe_assets(auth):
    conn = Connection(auth)
    found = []
    for target in ("/", "/editor", "/edit", "/favicon.svg", "/editor-component.bundle.js", "/editor-component.min.js"):
        status, _ = await conn.request("GET", target)
        if status == 200:
            found.append(target)
    conn.close()
    return found


async def run_http2(clients, duration, auth, uris, home):
    """h2load with |clients| connections, one stream each; returns (ok, failures)."""
    if clients == 0:
        return 0, []
    if shutil.which("h2load") is None:
        return 0, ["h2load is missing"]
    uri_file = home / "h2-uris.txt"
    uri_file.write_text("".join(f"http://127.0.0.1:8080{u}\n" for u in uris))
    proc = await asyncio.create_subprocess_exec(
        "h2load", "-c", str(clients), "-m", "1", "--rps", str(HTTP2_RATE), "-D", str(int(duration)), "-i", str(uri_file),
        "-H", f"authorization: {auth}", stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
    out = (await proc.communicate())[0].decode("latin-1")
    m = re.search(r"requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded, (\d+) failed, (\d+) errored, "
                  r"(\d+) timeout", out)
    if not m:
        return 0, ["h2load: " + out[-300:]]
    done, succeeded, failed, errored, timed_out = map(int, m.groups())
    codes = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    bad_status = int(codes.group(3)) + int(codes.group(4)) if codes else 0
    failures = []
    if failed or errored or timed_out or bad_status:
        failures.append(f"h2load: {failed} failed, {errored} errored, {timed_out} timed out, "
                        f"{bad_status} 4xx/5xx of {done}")
    return succeeded, failures


async def run(args, proc, content, home):
    from black_box import e2e
    auth = e2e.basic("alice", "s3cret")
    assets = await probe_assets(auth)
    notes = [(f"notes-{i}.txt", (content / f"notes-{i}.txt").read_bytes()) for i in range(100)]
    stats = Stats()
    last_written = {}
    samples, threads = [], []
    deadline = time.monotonic() + args.duration
    sampler = asyncio.create_task(sample_rss(proc, deadline, samples, threads))
    h2 = asyncio.create_task(run_http2(args.http2, args.duration, auth,
                                       assets + [f"/dav/{name}" for name, _ in notes[:20]], home))
    await asyncio.gather(*(worker(i, deadline, auth, assets, notes, stats, last_written)
                           for i in range(args.connections - args.http2)))
    await sampler
    h2_ok, h2_failures = await h2
    if h2_ok:
        stats.counts["http2"] = h2_ok
    stats.failures.extend(h2_failures)
    lost = await verify_writes(auth, last_written, content)
    return assets, stats, samples, threads, lost, len(last_written)


def rss_growth(samples, threads):
    # The blocking pool adds threads whenever file work piles up, each with its own stack, and
    # it may still be growing after the fixed warm-up; memory added with threads is no leak,
    # so the steady state starts once the thread count has stopped changing.
    warm = max(int(len(samples) * WARM_UP_FRACTION), WARM_UP_MIN_SECONDS)
    start = warm
    for i in range(1, len(threads)):
        if threads[i] != threads[i - 1]:
            start = max(start, i)
    steady = samples[start:]
    if len(steady) < 4:  # never settled: judge the whole run after the warm-up instead
        steady = samples[warm:]
    if len(steady) < 4:
        return 1.0
    half = len(steady) // 2
    return statistics.mean(steady[half:]) / statistics.mean(steady[:half])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--http2", type=int, default=100, help="how many of the connections speak HTTP/2")
    parser.add_argument("--duration", type=float, default=120.0)
    parser.add_argument("--binary", help="the server binary (default: ORBIK_BINARY or build-fuzz-e2e)")
    args = parser.parse_args()
    if args.binary:
        os.environ["ORBIK_BINARY"] = args.binary
    from black_box import start, stop

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 2 * args.connections + 256
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))  # the server inherits it

    home = pathlib.Path(tempfile.mkdtemp(prefix="orbik-load-"))
    content = home / "content"
    (content / "list").mkdir(parents=True)
    (content / "w").mkdir()
    for i in range(100):
        (content / f"notes-{i}.txt").write_bytes((f"note {i}\n" * (i * 20 + 1)).encode())
    for i in range(50):
        (content / "list" / f"m{i}.md").write_bytes(b"# member\n")
    proc = start(content, home)
    try:
        assets, stats, samples, threads, lost, written = asyncio.run(run(args, proc, content, home))
        alive = proc.poll() is None
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)

    total = sum(stats.counts.values())
    growth = rss_growth(samples, threads)
    lat = sorted(stats.latencies) or [0]
    print(f"connections {args.connections}, {args.duration:.0f} s, assets served: {', '.join(assets)}")
    print(f"requests ok {total} ({total / args.duration:.0f}/s): " +
          ", ".join(f"{k} {v}" for k, v in sorted(stats.counts.items())))
    print(f"latency p50 {lat[len(lat) // 2] * 1000:.1f} ms, p99 {lat[int(len(lat) * 0.99)] * 1000:.1f} ms, "
          f"max {lat[-1] * 1000:.1f} ms")
    print(f"failed requests {len(stats.failures)}, lost writes {len(lost)} of {written} files")
    if samples:
        print(f"RSS MiB: start {samples[0] // 1024}, max {max(samples) // 1024}, end {samples[-1] // 1024}, "
              f"steady-state growth x{growth:.3f} (limit x{RSS_GROWTH_LIMIT})")
        print("RSS MiB every 5 s: " + " ".join(str(kib // 1024) for kib in samples[::5]))
        print("threads every 5 s: " + " ".join(str(n) for n in threads[::5]))
    for f in stats.failures[:10]:
        print("  failure:", f)
    if samples and max(samples) > RSS_ABORT_KIB:
        print(f"  the server passed {RSS_ABORT_KIB // 1024} MiB and was stopped")
    ok = alive and not stats.failures and not lost and growth <= RSS_GROWTH_LIMIT and total > 0
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
