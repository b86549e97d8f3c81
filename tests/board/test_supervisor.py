"""The supervisor module as programs use it on the board: reload() restarts
at once, set_next_code_file picks the next program (in its working
directory, kept while its sticky flags say so), run_reason tells why a run
started, get_previous_traceback gives the text the console showed, and the
runtime switches change what the wait shows; argument errors as a program
meets them."""
import os
import tempfile

from boardrun import Board, main
from test_drive import LINE_CLEAR, TITLE, WAIT_TEXT, boot_until_wait, drive, put_text, run_on_drive

TIMEOUT = 30

CODE = '''import supervisor
r = supervisor.runtime.run_reason
print("code", r)
if r == supervisor.RunReason.STARTUP:
    supervisor.set_next_code_file("other.py", working_directory="/apps", sticky_on_success=True)
    supervisor.reload()
    print("not reached")
else:
    print("previous", repr(supervisor.get_previous_traceback()))
'''

OTHER = '''import os, supervisor
r = supervisor.runtime.run_reason
print("other", r, os.getcwd())
if r == supervisor.RunReason.REPL_RELOAD:
    raise ValueError("boom")
'''

TRACEBACK = 'Traceback (most recent call last):\n  File "other.py", line 5, in <module>\nValueError: boom\n'


def cooked(text):
    return text.replace("\n", "\r\n").encode()


def test_reload_next_code_file_and_traceback(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        drive(flash, "mkdir", "/apps")
        put_text(flash, d, "/apps/other.py", OTHER)
        put_text(flash, d, "/code.py", CODE)
        b = Board(sim, ["--flash", flash])
        try:
            got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
            # reload() stops the program and starts the configured one at
            # once, in its working directory.
            assert got.startswith(LINE_CLEAR + b"code.py output:\r\ncode supervisor.RunReason.STARTUP\r\n"
                                  b"\r\nCode done running.\r\nsoft reboot\r\n" + LINE_CLEAR +
                                  b"other.py output:\r\nother supervisor.RunReason.SUPERVISOR_RELOAD /apps\r\n"
                                  b"\r\nCode done running.\r\n"), got
            # Sticky on success: Ctrl-D in the wait runs it again.
            b.send(b"\x04")
            got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
            assert (b"other.py output:\r\nother supervisor.RunReason.REPL_RELOAD /apps\r\n" + cooked(TRACEBACK)
                    in got), got
            # Not sticky on error: the next run is code.py again, which finds
            # the text the console showed.
            b.send(b"\x04")
            got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
            assert b"code.py output:\r\ncode supervisor.RunReason.REPL_RELOAD\r\n" in got, got
            stored = got.split(b"previous ", 1)[1].split(b"\r\n", 1)[0].decode()
            assert eval(stored).replace("\r\n", "\n") == TRACEBACK, got
            # After a clean run there is no stored traceback.
            b.send(b"\x04")
            got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
            assert b"previous None\r\n" in got, got
        finally:
            b.close()


def test_runtime_switches_and_exit_codes(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        put_text(flash, d, "/code.py", "import supervisor\nsupervisor.runtime.autoreload = False\n"
                                       "print(supervisor.runtime.autoreload)\n")
        b = Board(sim, ["--flash", flash])
        try:
            got = TITLE.sub(b"", b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n", TIMEOUT))
            assert b"False\r\n" in got and b"Auto-reload is off.\r\n" in got, got
        finally:
            b.close()
        # sys.exit with any value goes to the REPL; only the low 8 bits of
        # the value count, so no value can look like a reload request.
        for value in ("0x800", "-1", "0x1ff"):
            put_text(flash, d, "/code.py", "import sys\nprint('exiting')\nsys.exit(%s)\n" % value)
            b = Board(sim, ["--flash", flash])
            try:
                got = TITLE.sub(b"", b.expect(b">>> ", TIMEOUT))
                assert b"exiting\r\n\r\nCode done running.\r\n" in got, (value, got)
                assert b"soft reboot" not in got and b"Press any key" not in got, (value, got)
            finally:
                b.close()


# Exceptions whose text changes each time it is asked for: the supervisor
# asks again to keep the traceback, and must neither overrun its copy nor
# crash when the program's own code raises then.
FICKLE = '''import supervisor
if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:
    class Fickle:
        calls = 0
        def __str__(self):
            Fickle.calls += 1
            if KIND == "raise" and Fickle.calls > 1:
                raise KeyError("again")
            return "x" * (10 * Fickle.calls)
    raise ValueError(Fickle())
t = supervisor.get_previous_traceback()
print("stored", None if t is None else t.splitlines()[-1][:14])
'''


def test_traceback_kept_from_a_fickle_exception(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        for kind, stored in (("grow", b"stored ValueError: xx\r\n"), ("raise", b"stored ")):
            put_text(flash, d, "/code.py", "KIND = %r\n" % kind + FICKLE)
            b = Board(sim, ["--flash", flash])
            try:
                got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
                assert b"ValueError: xxxxxxxxxx\r\n" in got, (kind, got)
                b.send(b"\x04")
                got = TITLE.sub(b"", b.expect(WAIT_TEXT, TIMEOUT))
                assert stored in got and b"safe mode" not in got, (kind, got)
            finally:
                b.close()


def test_repl_py_runs_before_the_prompt(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        put_text(flash, d, "/code.py", "import sys\nsys.exit()\n")
        put_text(flash, d, "/repl.py", "greeting = 'from repl.py'\nprint('setting up')\n")
        b = Board(sim, ["--flash", flash])
        try:
            got = TITLE.sub(b"", b.expect(b">>> ", TIMEOUT))
            assert LINE_CLEAR + b"repl.py output:\r\nsetting up\r\n" in got, got
            # Its definitions stay in the REPL's namespace.
            b.send(b"print(greeting)\r")
            assert b"from repl.py\r\n>>> " in b.expect(b">>> ", TIMEOUT)
        finally:
            b.close()


ERRORS = r'''
import supervisor
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)
show(lambda: supervisor.set_next_code_file("missing.py"))
show(lambda: supervisor.set_next_code_file(5))
show(lambda: supervisor.set_next_code_file("code.py", working_directory=b"/"))
show(lambda: supervisor.set_next_code_file("code.py", working_directory="/nowhere"))
show(lambda: supervisor.set_next_code_file("code.py", working_directory="/"))
show(lambda: supervisor.set_next_code_file(None))
show(lambda: supervisor.get_setting("NUMBER"))
show(lambda: supervisor.get_setting("BROKEN", 1))
show(lambda: supervisor.get_setting("ABSENT", 1))
show(lambda: supervisor.get_setting(3))
show(lambda: supervisor.runtime.safe_mode_reason)
show(lambda: setattr(supervisor.runtime, "ble_workflow", True))
show(lambda: setattr(supervisor.runtime, "rgb_status_brightness", 256))
show(lambda: supervisor.set_usb_identification("x"))
show(lambda: supervisor.SafeModeReason)
show(lambda: [supervisor.RunReason.STARTUP, supervisor.RunReason.AUTO_RELOAD])
t = supervisor.ticks_ms()
show(lambda: 0 <= t < 2 ** 29)
'''

ERRORS_OUT = """ValueError File not found
TypeError filename must be of type str or None, not int
TypeError working_directory must be of type str or None, not bytes
ValueError Invalid working_directory
None
None
12
ValueError Invalid value
1
TypeError key must be of type str, not int
NotImplementedError 
NotImplementedError 
ValueError brightness must be 0-255
NotImplementedError 
None
[supervisor.RunReason.STARTUP, supervisor.RunReason.AUTO_RELOAD]
True
"""


def test_argument_errors(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        put_text(flash, d, "/settings.toml", 'NUMBER = 12\nBROKEN = "open\n')
        status, out = run_on_drive(sim, flash, ERRORS)
        assert status == 0, out
        assert out == ERRORS_OUT, out


if __name__ == "__main__":
    main([test_reload_next_code_file_and_traceback, test_runtime_switches_and_exit_codes,
          test_traceback_kept_from_a_fickle_exception, test_repl_py_runs_before_the_prompt, test_argument_errors])
