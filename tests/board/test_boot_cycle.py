"""The boot cycle as the host sees it on the console, with no drive: the
board boots into safe mode, waits, enters the REPL on a key and soft-reboots
on Ctrl-D."""
import re
import subprocess

from boardrun import Board, main

# The status title the board writes at each change of state.
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)

LINE_CLEAR = b"\x1b[2K\x1b[0G"
WAIT_BLOCK = (LINE_CLEAR +
              b"Auto-reload is off.\r\n"
              b"Running in safe mode! Not running saved code.\r\n"
              b"\r\nYou are in safe mode because:\r\n"
              b"TARNWICK drive could not be found or created."
              b"\r\nPress reset to exit safe mode.\r\n"
              b"\r\n"
              b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")


def test_wait_repl_and_soft_reboot(sim):
    b = Board(sim, drive=False)
    try:
        # The first run is not preceded by "soft reboot".
        first = TITLE.sub(b"", b.expect(WAIT_BLOCK))
        assert first == WAIT_BLOCK, first
        b.send(b"x")
        b.expect(b">>> ")
        b.send(b"\x04")
        # Ctrl-D on an empty line leaves the REPL; the loop soft-reboots and
        # waits again.
        got = TITLE.sub(b"", b.expect(WAIT_BLOCK))
        assert got == b"\r\nsoft reboot\r\n" + WAIT_BLOCK, got
        # Ctrl-D in the wait reloads at once.
        b.send(b"\x04")
        got = TITLE.sub(b"", b.expect(WAIT_BLOCK))
        assert got == b"soft reboot\r\n" + WAIT_BLOCK, got
    finally:
        b.close()


def test_board_keeps_running_when_host_goes(sim):
    b = Board(sim, drive=False)
    try:
        b.expect(WAIT_BLOCK)
        b.proc.stdin.close()
        # The board does not stop because the host closed its end.
        try:
            rc = b.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            rc = None
        assert rc is None, "board exited with %r" % rc
    finally:
        b.close()


if __name__ == "__main__":
    main([test_wait_repl_and_soft_reboot, test_board_keeps_running_when_host_goes])
