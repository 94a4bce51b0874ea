"""Temporary files that ended uploads left behind go the first time their directory is listed or
written; those of uploads still in flight, in this server or in any other process, stay."""
import fcntl
import os

from black_box import UPLOAD_PREFIX, dav, listing, start, stop, upload_leftovers
from test_faults import start_upload, wait_until

DEAD = UPLOAD_PREFIX + "ended"
HELD = UPLOAD_PREFIX + "held"


def test_leftovers_go_when_their_directory_is_listed_or_written_and_live_ones_stay(tmp_home):
    content = tmp_home / "content"
    for d in ("listed", "put", "mkcol", "lock", "untouched/deep"):
        (content / d).mkdir(parents=True)
        (content / d / DEAD).write_bytes(b"half an upload")
    (content / "listed" / "kept.txt").write_bytes(b"kept")
    # Another process's upload in flight: it holds the temporary file's lock.
    held = open(content / "listed" / HELD, "wb")
    fcntl.flock(held, fcntl.LOCK_EX)
    proc = start(content, tmp_home)
    try:
        # Start-up walks nothing.
        assert len(upload_leftovers(content)) == 6

        assert listing("/dav/listed/", "1") == ["/dav/listed/", "/dav/listed/kept.txt"]
        assert [p.name for p in upload_leftovers(content / "listed")] == [HELD]

        inflight = start_upload("/dav/listed/new.txt", 1024 * 1024, 512 * 1024)
        assert wait_until(lambda: len(upload_leftovers(content / "listed")) == 2)
        live = sorted(p.name for p in upload_leftovers(content / "listed"))
        assert listing("/dav/listed/", "1") == ["/dav/listed/", "/dav/listed/kept.txt"]
        assert dav("PUT", "/dav/listed/other.txt", body=b"o").status == 201
        assert sorted(p.name for p in upload_leftovers(content / "listed")) == live
        lock_body = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
                     b'</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')
        for method, path, body, status in [("PUT", "/dav/put/a.txt", b"a", 201), ("MKCOL", "/dav/mkcol/sub", b"", 201),
                                           ("LOCK", "/dav/lock/l.txt", lock_body, 201)]:
            assert dav(method, path, body=body).status == status, (method, path)
            directory = content / path.split("/")[2]
            assert not upload_leftovers(directory), (method, upload_leftovers(directory))
        assert (content / "untouched" / "deep" / DEAD).exists()

        # The upload in flight was not disturbed.
        inflight.sendall(b"n" * (512 * 1024))
        f = inflight.makefile("rb")
        assert f.readline().split()[1] == b"201"
        inflight.close()
        assert (content / "listed" / "new.txt").read_bytes() == b"n" * (1024 * 1024)

        # Once its process lets go, the other upload's file is a leftover too.
        held.close()
        assert sorted(listing("/dav/listed/", "1")) == ["/dav/listed/", "/dav/listed/kept.txt", "/dav/listed/new.txt",
                                                        "/dav/listed/other.txt"]
        assert not upload_leftovers(content / "listed")
    finally:
        stop(proc)
        if not held.closed:
            held.close()


def test_leftover_of_a_killed_server_goes_at_the_next_listing(tmp_home):
    content = tmp_home / "content"
    (content / "dir").mkdir(parents=True)
    (content / "dir" / "notes.txt").write_bytes(b"old")
    proc = start(content, tmp_home)
    s = start_upload("/dav/dir/notes.txt", 8 * 1024 * 1024, 2 * 1024 * 1024)
    assert wait_until(lambda: upload_leftovers(content)), "the upload never reached the disk"
    proc.kill()
    proc.wait()
    s.close()

    proc = start(content, tmp_home)
    try:
        assert upload_leftovers(content)
        assert listing("/dav/dir/", "1") == ["/dav/dir/", "/dav/dir/notes.txt"]
        assert not upload_leftovers(content)
        assert sorted(os.listdir(content / "dir")) == ["notes.txt"]
    finally:
        stop(proc)
