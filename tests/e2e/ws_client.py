"""A small WebSocket client (RFC 6455) for the black-box tests: masked frames out, whole messages in."""
import base64
import json
import os
import socket
import struct
import threading
import time

from http_client import _read_response

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


class WebSocket:
    def __init__(self, sock, f, response):
        self.sock = sock
        self.f = f
        self.response = response

    def _send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send_text(self, text):
        self._send_frame(OP_TEXT, text.encode())

    def send_json(self, obj):
        self.send_text(json.dumps(obj))

    def send_binary(self, data):
        self._send_frame(OP_BINARY, bytes(data))

    def close(self, code=1000):
        try:
            self._send_frame(OP_CLOSE, struct.pack("!H", code))
        except OSError:
            pass

    def _read_exact(self, n):
        data = self.f.read(n)
        if len(data) != n:
            raise ConnectionError("connection closed inside a frame")
        return data

    def receive(self):
        """The next message: ("text", str), ("binary", bytes) or ("close", code); None when the
        connection ends without a close frame."""
        parts, first_opcode = [], None
        while True:
            head = self.f.read(2)
            if len(head) < 2:
                return None
            fin, opcode, n = head[0] & 0x80, head[0] & 0x0F, head[1] & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read_exact(8))[0]
            payload = self._read_exact(n)
            if opcode == OP_PING:
                self._send_frame(OP_PONG, payload)
                continue
            if opcode == OP_CLOSE:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                self.close(code or 1000)
                return ("close", code)
            if opcode != OP_CONT:
                first_opcode = opcode
            parts.append(payload)
            if fin:
                data = b"".join(parts)
                return ("text", data.decode()) if first_opcode == OP_TEXT else ("binary", data)

    def collect(self):
        """Receives in the background from now on: self.messages gets (monotonic time, message)
        for every message, the final close or None included."""
        self.messages = []
        self.done = threading.Event()
        self.sock.settimeout(None)  # a quiet server is no failure here; callers bound their waits

        def run():
            try:
                while True:
                    message = self.receive()
                    self.messages.append((time.monotonic(), message))
                    if message is None or message[0] == "close":
                        break
            except OSError:
                self.messages.append((time.monotonic(), None))
            self.done.set()

        threading.Thread(target=run, daemon=True).start()

    def receive_json(self):
        """The next text message as an object; a close or the end of the connection as None."""
        message = self.receive()
        if not message or message[0] != "text":
            return None
        return json.loads(message[1])


def connect(path="/ws/voice", host_header="127.0.0.1:8080", origin="http://127.0.0.1:8080", extra=(),
            address=("127.0.0.1", 8080), timeout=10):
    """Sends the handshake; returns a WebSocket when the answer is 101, else the RawResponse."""
    sock = socket.create_connection(address, timeout=timeout)
    key = base64.b64encode(os.urandom(16)).decode()
    lines = [f"GET {path} HTTP/1.1", f"Host: {host_header}", "Upgrade: websocket", "Connection: Upgrade",
             f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    lines += [f"{k}: {v}" for k, v in extra]
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    f = sock.makefile("rb")
    response = _read_response(f, "GET")
    if response.status != 101:
        sock.close()
        return response
    return WebSocket(sock, f, response)
