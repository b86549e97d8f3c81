"""A host-side client for the board's raw REPL, the way host tools drive it.

It enters the raw REPL, runs code with raw paste (flow-controlled: never more
bytes in flight than the board has granted), falls back to the plain raw REPL
when the board refuses raw paste, and soft-reboots. It talks through a small
transport: a pseudo-terminal or serial device (PtyTransport), or the pipes of
a tarnwick-sim started by boardrun.Board (BoardTransport).

Only the standard library is used.
"""
import os
import select
import termios
import time


class RawReplError(Exception):
    pass


class PtyTransport:
    """A serial port given by its device path, opened in raw mode."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(self.fd)
        # The same as cfmakeraw: no echo, no line editing, no translation.
        iflag, oflag, cflag, lflag = attrs[0], attrs[1], attrs[2], attrs[3]
        iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR |
                   termios.IGNCR | termios.ICRNL | termios.IXON)
        oflag &= ~termios.OPOST
        lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
        cflag &= ~(termios.CSIZE | termios.PARENB)
        cflag |= termios.CS8
        attrs[0:4] = [iflag, oflag, cflag, lflag]
        attrs[6][termios.VMIN] = 1
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def write(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.fd, view)
            view = view[n:]

    def read_some(self, timeout):
        """Whatever bytes arrive within `timeout` seconds (b"" if none)."""
        r, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not r:
            return b""
        return os.read(self.fd, 4096)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class BoardTransport:
    """The console of a boardrun.Board (the simulator's standard streams)."""

    def __init__(self, board):
        self.board = board

    def write(self, data):
        self.board.send(data)

    def read_some(self, timeout):
        b = self.board
        deadline = time.monotonic() + timeout
        with b.lock:
            while len(b.out) <= b.pos:
                left = deadline - time.monotonic()
                if left <= 0 or not b.reader.is_alive():
                    return b""
                b.lock.wait(min(left, 0.1))
            data = bytes(b.out[b.pos:])
            b.pos = len(b.out)
            return data

    def close(self):
        pass


class RawRepl:
    BANNER = b"raw REPL; CTRL-B to exit\r\n>"

    def __init__(self, transport, timeout=30.0):
        self.t = transport
        self.timeout = timeout
        self.buf = bytearray()
        # What raw paste sent and received, for tests to look at.
        self.paste_windows = 0
        self.used_raw_paste = False

    # ---- reading ----

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        data = self.t.read_some(min(left, 0.5))
        self.buf += data
        return True

    def read_until(self, marker, timeout=None):
        """Bytes up to and including `marker`."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            i = self.buf.find(marker)
            if i >= 0:
                got = bytes(self.buf[:i + len(marker)])
                del self.buf[:i + len(marker)]
                return got
            if not self._fill(deadline):
                raise RawReplError("timed out waiting for %r; have %r" % (marker, bytes(self.buf[-200:])))

    def read_exact(self, n, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while len(self.buf) < n:
            if not self._fill(deadline):
                raise RawReplError("timed out reading %d bytes; have %r" % (n, bytes(self.buf)))
        got = bytes(self.buf[:n])
        del self.buf[:n]
        return got

    def drain(self, quiet=0.3):
        """Drops input until the board has been quiet for `quiet` seconds."""
        self.buf.clear()
        while self.t.read_some(quiet):
            pass

    # ---- the protocol ----

    def enter(self):
        """From the friendly REPL (or a running program) into the raw REPL."""
        # Interrupt whatever runs, then ask for the raw REPL.
        self.t.write(b"\r\x03\x03")
        time.sleep(0.1)
        self.drain()
        self.t.write(b"\x01")
        self.read_until(self.BANNER)

    def exit(self):
        """Back to the friendly REPL."""
        self.t.write(b"\x02")
        self.read_until(b">>> ")

    def soft_reboot(self):
        """An empty command: the board restarts into the raw REPL."""
        self.t.write(b"\x04")
        self.read_until(b"OK\r\n")
        self.read_until(b"soft reboot\r\n")
        self.read_until(self.BANNER)

    def _read_reply(self):
        out = self.read_until(b"\x04")[:-1]
        err = self.read_until(b"\x04")[:-1]
        self.read_until(b">")
        return out, err

    def exec_raw(self, source, chunk=128, pause=0.01):
        """The plain raw REPL: the text, Ctrl-D, then "OK" and the reply.
        Without flow control the text goes in small chunks."""
        if isinstance(source, str):
            source = source.encode()
        for i in range(0, len(source), chunk):
            self.t.write(source[i:i + chunk])
            time.sleep(pause)
        self.t.write(b"\x04")
        self.read_until(b"OK")
        return self._read_reply()

    def exec_paste(self, source, request=b"A"):
        """Raw paste with flow control. Returns (stdout, stderr), or None
        when the board refused raw paste."""
        if isinstance(source, str):
            source = source.encode()
        self.t.write(b"\x05" + request + b"\x01")
        head = self.read_exact(2)
        if head == b"R\x00":
            self.read_until(b">")
            return None
        if head != b"R\x01":
            raise RawReplError("unexpected raw-paste answer %r" % head)
        self.used_raw_paste = True
        window = int.from_bytes(self.read_exact(2), "little")
        # Every 0x01 from the board grants one more window of bytes; the
        # first follows the window size.
        credit = 0
        sent = 0
        stopped = False
        while sent < len(source) and not stopped:
            if credit == 0 or self.buf:
                b = self.read_exact(1)
                if b == b"\x01":
                    credit += window
                    self.paste_windows += 1
                elif b == b"\x04":
                    # The board gave up on the input (a syntax error, say).
                    stopped = True
                    break
                else:
                    raise RawReplError("unexpected byte %r during raw paste" % b)
                continue
            n = min(credit, len(source) - sent)
            self.t.write(source[sent:sent + n])
            sent += n
            credit -= n
            # Pick up grants that are already here without waiting.
            self.buf += self.t.read_some(0)
        self.t.write(b"\x04")
        if not stopped:
            # Grants may still come before the acknowledgement.
            while True:
                b = self.read_exact(1)
                if b == b"\x04":
                    break
                if b != b"\x01":
                    raise RawReplError("unexpected byte %r before the end of raw paste" % b)
        return self._read_reply()

    def exec(self, source):
        """Runs code the best way the board offers."""
        got = self.exec_paste(source)
        if got is None:
            got = self.exec_raw(source)
        return got
