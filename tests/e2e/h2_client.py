"""A tiny raw HTTP/2 client: frames written by hand, literal header fields, and the send windows
kept as the server grants them. It does not decode the server's header blocks."""
import socket
import struct

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0x0, 0x1, 0x3, 0x4, 0x6, 0x7, 0x8
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
SETTINGS_INITIAL_WINDOW_SIZE = 0x4
CANCEL = 0x8
MAX_FRAME = 16384


def frame(kind, flags, stream_id, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream_id) + payload


def _hpack_int(value, prefix_bits):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([value])
    out = [limit]
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    return bytes(out + [value])


def _literal(name, value):
    """A literal field without indexing and with a new name, neither string Huffman-coded."""
    name, value = name.encode(), value.encode()
    return b"\x00" + _hpack_int(len(name), 7) + name + _hpack_int(len(value), 7) + value


class H2Connection:
    def __init__(self, address=("127.0.0.1", 8080), timeout=10):
        self.sock = socket.create_connection(address, timeout=timeout)
        self.sock.sendall(PREFACE + frame(SETTINGS, 0, 0))
        self.pending = b""
        self.connection_window = 65535
        self.initial_window = 65535
        self.stream_windows = {}
        self.next_id = 1

    def close(self):
        self.sock.close()

    def request(self, method, path, headers=(), end_stream=True):
        """Sends a HEADERS frame for a new stream and returns its id."""
        stream_id = self.next_id
        self.next_id += 2
        block = b"".join(_literal(k, v) for k, v in
                         [(":method", method), (":scheme", "http"), (":authority", "127.0.0.1:8080"),
                          (":path", path), *headers])
        self.stream_windows[stream_id] = self.initial_window
        self.sock.sendall(frame(HEADERS, END_HEADERS | (END_STREAM if end_stream else 0), stream_id, block))
        return stream_id

    def send_data(self, stream_id, data, end_stream, then_reset=False):
        """Sends |data| within the windows, reading frames while they are shut. The frames go
        out in as few writes as the windows allow, with the reset, if asked for, in the last."""
        out, pos = [], 0
        while pos < len(data) or end_stream:
            room = min(MAX_FRAME, self.connection_window, self.stream_windows[stream_id], len(data) - pos)
            if room <= 0 and pos < len(data):
                self.sock.sendall(b"".join(out))
                out = []
                if self.read_frame() is None:
                    raise ConnectionError("closed while waiting for window")
                continue
            last = end_stream and pos + room == len(data)
            out.append(frame(DATA, END_STREAM if last else 0, stream_id, data[pos:pos + room]))
            pos += room
            self.connection_window -= room
            self.stream_windows[stream_id] -= room
            if last:
                break
        if then_reset:
            out.append(frame(RST_STREAM, 0, stream_id, struct.pack(">I", CANCEL)))
        self.sock.sendall(b"".join(out))

    def wait_for_windows(self, stream_window, connection_window):
        """Reads frames until the server has granted at least these windows."""
        while self.initial_window < stream_window or self.connection_window < connection_window:
            if self.read_frame() is None:
                raise ConnectionError("closed while waiting for window")

    def read_frame(self):
        """Returns the next frame as (type, flags, stream id, payload), None at end of input.
        Window updates and settings are applied, settings and pings acknowledged."""
        while len(self.pending) < 9 or len(self.pending) < 9 + int.from_bytes(self.pending[:3], "big"):
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        length = int.from_bytes(self.pending[:3], "big")
        kind, flags = self.pending[3], self.pending[4]
        stream_id = struct.unpack(">I", self.pending[5:9])[0] & 0x7FFFFFFF
        payload = self.pending[9:9 + length]
        self.pending = self.pending[9 + length:]
        if kind == WINDOW_UPDATE:
            increment = struct.unpack(">I", payload)[0] & 0x7FFFFFFF
            if stream_id == 0:
                self.connection_window += increment
            elif stream_id in self.stream_windows:
                self.stream_windows[stream_id] += increment
        elif kind == SETTINGS and not flags & ACK:
            for i in range(0, len(payload), 6):
                key, value = struct.unpack(">HI", payload[i:i + 6])
                if key == SETTINGS_INITIAL_WINDOW_SIZE:
                    for sid in self.stream_windows:
                        self.stream_windows[sid] += value - self.initial_window
                    self.initial_window = value
            self._send_quietly(frame(SETTINGS, ACK, 0))
        elif kind == PING and not flags & ACK:
            self._send_quietly(frame(PING, ACK, 0, payload))
        return kind, flags, stream_id, payload

    def _send_quietly(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass  # this side may be half-closed already
