#!/usr/bin/env python3
"""The board's USB drive as a host reaches it: the drive server driven with
Debian's NBD tools (nbdinfo, nbdcopy, nbdfuse), the FAT tools (mtools,
fsck.fat, fusefat) and tools/drive.sh, plus a raw client for what no tool
would send.

Most tests run `drive-board`, a simulated board whose firmware is only a
test disk (13,297 sectors of 512 bytes, write protection switchable) behind
the mass-storage class. It counts the disk's calls and reports faults of
the command sequence (a transfer not preceded by a status, a write not
followed by a sync, a call outside the disk, a sector changing under the
program on the board).

Run: python3 tests/drive/test_drive.py --board build/drive-board --sim build/tarnwick-sim [NAME...]
Environment: TARNWICK_DRIVE_SOAK_S sets the length of the concurrency soak
(seconds, default 4).
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nbdclient  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECTORS = 13297
SIZE = SECTORS * 512
DEFAULT_FILES = {
    "code.py": b'print("Hello World!")\n',
    "settings.toml": b"# Environment variables\n",
    "sd/placeholder.txt": b"SD cards mounted at /sd will hide this file from Python. "
                          b"SD cards are not visible via USB.\n",
}
TOOL_TIMEOUT = 60


def run(*args, check=True, **kw):
    r = subprocess.run(list(args), capture_output=True, timeout=TOOL_TIMEOUT, **kw)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d): %s %s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def make_image(path, files=DEFAULT_FILES):
    """A disk like the board's: a partition table, and a FAT volume labelled
    TARNWICK from block 1 holding the default files."""
    with open(path, "wb") as f:
        f.truncate(SIZE)
        mbr = bytearray(512)
        mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x01, b"\0\0\0", 1, SECTORS - 1)
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
    run("mkfs.fat", "--offset", "1", "-n", "TARNWICK", path, str((SECTORS - 1) // 2))
    with tempfile.TemporaryDirectory() as d:
        for name, data in files.items():
            if "/" in name:
                run("mmd", "-D", "s", "-i", path + "@@512", "::" + name.split("/")[0], check=False)
            local = os.path.join(d, "f")
            with open(local, "wb") as f:
                f.write(data)
            run("mcopy", "-o", "-i", path + "@@512", local, "::" + name)
        run("mmd", "-i", path + "@@512", "::lib")


def fsck_clean(disk_image):
    """fsck.fat -n on the volume of a whole-disk image (from block 1)."""
    with tempfile.NamedTemporaryFile(suffix=".img") as part:
        with open(disk_image, "rb") as f:
            f.seek(512)
            shutil.copyfileobj(f, part)
        part.flush()
        r = run("fsck.fat", "-n", part.name, check=False)
        return r.returncode == 0, r.stdout.decode() + r.stderr.decode()


def uri(sock, name=""):
    return "nbd+unix:///%s?socket=%s" % (name, sock)


def fuse_usable():
    return os.path.exists("/dev/fuse") and os.access("/dev/fuse", os.R_OK | os.W_OK) and shutil.which("nbdfuse")


class Skip(Exception):
    pass


class DriveBoard:
    """drive-board, with its control commands."""

    def __init__(self, path, tmp, image=None):
        self.image = image
        self.sock = os.path.join(tmp, "drive.sock")
        args = [path, "--drive", self.sock]
        if image:
            args += ["--image", image]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        assert self.proc.stdout.readline().strip() == "drive: " + self.sock
        assert self.proc.stdout.readline().strip() == "ready"

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        assert reply, "the board did not answer %r (status %r)" % (line, self.proc.poll())
        return reply

    def stats(self):
        fields = self.cmd("stats").split()[1:]
        return {k: int(v) for k, v in (f.split("=") for f in fields)}

    def check_sequence(self):
        s = self.stats()
        assert s["unasked"] == 0, "a transfer without a status first: %r" % s
        assert s["unsynced"] == 0, "a write not followed by a sync: %r" % s
        assert s["bad"] == 0, "a call outside the disk or against its status: %r" % s
        assert s["max_count"] <= 128, "a command of more than 128 sectors: %r" % s
        assert s["torn"] == 0, "a sector changed under the program: %r" % s
        return s

    def alive(self):
        return self.proc.poll() is None and self.cmd("stats").startswith("stats")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        # A sanitizer's report makes the exit status non-zero.
        assert self.proc.returncode == 0, "drive-board ended with status %d" % self.proc.returncode
        assert not os.path.exists(self.sock), "the socket was left behind"


def read_file(path, offset=0, length=None):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read() if length is None else f.read(length)


# ---- Tests ----

def test_size_exports_and_usb_view(t):
    b = t.board(image=t.image())
    r = run("nbdinfo", "--size", uri(b.sock))
    assert int(r.stdout) == SIZE, r.stdout
    r = run("nbdinfo", "--size", uri(b.sock, "part1"))
    assert int(r.stdout) == SIZE - 512, r.stdout
    listing = run("nbdinfo", "--list", uri(b.sock)).stdout.decode()
    assert 'export="TARNWICK"' in listing and 'export="part1"' in listing, listing
    assert "is_read_only: false" in run("nbdinfo", uri(b.sock)).stdout.decode()
    # The old way in: NBD_OPT_EXPORT_NAME, here without the client's
    # no-zeroes flag, so 124 zero bytes follow the export's size and flags.
    c = nbdclient.Conn(b.sock)
    c.hello()
    c.send_client_flags(1)
    c.send_option(nbdclient.OPT_EXPORT_NAME, b"part1")
    size, flags = struct.unpack(">QH", c.recv_exact(10))
    assert size == SIZE - 512 and not flags & nbdclient.FLAG_READ_ONLY and c.recv_exact(124) == bytes(124)
    assert c.read(0, 512) == (0, read_file(b.image, 512, 512))
    c.disconnect()
    view = [b.cmd("usb-view")]
    while True:
        line = b.proc.stdout.readline().strip()
        if line == "end":
            break
        view.append(line)
    for want in ["state attached", "idVendor 0x1209", "idProduct 0x000c", "bcdDevice 0x0404", "bcdUSB 0x0200",
                 "bMaxPacketSize0 64", "bDeviceClass 0xef", "bDeviceSubClass 0x02", "bDeviceProtocol 0x01",
                 "language 0x0409", "iManufacturer Brakmoor Industries LLC", "iProduct Sprig RP2040",
                 "bConfigurationValue 1", "bmAttributes 0x80", "MaxPower 200mA",
                 "interface cdc_acm_0 Tarnwick Console", "interface msc_0 (none)",
                 "msc lun 0 disk TARNWICK vendor Zephyr product FlashDisk revision 0.00"]:
        assert want in view, (want, view)
    s = b.check_sequence()
    assert s["init"] == 1, s


def test_nbdcopy_round_trip_and_fat_tools(t):
    img = t.image()
    b = t.board(image=img)
    out = os.path.join(t.tmp, "copy.img")
    run("nbdcopy", uri(b.sock), out)
    assert read_file(out) == read_file(img), "the copy differs from the disk"
    ok, report = fsck_clean(out)
    assert ok, report
    listing = run("mdir", "-b", "-i", out + "@@512", "::").stdout.decode()
    for name in ["code.py", "settings.toml", "lib", "sd"]:
        assert "::/" + name in listing, listing
    # Edit the copy on the host, write it back whole, read it again.
    new = os.path.join(t.tmp, "new.py")
    with open(new, "wb") as f:
        f.write(b"for i in range(3):\n    print(i)\n" * 200)
    run("mcopy", "-o", "-i", out + "@@512", new, "::code.py")
    before = b.stats()
    run("nbdcopy", out, uri(b.sock))
    assert read_file(img) == read_file(out), "the disk differs from what was written"
    s = b.check_sequence()
    writes = s["write"] - before["write"]
    assert writes >= SECTORS // 128, "a whole-disk write in commands of 128 sectors: %d" % writes
    assert s["sync"] - before["sync"] >= writes, s
    again = os.path.join(t.tmp, "again.img")
    run("nbdcopy", uri(b.sock), again)
    assert read_file(again) == read_file(out)
    ok, report = fsck_clean(again)
    assert ok, report
    assert run("mtype", "-i", again + "@@512", "::code.py").stdout == read_file(new)


def test_mtools_and_folder_through_fuse(t):
    if not fuse_usable():
        raise Skip("no usable /dev/fuse")
    img = t.image()
    b = t.board(image=img)
    mnt = os.path.join(t.tmp, "nbd")
    os.mkdir(mnt)
    disk = os.path.join(mnt, "disk")
    fuse = subprocess.Popen(["nbdfuse", disk, uri(b.sock)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        t.wait_for(lambda: os.path.exists(disk), "nbdfuse's file")
        new = os.path.join(t.tmp, "code.py")
        with open(new, "wb") as f:
            f.write(b'print("from mcopy")\n')
        run("mcopy", "-o", "-i", disk + "@@512", new, "::code.py")
        assert run("mtype", "-i", disk + "@@512", "::code.py").stdout == b'print("from mcopy")\n'
    finally:
        run("fusermount3", "-u", mnt, check=False)
        fuse.wait(timeout=10)
    assert run("mtype", "-i", img + "@@512", "::code.py").stdout == b'print("from mcopy")\n'

    # The one command for users: a folder, edited as an editor saves.
    folder = os.path.join(t.tmp, "drive-folder")
    drive = [os.path.join(TOP, "tools", "drive.sh"), "--socket", b.sock]
    r = run(*drive, "mount", folder)
    assert b"mounted" in r.stdout, r.stdout
    try:
        names = sorted(n.lower() for n in os.listdir(folder))
        assert "code.py" in names and "settings.toml" in names, names
        with open(os.path.join(folder, "new.tmp"), "wb") as f:
            f.write(b'print("from the folder")\n')
        os.replace(os.path.join(folder, "new.tmp"), os.path.join(folder, "CODE.PY"))
    finally:
        run(*drive[:1], "umount", folder)
    assert not os.path.ismount(folder)
    assert run("mtype", "-i", img + "@@512", "::code.py").stdout == b'print("from the folder")\n'
    ok, report = fsck_clean(img)
    assert ok, report
    r = run(*drive, "ls")
    assert b"code" in r.stdout.lower(), r.stdout
    b.check_sequence()


def test_write_protection(t):
    img = t.image()
    b = t.board(image=img)
    original = read_file(img)
    # A drive the host may not write is flagged read-only at the handshake.
    b.cmd("wp on")
    assert "is_read_only: true" in run("nbdinfo", uri(b.sock)).stdout.decode()
    c = nbdclient.Conn(b.sock).connect()
    assert c.flags & nbdclient.FLAG_READ_ONLY
    assert c.write(0, b"\xff" * 512) == nbdclient.EPERM
    err, data = c.read(512, 512)
    assert err == 0 and data == original[512:1024]
    c.disconnect()
    if fuse_usable():
        mnt = os.path.join(t.tmp, "ro")
        os.mkdir(mnt)
        disk = os.path.join(mnt, "disk")
        fuse = subprocess.Popen(["nbdfuse", disk, uri(b.sock)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            t.wait_for(lambda: os.path.exists(disk), "nbdfuse's file")
            new = os.path.join(t.tmp, "x.py")
            with open(new, "wb") as f:
                f.write(b"x = 1\n")
            r = run("mcopy", "-o", "-i", disk + "@@512", new, "::x.py", check=False)
            assert r.returncode != 0, "mcopy reported success on a write-protected drive"
        finally:
            run("fusermount3", "-u", mnt, check=False)
            fuse.wait(timeout=10)
    # Protection that starts after the handshake: the write command fails.
    b.cmd("wp off")
    c = nbdclient.Conn(b.sock).connect()
    assert not c.flags & nbdclient.FLAG_READ_ONLY
    b.cmd("wp on")
    assert c.write(4096, b"\xaa" * 4096) == nbdclient.EPERM
    assert c.flush() == 0
    b.cmd("wp off")
    assert c.write(4096, original[4096:8192]) == 0
    c.disconnect()
    assert read_file(img) == original
    b.check_sequence()


def test_bad_input(t):
    img = t.image()
    b = t.board(image=img)
    original = read_file(img)

    def still_serving():
        assert b.alive()
        assert int(run("nbdinfo", "--size", uri(b.sock)).stdout) == SIZE

    # Garbage instead of a handshake, and handshakes cut off at each step.
    for junk in [b"GET / HTTP/1.0\r\n\r\n", os.urandom(64), b"\0\0\0\3" + os.urandom(40)]:
        c = nbdclient.Conn(b.sock)
        c.hello()
        c.s.sendall(junk)
        assert c.closed_by_server(), junk
        c.close()
    for cut in [0, 2, 4, 10, 20]:
        c = nbdclient.Conn(b.sock)
        c.hello()
        msg = struct.pack(">I", 3) + struct.pack(">QII", nbdclient.OPTS_MAGIC, nbdclient.OPT_GO, 6) + b"\0" * 6
        c.s.sendall(msg[:cut])
        c.close()
    still_serving()
    # A client that stops in the middle of the handshake is dropped.
    c = nbdclient.Conn(b.sock)
    c.hello()
    c.send_client_flags()
    assert c.closed_by_server(timeout=20)
    c.close()
    # An option longer than any valid one ends the connection; unknown
    # options and names get error replies and the handshake goes on.
    c = nbdclient.Conn(b.sock)
    c.hello()
    c.send_client_flags()
    c.send_option(99, b"abc")
    assert c.option_reply()[1] == nbdclient.REP_ERR_UNSUP
    assert c.go(b"nosuch")[-1][0] == nbdclient.REP_ERR_UNKNOWN
    c.send_option(nbdclient.OPT_GO, b"\0\0\0\xff\0\0")
    assert c.option_reply()[1] == nbdclient.REP_ERR_INVALID
    c.send_option(nbdclient.OPT_LIST)
    names = []
    while True:
        _, typ, data = c.option_reply()
        if typ != nbdclient.REP_SERVER:
            break
        names.append(data[4:])
    assert typ == nbdclient.REP_ACK and names == [b"TARNWICK", b"part1"], (typ, names)
    c.s.sendall(struct.pack(">QII", nbdclient.OPTS_MAGIC, nbdclient.OPT_GO, 1 << 30))
    assert c.closed_by_server()
    c.close()

    # Requests outside the disk, larger than it, wrapping, unknown.
    c = nbdclient.Conn(b.sock).connect()
    for off, length in [(SIZE, 512), (SIZE - 511, 512), (1 << 63, 512), ((1 << 64) - 512, 1024),
                        (0, SIZE + 512), (0, 0xFFFFFFFF), (512, SIZE)]:
        assert c.read(off, length)[0] == nbdclient.EINVAL, (off, length)
    for off, length in [(SIZE, 512), ((1 << 64) - 512, 1024), (SIZE - 512, 1024)]:
        assert c.write(off, b"\x5a" * length) == nbdclient.ENOSPC, (off, length)
    assert c.reply(c.request(nbdclient.CMD_TRIM, 0, 4096))[0] == nbdclient.EINVAL
    err, data = c.read(SIZE - 512, 512)
    assert err == 0 and data == original[-512:]
    # A write the client cannot mean (more than any request may carry) and
    # garbage in place of a request close the connection.
    c.request(nbdclient.CMD_WRITE, 0, 0xFFFFFFFF)
    assert c.closed_by_server()
    c.close()
    c = nbdclient.Conn(b.sock).connect()
    c.s.sendall(os.urandom(28))
    assert c.closed_by_server()
    c.close()
    # A client that vanishes in the middle of a write leaves the disk as it
    # was.
    c = nbdclient.Conn(b.sock).connect()
    c.request(nbdclient.CMD_WRITE, 100 * 512, 65536, b"\xee" * 30000)
    c.close()
    still_serving()
    assert read_file(img) == original, "a cut-off write changed the disk"

    # Byte-granular requests touch only their bytes.
    c = nbdclient.Conn(b.sock).connect()
    for off, data in [(700, b"A" * 100), (1023, b"BC"), (5000, b"D" * 3000), (512 * 9, b"E" * 512)]:
        assert c.write(off, data) == 0
        expect = bytearray(original)
        expect[off:off + len(data)] = data
        original = bytes(expect)
        assert c.read(off - 3, len(data) + 6) == (0, original[off - 3:off + len(data) + 3])
    c.disconnect()
    assert read_file(img) == original

    # No medium: the handshake is refused; failing disk calls are errors.
    b.cmd("nomedia on")
    c = nbdclient.Conn(b.sock)
    c.hello()
    c.send_client_flags()
    assert c.go()[-1][0] == nbdclient.REP_ERR_UNKNOWN
    c.close()
    b.cmd("nomedia off")
    c = nbdclient.Conn(b.sock).connect()
    b.cmd("fail on")
    assert c.read(0, 512)[0] == nbdclient.EIO
    assert c.write(0, original[:512]) == nbdclient.EIO
    b.cmd("fail off")
    assert c.read(0, 512) == (0, original[:512])
    c.disconnect()
    b.check_sequence()


def test_one_host_at_a_time_and_unplug(t):
    b = t.board()
    first = nbdclient.Conn(b.sock).connect()
    second = nbdclient.Conn(b.sock, timeout=0.5)
    try:
        second.hello()
        raise AssertionError("a second host was served while the first was plugged in")
    except OSError:
        pass
    first.disconnect()
    second.s.settimeout(10)
    second.connect()
    assert second.read(0, 512) == (0, b"\0" * 512)
    # The device leaving the bus unplugs the host; it can plug in again once
    # the device is back.
    b.cmd("usb off")
    assert second.closed_by_server()
    second.close()
    # A host that plugs in while the device is off the bus waits for it
    # (as while the board boots), then is told.
    started = time.monotonic()
    r = run("nbdinfo", "--size", uri(b.sock), check=False)
    waited = time.monotonic() - started
    assert r.returncode != 0 and b"handshake" in r.stderr, r.stderr
    assert 5 < waited < 30, waited
    c = nbdclient.Conn(b.sock)
    c.hello()
    c.send_client_flags()
    c.send_option(nbdclient.OPT_GO, struct.pack(">IH", 0, 0))
    time.sleep(0.3)
    b.cmd("usb on")
    assert c.option_reply()[1] == nbdclient.REP_INFO
    c.close()
    c = nbdclient.Conn(b.sock).connect()
    assert c.write(0, b"\1" * 512) == 0
    c.disconnect()
    b.check_sequence()


def test_concurrent_host_and_program(t):
    """The host writes and reads for a while as the program on the board
    reads every sector in turn: no sector changes under the program, every
    read returns what was written last."""
    seconds = float(os.environ.get("TARNWICK_DRIVE_SOAK_S", "4"))
    b = t.board()
    b.cmd("program on")
    model = bytearray(SIZE)
    rng = random.Random(1234)
    errors = []

    def host(conn, lo, hi, deadline):
        try:
            while time.monotonic() < deadline:
                n = rng.choice([1, 8, 64, 130, 300]) * 512
                off = rng.randrange(lo, hi - n, 512)
                data = bytes([rng.randrange(256)]) * n
                assert conn.write(off, data) == 0
                model[off:off + n] = data
                got = conn.read(off, n)
                assert got == (0, data), "read back differs"
                if rng.random() < 0.1:
                    assert conn.flush() == 0
        except Exception as e:  # reported by the main thread
            errors.append(e)

    deadline = time.monotonic() + seconds
    c = nbdclient.Conn(b.sock).connect()
    th = threading.Thread(target=host, args=(c, 0, SIZE, deadline))
    th.start()
    th.join()
    assert not errors, errors
    err, data = c.read(0, SIZE)
    assert err == 0 and data == bytes(model)
    c.disconnect()
    s = b.check_sequence()
    assert s["program_reads"] > 0 and s["write"] > 0, s
    print("  soak: %d host writes, %d program reads in %.1f s" % (s["write"], s["program_reads"], seconds))


def test_simulator_serves_the_drive(t):
    """tarnwick-sim itself: --drive places the socket and the path is shown;
    without it a per-run path; the socket goes when the board stops."""
    if not t.sim:
        raise Skip("no --sim given")
    sock = os.path.join(t.tmp, "sim.sock")
    p = subprocess.Popen([t.sim, "--drive", sock, "--console", "pty"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().startswith("console: /dev/pts/")
        assert p.stdout.readline().strip() == "drive: " + sock
        t.wait_for(lambda: os.path.exists(sock), "the socket")
    finally:
        p.terminate()
        p.wait(timeout=10)
    def start_default():
        p = subprocess.Popen([t.sim], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        line = p.stderr.readline().strip()
        assert line.startswith("drive: ") and line.endswith("/drive-%d.sock" % p.pid), line
        path = line[len("drive: "):]
        assert os.path.exists(path)
        return p, path

    # A board that was killed leaves its socket; the next one clears it.
    p, first = start_default()
    p.kill()
    p.wait(timeout=10)
    p, second = start_default()
    try:
        assert not os.path.exists(first), "a dead board's socket stayed"
    finally:
        p.kill()
        p.wait(timeout=10)
    # An existing file that is not a socket is never replaced.
    plain = os.path.join(t.tmp, "plain")
    with open(plain, "w") as f:
        f.write("keep")
    r = subprocess.run([t.sim, "--drive", plain], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=30)
    assert r.returncode == 2 and "not a socket" in r.stderr, (r.returncode, r.stderr)
    assert read_file(plain) == b"keep"


def test_warm_reboot_keeps_the_socket(t):
    """A warm reboot unplugs the host, keeps the socket where it was, and
    the drive's contents stay."""
    img = t.image()
    b = t.board(image=img)
    c = nbdclient.Conn(b.sock).connect()
    assert c.write(512 * 40, b"\x42" * 1024) == 0
    b.proc.stdin.write("reboot\n")
    b.proc.stdin.flush()
    assert c.closed_by_server()
    c.close()
    assert b.proc.stdout.readline().strip() == "drive: " + b.sock
    assert b.proc.stdout.readline().strip() == "ready"
    assert os.path.exists(b.sock)
    c = nbdclient.Conn(b.sock).connect()
    assert c.read(512 * 40, 1024) == (0, b"\x42" * 1024)
    c.disconnect()
    b.check_sequence()


TESTS = [test_size_exports_and_usb_view, test_nbdcopy_round_trip_and_fat_tools, test_mtools_and_folder_through_fuse,
         test_write_protection, test_bad_input, test_one_host_at_a_time_and_unplug, test_concurrent_host_and_program,
         test_warm_reboot_keeps_the_socket, test_simulator_serves_the_drive]


class Context:
    def __init__(self, board_path, sim):
        self.board_path = board_path
        self.sim = sim
        self.tmp = tempfile.mkdtemp(prefix="tw-drive-")
        self.boards = []

    def image(self):
        path = os.path.join(self.tmp, "disk%d.img" % len(os.listdir(self.tmp)))
        make_image(path)
        return path

    def board(self, image=None):
        b = DriveBoard(self.board_path, self.tmp, image)
        self.boards.append(b)
        return b

    def wait_for(self, cond, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)

    def finish(self):
        try:
            for b in self.boards:
                b.close()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--board", required=True)
    ap.add_argument("--sim", help="tarnwick-sim (its own test is skipped without it)")
    ap.add_argument("names", nargs="*")
    opts = ap.parse_args()
    for tool in ["nbdinfo", "nbdcopy", "mkfs.fat", "fsck.fat", "mcopy"]:
        if not shutil.which(tool):
            print("FAIL: %s is not installed (tools/setup.sh installs it)" % tool)
            return 1
    passed = failed = skipped = 0
    for test in TESTS:
        if opts.names and not any(n in test.__name__ for n in opts.names):
            continue
        t = Context(opts.board, opts.sim)
        try:
            test(t)
            t.finish()
            passed += 1
            print("PASS", test.__name__)
        except Skip as e:
            t.finish()
            skipped += 1
            print("SKIP", test.__name__, e)
        except Exception:
            failed += 1
            print("FAIL", test.__name__)
            traceback.print_exc()
            try:
                t.finish()
            except Exception:
                traceback.print_exc()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
