"""A small Network Block Device client for tests that need to send what the
standard tools never would: bad requests, cut-off handshakes, garbage.
"""
import socket
import struct

NBD_MAGIC = 0x4E42444D41474943
OPTS_MAGIC = 0x49484156454F5054
REP_MAGIC = 0x0003E889045565A9
REQUEST_MAGIC = 0x25609513
REPLY_MAGIC = 0x67446698

OPT_EXPORT_NAME, OPT_ABORT, OPT_LIST, OPT_INFO, OPT_GO = 1, 2, 3, 6, 7
REP_ACK, REP_SERVER, REP_INFO = 1, 2, 3
REP_ERR_UNSUP, REP_ERR_INVALID, REP_ERR_UNKNOWN = 0x80000001, 0x80000003, 0x80000006
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH, CMD_TRIM = 0, 1, 2, 3, 4
FLAG_READ_ONLY = 2
EPERM, EIO, EINVAL, ENOSPC = 1, 5, 22, 28


class Closed(Exception):
    pass


class Conn:
    def __init__(self, path, timeout=10.0):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(timeout)
        self.s.connect(path)
        self.cookie = 0
        self.size = None
        self.flags = None

    def close(self):
        self.s.close()

    def recv_exact(self, n):
        out = bytearray()
        while len(out) < n:
            chunk = self.s.recv(n - len(out))
            if not chunk:
                raise Closed("server closed the connection")
            out += chunk
        return bytes(out)

    def closed_by_server(self, timeout=5.0):
        """True when the server closes the connection (EOF) within `timeout`."""
        self.s.settimeout(timeout)
        try:
            while True:
                if not self.s.recv(4096):
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def hello(self):
        data = self.recv_exact(18)
        magic, opts, flags = struct.unpack(">QQH", data)
        assert magic == NBD_MAGIC and opts == OPTS_MAGIC, data
        return flags

    def send_client_flags(self, flags=3):
        self.s.sendall(struct.pack(">I", flags))

    def send_option(self, opt, data=b""):
        self.s.sendall(struct.pack(">QII", OPTS_MAGIC, opt, len(data)) + data)

    def option_reply(self):
        magic, opt, typ, length = struct.unpack(">QIII", self.recv_exact(20))
        assert magic == REP_MAGIC, hex(magic)
        return opt, typ, self.recv_exact(length)

    def go(self, name=b"", opt=OPT_GO, infos=()):
        """Sends NBD_OPT_GO (or INFO); returns the list of replies up to the
        final one (ACK or an error)."""
        data = struct.pack(">I", len(name)) + name + struct.pack(">H", len(infos))
        data += b"".join(struct.pack(">H", i) for i in infos)
        self.send_option(opt, data)
        replies = []
        while True:
            o, typ, payload = self.option_reply()
            replies.append((typ, payload))
            if typ == REP_INFO and struct.unpack(">H", payload[:2])[0] == 0:
                self.size, self.flags = struct.unpack(">QH", payload[2:12])
            if typ != REP_INFO:
                return replies

    def connect(self, name=b""):
        self.hello()
        self.send_client_flags()
        replies = self.go(name)
        assert replies[-1][0] == REP_ACK, replies
        return self

    def request(self, typ, offset, length, payload=b"", flags=0):
        self.cookie += 1
        self.s.sendall(struct.pack(">IHHQQI", REQUEST_MAGIC, flags, typ, self.cookie, offset, length) + payload)
        return self.cookie

    def reply(self, cookie, read_len=0):
        magic, err, got = struct.unpack(">IIQ", self.recv_exact(16))
        assert magic == REPLY_MAGIC and got == cookie, (hex(magic), got, cookie)
        data = self.recv_exact(read_len) if err == 0 and read_len else b""
        return err, data

    def read(self, offset, length):
        return self.reply(self.request(CMD_READ, offset, length), length)

    def write(self, offset, data):
        return self.reply(self.request(CMD_WRITE, offset, len(data), data))[0]

    def flush(self):
        return self.reply(self.request(CMD_FLUSH, 0, 0))[0]

    def disconnect(self):
        self.request(CMD_DISC, 0, 0)
        self.close()
