"""settings.toml as a maker writes it: values of every form the reader
accepts and the errors for the forms it refuses, read by a program through
os.getenv and supervisor.get_setting (checked against Python's own TOML
reader where the two agree); the memory sizes taking effect at the next
interpreter start after the host saved the file over the drive; and hostile
files that must never stop the board from booting."""
import os
import re
import subprocess
import sys
import tempfile
import tomllib

from boardrun import Board, main
from test_drive import LINE_CLEAR, TITLE, WAIT_TEXT, boot_until_wait, drive, put_text

TIMEOUT = 30

# key, value text as written in the file, os.getenv's result, and
# supervisor.get_setting's result (an exception's type name and message as
# "!Type: message"). Keys marked toml=True are read the same by tomllib.
CASES = [
    ("S_PLAIN", '"hello"', "hello", "hello", True),
    ("S_ESCAPES", r'"a\tb\nc\"d\\e\bf\fg\rh"', "a\tb\nc\"d\\e\bf\fg\rh", "a\tb\nc\"d\\e\bf\fg\rh", True),
    ("S_UNICODE", r'"\u00e9\U0001F40D"', "\u00e9\U0001F40D", "\u00e9\U0001F40D", True),
    ("S_VTAB", r'"x\vy"', "x\vy", "x\vy", False),
    ("S_UNKNOWN_ESCAPE", r'"\q"', "q", "q", False),
    ("S_HASH_COMMENT", '"a#b"   # a comment', "a#b", "a#b", True),
    ("S_EMPTY", '""', "", "", True),
    ("S_UTF8", '"na\u00efve"', "na\u00efve", "na\u00efve", True),
    ("S_TRAILING", '"x" y', None, "!ValueError: Invalid value", False),
    ("S_UNTERMINATED", '"abc', None, "!ValueError: Invalid value", False),
    ("S_BAD_HEX", r'"\u12G4"', None, "!ValueError: Invalid value", False),
    ("S_SHORT_HEX", r'"\u12"', None, "!ValueError: Invalid value", False),
    ("S_BEYOND_UNICODE", r'"\U00110000"', None, "!ValueError: Invalid value", False),
    ("RAW_HASH", "a#b", "a", "!ValueError: Invalid value", False),
    ("I_DEC", "42", "42", 42, True),
    ("I_NEG", "-17", "-17", -17, True),
    ("I_PLUS", "+5", "+5", 5, True),
    ("I_HEX", "0x4000", "0x4000", 16384, True),
    ("I_HEX_UPPER", "0XfF", "0XfF", 255, False),
    ("I_OCTAL", "017", "017", 15, False),
    ("I_ZERO", "0", "0", 0, True),
    ("I_BIG", "123456789012345", "123456789012345", 123456789012345, True),
    ("I_TRAILING_SPACE", "7   \t", "7", 7, True),
    ("I_BAD_OCTAL", "08", "08", 8.0, False),
    ("B_TRUE", "true", "true", True, True),
    ("B_FALSE", "false", "false", False, True),
    ("B_CAPITAL", "True", "True", "!ValueError: Invalid value", False),
    ("F_PLAIN", "1.5", "1.5", 1.5, True),
    ("F_EXP", "-2.5e3", "-2.5e3", -2500.0, True),
    ("F_INF", "inf", "inf", float("inf"), True),
    ("F_NEG_INF", "-inf", "-inf", float("-inf"), True),
    ("F_NAN", "nan", "nan", "nan", True),
    ("F_QUOTED", '"1.5"', "1.5", "1.5", True),
    ("X_WORD", "hello world", "hello world", "!ValueError: Invalid value", False),
    ("X_UNDERSCORE", "1_000", "1_000", "!ValueError: Invalid value", False),
    ("X_BINARY", "0b101", "0b101", "!ValueError: Invalid value", False),
    ("X_LITERAL", "'lit'", "'lit'", "!ValueError: Invalid value", False),
    ("X_EMPTY", "", None, "!ValueError: Invalid value", False),
]

SETTINGS = "# settings for the test\n\n" + "".join(
    "%s%s = %s\n" % ("   " if i % 3 == 0 else "", k, v) for i, (k, v, _, _, _) in enumerate(CASES)) + (
    "PREFIX_LONGER = 1\n"        # a key of which another key is a prefix
    "SPACED   =   3\n"
    "CRLF = \"win\"\r\n"
    "CRLF_RAW = 12\r\n"
    "[table]\n"
    "AFTER_TABLE = 1\n")

PROGRAM = r'''
import os, supervisor
def show(k):
    try:
        s = supervisor.get_setting(k, "<none>")
    except Exception as e:
        s = "!%s: %s" % (type(e).__name__, e)
    print("%s|%r|%r" % (k, os.getenv(k), s))
for k in KEYS:
    show(k)
print("done")
'''


def parse_lines(text):
    out = {}
    for line in text.replace("\r\n", "\n").split("\n"):
        if "|" in line:
            k, g, s = line.split("|", 2)
            out[k] = (g, s)
    return out


def run_program(sim, flash, d, settings, program, extra=()):
    put_text(flash, d, "/settings.toml", settings)
    put_text(flash, d, "/code.py", program)
    got = TITLE.sub(b"", boot_until_wait(sim, flash, extra))
    return got.decode("utf-8", errors="replace")


def test_value_forms_table(sim):
    keys = [c[0] for c in CASES] + ["PREFIX", "PREFIX_LONGER", "SPACED", "CRLF", "CRLF_RAW", "AFTER_TABLE",
                                    "NOT_THERE", "s_plain"]
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        got = run_program(sim, flash, d, SETTINGS, PROGRAM.replace("KEYS", repr(keys)))
        assert "done" in got, got
        seen = parse_lines(got)
        expected = {k: (repr(g), repr(s)) for k, _, g, s, _ in CASES}
        expected.update({
            "PREFIX": ("None", "'<none>'"),
            "PREFIX_LONGER": ("'1'", "1"),
            "SPACED": ("'3'", "3"),
            "CRLF": ("'win'", "'win'"),
            "CRLF_RAW": ("'12'", "12"),
            "AFTER_TABLE": ("None", "'<none>'"),
            "NOT_THERE": ("None", "'<none>'"),
            "s_plain": ("None", "'<none>'"),  # keys are case-sensitive
        })
        # The board's floats are single precision, and nan prints as nan.
        expected["F_NAN"] = ("'nan'", "nan")
        bad = {k: (seen.get(k), v) for k, v in expected.items() if seen.get(k) != v}
        assert not bad, bad

        # Where the file is TOML that both read, the typed values agree.
        oracle = tomllib.loads("".join("%s = %s\n" % (k, v) for k, v, _, _, t in CASES if t))
        for k, v, _, s, t in CASES:
            if t:
                want = oracle[k]
                if isinstance(want, float) and want != want:
                    assert seen[k][1] == "nan", (k, seen[k])
                else:
                    assert seen[k][1] == repr(want), (k, seen[k], want)


def test_file_without_drive_or_file(sim):
    # No settings file at all: every lookup gives the default, silently.
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        drive(flash, "rm", "/settings.toml")
        put_text(flash, d, "/code.py", PROGRAM.replace("KEYS", repr(["A", "TARNWICK_HEAP_START_SIZE"])))
        got = TITLE.sub(b"", boot_until_wait(sim, flash)).decode()
        assert "A|None|'<none>'" in got and "TARNWICK_HEAP_START_SIZE|None|'<none>'" in got, got
        assert "error occurred" not in got, got


SIZES = r'''
import gc
print("free", gc.mem_free())
'''


def free_after(got):
    m = re.search(r"free (\d+)", got)
    assert m, got
    return int(m.group(1))


def nbd_put(socket, d, files):
    """Saves files onto the running board's drive as a host without FUSE
    would: the volume copied out with nbdcopy, changed with mtools, copied
    back."""
    img = os.path.join(d, "volume.img")
    uri = "nbd+unix:///part1?socket=" + socket
    subprocess.run(["nbdcopy", uri, img], check=True, timeout=60)
    for name, text in files.items():
        host = os.path.join(d, name)
        with open(host, "w") as f:
            f.write(text)
        subprocess.run(["mcopy", "-o", "-i", img, host, "::" + name], check=True)
    subprocess.run(["nbdcopy", img, uri], check=True, timeout=60)


def test_sizes_take_effect_at_next_start(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        socket = os.path.join(d, "drive.sock")
        boot_until_wait(sim, flash)
        put_text(flash, d, "/code.py", SIZES)
        b = Board(sim, ["--flash", flash, "--drive", socket])
        try:
            base = free_after(b.expect(WAIT_TEXT, TIMEOUT).decode())
            # A 64 KiB Python stack leaves the heap that much less to grow into.
            nbd_put(socket, d, {"settings.toml": "TARNWICK_PYSTACK_SIZE = 0x10000\n"})
            got = b.expect(WAIT_TEXT, TIMEOUT).decode()
            assert "soft reboot" in got, got
            stack = free_after(got)
            assert 60000 < base - stack <= 65536, (base, stack)
            # A bigger first heap block costs more in heap tables; a tiny one
            # is raised to the smallest that works.
            nbd_put(socket, d, {"settings.toml": "TARNWICK_HEAP_START_SIZE = 131072\n"})
            big = free_after(b.expect(WAIT_TEXT, TIMEOUT).decode())
            nbd_put(socket, d, {"settings.toml": "TARNWICK_HEAP_START_SIZE = 4\n"})
            tiny = free_after(b.expect(WAIT_TEXT, TIMEOUT).decode())
            assert big < base < tiny, (big, base, tiny)
            # The same number in quotes is refused with a report, and the
            # default is used.
            nbd_put(socket, d, {"settings.toml": 'TARNWICK_HEAP_START_SIZE = "16384"\n'})
            got = b.expect(WAIT_TEXT, TIMEOUT).decode()
            assert ("An error occurred while retrieving 'TARNWICK_HEAP_START_SIZE':\r\nInvalid format\r\n"
                    in got), got
            assert free_after(got) == base, (got, base)
        finally:
            b.close()


# Files a host could leave on the drive. Each must let the board boot and
# run its program, with the defaults for what it cannot read.
HOSTILE = [
    "TARNWICK_HEAP_START_SIZE = 99999999999999999999999\nTARNWICK_PYSTACK_SIZE = 0x7fffffffffff\n",
    "TARNWICK_HEAP_START_SIZE = -8192\nTARNWICK_PYSTACK_SIZE = -1\n",
    "TARNWICK_HEAP_START_SIZE = 2147483647\nTARNWICK_PYSTACK_SIZE = 2147483647\n",
    "TARNWICK_PYSTACK_SIZE = 1000000\nTARNWICK_HEAP_START_SIZE = 1000000\n",
    "X = " + "y" * 100 * 1024 + "\nTARNWICK_HEAP_START_SIZE = " + "9" * 100 * 1024 + "\n",
    b"TARNWICK_HEAP_START_SIZE = \xff\xfe\x00\x01\nX = \"\xc3\x28\"\nY = \xe2\x82\n",
    'TARNWICK_HEAP_START_SIZE = "unterminated\nTARNWICK_PYSTACK_SIZE = "\\u\nX = "abc',
    "[broken\nTARNWICK_HEAP_START_SIZE\n=\n\x00\x00\x00",
]

HOSTILE_PROGRAM = r'''
import os, supervisor
for k in ("X", "Y", "TARNWICK_HEAP_START_SIZE", "TARNWICK_PYSTACK_SIZE"):
    try:
        v = os.getenv(k)
        print(k, "none" if v is None else len(v))
    except MemoryError:
        print(k, "too long")
    try:
        supervisor.get_setting(k)
    except (ValueError, MemoryError) as e:
        print(k, type(e).__name__)
print("program ran")
'''


def test_hostile_files_never_stop_the_board(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        put_text(flash, d, "/code.py", HOSTILE_PROGRAM)
        for content in HOSTILE:
            host = os.path.join(d, "s")
            with open(host, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
            drive(flash, "put", host, "/settings.toml")
            got = TITLE.sub(b"", boot_until_wait(sim, flash)).decode("utf-8", errors="replace")
            assert "program ran" in got, (content[:80], got)
            if content is HOSTILE[0]:
                # Too long for an integer: reported, and the default used.
                assert ("An error occurred while retrieving 'TARNWICK_HEAP_START_SIZE':\r\nInternal error\r\n"
                        in got), got
            # Invalid UTF-8 never reaches a program as a string.
            assert "X 2" not in got and "Y 2" not in got, got


if __name__ == "__main__":
    main([test_value_forms_table, test_file_without_drive_or_file, test_sizes_take_effect_at_next_start,
          test_hostile_files_never_stop_the_board])
