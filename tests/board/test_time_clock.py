"""The time module as a person at the REPL meets it: time.monotonic()
follows the board's clock, and Ctrl-C ends a long time.sleep() at once with
KeyboardInterrupt.
"""
import re
import time

from boardrun import Board, main

TIMEOUT = 30


def repl_board(sim):
    b = Board(sim)
    b.send(b"\r")
    b.expect(b">>> ", TIMEOUT)
    return b


def run_line(b, line):
    """Types a line and returns what the board printed for it."""
    b.send(line + b"\r")
    b.expect(line + b"\r\n", TIMEOUT)
    return b.expect(b">>> ", TIMEOUT)[:-len(b">>> ")]


def test_monotonic_follows_the_clock(sim):
    b = repl_board(sim)
    try:
        run_line(b, b"import time")
        first = float(run_line(b, b"time.monotonic()"))
        host_start = time.monotonic()
        time.sleep(1.5)
        second = float(run_line(b, b"time.monotonic()"))
        host_elapsed = time.monotonic() - host_start
        assert 1.4 <= second - first <= host_elapsed + 0.5, (first, second, host_elapsed)
        ns = run_line(b, b"time.monotonic_ns() - time.monotonic_ns()")
        assert re.fullmatch(rb"-\d+\r\n|0\r\n", ns), ns
        # A short sleep takes about as long as asked, on the board's clock.
        got = run_line(b, b"t = time.monotonic(); time.sleep(0.25); 0.2 < time.monotonic() - t < 0.6")
        assert got == b"True\r\n", got
    finally:
        b.close()


def test_ctrl_c_ends_a_sleep(sim):
    b = repl_board(sim)
    try:
        run_line(b, b"import time")
        line = b"t = time.monotonic(); time.sleep(10)"
        b.send(line + b"\r")
        b.expect(line + b"\r\n", TIMEOUT)
        time.sleep(0.5)
        sent = time.monotonic()
        b.send(b"\x03")
        got = b.expect(b">>> ", TIMEOUT)
        waited = time.monotonic() - sent
        assert got == (b"Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
                       b"KeyboardInterrupt: \r\n>>> "), got
        assert waited < 2.0, waited
        # The sleep ended early: well short of its ten seconds.
        slept = float(run_line(b, b"time.monotonic() - t"))
        assert 0.3 < slept < 3.0, slept
        # The board goes on normally afterwards.
        assert run_line(b, b"time.sleep(0.01); 'after'") == b"'after'\r\n"
    finally:
        b.close()


if __name__ == "__main__":
    main([test_monotonic_follows_the_clock, test_ctrl_c_ends_a_sleep])
