"""The board's stored messages as a person at the REPL sees them, byte for
byte: the safe-mode explanation at boot (this board has no drive here, so
it is the missing-drive reason), errno texts, formatted and fixed
exception texts, the traceback header and the module list's last line."""
import re

from boardrun import Board, main

TIMEOUT = 30
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)


def test_messages_at_the_repl(sim):
    b = Board(sim, (), drive=False)
    try:
        got = TITLE.sub(b"", b.expect(b"Press reset to exit safe mode.\r\n", TIMEOUT))
        assert got.endswith(b"\r\nYou are in safe mode because:\r\n"
                            b"TARNWICK drive could not be found or created.\r\n"
                            b"Press reset to exit safe mode.\r\n"), got
        b.send(b"\r")
        b.expect(b">>> ", TIMEOUT)
        steps = [
            (b"OSError(28)\r", b"OSError(28)\r\nOSError(28,)\r\n>>> "),
            (b"print(OSError(30))\r", b"[Errno 30] Read-only filesystem\r\n>>> "),
            (b"raise OSError(2)\r", b"Traceback (most recent call last):\r\n"
                                    b"  File \"<stdin>\", line 1, in <module>\r\n"
                                    b"OSError: [Errno 2] No such file/directory\r\n>>> "),
            (b"[][1]\r", b"IndexError: index out of range\r\n>>> "),
            (b"int('z')\r", b"ValueError: invalid syntax for integer with base 10\r\n>>> "),
            (b"exec('def f(a, a): pass')\r", b"SyntaxError: argument name reused\r\n>>> "),
            (b"help('modules')\r", b"\nPlus any modules on the filesystem\r\n>>> "),
        ]
        for send, want in steps:
            b.send(send)
            got = b.expect(b">>> ", TIMEOUT)
            assert got.endswith(want), (send, want, got)
    finally:
        b.close()


if __name__ == "__main__":
    main([test_messages_at_the_repl])
