"""The route table, the two layers and the headers every answer carries, over HTTP/1.1 and HTTP/2."""
import shutil
import socket
import subprocess

import pytest

from conftest import BINARY, basic
from http_client import exchange, request

LAYER_HEADERS = {
    "x-frame-options": "ALLOWALL",
    "content-security-policy": "frame-ancestors *",
    "access-control-allow-credentials": "true",
    "access-control-allow-origin": "*",
}
VARY = "origin, access-control-request-method, access-control-request-headers"
PREFLIGHT = {
    "access-control-allow-methods": "GET,POST,DELETE,OPTIONS,PUT,PROPFIND,PROPPATCH,MKCOL,COPY,MOVE,LOCK,UNLOCK",
    "access-control-allow-headers": "*",
}

# method, target, status, body (None: not checked), extra expected headers
ROUTES = [
    ("GET", "/", 200, None, {"content-type": "text/html", "cache-control": "public, max-age=3600"}),
    ("GET", "/editor", 200, None, {"content-type": "text/html"}),
    ("GET", "/edit?file=notes.md", 200, None, {"content-type": "text/html"}),
    ("POST", "/", 405, b"", {"allow": "GET,HEAD"}),
    ("DELETE", "/edit", 405, b"", {"allow": "GET,HEAD"}),
    ("GET", "/rpc", 405, b"", {"allow": "POST"}),
    ("GET", "/editor/", 404, b"Not found", {"content-type": "text/plain; charset=utf-8"}),
    ("GET", "/Edit", 404, b"Not found", {}),
    ("GET", "/ws/voice", 404, b"Not found", {}),
    ("GET", "/davx", 404, b"Not found", {}),
    ("GET", "/a..b", 400, b"Invalid path", {"content-type": "text/plain; charset=utf-8"}),
    ("GET", "/favicon.svg", 200, None, {"content-type": "image/svg+xml"}),
    ("PUT", "/favicon.svg", 200, None, {"content-type": "image/svg+xml"}),
    ("GET", "/dav/", 401, b"Unauthorized", {"www-authenticate": 'Basic realm="WebDAV"'}),
    ("POST", "/rpc", 200, None, {"content-type": "text/plain; charset=utf-8"}),
]


def check_layers(res):
    for name, value in LAYER_HEADERS.items():
        assert res.all(name) == [value], (name, res.headers)
    assert VARY in res.all("vary")


@pytest.mark.parametrize("method,target,status,body,expected", ROUTES)
def test_route_table(server, method, target, status, body, expected):
    res = request(method, target)
    assert res.status == status
    if body is not None:
        assert res.body == body
    for name, value in expected.items():
        assert res.all(name) == [value]
    if status == 401:
        assert res.get("content-type") is None
    check_layers(res)
    assert len(res.all("content-length")) == 1 and int(res.get("content-length")) == len(res.body)


def test_head_sends_get_headers_without_body(server):
    get = request("GET", "/edit")
    head = request("HEAD", "/edit")
    assert head.status == 200 and head.body == b""
    assert head.get("content-length") == get.get("content-length") == str(len(get.body))
    assert head.get("content-type") == get.get("content-type")


def test_root_and_editor_are_the_same_page(server):
    assert request("GET", "/").body == request("GET", "/editor").body != request("GET", "/edit").body


@pytest.mark.parametrize("target", ["/", "/rpc", "/dav/", "/anything"])
def test_options_answered_by_cors_layer(make_server, target):
    make_server("--allow", "10.9.9.9")  # even a refused client gets the preflight answer
    res = request("OPTIONS", target)
    assert res.status == 200 and res.body == b""
    for name, value in PREFLIGHT.items():
        assert res.all(name) == [value]
    check_layers(res)
    assert res.get("dav") is None and res.get("allow") is None


def test_keep_alive_serves_many_requests_on_one_connection(server):
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as s:
        for target in ["/", "/favicon.svg", "/missing", "/edit"]:
            res = exchange(s, "GET", target)
            assert res.status in (200, 404)
            assert res.get("connection") is None


def test_large_asset_arrives_whole_and_keeps_the_connection(server):
    built = (BINARY.parents[2] / "web" / "editor-component.bundle.js").read_bytes()
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as s:
        for _ in range(2):
            res = exchange(s, "GET", "/editor-component.bundle.js")
            assert res.status == 200 and res.body == built
        assert exchange(s, "GET", "/favicon.svg").status == 200


def test_unparsable_request_gets_bare_400(server):
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nBad Header Line\r\n\r\n")
        data = s.recv(4096)
    assert data.startswith(b"HTTP/1.1 400 ")
    assert b"x-frame-options" not in data


def test_oversized_header_block_is_refused(server):
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n")
        data = s.recv(4096)
    assert data.startswith(b"HTTP/1.1 431 ")


@pytest.mark.skipif(shutil.which("curl") is None, reason="curl missing")
def test_http2_prior_knowledge_matches_http1(server):
    out = subprocess.run(
        ["curl", "-s", "--http2-prior-knowledge", "-D", "-", "-o", "/dev/null", "http://127.0.0.1:8080/favicon.svg"],
        capture_output=True, timeout=20, check=True).stdout.decode()
    lines = out.strip().splitlines()
    assert lines[0].startswith("HTTP/2 200")
    names = [l.split(":", 1)[0] for l in lines[1:]]
    for name in ["x-frame-options", "content-security-policy", "access-control-allow-credentials", "content-type"]:
        assert names.count(name) == 1
    body = subprocess.run(["curl", "-s", "--http2-prior-knowledge", "http://127.0.0.1:8080/favicon.svg"],
                          capture_output=True, timeout=20, check=True).stdout
    assert body == request("GET", "/favicon.svg").body


@pytest.mark.skipif(shutil.which("curl") is None, reason="curl missing")
def test_http2_post_and_head(server):
    rpc = subprocess.run(["curl", "-s", "--http2-prior-knowledge", "--data-binary", '{"id":1}',
                          "http://127.0.0.1:8080/rpc"], capture_output=True, timeout=20, check=True).stdout
    assert rpc == b'{"error":{"code":-32603,"message":"Internal error: RPC proxy not yet implemented"},"jsonrpc":"2.0"}'
    head = subprocess.run(["curl", "-s", "-I", "--http2-prior-knowledge", "http://127.0.0.1:8080/edit"],
                          capture_output=True, timeout=20, check=True).stdout.decode().lower()
    assert "content-length: %d" % len(request("GET", "/edit").body) in head


@pytest.mark.skipif(shutil.which("h2load") is None, reason="h2load missing")
def test_http2_many_streams(server):
    out = subprocess.run(["h2load", "-n", "2000", "-c", "4", "-m", "10", "http://127.0.0.1:8080/favicon.svg"],
                         capture_output=True, timeout=60, check=True).stdout.decode()
    assert "2000 succeeded, 0 failed, 0 errored" in out


def test_allow_list_refuses_other_loopback_address(make_server):
    make_server("--allow", "127.0.0.1", "--dav-user", "u", "--dav-pass", "p")
    assert request("GET", "/").status == 200
    for target in ["/", "/missing.js", "/dav/", "/a..b"]:
        res = request("GET", target, headers=[("Authorization", basic("u", "p"))], source=("127.0.0.2", 0))
        assert res.status == 403 and res.body == b"Access denied"
        assert res.get("content-type") == "text/plain; charset=utf-8"
        check_layers(res)
    res = request("POST", "/rpc", body=b"{}", source=("127.0.0.2", 0))
    assert res.status == 403
