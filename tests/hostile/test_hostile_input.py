"""Hostile clients against the real binary: XML that tries to load or expand entities,
oversized headers, many connections that never finish a request, and a client that stops
reading a large response. The server must answer quickly, read nothing it should not, and
keep serving everyone else."""
import secrets
import shutil
import socket
import subprocess
import threading
import time

import pytest

from black_box import AUTH, connect, dav, dav_on, http_client, rss_kib, start, stop

LOCK_HEAD = b'<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>'


class Server:
    def __init__(self, proc, home, content, secret):
        self.proc, self.home, self.content, self.secret = proc, home, content, secret


@pytest.fixture
def server(tmp_home):
    content = tmp_home / "content"
    content.mkdir()
    (content / "notes.txt").write_bytes(b"notes\n")
    secret = secrets.token_hex(16).encode()
    (tmp_home / "secret.txt").write_bytes(secret)
    proc = start(content, tmp_home)
    yield Server(proc, tmp_home, content, secret)
    stop(proc)


class Listener:
    """A loopback TCP listener that counts connections: proof that nothing was fetched."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.running = True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
                self.accepted += 1
                conn.close()
            except socket.timeout:
                pass

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def xml_attacks(secret_path, port):
    file_url = f"file://{secret_path}"
    dtd_url = f"http://127.0.0.1:{port}/evil.dtd"
    laughs = '<!ENTITY l0 "lol">' + "".join(
        f'<!ENTITY l{i} "{("&l%d;" % (i - 1)) * 10}">' for i in range(1, 10))
    return {
        "external entity": f'<!DOCTYPE d [<!ENTITY x SYSTEM "{file_url}">]>',
        "external entity over http": f'<!DOCTYPE d [<!ENTITY x SYSTEM "{dtd_url}">]>',
        "external DTD": f'<!DOCTYPE d SYSTEM "{dtd_url}">',
        "public DTD": f'<!DOCTYPE d PUBLIC "-//x//y" "{dtd_url}">',
        "parameter entity": f'<!DOCTYPE d [<!ENTITY % p SYSTEM "{dtd_url}"> %p;]>',
        "billion laughs": f"<!DOCTYPE d [{laughs}]>",
        "quadratic blowup": '<!DOCTYPE d [<!ENTITY x "' + "x" * 50000 + '">]>',
    }


def body_for(method, doctype, entity):
    decl = '<?xml version="1.0" encoding="utf-8"?>'
    ref = {"billion laughs": "&l9;", "quadratic blowup": "&x;" * 1000}.get(entity, "&x;")
    if method == "PROPFIND":
        inner = f'<D:propfind xmlns:D="DAV:"><D:prop><D:getetag>{ref}</D:getetag></D:prop></D:propfind>'
    elif method == "PROPPATCH":
        inner = (f'<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><x:a xmlns:x="urn:x">{ref}</x:a>'
                 '</D:prop></D:set></D:propertyupdate>')
    else:
        inner = f'<D:lockinfo xmlns:D="DAV:">{LOCK_HEAD.decode()}<D:owner>{ref}</D:owner></D:lockinfo>'
    return (decl + doctype + inner).encode()


def test_xml_entities_are_neither_loaded_nor_expanded(server):
    listener = Listener()
    try:
        for entity, doctype in xml_attacks(server.home / "secret.txt", listener.port).items():
            for method in ("PROPFIND", "PROPPATCH", "LOCK"):
                began = time.monotonic()
                r = dav(method, "/dav/notes.txt", [("Depth", "0")], body=body_for(method, doctype, entity))
                took = time.monotonic() - began
                assert r.status == 400, (entity, method, r.status)
                assert took < 2, (entity, method, took)
                assert server.secret not in r.body and b"lol" not in r.body, (entity, method)
        time.sleep(0.3)
        assert listener.accepted == 0
    finally:
        listener.close()
    assert (server.content / "notes.txt").read_bytes() == b"notes\n"


def test_xml_include_and_deep_nesting(server):
    include = (f'<D:lockinfo xmlns:D="DAV:" xmlns:xi="http://www.w3.org/2001/XInclude">{LOCK_HEAD.decode()}'
               f'<D:owner><xi:include href="file://{server.home / "secret.txt"}" parse="text"/></D:owner>'
               '</D:lockinfo>').encode()
    r = dav("LOCK", "/dav/notes.txt", body=include)
    assert r.status == 200
    assert server.secret not in r.body

    deep = b"<a>" * 100_000 + b"</a>" * 100_000
    began = time.monotonic()
    r = dav("PROPFIND", "/dav/", [("Depth", "0")], body=deep)
    assert r.status == 400 and time.monotonic() - began < 2
    r = dav("PROPFIND", "/dav/", [("Depth", "0")], body=b"<a>" + b" " * (2 * 1024 * 1024) + b"</a>")
    assert r.status == 413
    assert dav("GET", "/dav/notes.txt").body == b"notes\n"


def raw_exchange(payload, timeout=5):
    """Sends |payload| on a new connection and returns everything the server sends back."""
    with connect(timeout) as s:
        s.sendall(payload)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if b"\r\n\r\n" in data:
                    break
        except (ConnectionResetError, socket.timeout):
            pass
        return data


@pytest.mark.parametrize("label,head", [
    ("one long header", b"X-Big: " + b"a" * 9000 + b"\r\n"),
    ("many headers", b"".join(b"X-H%d: %s\r\n" % (i, b"b" * 90) for i in range(200))),
    ("long target", None),
    ("long header name", b"X-" + b"n" * 9000 + b": 1\r\n"),
])
def test_oversized_request_heads_are_refused(server, label, head):
    if head is None:
        request = b"GET /dav/" + b"c" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"
    else:
        request = b"GET /dav/notes.txt HTTP/1.1\r\nHost: x\r\n" + head + b"\r\n"
    answer = raw_exchange(request)
    assert answer.split(b" ", 2)[1] in (b"431", b"414", b"400"), answer[:100]
    assert dav("GET", "/dav/notes.txt").body == b"notes\n"


def test_oversized_http2_headers_are_refused(server):
    if shutil.which("nghttp") is None:
        pytest.skip("nghttp is missing")
    done = subprocess.run(["nghttp", "-v", "-t", "5", "-H", "x-big: " + "a" * 40000,
                           "http://127.0.0.1:8080/dav/notes.txt"], capture_output=True, timeout=20)
    out = done.stdout.decode("latin-1")
    assert ":status: 200" not in out
    assert (":status: 431" in out or "RST_STREAM" in out or "GOAWAY" in out), out[-600:]
    ok = subprocess.run(["nghttp", "-t", "5", "-H", "authorization: " + AUTH[1],
                         "http://127.0.0.1:8080/dav/notes.txt"], capture_output=True, timeout=20)
    assert ok.stdout == b"notes\n"


def test_half_open_connections_do_not_starve_other_clients(server):
    partial = [b"", b"GET /dav/notes.txt HTTP/1.1\r\nHost: x\r\n", b"PRI * HTTP/2.0\r\n",
               b"PUT /dav/slow.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nabc"]
    idle = []
    try:
        for i in range(800):
            s = connect()
            s.sendall(partial[i % len(partial)])
            idle.append(s)
        latencies = []
        for _ in range(100):
            began = time.monotonic()
            r = dav("GET", "/dav/notes.txt", timeout=5)
            latencies.append(time.monotonic() - began)
            assert r.body == b"notes\n"
        assert max(latencies) < 1, max(latencies)
        # Keep-alive clients on one connection, too.
        with connect() as s:
            for _ in range(20):
                assert dav_on(s, "PROPFIND", "/dav/", [("Depth", "1")]).status == 207
    finally:
        for s in idle:
            s.close()
    assert server.proc.poll() is None


def test_client_that_stops_reading_a_large_response(server):
    size = 48 * 1024 * 1024
    with open(server.content / "big.bin", "wb") as f:
        f.write(b"B" * size)
    stalled = []
    try:
        for _ in range(3):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", 8080))
            s.sendall(b"GET /dav/big.bin HTTP/1.1\r\nHost: x\r\n" + f"{AUTH[0]}: {AUTH[1]}".encode() + b"\r\n\r\n")
            stalled.append(s)
        time.sleep(2)
        for _ in range(50):
            began = time.monotonic()
            assert dav("GET", "/dav/notes.txt", timeout=5).body == b"notes\n"
            assert time.monotonic() - began < 1
        assert dav("PROPFIND", "/dav/", [("Depth", "1")]).status == 207
        print("server RSS with 3 stalled readers of 48 MiB: %d MiB" % (rss_kib(server.proc.pid) // 1024))
    finally:
        for s in stalled:
            s.close()
    with connect(30) as s:
        r = dav_on(s, "GET", "/dav/big.bin")
        assert r.status == 200 and len(r.body) == size


def many_attributes(count):
    return " ".join(f'a{i}="v"' for i in range(count))


def test_elements_with_many_attributes_are_refused_without_stalling_other_clients(server):
    # libxml2 checks an element's attributes for duplicates in quadratic time: parsed, one of
    # these bodies would hold a thread for half a minute.
    lock = (f'<D:lockinfo xmlns:D="DAV:">{LOCK_HEAD.decode()}<D:owner {many_attributes(90_000)}/>'
            '</D:lockinfo>').encode()
    propfind = f'<D:propfind xmlns:D="DAV:"><D:prop {many_attributes(90_000)}/></D:propfind>'.encode()
    assert len(lock) > 900_000
    began = time.monotonic()
    assert dav("LOCK", "/dav/notes.txt", body=lock, timeout=30).status == 400
    assert time.monotonic() - began < 2

    statuses = []
    attackers = [threading.Thread(target=lambda: statuses.append(
        dav("PROPFIND", "/dav/", [("Depth", "1")], body=propfind, timeout=60).status)) for _ in range(15)]
    for t in attackers:
        t.start()
    latencies = []
    for _ in range(20):
        began = time.monotonic()
        assert dav("GET", "/dav/notes.txt", timeout=10).body == b"notes\n"
        latencies.append(time.monotonic() - began)
    for t in attackers:
        t.join(60)
    assert statuses == [400] * 15
    assert max(latencies) < 1, max(latencies)
    assert sorted(p.name for p in server.content.iterdir()) == ["notes.txt"]


def test_propfind_answers_each_named_property_once_and_names_a_bounded_number(server):
    folder = server.content / "many"
    folder.mkdir()
    for i in range(200):
        (folder / f"f{i}.txt").write_bytes(b"x")

    def propfind(props):
        body = f'<D:propfind xmlns:D="DAV:" xmlns:x="urn:x"><D:prop>{props}</D:prop></D:propfind>'.encode()
        return dav("PROPFIND", "/dav/many/", [("Depth", "1")], body=body, timeout=30)

    quarter_million = dav("PROPFIND", "/dav/many/", [("Depth", "1")],
                          body=b'<D:propfind xmlns:D="DAV:"><D:prop xmlns="">' + b"<a/>" * 250_000
                          + b"</D:prop></D:propfind>", timeout=30)
    assert quarter_million.status == 400 and quarter_million.body == b""
    assert propfind("".join(f"<x:p{i}/>" for i in range(1001))).status == 400

    repeated = propfind("<D:getetag/>" * 1000)
    assert repeated.status == 207
    assert repeated.body.count(b"<D:getetag>") == 201
    assert len(repeated.body) < 100_000
