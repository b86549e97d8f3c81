"""Console input that arrives faster than the board takes it: a paste or a
host tool's program lands in one piece, much larger than the board's receive
queue. The link is flow-controlled, so every byte must arrive, in order, in
paste mode, the plain raw REPL and the friendly REPL alike; and Ctrl-C still
stops a program that reads nothing while its input waits.
"""
import re

from boardrun import Board, main

TIMEOUT = 120
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)
SIZES = (1024, 10 * 1024, 100 * 1024)


def repl_board(sim):
    b = Board(sim)
    b.send(b"\r")
    b.expect(b">>> ", TIMEOUT)
    return b


def statements(size):
    """Lines of Python adding up numbers, about `size` bytes in all, and the
    total they add up to."""
    lines = []
    total = 0
    n = 0
    length = 0
    while length < size:
        v = 1000 + n * 7 % 9000
        line = "t += %d" % v
        lines.append(line)
        total += v
        length += len(line) + 1
        n += 1
    return lines, total


def comment_block(size):
    """Comment lines of about `size` bytes in all: text that must be echoed
    byte for byte and costs the board nothing to run."""
    body = []
    length = 0
    while length < size:
        line = "# %06d %s" % (len(body), "abcdefghij" * 5)
        body.append(line)
        length += len(line) + 1
    return body


def board_still_answers(b):
    b.send(b"6 * 7\r")
    b.expect(b"6 * 7\r\n42\r\n>>> ", TIMEOUT)


def test_paste_mode_takes_big_pastes_whole(sim):
    b = repl_board(sim)
    try:
        for size in SIZES:
            body = comment_block(size)
            k = len(body)
            body.append("print('lines', %d)" % k)
            b.send(b"\x05")
            b.expect(b"=== ", TIMEOUT)
            b.send("\r".join(body).encode() + b"\r\x04")
            got = b.expect_any([b"lines %d\r\n>>> " % k, b"MemoryError"], TIMEOUT)
            echoed = got.split(b"\r\n=== ")
            if got.endswith(b"MemoryError"):
                # More than the board's heap holds: reported once, the
                # rest dropped up to the paste's Ctrl-D, which must have
                # arrived for the prompt to come back.
                assert size > 64 * 1024, size
                b.expect(b"\r\n>>> ", TIMEOUT)
                n = len(echoed) - 1
                assert n > 1000, n
                assert echoed[:n] == [l.encode() for l in body[:n]], size
            else:
                assert echoed[:k] == [l.encode() for l in body[:k]], size
            board_still_answers(b)
    finally:
        b.close()


def test_friendly_repl_takes_big_input_whole(sim):
    b = repl_board(sim)
    try:
        # One line longer than the receive queue.
        long_line = "s = '" + "x" * 300 + "'"
        b.send(long_line.encode() + b"\r")
        b.expect(b">>> ", TIMEOUT)
        b.send(b"len(s)\r")
        b.expect(b"\r\n300\r\n>>> ", TIMEOUT)
        # At the prompt Ctrl-C is a key like any other: behind a burst that
        # fills the queue it still comes in its place and drops the line.
        b.send(b"y" * 300 + b"\x03")
        got = b.expect(b"\r\n>>> ", TIMEOUT)
        assert got == b"y" * 300 + b"\r\n>>> ", got
        board_still_answers(b)
        for size in SIZES:
            lines, total = statements(size)
            b.send(b"t = 0\r")
            b.expect(b">>> ", TIMEOUT)
            b.send("\r".join(lines).encode() + b"\rt\r")
            b.expect(b"t\r\n%d\r\n>>> " % total, TIMEOUT)
    finally:
        b.close()


def test_raw_repl_without_raw_paste_takes_big_programs_whole(sim):
    b = repl_board(sim)
    try:
        b.send(b"\x01")
        b.expect(b"raw REPL; CTRL-B to exit\r\n>", TIMEOUT)
        # The program and its Ctrl-D in one piece.
        for size in (200,) + SIZES:
            lines, total = statements(min(size, 4096))
            program = "t = 0\n" + "\n".join(comment_block(size - 4096) + lines) + "\nprint(t)\n"
            b.send(program.encode() + b"\x04")
            got = b.expect(b"\x04>", TIMEOUT)
            if size > 64 * 1024 and b"MemoryError" in got:
                # Larger than the board can hold: an error, not lost bytes.
                assert got.startswith(b"OK\x04MemoryError"), (size, got[-200:])
            else:
                assert got == b"OK%d\r\n\x04\x04>" % total, (size, got[-200:])
            b.send(b"print(6 * 7)\x04")
            assert b.expect(b"\x04>", TIMEOUT) == b"OK42\r\n\x04\x04>"
        b.send(b"\x02")
        b.expect(b">>> ", TIMEOUT)
    finally:
        b.close()


def interrupt_program(b, prog, typed=b""):
    """Runs prog (one line of source for exec) at the prompt, types `typed`
    while it runs, then Ctrl-C, which must stop it with a traceback."""
    b.send(b"exec('" + prog + b"')\r")
    b.expect(b"')\r\n", TIMEOUT)
    b.send(typed + b"\x03")
    got = b.expect(b"KeyboardInterrupt: \r\n", TIMEOUT)
    assert b"Traceback" in got, got
    b.expect(b">>> ", TIMEOUT)


def test_ctrl_c_stops_a_program_whose_input_waits(sim):
    b = repl_board(sim)
    try:
        # The program reads nothing: the typing fills the receive queue and
        # more.
        interrupt_program(b, b"while True: pass", b"y" * 150)
        board_still_answers(b)
    finally:
        b.close()


def test_ctrl_c_stops_counting_loops(sim):
    # The end test of a counting loop runs as one step with its jump; the
    # interrupt still gets through, with a computed and with a constant end.
    b = repl_board(sim)
    try:
        for prog in (b"n = 10**9\\nfor i in range(n): pass", b"while True:\\n for i in range(40): x = i + 1"):
            interrupt_program(b, prog)
        board_still_answers(b)
    finally:
        b.close()


if __name__ == "__main__":
    main([
        test_paste_mode_takes_big_pastes_whole,
        test_friendly_repl_takes_big_input_whole,
        test_raw_repl_without_raw_paste_takes_big_programs_whole,
        test_ctrl_c_stops_a_program_whose_input_waits,
        test_ctrl_c_stops_counting_loops,
    ])
