"""The traversal spellings of the WebDAV suite, as "path" values of the pages' listing and
file routes: nothing beside the content directory is read, listed or written."""
import json
import urllib.parse

import pytest

from black_box import AUTH, http_client, start, stop
from test_traversal import SPELLINGS, Sentinel

# Each WebDAV spelling without its prefix, raw (as a client could type it into the query) and
# encoded once more (as the pages' encodeURIComponent would send it).
PATH_VALUES = sorted({v for s in SPELLINGS
                      for raw in [s.split("/dav", 1)[-1] if "/dav" in s else s]
                      for v in (raw, urllib.parse.quote(urllib.parse.unquote(raw), safe=""))}
                     | {"..", "%2e%2e", "../outside", "..%2Foutside%2Fsecret.txt", "%2F..%2F..%2Fbeside.txt",
                        "dir%2F..%2F..%2Fbeside.txt", "..%5Coutside", "%00", "notes.txt%00.md"})


@pytest.fixture
def sentinel(tmp_home):
    s = Sentinel(tmp_home)
    proc = start(s.content, tmp_home, extra=("--file-api",))
    s.seal()
    yield s
    stop(proc)


def test_traversal_spellings_against_both_routes(sentinel):
    responses = []
    for value in PATH_VALUES:
        for method, route, body in [("GET", "/api/files", b""), ("HEAD", "/api/files", b""),
                                    ("GET", "/api/file", b""), ("POST", "/api/file", b"written by a traversal"),
                                    ("PUT", "/api/file", b"written by a traversal")]:
            target = f"{route}?path={value}"
            if any(c in target for c in " #\\"):
                target = route + "?path=" + urllib.parse.quote(value, safe="%/")
            r = http_client.request(method, target, headers=[AUTH], body=body)
            assert 200 <= r.status < 500, (method, target, r.status)
            if method == "GET" and route == "/api/files" and r.status == 200:
                for entry in json.loads(r.body):
                    assert ".." not in entry["path"].split("/"), (target, entry)
                    assert (sentinel.content / entry["path"]).exists() or \
                        (sentinel.content / entry["path"]).is_symlink(), (target, entry)
            responses.append((f"{method} {target}", r))
    sentinel.check(responses)
    assert http_client.request("GET", "/api/file?path=notes.txt", headers=[AUTH]).body == b"notes\n"
