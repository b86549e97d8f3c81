"""Resets, brown-outs and the power supply from the workbench, and what a
board keeps across them: the reset cause it reports, safe mode after a
brown-out, and the NVM bytes in their own flash partition."""
import os
import time

from boardrun import Board, main
from test_pins import TIMEOUT, Bench, reconnect

from workbench import Workbench


def repl_after_boot(b):
    """The board that came up after a reset: into the raw REPL again."""
    b.board.expect(b"Press any key to enter the REPL.", TIMEOUT)
    b.board.send(b"\r")
    b.board.expect(b">>> ", TIMEOUT)
    b.repl.enter()


def cause(b):
    return b.run("import microcontroller\nprint(microcontroller.cpu.reset_reason)").strip()


def test_nvm_and_reset_causes(sim):
    """Bytes written to microcontroller.nvm survive a software reset, the
    reset button, a power cycle and a power cut; each boot reports why it
    happened."""
    b = Bench(sim)
    try:
        assert cause(b) == "microcontroller.ResetReason.POWER_ON"
        out = b.run("import microcontroller\nn = microcontroller.nvm\n"
                    "print(len(n), n[0:4] == bytes(4) or n[0:4] == b'\\xff' * 4)\n"
                    "n[0:2] = b'\\x12\\x34'\nn[4095] = 7\nn[4094:4096] = bytes([9, 8])\n"
                    "print(list(n[0:2]), n[4094], n[-1])\n")
        assert out == "4096 True\r\n[18, 52] 9 8\r\n", out
        b.board.send(b"import microcontroller; microcontroller.reset()\x04")
        repl_after_boot(b)
        assert cause(b) == "microcontroller.ResetReason.SOFTWARE"
        assert b.run("import microcontroller\nprint(list(microcontroller.nvm[0:2]))") == "[18, 52]\r\n"

        wb = Workbench(b.path)
        wb.press_reset()
        wb.close()
        repl_after_boot(b)
        assert cause(b) == "microcontroller.ResetReason.RESET_PIN"

        b.wb = reconnect(b.path)
        assert b.wb.power("cycle")["power"] == "cycle"
        b.wb.close()
        repl_after_boot(b)
        assert cause(b) == "microcontroller.ResetReason.POWER_ON"
        assert b.run("import microcontroller\nprint(list(microcontroller.nvm[0:2]))") == "[18, 52]\r\n"

        b.run("import microcontroller\nmicrocontroller.nvm[2] = 86")
        b.wb = reconnect(b.path)
        b.wb.power("cut")
        assert b.board.proc.wait(TIMEOUT) == 6
        # Power back on: the same flash, a new process.
        again = Board(sim, ["--flash", b.board.flash, "--run", _program(b, "import microcontroller\n"
                                                                  "print(list(microcontroller.nvm[0:3]))\n"
                                                                  "print(microcontroller.cpu.reset_reason)\n")])
        again.proc.wait(TIMEOUT)
        got = bytes(again.out)
        assert b"[18, 52, 86]" in got and b"POWER_ON" in got, got
    finally:
        b.close()


def _program(b, text):
    path = os.path.join(b.dir.name, "prog.py")
    with open(path, "w") as f:
        f.write(text)
    return path


def test_brownout_gives_its_reason(sim):
    """A brown-out resets the board into safe mode with its message, without
    the reset-button window, and the reset cause says so."""
    b = Bench(sim)
    try:
        b.wb.clear_trace()
        b.wb.brownout()
        b.wb.close()
        got = b.board.expect(b"Press any key to enter the REPL.", TIMEOUT)
        assert b"You are in safe mode because:\r\nPower dipped. Make sure you are providing enough power." in got, got
        b.wb = reconnect(b.path)
        time.sleep(1.0)
        # No one-second window at this boot (flashes 250 ms apart): the LED
        # shows only the safe-mode wait's flashes, 400 ms apart.
        lit = [e["t_us"] for e in b.wb.trace("LED") if e["level"] == 1 and e["t_us"] < 1200000]
        assert len(lit) >= 2, lit
        assert all(370000 <= t2 - t1 <= 460000 for t1, t2 in zip(lit, lit[1:])), lit
        b.board.send(b"\r")
        b.board.expect(b">>> ", TIMEOUT)
        b.repl.enter()
        assert cause(b) == "microcontroller.ResetReason.BROWNOUT"
    finally:
        b.close()


def test_reset_twice_and_programmatic_safe_mode(sim):
    """Reset pressed once reboots normally; pressed again within the second
    after that reset, the board comes up in safe mode. on_next_reset asks
    for safe mode from a program; a reset from safe mode leaves it."""
    b = Bench(sim)
    try:
        b.wb.press_reset()
        b.wb.close()
        b.wb = reconnect(b.path)
        # The window of this boot: the LED blinks; press while it does.
        deadline = time.monotonic() + TIMEOUT
        while not [e for e in b.wb.trace("LED") if e["level"] == 1]:
            assert time.monotonic() < deadline, "no reset window"
            time.sleep(0.01)
        b.wb.press_reset()
        b.wb.close()
        got = b.board.expect(b"Press any key to enter the REPL.", TIMEOUT)
        assert b"You are in safe mode because:\r\nYou pressed the reset button during boot." in got, got
        b.board.send(b"\r")
        b.board.expect(b">>> ", TIMEOUT)
        b.repl.enter()
        assert cause(b) == "microcontroller.ResetReason.RESET_PIN"
        # Out of safe mode with a reset, then into it on request.
        b.board.send(b"import microcontroller; microcontroller.reset()\x04")
        got = b.board.expect(b"Press any key to enter the REPL.", TIMEOUT)
        assert b"safe mode" not in got, got
        b.board.send(b"\r")
        b.board.expect(b">>> ", TIMEOUT)
        b.repl.enter()
        b.board.send(b"import microcontroller\n"
                     b"microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\n"
                     b"microcontroller.reset()\x04")
        got = b.board.expect(b"Press any key to enter the REPL.", TIMEOUT)
        assert b"The `microcontroller` module was used to boot into safe mode." in got, got
    finally:
        b.close()


if __name__ == "__main__":
    main([test_nvm_and_reset_causes, test_brownout_gives_its_reason, test_reset_twice_and_programmatic_safe_mode])
