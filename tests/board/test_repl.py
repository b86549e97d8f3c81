"""The friendly REPL as a person at a terminal meets it: the exact bytes the
board echoes and redraws for typing, editing, history, auto-indent, tab
completion, paste mode and the control keys.

Without a drive the board boots into safe mode, which still offers the REPL:
a key sent at once takes the board from the wait straight into it.
"""
import re

from boardrun import Board, main

TIMEOUT = 30
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)


def strip_titles(data):
    return TITLE.sub(b"", data)


def repl_board(sim, *args):
    b = Board(sim, args, drive=False)
    b.send(b"\r")
    got = strip_titles(b.expect(b">>> ", TIMEOUT))
    assert re.fullmatch(rb"\r\nBrakmoor Tarnwick \S+ on \d{4}-\d\d-\d\d; Sprig RP2040 with rp2040\r\n>>> ", got), got
    return b


def exchange(b, steps):
    """Sends each input and checks that the board answers with exactly the
    given bytes (nothing before them)."""
    for send, want in steps:
        b.send(send)
        got = b.expect(want, TIMEOUT)
        assert got == want, (send, want, got)


def test_expressions_and_statements(sim):
    b = repl_board(sim)
    try:
        exchange(b, [
            (b"1 + 2\r", b"1 + 2\r\n3\r\n>>> "),
            (b"x = 5\r", b"x = 5\r\n>>> "),
            (b"x * 2\r", b"x * 2\r\n10\r\n>>> "),
            (b"'a' + 'b'\r", b"'a' + 'b'\r\n'ab'\r\n>>> "),
            (b"None\r", b"None\r\n>>> "),
            (b"print('a\\r\\nb\\n')\r", b"print('a\\r\\nb\\n')\r\na\r\nb\r\n\r\n>>> "),
            (b"nope\r", b"nope\r\nTraceback (most recent call last):\r\n"
                        b"  File \"<stdin>\", line 1, in <module>\r\n"
                        b"NameError: name 'nope' isn't defined\r\n>>> "),
            (b"1 +\r", b"1 +\r\nTraceback (most recent call last):\r\n"
                       b"  File \"<stdin>\", line 1\r\nSyntaxError: invalid syntax\r\n>>> "),
            # An open bracket continues; brackets inside a string do not.
            (b"t = (1,\r", b"t = (1,\r\n... "),
            (b"2)\r", b"2)\r\n>>> "),
            (b"t\r", b"t\r\n(1, 2)\r\n>>> "),
            (b"s = \"((\"\r", b"s = \"((\"\r\n>>> "),
            (b"s\r", b"s\r\n'(('\r\n>>> "),
            # Enter on an empty line only prompts again.
            (b"\r", b"\r\n>>> "),
        ])
    finally:
        b.close()


def test_auto_indent(sim):
    b = repl_board(sim)
    try:
        exchange(b, [
            # Indented after ":", kept for the next line, kept once more for
            # a blank line, and dropped after two blank lines.
            (b"for i in range(3):\r", b"for i in range(3):\r\n...     "),
            (b"print(i)\r", b"print(i)\r\n...     "),
            (b"\r", b"\r\n...     "),
            (b"\r", b"\r\n... "),
            (b"\r", b"\r\n0\r\n1\r\n2\r\n>>> "),
            # One Backspace takes the four automatic spaces; then an empty
            # line ends the statement at once.
            (b"for i in range(2):\r", b"for i in range(2):\r\n...     "),
            (b"print(i)\r", b"print(i)\r\n...     "),
            (b"\x7f", b"\b\b\b\b\x1b[K"),
            (b"\r", b"\r\n0\r\n1\r\n>>> "),
            # A space right after the automatic indent stands for itself:
            # three of the four spaces go, and auto-indent is off for the
            # rest of the statement (pasted text brings its own).
            (b"if True:\r", b"if True:\r\n...     "),
            (b" ", b"\b\b\b\x1b[K"),
            (b"y = 1\r", b"y = 1\r\n... "),
            (b"\r", b"\r\n>>> "),
            (b"y\r", b"y\r\n1\r\n>>> "),
            # Likewise a Tab right after it is swallowed.
            (b"while False:\r", b"while False:\r\n...     "),
            (b"\tpass\r", b"pass\r\n... "),
            (b"\r", b"\r\n>>> "),
            # Ctrl-C abandons a statement on a continuation line.
            (b"def f():\r", b"def f():\r\n...     "),
            (b"return 1\x03", b"return 1\r\n>>> "),
            (b"f\r", b"f\r\nTraceback (most recent call last):\r\n"
                     b"  File \"<stdin>\", line 1, in <module>\r\nNameError: name 'f' isn't defined\r\n>>> "),
        ])
    finally:
        b.close()


def test_history(sim):
    b = repl_board(sim)
    try:
        # Nine entries: the oldest ("10") is pushed out of the eight slots.
        for n in range(10, 19):
            exchange(b, [(b"%d\r" % n, b"%d\r\n%d\r\n>>> " % (n, n))])
        up = b"\x1b[A"
        down = b"\x1b[B"
        steps = [(up, b"18")]
        for n in range(17, 10, -1):
            steps.append((up, b"\b\b%d" % n))
        exchange(b, steps)
        # Up past the oldest entry does nothing; Down goes back newer, and
        # past the newest to an empty line.
        b.send(up)
        exchange(b, [
            (down, b"\b\b12"),
            (up, b"\b\b11"),
            (b"\r", b"\r\n11\r\n>>> "),
            (up, b"11"),
            (down, b"\b\b\x1b[K"),
            (b"7\r", b"7\r\n7\r\n>>> "),
            # A line equal to the newest entry is not stored twice.
            (b"7\r", b"7\r\n7\r\n>>> "),
            (up + up, b"7\b11"),
            (b"\x03", b"\r\n>>> "),
        ])
    finally:
        b.close()


def test_cursor_and_deletion(sim):
    b = repl_board(sim)
    try:
        exchange(b, [
            (b"12345", b"12345"),
            (b"\x1b[D\x1b[D", b"\b\b"),
            (b"9", b"945\b\b"),
            (b"\x08", b"\b\x1b[K45\b\b"),
            (b"\x1b[H", b"\b\b\b"),
            (b"\x1b[3~", b"\x1b[K2345\b\b\b\b"),
            (b"\x1b[C", b"2"),
            (b"\x05", b"345"),
            (b"+100000", b"+100000"),
            (b"\x01", b"\x1b[11D"),
            (b"\x1b[F", b"2345+100000"),
            (b"\x1b[1~", b"\x1b[11D"),
            (b"\x1b[4~", b"2345+100000"),
            (b"\x1bOH", b"\x1b[11D"),
            (b"\x1bOF", b"2345+100000"),
            (b"\x7f\x7f", b"\b\x1b[K\b\x1b[K"),
            (b"\r", b"\r\n3345\r\n>>> "),
            # Ctrl-L clears the screen and draws the line again.
            (b"ab\x1b[D\x0c", b"ab\b\x1b[;H\x1b[2J>>> ab\b"),
            (b"\x03", b"\r\n>>> "),
            # A character of several bytes is one step on screen.
            (b"'\xc3\xa9\xe2\x82\xac'", b"'\xc3\xa9\xe2\x82\xac'"),
            (b"\x1b[D\x1b[D\x7f", b"\b\b\b\x1b[K\xe2\x82\xac'\b\b"),
            (b"\r", b"\r\n'\xe2\x82\xac'\r\n>>> "),
        ])
    finally:
        b.close()


def test_unknown_escape_sequences_are_dropped_whole(sim):
    b = repl_board(sim)
    try:
        # Keys whose sequences carry parameters or intermediates (Ctrl-Left,
        # Ctrl-Right, F5, F12, Shift-Up, a bracketed-paste marker, a cursor
        # report) leave nothing in the line and do not move the cursor.
        unknown = [b"\x1b[1;5D", b"\x1b[1;5C", b"\x1b[15~", b"\x1b[24~", b"\x1b[1;2A", b"\x1b[200~",
                   b"\x1b[12;40R", b"\x1b[?25h", b"\x1b[5~", b"\x1bOP"]
        exchange(b, [(b"12", b"12")])
        for seq in unknown:
            b.send(seq)
        exchange(b, [
            (b"3", b"3"),
            (b"\x1b[D", b"\b"),
            (b"\x1b[1;5D\x1b[15~4", b"43\b"),
            (b"\r", b"\r\n1243\r\n>>> "),
        ])
    finally:
        b.close()


def test_tab_completion(sim):
    b = repl_board(sim)
    try:
        exchange(b, [
            # A unique completion.
            (b"pri\t", b"pri" + b"nt"),
            (b"(5)\r", b"(5)\r\n5\r\n>>> "),
            # "imp" at the start of a line is completed to "import ".
            (b"imp\t", b"imp" + b"ort "),
            # Then module names.
            (b"sy\t", b"sy" + b"s"),
            (b"\r", b"\r\n>>> "),
            (b"sys.ex\t", b"sys.ex" + b"it"),
            (b"\x03", b"\r\n>>> "),
        ])
        for i in range(1, 6):
            exchange(b, [(b"zq_var_%d = %d\r" % (i, i), b"zq_var_%d = %d\r\n>>> " % (i, i))])
        exchange(b, [
            # The common part first, then a listing in 16-column cells on
            # lines of at most 64 columns, then the line again.
            (b"zq\t", b"zq_var_"),
            (b"\t", b"\r\nzq_var_1        zq_var_2        zq_var_3        zq_var_4\r\n"
                    b"zq_var_5\r\n>>> zq_var_"),
            (b"3\r", b"3\r\n3\r\n>>> "),
            # Attributes of an object.
            (b"s = 'a'\r", b"s = 'a'\r\n>>> "),
            (b"s.upp\t", b"s.upp" + b"er"),
            (b"()\r", b"()\r\n'A'\r\n>>> "),
            # Tab after white space inserts four spaces; no match does nothing.
            (b"x = \t", b"x =     "),
            (b"zzqqy\t", b"zzqqy"),
            (b"\x03", b"\r\n>>> "),
        ])
    finally:
        b.close()


def test_control_keys(sim):
    b = repl_board(sim)
    try:
        exchange(b, [
            (b"\x03", b"\r\n>>> "),
            (b"abc\x03", b"abc\r\n>>> "),
            # Ctrl-D with text does nothing.
            (b"12\x04", b"12"),
            (b"\r", b"\r\n12\r\n>>> "),
            # Ctrl-B on an empty line: the banner again.
            (b"\x02", b"\r\n\r\n"),
        ])
        got = b.expect(b">>> ", TIMEOUT)
        assert got.startswith(b"Brakmoor Tarnwick ") and got.endswith(b"\r\n>>> "), got
        # A loop is stopped by Ctrl-C; what was typed meanwhile is dropped.
        exchange(b, [(b"def spin():\r", b"def spin():\r\n...     "),
                     (b"print('go')\r", b"print('go')\r\n...     "),
                     (b"while True:\r", b"while True:\r\n...         "),
                     (b"pass\r", b"pass\r\n...         "),
                     (b"\r", b"\r\n...         "),
                     (b"\r", b"\r\n... "),
                     (b"\r", b"\r\n>>> "),
                     # "go" shows the loop runs, with Ctrl-C armed.
                     (b"spin()\r", b"spin()\r\ngo\r\n")])
        b.send(b"print('lost')\r")
        b.send(b"\x03")
        got = b.expect(b">>> ", TIMEOUT)
        assert re.match(rb"Traceback \(most recent call last\):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
                        rb"  File \"<stdin>\", line [34], in spin\r\n", got), got
        assert b"KeyboardInterrupt" in got and b"lost" not in got, got
        exchange(b, [(b"1\r", b"1\r\n1\r\n>>> ")])
        # Ctrl-D on an empty line: a soft reboot (and, in safe mode, the
        # wait again).
        b.send(b"\x04")
        got = strip_titles(b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n", TIMEOUT))
        assert got.startswith(b"\r\nsoft reboot\r\n"), got
    finally:
        b.close()


def test_paste_mode(sim):
    b = repl_board(sim)
    head = b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
    try:
        exchange(b, [
            (b"\x05", head),
            (b"def f():\r", b"def f():\r\n=== "),
            (b"    return 41 + 1\r", b"    return 41 + 1\r\n=== "),
            (b"print(f())\r", b"print(f())\r\n=== "),
            (b"\x04", b"\r\n42\r\n>>> "),
            # Ctrl-C cancels: nothing runs.
            (b"\x05", head),
            (b"print('no')", b"print('no')"),
            (b"\x03", b"\r\n>>> "),
            (b"f()\r", b"f()\r\n42\r\n>>> "),
        ])
    finally:
        b.close()


def test_paste_too_long_for_the_heap(sim):
    b = repl_board(sim, "--heap-size", "8k")
    try:
        b.send(b"\x05")
        b.expect(b"=== ", TIMEOUT)
        # Much more than the heap holds: a MemoryError is reported, the rest
        # of the paste is dropped up to its Ctrl-D, and the prompt works.
        # Paste mode has no flow control and the board drops what does not
        # fit its receive queue, so, like a careful terminal, send one line
        # at a time and wait for its echo.
        line = b"#" + b"y" * 100 + b"\r"
        for _ in range(4000):
            b.send(line)
            got = b.expect_any([b"=== ", b"MemoryError"], TIMEOUT)
            if got.endswith(b"MemoryError"):
                b.pos -= len(b"MemoryError")
                break
        b.send(b"print('after')\r\x04")
        b.expect(b"MemoryError", TIMEOUT)
        got = b.expect(b">>> ", TIMEOUT)
        assert b"after" not in got, got
        exchange(b, [(b"1 + 1\r", b"1 + 1\r\n2\r\n>>> ")])
    finally:
        b.close()


if __name__ == "__main__":
    main([test_expressions_and_statements, test_auto_indent, test_history, test_cursor_and_deletion,
          test_unknown_escape_sequences_are_dropped_whole, test_tab_completion, test_control_keys, test_paste_mode, test_paste_too_long_for_the_heap])
