"""The USB serial ports as a host sees them: boot.py decides with usb_cdc
which ports exist; the data port is a second pseudo-terminal (--data pty)
that a host opens like the console, with pyserial where it is installed."""
import os
import re
import subprocess
import sys
import tempfile
import time

from boardrun import Board, main
from rawrepl import PtyTransport

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from workbench import Workbench  # noqa: E402

TIMEOUT = 30

try:
    import serial  # pyserial
except ImportError:
    serial = None


class Port:
    """A serial port opened the way a host program would: pyserial when
    it is there, else the device in raw mode."""

    def __init__(self, path):
        if serial is not None:
            self.s = serial.Serial(path, 115200, timeout=0.1)
            self.t = None
        else:
            self.s = None
            self.t = PtyTransport(path)

    def write(self, data):
        if self.s:
            self.s.write(data)
            self.s.flush()
        else:
            self.t.write(data)

    def read_until(self, text, timeout=TIMEOUT):
        got = b""
        deadline = time.monotonic() + timeout
        while text not in got:
            if time.monotonic() > deadline:
                raise AssertionError("expected %r, got %r" % (text, got))
            got += self.s.read(4096) if self.s else self.t.read_some(0.1)
        return got

    def read_for(self, seconds):
        got = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got += self.s.read(4096) if self.s else self.t.read_some(0.1)
        return got

    def close(self):
        if self.s:
            self.s.close()
        else:
            self.t.close()


def board_with_files(sim, files, *args):
    """Writes the files onto a fresh drive, then boots the board with its
    ports on pseudo-terminals; returns the board, its host paths and the
    temporary folder."""
    d = tempfile.TemporaryDirectory()
    flash = os.path.join(d.name, "flash.img")
    setup = os.path.join(d.name, "setup.py")
    with open(setup, "w") as f:
        for name, text in files.items():
            f.write("f = open(%r, 'w')\nf.write(%r)\nf.close()\n" % (name, text))
    subprocess.run([sim, "--flash", flash, "--run", setup], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, timeout=TIMEOUT)
    sock = os.path.join(d.name, "bench.sock")
    board = Board(sim, ["--flash", flash, "--console", "pty", "--data", "pty", "--control", sock, *args])
    paths = {}
    deadline = time.monotonic() + TIMEOUT
    while len(paths) < 3:
        assert time.monotonic() < deadline, bytes(board.out)
        paths = dict(re.findall(r"^(console|data|control): (\S+)$", bytes(board.out).decode(), re.M))
        time.sleep(0.02)
    return board, paths, d


ECHO = (
    "import usb_cdc\n"
    "d = usb_cdc.data\n"
    "c = usb_cdc.console\n"
    "print('ports', type(d).__name__, d is not c, d.connected)\n"
    "c.timeout = 0.5\n"
    "print('timeout', c.timeout, d.timeout, d.write_timeout)\n"
    "d.timeout = 0.05\n"
    "print('empty', d.read(4))\n"
    "got = b''\n"
    "while not got.endswith(b'END'):\n"
    "    chunk = d.read(d.in_waiting or 1)\n"
    "    got += chunk\n"
    "    d.write(chunk)\n"
    "print('echoed', len(got), 3 in got)\n"
    "d.timeout = None\n"
    "print('waiting for ever')\n"
    "d.read(10)\n"
)


def test_data_port_round_trip(sim):
    """boot.py enables the data port; code.py echoes what the host sends on
    it, binary bytes included (a 0x03 there is data, not Ctrl-C), while the
    console shows the program's prints."""
    board, paths, d = board_with_files(sim, {
        "/boot.py": "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n",
        "/code.py": ECHO,
    })
    con = data = None
    try:
        with Workbench(paths["control"]) as wb:
            assert wb.ports() == {"console": paths["console"], "data": paths["data"]}
        con = Port(paths["console"])
        data = Port(paths["data"])
        got = con.read_until(b"empty b''")
        assert b"ports Serial True True" in got, got
        assert b"timeout 0.5 None None" in got, got
        # More than the receive queue holds: the host is held back, not
        # dropped.
        payload = bytes(range(256)) * 8 + b"hello\x03world END"
        data.write(payload)
        echo = data.read_until(b"END")
        assert echo == payload, echo
        got = con.read_until(b"waiting for ever")
        assert b"echoed %d True" % len(payload) in got, got
        assert b"KeyboardInterrupt" not in got, got
        # A read with no time limit still ends with Ctrl-C on the console.
        time.sleep(0.2)
        con.write(b"\x03")
        got = con.read_until(b"Press any key to enter the REPL.")
        assert b"KeyboardInterrupt" in got, got
    finally:
        for p in (con, data):
            if p:
                p.close()
        board.close()
        d.cleanup()


def test_console_disabled_in_boot_py(sim):
    """usb_cdc.disable() in boot.py: the board has no console (nothing comes
    out of it, and the data port is not there either), yet code.py runs, as
    the workbench sees on its pin."""
    board, paths, d = board_with_files(sim, {
        "/boot.py": "import usb_cdc\nusb_cdc.disable()\n",
        "/code.py": ("import board, digitalio, usb_cdc\n"
                     "print('this goes nowhere')\n"
                     "pin = digitalio.DigitalInOut(board.D6)\n"
                     "pin.switch_to_output(usb_cdc.console is None and usb_cdc.data is None)\n"
                     "while True:\n"
                     "    pass\n"),
    })
    con = None
    try:
        con = Port(paths["console"])
        wb = Workbench(paths["control"])
        deadline = time.monotonic() + TIMEOUT
        while wb.pin("D6")["mode"] != "output":
            assert time.monotonic() < deadline, "code.py never drove D6"
            time.sleep(0.05)
        assert wb.pin("D6")["level"] == 1
        wb.close()
        assert con.read_for(1.0) == b""
    finally:
        if con:
            con.close()
        board.close()
        d.cleanup()


def test_default_ports(sim):
    """Without boot.py asking, usb_cdc.data is None and the console is a
    Serial object; nothing the host sends on the data pty reaches a program."""
    board, paths, d = board_with_files(sim, {
        "/code.py": ("import usb_cdc\n"
                     "print('default', usb_cdc.data, type(usb_cdc.console).__name__)\n"),
    })
    con = None
    try:
        con = Port(paths["console"])
        got = con.read_until(b"Press any key to enter the REPL.")
        assert b"default None Serial" in got, got
    finally:
        if con:
            con.close()
        board.close()
        d.cleanup()


if __name__ == "__main__":
    main([test_data_port_round_trip, test_console_disabled_in_boot_py, test_default_ports])
