"""The raw REPL as host tools use it: framing of replies, leaving and
re-entering, soft reboot into the raw REPL, and raw paste with flow control.

Without a drive the board boots into safe mode, which still offers the REPL:
a key sent at once takes the board from the wait straight into it.
"""
import re

from boardrun import Board, main
from rawrepl import BoardTransport, RawRepl

TIMEOUT = 30
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)
BANNER = b"raw REPL; CTRL-B to exit\r\n>"


def strip_titles(data):
    return TITLE.sub(b"", data)


def raw_board(sim, *args):
    b = Board(sim, args, drive=False)
    b.send(b"\r")
    b.expect(b">>> ", TIMEOUT)
    b.send(b"\x01")
    # Leaving the friendly REPL updates the title; the raw REPL writes none.
    got = strip_titles(b.expect(BANNER, TIMEOUT))
    assert got == b"\r\n" + BANNER, got
    return b


def command(b, text):
    """Sends one plain raw-REPL command and returns the whole reply up to
    the next prompt."""
    b.send(text + b"\x04")
    return b.expect(b"\x04>", TIMEOUT)


def test_replies_are_framed(sim):
    b = raw_board(sim)
    try:
        # (command, exact reply): output, 0x04, error text, 0x04, prompt.
        cases = [
            (b"print(1)", b"OK1\r\n\x04\x04>"),
            (b"print('a\\r\\nb\\n')", b"OKa\r\nb\r\n\r\n\x04\x04>"),
            (b"x", b"OK\x04Traceback (most recent call last):\r\n"
                   b"  File \"<stdin>\", line 1, in <module>\r\n"
                   b"NameError: name 'x' isn't defined\r\n\x04>"),
            (b"print('out')\nraise ValueError('bad')",
             b"OKout\r\n\x04Traceback (most recent call last):\r\n"
             b"  File \"<stdin>\", line 2, in <module>\r\n"
             b"ValueError: bad\r\n\x04>"),
            # Every byte value except the control codes is taken as text.
            (b"s = '\xc3\xa9\x7f'\nprint(len(s), ord(s[0]))", b"OK2 233\r\n\x04\x04>"),
            # A variable survives from one command to the next.
            (b"y = 40", b"OK\x04\x04>"),
            (b"print(y + 2)", b"OK42\r\n\x04\x04>"),
        ]
        for text, want in cases:
            got = command(b, text)
            assert got == want, (text, got)

        # Ctrl-C stops a running command: KeyboardInterrupt in the error part.
        b.send(b"print('go')\nwhile True:\n    pass\x04")
        assert b.expect(b"OKgo\r\n", TIMEOUT) == b"OKgo\r\n"
        b.send(b"\x03")
        got = b.expect(b"\x04>", TIMEOUT)
        assert re.match(rb"\x04Traceback \(most recent call last\):\r\n  File \"<stdin>\", line [23]", got), got
        assert b"KeyboardInterrupt" in got, got
        # Ctrl-C drops what was typed so far, without a word.
        got = command(b, b"garbage here\x03print(2)")
        assert got == b"OK2\r\n\x04\x04>", got
        # Ctrl-A prints the banner again, with the command so far dropped.
        b.send(b"junk\x01")
        got = b.expect(BANNER, TIMEOUT)
        assert got == BANNER, got
        got = command(b, b"print(3)")
        assert got == b"OK3\r\n\x04\x04>", got
        # Ctrl-B: back to the friendly REPL (a new interpreter).
        b.send(b"\x02")
        got = strip_titles(b.expect(b">>> ", TIMEOUT))
        assert got.startswith(b"\r\n\r\nBrakmoor Tarnwick ") and got.endswith(b"\r\n>>> "), got
    finally:
        b.close()


def test_soft_reboot_comes_back_raw(sim):
    b = raw_board(sim)
    try:
        assert command(b, b"a = 1") == b"OK\x04\x04>"
        # An empty command soft-reboots; the raw REPL mode survives it and
        # the program is not run.
        b.send(b"\x04")
        got = b.expect(BANNER, TIMEOUT)
        assert got == b"OK\r\nsoft reboot\r\n" + BANNER, got
        got = command(b, b"print(a)")
        assert b"NameError: name 'a' isn't defined" in got, got
        # SystemExit ends the raw REPL too: a soft reboot, then raw again.
        b.send(b"print('bye')\nraise SystemExit\x04")
        got = b.expect(BANNER, TIMEOUT)
        assert got == b"OKbye\r\n\x04\x04soft reboot\r\n" + BANNER, got
    finally:
        b.close()


def program(n_lines):
    lines = ["total = 0"]
    for i in range(n_lines):
        lines.append("v%d = '%s'  # padding to make the text long" % (i, "x" * (i % 7)))
        lines.append("total += %d + len(v%d)" % (i, i))
    lines.append("print('total', total)")
    return "\n".join(lines) + "\n"


def test_raw_paste(sim):
    b = raw_board(sim)
    r = RawRepl(BoardTransport(b), timeout=TIMEOUT)
    try:
        n = 60
        src = program(n)
        assert len(src) > 8 * 128
        out, err = r.exec_paste(src)
        expected = sum(i + i % 7 for i in range(n))
        assert (out, err) == (b"total %d\r\n" % expected, b""), (out, err)
        assert r.paste_windows >= len(src) // 128, r.paste_windows

        # A syntax error early in a long text: the board ends the transfer
        # at once (0x04), drops the rest, and reports the error.
        bad = "x = (\n" + "]\n" + program(30)
        out, err = r.exec_paste(bad)
        assert out == b"" and b"SyntaxError" in err, (out, err)
        # The prompt works afterwards.
        assert r.exec_paste("print(7 * 6)") == (b"42\r\n", b"")

        # Ctrl-C during the transfer: acknowledged, then KeyboardInterrupt.
        b.send(b"\x05A\x01")
        head = r.read_exact(5)
        assert head == b"R\x01\x80\x00\x01", head
        b.send(b"print('never')\n\x03")
        got = r.read_until(b"\x04>")
        assert got.startswith(b"\x04\x04") and b"KeyboardInterrupt" in got and b"never" not in got, got

        # SystemExit from raw-paste code leaves the raw REPL (soft reboot).
        b.send(b"\x05A\x01")
        assert r.read_exact(5) == b"R\x01\x80\x00\x01"
        b.send(b"raise SystemExit(3)\x04")
        got = r.read_until(BANNER)
        assert got == b"\x04\x04\x04soft reboot\r\n" + BANNER, got
    finally:
        b.close()


def test_raw_paste_refused_and_fallback(sim):
    b = raw_board(sim)
    r = RawRepl(BoardTransport(b), timeout=TIMEOUT)
    try:
        b.send(b"\x05B\x01")
        got = b.expect(b">", TIMEOUT)
        assert got == b"R\x00>", got
        assert r.exec_paste("print(1)", request=b"B") is None
        # The client falls back to the plain raw REPL.
        out, err = r.exec_raw(program(20))
        assert out.startswith(b"total ") and err == b"", (out, err)
    finally:
        b.close()


def test_command_too_long_for_the_heap(sim):
    b = raw_board(sim, "--heap-size", "8k")
    r = RawRepl(BoardTransport(b), timeout=TIMEOUT)
    try:
        # Far more than the heap holds, sent with raw paste so that no byte
        # is lost: reported as a MemoryError in the reply's error part, and
        # the board keeps its prompt.
        text = b"x = '" + b"y" * 300 * 1024 + b"'"
        out, err = r.exec_paste(text)
        assert out == b"" and b"MemoryError" in err, (out, err[:300])
        assert r.exec_raw("print('still here')") == (b"still here\r\n", b"")
    finally:
        b.close()


if __name__ == "__main__":
    main([test_replies_are_framed, test_soft_reboot_comes_back_raw, test_raw_paste,
          test_raw_paste_refused_and_fallback, test_command_too_long_for_the_heap])
