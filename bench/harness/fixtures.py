"""The files every server serves: the content directory behind /dav/ and the references' doc root."""

import os
import urllib.request
from pathlib import Path

PROPFIND_SIZES = (100, 1000, 10000)
SMALL_FILE = "file-4k.bin"
MEDIUM_FILE = "file-1m.bin"
HUGE_FILE = "huge-1g.bin"
HUGE_SIZE = 1 << 30
PUT_BODY_SIZE = 4096
MEMBER_BYTES = b"# note\n\nA short text file, one of many in a listing.\n"

ASSET_PATHS = ("/", "/favicon.svg", "/editor-component.bundle.js")
# The reference servers' doc-root name of each asset path.
ASSET_FILES = {"/": "index.html", "/favicon.svg": "favicon.svg",
               "/editor-component.bundle.js": "editor-component.bundle.js"}


def propfind_dir(members):
    return f"p{members}"


def put_dir(server_name):
    # One target per server: a file another server's user created may not be writable by the next.
    return f"put-{server_name}"


def make_content_dir(root, server_names):
    """Fill root with the listings, the GET files, a sparse 1 GiB file and the PUT targets."""
    root.mkdir(parents=True, exist_ok=True)
    for members in PROPFIND_SIZES:
        d = root / propfind_dir(members)
        d.mkdir()
        for i in range(members):
            (d / f"note-{i:05d}.md").write_bytes(MEMBER_BYTES)
    (root / SMALL_FILE).write_bytes(os.urandom(4096))
    (root / MEDIUM_FILE).write_bytes(os.urandom(1 << 20))
    with open(root / HUGE_FILE, "wb") as f:
        f.truncate(HUGE_SIZE)  # sparse: reading it costs no disk, only the server's own work
    for name in server_names:
        d = root / put_dir(name)
        d.mkdir()
        d.chmod(0o777)  # the references' workers run as nobody / www-data
        (d / "upload.bin").write_bytes(b"")
        (d / "upload.bin").chmod(0o666)


def read_through(path):
    """Reads |path| to its end, so that its pages are in the page cache for the next reader. Pages
    read long before may have been evicted since, on a shared machine."""
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def make_put_body(path):
    path.write_bytes(os.urandom(PUT_BODY_SIZE))
    return path


def fetch_assets(base_url):
    """The asset bytes exactly as our server sends them."""
    assets = {}
    for p in ASSET_PATHS:
        with urllib.request.urlopen(base_url + p, timeout=10) as r:
            assets[p] = r.read()
    return assets


def assets_from_tree(repo, build_dir):
    """Fallback when our server is not part of the run: the source files the build packs."""
    return {
        "/": (repo / "assets" / "index.html").read_bytes(),
        "/favicon.svg": (repo / "assets" / "favicon.svg").read_bytes(),
        "/editor-component.bundle.js": (build_dir / "web" / "editor-component.bundle.js").read_bytes(),
    }


def make_doc_root(root, assets, rpc_body):
    root.mkdir(parents=True, exist_ok=True)
    for p, data in assets.items():
        (root / ASSET_FILES[p]).write_bytes(data)
    (root / "rpc.txt").write_bytes(rpc_body.encode())


def make_world_readable(top):
    """Let the references' unprivileged workers reach the temp tree."""
    for dirpath, dirnames, filenames in os.walk(top):
        os.chmod(dirpath, os.stat(dirpath).st_mode | 0o755)
        for f in filenames:
            p = Path(dirpath) / f
            os.chmod(p, os.stat(p).st_mode | 0o644)
