"""Profile one scenario on one server.

    /usr/bin/python3 bench/harness/profile_run.py --scenario "GET /dav/ 4 KiB" [--tool stat|perf|callgrind]
                                                  [--server ours|nginx|h2o|apache] [--h2]

Tools:
- stat: CPU time, context switches and system calls per request (perf's software counters and
  the syscall tracepoint; they work where the hardware counters are missing). Any server.
- perf: cpu-clock samples of the server, kernel included, with the hottest functions. Any server.
- callgrind: instructions per request and the hottest functions of ours (user space only).
  Valgrind does not know openat2, so file-system requests fail under it: use perf for WebDAV.

Only the load is measured: the first request of the scenario is sent before, and callgrind starts
with instrumentation off. The server runs pinned to --cpus with a fresh content dir.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import fixtures
import load
import scenarios
from main import RPC_BODY
from memory import process_tree
from servers import (BENCH_DIR, OURS_PORT, REFERENCE_STARTERS, start_ours, wait_for_listening,
                     wait_port_free)

REPO = BENCH_DIR.parent
BINARY = REPO / "build-bench" / "src" / "main" / "orbik_editor_ui"
VALGRIND_START_TIMEOUT_S = 60.0
STAT_EVENTS = ("task-clock", "context-switches", "cpu-migrations", "page-faults", "raw_syscalls:sys_enter")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--scenario", required=True, help="text in a scenario name, e.g. 'POST /rpc'")
    p.add_argument("--tool", choices=("stat", "perf", "callgrind"), default="stat")
    p.add_argument("--server", choices=("ours", *REFERENCE_STARTERS), default="ours")
    p.add_argument("--h2", action="store_true", help="HTTP/2 (h2load) instead of HTTP/1.1 (wrk)")
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--duration", type=int, default=5)
    p.add_argument("--cpus", default="0-1")
    p.add_argument("--client-cpus", default="2-7")
    p.add_argument("--top", type=int, default=30)
    p.add_argument("--out", type=Path, default=Path("/tmp/orbik-profile"))
    p.add_argument("--binary", type=Path, default=BINARY, help="our binary, if not the bench build's")
    args = p.parse_args(argv)
    if args.tool == "callgrind" and args.server != "ours":
        p.error("callgrind profiles ours only")
    return args


def start_callgrind(binary, content, home, out, cpus, data):
    proc = subprocess.Popen(["taskset", "-c", cpus, "valgrind", "--tool=callgrind", "--instr-atstart=no",
                             f"--callgrind-out-file={data}", str(binary), "-c", str(content), "--dav-guest"],
                            stdout=subprocess.PIPE, stderr=open(out / "stderr.log", "wb"),
                            env=dict(os.environ, HOME=str(home)), start_new_session=True)
    if wait_for_listening(proc, VALGRIND_START_TIMEOUT_S) is None:
        proc.kill()
        sys.exit("no 'Listening on' line under valgrind")
    return proc


def short_name(symbol):
    """Function name without template arguments, parameters and the library path."""
    name = symbol.split(":", 1)[1] if symbol.lstrip().startswith(("???", ".", "/")) else symbol
    name = re.sub(r"\s*\[/[^\]]*\]$", "", name.strip())
    prev = None
    while prev != name:
        prev = name
        name = re.sub(r"<[^<>]*>", "", name)
        name = re.sub(r"\((?:[^()]|\(\))+\)", "()", name)
    return name[:150]


def print_callgrind(dump, requests, top):
    for inclusive in ("no", "yes"):
        out = subprocess.run(["callgrind_annotate", f"--inclusive={inclusive}", str(dump)],
                             capture_output=True, text=True).stdout
        total = next((l for l in out.splitlines() if "PROGRAM TOTALS" in l), "")
        ir = int(total.split()[0].replace(",", "")) if total else 0
        if inclusive == "no":
            print(f"instructions per request: {ir / max(requests, 1):,.0f}\n")
        print(f"--- {'inclusive' if inclusive == 'yes' else 'self'} cost: instructions per request ---")
        rows = [l for l in out.splitlines() if re.match(r"^\s*[\d,]+ \(", l)][1:]
        if inclusive == "yes":
            rows = [l for l in rows if "orbik::" in l]
        for line in rows[:top]:
            count, rest = line.split(None, 1)
            pct, name = rest.split(")", 1)
            print(f"{int(count.replace(',', '')) / max(requests, 1):10,.0f} {pct.strip('( ') + ')':>8} "
                  f"{short_name(name)}")
        print()


def print_perf(data):
    out = subprocess.run(["perf", "report", "-i", str(data), "--no-children", "--stdio", "--sort", "dso,symbol",
                          "-g", "none", "--percent-limit", "0.5"], capture_output=True, text=True).stdout
    print("--- cpu-clock samples of the server's threads, kernel [k] included ---")
    for line in out.splitlines():
        m = re.match(r"^\s*([\d.]+%)\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$", line)
        if m:
            pct, dso, where, symbol = m.groups()
            print(f"{pct:>7} [{where}] {short_name(symbol.rstrip(' -'))}  ({dso})")


def print_stat(text, requests):
    print("--- per request ---")
    for event in STAT_EVENTS:
        m = re.search(r"^\s*([\d,.]+)\s+(?:msec\s+)?" + re.escape(event) + r"\b", text, re.M)
        if not m:
            print(f"{event:>24}: not counted")
            continue
        value = float(m.group(1).replace(",", ""))
        if event == "task-clock":
            print(f"{'CPU time':>24}: {value * 1e3 / max(requests, 1):,.1f} us")
        else:
            print(f"{event:>24}: {value / max(requests, 1):,.2f}")


def main(argv):
    args = parse_args(argv)
    tmp = Path(tempfile.mkdtemp(prefix="orbik-profile-"))
    content, home, run_dir, doc_root = tmp / "content", tmp / "home", tmp / "run", tmp / "docroot"
    home.mkdir()
    run_dir.mkdir()
    fixtures.make_content_dir(content, [args.server])
    put_body = fixtures.make_put_body(tmp / "put-body.bin")
    rpc = tmp / "rpc.json"
    rpc.write_bytes(scenarios.RPC_REQUEST)
    all_scenarios = scenarios.main_scenarios(rpc, put_body)
    # An exact name wins, so that "GET /" is not taken for every GET.
    matches = ([s for s in all_scenarios if s.name == args.scenario] or
               [s for s in all_scenarios if args.scenario in s.name])
    if len(matches) != 1:
        sys.exit(f"--scenario must match one of: {[s.name for s in all_scenarios]}")
    sc = matches[0]
    args.out.mkdir(parents=True, exist_ok=True)
    for old in args.out.glob("callgrind.out*"):
        old.unlink()
    data = args.out / f"{args.tool}.out"

    proc = server = None
    try:
        if args.server == "ours":
            if not wait_port_free(OURS_PORT, 60):
                sys.exit(f"port {OURS_PORT} is busy")
            if args.tool == "callgrind":
                proc = start_callgrind(args.binary, content, home, args.out, args.cpus, data)
                pid, port = proc.pid, OURS_PORT
            else:
                server = start_ours(args.binary, args.cpus, content, home, run_dir)
        else:
            fixtures.make_doc_root(doc_root, fixtures.assets_from_tree(REPO, REPO / "build-bench"), RPC_BODY)
            fixtures.make_world_readable(tmp)
            server = REFERENCE_STARTERS[args.server](args.cpus, len(range_of(args.cpus)), doc_root, content,
                                                     run_dir, RPC_BODY)
        if server:
            pid = server.pid
            port = server.port_for("h2" if args.h2 else "h1", sc.family)
        req = sc.request_for(args.server)
        url = f"http://127.0.0.1:{port}"
        threads = len(range_of(args.client_cpus))
        # perf follows only the threads that exist when it attaches: let the pools grow first.
        run_load(args, url, req, threads, 1)

        monitor = None
        if args.tool == "callgrind":
            subprocess.run(["callgrind_control", "-i", "on", str(pid)], check=True, capture_output=True)
        else:
            pids = ",".join(str(p) for p in process_tree(pid))
            cmd = (["perf", "record", "-e", "cpu-clock", "-F", "2000", "-g", "-o", str(data), "-p", pids]
                   if args.tool == "perf" else
                   ["perf", "stat", "-e", ",".join(STAT_EVENTS), "-o", str(data), "-p", pids])
            monitor = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        r = run_load(args, url, req, threads, args.duration)
        if monitor:
            monitor.send_signal(2)
            monitor.wait()
        else:
            subprocess.run(["callgrind_control", "-d", str(pid)], check=True, capture_output=True)
            time.sleep(1)
        print(f"{args.server}: {sc.name} {'h2' if args.h2 else 'h1'} {args.connections} conns under {args.tool}: "
              f"{r.requests} requests, {r.rps:,.0f}/s, p99 {r.p99_ms:.2f} ms, {r.errors} errors")
    finally:
        if server:
            server.stop()
        if proc:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)

    if args.tool == "callgrind":
        dumps = sorted(args.out.glob("callgrind.out.*"), key=lambda f: f.stat().st_mtime)
        print_callgrind(dumps[-1] if dumps else data, r.requests, args.top)
    elif args.tool == "perf":
        print_perf(data)
    else:
        print_stat(data.read_text(), r.requests)
    return 0


def run_load(args, url, req, threads, duration_s):
    if args.h2:
        return load.run_h2load(url, req, args.connections, scenarios.H2_STREAMS, threads, duration_s,
                               args.client_cpus)
    return load.run_wrk(url, req, args.connections, threads, duration_s, args.client_cpus)


def range_of(cpus):
    lo, _, hi = cpus.partition("-")
    return range(int(lo), int(hi or lo) + 1)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
