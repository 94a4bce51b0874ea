"""Every write that a 2xx answer acknowledges is on stable storage before the answer leaves.

No device that drops writes can be built here, so the binary runs with a preloaded library that
stands between it and the C library's flush calls: each flush waits a little, then is logged
with the name of what it flushed, and each rename is logged as it happens. A flush made after
the answer would be missing from the log when the answer arrives."""
import os
import pathlib
import shutil
import subprocess

import pytest

from black_box import UPLOAD_PREFIX, dav, start, stop

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void name_of(int fd, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n < 0 ? 0 : n] = 0;
}

static void note(const char *line)
{
    const char *log = getenv("SYNC_LOG");
    if (!log) return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write(fd, line, strlen(line));
    close(fd);
}

/* Long enough that a flush made after the answer shows up only after the client read it. */
static void linger(void)
{
    struct timespec t = {0, 80 * 1000 * 1000};
    nanosleep(&t, 0);
}

static int flush(const char *op, int fd, const char *symbol)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, symbol);
    char name[4096], line[4200];
    name_of(fd, name, sizeof name);
    linger();
    int r = real(fd);
    snprintf(line, sizeof line, "%s %s\n", op, name);
    note(line);
    return r;
}

int fdatasync(int fd) { return flush("fdatasync", fd, "fdatasync"); }
int fsync(int fd) { return flush("fsync", fd, "fsync"); }

int renameat(int olddir, const char *old, int newdir, const char *new_)
{
    int (*real)(int, const char *, int, const char *) =
        (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    char from[4096], to[4096], line[8500];
    name_of(olddir, from, sizeof from);
    name_of(newdir, to, sizeof to);
    int r = real(olddir, old, newdir, new_);
    if (r == 0) {
        snprintf(line, sizeof line, "rename %s/%s %s/%s\n", from, old, to, new_);
        note(line);
    }
    return r;
}
"""

OLD = b"the old content\n"
LOCK_BODY = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
             b'</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')
PATCH_HEADERS = [("Content-Type", "application/x-sabredav-partialupdate"), ("X-Update-Range", "append")]


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("needs a C compiler for the flush-logging library")
    where = tmp_path_factory.mktemp("shim")
    (where / "shim.c").write_text(SHIM)
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(where / "shim.so"), str(where / "shim.c"), "-ldl"],
                   check=True)
    return where / "shim.so"


@pytest.fixture
def logged_server(tmp_home, shim):
    content = tmp_home / "content"
    (content / "dir" / "sub").mkdir(parents=True)
    (content / "dir" / "sub" / "a.txt").write_bytes(OLD)
    (content / "notes.txt").write_bytes(OLD)
    (content / "doomed.txt").write_bytes(OLD)
    (content / "mover.txt").write_bytes(OLD)
    (content / "elsewhere").mkdir()
    log = tmp_home / "sync.log"
    # A sanitizer build wants its runtime first; the library only wraps the C library's calls.
    env = {"LD_PRELOAD": str(shim), "SYNC_LOG": str(log), "ASAN_OPTIONS": "verify_asan_link_order=0"}
    proc = start(content, tmp_home, extra=("--file-api",), env_extra=env)
    yield pathlib.Path(os.path.realpath(content)), log
    stop(proc)


def logged(log):
    return log.read_text().splitlines() if log.exists() else []


def test_each_acknowledged_write_is_flushed_before_its_answer(logged_server):
    content, log = logged_server
    c = str(content)
    temp = f"fdatasync {c}/{UPLOAD_PREFIX}*"  # the content, under the temporary name it had then
    big = b"B" * (3 * 1024 * 1024)  # streamed through an upload rather than held whole
    cases = [
        # method, path, headers, body, status, flushes logged by the answer ("*": any ending)
        ("PUT", "/dav/notes.txt", [], b"new", 204, [temp, f"fsync {c}"]),
        ("PUT", "/dav/new.txt", [], b"created", 201, [temp, f"fsync {c}"]),
        ("PUT", "/dav/big.bin", [], big, 201, [temp, f"fsync {c}"]),
        ("PATCH", "/dav/notes.txt", PATCH_HEADERS, b"+more", 204, [f"fdatasync {c}/*"]),
        ("PATCH", "/dav/notes.txt", PATCH_HEADERS, big, 204, [temp, f"fsync {c}"]),  # through a copy
        ("MKCOL", "/dav/made", [], b"", 201, [f"fsync {c}"]),
        ("DELETE", "/dav/doomed.txt", [], b"", 204, [f"fsync {c}"]),
        ("MOVE", "/dav/mover.txt", [("Destination", "/dav/elsewhere/moved.txt")], b"", 201,
         [f"fsync {c}/elsewhere", f"fsync {c}"]),
        ("COPY", "/dav/notes.txt", [("Destination", "/dav/elsewhere/copy.txt")], b"", 201,
         [f"fdatasync {c}/elsewhere/{UPLOAD_PREFIX}*", f"fsync {c}/elsewhere"]),
        ("COPY", "/dav/dir", [("Destination", "/dav/dircopy")], b"", 201,
         [f"fdatasync {c}/dircopy/sub/a.txt", f"fsync {c}/dircopy/sub", f"fsync {c}/dircopy", f"fsync {c}"]),
        ("DELETE", "/dav/dircopy", [], b"", 204, [f"fsync {c}"]),
        ("LOCK", "/dav/locked.txt", [("Content-Type", "application/xml")], LOCK_BODY, 201,
         [f"fsync {c}/locked.txt", f"fsync {c}"]),
    ]

    def present(wanted, seen):
        if wanted.endswith("*"):
            return any(s.startswith(wanted[:-1]) for s in seen)
        return wanted in seen

    # The pages' save route shares the upload's write path.
    cases.append(("POST", "/api/file?path=saved.md", [("Content-Type", "text/plain")], b"saved", None,
                  [temp, f"fsync {c}"]))
    for method, path, headers, body, status, flushes in cases:
        log.write_text("")
        r = dav(method, path, headers, body=body, timeout=30)
        if status is None:
            assert 200 <= r.status < 300, (method, path, r.status, r.body[:200])
            status = r.status
        assert r.status == status, (method, path, r.status)
        seen = logged(log)
        missing = [f for f in flushes if not present(f, seen)]
        assert not missing, (method, path, missing, seen)


def test_an_upload_is_flushed_then_renamed_then_its_directory_flushed(logged_server):
    content, log = logged_server
    for body in (b"small", b"L" * (3 * 1024 * 1024)):
        log.write_text("")
        assert dav("PUT", "/dav/notes.txt", body=body, timeout=30).status == 204
        seen = logged(log)
        data = [i for i, s in enumerate(seen) if s.startswith(f"fdatasync {content}/{UPLOAD_PREFIX}")]
        renames = [i for i, s in enumerate(seen)
                   if s.startswith(f"rename {content}/{UPLOAD_PREFIX}") and s.endswith(f" {content}/notes.txt")]
        directory = [i for i, s in enumerate(seen) if s == f"fsync {content}"]
        assert data and renames and directory, seen
        assert data[0] < renames[0] < directory[-1], seen
        assert (content / "notes.txt").read_bytes() == body
