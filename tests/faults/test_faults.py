"""Faults of the machine around the real binary: a full disk, refused permissions, uploads cut
off by the client or by SIGKILL, a directory removed while it is listed, and a content
directory that is missing at start. Each checks that what was stored before is still there."""
import os
import pathlib
import shutil
import socket
import subprocess
import threading
import time
import xml.etree.ElementTree as ET

import pytest

from black_box import (AUTH, UPLOAD_PREFIX, connect, dav, dav_on, hrefs, listing, start, stop, tree_state,
                       upload_leftovers, wait_until)

OLD = b"the old content\n"


def no_upload_names(names):
    return not any(UPLOAD_PREFIX in (n or "") for n in names)


def assert_listings_clean():
    assert no_upload_names(listing("/dav/", "1"))
    assert no_upload_names(listing("/dav/", "infinity", [("x-litmus", "1")]))


@pytest.fixture
def serve(tmp_home):
    """serve(content, ...) starts the binary; it is killed after the test."""
    started = []

    def factory(content, **kw):
        proc = start(content, tmp_home, **kw)
        started.append(proc)
        return proc

    yield factory
    for proc in started:
        stop(proc)


class TestDiskFull:
    def test_put_that_does_not_fit_gives_507_and_keeps_the_old_file(self, small_disk, serve):
        (small_disk / "notes.txt").write_bytes(OLD)
        serve(small_disk)

        for body in (b"x" * (2 * 1024 * 1024), b"y" * (1024 * 1024 + 1)):
            r = dav("PUT", "/dav/notes.txt", body=body)
            assert r.status == 507
            assert (small_disk / "notes.txt").read_bytes() == OLD
            assert dav("GET", "/dav/notes.txt").body == OLD
        r = dav("PUT", "/dav/new.txt", body=b"z" * (2 * 1024 * 1024))
        assert r.status == 507
        assert not (small_disk / "new.txt").exists()

        assert_listings_clean()
        assert wait_until(lambda: not upload_leftovers(small_disk)), upload_leftovers(small_disk)
        # The space of the refused uploads came back: a small replacement fits.
        assert dav("PUT", "/dav/notes.txt", body=b"new").status == 204
        assert (small_disk / "notes.txt").read_bytes() == b"new"

    def test_copy_that_does_not_fit_keeps_the_destination(self, small_disk, serve):
        (small_disk / "big.bin").write_bytes(b"b" * 400_000)
        (small_disk / "d").mkdir()
        (small_disk / "d" / "x.bin").write_bytes(b"x" * 200_000)
        (small_disk / "d" / "y.bin").write_bytes(b"y" * 200_000)
        serve(small_disk)

        assert dav("COPY", "/dav/big.bin", [("Destination", "/dav/new.bin")]).status == 507
        assert not (small_disk / "new.bin").exists()
        r = dav("COPY", "/dav/big.bin", [("Destination", "/dav/d/x.bin"), ("Overwrite", "T")])
        assert r.status == 507
        assert (small_disk / "d" / "x.bin").read_bytes() == b"x" * 200_000
        # A collection copied in part names what did not fit; what was copied is whole.
        r = dav("COPY", "/dav/d", [("Destination", "/dav/dcopy")])
        assert r.status == 207 and b"507 Insufficient Storage" in r.body
        for copied in (small_disk / "dcopy").iterdir():
            assert copied.read_bytes() == (small_disk / "d" / copied.name).read_bytes()
        assert not upload_leftovers(small_disk)

    def test_patch_beyond_the_free_space_gives_507(self, small_disk, serve):
        (small_disk / "notes.txt").write_bytes(OLD)
        serve(small_disk)
        r = dav("PATCH", "/dav/notes.txt", [("Content-Type", "application/x-sabredav-partialupdate"),
                                             ("X-Update-Range", "append")], body=b"p" * (2 * 1024 * 1024))
        assert r.status == 507

    def test_no_inode_left_gives_507_for_every_new_resource(self, small_disk, serve):
        (small_disk / "notes.txt").write_bytes(OLD)
        (small_disk / "dir").mkdir()
        try:
            for i in range(100):
                (small_disk / f"fill{i}").touch()
        except OSError:
            pass
        serve(small_disk)
        before = tree_state(small_disk)

        cases = [
            ("MKCOL", "/dav/newdir", []),
            ("PUT", "/dav/new.txt", []),
            ("PUT", "/dav/notes.txt", []),  # a replacement needs a temporary file too
            ("COPY", "/dav/notes.txt", [("Destination", "/dav/copy.txt")]),
            ("LOCK", "/dav/locked-new.txt", []),
        ]
        lock_body = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
                     b'</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')
        for method, path, headers in cases:
            r = dav(method, path, headers, body={"LOCK": lock_body, "PUT": b"data"}.get(method, b""))
            assert r.status == 507, (method, path, r.status)
        assert tree_state(small_disk) == before
        assert dav("GET", "/dav/notes.txt").body == OLD


@pytest.fixture
def as_nobody(tmp_home):
    """Runs the server as the unprivileged user, so that permission bits apply to it."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to drop to an unprivileged user")
    shutil.chown(tmp_home, "nobody", "nogroup")
    return ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")


class TestPermissionDenied:
    def test_refusals_of_the_file_system_give_403_and_change_nothing(self, tmp_home, as_nobody, serve):
        content = tmp_home / "content"
        (content / "readonly-dir").mkdir(parents=True)
        (content / "readonly-dir" / "file.txt").write_bytes(OLD)
        (content / "closed").mkdir()
        (content / "closed" / "inside.txt").write_bytes(OLD)
        (content / "locked.txt").write_bytes(OLD)
        (content / "readonly.txt").write_bytes(OLD)
        (content / "mixed" / "ro").mkdir(parents=True)
        (content / "mixed" / "ro" / "keep.txt").write_bytes(OLD)
        (content / "mixed" / "free.txt").write_bytes(OLD)
        for p in [content, *content.rglob("*")]:
            shutil.chown(p, "nobody", "nogroup")
        os.chmod(content / "locked.txt", 0o000)
        os.chmod(content / "readonly.txt", 0o444)
        os.chmod(content / "closed", 0o000)
        os.chmod(content / "readonly-dir", 0o555)
        os.chmod(content / "mixed" / "ro", 0o555)
        serve(content, prefix=as_nobody)
        before = tree_state(content)

        patch = [("Content-Type", "application/x-sabredav-partialupdate"), ("X-Update-Range", "append")]
        cases = [
            ("GET", "/dav/locked.txt", []),
            ("PROPFIND", "/dav/closed/", [("Depth", "1")]),
            ("GET", "/dav/closed/inside.txt", []),
            ("PUT", "/dav/readonly-dir/new.txt", []),
            ("PUT", "/dav/readonly-dir/file.txt", []),
            ("MKCOL", "/dav/readonly-dir/sub", []),
            ("DELETE", "/dav/readonly-dir/file.txt", []),
            ("MOVE", "/dav/readonly-dir/file.txt", [("Destination", "/dav/moved.txt")]),
            ("COPY", "/dav/locked.txt", [("Destination", "/dav/copy.txt")]),
            ("PATCH", "/dav/readonly.txt", patch),
        ]
        for method, path, headers in cases:
            r = dav(method, path, headers, body=b"new data" if method in ("PUT", "PATCH") else b"")
            assert r.status == 403, (method, path, r.status)

        # A collection of which one member cannot go: 207 naming it, the rest removed.
        r = dav("DELETE", "/dav/mixed")
        assert r.status == 207
        assert any(h.endswith("/mixed/ro/keep.txt") for h in hrefs(r)), r.body
        assert (content / "mixed" / "ro" / "keep.txt").read_bytes() == OLD
        before = {k: v for k, v in before.items() if not k.startswith("mixed")}
        after = {k: v for k, v in tree_state(content).items() if not k.startswith("mixed")}
        assert after == before
        # The server was refused, not broken: it still serves.
        assert dav("GET", "/dav/readonly.txt").body == OLD

    def test_immutable_file_gives_403(self, tmp_home, serve):
        content = tmp_home / "content"
        content.mkdir()
        target = content / "immutable.txt"
        target.write_bytes(OLD)
        if subprocess.run(["chattr", "+i", str(target)], capture_output=True).returncode != 0:
            pytest.skip("the file system has no immutable attribute")
        try:
            serve(content)
            for method in ("PUT", "DELETE"):
                assert dav(method, "/dav/immutable.txt", body=b"new").status == 403, method
            r = dav("MOVE", "/dav/immutable.txt", [("Destination", "/dav/elsewhere.txt")])
            assert r.status == 403
            assert target.read_bytes() == OLD
            assert not upload_leftovers(content)
        finally:
            subprocess.run(["chattr", "-i", str(target)], check=False)


def start_upload(path, total, sent, chunked=False):
    """Sends the head of a PUT announcing |total| bytes and the first |sent| of them."""
    s = connect()
    framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {total}"
    head = f"PUT {path} HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n{AUTH[0]}: {AUTH[1]}\r\n{framing}\r\n\r\n"
    s.sendall(head.encode())
    data = b"n" * sent
    if chunked:
        s.sendall(b"%x\r\n" % total + data)  # one chunk announced, cut off inside
    else:
        s.sendall(data)
    return s


class TestInterruptedUpload:
    @pytest.mark.parametrize("chunked", [False, True], ids=["content-length", "chunked"])
    def test_client_disconnect_keeps_old_content(self, tmp_home, serve, chunked):
        content = tmp_home / "content"
        content.mkdir()
        (content / "notes.txt").write_bytes(OLD)
        serve(content)

        s = start_upload("/dav/notes.txt", 8 * 1024 * 1024, 1024 * 1024, chunked)
        wait_until(lambda: upload_leftovers(content), timeout=2)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()  # a reset, as when the client process dies

        assert wait_until(lambda: not upload_leftovers(content)), upload_leftovers(content)
        assert (content / "notes.txt").read_bytes() == OLD
        assert dav("GET", "/dav/notes.txt").body == OLD
        assert_listings_clean()

    def test_sigkill_mid_upload_keeps_old_content_and_hides_the_temporary_file(self, tmp_home, serve):
        content = tmp_home / "content"
        (content / "dir").mkdir(parents=True)
        (content / "dir" / "notes.txt").write_bytes(OLD)
        proc = serve(content)

        s = start_upload("/dav/dir/notes.txt", 8 * 1024 * 1024, 2 * 1024 * 1024)
        assert wait_until(lambda: upload_leftovers(content)), "the upload never reached the disk"
        proc.kill()
        proc.wait()
        s.close()

        assert (content / "dir" / "notes.txt").read_bytes() == OLD
        serve(content)
        assert dav("GET", "/dav/dir/notes.txt").body == OLD
        assert_listings_clean()
        assert no_upload_names(listing("/dav/dir/", "1"))
        # Nor does a copy of the collection carry the half-written file along.
        assert dav("COPY", "/dav/dir", [("Destination", "/dav/copy")]).status == 201
        assert sorted(os.listdir(content / "copy")) == ["notes.txt"]


def chain_listing(top):
    """The names at each level of a chain of directories "d" inside one another."""
    levels = []
    while True:
        names = sorted(os.listdir(top))
        levels.append(names)
        if "d" not in names:
            return levels
        top = os.path.join(top, "d")


class TestDescriptorLimit:
    def test_deep_tree_is_copied_and_removed_whole_under_a_low_descriptor_limit(self, tmp_home, serve):
        if shutil.which("prlimit") is None:
            pytest.skip("needs prlimit")
        content = tmp_home / "content"
        try:
            for top in ("deep", "doomed"):
                deep = str(content / top)
                os.makedirs(deep)
                for _ in range(1000):
                    deep = os.path.join(deep, "d")
                    os.mkdir(deep)
                    pathlib.Path(deep, "f.txt").write_bytes(OLD)
            # Far fewer descriptors than the tree has levels, for each walk on its own.
            serve(content, prefix=("prlimit", "--nofile=256:256"))

            assert dav("DELETE", "/dav/doomed", timeout=60).status == 204
            assert not (content / "doomed").exists()
            assert dav("COPY", "/dav/deep", [("Destination", "/dav/copy")], timeout=60).status == 201
            assert chain_listing(content / "copy") == chain_listing(content / "deep")
            bottom = os.path.join(content, "copy", *["d"] * 1000, "f.txt")
            assert pathlib.Path(bottom).read_bytes() == OLD
            for path in ("/dav/copy", "/dav/deep"):
                assert dav("DELETE", path, timeout=60).status == 204, path
            assert os.listdir(content) == []
        finally:
            subprocess.run(["rm", "-rf", str(content)], check=False)  # shutil recurses too deep for it


PATCH_TYPE = ("Content-Type", "application/x-sabredav-partialupdate")


class TestPatchThatDoesNotFit:
    """A partial update changes the file only with the whole body, fitting its range, and
    only when the preconditions hold."""

    def test_cut_off_short_or_long_bodies_leave_the_file_alone(self, tmp_home, serve):
        content = tmp_home / "content"
        content.mkdir()
        (content / "notes.txt").write_bytes(OLD)
        serve(content)
        head = (f"PATCH /dav/notes.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n{AUTH[0]}: {AUTH[1]}\r\n"
                f"{PATCH_TYPE[0]}: {PATCH_TYPE[1]}\r\n")
        with connect() as s:  # half the announced body, then the client stops sending
            s.sendall((head + "X-Update-Range: append\r\nContent-Length: 10\r\n\r\n").encode() + b"12345")
            s.shutdown(socket.SHUT_WR)
            assert s.recv(65536).split(b" ", 2)[1] == b"400"
        with connect() as s:  # eight bytes for a range of two
            s.sendall((head + "X-Update-Range: bytes=0-1\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
                      + b"8\r\n12345678\r\n0\r\n\r\n")
            assert s.recv(65536).split(b" ", 2)[1] == b"400"
        r = dav("PATCH", "/dav/notes.txt", [PATCH_TYPE, ("X-Update-Range", "bytes=0-9")], body=b"12345")
        assert r.status == 400
        r = dav("PATCH", "/dav/notes.txt", [PATCH_TYPE, ("X-Update-Range", "append"), ("If-Match", '"nope"')],
                body=b"changed")
        assert r.status == 412
        assert (content / "notes.txt").read_bytes() == OLD
        etag = dav("HEAD", "/dav/notes.txt").get("etag")
        r = dav("PATCH", "/dav/notes.txt", [PATCH_TYPE, ("X-Update-Range", "bytes=0-2"), ("If-Match", etag)],
                body=b"THE")
        assert r.status == 204
        assert (content / "notes.txt").read_bytes() == b"THE" + OLD[3:]
        assert not upload_leftovers(content)


class TestVanishingDirectory:
    def test_directory_removed_while_listed(self, tmp_home, serve):
        content = tmp_home / "content"
        big = content / "big"

        def fill():
            big.mkdir(parents=True, exist_ok=True)
            for i in range(2000):
                (big / f"f{i:04}.txt").write_bytes(b"x")

        fill()
        serve(content)
        statuses = []
        errors = []
        stop_at = time.monotonic() + 6

        def lister(depth_headers):
            while time.monotonic() < stop_at:
                try:
                    r = dav("PROPFIND", "/dav/big/", depth_headers)
                    statuses.append(r.status)
                    if r.status == 207:
                        ET.fromstring(r.body)
                except Exception as e:  # a dropped connection or a broken document
                    errors.append(repr(e))

        threads = [threading.Thread(target=lister, args=(h,))
                   for h in ([("Depth", "1")], [("Depth", "1")], [("Depth", "infinity"), ("x-litmus", "1")])]
        for t in threads:
            t.start()
        rounds = 0
        while time.monotonic() < stop_at - 1:
            shutil.rmtree(big, ignore_errors=True)
            fill()
            rounds += 1
        for t in threads:
            t.join()

        assert not errors, errors[:3]
        assert statuses and set(statuses) <= {207, 404}, sorted(set(statuses))
        assert rounds > 0
        assert dav("GET", "/dav/big/f0000.txt").body == b"x"


class TestMissingContentDirectory:
    def test_uncreatable_directory_answers_404_until_it_appears(self, tmp_home, serve):
        parent = tmp_home / "parent"
        parent.write_bytes(b"a file where a directory should be")
        content = parent / "content"
        serve(content)

        for method, path in [("PROPFIND", "/dav/"), ("GET", "/dav/x.txt"), ("GET", "/dav/")]:
            assert dav(method, path, [("Depth", "1")]).status == 404, (method, path)
        assert dav("PUT", "/dav/x.txt", body=b"lost?").status >= 400
        assert parent.is_file()

        parent.unlink()
        content.mkdir(parents=True)
        assert dav("PUT", "/dav/x.txt", body=b"kept").status == 201
        assert (content / "x.txt").read_bytes() == b"kept"
        assert listing("/dav/", "1") == ["/dav/", "/dav/x.txt"]

    def test_content_directory_replaced_while_serving_loses_no_write(self, tmp_home, serve):
        content = tmp_home / "content"
        content.mkdir()
        (content / "notes.txt").write_bytes(OLD)
        serve(content)
        assert dav("GET", "/dav/notes.txt").body == OLD

        shutil.rmtree(content)
        content.mkdir()
        r = dav("PUT", "/dav/after.txt", body=b"written after the swap")
        if 200 <= r.status < 300:
            assert (content / "after.txt").read_bytes() == b"written after the swap"


class TestMoveIntoItselfThroughALink:
    def test_every_way_into_itself_gives_403_and_changes_nothing(self, tmp_home, serve):
        content = tmp_home / "content"
        (content / "col" / "inner").mkdir(parents=True)
        (content / "col" / "f.txt").write_bytes(OLD)
        (content / "to-col").symlink_to("col")
        (content / "to-inner").symlink_to("col/inner")
        serve(content)
        before = tree_state(content)
        for destination in ("/dav/col/sub", "/dav/to-col/sub", "/dav/to-col/inner/sub", "/dav/to-inner/sub"):
            for method in ("MOVE", "COPY"):
                r = dav(method, "/dav/col", [("Destination", destination)])
                assert r.status == 403, (method, destination, r.status)
        assert tree_state(content) == before
