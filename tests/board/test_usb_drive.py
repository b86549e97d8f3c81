"""The drive over USB as a maker uses it, with the real host tools against
the board's firmware: the host saves code.py (mtools through nbdfuse, or a
folder mounted with tools/drive.sh) and the running program makes way for
the new one; who may write (host or program) follows boot.py; bad host
input and a host writing while the program works never hurt the board or
the data on the drive."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from boardrun import Board, main
from test_drive import FLASHDRIVE, boot_until_wait, drive, put_text

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
DRIVE_SH = os.path.join(TOP, "tools", "drive.sh")
sys.path.insert(0, os.path.join(TOP, "tests", "drive"))
import nbdclient  # noqa: E402

TIMEOUT = 30
LOOP = "i = 0\nwhile True:\n    i += 1\n    if i %% 300000 == 0:\n        print('%s', i // 300000)\n"


def fuse_usable():
    return (os.path.exists("/dev/fuse") and os.access("/dev/fuse", os.R_OK | os.W_OK)
            and shutil.which("nbdfuse") and shutil.which("fusefat"))


class UsbBoard:
    def __init__(self, sim, tmp, code=None, boot=None):
        self.tmp = tmp
        self.flash = os.path.join(tmp, "flash.img")
        self.sock = os.path.join(tmp, "drive.sock")
        if not os.path.exists(self.flash):
            boot_until_wait(sim, self.flash)
        if code is not None:
            put_text(self.flash, tmp, "/code.py", code)
        if boot is not None:
            put_text(self.flash, tmp, "/boot.py", boot)
        self.b = Board(sim, ["--flash", self.flash, "--drive", self.sock])
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.sock):
            assert time.monotonic() < deadline, "no drive socket"
            time.sleep(0.05)

    def copy(self, host_file, check=True):
        r = subprocess.run(["bash", DRIVE_SH, "--socket", self.sock, "copy", host_file], capture_output=True,
                           text=True, timeout=60)
        if check:
            assert r.returncode == 0, r.stdout + r.stderr
        return r

    def disk_image(self, out):
        subprocess.run(["nbdcopy", "nbd+unix:///part1?socket=" + self.sock, out], check=True, timeout=60)

    def close(self):
        self.b.close()


def write_host(tmp, name, text):
    p = os.path.join(tmp, name)
    with open(p, "w") as f:
        f.write(text)
    return p


def test_maker_loop(sim):
    if not fuse_usable():
        print("SKIP test_maker_loop: FUSE is not usable here")
        return
    with tempfile.TemporaryDirectory() as tmp:
        u = UsbBoard(sim, tmp, code=LOOP % "old")
        try:
            u.b.expect(b"old 2\r\n", TIMEOUT)
            # mtools through nbdfuse.
            u.copy(write_host(tmp, "code.py", "print('second program')\n" + LOOP % "second"))
            got = u.b.expect(b"second 1\r\n", TIMEOUT)
            assert b"\r\nCode stopped by auto-reload. Reloading soon.\r\n" in got, got
            assert b"soft reboot\r\n" in got and b"code.py output:\r\n" in got and b"second program\r\n" in got, got
            # The folder way: a new file renamed over the old one, as editors save.
            mnt = os.path.join(tmp, "mnt")
            subprocess.run(["bash", DRIVE_SH, "--socket", u.sock, "mount", mnt], check=True, timeout=60,
                           capture_output=True)
            try:
                with open(os.path.join(mnt, "code.new"), "w") as f:
                    f.write("print('third program')\n")
                os.rename(os.path.join(mnt, "code.new"), os.path.join(mnt, "code.py"))
            finally:
                subprocess.run(["bash", DRIVE_SH, "--socket", u.sock, "umount", mnt], timeout=60,
                               capture_output=True)
            got = u.b.expect(b"third program\r\n", TIMEOUT)
            assert b"Code stopped by auto-reload. Reloading soon." in got, got
        finally:
            u.close()


def test_reload_waits_for_quiet(sim):
    if not fuse_usable():
        print("SKIP test_reload_waits_for_quiet: FUSE is not usable here")
        return
    with tempfile.TemporaryDirectory() as tmp:
        u = UsbBoard(sim, tmp, code="print('waiting')\n")
        try:
            u.b.expect(b"Press any key to enter the REPL.", TIMEOUT)
            files = [write_host(tmp, "f%d.txt" % i, "file %d\n" % i) for i in range(3)]
            for f in files[:2]:
                u.copy(f)
                time.sleep(0.3)
            u.copy(files[2])
            last = time.monotonic()
            got = u.b.expect(b"soft reboot\r\n", TIMEOUT)
            delay = time.monotonic() - last
            print("reload %.0f ms after the last write" % (delay * 1000))
            assert got.count(b"soft reboot") == 1 and 0.6 < delay < 3.0, (delay, got)
            u.b.expect(b"waiting\r\n", TIMEOUT)
            time.sleep(1.5)
            with u.b.lock:
                rest = bytes(u.b.out[u.b.pos:])
            assert b"soft reboot" not in rest, rest
        finally:
            u.close()


def test_host_or_program_writes(sim):
    if not shutil.which("nbdcopy"):
        print("SKIP test_host_or_program_writes: nbdcopy is missing")
        return
    probe = ("import os\ntry:\n    open('/from_program.txt', 'w').write('written by the program')\n"
             "    print('program wrote')\nexcept OSError as e:\n    print('program refused', e.args[0])\n")
    with tempfile.TemporaryDirectory() as tmp:
        # By default the host writes and the program may not.
        u = UsbBoard(sim, tmp, code=probe)
        try:
            u.b.expect(b"program refused 30\r\n", TIMEOUT)
            if fuse_usable():
                u.copy(write_host(tmp, "host.txt", "written by the host\n"))
        finally:
            u.close()
        # boot.py hands the drive to the program: the host's writes fail.
        put_text(u.flash, tmp, "/boot.py", "import storage\nstorage.remount('/', readonly=False)\n")
        u = UsbBoard(sim, tmp)
        try:
            u.b.expect(b"program wrote\r\n", TIMEOUT)
            u.b.expect(b"Press any key to enter the REPL.", TIMEOUT)
            c = nbdclient.Conn(u.sock).connect()
            before = c.read(0, 512)[1]
            err = c.write(512, b"\0" * 512)
            after = c.read(512, 512)[1]
            c.disconnect()
            assert err != 0, err
            assert after != b"\0" * 512, "the host's write went through"
            assert before[510:512] == b"\x55\xaa"
            if fuse_usable():
                r = u.copy(write_host(tmp, "host2.txt", "refused\n"), check=False)
                assert r.returncode != 0, r.stdout
            img = os.path.join(tmp, "part.img")
            u.disk_image(img)
            r = subprocess.run(["fsck.fat", "-n", img], capture_output=True, text=True)
            assert r.returncode == 0, r.stdout
        finally:
            u.close()
        assert drive(u.flash, "get", "/from_program.txt", binary=True) == b"written by the program"
        if fuse_usable():
            assert drive(u.flash, "get", "/host.txt", binary=True) == b"written by the host\n"


def test_bad_host_input(sim):
    with tempfile.TemporaryDirectory() as tmp:
        u = UsbBoard(sim, tmp, code=LOOP % "tick")
        try:
            u.b.expect(b"tick 1\r\n", TIMEOUT)
            size = 13297 * 512
            c = nbdclient.Conn(u.sock).connect()
            original = c.read(0, 64 * 512)[1]
            assert c.read(size - 512, 1024)[0] != 0
            assert c.read(size, 512)[0] != 0
            assert c.read(0, size + 512)[0] != 0
            assert c.write(size - 512, b"\1" * 1024) != 0
            c.disconnect()
            # A handshake cut off, garbage, a client vanishing mid-write.
            for junk in [b"", b"NBDMAGIC", b"\xff" * 300, os.urandom(2000)]:
                s = nbdclient.Conn(u.sock)
                try:
                    s.s.sendall(junk)
                except OSError:
                    pass
                s.close()
            c = nbdclient.Conn(u.sock).connect()
            c.request(nbdclient.CMD_WRITE, 512 * 40, 512 * 8, b"\2" * 100)
            c.close()
            c = nbdclient.Conn(u.sock).connect()
            assert c.read(0, 64 * 512)[1] == original
            c.disconnect()
            n = u.b.out.count(b"tick")
            time.sleep(1.0)
            assert u.b.proc.poll() is None and u.b.out.count(b"tick") > n, "the program stopped"
        finally:
            u.close()


def test_host_and_program_at_once(sim):
    if not fuse_usable():
        print("SKIP test_host_and_program_at_once: FUSE is not usable here")
        return
    seconds = float(os.environ.get("TARNWICK_DRIVE_SOAK_S", "8"))
    program = ("import os\nn = 0\nwhile True:\n    for name in os.listdir('/'):\n"
               "        try:\n            if not os.stat('/' + name)[0] & 0x4000:\n"
               "                open('/' + name, 'rb').read()\n        except OSError:\n            pass\n"
               "    n += 1\n    if n % 20 == 0:\n        print('rounds', n)\n")
    with tempfile.TemporaryDirectory() as tmp:
        u = UsbBoard(sim, tmp, code=program)
        try:
            u.b.expect(b"rounds 20\r\n", TIMEOUT)
            deadline = time.monotonic() + seconds
            k = 0
            while time.monotonic() < deadline:
                u.copy(write_host(tmp, "h%d.txt" % (k % 5), ("host data %d\n" % k) * (50 + k % 200)))
                k += 1
            assert u.b.proc.poll() is None
            img = os.path.join(tmp, "part.img")
            u.disk_image(img)
            r = subprocess.run(["fsck.fat", "-n", img], capture_output=True, text=True)
            assert r.returncode == 0, r.stdout
            print("host wrote %d files while the program read the drive" % k)
        finally:
            u.close()


if __name__ == "__main__":
    main([test_maker_loop, test_reload_waits_for_quiet, test_host_or_program_writes, test_bad_host_input,
          test_host_and_program_at_once])
