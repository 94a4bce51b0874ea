"""The pages' listing and file routes (/api/files, /api/file) through the real binary: off
without --file-api, then listing, loading, saving, access and the same-origin guard."""
import json
import os
import socket
import threading
import urllib.parse

import pytest

from conftest import basic
from http_client import exchange, request

AUTH = ("Authorization", basic("alice", "s3cret"))
PROTECTION = {
    "x-content-type-options": "nosniff",
    "cross-origin-resource-policy": "same-origin",
    "cache-control": "no-store",
}
SAVE_LIMIT = 7 * 1024 * 1024


def api(method, target, headers=(), body=b"", auth=True):
    return request(method, target, headers=[AUTH, *headers] if auth else list(headers), body=body)


def q(path):
    return urllib.parse.quote(path, safe="")


@pytest.fixture
def files(make_server):
    srv = make_server("--dav-user", "alice", "--dav-pass", "s3cret", "--file-api")
    root = srv.content
    (root / "zeta").mkdir()
    (root / "Alpha").mkdir()
    (root / "zeta" / "inner.md").write_bytes(b"# inner\n")
    (root / "b.md").write_bytes(b"bee\n")
    (root / "a.txt").write_bytes(b"x" * 1500)
    (root / "B.md").write_bytes(b"")
    (root / 'café <&">.md').write_bytes(b"odd name")
    (root / ".~orbik-upload~leftover").write_bytes(b"temporary")
    os.symlink("/etc", root / "out-link")
    os.symlink("zeta", root / "in-link")
    return srv


def test_off_by_default_the_fallback_answers(server):
    assert not any("api/file" in line for line in server.stdout_lines)
    (server.content / "a.md").write_bytes(b"kept")
    for method, target in [("GET", "/api/files"), ("GET", "/api/file?path=a.md"), ("HEAD", "/api/files"),
                           ("POST", "/api/file?path=a.md"), ("PUT", "/api/file?path=new.md")]:
        res = api(method, target, body=b"changed" if method in ("POST", "PUT") else b"")
        assert (res.status, res.get("content-type")) == (404, "text/plain; charset=utf-8"), (method, target)
        assert res.body == (b"" if method == "HEAD" else b"Not found")
        assert res.get("cache-control") is None and res.get("x-content-type-options") is None
    assert (server.content / "a.md").read_bytes() == b"kept"
    assert not (server.content / "new.md").exists()


def test_banner_lists_the_routes_after_webdav(files):
    text = "".join(files.stdout_lines)
    webdav = text.index("  Password: ********\n")
    assert text[webdav:].startswith("  Password: ********\n\nFile API:\n"
                                    "  /api/files       - Directory listing\n"
                                    "  /api/file        - File load and save\n\nAPI:\n")


def test_listing_order_fields_and_what_is_left_out(files):
    res = api("GET", "/api/files")
    assert res.status == 200 and res.get("content-type") == "application/json; charset=utf-8"
    for name, value in PROTECTION.items():
        assert res.all(name) == [value]
    entries = json.loads(res.body)
    assert [e["name"] for e in entries] == ["Alpha", "in-link", "zeta", "B.md", "a.txt", "b.md", 'café <&">.md']
    by_name = {e["name"]: e for e in entries}
    assert by_name["zeta"] == {"name": "zeta", "path": "zeta", "is_dir": True, "size": None}
    assert by_name["a.txt"] == {"name": "a.txt", "path": "a.txt", "is_dir": False, "size": 1500}
    assert by_name["B.md"]["size"] == 0
    # The same listing for every spelling of the root, and for a subdirectory its full paths.
    for target in ["/api/files?path=", "/api/files?path=%2F", "/api/files?other=1"]:
        assert json.loads(api("GET", target).body) == entries, target
    for target in ["/api/files?path=zeta", "/api/files?path=%2Fzeta%2F", "/api/files?path=in-link"]:
        inner = json.loads(api("GET", target).body)
        prefix = "in-link" if "in-link" in target else "zeta"
        assert inner == [{"name": "inner.md", "path": f"{prefix}/inner.md", "is_dir": False, "size": 8}], target
    assert api("HEAD", "/api/files").body == b""


def test_listing_and_loading_refusals(files):
    cases = [
        ("/api/files?path=missing", 404, b"Not found"),
        ("/api/files?path=b.md", 400, b"Not a directory"),
        ("/api/files?path=out-link", 404, b"Not found"),
        ("/api/files?path=zeta%2F..%2F..", 400, b"Invalid path"),
        ("/api/files?path=.", 400, b"Invalid path"),
        ("/api/files?path=zeta%00", 400, b"Invalid path"),
        ("/api/files?path=%zz", 400, b"Invalid path"),
        ("/api/file", 400, b"Invalid path"),
        ("/api/file?path=", 400, b"Is a directory"),
        ("/api/file?path=zeta", 400, b"Is a directory"),
        ("/api/file?path=missing.md", 404, b"Not found"),
        ("/api/file?path=.~orbik-upload~leftover", 404, b"Not found"),
        ("/api/file?path=out-link%2Fpasswd", 404, b"Not found"),
        ("/api/file?path=..%2Fx", 400, b"Invalid path"),
    ]
    for target, status, body in cases:
        res = api("GET", target)
        assert (res.status, res.body) == (status, body), target
        assert res.get("content-type") == "text/plain; charset=utf-8", target
        assert res.get("cache-control") == "no-store", target


def test_loading_a_file(files):
    res = api("GET", "/api/file?path=" + q("zeta/inner.md"))
    assert (res.status, res.body, res.get("content-type")) == (200, b"# inner\n", "text/markdown")
    assert res.get("x-content-type-options") == "nosniff"
    assert api("GET", "/api/file?path=in-link%2Finner.md").body == b"# inner\n"
    odd = api("GET", "/api/file?path=" + q('café <&">.md'))
    assert odd.body == b"odd name"
    head = api("HEAD", "/api/file?path=a.txt")
    assert head.status == 200 and head.body == b"" and head.get("content-length") == "1500"
    big = os.urandom(3 * 1024 * 1024 + 7)  # past the size that is read whole: streamed from the file
    (files.content / "big.bin").write_bytes(big)
    assert api("GET", "/api/file?path=big.bin").body == big


def test_saving_creates_replaces_and_keeps_the_mode(files):
    root = files.content
    res = api("POST", "/api/file?path=" + q("notes/today/first.md"), [("Content-Type", "text/plain")], b"day one\n")
    assert (res.status, res.body) == (201, b"")
    assert (root / "notes" / "today" / "first.md").read_bytes() == b"day one\n"
    os.chmod(root / "b.md", 0o640)
    res = api("POST", "/api/file?path=b.md", [("Content-Type", "text/plain;charset=UTF-8")], "ünïcode\n".encode())
    assert res.status == 204 and res.get("cache-control") == "no-store"
    assert (root / "b.md").read_bytes() == "ünïcode\n".encode()
    assert os.stat(root / "b.md").st_mode & 0o777 == 0o640
    assert api("PUT", "/api/file?path=put.json", [("Content-Type", "application/json")], b"{}").status == 201
    assert api("GET", "/api/file?path=put.json").body == b"{}"
    # Large enough to be written in pieces, and exactly the element's limit.
    whole = b"l" * SAVE_LIMIT
    assert api("POST", "/api/file?path=limit.md", body=whole).status == 201
    assert (root / "limit.md").read_bytes() == whole
    assert api("POST", "/api/file?path=empty.md", body=b"").status == 201
    assert (root / "empty.md").read_bytes() == b""
    assert not [p for p in root.rglob(".~orbik-upload~*") if p.name != ".~orbik-upload~leftover"]


def test_saving_refusals_leave_files_alone(files):
    root = files.content
    cases = [
        ("POST", "/api/file?path=zeta", b"into a directory", 400),
        ("POST", "/api/file?path=", b"root", 400),
        ("POST", "/api/file", b"no path", 400),
        ("POST", "/api/file?path=b.md%2Finside.md", b"below a file", 409),
        ("POST", "/api/file?path=out-link%2Fstolen", b"outside", 404),
        ("POST", "/api/file?path=..%2Fstolen", b"outside", 400),
        ("DELETE", "/api/file?path=b.md", b"", 405),
        ("PROPFIND", "/api/file?path=b.md", b"", 405),
        ("POST", "/api/files?path=b.md", b"listing", 405),
        ("PUT", "/api/files", b"listing", 405),
    ]
    for method, target, body, status in cases:
        res = api(method, target, body=body)
        assert res.status == status, (method, target, res.status, res.body)
        if status == 405:
            assert res.get("allow") == ("GET,HEAD" if "/api/files" in target else "GET,HEAD,POST,PUT")
    assert (root / "b.md").read_bytes() == b"bee\n"
    assert not (root.parent / "stolen").exists()
    assert sorted(os.listdir(root / "zeta")) == ["inner.md"]


def test_413_is_decided_from_the_announced_length_before_reading(files):
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as s:
        s.sendall(("POST /api/file?path=b.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: %s\r\n"
                   "Content-Length: %d\r\n\r\n" % (AUTH[1], SAVE_LIMIT + 1)).encode())
        assert s.recv(4096).startswith(b"HTTP/1.1 413 ")
    # Without an announced length the count of received bytes decides, and memory stays bounded.
    with socket.create_connection(("127.0.0.1", 8080), timeout=10) as s:
        s.sendall(("POST /api/file?path=b.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAuthorization: %s\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n" % AUTH[1]).encode())
        chunk = b"%x\r\n%s\r\n" % (1 << 20, b"c" * (1 << 20))
        try:
            for _ in range(8):
                s.sendall(chunk)
            s.sendall(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        assert s.recv(4096).startswith(b"HTTP/1.1 413 ")
    assert (files.content / "b.md").read_bytes() == b"bee\n"
    # Nor is a temporary file left; the planted one, which no live upload holds, went with the
    # first write into its directory.
    assert [p.name for p in files.content.glob(".~orbik-upload~*")] == []


@pytest.mark.parametrize("extra,headers,status", [
    ((), [], 401),
    ((), [("Authorization", basic("alice", "wrong"))], 401),
    ((), [("Authorization", "basic " + basic("alice", "s3cret")[6:])], 401),
    ((), [AUTH], 200),
    (("--dav-guest",), [], 200),
    (("--allow", "10.9.9.9"), [AUTH], 403),
    (("--allow", "10.9.9.9", "--dav-guest"), [], 403),
    (("--allow", "127.0.0.1"), [AUTH], 200),
])
def test_access_order(make_server, extra, headers, status):
    make_server("--dav-user", "alice", "--dav-pass", "s3cret", "--file-api", *extra)
    for target in ["/api/files", "/api/file?path=missing.md"]:
        res = request("GET", target, headers=headers)
        expected = 404 if status == 200 and target.startswith("/api/file?") else status
        assert res.status == expected, (target, res.status)
        if status == 401:
            assert res.get("www-authenticate") == 'Basic realm="WebDAV"' and res.body == b"Unauthorized"
        if status == 403:
            assert res.body == b"Access denied"
        assert res.get("x-frame-options") == "ALLOWALL" and res.get("access-control-allow-origin") == "*"


SAME_ORIGIN = [
    # (headers beside the credentials, allowed)
    ([], True),
    ([("Host", "localhost:8080")], True),
    ([("Host", "LocalHost:8080")], True),
    ([("Host", "[::1]:8080")], True),
    ([("Origin", "http://127.0.0.1:8080")], True),
    ([("Origin", "http://LOCALHOST:8080"), ("Sec-Fetch-Site", "same-origin")], True),
    ([("Sec-Fetch-Site", "same-origin")], True),
    ([("Sec-Fetch-Site", "none")], True),
    ([("Host", "evil.example:8080")], False),
    ([("Host", "127.0.0.1")], False),
    ([("Host", "127.0.0.1:80")], False),
    ([("Host", "127.0.0.1:8080.evil.example")], False),
    # Two Hosts are a framing error, refused before any route.
    ([("Host", "127.0.0.1:8080"), ("Host", "evil.example")], 400),
    ([("Origin", "http://evil.example")], False),
    ([("Origin", "null")], False),
    ([("Origin", "https://127.0.0.1:8080")], False),
    ([("Origin", "http://127.0.0.1:8081")], False),
    ([("Origin", "http://127.0.0.1:8080.evil.example")], False),
    ([("Origin", "http://127.0.0.1:8080"), ("Origin", "http://evil.example")], False),
    ([("Sec-Fetch-Site", "cross-site")], False),
    ([("Sec-Fetch-Site", "same-site")], False),
    ([("Origin", "http://127.0.0.1:8080"), ("Sec-Fetch-Site", "cross-site")], False),
]


def raw_exchange(headers, method, target, body=b""):
    """Like http_client.request, but the test decides the Host header (or sends two)."""
    lines = [f"{method} {target} HTTP/1.1"]
    if not any(k == "Host" for k, _ in headers):
        lines.append("Host: 127.0.0.1:8080")
    lines += [f"{k}: {v}" for k, v in [AUTH, *headers]]
    lines.append(f"Content-Length: {len(body)}")
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        f = s.makefile("rb")
        status = int(f.readline().split()[1])
        head = {}
        while (line := f.readline().rstrip(b"\r\n")):
            name, _, value = line.decode().partition(":")
            head[name.lower()] = value.strip()
        data = f.read(int(head.get("content-length", 0)))
    return status, data


@pytest.mark.parametrize("headers,allowed", SAME_ORIGIN)
def test_same_origin_guard(files, headers, allowed):
    for method, target, body in [("GET", "/api/files", b""), ("GET", "/api/file?path=b.md", b""),
                                 ("POST", "/api/file?path=b.md", b"rewritten"),
                                 ("POST", "/api/file?path=created.md", b"made")]:
        status, data = raw_exchange(headers, method, target, body)
        if allowed is True:
            assert status in (200, 201, 204), (method, target, status)
        elif allowed == 400:
            assert status == 400, (method, target)
        else:
            assert (status, data) == (403, b"Access denied"), (method, target)
    if allowed is not True:
        assert (files.content / "b.md").read_bytes() == b"bee\n"
        assert not (files.content / "created.md").exists()
    # The pages themselves are not guarded: any Host and Origin still gets them.
    status, _ = raw_exchange([("Host", "evil.example"), ("Origin", "http://evil.example")], "GET", "/")
    assert status == 200


def test_two_clients_saving_one_file_leave_one_text_whole(files):
    texts = [bytes([c]) * (1024 * 1024 + 3) for c in b"AB"]
    errors = []

    def save(text):
        try:
            for _ in range(8):
                with socket.create_connection(("127.0.0.1", 8080), timeout=10) as s:
                    res = exchange(s, "POST", "/api/file?path=shared.md", [AUTH], text)
                    assert res.status in (201, 204)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=save, args=(t,)) for t in texts]
    for t in threads:
        t.start()
    seen = set()
    while any(t.is_alive() for t in threads):
        res = api("GET", "/api/file?path=shared.md")
        if res.status == 200:
            data = res.body
            assert data in texts
            seen.add(data[:1])
    for t in threads:
        t.join()
    assert not errors
    assert (files.content / "shared.md").read_bytes() in texts


def peak_rss_kib(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(status.split("VmHWM:")[1].split()[0])


def test_a_listing_of_10000_members_is_read_in_bounded_memory(files):
    big = files.content / "big"
    big.mkdir()
    count = 10_000
    for i in range(count):
        (big / f"member-{i:05d}-with-a-name-of-some-length.md").write_bytes(b"x")
    for i in range(0, count, 1000):
        (big / f"dir-{i:05d}").mkdir()
    api("GET", "/api/files?path=zeta")  # warm up the pool and the allocator
    before = peak_rss_kib(files.proc.pid)
    errors = []

    def list_big():
        try:
            for _ in range(3):
                entries = json.loads(api("GET", "/api/files?path=big").body)
                assert len(entries) == count + 10
                assert [e["name"] for e in entries[:2]] == ["dir-00000", "dir-01000"]
                assert entries[10]["path"] == "big/member-00000-with-a-name-of-some-length.md"
                assert [e["name"] for e in entries] == [e["name"] for e in entries[:10]] + sorted(
                    e["name"] for e in entries[10:])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=list_big) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    # Eight listings at once, each of about 1.2 MB of JSON from 10,010 members: holding each
    # listing whole would take far more than this.
    growth_mib = (peak_rss_kib(files.proc.pid) - before) / 1024
    if "libasan" in open(f"/proc/{files.proc.pid}/maps").read():
        return  # the sanitizer's quarantine keeps freed memory resident: only the listing is checked
    assert growth_mib < 12, growth_mib
