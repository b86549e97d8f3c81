"""Programs that must not take the board down: whatever a program does, the
board prints what happened and carries on (no abort, no safe mode, no reboot
loop), and the supervisor's own listings keep their layout.
"""
import os
import re
import subprocess
import tempfile

from boardrun import Board, main

TIMEOUT = 30


def run_file(sim, source):
    """Runs source with --run; returns (exit status, output with \\r\\n as \\n)."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "prog.py")
        with open(path, "w") as f:
            f.write(source)
        p = subprocess.run([sim, "--run", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.replace(b"\r\n", b"\n")


def test_finaliser_alive_at_the_end_of_a_repl_run(sim):
    b = Board(sim)
    try:
        b.send(b"\r")
        b.expect(b">>> ", TIMEOUT)
        b.send(b"class D:\r")
        b.expect(b"... ", TIMEOUT)
        b.send(b"    def __del__(s): print('bye', 'x')\r\r")
        b.expect(b">>> ", TIMEOUT)
        b.send(b"d = D()\r")
        b.expect(b">>> ", TIMEOUT)
        # Ctrl-D tears the REPL's instance down: the finaliser runs, then
        # the board starts over instead of aborting.
        b.send(b"\x04")
        b.expect(b"bye x", TIMEOUT)
        b.expect(b"soft reboot", TIMEOUT)
        b.send(b"\r")
        b.expect(b">>> ", TIMEOUT)
        b.send(b"print(6 * 7)\r")
        b.expect(b"42\r\n>>> ", TIMEOUT)
    finally:
        b.close()


def test_uncaught_exceptions_whose_text_fails(sim):
    cases = [
        # The repr of the argument runs out of stack.
        ("l = []; l.append(l)\nraise ValueError(l)\n", b"ValueError"),
        # The argument's __repr__ raises.
        ("class B:\n    def __repr__(s): raise KeyError('inner')\nraise ValueError(B(), 1)\n", b"ValueError"),
        # The argument's __str__ raises (one argument prints as str).
        ("class B:\n    def __str__(s): raise KeyError('inner')\nraise ValueError(B())\n", b"ValueError"),
        # The text is larger than the heap can hold.
        ("class B:\n    def __repr__(s): return 'x' * 200000\nraise ValueError(B(), 1)\n", b"ValueError"),
    ]
    for source, name in cases:
        code, out = run_file(sim, source)
        assert code == 1, (source, code, out[-300:])
        assert b"Traceback (most recent call last):\n" in out, (source, out[-300:])
        assert name in out, (source, out[-300:])
    # sys.exit with an object whose str() raises: still exit status 1.
    code, out = run_file(sim, "import sys\nclass B:\n    def __str__(s): raise KeyError('k')\nsys.exit(B())\n")
    assert code == 1, (code, out)


def test_uncaught_exception_text_failing_as_code_py(sim):
    # Run as the program: the board must report the end of the run and wait,
    # not go to safe mode or reboot.
    b = Board(sim)
    try:
        b.send(b"\r")
        b.expect(b">>> ", TIMEOUT)
        b.send(b"\x05")  # paste mode
        b.expect(b"=== ", TIMEOUT)
        b.send(b"l = []\rl.append(l)\rraise ValueError(l)\r\x04")
        b.expect(b"ValueError", TIMEOUT)
        b.expect(b">>> ", TIMEOUT)
        b.send(b"print('alive')\r")
        b.expect(b"alive\r\n>>> ", TIMEOUT)
    finally:
        b.close()


def test_help_modules_pads_every_name(sim):
    code, out = run_file(sim, "help('modules')\n")
    assert code == 0, out
    lines = out.split(b"\n")
    end = lines.index(b"Plus any modules on the filesystem")
    rows = lines[:end]
    assert rows, out
    names = []
    for row in rows:
        # Each name is padded with spaces to the next multiple of 18 (a
        # name longer than 18 takes two widths).
        cells = re.findall(rb"\S+ +", row)
        assert b"".join(cells) == row and 1 <= len(cells) <= 4, row
        for cell in cells:
            assert len(cell) % 18 == 0 and len(cell) - len(cell.rstrip()) <= 18, row
        names.append([c.strip() for c in cells])
    # Filled column by column, sorted.
    n_rows = len(rows)
    flat = []
    for c in range(4):
        for r in range(n_rows):
            if c < len(names[r]):
                flat.append(names[r][c])
    assert flat == sorted(flat), flat
    assert b"errno" in flat and b"sys" in flat, flat


if __name__ == "__main__":
    main([
        test_finaliser_alive_at_the_end_of_a_repl_run,
        test_uncaught_exceptions_whose_text_fails,
        test_uncaught_exception_text_failing_as_code_py,
        test_help_modules_pads_every_name,
    ])
