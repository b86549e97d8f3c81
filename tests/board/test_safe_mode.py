"""Safe mode as the person at the console meets it. The host does to the
simulated board what its surroundings can do to a real one (signals: ALRM
presses the reset button, PWR dips the power, USR1 makes the CPU fault, USR2
lets the watchdog expire). For each reachable reason the board comes up in
safe mode, does not run code.py, says why in the exact words, keeps the REPL
working and blinks the status LED three times per period; a press of the
reset button leaves safe mode again. A reset during the one-second window
after power-up asks for safe mode; a crash while in safe mode stops the
board instead of resetting it for ever; a drive that holds data the board
cannot mount is left alone."""
import os
import re
import signal
import tempfile
import time

from boardrun import Board, main
from test_drive import LINE_CLEAR, TITLE, WAIT_TEXT, boot_until_wait, put_text

TIMEOUT = 30
AREA = 0x181000
CODE = 'print("user code ran")\n'
CRASH_TAIL = "\r\nPlease file an issue with your program at https://tarnwick.brakmoor.com/issues."


def safe_wait_block(reason_text):
    return (LINE_CLEAR + b"Auto-reload is off.\r\n"
            b"Running in safe mode! Not running saved code.\r\n"
            b"\r\nYou are in safe mode because:\r\n" + reason_text.encode() +
            b"\r\nPress reset to exit safe mode.\r\n"
            b"\r\n"
            b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")


def crash_form(text):
    return "Tarnwick core code crashed hard. Whoops!\r\n" + text + CRASH_TAIL


TRIGGERS = [
    (signal.SIGPWR, "Power dipped. Make sure you are providing enough power."),
    (signal.SIGUSR1, crash_form("Hard fault: memory access or instruction error.")),
    (signal.SIGUSR2, "Internal watchdog timer expired."),
]


def prepared_flash(sim, d):
    flash = os.path.join(d, "flash.img")
    boot_until_wait(sim, flash)
    put_text(flash, d, "/code.py", CODE)
    return flash


def check_led_blinks(log_path, count):
    """The log's LED changes in the last boot's wait (after USB came up):
    `count` flashes of 100 ms every 400 ms, then a pause."""
    with open(log_path) as f:
        lines = f.read().split("Initializing disk")[-1].splitlines()
    changes = [(m.group(1), int(m.group(2))) for m in
               (re.match(r"status led (on|off) at (\d+) ms", l) for l in lines) if m]
    ons = [t for s, t in changes if s == "on"]
    offs = [t for s, t in changes if s == "off"]
    assert len(ons) >= count and len(offs) >= count, changes
    for i in range(count):
        assert 90 <= offs[i] - ons[i] <= 130, changes
        if i:
            assert 380 <= ons[i] - ons[i - 1] <= 430, changes
    if len(ons) > count:
        # The next period starts after the pause.
        assert ons[count] - ons[count - 1] >= 5000, changes


def test_each_reason_enters_and_reset_leaves(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = prepared_flash(sim, d)
        for sig, text in TRIGGERS:
            log = os.path.join(d, "log.txt")
            b = Board(sim, ["--flash", flash, "--log", log])
            try:
                b.expect(b"user code ran", TIMEOUT)
                b.expect(WAIT_TEXT, TIMEOUT)
                os.kill(b.proc.pid, sig)
                block = safe_wait_block(text)
                got = TITLE.sub(b"", b.expect(block, TIMEOUT))
                assert b"user code ran" not in got and b"code.py output" not in got, (sig, got)
                assert got.endswith(block), (sig, got)
                # Three flashes per period while it waits in safe mode.
                time.sleep(1.5)
                check_led_blinks(log, 3)
                # The REPL works in safe mode.
                b.send(b"x")
                b.expect(b">>> ", TIMEOUT)
                b.send(b"import supervisor\r")
                b.expect(b">>> ", TIMEOUT)
                b.send(b"print(6 * 7, supervisor.runtime.autoreload)\r")
                assert b"42 False" in b.expect(b">>> ", TIMEOUT)
                # A press of the reset button leaves safe mode.
                os.kill(b.proc.pid, signal.SIGALRM)
                got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
                assert b"code.py output:\r\nuser code ran\r\n" in got, (sig, got)
                assert b"safe mode" not in got, (sig, got)
            finally:
                b.close()


def test_reset_during_the_window_asks_for_safe_mode(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = prepared_flash(sim, d)
        b = Board(sim, ["--flash", flash])
        try:
            b.expect(WAIT_TEXT, TIMEOUT)
            os.kill(b.proc.pid, signal.SIGALRM)
            # The second press comes while the new boot's window is open.
            time.sleep(0.4)
            os.kill(b.proc.pid, signal.SIGALRM)
            got = TITLE.sub(b"", b.expect(safe_wait_block("You pressed the reset button during boot."), TIMEOUT))
            assert b"user code ran" not in got, got
            os.kill(b.proc.pid, signal.SIGALRM)
            got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
            assert b"user code ran" in got, got
        finally:
            b.close()


def fault_and_expect_halt(b, log, log_text):
    """Makes the CPU fault; the board must stop in its idle loop (exit
    status 3 with --exit-on-idle) and say why in the OS log."""
    os.kill(b.proc.pid, signal.SIGUSR1)
    assert b.proc.wait(TIMEOUT) == 3
    with open(log) as f:
        text = f.read()
    assert log_text in text, text[-500:]


def test_crash_in_safe_mode_stops_the_board(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = prepared_flash(sim, d)
        log = os.path.join(d, "log.txt")
        b = Board(sim, ["--flash", flash, "--log", log, "--exit-on-idle"])
        try:
            b.expect(WAIT_TEXT, TIMEOUT)
            os.kill(b.proc.pid, signal.SIGUSR1)
            b.expect(b"Hard fault", TIMEOUT)
            b.expect(b"Press any key", TIMEOUT)
            fault_and_expect_halt(b, log, "Already in safe mode\nReason: 4\nCurrent safe mode: 4\n")
        finally:
            b.close()
        # A board whose retained RAM says it crashed three times in a row
        # (as the simulator hands it over across a reboot) and crashes again
        # before it gets to the wait, here in a boot.py that never ends,
        # stops even outside safe mode.
        put_text(flash, d, "/boot.py", "while True:\n    pass\n")
        b = Board(sim, ["--flash", flash, "--log", log, "--exit-on-idle"], env={"TARNWICK_SIM_CRASH_COUNT": "3"})
        try:
            time.sleep(3)
            fault_and_expect_halt(b, log, "Crashed 4 times in a row\nReason: 4\n")
        finally:
            b.close()


def test_unmountable_drive_is_left_alone(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = prepared_flash(sim, d)
        put_text(flash, d, "/precious.txt", "data the host must be able to rescue\n" * 20)
        with open(flash, "r+b") as f:
            f.seek(AREA)
            boot = f.read(512)
            # A boot sector the FAT engine does not recognise.
            f.seek(AREA)
            f.write(bytes(512))
            f.seek(0)
            before = f.read()
        b = Board(sim, ["--flash", flash])
        try:
            got = TITLE.sub(b"", b.expect(safe_wait_block("TARNWICK drive could not be found or created."),
                                          TIMEOUT))
            assert b"user code ran" not in got, got
            b.send(b"x")
            b.expect(b">>> ", TIMEOUT)
        finally:
            b.close()
        with open(flash, "rb") as f:
            assert f.read() == before, "the board changed a drive it could not mount"
        # Repaired by the host, the drive works again with its files.
        with open(flash, "r+b") as f:
            f.seek(AREA)
            f.write(boot)
        got = TITLE.sub(b"", boot_until_wait(sim, flash))
        assert b"user code ran" in got, got


if __name__ == "__main__":
    main([test_each_reason_enters_and_reset_leaves, test_reset_during_the_window_asks_for_safe_mode,
          test_crash_in_safe_mode_stops_the_board, test_unmountable_drive_is_left_alone])
