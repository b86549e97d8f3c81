"""The console as a host meets it: the status title, line ends, result codes
of single runs, and the simulator's pseudo-terminal console with a host tool
that comes and goes.
"""
import os
import re
import subprocess
import tempfile
import time

from boardrun import Board, main, private_flash_args
from rawrepl import PtyTransport, RawRepl

TIMEOUT = 30
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)
WAIT_END = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
WAIT_BLOCK = (b"\x1b[2K\x1b[0G"
              b"Auto-reload is off.\r\n"
              b"Running in safe mode! Not running saved code.\r\n"
              b"\r\nYou are in safe mode because:\r\n"
              b"TARNWICK drive could not be found or created."
              b"\r\nPress reset to exit safe mode.\r\n"
              b"\r\n" + WAIT_END)


def test_status_title(sim):
    b = Board(sim, drive=False)
    try:
        b.send(b"\r")
        got = b.expect(b">>> ", TIMEOUT)
        version = re.search(rb"Brakmoor Tarnwick (\S+) on ", got).group(1)
        title = lambda state: b"\x1b]0;\xf0\x9f\x90\x8d" + state + b" | " + version + b"\x1b\\"
        # The REPL's title comes right before its banner.
        assert (title(b"REPL") + b"\r\nBrakmoor Tarnwick ") in got, got
        # Leaving for the raw REPL shows the end of the REPL; no title is
        # written while the raw REPL runs, and it comes back after it.
        b.send(b"\x01")
        got = b.expect(b"raw REPL; CTRL-B to exit\r\n>", TIMEOUT)
        assert got == b"\r\n" + title(b"Done") + b"raw REPL; CTRL-B to exit\r\n>", got
        b.send(b"print(1)\x04")
        got = b.expect(b"\x04>", TIMEOUT)
        assert got == b"OK1\r\n\x04\x04>", got
        b.send(b"\x02")
        got = b.expect(b">>> ", TIMEOUT)
        assert got.startswith(b"\r\n") and title(b"REPL") in got and TITLE.findall(got) == [title(b"REPL")], got
    finally:
        b.close()


def run_file(sim, text):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        r = subprocess.run([sim, "--run", path], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return r.returncode, r.stdout
    finally:
        os.unlink(path)


def sys_available(sim):
    return run_file(sim, "import sys\n")[0] == 0


def test_result_codes(sim):
    cases = [
        ("print('a\\r\\nb\\n')\n", 0, b"a\r\nb\r\n\r\n"),
        ("raise SystemExit(3)\n", 3, b""),
        ("raise SystemExit\n", 0, b""),
        # Only the low 8 bits of the value count.
        ("raise SystemExit(0x803)\n", 3, b""),
        ("raise SystemExit('why')\n", 1, b"why\r\n"),
        ("def f():\n    raise ValueError(7)\nf()\n", 1, None),
    ]
    if sys_available(sim):
        cases.append(("import sys\nsys.exit(3)\n", 3, b""))
    for text, code, out in cases:
        rc, got = run_file(sim, text)
        assert rc == code, (text, rc, got)
        if out is not None:
            assert got == out, (text, got)
    rc, got = run_file(sim, "def f():\n    raise ValueError(7)\nf()\n")
    assert got.startswith(b"Traceback (most recent call last):\r\n") and got.endswith(b"ValueError: 7\r\n"), got
    assert b", line 2, in f\r\n" in got, got


class PtyBoard:
    """tarnwick-sim with its console on a pseudo-terminal."""

    def __init__(self, sim):
        self.proc = subprocess.Popen([sim, "--console", "pty", *private_flash_args([], drive=False)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        line = self.proc.stdout.readline()
        m = re.fullmatch(rb"console: (\S+)\n", line)
        assert m, line
        self.path = m.group(1).decode()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def test_pty_console(sim):
    board = PtyBoard(sim)
    host = None
    try:
        assert os.path.exists(board.path), board.path
        host = PtyTransport(board.path)
        r = RawRepl(host, timeout=TIMEOUT)
        got = r.read_until(WAIT_END)
        assert TITLE.sub(b"", got).endswith(WAIT_BLOCK), got

        # The host goes away during the wait and comes back: the status
        # block is shown again.
        host.close()
        time.sleep(1)
        host = PtyTransport(board.path)
        r = RawRepl(host, timeout=TIMEOUT)
        got = r.read_until(WAIT_END)
        assert got == WAIT_BLOCK, got

        # A key: the REPL. Then raw paste over the pty with flow control.
        host.write(b"\r")
        r.read_until(b">>> ")
        r.enter()
        src = "".join("a%d = %d\n" % (i, i) for i in range(150)) + "print(sum(a%d for _ in [0]) + a149)\n" % 0
        out, err = r.exec(src)
        assert r.used_raw_paste and r.paste_windows >= len(src) // 128, r.paste_windows
        assert (out, err) == (b"149\r\n", b""), (out, err)
        r.soft_reboot()
        out, err = r.exec_raw("print('again')")
        assert (out, err) == (b"again\r\n", b""), (out, err)
        r.exit()
    finally:
        if host is not None:
            host.close()
        board.close()


if __name__ == "__main__":
    main([test_status_title, test_result_codes, test_pty_console])
