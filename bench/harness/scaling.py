"""The CPU-count section: the bundle and the favicon over HTTP/1.1 with every server on 2, 4 and
8 CPUs, and the favicon up to 1,024 connections, so that scaling with CPUs and with connections
shows beside the references.

Every server is restarted on each CPU set with as many workers as CPUs, and the servers take turns
at each row, as in the main matrix.
"""

import scenarios
from load import Request
from report import REFERENCE_ORDER, fmt_ms, fmt_rps, ratio, table

CPU_COUNTS = (2, 4, 8)
# (scenario, connection counts): a large answer, where sending sets the pace, and a small one,
# where the per-request and per-connection costs do.
ROWS = (
    (scenarios.Scenario("GET /editor-component.bundle.js", "asset", Request("GET", "/editor-component.bundle.js")),
     (64, 256)),
    (scenarios.Scenario("GET /favicon.svg", "asset", Request("GET", "/favicon.svg")), (64, 256, 512, 1024)),
)


def cpu_sets(cpu_list):
    """The first 2, 4 and 8 CPUs of |cpu_list|, as many of them as it holds."""
    return [cpu_list[:n] for n in CPU_COUNTS if n <= len(cpu_list)]


def scaling_table(rows):
    """rows: (scenario name, conns, cpu count, {server: LoadResult}, verdict)."""
    header = ["scenario", "conns", "CPUs", *[f"{n} req/s / p99 ms" for n in ("ours", *REFERENCE_ORDER)],
              "vs nginx", "vs h2o", "target"]
    out = []
    for name, conns, cpus, results, verdict in rows:
        ours = results.get("ours")
        cells = [f"{fmt_rps(r)} / {fmt_ms(r.p99_ms)}" if (r := results.get(n)) else "-"
                 for n in ("ours", *REFERENCE_ORDER)]
        out.append([name, conns, cpus, *cells, ratio(ours, results.get("nginx")), ratio(ours, results.get("h2o")),
                    verdict])
    return table(header, out)
