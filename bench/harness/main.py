"""One benchmark run: ours and the reference servers side by side, one report.

Started by bench/run.sh, which builds the release binary first. Every server runs pinned to the same
CPU set and is loaded in turn, scenario by scenario, so drift in the machine's load hits all alike.
"""

import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

import extras
import fixtures
import load
import quiesce
import report
import scaling
import scenarios
from memory import PeakRss, process_tree
from servers import OURS_PORT, REFERENCE_STARTERS, BENCH_DIR, start_ours, wait_port_free

REPO = BENCH_DIR.parent
ALL_SERVERS = ("ours", "nginx", "h2o", "apache")
RPC_BODY = ('{"error":{"code":-32603,"message":"Internal error: RPC proxy not yet implemented"},'
            '"jsonrpc":"2.0"}')
PORT_8080_WAIT_S = 60
MAX_CLIENT_CPUS = 8


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return sorted(cpus)


def cpus_text(cpus):
    return ",".join(str(c) for c in cpus)


def parse_args(argv):
    p = argparse.ArgumentParser(prog="bench/run.sh", description=__doc__)
    p.add_argument("--duration", type=int, default=5, help="seconds per load run (default 5)")
    p.add_argument("--rounds", type=int, default=1,
                   help="load runs per server and row, the servers taking turns; the row shows each "
                        "server's median run by requests/s (default 1)")
    p.add_argument("--quick", action="store_true", help="1-second runs and few start-ups: a smoke run")
    p.add_argument("--cpus", default="0-1", help="CPU set of every server (default 0-1)")
    p.add_argument("--client-cpus", help="CPU set of the load generators (default: up to 8 others)")
    p.add_argument("--servers", default=",".join(ALL_SERVERS), help="subset of " + ",".join(ALL_SERVERS))
    p.add_argument("--only", help="run only main scenarios whose name contains one of these comma-separated texts")
    p.add_argument("--sections", default="startup,main,sweep,growth,memory,scaling",
                   help="subset of startup,main,sweep,growth,memory,scaling")
    p.add_argument("--scaling-cpus", default="0-7",
                   help="CPUs of the scaling section: every server on the first 2, 4 and 8 of them (default 0-7)")
    p.add_argument("--startup-runs", type=int, default=30)
    p.add_argument("--binary", type=Path, default=REPO / "build-bench" / "src" / "main" / "orbik_editor_ui")
    p.add_argument("--keep", action="store_true", help="keep the temp dir (configs, logs, content)")
    args = p.parse_args(argv)
    if args.quick:
        args.duration = 1
        args.startup_runs = min(args.startup_runs, 5)
    args.server_cpus = parse_cpus(args.cpus)
    args.section_names = set(args.sections.split(","))
    args.scaling_cpu_list = parse_cpus(args.scaling_cpus)
    if args.client_cpus:
        args.client_cpu_list = parse_cpus(args.client_cpus)
    else:
        taken = set(args.server_cpus)
        if "scaling" in args.section_names:
            taken.update(args.scaling_cpu_list)
        free = [c for c in sorted(os.sched_getaffinity(0)) if c not in taken]
        args.client_cpu_list = free[:MAX_CLIENT_CPUS]
    args.server_names = [n.strip() for n in args.servers.split(",") if n.strip()]
    return args


class Run:
    def __init__(self, args):
        self.args = args
        # Read now: the binary under test was built from this tree, whatever is committed later.
        self.source = source_revision()
        self.load_at_start = os.getloadavg()
        self.cpus = cpus_text(args.server_cpus)
        self.client_cpus = cpus_text(args.client_cpu_list)
        self.threads = len(args.client_cpu_list)
        self.workers = len(args.server_cpus)
        self.tmp = Path(tempfile.mkdtemp(prefix="orbik-bench-"))
        self.content = self.tmp / "content"
        self.doc_root = self.tmp / "docroot"
        self.run_dir = self.tmp / "run"
        self.home = self.tmp / "home"
        self.servers = {}
        self.notes = []
        self.sections = []   # (title, markdown)
        self.idle = {}       # server -> {label: kib}
        self.peak_256 = {}   # server -> largest RSS seen under 256 HTTP/1.1 connections

    def log(self, text):
        print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)

    # --- set-up -----------------------------------------------------------------------------

    def prepare(self):
        self.log(f"fixtures in {self.tmp}")
        for d in (self.run_dir, self.home):
            d.mkdir()
        fixtures.make_content_dir(self.content, self.args.server_names)
        self.put_body = fixtures.make_put_body(self.tmp / "put-body.bin")
        self.rpc_request = self.tmp / "rpc-request.json"
        self.rpc_request.write_bytes(scenarios.RPC_REQUEST)
        self.scenarios = scenarios.main_scenarios(self.rpc_request, self.put_body)
        if self.args.only:
            terms = self.args.only.split(",")
            self.scenarios = [s for s in self.scenarios if any(t in s.name for t in terms)]

    def start_ours(self):
        if "ours" not in self.args.server_names:
            return
        if not self.args.binary.exists():
            self.notes.append(f"ours: no binary at {self.args.binary}; run without it")
            return
        if not wait_port_free(OURS_PORT, PORT_8080_WAIT_S):
            self.notes.append(f"ours: port {OURS_PORT} busy for {PORT_8080_WAIT_S}s; run without it")
            return
        if "startup" in self.args.section_names:
            self.log(f"start-up series: {self.args.startup_runs} runs")
            times, rss = extras.startup_series(self.args.binary, self.cpus, self.content, self.home,
                                               self.run_dir, self.args.startup_runs)
            self.startup = (times, rss)
            self.sections.append(("Start-up of ours to the \"Listening on\" line", extras.startup_table(times, rss)))
        self.servers["ours"] = start_ours(self.args.binary, self.cpus, self.content, self.home, self.run_dir)
        self.idle["ours"] = {"after start": extras.idle_rss({"ours": self.servers["ours"]})["ours"]}

    def start_references(self):
        if "ours" in self.servers:
            assets = fixtures.fetch_assets(f"http://127.0.0.1:{OURS_PORT}")
        else:
            assets = fixtures.assets_from_tree(REPO, REPO / "build-bench")
            self.notes.append("asset bytes taken from the source tree, not from our server")
        fixtures.make_doc_root(self.doc_root, assets, RPC_BODY)
        fixtures.make_world_readable(self.tmp)
        for name in self.args.server_names:
            if name == "ours":
                continue
            self.log(f"starting {name}")
            try:
                s = REFERENCE_STARTERS[name](self.cpus, self.workers, self.doc_root, self.content,
                                             self.run_dir, RPC_BODY)
            except Exception as e:  # noqa: BLE001 - the others can still be compared
                self.notes.append(f"{name}: did not start: {e}")
                continue
            self.servers[name] = s
            time.sleep(0.2)
            self.idle[name] = {"after start": extras.idle_rss({name: s})[name]}

    def probe(self):
        """Which server answers which scenario on which protocol; body sizes for the notes."""
        self.supported = set()
        sizes = []
        for sc in self.scenarios:
            row = [sc.name]
            for name in ALL_SERVERS:
                s = self.servers.get(name)
                if s is None or sc.family not in s.families:
                    row.append("-")
                    continue
                req = sc.request_for(name)
                try:
                    status, length = load.probe_h1(s.port_for("h1", sc.family), req)
                except OSError as e:
                    status, length = f"error {e}", 0
                ok_h1 = isinstance(status, int) and 200 <= status < 400
                ok_h2 = load.probe_h2(f"http://127.0.0.1:{s.port_for('h2', sc.family)}", req, self.client_cpus)
                if ok_h1:
                    self.supported.add((sc.name, name, "h1"))
                if ok_h2:
                    self.supported.add((sc.name, name, "h2"))
                row.append(f"{status} {length:,} B" + ("" if ok_h2 else ", h2 failed"))
            sizes.append(row)
        self.sections.append(("Probe: status and body bytes of one HTTP/1.1 request",
                              report.table(["scenario", *ALL_SERVERS], sizes)))
        for s in self.servers.values():
            self.idle[s.name]["after probe"] = extras.idle_rss({s.name: s})[s.name]

    # --- measurements -----------------------------------------------------------------------

    def run_load(self, server, sc, protocol, conns, duration_s):
        url = f"http://127.0.0.1:{server.port_for(protocol, sc.family)}"
        req = sc.request_for(server.name)
        if protocol == "h2":
            return load.run_h2load(url, req, conns, scenarios.H2_STREAMS, self.threads, duration_s,
                                   self.client_cpus)
        return load.run_wrk(url, req, conns, self.threads, duration_s, self.client_cpus)

    def settle(self, server, what):
        busy_s = quiesce.wait_idle(server.pid)
        if busy_s > 1.0:
            self.notes.append(f"{server.name} kept working {busy_s:.1f} s after the load of {what} ended")

    def main_matrix(self):
        rows = []
        for sc in self.scenarios:
            for protocol, conns in scenarios.LOADS:
                runs = {}
                # Round by round, so that a slow spell of the machine hits every server alike.
                for _ in range(max(self.args.rounds, 1)):
                    for name in ALL_SERVERS:
                        s = self.servers.get(name)
                        if s is None or (sc.name, name, protocol) not in self.supported:
                            continue
                        run = self.measure(s, sc, protocol, conns)
                        if run:
                            runs.setdefault(name, []).append(run)
                results = {name: median_run(rs) for name, rs in runs.items()}
                for name, (_, peak) in results.items():
                    if protocol == "h1" and conns == 256:
                        self.peak_256[name] = max(self.peak_256.get(name, 0), peak)
                ours = results.get("ours", (None,))[0]
                label = report.load_label(protocol, conns, scenarios.H2_STREAMS)
                if sc.family == scenarios.FILES_API:
                    twin = next((r[3].get("ours", (None,))[0] for r in rows
                                 if r[0] == sc.twin and r[1] == protocol and r[2] == label), None)
                    verdict = scenarios.twin_verdict(ours, twin)
                else:
                    verdict = scenarios.verdict(sc, ours, {n: v[0] for n, v in results.items()})
                if "ours" in self.servers and ours is None:
                    verdict = "MISS ours failed (see probe)"
                rows.append((sc.name, protocol, label, results, verdict))
        self.main_rows = rows
        self.sections.insert(0, ("Scenarios", report.main_table(rows)))

    def measure(self, s, sc, protocol, conns):
        """One load run of |s|: its result with the server's CPU per request, and its peak RSS."""
        self.log(f"{sc.name} {protocol} {conns} {s.name}")
        ticks = quiesce.ticks_by_pid(process_tree(s.pid))
        try:
            with PeakRss(s.pid) as m:
                r = self.run_load(s, sc, protocol, conns, self.args.duration)
        except Exception as e:  # noqa: BLE001 - one failed run must not end the benchmark
            self.notes.append(f"{sc.name} {protocol} {conns} {s.name}: {e}")
            self.settle(s, f"{sc.name} {protocol} {conns}")
            return None
        self.settle(s, f"{sc.name} {protocol} {conns}")
        # Work still queued when the clients stopped counts too: it was caused by the load.
        r.cpu_us = quiesce.cpu_seconds(quiesce.ticks_since(s.pid, ticks)) * 1e6 / max(r.requests, 1)
        return r, m.peak_kib

    def extras(self):
        sec = self.args.section_names
        if "sweep" in sec:
            self.log("connection sweep")
            sweep = extras.connection_sweep(self.servers, self.args.duration, self.client_cpus, self.threads,
                                            self.args.rounds)
            for (conns, name), (_, peak) in sweep.items():
                if conns == 256:
                    self.peak_256[name] = max(self.peak_256.get(name, 0), peak)
            self.sections.append((f"HTTP/1.1 GET {scenarios.SWEEP_PATH} from 64 to 1,024 connections",
                                  extras.sweep_table(sweep)))
        if "growth" in sec:
            self.log("PROPFIND growth")
            growth = extras.propfind_growth(self.servers, max(1, self.args.duration // 2), self.client_cpus,
                                            self.args.rounds)
            self.growth = growth
            self.sections.append(("Listings on one connection (PROPFIND Depth 1; ours' file API): mean time per request",
                                  extras.growth_table(growth)))
        for s in self.servers.values():
            self.idle[s.name]["after run"] = extras.idle_rss({s.name: s})[s.name]
        if "memory" in sec:
            self.log("memory of fresh instances")
            self.memory = self.memory_section()
            self.sections.append(("Memory of fresh instances: idle, under load, during a 1 GiB GET",
                                  extras.memory_table(self.memory)))

    def restart(self, name, cpus=None):
        """A fresh instance, so that memory earlier runs left behind does not hide growth; on
        |cpus| (a list) with as many workers, else on the run's CPU set."""
        self.servers[name].stop()
        cpu_text, workers = (cpus_text(cpus), len(cpus)) if cpus else (self.cpus, self.workers)
        if name == "ours":
            wait_port_free(OURS_PORT, PORT_8080_WAIT_S)
            s = start_ours(self.args.binary, cpu_text, self.content, self.home, self.run_dir)
        else:
            s = REFERENCE_STARTERS[name](cpu_text, workers, self.doc_root, self.content, self.run_dir,
                                         RPC_BODY)
        self.servers[name] = s
        return s

    def memory_section(self):
        results = {}
        for name in list(self.servers):
            try:
                s = self.restart(name)
                r = results[name] = {"idle": extras.idle_rss({name: s})[name]}
                r["busy"] = extras.busy_peak(s, min(self.args.duration, extras.MEMORY_LOAD_S), self.client_cpus,
                                              self.threads)
                if "dav_get" in s.families:
                    r["huge"] = extras.huge_get(self.restart(name), self.content)
            except Exception as e:  # noqa: BLE001
                self.notes.append(f"memory of {name}: {e!r}")
        return results

    def scaling(self):
        """Every server restarted on 2, 4 and 8 CPUs; the rows of scaling.ROWS on each set."""
        sets = scaling.cpu_sets(self.args.scaling_cpu_list)
        overlap = set(self.args.scaling_cpu_list) & set(self.args.client_cpu_list)
        if overlap:
            self.notes.append(f"scaling: the load generators share CPUs {cpus_text(sorted(overlap))} with the servers")
        rows = []
        for cpus in sets:
            self.log(f"scaling: servers on CPUs {cpus_text(cpus)}")
            for name in list(self.servers):
                try:
                    self.restart(name, cpus)
                except Exception as e:  # noqa: BLE001 - the others can still be compared
                    self.notes.append(f"scaling: {name} did not start on CPUs {cpus_text(cpus)}: {e}")
                    del self.servers[name]
            for sc, conn_counts in scaling.ROWS:
                for conns in conn_counts:
                    runs = {}
                    for _ in range(max(self.args.rounds, 1)):
                        for name in ALL_SERVERS:
                            s = self.servers.get(name)
                            if s is None or sc.family not in s.families:
                                continue
                            run = self.measure(s, sc, "h1", conns)
                            if run:
                                runs.setdefault(name, []).append(run)
                    results = {name: median_run(rs)[0] for name, rs in runs.items()}
                    rows.append((sc.name, conns, len(cpus), results,
                                 scenarios.verdict(sc, results.get("ours"), results)))
        if rows:
            self.sections.append((f"HTTP/1.1 on 2, 4 and 8 CPUs (of {cpus_text(self.args.scaling_cpu_list)})",
                                  scaling.scaling_table(rows)))

    def stop(self):
        for s in self.servers.values():
            s.stop()

    # --- report -----------------------------------------------------------------------------

    def memory_table(self):
        labels = ["after start", "after probe", "after run"]
        rows = []
        for name in ALL_SERVERS:
            if name not in self.idle:
                continue
            rows.append([name, *[report.mib(self.idle[name].get(l)) for l in labels],
                         report.mib(self.peak_256.get(name))])
        return report.table(["server", *[f"idle {l} MiB" for l in labels], "peak at 256 conns MiB"], rows)

    def targets(self):
        lines = []
        rows = getattr(self, "main_rows", [])
        for fam_title, fams in (("assets and RPC", {"asset", "rpc", "options"}),
                                ("WebDAV", {"dav_get", "dav_put", "propfind"}),
                                ("file API against its WebDAV twin", {scenarios.FILES_API})):
            verdicts = [(r[0], r[1], r[2], r[4]) for r in rows if r[4] != "-"
                        and any(sc.name == r[0] and sc.family in fams for sc in self.scenarios)]
            ok = sum(1 for v in verdicts if v[3] == "ok")
            missed = [f"{v[0]} {v[1]} {v[2]} ({v[3]})" for v in verdicts if v[3] != "ok"]
            lines.append(f"- {fam_title}: {ok} of {len(verdicts)} rows meet the target"
                         + ("; missed: " + "; ".join(missed) if missed else ""))
        idle = self.idle.get("ours", {})
        if idle:
            start = idle["after start"]
            later = ", ".join(f"{report.mib(v)} MiB {k}" for k, v in idle.items() if k != "after start")
            lines.append(f"- idle RSS of ours at most 8 MiB: {report.mib(start)} MiB after start "
                         + ("ok" if start <= 8 * 1024 else "MISS") + (f" ({later})" if later else ""))
            if "after run" in idle:
                lines.append(f"- idle RSS of ours after the run at most twice that after start: "
                             f"{report.mib(idle['after run'])} MiB " + ("ok" if idle["after run"] <= 2 * start else "MISS"))
        mem = getattr(self, "memory", {}).get("ours", {})
        if mem.get("busy"):
            peak = max(mem["busy"].values())
            lines.append(f"- RSS of ours under {extras.MEMORY_CONNECTIONS} busy connections at most 64 MiB: "
                         f"{report.mib(peak)} MiB (fresh instance) " + ("ok" if peak <= 64 * 1024 else "MISS")
                         + f"; {report.mib(self.peak_256.get('ours'))} MiB during the scenarios")
        if mem.get("huge"):
            h = mem["huge"]
            grow = h["peak"] - h["before"]
            complete = h["bytes"] == fixtures.HUGE_SIZE
            lines.append(f"- 1 GiB GET adds less than 32 MiB: {report.mib(grow)} MiB "
                         + ("ok" if grow < 32 * 1024 and complete else "MISS")
                         + ("" if complete else f" (only {h['bytes']:,} bytes arrived)"))
        if hasattr(self, "startup"):
            med = statistics.median(self.startup[0])
            lines.append(f"- start-up to \"Listening on\" under 20 ms: median {med:.2f} ms "
                         + ("ok" if med < 20 else "MISS"))
        return "\n".join(lines)

    def render(self, command, started):
        a = self.args
        head = [
            f"# Benchmark run {started:%Y-%m-%d %H:%M:%S}",
            "",
            f"Command: `{command}`",
            "",
            f"Source: {self.source}",
            "",
            f"Servers pinned to CPUs {self.cpus} ({self.workers} workers each: nginx worker_processes, "
            f"h2o num-threads, Apache child processes, ours one runtime thread per CPU); load generators "
            f"on CPUs {self.client_cpus} ({self.threads} threads). {a.duration} s per run"
            + (f"; each scenario row is the median of {a.rounds} rounds, the servers taking turns. "
               if a.rounds > 1 else ". ") +
            f"HTTP/1.1 by wrk (keep-alive), HTTP/2 by h2load (prior knowledge, "
            f"{scenarios.H2_STREAMS} streams per connection). Ours runs with --dav-guest, the references "
            "without authentication. Load average at the start: "
            + " ".join(f"{x:.1f}" for x in self.load_at_start) + ", at the end: "
            + " ".join(f"{x:.1f}" for x in os.getloadavg()) + ".",
            "",
            "Ratios are ours' requests/s over the reference's in the same run. `!` after requests/s: "
            "more than 0.1% of the requests failed. CPU: the server's user and system time per request, "
            "which still compares servers when the load generators, not the server, set the pace. Peak RSS: the largest sum of VmRSS over the "
            "server's processes, sampled every 50 ms during the run.",
            "",
            "## Targets",
            "",
            self.targets(),
        ]
        body = []
        for title, text in self.sections:
            body += ["", f"## {title}", "", text]
        body += ["", "## Idle and busy memory", "", self.memory_table()]
        if self.notes:
            body += ["", "## Notes", ""] + [f"- {n}" for n in self.notes]
        return "\n".join(head + body) + "\n"


def median_run(runs):
    """The run with the median requests/s (the lower middle of an even count), with the highest
    peak RSS of all runs: one run's numbers stay together."""
    ordered = sorted(runs, key=lambda run: run[0].rps)
    return ordered[(len(ordered) - 1) // 2][0], max(peak for _, peak in runs)


def source_revision():
    def git(*a):
        return subprocess.run(["git", "-C", str(REPO), *a], capture_output=True, text=True).stdout.strip()
    dirty = git("status", "--porcelain", "--untracked-files=no", "--", "src")
    return f"commit {git('rev-parse', '--short', 'HEAD')}" + (" with uncommitted changes under src/" if dirty else "")


def main(argv):
    args = parse_args(argv)
    command = "bash bench/run.sh" + "".join(" " + x for x in argv)
    started = datetime.datetime.now()
    run = Run(args)
    if os.environ.get("ORBIK_BENCH_BUILD_FAILED"):
        run.notes.append("the build failed: the binary measured is older than the source revision above")
    try:
        run.prepare()
        run.start_ours()
        run.start_references()
        run.probe()
        if "main" in args.section_names:
            run.main_matrix()
        run.extras()
        if "scaling" in args.section_names:
            run.scaling()
    except Exception as e:  # noqa: BLE001 - report what was measured before the failure
        traceback.print_exc()
        run.notes.append(f"run aborted: {e!r}")
    finally:
        run.stop()
        if not args.keep:
            shutil.rmtree(run.tmp, ignore_errors=True)
    text = run.render(command, started)
    print()
    print(text)
    results = BENCH_DIR / "results"
    results.mkdir(exist_ok=True)
    out = results / f"{started:%Y%m%d-%H%M%S}.md"
    out.write_text(text)
    print(f"written to {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
