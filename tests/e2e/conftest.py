"""Black-box tests: start the real binary on its fixed address, one server at a time."""
import base64
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("ORBIK_BINARY", ROOT / "build" / "src" / "main" / "orbik_editor_ui"))
ADDRESS = ("127.0.0.1", 8080)
START_TIMEOUT = 10.0


class RunningServer:
    def __init__(self, proc, home, content, stdout_lines):
        self.proc = proc
        self.home = home
        self.content = content
        self.stdout_lines = stdout_lines


def wait_for_port_free(timeout=180.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(ADDRESS)
                return
            except OSError:
                time.sleep(0.1)
    raise RuntimeError("port 8080 stays busy")


def start_server(args, home, cwd=None, env_extra=None, prefix=()):
    """Starts the binary (after the command words in |prefix|, such as taskset) and waits for its
    'Listening on' line; returns (proc, stdout lines)."""
    wait_for_port_free()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)}
    if env_extra:
        env.update(env_extra)
    env = {k: v for k, v in env.items() if v is not None}
    proc = subprocess.Popen([*prefix, str(BINARY), *args], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = []
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.decode("utf-8", "replace"))
        if line.startswith(b"RPC Socket path (configured): "):
            return proc, lines
    proc.kill()
    proc.wait()
    raise RuntimeError("server did not start: %r %r" % (lines, proc.stderr.read()))


def stop_server(proc):
    proc.kill()
    proc.wait()


@pytest.fixture
def tmp_home():
    d = tempfile.mkdtemp(prefix="orbik-home-")
    yield pathlib.Path(d)
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def make_server(tmp_home):
    """Factory: make_server(*extra_args) starts a server on a fresh content directory."""
    started = []

    def factory(*extra, content=None):
        content_dir = pathlib.Path(content) if content else tmp_home / "content"
        content_dir.mkdir(parents=True, exist_ok=True)
        proc, lines = start_server(["--content-dir", str(content_dir), *extra], tmp_home)
        started.append(proc)
        return RunningServer(proc, tmp_home, content_dir, lines)

    yield factory
    for proc in started:
        stop_server(proc)


@pytest.fixture
def server(make_server):
    return make_server("--dav-user", "alice", "--dav-pass", "s3cret")


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
