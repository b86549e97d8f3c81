#!/usr/bin/env python3
"""Flash wear of saving files on the board's drive: page erases and bytes
programmed for a 1 KiB file, a 100 KiB file, and 100 small appends with a
flush after each (on a drive formatted and left alone first). The figures
come from the simulated flash's counters (tarnwick-sim --flash-stats); the
goal is one erase per touched page per flush.

Usage: bench/drive/flash_wear.py [--sim build/tarnwick-sim]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

CASES = [
    ("save a 1 KiB file", 'with open("/one.bin", "wb") as f:\n    f.write(bytes(1024))\n'),
    ("save a 100 KiB file", 'with open("/hundred.bin", "wb") as f:\n'
                            '    for i in range(100):\n        f.write(bytes(1024))\n'),
    ("rewrite a 1 KiB file", 'with open("/code.py", "w") as f:\n    f.write("#" * 1023 + "\\n")\n'),
    ("100 appends, flush after each", 'f = open("/log.txt", "a")\nfor i in range(100):\n'
                                      '    f.write("entry %03d\\n" % i)\n    f.flush()\nf.close()\n'),
]


def run(sim, flash, program, stats):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(program)
    try:
        r = subprocess.run([sim, "--run", f.name, "--flash", flash, "--flash-stats", stats],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    finally:
        os.unlink(f.name)
    if r.returncode != 0:
        sys.exit("run failed: %r %r" % (r.stdout[-300:], r.stderr[-300:]))
    with open(stats) as f:
        return json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", default=os.path.join(TOP, "build", "tarnwick-sim"))
    opts = ap.parse_args()
    d = tempfile.mkdtemp(prefix="tarnwick-wear-")
    try:
        base = os.path.join(d, "base.img")
        stats = os.path.join(d, "stats.json")
        run(opts.sim, base, "pass\n", stats)
        print("%-32s %8s %10s %16s %12s" % ("operation", "erases", "pages", "bytes programmed", "max/page"))
        for name, program in CASES:
            work = os.path.join(d, "work.img")
            shutil.copy(base, work)
            c = run(opts.sim, work, program, stats)
            print("%-32s %8d %10d %16d %12d" % (name, c["erases"], len(c["page_erases"]), c["bytes_programmed"],
                                               c["max_page_erases"]))
    finally:
        shutil.rmtree(d, True)


if __name__ == "__main__":
    main()
