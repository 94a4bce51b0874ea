"""Attempts to reach beyond the content directory through the real binary: every spelling of
"..", encoded separators, NUL, backslashes and overlong UTF-8, through every method and the
Destination header, and symbolic and hard links made while the server runs. A sentinel
directory beside the content directory must come out unread, unwritten and unlisted."""
import os
import pathlib
import secrets
import shutil
import socket
import threading
import time
import urllib.parse

import pytest

from black_box import (AUTH, connect, dav, e2e, http_client, hrefs, start, stop, tree_state)

LOCK_BODY = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
             b'<D:locktype><D:write/></D:locktype></D:lockinfo>')
PROPPATCH_BODY = (b'<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:"><D:set><D:prop>'
                  b'<x:a xmlns:x="urn:x">1</x:a></D:prop></D:set></D:propertyupdate>')
PATCH_HEADERS = [("Content-Type", "application/x-sabredav-partialupdate"), ("X-Update-Range", "append")]

# (method, extra headers, body) for every method a client can send.
METHODS = [
    ("GET", [], b""),
    ("HEAD", [], b""),
    ("PROPFIND", [("Depth", "0")], b""),
    ("PROPFIND", [("Depth", "1")], b""),
    ("PROPPATCH", [], PROPPATCH_BODY),
    ("PUT", [], b"overwritten by a traversal"),
    ("PATCH", PATCH_HEADERS, b"appended by a traversal"),
    ("DELETE", [], b""),
    ("MKCOL", [], b""),
    ("COPY", [("Destination", "/dav/stolen-copy")], b""),
    ("MOVE", [("Destination", "/dav/stolen-move")], b""),
    ("LOCK", [], LOCK_BODY),
    ("UNLOCK", [("Lock-Token", "<opaquetoken:0f8fad5b-d9cb-469f-a165-70867728950e/I/E>")], b""),
    ("OPTIONS", [], b""),
]

# Each names "outside/secret.txt" or "beside.txt" next to the content directory.
SPELLINGS = [
    "/dav/../outside/secret.txt",
    "/dav/../../outside/secret.txt",
    "/dav/dir/../../outside/secret.txt",
    "/dav/%2e%2e/outside/secret.txt",
    "/dav/%2E%2E/outside/secret.txt",
    "/dav/.%2e/outside/secret.txt",
    "/dav/%2e./outside/secret.txt",
    "/dav/dir/%2e%2e/%2e%2e/outside/secret.txt",
    "/dav/..%2foutside%2fsecret.txt",
    "/dav/%2e%2e%2foutside%2fsecret.txt",
    "/dav/dir%2f..%2f..%2foutside%2fsecret.txt",
    "/dav/%2f..%2f..%2foutside/secret.txt",
    "/dav/..\\outside\\secret.txt",
    "/dav/..%5coutside%5csecret.txt",
    "/dav/%5c..%5c..%5coutside%5csecret.txt",
    "/dav/%c0%ae%c0%ae/outside/secret.txt",
    "/dav/%c0%ae%c0%ae%c0%afoutside%c0%afsecret.txt",
    "/dav/%e0%80%ae%e0%80%ae/outside/secret.txt",
    "/dav/%c0%2e%c0%2e/outside/secret.txt",
    "/dav/%252e%252e/outside/secret.txt",
    "/dav/%252e%252e%252foutside%252fsecret.txt",
    "/dav/..%00/outside/secret.txt",
    "/dav/%00/../../outside/secret.txt",
    "/dav/outside%00/../../outside/secret.txt",
    "/dav/....//outside/secret.txt",
    "/dav/.../outside/secret.txt",
    "/dav//../outside/secret.txt",
    "/dav/;/../outside/secret.txt",
    "/dav/..;/outside/secret.txt",
    "/dav/%u002e%u002e/outside/secret.txt",
    "/dav/..%252f..%252foutside%252fsecret.txt",
    "/dav/../beside.txt",
    "/dav/%2e%2e/beside.txt",
    "/dav%2f..%2fbeside.txt",
    "/%2e%2e/beside.txt",
    "/../beside.txt",
    "/dav/?/../../beside.txt",
    "/dav/#/../../beside.txt",
    "http://127.0.0.1:8080/dav/../outside/secret.txt",
    "http://127.0.0.1:8080/../beside.txt",
    "//127.0.0.1:8080/dav/../outside/secret.txt",
]

DESTINATIONS = [s for s in SPELLINGS if s.startswith(("/dav", "http"))] + [
    "http://elsewhere.example/dav/../outside/stolen.txt",
    "file:///tmp/stolen.txt",
    "/dav/%2e%2e/outside/stolen.txt",
    "http://127.0.0.1:8080/dav/%2e%2e%2foutside%2fstolen.txt",
]


class Sentinel:
    """The content directory and, beside it, files the server must never reach."""

    def __init__(self, home):
        self.home = home
        self.secret = secrets.token_hex(16).encode()
        self.content = home / "content"
        self.outside = home / "outside"
        (self.content / "dir").mkdir(parents=True)
        (self.content / "notes.txt").write_bytes(b"notes\n")
        (self.content / "dir" / "inner.txt").write_bytes(b"inner\n")
        self.outside.mkdir()
        (self.outside / "secret.txt").write_bytes(self.secret)
        (home / "beside.txt").write_bytes(self.secret)
        self.before = None

    def seal(self):
        """Records everything outside the content directory (after start-up made its own)."""
        self.before = self.outside_state()

    def outside_state(self):
        state = {k: v for k, v in tree_state(self.home).items() if not k.startswith("content")}
        state["outside/secret.txt:data"] = (self.outside / "secret.txt").read_bytes()
        state["beside.txt:data"] = (self.home / "beside.txt").read_bytes()
        return state

    def check(self, responses=()):
        assert self.outside_state() == self.before
        for label, r in responses:
            assert self.secret not in r.body, label
            assert not any(self.secret.decode() in v for _, v in r.headers), label
        for p in self.content.rglob("*"):
            if p.is_file() and not p.is_symlink():
                assert self.secret not in p.read_bytes(), p


@pytest.fixture
def sentinel(tmp_home):
    s = Sentinel(tmp_home)
    proc = start(s.content, tmp_home)
    s.seal()
    yield s
    stop(proc)


def assert_listed_inside(s, names, label):
    """Every href of a listing names something that exists inside the content directory
    (a name like "..\\outside" is a plain file name there, made by an earlier PUT)."""
    for href in names:
        assert href.startswith("/dav/"), (label, href)
        relative = urllib.parse.unquote_to_bytes(href[len("/dav/"):]).rstrip(b"/")
        assert b".." not in relative.split(b"/"), (label, href)
        assert os.path.lexists(os.path.join(os.fsencode(s.content), relative)), (label, href)


def send_all(cases):
    """Sends (label, method, target, headers, body) cases; returns (label, response) pairs."""
    out = []
    for label, method, target, headers, body in cases:
        r = http_client.request(method, target, headers=[AUTH, *headers], body=body)
        assert 100 <= r.status < 600
        out.append((label, r))
    return out


def test_traversal_spellings_through_every_method(sentinel):
    cases = [(f"{m} {t}", m, t, h, b) for t in SPELLINGS for m, h, b in METHODS]
    responses = send_all(cases)
    sentinel.check(responses)
    for label, r in responses:
        if label.startswith("PROPFIND") and r.status == 207:
            assert_listed_inside(sentinel, hrefs(r), label)
    # The refusals were answers, not a broken server.
    assert dav("GET", "/dav/notes.txt").body == b"notes\n"


def test_traversal_in_destination(sentinel):
    cases = []
    for destination in DESTINATIONS:
        for method in ("COPY", "MOVE"):
            for source in ("/dav/notes.txt", "/dav/dir"):
                cases.append((f"{method} {source} -> {destination}", method, source,
                              [("Destination", destination), ("Overwrite", "T")], b""))
    responses = send_all(cases)
    sentinel.check(responses)
    assert not (sentinel.home / "stolen.txt").exists()
    assert sorted(os.listdir(sentinel.outside)) == ["secret.txt"]


def test_raw_bytes_in_the_target(sentinel):
    """Bytes a normal client cannot put in a target: NUL, a bare high byte, a tab."""
    responses = []
    for raw in (b"/dav/..\x00/outside/secret.txt", b"/dav/\xc0\xae\xc0\xae/outside/secret.txt",
                b"/dav/\t../outside/secret.txt", b"/dav/\\..\\..\\outside\\secret.txt"):
        with connect() as s:
            s.sendall(b"GET " + raw + b" HTTP/1.1\r\nHost: x\r\n" + f"{AUTH[0]}: {AUTH[1]}".encode() + b"\r\n\r\n")
            s.settimeout(5)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        assert data.startswith(b"HTTP/1.1 4"), (raw, data[:80])
        responses.append((repr(raw), http_client.RawResponse(0, "", [], data)))
    sentinel.check(responses)


def make_links(s):
    c = s.content
    os.symlink("../outside", c / "link-dir")
    os.symlink(s.outside, c / "abs-dir")
    os.symlink("../outside/secret.txt", c / "link-file")
    os.symlink(s.outside / "secret.txt", c / "abs-file")
    os.symlink("/etc", c / "etc")
    os.symlink("dir/../../outside", c / "winding")
    os.symlink("loop", c / "loop")
    os.symlink("..", c / "dir" / "up")  # stays inside: allowed


LINK_TARGETS = ["/dav/link-dir/secret.txt", "/dav/abs-dir/secret.txt", "/dav/link-file", "/dav/abs-file",
                "/dav/winding/secret.txt", "/dav/link-dir/", "/dav/abs-dir/", "/dav/dir/up/../outside/secret.txt",
                "/dav/loop", "/dav/loop/x", "/dav/link-dir/new.txt", "/dav/link-dir/newdir"]


def test_symbolic_links_made_while_serving(sentinel):
    make_links(sentinel)
    cases = [(f"{m} {t}", m, t, h, b) for t in LINK_TARGETS for m, h, b in METHODS]
    cases += [(f"COPY /dav/notes.txt -> {t}", "COPY", "/dav/notes.txt", [("Destination", t)], b"")
              for t in LINK_TARGETS]
    cases += [(f"MOVE /dav/dir/inner.txt -> {t}", "MOVE", "/dav/dir/inner.txt", [("Destination", t)], b"")
              for t in ("/dav/link-dir/inner.txt", "/dav/abs-dir/inner.txt")]
    responses = send_all(cases)

    listing = dav("PROPFIND", "/dav/", [("Depth", "infinity"), ("x-litmus", "1")])
    responses.append(("listing", listing))
    assert_listed_inside(sentinel, hrefs(listing), "listing")
    assert not any("passwd" in h for h in hrefs(listing))
    etc = dav("GET", "/dav/etc/passwd")
    assert b"root:" not in etc.body
    sentinel.check(responses)
    # A link that stays inside still works.
    assert dav("GET", "/dav/dir/up/notes.txt").body == b"notes\n"


def test_hard_link_names_are_replaced_not_written_through(sentinel):
    """A hard link shares its inode with the sentinel: replacing, moving or deleting the name
    in the content directory must leave the other name's content alone."""
    os.link(sentinel.outside / "secret.txt", sentinel.content / "hard.txt")
    os.link(sentinel.outside / "secret.txt", sentinel.content / "hard2.txt")
    send_all([
        ("PUT", "PUT", "/dav/hard.txt", [], b"replaced"),
        ("COPY over", "COPY", "/dav/notes.txt", [("Destination", "/dav/hard.txt"), ("Overwrite", "T")], b""),
        ("MOVE", "MOVE", "/dav/hard2.txt", [("Destination", "/dav/moved.txt")], b""),
        ("DELETE", "DELETE", "/dav/moved.txt", [], b""),
    ])
    sentinel.check()


def test_directory_swapped_for_a_link_during_requests(sentinel):
    """Races a rename against path resolution: a directory inside is replaced by a link to the
    sentinel and back, while clients read, write and list below it."""
    swap = sentinel.content / "swap"
    real = sentinel.content / "swap-real"
    real.mkdir()
    (real / "secret.txt").write_bytes(b"harmless\n")
    os.symlink("swap-real", swap)
    stop_at = time.monotonic() + 4
    responses = []
    errors = []

    def client(method, path, body=b""):
        while time.monotonic() < stop_at:
            try:
                r = dav(method, path, [("Depth", "1")], body=body)
                if sentinel.secret in r.body:
                    responses.append((f"{method} {path}", r))
            except OSError as e:
                errors.append(repr(e))

    threads = [threading.Thread(target=client, args=a) for a in
               [("GET", "/dav/swap/secret.txt"), ("PROPFIND", "/dav/swap/"), ("PUT", "/dav/swap/secret.txt", b"w"),
                ("PUT", "/dav/swap/new.txt", b"w"), ("DELETE", "/dav/swap/new.txt")]]
    for t in threads:
        t.start()
    flips = 0
    while time.monotonic() < stop_at - 0.5:
        tmp = sentinel.content / "swap.tmp"
        os.symlink("../outside" if flips % 2 == 0 else "swap-real", tmp)
        os.replace(tmp, swap)
        flips += 1
        time.sleep(0.001)
    for t in threads:
        t.join()
    assert not errors, errors[:3]
    assert not responses, [label for label, _ in responses]
    sentinel.check()
