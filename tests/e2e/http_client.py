"""A tiny raw HTTP/1.1 client: exact bytes on the wire, repeated headers kept."""
import socket


class RawResponse:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (lower-case name, value) in order
        self.body = body

    def all(self, name):
        return [v for k, v in self.headers if k == name.lower()]

    def get(self, name):
        values = self.all(name)
        return values[0] if values else None


def _read_response(f, method):
    status_line = f.readline().decode("latin-1").rstrip("\r\n")
    if not status_line:
        raise ConnectionError("connection closed before a response")
    _, code, *reason = status_line.split(" ", 2)
    headers = []
    while True:
        line = f.readline().decode("latin-1").rstrip("\r\n")
        if not line:
            break
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    status = int(code)
    body = b""
    length = [v for k, v in headers if k == "content-length"]
    if method != "HEAD" and status not in (204, 304) and not (100 <= status < 200) and length:
        body = f.read(int(length[0]))
    return RawResponse(status, reason[0] if reason else "", headers, body)


def request(method, target, headers=(), body=b"", host=("127.0.0.1", 8080), source=None, timeout=10):
    """Sends one request on a new connection and returns the response."""
    with socket.create_connection(host, timeout=timeout, source_address=source) as s:
        return exchange(s, method, target, headers, body)


def exchange(sock, method, target, headers=(), body=b""):
    lines = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1:8080"]
    lines += [f"{k}: {v}" for k, v in headers]
    if body or method in ("POST", "PUT", "PATCH"):
        lines.append(f"Content-Length: {len(body)}")
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body
    sock.sendall(raw)
    f = sock.makefile("rb")
    try:
        return _read_response(f, method)
    finally:
        f.close()
