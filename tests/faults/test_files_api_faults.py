"""The pages' save route (POST /api/file) when the disk fills up or the client goes away:
the old content survives whole and no temporary file is left behind."""
import socket

import pytest

from black_box import AUTH, connect, http_client, start, stop, upload_leftovers, wait_until

OLD = b"the old content\n"


def save(path, body):
    return http_client.request("POST", "/api/file?path=" + path, headers=[AUTH, ("Content-Type", "text/plain")],
                               body=body)


@pytest.fixture
def served(tmp_home):
    procs = []

    def factory(content):
        procs.append(start(content, tmp_home, extra=("--file-api",)))

    yield factory
    for proc in procs:
        stop(proc)


def test_save_that_does_not_fit_gives_507_and_keeps_the_old_file(small_disk, served):
    (small_disk / "notes.md").write_bytes(OLD)
    (small_disk / "filler.bin").write_bytes(b"f" * (880 * 1024))
    served(small_disk)
    # Small enough to be written in one step, and large enough to be written in pieces.
    for body in (b"x" * (200 * 1024), b"y" * (2 * 1024 * 1024)):
        r = save("notes.md", body)
        assert r.status == 507 and r.body == b"Insufficient storage"
        assert (small_disk / "notes.md").read_bytes() == OLD
    assert save("new%2Fdeep.md", b"z" * (2 * 1024 * 1024)).status == 507
    assert not (small_disk / "new" / "deep.md").exists()
    assert wait_until(lambda: not upload_leftovers(small_disk)), upload_leftovers(small_disk)
    assert save("notes.md", b"small").status == 204
    assert (small_disk / "notes.md").read_bytes() == b"small"


@pytest.mark.parametrize("chunked", [False, True], ids=["content-length", "chunked"])
def test_cut_off_save_keeps_the_old_content(tmp_home, served, chunked):
    content = tmp_home / "content"
    content.mkdir()
    (content / "notes.md").write_bytes(OLD)
    served(content)
    s = connect()
    framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {6 * 1024 * 1024}"
    s.sendall(f"POST /api/file?path=notes.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n{AUTH[0]}: {AUTH[1]}\r\n"
              f"{framing}\r\n\r\n".encode())
    s.sendall((b"%x\r\n" % (6 * 1024 * 1024) if chunked else b"") + b"n" * (1024 * 1024))
    assert wait_until(lambda: upload_leftovers(content), timeout=2), "the save never reached the disk"
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()
    assert wait_until(lambda: not upload_leftovers(content)), upload_leftovers(content)
    assert (content / "notes.md").read_bytes() == OLD
