"""What is measured: the request of each scenario, the loads, and the targets ours must meet."""

from dataclasses import dataclass, replace

import fixtures
from load import Request

# (protocol, connections); HTTP/2 runs H2_STREAMS streams on each connection.
LOADS = (("h1", 64), ("h1", 256), ("h2", 64))
H2_STREAMS = 10
CONNECTION_SWEEP = (64, 128, 256, 512, 1024)
SWEEP_PATH = "/favicon.svg"

# The references each family is judged against, and the factor ours must reach over the faster.
# A scenario may name its own (Scenario.target).
TARGETS = {
    "asset": (("nginx", "h2o"), 1.0),
    "rpc": (("nginx", "h2o"), 1.0),
    "options": (("nginx", "h2o"), 1.0),
    "dav_get": (("nginx", "apache"), 1.2),
    "dav_put": (("nginx", "apache"), 1.2),
    "propfind": (("nginx", "apache"), 1.2),
}
# Small WebDAV GETs and PUTs need only match nginx: their cost is mostly the file system's, which
# every server pays (and ours also makes each PUT durable).
MATCH_NGINX = (("nginx",), 1.0)
# The pages' file API has no reference: each of its rows must reach ours' own WebDAV twin row
# (same load) of the same run, the scenario named in Scenario.twin.
FILES_API = "files_api"
# Assets and RPC: p99 no worse than the faster reference's; WebDAV: no worse than either's.
P99_AGAINST_ALL = {"dav_get", "dav_put", "propfind"}

RPC_REQUEST = b'{"jsonrpc":"2.0","id":1,"method":"files.list","params":{"path":"/"}}'


@dataclass(frozen=True)
class Scenario:
    name: str
    family: str
    request: Request
    twin: str | None = None  # the scenario a files_api row is judged against
    target: tuple | None = None  # (references, factor) in place of its family's

    def judged_by(self):
        return self.target or TARGETS[self.family]

    def request_for(self, server_name):
        return replace(self.request, path=self.request.path.format(server=server_name))


def main_scenarios(rpc_request_file, put_body_file):
    propfind = fixtures.propfind_dir(1000)
    put_path = "/dav/" + fixtures.put_dir("{server}") + "/upload.bin"
    return [
        Scenario("GET /", "asset", Request("GET", "/")),
        Scenario("GET /favicon.svg", "asset", Request("GET", "/favicon.svg")),
        Scenario("GET /editor-component.bundle.js", "asset", Request("GET", "/editor-component.bundle.js")),
        Scenario("POST /rpc", "rpc", Request("POST", "/rpc", ("Content-Type: application/json",),
                                             rpc_request_file)),
        Scenario("OPTIONS /", "options", Request("OPTIONS", "/")),
        Scenario("PROPFIND 1,000 members", "propfind", Request("PROPFIND", f"/dav/{propfind}/", ("Depth: 1",))),
        Scenario("GET /dav/ 4 KiB", "dav_get", Request("GET", "/dav/" + fixtures.SMALL_FILE), target=MATCH_NGINX),
        Scenario("GET /dav/ 1 MiB", "dav_get", Request("GET", "/dav/" + fixtures.MEDIUM_FILE)),
        Scenario("PUT /dav/ 4 KiB", "dav_put", Request("PUT", put_path, (), put_body_file), target=MATCH_NGINX),
        Scenario("GET /api/file 4 KiB", FILES_API, Request("GET", "/api/file?path=" + fixtures.SMALL_FILE),
                 twin="GET /dav/ 4 KiB"),
        Scenario("GET /api/files 1,000 members", FILES_API, Request("GET", f"/api/files?path={propfind}"),
                 twin="PROPFIND 1,000 members"),
        Scenario("POST /api/file 4 KiB", FILES_API,
                 Request("POST", "/api/file?path=" + fixtures.put_dir("{server}") + "%2Fapi-upload.bin",
                         ("Content-Type: text/plain",), put_body_file),
                 twin="PUT /dav/ 4 KiB"),
    ]


def propfind_growth_request(members):
    return Request("PROPFIND", f"/dav/{fixtures.propfind_dir(members)}/", ("Depth: 1",))


def twin_verdict(ours, twin):
    """A files_api row of ours against ours' WebDAV twin under the same load."""
    if ours is None or twin is None:
        return "-"
    misses = []
    if ours.error_share > 0.001:
        misses.append("errors")
    if ours.rps < twin.rps:
        misses.append("req/s<twin")
    return "ok" if not misses else "MISS " + ",".join(misses)


def verdict(scenario, ours, refs):
    """Target check of one row of ours. refs: server name -> LoadResult of the same load."""
    family = scenario.family
    names, factor = scenario.judged_by()
    present = {n: refs[n] for n in names if n in refs}
    if not present or ours is None:
        return "-"
    best = max(present.values(), key=lambda r: r.rps)
    misses = []
    if ours.error_share > 0.001:
        misses.append("errors")
    if ours.rps < factor * best.rps:
        misses.append(f"req/s<{factor:g}x")
    p99_bound = min(r.p99_ms for r in present.values()) if family in P99_AGAINST_ALL else best.p99_ms
    if ours.p99_ms > p99_bound:
        misses.append("p99")
    return "ok" if not misses else "MISS " + ",".join(misses)
