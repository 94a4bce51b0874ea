"""Connections that hold a descriptor and do nothing, against the real binary started with a
low descriptor limit: the server must keep answering everyone else, close the idle ones in
time, and cut uploads and readers that stop moving, while slow transfers that keep moving
complete. The limits run at their real length (30 s for a head, 60 s for a body or a reader),
so the cases share one server and run side by side."""
import pathlib
import re
import select
import socket
import threading
import time

from black_box import AUTH, connect, dav, dav_on, rss_kib, start, stop, upload_leftovers

HEAD_LIMIT = 30
PROGRESS_LIMIT = 60
MARGIN = 5
DESCRIPTORS = 256
OLD = b"the old content\n"


def soft_and_hard_descriptor_limits(pid):
    text = pathlib.Path(f"/proc/{pid}/limits").read_text()
    soft, hard = re.search(r"Max open files\s+(\d+)\s+(\d+)", text).groups()
    return int(soft), int(hard)


def server_side_open(client):
    """Whether the server still holds its end of |client|'s connection (the test shares the
    server's network namespace, so its sockets are listed here)."""
    port = "%04X" % client.getsockname()[1]
    for line in pathlib.Path("/proc/net/tcp").read_text().splitlines()[1:]:
        local, remote = line.split()[1:3]
        if local.endswith(":1F90") and remote.endswith(":" + port):
            return True
    return False


def test_soft_descriptor_limit_is_raised_to_the_hard_limit(tmp_home):
    content = tmp_home / "content"
    content.mkdir()
    proc = start(content, tmp_home, prefix=("prlimit", "--nofile=100:300", "--"))
    try:
        assert soft_and_hard_descriptor_limits(proc.pid) == (300, 300)
    finally:
        stop(proc)


class Attack:
    """Opens sockets that send half a request line and then stay quiet, and notes when the
    server closes each of them."""

    def __init__(self):
        self.sockets = []  # (socket, opened at)
        self.closed_after = {}  # index -> seconds from open to close
        self.stop = threading.Event()

    def open_one(self):
        try:
            s = socket.create_connection(("127.0.0.1", 8080), timeout=1)
            s.sendall(b"GET /dav/notes.txt HT")
            s.setblocking(False)
            self.sockets.append((s, time.monotonic()))
        except OSError:
            pass  # the backlog is full: the kernel dropped the connection attempt

    def run(self, seconds, per_second):
        began = time.monotonic()
        for _ in range(DESCRIPTORS + 50):
            self.open_one()
        while time.monotonic() - began < seconds and not self.stop.is_set():
            self.open_one()
            time.sleep(1 / per_second)

    def watch_closes(self, until):
        poller = select.poll()
        by_fd = {}
        for i, (s, _) in enumerate(self.sockets):
            poller.register(s, select.POLLIN)
            by_fd[s.fileno()] = i
        while time.monotonic() < until and len(self.closed_after) < len(self.sockets):
            for fd, _ in poller.poll(200):
                i = by_fd[fd]
                s = self.sockets[i][0]
                try:
                    if s.recv(4096) != b"":
                        continue
                except BlockingIOError:
                    continue
                except ConnectionResetError:
                    pass
                self.closed_after[i] = time.monotonic() - self.sockets[i][1]
                poller.unregister(fd)

    def close_all(self):
        for s, _ in self.sockets:
            s.close()


def stalled_upload(path, total, sent):
    s = connect(timeout=PROGRESS_LIMIT + 2 * MARGIN)
    s.sendall(f"PUT {path} HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n{AUTH[0]}: {AUTH[1]}\r\n"
              f"Content-Length: {total}\r\n\r\n".encode() + b"n" * sent)
    return s


def slow_read(path, size, per_second, result):
    """Reads |path| at about |per_second| bytes per second; stores the body length."""
    with connect(timeout=30) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n{AUTH[0]}: {AUTH[1]}\r\n\r\n".encode())
        data = b""
        piece = per_second // 8
        began = time.monotonic()
        while len(data) < size:
            chunk = s.recv(piece)
            if not chunk:
                break
            data += chunk
            time.sleep(max(0.0, began + len(data) / per_second - time.monotonic()))
        head, _, body = data.partition(b"\r\n\r\n")
        while len(body) < size:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        result["status"] = head.split(b" ")[1]
        result["length"] = len(body)
        result["seconds"] = time.monotonic() - began


def test_idle_sockets_stalled_uploads_and_readers_under_a_low_descriptor_limit(tmp_home):
    content = tmp_home / "content"
    content.mkdir()
    (content / "notes.txt").write_bytes(OLD)
    (content / "big.bin").write_bytes(b"B" * (48 * 1024 * 1024))
    (content / "steady.bin").write_bytes(b"S" * (1024 * 1024))
    limit = f"--nofile={DESCRIPTORS}:{DESCRIPTORS}"
    proc = start(content, tmp_home, prefix=("prlimit", limit, "--"))
    try:
        assert soft_and_hard_descriptor_limits(proc.pid) == (DESCRIPTORS, DESCRIPTORS)
        rss_before = rss_kib(proc.pid)

        # Two clients that stop moving, started before the attack takes every descriptor.
        upload = stalled_upload("/dav/notes.txt", 8 * 1024 * 1024, 1024 * 1024)
        reader = socket.socket()
        reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader.connect(("127.0.0.1", 8080))
        reader.sendall(b"GET /dav/big.bin HTTP/1.1\r\nHost: x\r\n" + f"{AUTH[0]}: {AUTH[1]}".encode() + b"\r\n\r\n")
        stalled_at = time.monotonic()
        # Both must be past their heads before the attack: a connection still waiting for its
        # head is fair game when room is needed.
        while not upload_leftovers(content) and time.monotonic() < stalled_at + 5:
            time.sleep(0.01)
        assert upload_leftovers(content), "the upload never reached the disk"
        assert select.select([reader], [], [], 5)[0], "the reader got no answer"
        steady = {}
        steady_thread = threading.Thread(target=slow_read, args=("/dav/steady.bin", 1024 * 1024, 64 * 1024, steady))
        steady_thread.start()

        attack = Attack()
        attacker = threading.Thread(target=attack.run, args=(12, 40))
        attacker.start()
        time.sleep(2)
        latencies, rss_during = [], 0
        while attacker.is_alive():
            began = time.monotonic()
            r = dav("GET", "/dav/notes.txt", timeout=5)
            latencies.append(time.monotonic() - began)
            assert r.status == 200 and r.body == OLD
            rss_during = max(rss_during, rss_kib(proc.pid))
            time.sleep(0.25)
        attacker.join()
        opened = len(attack.sockets)
        assert opened > DESCRIPTORS, opened
        assert max(latencies) < 2, latencies
        print("attack sockets: %d; GET latency under attack: max %.3f s over %d requests"
              % (opened, max(latencies), len(latencies)))

        # Every attack socket is closed: early to make room, or at the head limit.
        attack.watch_closes(time.monotonic() + HEAD_LIMIT + MARGIN + 2)
        still_open = len(attack.sockets) - len(attack.closed_after)
        assert still_open == 0, still_open
        assert max(attack.closed_after.values()) < HEAD_LIMIT + MARGIN
        attack.close_all()

        # The upload that stopped is aborted at its limit; the old content stays, with no
        # temporary file left.
        upload.settimeout(stalled_at + PROGRESS_LIMIT + MARGIN - time.monotonic())
        answer = b""
        try:
            while chunk := upload.recv(65536):
                answer += chunk
        except ConnectionResetError:
            pass
        aborted_after = time.monotonic() - stalled_at
        assert PROGRESS_LIMIT - MARGIN < aborted_after < PROGRESS_LIMIT + MARGIN, (aborted_after, answer[:200])
        upload.close()
        # The handler removes its temporary file just after the connection goes.
        deadline = time.monotonic() + 5
        while upload_leftovers(content) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not upload_leftovers(content)
        assert (content / "notes.txt").read_bytes() == OLD

        # The reader that stopped is cut as well, and its buffers go with it.
        while server_side_open(reader) and time.monotonic() < stalled_at + PROGRESS_LIMIT + MARGIN:
            time.sleep(0.2)
        assert not server_side_open(reader)
        reader.close()

        steady_thread.join()
        assert (steady["status"], steady["length"]) == (b"200", 1024 * 1024)
        print("1 MiB read at 64 KiB/s in %.1f s" % steady["seconds"])
        rss_after = rss_kib(proc.pid)
        print("server RSS: %d KiB at start, at most %d KiB under attack, %d KiB after"
              % (rss_before, rss_during, rss_after))
        assert rss_during < rss_before + 64 * 1024
        assert proc.poll() is None
        with connect() as s:
            assert dav_on(s, "PROPFIND", "/dav/", [("Depth", "1")]).status == 207
    finally:
        stop(proc)
