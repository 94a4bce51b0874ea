"""Start-up as a user sees it: banner, directories prepared, exit statuses."""
import os
import pathlib
import socket
import subprocess

import pytest

from conftest import BINARY, start_server, stop_server, wait_for_port_free

RULE = "=" * 50


def banner(sock, content, auth_lines):
    return "\n".join([
        RULE, "Orbik Editor UI", "Version: 0.1.0", f"Socket: {sock}", f"Content directory: {content}", RULE,
        "Editor UI:",
        "  /                - File browser",
        "  /editor          - File browser",
        "  /edit            - Single file editor",
        "",
        "WebDAV:",
        "  /dav/            - WebDAV endpoint",
        *auth_lines,
        "",
        "API:",
        "  POST /rpc        - JSON-RPC proxy",
        "  WS   /ws/voice   - Voice transcription",
        RULE, "",
        "Listening on http://127.0.0.1:8080",
        f"RPC Socket path (configured): {sock}", ""])


def run_to_exit(args, home, timeout=10, env=None):
    e = {"PATH": os.environ["PATH"], "HOME": str(home)} if env is None else env
    return subprocess.run([str(BINARY), *args], env=e, capture_output=True, timeout=timeout)


@pytest.mark.parametrize("extra,auth", [
    (["--dav-user", "alice", "--dav-pass", "a-long-password"], ["  Username: alice", "  Password: ********"]),
    (["--dav-guest"], ["  Auth: Guest access"]),
])
def test_banner_exact(tmp_home, extra, auth):
    content = tmp_home / "content"
    content.mkdir()
    proc, lines = start_server(["-c", str(content), *extra], tmp_home)
    try:
        sock = f"{tmp_home}/orbik/var/sockets/orbik_editor_ui.sock"
        assert "".join(lines) == banner(sock, os.path.realpath(content), auth)
        assert (tmp_home / "orbik/var/sockets").is_dir()
    finally:
        stop_server(proc)


def test_missing_content_dir_created_and_shown_as_typed(tmp_home):
    proc, lines = start_server([], tmp_home, cwd=str(tmp_home))
    try:
        assert "Content directory: ./content\n" in lines
        assert (tmp_home / "content").is_dir()
    finally:
        stop_server(proc)


def test_leftover_socket_file_removed(tmp_home):
    sock = tmp_home / "orbik/var/sockets/orbik_editor_ui.sock"
    sock.parent.mkdir(parents=True)
    sock.write_text("stale")
    proc, _ = start_server(["-c", str(tmp_home)], tmp_home)
    try:
        assert not sock.exists()
    finally:
        stop_server(proc)


def test_directory_at_socket_path_fails_before_banner(tmp_home):
    (tmp_home / "orbik/var/sockets/orbik_editor_ui.sock").mkdir(parents=True)
    res = run_to_exit(["-c", str(tmp_home)], tmp_home)
    assert res.returncode == 1
    assert res.stdout == b""
    assert res.stderr.startswith(b"Error: ")


def test_port_taken_fails_after_banner(tmp_home):
    wait_for_port_free()
    with socket.socket() as blocker:
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", 8080))
        blocker.listen(1)
        res = run_to_exit(["-c", str(tmp_home)], tmp_home)
    assert res.returncode == 1
    assert res.stdout.decode().startswith("=" * 50) and b"Listening on" not in res.stdout
    assert res.stderr.startswith(b"Error: ") and res.stderr.count(b"\n") == 1


@pytest.mark.parametrize("home_env", [None, ""])
def test_home_unset_or_empty_uses_user_database(tmp_home, home_env):
    import pwd
    env = {"PATH": os.environ["PATH"]}
    if home_env is not None:
        env["HOME"] = home_env
    db_home = pwd.getpwuid(os.getuid()).pw_dir or "/tmp"
    expected = db_home.rstrip("/") + "/orbik/var/sockets/orbik_editor_ui.sock"
    wait_for_port_free()
    proc = subprocess.Popen([str(BINARY), "-c", str(tmp_home)], env=env, stdout=subprocess.PIPE)
    try:
        lines = [proc.stdout.readline().decode() for _ in range(4)]
        assert lines[3] == f"Socket: {expected}\n"
    finally:
        stop_server(proc)


@pytest.mark.parametrize("args,status,stream,needle", [
    (["--help"], 0, "stdout", b"Orbik Editor UI \xe2\x80\x94 HTTP admin interface with WebDAV and RPC proxy"),
    (["-h"], 0, "stdout", b"Usage: orbik_editor_ui [OPTIONS]"),
    (["--version"], 2, "stderr", b"error: "),
    (["-a", "10.0.0.01"], 2, "stderr", b"invalid IP address syntax"),
    (["--dav-guest", "--dav-guest"], 2, "stderr", b"error: "),
    (["--dav-pass"], 2, "stderr", b"error: "),
])
def test_command_line_outcomes(tmp_home, args, status, stream, needle):
    res = run_to_exit(args, tmp_home)
    assert res.returncode == status
    out = getattr(res, stream)
    other = res.stderr if stream == "stdout" else res.stdout
    assert needle in out and other == b""
    assert not (tmp_home / "orbik").exists()


def test_sigterm_ends_at_once_without_output(server):
    import signal
    server.proc.send_signal(signal.SIGTERM)
    assert server.proc.wait(timeout=5) == -signal.SIGTERM
    assert server.proc.stderr.read() == b""
