"""The pseudo-terminal console as serial terminal programs use it, through
pyserial: a paste that lands in one piece, a host that leaves during the
wait and comes back, and a host that closes while a program prints.
"""
import re
import subprocess
import time

from boardrun import main
from rawrepl import PtyTransport

try:
    import serial
except ImportError:  # tools/setup.sh installs it; without it, plain opens
    serial = None

TIMEOUT = 60
WAIT_END = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


class PtyBoard:
    """tarnwick-sim with its console on a pseudo-terminal."""

    def __init__(self, sim):
        self.proc = subprocess.Popen([sim, "--console", "pty"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        m = re.fullmatch(rb"console: (\S+)\n", line)
        assert m, line
        self.path = m.group(1).decode()

    def open(self):
        if serial is None:
            return PlainPort(self.path)
        return serial.Serial(self.path, 115200, timeout=0.1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class PlainPort(PtyTransport):
    """The port opened with plain open() and raw settings, as picocom and
    tio do, behind the few pyserial calls these tests use."""

    def read(self, n):
        return self.read_some(0.1)


def read_until(port, text, timeout=TIMEOUT):
    """What the port gives until `text` has come (perhaps a little more)."""
    got = bytearray()
    deadline = time.monotonic() + timeout
    while text not in got:
        if time.monotonic() > deadline:
            raise AssertionError("expected %r, got %r" % (text, bytes(got[-400:])))
        got += port.read(4096)
    return bytes(got)


def read_for(port, seconds):
    got = bytearray()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got += port.read(4096)
    return bytes(got)


def to_repl(port):
    read_until(port, WAIT_END)
    port.write(b"\r")
    read_until(port, b">>> ")


def test_paste_through_the_pty_arrives_whole(sim):
    board = PtyBoard(sim)
    port = board.open()
    try:
        to_repl(port)
        # 10 KiB in paste mode, written in one go as a terminal pastes.
        lines = ["v%d = %d" % (i, i * 3) for i in range(1000)]
        port.write(b"\x05" + "\r".join(lines).encode() + b"\rprint(v999, len([1 for _ in range(1000)]))\r\x04")
        got = read_until(port, b"2997 1000\r\n>>> ")
        echoed = got.split(b"\r\n=== ")[1:1001]
        assert echoed == [l.encode() for l in lines], echoed[:3]
        # The raw REPL without raw paste: program and Ctrl-D together.
        port.write(b"\x01")
        read_until(port, b"raw REPL; CTRL-B to exit\r\n>")
        program = "".join("w%d = %d\n" % (i, i) for i in range(20)) + "print(w19 * 2)\n"
        assert len(program) > 128
        port.write(program.encode() + b"\x04")
        assert read_until(port, b"\x04>").endswith(b"OK38\r\n\x04\x04>")
    finally:
        port.close()
        board.close()


def test_host_that_comes_back_during_the_wait_sees_the_status_again(sim):
    board = PtyBoard(sim)
    port = board.open()
    try:
        read_until(port, WAIT_END)
        for pause in (0.3, 1.5):
            # Well inside the wait's five-second sleep.
            port.close()
            time.sleep(pause)
            port = board.open()
            got = read_until(port, WAIT_END, timeout=3)
            assert got.startswith(b"\x1b[2K\x1b[0G"), got
        port.write(b"\r")
        read_until(port, b">>> ")
    finally:
        port.close()
        board.close()


def test_next_host_gets_nothing_from_before_the_close(sim):
    board = PtyBoard(sim)
    port = board.open()
    try:
        to_repl(port)
        port.write(b"exec('i = 0\\nwhile True:\\n i += 1\\n print(\"%08d\" % i)')\r")
        seen = read_for(port, 1.0)
        numbers = re.findall(rb"^(\d{8})\r$", seen, re.M)
        assert len(numbers) > 10, seen[-200:]
        last = int(numbers[-1])
        # Stop reading: the terminal's buffer fills and the board waits.
        # Then the terminal closes with all that unread.
        time.sleep(1.0)
        port.close()
        time.sleep(1.0)
        # Opened as terminal programs open it, without flushing its input
        # first (pyserial's open would hide stale bytes).
        port = PlainPort(board.path)
        fresh = read_for(port, 1.0)
        numbers = [int(n) for n in re.findall(rb"^(\d{8})\r$", fresh, re.M)]
        assert numbers, fresh[:200]
        # Output kept from before the close would continue right after the
        # last line read.
        assert min(numbers) > last + 50, (last, fresh[:200])
        assert fresh.index(b"%08d" % numbers[0]) <= 10, fresh[:200]
        port.write(b"\x03")
        read_until(port, b"KeyboardInterrupt: \r\n>>> ")
    finally:
        port.close()
        board.close()


if __name__ == "__main__":
    main([
        test_paste_through_the_pty_arrives_whole,
        test_host_that_comes_back_during_the_wait_sees_the_status_again,
        test_next_host_gets_nothing_from_before_the_close,
    ])
