"""Power loss while the board saves files: a program rewrites a 3 KiB file
and creates a second one, then syncs; the power is cut at every flash
operation of that save in turn (the operation left half done), and the
board is booted again on what is left of the flash each time.

After every cut the board must boot (to its program, or into safe mode when
the drive cannot be mounted): no crash, no hang. The campaign prints its
figures: cuts tried, boots that ran the program, volumes fsck.fat found
damaged, and files committed before the save that were lost.

  test_power_cut.py --sim PATH [--every N]   (CTest runs every 5th cut)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from test_drive import FLASHDRIVE, WAIT_TEXT, boot_until_wait, drive, put_text
from boardrun import Board

OLD = "".join("old line %04d of the data file\n" % i for i in range(100))[:3072]
NEW = "".join("NEW LINE %04d OF THE DATA FILE\n" % i for i in range(100))[:3072]
KEEP = "a file that was saved long before\n" * 40
SAVE = '''
import os
with open("/data.txt", "w") as f:
    f.write(%r)
with open("/second.txt", "w") as f:
    f.write("second file\\n" * 50)
os.sync()
''' % NEW


def run_save(sim, flash, extra, stats=None):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(SAVE)
    args = [sim, "--run", f.name, "--flash", flash, *extra]
    if stats:
        args += ["--flash-stats", stats]
    try:
        return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120).returncode
    finally:
        os.unlink(f.name)


def read(flash, path):
    r = subprocess.run([sys.executable, FLASHDRIVE, flash, "get", path], capture_output=True)
    return r.stdout.decode(errors="replace") if r.returncode == 0 else None


def campaign(sim, every):
    d = tempfile.mkdtemp(prefix="tarnwick-cut-")
    try:
        base = os.path.join(d, "base.img")
        boot_until_wait(sim, base)
        put_text(base, d, "/data.txt", OLD)
        put_text(base, d, "/keep.txt", KEEP)
        put_text(base, d, "/code.py", "print('program ran', len(open('/keep.txt').read()))\n")
        work = os.path.join(d, "work.img")
        stats = os.path.join(d, "stats.json")
        shutil.copy(base, work)
        assert run_save(sim, work, [], stats) == 0
        with open(stats) as f:
            total = json.load(f)["ops"]
        assert total > 0
        tried = came_up = damaged = lost = 0
        losses = []
        for cut in range(1, total + 1, every):
            shutil.copy(base, work)
            rc = run_save(sim, work, ["--flash-cut", str(cut)])
            assert rc == 6, (cut, rc)
            tried += 1
            b = Board(sim, ["--flash", work, "--max-reboots", "2"])
            try:
                got = b.expect_any([WAIT_TEXT, b"Press any key to enter the REPL."], 60)
            finally:
                b.close()
            ran = b"program ran" in got
            came_up += ran
            fsck = subprocess.run([sys.executable, FLASHDRIVE, work, "fsck"], capture_output=True, text=True)
            damaged += fsck.returncode != 0
            keep, data, second = read(work, "/keep.txt"), read(work, "/data.txt"), read(work, "/second.txt")
            bad = []
            if keep != KEEP:
                bad.append("keep.txt")
            if data not in (OLD, NEW):
                bad.append("data.txt")
            if bad:
                lost += 1
                losses.append((cut, bad, ran))
        print("power cuts: %d tried of %d flash operations, %d boots ran the program, %d volumes damaged, "
              "%d cuts lost a file committed before the save" % (tried, total, came_up, damaged, lost))
        for cut, bad, ran in losses:
            print("  cut at operation %d lost %s%s" % (cut, ", ".join(bad), "" if ran else " (drive not mounted)"))
    finally:
        shutil.rmtree(d, True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--every", type=int, default=5)
    opts = ap.parse_args()
    campaign(opts.sim, opts.every)
    print("PASS test_power_cut")


if __name__ == "__main__":
    main()
