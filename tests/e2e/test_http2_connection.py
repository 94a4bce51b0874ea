"""HTTP/2 connections as long-lived clients use them: cancelled uploads and half-closed sockets."""
import os
import socket
import xml.etree.ElementTree as ET

import pytest

from h2_client import DATA, END_STREAM, HEADERS, RST_STREAM, H2Connection

STREAM_WINDOW = 1 << 20
CONNECTION_WINDOW = 1 << 24


def test_cancelled_uploads_leave_the_window_for_the_next_one(make_server):
    srv = make_server("--dav-guest")
    conn = H2Connection()
    try:
        # Six times the connection window in uploads, each cut off by a reset after its first MiB.
        # Each goes out in one write, so the server has most of it buffered when the reset comes.
        chunk = os.urandom(STREAM_WINDOW)
        conn.wait_for_windows(STREAM_WINDOW, CONNECTION_WINDOW)
        for i in range(100):
            sid = conn.request("PUT", f"/dav/cancelled{i}.bin", end_stream=False)
            conn.send_data(sid, chunk, end_stream=False, then_reset=True)
        data = os.urandom(200 * 1024)
        sid = conn.request("PUT", "/dav/last.bin", [("content-length", str(len(data)))], end_stream=False)
        conn.send_data(sid, data, end_stream=True)
        while True:
            f = conn.read_frame()
            assert f is not None, "connection closed before the answer"
            kind, flags, stream_id, _ = f
            if stream_id == sid and kind in (HEADERS, DATA) and flags & END_STREAM:
                break
        # The server announces what it has consumed once that makes half its window.
        assert conn.connection_window > CONNECTION_WINDOW // 2
    finally:
        conn.close()
    assert (srv.content / "last.bin").read_bytes() == data


@pytest.mark.parametrize("method,path,headers", [
    ("GET", "/dav/a.txt", []),
    ("PROPFIND", "/dav/", [("depth", "1")]),
])
def test_half_closed_client_gets_answers_from_the_blocking_pool(make_server, method, path, headers):
    srv = make_server("--dav-guest")
    text = os.urandom(20 * 1024).hex().encode()  # more than one DATA frame, less than a window
    (srv.content / "a.txt").write_bytes(text)
    conn = H2Connection()
    try:
        sid = conn.request(method, path, headers)
        conn.sock.shutdown(socket.SHUT_WR)
        body, ended, kinds = b"", False, []
        while (f := conn.read_frame()) is not None:
            kind, flags, stream_id, payload = f
            kinds.append(kind)
            if stream_id == sid and kind == DATA:
                body += payload
            if stream_id == sid and kind in (HEADERS, DATA) and flags & END_STREAM:
                ended = True
    finally:
        conn.close()
    assert ended, f"no complete answer; frames seen: {kinds}"
    assert RST_STREAM not in kinds
    if method == "GET":
        assert body == text
    else:
        hrefs = [e.text for e in ET.fromstring(body).iter("{DAV:}href")]
        assert any(h.endswith("/a.txt") for h in hrefs), hrefs
