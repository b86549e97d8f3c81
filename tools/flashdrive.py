#!/usr/bin/env python3
"""Reads and writes the files of the simulated board's drive in its flash
file, with Debian's mtools, while the board is switched off.

The board keeps its drive in an 8 MiB flash file (tarnwick-sim --flash FILE,
or the per-user default). The FAT volume starts 0x181000 bytes into that
file: the drive's flash area. (A host that reaches the drive over USB sees a
partitioned disk instead, whose block 0 is a partition table and whose
volume starts at block 1, offset 512.)

  flashdrive.py FLASH ls [DIR]            list a directory (mdir)
  flashdrive.py FLASH put HOSTFILE [PATH] copy a host file onto the drive
  flashdrive.py FLASH get PATH [HOSTFILE] copy a file off the drive
                                          (to standard output without HOSTFILE)
  flashdrive.py FLASH rm PATH             delete a file (mdel)
  flashdrive.py FLASH mkdir PATH          make a directory (mmd)
  flashdrive.py FLASH fsck                check the volume with fsck.fat -n
  flashdrive.py FLASH image OUT           write the disk as the USB host sees it
                                          (partition table + volume)

FLASH may be "default" for this user's default flash file. Paths on the
drive are absolute ("/code.py", "/lib/x.py"). Exit status: 0 on success, the
tool's status otherwise.
"""
import os
import struct
import subprocess
import sys
import tempfile

AREA_OFFSET = 0x181000
VOLUME_BLOCKS = 13296
BLOCK = 512


def default_flash():
    state = os.environ.get("XDG_STATE_HOME") or os.path.join(os.environ.get("HOME", "/tmp"), ".local", "state")
    return os.path.join(state, "tarnwick-sim", "flash.img")


def env():
    e = dict(os.environ)
    # The volume is not on a real floppy or partitioned disk: skip mtools'
    # geometry checks.
    e["MTOOLS_SKIP_CHECK"] = "1"
    return e


def image_spec(flash):
    return "%s@@%d" % (flash, AREA_OFFSET)


def run(cmd, **kw):
    return subprocess.run(cmd, env=env(), **kw).returncode


def drive_path(p):
    if not p.startswith("/"):
        p = "/" + p
    return "::" + p


def extract_volume(flash, out):
    with open(flash, "rb") as f:
        f.seek(AREA_OFFSET)
        data = f.read(VOLUME_BLOCKS * BLOCK)
    with open(out, "wb") as f:
        f.write(data)


def partition_table():
    t = bytearray(BLOCK)
    t[446:462] = bytes([0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF]) + struct.pack("<II", 1, VOLUME_BLOCKS)
    t[510:512] = b"\x55\xaa"
    return bytes(t)


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2
    flash = default_flash() if argv[1] == "default" else argv[1]
    cmd, args = argv[2], argv[3:]
    if not os.path.exists(flash):
        print("flashdrive.py: no flash file %s" % flash, file=sys.stderr)
        return 2
    img = image_spec(flash)
    if cmd == "ls":
        return run(["mdir", "-i", img, drive_path(args[0] if args else "/")])
    if cmd == "put" and 1 <= len(args) <= 2:
        dest = args[1] if len(args) == 2 else "/" + os.path.basename(args[0])
        return run(["mcopy", "-o", "-i", img, args[0], drive_path(dest)])
    if cmd == "get" and 1 <= len(args) <= 2:
        if len(args) == 1:
            return run(["mtype", "-i", img, drive_path(args[0])])
        return run(["mcopy", "-n", "-o", "-i", img, drive_path(args[0]), args[1]])
    if cmd == "rm" and len(args) == 1:
        return run(["mdel", "-i", img, drive_path(args[0])])
    if cmd == "mkdir" and len(args) == 1:
        return run(["mmd", "-i", img, drive_path(args[0])])
    if cmd == "fsck" and not args:
        with tempfile.TemporaryDirectory() as d:
            vol = os.path.join(d, "volume.img")
            extract_volume(flash, vol)
            return run(["fsck.fat", "-n", vol])
    if cmd == "image" and len(args) == 1:
        vol = args[0] + ".part"
        extract_volume(flash, vol)
        with open(args[0], "wb") as out, open(vol, "rb") as f:
            out.write(partition_table())
            out.write(f.read())
        os.remove(vol)
        return 0
    print("flashdrive.py: bad command; see --help", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
