"""Shared by the fault, hostile-input and load suites: starts the real binary the way
tests/e2e does (same helpers, imported from there) and speaks WebDAV to it."""
import importlib.util
import os
import pathlib
import re
import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parents[2]
E2E = ROOT / "tests" / "e2e"
os.environ.setdefault("ORBIK_BINARY", str(ROOT / "build-fuzz-e2e" / "src" / "main" / "orbik_editor_ui"))

if str(E2E) not in sys.path:
    sys.path.insert(0, str(E2E))
import http_client  # noqa: E402  (tests/e2e/http_client.py)

_spec = importlib.util.spec_from_file_location("e2e_conftest", E2E / "conftest.py")
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)

USER, PASSWORD = "alice", "s3cret"
AUTH = ("Authorization", e2e.basic(USER, PASSWORD))
# Other developers start the binary on the same fixed port now and then; wait for them.
PORT_WAIT = 120.0


def wait_for_port_free():
    e2e.wait_for_port_free(timeout=PORT_WAIT)


def wait_until(predicate, timeout=5.0):
    """Polls |predicate| until it holds or |timeout| seconds pass; its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def start(content, home, extra=(), prefix=(), env_extra=None):
    """Starts the binary serving |content| (credentials alice/s3cret) and waits for its
    'RPC Socket path' line; |prefix| runs it under another command (setpriv, for one)."""
    wait_for_port_free()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)}
    env.update(env_extra or {})
    args = [*prefix, str(e2e.BINARY), "--content-dir", str(content), "--dav-user", USER, "--dav-pass", PASSWORD, *extra]
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + e2e.START_TIMEOUT
    lines = []
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line)
        if line.startswith(b"RPC Socket path (configured): "):
            return proc
    proc.kill()
    proc.wait()
    raise RuntimeError("server did not start: %r %r" % (lines, proc.stderr.read()))


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def dav(method, path, headers=(), body=b"", timeout=10):
    """One authenticated request on its own connection."""
    return http_client.request(method, path, headers=[AUTH, *headers], body=body, timeout=timeout)


def dav_on(sock, method, path, headers=(), body=b""):
    return http_client.exchange(sock, method, path, [AUTH, *headers], body)


def connect(timeout=10):
    return socket.create_connection(e2e.ADDRESS, timeout=timeout)


DAV_NS = "{DAV:}"


def hrefs(response):
    """The hrefs of a 207 multistatus body; fails the test on a body that is not XML."""
    assert response.status == 207, (response.status, response.body[:200])
    root = ET.fromstring(response.body)
    return [h.text for h in root.iter(DAV_NS + "href")]


def listing(path="/dav/", depth="1", extra_headers=()):
    return hrefs(dav("PROPFIND", path, [("Depth", depth), *extra_headers]))


def rss_kib(pid):
    text = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+)", text).group(1))


def tree_state(path):
    """Every name below |path| with its type, size, mode and modification time: compare two
    of these to prove that nothing was read-modified, created, renamed or removed."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(path, followlinks=False):
        for name in dirnames + filenames:
            p = pathlib.Path(dirpath) / name
            st = p.lstat()
            state[str(p.relative_to(path))] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino)
    return state


UPLOAD_PREFIX = ".~orbik-upload~"


def upload_leftovers(path):
    return [p for p in pathlib.Path(path).rglob(UPLOAD_PREFIX + "*")]
