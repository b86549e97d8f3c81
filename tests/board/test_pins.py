"""Pins, digital I/O and the rotary encoder, seen from the workbench.

The board runs with --workbench on a socket in a temporary folder; programs
run through the raw REPL (or with --run), and the test acts on the pins from
outside through tools/workbench.py, the way a person at a bench would with
a button, a knob and a logic analyser.
"""
import os
import socket
import sys
import tempfile
import time

from boardrun import Board, main
from rawrepl import BoardTransport, RawRepl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from workbench import Workbench, WorkbenchError  # noqa: E402

TIMEOUT = 30


class Bench:
    """A board with a workbench socket, in the raw REPL."""

    def __init__(self, sim, *args):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "bench.sock")
        self.board = Board(sim, ["--control", self.path, *args])
        self.wb = Workbench(self.path)
        self.board.send(b"\r")
        self.board.expect(b">>> ", TIMEOUT)
        self.repl = RawRepl(BoardTransport(self.board), timeout=TIMEOUT)
        self.repl.enter()

    def run(self, source):
        out, err = self.repl.exec(source)
        assert err == b"", (source, out, err)
        return out.decode()

    def error(self, source):
        out, err = self.repl.exec(source)
        return err.decode()

    def close(self):
        try:
            self.wb.close()
        finally:
            self.board.close()
            self.dir.cleanup()


def bench(sim, *args):
    return Bench(sim, *args)


def test_blink_seen_as_a_trace(sim):
    """The first program a maker writes: board.LED toggled every half
    second, watched from outside."""
    b = bench(sim)
    try:
        b.wb.clear_trace()
        t0 = b.wb.now_us()
        b.run(
            "import board, digitalio\n"
            "try:\n"
            "    import time\n"
            "    pause = lambda: time.sleep(0.5)\n"
            "except ImportError:\n"
            "    import microcontroller\n"
            "    pause = lambda: microcontroller.delay_us(500000)\n"
            "led = digitalio.DigitalInOut(board.LED)\n"
            "led.direction = digitalio.Direction.OUTPUT\n"
            "for i in range(8):\n"
            "    led.value = not led.value\n"
            "    pause()\n")
        events = [e for e in b.wb.trace("LED") if e["t_us"] >= t0]
        levels = [e["level"] for e in events]
        # Made an output at low, without a pulse of the level the latch held
        # before (the status LED left it high), then eight toggles.
        assert levels == [0, 1, 0, 1, 0, 1, 0, 1, 0], events
        times = [e["t_us"] for e in events[1:]]
        gaps = [(b2 - a) / 1000.0 for a, b2 in zip(times, times[1:])]
        assert all(480 <= g <= 650 for g in gaps), gaps
        assert b.wb.pin("LED")["mode"] == "output"
    finally:
        b.close()


def test_button_with_pull_up(sim):
    b = bench(sim)
    try:
        b.run("import board, digitalio\n"
              "btn = digitalio.DigitalInOut(board.D5)\n"
              "btn.switch_to_input(pull=digitalio.Pull.UP)\n")
        st = b.wb.pin("D5")
        assert (st["mode"], st["pull"], st["level"]) == ("input", "up", 1), st
        assert b.run("print(btn.value)") == "True\r\n"
        b.wb.drive("D5", 0)  # pressed: the button shorts D5 to ground
        assert b.run("print(btn.value)") == "False\r\n"
        b.wb.release("D5")
        assert b.run("print(btn.value)") == "True\r\n"
        # A pull-down reads low until the outside drives it high.
        b.run("btn.pull = digitalio.Pull.DOWN")
        assert b.run("print(btn.value)") == "False\r\n"
        b.wb.drive("D5", 1)
        assert b.run("print(btn.value)") == "True\r\n"
        b.wb.release("D5")
        # No pull and nothing driving: floating, which reads low.
        b.run("btn.pull = None")
        assert b.wb.level("D5") is None
        assert b.run("print(btn.value)") == "False\r\n"
    finally:
        b.close()


def test_open_drain_and_push_pull(sim):
    b = bench(sim)
    try:
        b.run("import board, digitalio\n"
              "d = digitalio.DigitalInOut(board.D6)\n"
              "d.switch_to_output(value=True, drive_mode=digitalio.DriveMode.OPEN_DRAIN)\n")
        st = b.wb.pin("D6")
        # Released by the chip and held by nothing.
        assert (st["mode"], st["drive"], st["latch"], st["level"]) == ("output", "open_drain", 1, None), st
        b.wb.drive("D6", 0)  # another device pulls the shared line low
        assert b.wb.level("D6") == 0
        # The value read is the one written, not the line's level.
        assert b.run("print(d.value, d.drive_mode)") == "True digitalio.DriveMode.OPEN_DRAIN\r\n"
        b.run("d.value = False")
        assert b.wb.pin("D6")["contention"] is False  # both pull low
        b.wb.release("D6")
        assert b.wb.level("D6") == 0
        # Push-pull drives high against the outside: the chip wins, and the
        # workbench reports the fight.
        b.run("d.drive_mode = digitalio.DriveMode.PUSH_PULL\nd.value = True")
        b.wb.drive("D6", 0)
        st = b.wb.pin("D6")
        assert (st["level"], st["contention"]) == (1, True), st
        b.wb.release("D6")
    finally:
        b.close()


def test_encoder_counts_both_ways(sim):
    b = bench(sim)
    try:
        b.run("import board, rotaryio\n"
              "enc = rotaryio.IncrementalEncoder(board.D9, board.D10)\n")
        st = b.wb.pin("D9")
        assert (st["pull"], st["irq"]) == ("up", "both"), st

        def position():
            return int(b.run("print(enc.position)"))

        cases = [
            # (divisor, command, count, expected change)
            (4, "turn", 3, 3),
            (4, "turn", -5, -5),
            (4, "quad", 3, 0),    # three quarter steps: not yet a detent
            (4, "quad", 1, 1),
            (2, "turn", 1, 2),
            (2, "turn", -2, -4),
            (1, "quad", 3, 3),
            (1, "quad", -7, -7),
        ]
        for divisor, cmd, count, change in cases:
            b.run("enc.divisor = %d" % divisor)
            before = position()
            reply = b.wb.command(cmd, "D9", "D10", count)
            assert reply["delivered"], reply
            assert position() - before == change, (divisor, cmd, count, position() - before)
        assert b.run("enc.position = 100\nprint(enc.position, enc.divisor)") == "100 1\r\n"
        err = b.error("enc.divisor = 0")
        assert "ValueError" in err, err
        # Deinitialised: the pins stop counting and the object refuses use.
        b.run("enc.deinit()\nenc.deinit()")
        assert b.wb.pin("D9")["irq"] is None
        err = b.error("enc.position")
        assert "Object has been deinitialized" in err, err
    finally:
        b.close()


def test_pins_released_at_teardown(sim):
    """What a program drove goes back to a plain input when its instance
    ends, so nothing stays switched on after the program."""
    b = bench(sim)
    try:
        b.run("import board, digitalio\n"
              "hot = digitalio.DigitalInOut(board.D11)\n"
              "hot.switch_to_output(True)\n"
              "up = digitalio.DigitalInOut(board.A0)\n"
              "up.switch_to_input(pull=digitalio.Pull.UP)\n")
        assert b.wb.level("D11") == 1 and b.wb.level("A0") == 1
        b.repl.soft_reboot()
        for pin in ("D11", "A0"):
            st = b.wb.pin(pin)
            assert (st["mode"], st["pull"], st["level"]) == ("input", None, None), st
        # The encoder's interrupts and callbacks went with its instance: the
        # knob turned now changes nothing and hurts nothing.
        b.run("import board, rotaryio\nenc = rotaryio.IncrementalEncoder(board.D9, board.D10)")
        b.repl.soft_reboot()
        b.wb.turn("D9", "D10", 2)
        assert b.run("print(1 + 1)") == "2\r\n"
    finally:
        b.close()


def test_controller_not_ready(sim):
    b = bench(sim)
    try:
        b.wb.set_ready(False)
        err = b.error("import board, digitalio\nd = digitalio.DigitalInOut(board.D4)")
        assert "ValueError: Pin in use" in err, err
        err = b.error("import rotaryio\ne = rotaryio.IncrementalEncoder(board.D9, board.D10)")
        assert "OSError" in err and "19" in err, err
        b.wb.set_ready(True)
        assert b.run("d = digitalio.DigitalInOut(board.D4)\nprint(d.direction)") == \
            "digitalio.Direction.INPUT\r\n"
    finally:
        b.close()


def test_bad_workbench_input(sim):
    """Garbage, unknown commands, bad pins and vanishing clients get error
    replies or are dropped, and the board carries on."""
    b = bench(sim)
    try:
        bad = [
            b"",
            b"   ",
            b"frobnicate",
            b"drive",
            b"drive D5",
            b"drive D5 7",
            b"drive D99 1",
            b"drive P_30 1",
            b"pin nosuchpin",
            b"pin -1",
            b"trace D5 soon",
            b"turn D9 D9 1",
            b"turn D9 D10 many",
            b"quad D9 D10 99999999999999999999",
            b"press",
            b"press snooze",
            b"ready maybe",
            b"\x00\x01\x02\xff\xfe garbage \x1b[2J",
            b"{\"cmd\": \"drive\"}",
            b"{\"cmd\": \"drive\", \"pin\": \"D5\", \"level\": 0, \"colour\": \"red\"}",
            b"{\"cmd\": \"drive\", \"level\": 0}",
            b"{\"cmd\": \"drive\", \"pin\": \"D5\", \"pin\": \"D6\", \"level\": 0}",
            b"{\"cmd\": \"drive\", \"pin\": [\"D5\"], \"level\": 0}",
            b"{\"cmd\": \"pin\", \"pin\": \"D5\"} trailing",
            b"{\"cmd\": \"pin\", \"pin\": \"D5\"",
            b"{\"cmd\": \"pin\", \"pin\": \"D\\u00e95\"}",
            b"{\"cmd\": \"levitate\"}",
            b"{\"pin\": \"D5\"}",
            b"{}",
            b"{\"cmd\": \"power\", \"action\": \"surge\"}",
            b"brownout now",
            b"power",
            b"x" * 5000,
        ]
        for line in bad:
            reply = b.wb.send_line(line)
            assert reply["ok"] is False and reply["error"], (line, reply)
        assert b.wb.send_line(b"help")["ok"] is True
        # The word form and the JSON form of one request agree.
        assert b.wb.send_line(b"pin D5") == b.wb.send_line(b' {"cmd": "pin", "pin": "D5"} ')
        # Several clients at once, some of which vanish mid-line or without
        # reading their replies.
        for _ in range(5):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(b.path)
            s.sendall(b"pins\npin LED\ndrive D1")
            s.close()
        with Workbench(b.path) as other:
            assert other.level("D12") is None
        try:
            b.wb.drive("nope", 1)
            raise AssertionError("no error for a bad pin")
        except WorkbenchError:
            pass
        assert b.run("print('still here')") == "still here\r\n"
    finally:
        b.close()


def wait_for_blink(wb, since_us, timeout=TIMEOUT):
    """Waits until the LED has been lit after since_us; returns the event."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lit = [e for e in wb.trace("LED", since_us) if e["level"] == 1]
        if lit:
            return lit[0]
        time.sleep(0.01)
    raise AssertionError("the LED never lit")


def reconnect(path):
    # The socket stays across the reset; this connection does not.
    return Workbench(path, connect_timeout=TIMEOUT)


def test_reset_button_and_the_safe_mode_window(sim):
    """At power-up the LED blinks through a one-second window; pressing
    reset within it brings the board up in safe mode, without a second
    window. A press later is a plain reset. External drives stay across a
    reset (the button is still held)."""
    d = tempfile.TemporaryDirectory()
    path = os.path.join(d.name, "bench.sock")
    board = Board(sim, ["--control", path])
    try:
        wb = Workbench(path)
        first = wait_for_blink(wb, 0)
        # The window blinks the safe-mode colour: on 125 ms, off 125 ms.
        time.sleep(0.5)
        lit = [e for e in wb.trace("LED") if e["t_us"] >= first["t_us"] and e["level"] == 1]
        assert len(lit) >= 2, lit
        gaps = [(b2["t_us"] - a["t_us"]) / 1000.0 for a, b2 in zip(lit, lit[1:])]
        assert all(200 <= g <= 320 for g in gaps), gaps
        wb.drive("D5", 0)
        assert wb.press_reset()["reset"] is True
        wb.close()
        wb = reconnect(path)
        # The second boot skips the window: it came from a press inside it.
        board.expect(b"Press any key to enter the REPL.", TIMEOUT)
        got = bytes(board.out)
        assert b"You are in safe mode because:" in got, got
        if b"TARNWICK drive could not be found" not in got:
            assert b"You pressed the reset button during boot." in got, got
        trace = wb.trace("LED")
        window_blinks = [e for e in trace if e["t_us"] < 900000 and e["level"] == 1]
        assert len(window_blinks) <= 1, trace
        assert wb.pin("D5")["external"] == 0
        wb.close()
    finally:
        board.close()
        d.cleanup()


def pulses(events):
    """(start_us, length_ms) of each time the level went to 1 and back."""
    out = []
    start = None
    for e in events:
        if e["level"] == 1 and start is None:
            start = e["t_us"]
        elif e["level"] != 1 and start is not None:
            out.append((start, (e["t_us"] - start) / 1000.0))
            start = None
    return out


def test_status_led_blinks_the_wait_pattern(sim):
    """The supervisor's status LED is GPIO 13: while the board waits in safe
    mode (the drive is hidden) it flashes three times, 100 ms each, 400 ms
    apart, then stays dark for five seconds."""
    d = tempfile.TemporaryDirectory()
    path = os.path.join(d.name, "bench.sock")
    board = Board(sim, ["--control", path], drive=False)
    try:
        with Workbench(path) as wb:
            board.expect(b"Press any key to enter the REPL.", TIMEOUT)
            start = wb.now_us()
            # The wait's first period starts about when the message shows.
            time.sleep(1.6)
            flashes = [p for p in pulses(wb.trace("LED", start - 200000)) if p[0] >= start - 200000]
            assert len(flashes) == 3, flashes
            assert all(80 <= length <= 160 for _, length in flashes), flashes
            gaps = [(b2[0] - a[0]) / 1000.0 for a, b2 in zip(flashes, flashes[1:])]
            assert all(370 <= g <= 460 for g in gaps), gaps
            assert wb.pin("LED")["mode"] == "output"
            # Entering the REPL releases the LED.
            board.send(b"\r")
            board.expect(b">>> ", TIMEOUT)
            time.sleep(0.2)
            st = wb.pin("LED")
            assert (st["mode"], st["level"]) == ("input", None), st
    finally:
        board.close()
        d.cleanup()


def test_run_file_with_workbench(sim):
    """A program run with --run reads a button the test presses."""
    d = tempfile.TemporaryDirectory()
    try:
        path = os.path.join(d.name, "bench.sock")
        prog = os.path.join(d.name, "button.py")
        with open(prog, "w") as f:
            f.write("import board, digitalio\n"
                    "btn = digitalio.DigitalInOut(board.D5)\n"
                    "btn.switch_to_input(pull=digitalio.Pull.UP)\n"
                    "print('ready')\n"
                    "while btn.value:\n"
                    "    pass\n"
                    "print('pressed')\n")
        board = Board(sim, ["--control", path, "--run", prog])
        try:
            board.expect(b"ready\r\n", TIMEOUT)
            with Workbench(path) as wb:
                time.sleep(0.2)
                try:
                    wb.drive("D5", 0)
                except ConnectionError:
                    pass  # the program saw the press and ended before the reply
            board.expect(b"pressed\r\n", TIMEOUT)
            assert board.proc.wait(TIMEOUT) == 0
            err = board.proc.stderr.read()
            assert ("control: %s\n" % path).encode() in err, err
        finally:
            board.close()
    finally:
        d.cleanup()


if __name__ == "__main__":
    main([test_blink_seen_as_a_trace, test_button_with_pull_up, test_open_drain_and_push_pull,
          test_encoder_counts_both_ways, test_pins_released_at_teardown, test_controller_not_ready,
          test_bad_workbench_input, test_reset_button_and_the_safe_mode_window,
          test_status_led_blinks_the_wait_pattern,
          test_run_file_with_workbench])
