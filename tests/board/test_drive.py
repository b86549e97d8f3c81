"""The board's drive as a maker meets it: the first boot formats an erased
chip and runs the sample code.py; programs read and write files through
open() and os; what they write is what mtools reads back (and the other way
round); fsck.fat finds the volume clean; the boot sequence runs boot.py,
keeps boot_out.txt, and picks the program file."""
import os
import random
import re
import subprocess
import sys
import tempfile

from boardrun import Board, main

HERE = os.path.dirname(os.path.abspath(__file__))
FLASHDRIVE = os.path.join(HERE, "..", "..", "tools", "flashdrive.py")
TIMEOUT = 30
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)
LINE_CLEAR = b"\x1b[2K\x1b[0G"
WAIT_TEXT = (b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
             b"\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")


def drive(flash, *args, check=True, binary=False):
    r = subprocess.run([sys.executable, FLASHDRIVE, flash, *args], capture_output=True)
    if check and r.returncode != 0:
        raise AssertionError("flashdrive %s: %r %r" % (args, r.stdout, r.stderr))
    return r.stdout if binary else r.stdout.decode(errors="replace")


def fsck_clean(flash):
    r = subprocess.run([sys.executable, FLASHDRIVE, flash, "fsck"], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def run_on_drive(sim, flash, program, extra=()):
    """Runs a host file with the board's drive mounted (the program may
    write to it); returns (status, console output)."""
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(program)
    try:
        r = subprocess.run([sim, "--run", f.name, "--flash", flash, *extra], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
    finally:
        os.unlink(f.name)
    return r.returncode, r.stdout.decode(errors="replace").replace("\r\n", "\n")


def boot_until_wait(sim, flash, extra=()):
    """Boots the board until it waits after the program; returns what the
    console showed (titles removed)."""
    b = Board(sim, ["--flash", flash, *extra])
    try:
        got = b.expect(WAIT_TEXT, TIMEOUT)
    finally:
        b.close()
    return TITLE.sub(b"", got)


def test_first_boot_formats_and_runs_sample(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        got = boot_until_wait(sim, flash)
        assert got.startswith(LINE_CLEAR + b"code.py output:\r\nHello World!\r\n\r\nCode done running.\r\n"
                              + LINE_CLEAR + WAIT_TEXT), got
        listing = drive(flash, "ls", "/")
        assert "TARNWICK" in listing, listing
        for name in ["code", "settings", "lib", "sd", "boot_out", ".fseventsd", ".Trashes", ".Trash-1000",
                     ".metadata_never_index"]:
            assert name in listing, (name, listing)
        assert drive(flash, "get", "/code.py", binary=True) == b'print("Hello World!")\n'
        assert drive(flash, "get", "/sd/placeholder.txt", binary=True) == \
            b"SD cards mounted at /sd will hide this file from Python.\n"
        assert drive(flash, "get", "/settings.toml", binary=True) == b""
        assert "no_log" in drive(flash, "ls", "/.fseventsd")
        boot_out = drive(flash, "get", "/boot_out.txt", binary=True)
        assert re.fullmatch(rb"Brakmoor Tarnwick \S+ on \d{4}-\d\d-\d\d; Sprig RP2040 with rp2040\r\n"
                            rb"Board ID:brakmoor_sprig_rp2040_zephyr\r\nUID:[0-9A-F]{16}\r\n", boot_out), boot_out
        fsck_clean(flash)


FILE_PROGRAM = r'''
import os
def show(label, f):
    try:
        print(label, repr(f()))
    except OSError as e:
        print(label, "OSError", e.args[0])
    except ValueError as e:
        print(label, "ValueError", e)

os.mkdir("/work")
os.chdir("/work")
print(os.getcwd())
with open("notes.txt", "w") as f:
    print(f.write("line one\n"), f.write("line two\n"))
with open("notes.txt", "a") as f:
    f.write("line three\n")
with open("notes.txt") as f:
    print(repr(f.readline()), f.readlines())
with open("data.bin", "wb") as f:
    f.write(bytes(range(256)) * 40)
with open("data.bin", "rb") as f:
    f.seek(1000)
    print(f.tell(), list(f.read(4)))
    f.seek(-3, 2)
    print(f.tell(), list(f.read()))
    # A file open for reading cannot be positioned past its end.
    f.seek(10, 1)
    print(f.tell(), f.read())
with open("data.bin", "r+b") as f:
    f.seek(5)
    f.write(b"XYZ")
with open("data.bin", "rb") as f:
    print(f.read(10))
os.rename("notes.txt", "renamed.txt")
os.mkdir("sub")
with open("sub/A Long File Name.text", "w") as f:
    f.write("long")
print(sorted(os.listdir()), sorted(os.listdir("sub")))
st = os.stat("data.bin")
print(st[0], st[6], os.stat("sub")[0], os.stat("/")[0])
import storage
print(storage.getmount("/").stat("/")[8] == 946684800, os.stat("/")[0], os.stat("/")[8])
with open("old.txt", "w") as f:
    f.write("old")
with open("new.txt", "w") as f:
    f.write("new")
os.rename("new.txt", "old.txt")
print(open("old.txt").read(), sorted(os.listdir()))
show("missing", lambda: open("nope.txt"))
show("mode rw", lambda: open("x", "rw"))
show("mode bt", lambda: open("x", "bt"))
show("mode q", lambda: open("x", "q"))
show("excl", lambda: open("old.txt", "x"))
show("mkdir root", lambda: os.mkdir("/"))
show("mkdir again", lambda: os.mkdir("sub"))
show("rmdir file", lambda: os.rmdir("old.txt"))
show("remove dir", lambda: os.remove("sub"))
show("rmdir full", lambda: os.rmdir("sub"))
show("rename onto dir", lambda: os.rename("old.txt", "sub"))
show("bad name", lambda: open("a?b", "w"))
show("closed twice", lambda: (lambda f: (f.close(), f.close()))(open("old.txt")))
os.chdir("sub")
print(os.getcwd(), sorted(os.listdir("..")))
os.chdir("..")
os.remove("sub/A Long File Name.text")
os.rmdir("sub")
print(sorted(os.listdir("/work")))
print(os.statvfs("/")[0], os.statvfs("/")[9])
with open("/empty.txt", "w") as f:
    pass
print(os.stat("/empty.txt")[6])
'''

FILE_EXPECTED = '''/work
9 9
'line one\\n' ['line two\\n', 'line three\\n']
1000 [232, 233, 234, 235]
10237 [253, 254, 255]
10240 b''
b'\\x00\\x01\\x02\\x03\\x04XYZ\\x08\\t'
['data.bin', 'renamed.txt', 'sub'] ['A Long File Name.text']
32768 10240 16384 16384
True 16384 0
new ['data.bin', 'old.txt', 'renamed.txt', 'sub']
missing OSError 2
mode rw ValueError Invalid mode
mode bt ValueError Invalid mode
mode q ValueError Invalid mode
excl OSError 17
mkdir root OSError 17
mkdir again OSError 17
rmdir file OSError 20
remove dir OSError 21
rmdir full OSError 13
rename onto dir OSError 21
bad name OSError 22
closed twice (None, None)
/work/sub ['data.bin', 'old.txt', 'renamed.txt', 'sub']
['data.bin', 'old.txt', 'renamed.txt']
'''


def test_program_files_and_mtools_agree(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        status, out = run_on_drive(sim, flash, FILE_PROGRAM)
        lines = out.splitlines()
        # The last lines depend on the cluster size the format chose.
        assert status == 0 and out.startswith(FILE_EXPECTED), out
        assert lines[-2].endswith(" 255") and lines[-1] == "0", lines[-2:]
        fsck_clean(flash)
        want = bytearray(bytes(range(256)) * 40)
        want[5:8] = b"XYZ"
        assert drive(flash, "get", "/work/data.bin", binary=True) == bytes(want)
        assert drive(flash, "get", "/work/renamed.txt", binary=True) == b"line one\nline two\nline three\n"
        assert drive(flash, "get", "/work/old.txt", binary=True) == b"new"
        assert drive(flash, "get", "/empty.txt", binary=True) == b""


def checksum(data):
    s = 0
    for i, b in enumerate(data):
        s = (s * 31 + b + i) & 0xFFFFFFFF
    return s


def test_host_written_files_read_by_program(sim):
    rnd = random.Random(12)
    files = {
        "/A long name with spaces.txt": b"spaces in the name\n",
        "/lib/module_with_a_long_name.py": b"X = 1\n" * 300,
        "/deep/er/still/deeper.bin": bytes(rnd.randrange(256) for _ in range(70000)),
        "/empty": b"",
        "/UPPER.TXT": b"upper",
        "/lower.txt": b"lower",
    }
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        for path in ["/deep", "/deep/er", "/deep/er/still"]:
            drive(flash, "mkdir", path)
        for path, data in files.items():
            host = os.path.join(d, "f")
            with open(host, "wb") as f:
                f.write(data)
            drive(flash, "put", host, path)
        program = "def checksum(data):\n" \
                  "    s = 0\n" \
                  "    for i, b in enumerate(data):\n" \
                  "        s = (s * 31 + b + i) & 0xFFFFFFFF\n" \
                  "    return s\n"
        for path in files:
            program += "f = open(%r, 'rb')\nd = f.read()\nf.close()\nprint(len(d), checksum(d))\n" % path
        program += "import os\nprint(sorted(os.listdir('/deep/er/still')), 'module_with_a_long_name.py' in os.listdir('/lib'))\n"
        status, out = run_on_drive(sim, flash, program)
        want = "".join("%d %d\n" % (len(data), checksum(data)) for data in files.values())
        want += "['deeper.bin'] True\n"
        assert status == 0 and out == want, out


def test_nearly_full_drive(sim):
    program = r'''
import os
free = os.statvfs("/")[3] * os.statvfs("/")[0]
chunk = bytes(range(256)) * 16
n = 0
try:
    with open("/fill.bin", "wb") as f:
        while True:
            f.write(chunk)
            n += len(chunk)
except OSError as e:
    print("full", e.args[0], n > free - 65536, n <= free)
print(os.statvfs("/")[3])
with open("/small.txt", "w") as f:
    try:
        f.write("x" * 100000)
    except OSError as e:
        print("small", e.args[0])
os.remove("/fill.bin")
os.remove("/small.txt")
with open("/after.txt", "w") as f:
    f.write("room again")
print(open("/after.txt").read())
'''
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        status, out = run_on_drive(sim, flash, program)
        assert status == 0 and out == "full 28 True True\n0\nsmall 28\nroom again\n", out
        fsck_clean(flash)


def test_programs_see_a_read_only_drive(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)
        host = os.path.join(d, "code.py")
        with open(host, "w") as f:
            f.write("import os, storage\n"
                    "for f in (lambda: open('/x.txt', 'w'), lambda: os.mkdir('/d'), lambda: os.remove('/code.py'),\n"
                    "          lambda: os.rename('/code.py', '/c.py')):\n"
                    "    try:\n"
                    "        f()\n"
                    "    except OSError as e:\n"
                    "        print('refused', e.args[0])\n"
                    "print(storage.getmount('/').readonly, storage.getmount('/').label)\n")
        drive(flash, "put", host, "/code.py")
        got = boot_until_wait(sim, flash)
        assert b"code.py output:\r\nrefused 30\r\nrefused 30\r\nrefused 30\r\nrefused 30\r\nTrue TARNWICK\r\n" in got, got


def put_text(flash, d, path, text):
    host = os.path.join(d, "f")
    with open(host, "w") as f:
        f.write(text)
    drive(flash, "put", host, path)


def test_boot_sequence(sim):
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        stats = os.path.join(d, "stats.json")
        boot_until_wait(sim, flash)
        put_text(flash, d, "/boot.py", "print('from boot.py')\n")
        put_text(flash, d, "/code.txt", "print('code.txt wins')\n")
        got = boot_until_wait(sim, flash)
        assert b"code.txt output:\r\ncode.txt wins\r\n" in got and b"from boot.py" not in got, got
        boot_out = drive(flash, "get", "/boot_out.txt", binary=True)
        assert boot_out.endswith(b"\r\nboot.py output:\r\nfrom boot.py\r\n"), boot_out
        # The same boot again: boot_out.txt is not rewritten, so nothing is
        # written to flash at all.
        import json
        boot_until_wait(sim, flash, ["--flash-stats", stats])
        with open(stats) as f:
            counts = json.load(f)
        assert counts["programs"] == 0 and counts["erases"] == 0, counts
        # Output longer than the buffer is cut short with a marker.
        put_text(flash, d, "/boot.py", "for i in range(100):\n    print('line', i)\n")
        boot_until_wait(sim, flash)
        boot_out = drive(flash, "get", "/boot_out.txt", binary=True)
        assert len(boot_out) <= 512 and boot_out.endswith(b"[truncated due to length]\n"), boot_out
        # Only a doubled extension: it runs, and the board says so.
        drive(flash, "rm", "/code.txt")
        drive(flash, "rm", "/code.py")
        put_text(flash, d, "/code.py.py", "print('doubled')\n")
        got = boot_until_wait(sim, flash)
        assert b"code.py.py output:\r\ndoubled\r\nWARNING: Your code filename has two extensions\r\n" in got, got
        # A program that raises shows its traceback, and the board waits.
        put_text(flash, d, "/main.py", "def f():\n    raise ValueError('bad value')\nf()\n")
        got = boot_until_wait(sim, flash)
        assert (b"main.py output:\r\nTraceback (most recent call last):\r\n"
                b"  File \"main.py\", line 3, in <module>\r\n"
                b"  File \"main.py\", line 2, in f\r\n"
                b"ValueError: bad value\r\n\r\nCode done running.\r\n") in got, got
        fsck_clean(flash)


if __name__ == "__main__":
    main([test_first_boot_formats_and_runs_sample, test_program_files_and_mtools_agree,
          test_host_written_files_read_by_program, test_nearly_full_drive, test_programs_see_a_read_only_drive,
          test_boot_sequence])
