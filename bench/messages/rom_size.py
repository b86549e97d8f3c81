#!/usr/bin/env python3
"""Prints what storing the firmware's messages compressed saves in flash.

Collects the messages of the board's firmware (the portable sources, as the
Cortex-M0+ build sees them: no simulator, no tests) with the same generator
the build runs, and prints the bytes they take as plain NUL-terminated
strings against the compressed records plus the shared decoding tables.
With --elf-before/--elf-after (two Cortex-M0+ builds, e.g. from
tools/arm-size.sh before and after) it prints their section sizes too.
The figures never fail the command.

Usage: bench/messages/rom_size.py [--elf-before ELF --elf-after ELF]
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
import makemessages  # noqa: E402

# The portable sources, as in CMakeLists.txt.
DIRS = ["py", "extmod", "shared", "shared-bindings", "shared-module", "supervisor",
        "ports/zephyr-tw/supervisor", "ports/zephyr-tw/common-hal", "ports/zephyr-tw/boards",
        "ports/zephyr-tw/lib"]


def sources():
    out = [os.path.join(TOP, "main.cpp")]
    for d in DIRS:
        for ext in ("cpp", "h"):
            out += glob.glob(os.path.join(TOP, d, "**", "*." + ext), recursive=True)
    return sorted(out)


def sizes(elf):
    text = subprocess.run(["arm-none-eabi-size", "-A", elf], capture_output=True, text=True, check=True).stdout
    got = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in (".text", ".rodata", ".data", ".bss"):
            got[parts[0]] = int(parts[1])
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elf-before")
    ap.add_argument("--elf-after")
    args = ap.parse_args()
    srcs = sources()
    with tempfile.TemporaryDirectory() as tmp:
        qh, qc = os.path.join(tmp, "q.h"), os.path.join(tmp, "q.cpp")
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "makeqstrdefs.py"), qh, qc] + srcs, check=True)
        texts = []
        for s in srcs:
            with open(s, encoding="utf-8") as f:
                texts.append((s, f.read()))
        found = makemessages.collect(texts)
        _, _, st = makemessages.generate(found, makemessages.qstr_pool_texts(qc))
    saved = st["plain"] - st["packed"]
    print("messages             %6d" % st["texts"])
    print("plain strings        %6d bytes (texts and terminators)" % st["plain"])
    print("compressed records   %6d bytes" % st["records"])
    print("decoding tables      %6d bytes (%d words, %d codes)" % (st["tables"], st["words"], st["codes"]))
    print("compressed total     %6d bytes (%.1f%% of plain)" % (st["packed"], 100.0 * st["packed"] / max(1, st["plain"])))
    print("saved                %6d bytes, before the decoder's own code" % saved)
    if args.elf_before and args.elf_after:
        b, a = sizes(args.elf_before), sizes(args.elf_after)
        print("Cortex-M0+ sections   before    after   change")
        for k in (".text", ".rodata", ".data", ".bss"):
            print("%-18s %9d %8d %+8d" % (k, b.get(k, 0), a.get(k, 0), a.get(k, 0) - b.get(k, 0)))
        flash = lambda s: s.get(".text", 0) + s.get(".rodata", 0) + s.get(".data", 0)
        print("%-18s %9d %8d %+8d" % ("flash", flash(b), flash(a), flash(a) - flash(b)))


if __name__ == "__main__":
    main()
