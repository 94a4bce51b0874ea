"""Large WebDAV bodies: streamed downloads and uploads arrive byte for byte, over both protocols."""
import os
import shutil
import subprocess

import pytest

from conftest import basic

pytestmark = pytest.mark.skipif(shutil.which("curl") is None, reason="curl missing")


def curl_h2(*args):
    return subprocess.run(["curl", "-s", "-f", "--http2-prior-knowledge", *args],
                          capture_output=True, timeout=60, check=True).stdout


@pytest.mark.parametrize("size", [0, 1, 300 * 1024, 3 * 1024 * 1024 + 17])
def test_http2_download_of_large_file_is_exact(make_server, size):
    srv = make_server("--dav-guest")
    data = os.urandom(size)
    (srv.content / "blob.bin").write_bytes(data)
    assert curl_h2("http://127.0.0.1:8080/dav/blob.bin") == data
    # Several streams of the same file at once on one connection.
    out = subprocess.run(["h2load", "-n", "8", "-c", "1", "-m", "4", "http://127.0.0.1:8080/dav/blob.bin"],
                         capture_output=True, timeout=60, check=True).stdout.decode()
    assert "8 succeeded, 0 failed" in out


def test_http1_streamed_downloads_and_ranges_are_exact(make_server):
    srv = make_server("--dav-guest")
    data = os.urandom(3 * 1024 * 1024 + 17)
    (srv.content / "blob.bin").write_bytes(data)
    url = "http://127.0.0.1:8080/dav/blob.bin"

    def curl(*args):
        return subprocess.run(["curl", "-s", "-f", *args], capture_output=True, timeout=60, check=True).stdout

    # Twice on one keep-alive connection: the second answer starts where the first one ended.
    assert curl(url, url) == data + data
    assert curl("-r", "100-2000000", url) == data[100:2000001]
    multi = curl("-r", "0-9,2500000-2500009", url)
    assert data[0:10] in multi and data[2500000:2500010] in multi and b"--BOUNDARY--" in multi


def test_http2_upload_then_http1_download(make_server, tmp_path):
    srv = make_server("--dav-user", "u", "--dav-pass", "p")
    src = tmp_path / "up.bin"
    data = os.urandom(5 * 1024 * 1024 + 3)
    src.write_bytes(data)
    curl_h2("-H", "Authorization: " + basic("u", "p"), "-T", str(src), "http://127.0.0.1:8080/dav/up.bin")
    assert (srv.content / "up.bin").read_bytes() == data
    got = subprocess.run(["curl", "-s", "-f", "-u", "u:p", "http://127.0.0.1:8080/dav/up.bin"],
                         capture_output=True, timeout=60, check=True).stdout
    assert got == data
