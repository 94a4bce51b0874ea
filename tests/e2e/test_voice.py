"""Dictation at /ws/voice with the real recogniser: a recording streamed like the browser does."""
import pathlib
import shutil
import subprocess
import time

import pytest

import ws_client
from conftest import start_server, stop_server
from http_client import request

RECORDING = pathlib.Path("/usr/share/pocketsphinx/test/data/goforward.raw")  # "go forward ten meters"
BLOCK = 8192  # the client's block: 4096 samples, 0.256 s
BLOCK_SECONDS = BLOCK / 2 / 16000
SILENCE = bytes(2 * 16000)  # one second

needs_recording = pytest.mark.skipif(not RECORDING.exists(), reason="pocketsphinx-testdata missing")


def stream(ws, audio):
    """Sends |audio| in the client's blocks at real-time pace."""
    started = time.monotonic()
    for i, offset in enumerate(range(0, len(audio), BLOCK)):
        ws.send_binary(audio[offset:offset + BLOCK])
        time.sleep(max(0.0, started + (i + 1) * BLOCK_SECONDS - time.monotonic()))


def texts(ws, final):
    return [m[1] for _, m in ws.messages if m and m[0] == "text" and ('"is_final":true' in m[1]) == final]


@needs_recording
def test_final_transcription_arrives_while_recording(make_server):
    make_server("--voice")
    ws = ws_client.connect()
    assert isinstance(ws, ws_client.WebSocket), ws.status
    ws.collect()
    ws.send_json({"type": "start", "context": "", "mode": "transcribe"})
    stream(ws, SILENCE + RECORDING.read_bytes() + SILENCE)
    # The user keeps the recording running a little longer when the text has not shown yet
    # (the first session also waits for the model to load).
    for _ in range(12):
        if texts(ws, final=True):
            break
        stream(ws, SILENCE[:BLOCK])
    stopped = time.monotonic()
    finals = texts(ws, final=True)
    assert any("forward" in t and "meters" in t for t in finals), ws.messages
    assert texts(ws, final=False), "no partial hypothesis while speaking"
    ws.send_json({"type": "stop"})
    assert ws.done.wait(5)
    assert ws.messages[-1][1] == ("close", 1000)
    assert all(t < stopped for t, m in ws.messages if m and m[0] == "text")


@needs_recording
def test_stop_flushes_the_unfinished_utterance_before_closing(make_server):
    make_server("--voice")
    ws = ws_client.connect()
    ws.collect()
    ws.send_json({"type": "start", "context": "", "mode": "enhance"})
    stream(ws, RECORDING.read_bytes()[:64000])  # "go forward", cut off without a pause
    ws.send_json({"type": "stop"})
    assert ws.done.wait(5)
    kinds = [m[1] if m[0] == "close" else m[1][:40] for _, m in ws.messages if m]
    assert '"Enhanced styles are not available' in ws.messages[0][1][1]
    assert '"recoverable":true' in ws.messages[0][1][1]
    assert any("forward" in t for t in texts(ws, final=True)), kinds
    assert ws.messages[-1][1] == ("close", 1000)


def test_without_the_switch_the_path_stays_the_fallbacks(make_server):
    server = make_server()
    assert not any("(offline)" in line for line in server.stdout_lines)
    answer = ws_client.connect()
    assert not isinstance(answer, ws_client.WebSocket)
    assert (answer.status, answer.body) == (404, b"Not found")


def test_foreign_pages_and_clients_off_the_allow_list_are_refused(make_server):
    server = make_server("--voice", "-a", "127.0.0.2")
    assert "  WS   /ws/voice   - Voice transcription (offline)\n" in server.stdout_lines
    answer = ws_client.connect()
    assert (answer.status, answer.body) == (403, b"Access denied")


@pytest.mark.parametrize("host, origin", [
    ("127.0.0.1:8080", "http://evil.example"),
    ("127.0.0.1:8080", "http://localhost:8081"),
    ("evil.example:8080", None),
])
def test_foreign_origin_is_refused(make_server, host, origin):
    make_server("--voice")
    answer = ws_client.connect(host_header=host, origin=origin)
    assert not isinstance(answer, ws_client.WebSocket)
    assert (answer.status, answer.body) == (403, b"Access denied")
    assert answer.get("x-frame-options") == "ALLOWALL"


def test_plain_requests_and_http2_do_not_open_a_session(make_server):
    make_server("--voice")
    plain = request("GET", "/ws/voice")
    assert plain.status == 426 and plain.get("sec-websocket-version") == "13"
    assert request("POST", "/ws/voice").status == 405
    if shutil.which("curl"):
        h2 = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--http2-prior-knowledge",
                             "http://127.0.0.1:8080/ws/voice"], capture_output=True, timeout=10)
        assert h2.stdout == b"404"


@needs_recording
def test_sessions_beyond_the_limit_are_told_the_service_is_busy(tmp_home):
    if shutil.which("taskset") is None:
        pytest.skip("taskset missing")
    content = tmp_home / "content"
    content.mkdir()
    # One CPU: the default limit is one session.
    proc, _ = start_server(["--voice", "-c", str(content)], tmp_home, prefix=("taskset", "-c", "0"))
    try:
        first = ws_client.connect()
        first.send_json({"type": "start", "context": "", "mode": "transcribe"})
        second = ws_client.connect()
        assert second.receive_json() == {"type": "error", "message": "Voice service is busy", "recoverable": False}
        assert second.receive()[0] == "close"
        # The first goes on, and its place is free again once it ends.
        first.collect()
        stream(first, RECORDING.read_bytes() + SILENCE)
        first.send_json({"type": "stop"})
        assert first.done.wait(5)
        assert any("forward" in t for t in texts(first, final=True))
        # The place is free once the close is sent, though this client keeps its connection.
        third = ws_client.connect()
        third.send_json({"type": "stop"})
        assert third.receive() == ("close", 1000)
    finally:
        stop_server(proc)


def test_model_loads_on_the_first_session_not_at_start(make_server):
    server = make_server("--voice")
    def resident_kib():
        status = pathlib.Path(f"/proc/{server.proc.pid}/status").read_text()
        return int(next(line.split()[1] for line in status.splitlines() if line.startswith("VmRSS:")))
    before = resident_kib()
    ws = ws_client.connect()
    ws.send_json({"type": "start", "context": "", "mode": "transcribe"})
    ws.send_json({"type": "stop"})
    assert ws.receive() == ("close", 1000)
    assert resident_kib() - before > 10 * 1024, "no model was loaded for the session"
