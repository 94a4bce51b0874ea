"""Measurements beside the main matrix: start-up, growth with members and connections, big GETs."""

import os
import statistics
import subprocess
import time

import fixtures
import load
import quiesce
import scenarios
from memory import PeakRss, process_tree, rss_kib, settle_rss_kib
from report import REFERENCE_ORDER, fmt_ms, mib, table
from servers import OURS_PORT, START_TIMEOUT_S, _spawn, wait_for_listening, wait_port_free

HUGE_GET_TIMEOUT_S = 300
IDLE_QUIET_S = 3  # quiet before an idle figure: a server may give memory back once a burst is over
MEMORY_CONNECTIONS = 256
MEMORY_LOAD_S = 3  # long enough for the peak: every connection has a request in flight throughout
# Requests whose answers are large or built whole: where per-connection memory shows.
MEMORY_LOADS = (
    ("asset", load.Request("GET", "/editor-component.bundle.js")),
    ("propfind", scenarios.propfind_growth_request(1000)),
    ("dav_get", load.Request("GET", "/dav/" + fixtures.MEDIUM_FILE)),
)


def startup_series(binary, cpus, content_dir, home_dir, run_dir, runs):
    """Start ours `runs` times; time to the "Listening on" line and RSS right after it."""
    env = dict(os.environ, HOME=str(home_dir))
    times, rss = [], []
    for _ in range(runs):
        if not wait_port_free(OURS_PORT, 10):
            raise RuntimeError(f"port {OURS_PORT} stayed busy")
        t0 = time.monotonic()
        proc = _spawn([str(binary), "-c", str(content_dir), "--dav-guest"], cpus,
                      run_dir / "ours-startup.log", env=env, stdout=subprocess.PIPE)
        try:
            at = wait_for_listening(proc, START_TIMEOUT_S)
            if at is None:
                raise RuntimeError("no 'Listening on' line")
            times.append((at - t0) * 1e3)
            rss.append(settle_rss_kib(proc.pid, 0.2))
        finally:
            proc.kill()
            proc.wait()
    return times, rss


def startup_table(times, rss):
    return table(["runs", "median ms", "min ms", "max ms", "median idle RSS MiB"],
                 [[len(times), f"{statistics.median(times):.2f}", f"{min(times):.2f}",
                   f"{max(times):.2f}", mib(statistics.median(rss))]])


def connection_sweep(servers, duration_s, client_cpus, threads, rounds=1):
    """GET of a small asset over HTTP/1.1 from 64 to 1,024 connections: each cell the median
    run by requests/s over |rounds| rounds, in which every server takes its turn at every count,
    with the highest peak RSS of them."""
    req = load.Request("GET", scenarios.SWEEP_PATH)
    runs = {}
    for _ in range(rounds):
        for conns in scenarios.CONNECTION_SWEEP:
            for s in servers.values():
                if "asset" not in s.families:
                    continue
                try:
                    with PeakRss(s.pid) as m:
                        r = load.run_wrk(f"http://127.0.0.1:{s.h1_port}", req, conns, threads, duration_s,
                                         client_cpus)
                    runs.setdefault((conns, s.name), []).append((r, m.peak_kib))
                    quiesce.wait_idle(s.pid)
                except Exception as e:  # noqa: BLE001 - one failed run must not end the whole benchmark
                    print(f"  sweep {conns} {s.name}: {e}")
    return {k: (sorted((r for r, _ in v), key=lambda r: r.rps)[len(v) // 2], max(peak for _, peak in v))
            for k, v in runs.items()}


def sweep_table(results):
    names = [n for n in ("ours", *REFERENCE_ORDER) if any(k[1] == n for k in results)]
    rows = []
    for conns in scenarios.CONNECTION_SWEEP:
        row = [conns]
        for n in names:
            r = results.get((conns, n))
            row.append(f"{r[0].rps:,.0f} / {fmt_ms(r[0].p99_ms)} / {mib(r[1])}" if r else "-")
        ours = results.get((conns, "ours"))
        refs = [results[(conns, n)][0].rps for n in ("nginx", "h2o") if (conns, n) in results]
        row.append(f"{ours[0].rps / max(refs):.2f}x" if ours and refs else "-")
        rows.append(row)
    return table(["conns", *[f"{n} req/s / p99 ms / RSS MiB" for n in names], "ours / faster of nginx, h2o"], rows)


FILE_LISTING_ROW = "GET /api/files"


def file_listing_request(members):
    return load.Request("GET", f"/api/files?path={fixtures.propfind_dir(members)}")


def growth_rows(servers):
    """(row name, server, request for a listing size) of every listing the growth table times:
    PROPFIND Depth 1 on each WebDAV server, and the file API's listing on ours."""
    rows = []
    for s in servers.values():
        if "propfind" in s.families:
            rows.append((s.name, s, scenarios.propfind_growth_request))
    for s in servers.values():
        if scenarios.FILES_API in s.families:
            rows.append((f"{s.name} {FILE_LISTING_ROW}", s, file_listing_request))
    return rows


def propfind_growth(servers, duration_s, client_cpus, rounds=1):
    """Time of one listing on one connection, for each listing size: each row's run of median
    mean time over |rounds| rounds, in which every row takes its turn at every size."""
    runs = {}
    for _ in range(rounds):
        for members in fixtures.PROPFIND_SIZES:
            for name, s, request_for in growth_rows(servers):
                try:
                    r = load.run_wrk(f"http://127.0.0.1:{s.h1_port}", request_for(members), 1, 1, duration_s,
                                     client_cpus)
                    runs.setdefault((name, members), []).append(r)
                    quiesce.wait_idle(s.pid)
                except Exception as e:  # noqa: BLE001
                    print(f"  growth {name} {members}: {e}")
    return {k: sorted(v, key=lambda r: r.mean_ms)[len(v) // 2] for k, v in runs.items()}


def growth_table(results):
    names = [n for n in ("ours", *REFERENCE_ORDER) if any(k[0] == n for k in results)]
    names += [n for n in dict.fromkeys(k[0] for k in results) if n.endswith(FILE_LISTING_ROW)]
    sizes = fixtures.PROPFIND_SIZES
    rows = []
    for n in names:
        ms = [results.get((n, m)) for m in sizes]
        cells = [fmt_ms(r.mean_ms) if r else "-" for r in ms]
        per_k = [f"{r.mean_ms / (m / 1000):.2f}" if r else "-" for r, m in zip(ms, sizes)]
        rows.append([n, *cells, " / ".join(per_k)])
    return table(["server", *[f"{m:,} members ms" for m in sizes], "ms per 1,000 members"], rows)


def huge_get(server, content_dir):
    """GET of the sparse 1 GiB file under /dav/; how much the server's RSS rises meanwhile. The
    file is read just before, so that every server finds its pages cached: a cold page cache
    alone costs several times a warm GET, and would fall on whichever server came first."""
    url = f"http://127.0.0.1:{server.h1_port}/dav/{fixtures.HUGE_FILE}"
    fixtures.read_through(content_dir / fixtures.HUGE_FILE)
    before = settle_rss_kib(server.pid)
    with PeakRss(server.pid) as m:
        run = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", str(HUGE_GET_TIMEOUT_S),
                              "-w", "%{http_code} %{size_download} %{time_total}", url],
                             capture_output=True, text=True)
    status, size, seconds = (run.stdout.split() + ["-", "0", "0"])[:3]
    return dict(status=status, bytes=int(size), seconds=float(seconds), before=before, peak=m.peak_kib)


def busy_peak(server, duration_s, client_cpus, threads):
    """Largest RSS while 256 HTTP/1.1 connections load each of the memory-hungry scenarios:
    {"METHOD path": kib}."""
    peaks = {}
    for family, req in MEMORY_LOADS:
        if family not in server.families:
            continue
        with PeakRss(server.pid) as m:
            load.run_wrk(f"http://127.0.0.1:{server.h1_port}", req, MEMORY_CONNECTIONS, threads, duration_s,
                         client_cpus)
        quiesce.wait_idle(server.pid)
        peaks[f"{req.method} {req.path}"] = m.peak_kib
    return peaks


def memory_table(results):
    rows = []
    for n, r in results.items():
        h = r.get("huge")
        busy = r.get("busy") or {}
        worst = max(busy, key=busy.get) if busy else None
        rows.append([n, mib(r["idle"]), f"{mib(busy[worst])} ({worst})" if worst else "-",
                     f"{h['status']} {h['bytes']:,} B in {h['seconds']:.2f} s" if h else "-",
                     mib(h["before"]) if h else "-", mib(h["peak"] - h["before"]) if h else "-"])
    return table(["server", "idle after start MiB", f"peak at {MEMORY_CONNECTIONS} conns MiB",
                  "1 GiB GET (page cache warm)", "RSS before GET MiB", "growth during GET MiB"], rows)


def idle_rss(servers):
    """RSS of each server once it has used no CPU for a while: what it keeps at rest, not what
    the last request left for a moment."""
    for s in servers.values():
        quiesce.wait_idle(s.pid)
    time.sleep(IDLE_QUIET_S)
    return {s.name: rss_kib(process_tree(s.pid)) for s in servers.values()}
