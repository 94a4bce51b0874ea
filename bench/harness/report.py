"""Markdown tables of the results."""

REFERENCE_ORDER = ("nginx", "h2o", "apache")


def table(header, rows):
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def ratio(ours, ref):
    if ours is None or ref is None or not ref.rps:
        return "-"
    return f"{ours.rps / ref.rps:.2f}x"


def fmt_rps(r):
    return f"{r.rps:,.0f}" + (" !" if r.error_share > 0.001 else "")


def fmt_ms(v):
    return f"{v:.2f}" if v < 100 else f"{v:.0f}"


def load_label(protocol, connections, streams):
    return f"{connections}x{streams}" if protocol == "h2" else str(connections)


def main_table(rows):
    """rows: (scenario, protocol, conns label, {server: (LoadResult, peak_kib)}, verdict)."""
    header = ["scenario", "proto", "conns", "server", "req/s", "p50 ms", "p99 ms", "CPU us/req", "peak RSS MiB",
              "errors", "vs nginx", "vs h2o", "vs apache", "target"]
    out = []
    for scenario, protocol, conns, results, verdict in rows:
        ours = results.get("ours", (None, 0))[0]
        if ours is None and verdict.startswith("MISS"):
            out.append([scenario, protocol, conns, "ours", "failed", "-", "-", "-", "-", "-", "", "", "", verdict])
        for name in ("ours", *REFERENCE_ORDER):
            if name not in results:
                continue
            r, peak = results[name]
            is_ours = name == "ours"
            ratios = [ratio(ours, results[ref][0]) if is_ours and ref in results else "" for ref in REFERENCE_ORDER]
            out.append([scenario, protocol, conns, name, fmt_rps(r), fmt_ms(r.p50_ms), fmt_ms(r.p99_ms),
                        f"{r.cpu_us:,.1f}" if r.cpu_us < 100 else f"{r.cpu_us:,.0f}", mib(peak), r.errors, *ratios, verdict if is_ours else ""])
    return table(header, out)
