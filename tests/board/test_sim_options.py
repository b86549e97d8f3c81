#!/usr/bin/env python3
"""Command-line handling of tarnwick-sim, checked from the outside.

Run: python3 tests/board/test_sim_options.py --sim PATH_TO_tarnwick-sim
"""
import argparse
import subprocess
import sys

TIMEOUT_S = 60

OPTIONS = ["--help", "--run", "--heap-size", "--pystack-size", "--log", "--max-reboots",
           "--exit-on-idle", "--unique-id", "--console", "--drive", "--control", "--data",
           "--device", "--uart"]


def run(sim, *args):
    return subprocess.run([sim, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT_S, text=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    sim = ap.parse_args().sim
    passed = failed = 0

    def check(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL {name}: {detail}")

    r = run(sim, "--help")
    check("--help exits 0", r.returncode == 0, f"status {r.returncode}")
    for opt in OPTIONS:
        check(f"--help describes {opt}", opt in r.stdout, "missing from the help text")
    check("--help writes nothing to stderr", r.stderr == "", repr(r.stderr))

    # Every one of these must be refused with status 2 and a message, before
    # the board starts (so none of them may hang or print console output).
    bad = [
        ["--no-such-option"],
        ["stray-argument"],
        ["--heap-size"],
        ["--heap-size", "12x"],
        ["--heap-size", "-5"],
        ["--heap-size", "1.5k"],
        ["--heap-size", ""],
        ["--heap-size=99999999999999"],
        ["--pystack-size", "0x100"],
        ["--pystack-size=2kb"],
        ["--max-reboots", "many"],
        ["--unique-id", "0123"],
        ["--unique-id", "0123456789abcdeg"],
        ["--console", "usb"],
        ["--help=yes"],
        ["--run"],
        ["--drive"],
        ["--device"],
        ["--device", ""],
        ["--uart", "serial"],
        ["--drive="],
        ["--drive", "/tmp/" + "d" * 120],
        ["--control"],
        ["--control="],
        ["--workbench", "/tmp/" + "w" * 120],
        ["--data", "usb"],
        ["--data"],
    ]
    for args in bad:
        r = run(sim, *args)
        name = " ".join(args) or "(none)"
        check(f"{name} exits 2", r.returncode == 2, f"status {r.returncode}")
        check(f"{name} explains on stderr", "tarnwick-sim:" in r.stderr, repr(r.stderr))
        check(f"{name} prints nothing on stdout", r.stdout == "", repr(r.stdout[:200]))

    # Sizes that parse are accepted: together with --help the program stops
    # right after reading the options.
    for args in (["--heap-size", "64k", "--pystack-size=4096", "--help"],
                 ["--max-reboots=0", "--unique-id", "0011223344556677", "--help"],
                 ["--data", "pty", "--control=/tmp/x.sock", "--workbench", "/tmp/y.sock", "--help"]):
        r = run(sim, *args)
        check(" ".join(args) + " accepted", r.returncode == 0, f"status {r.returncode}: {r.stderr!r}")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
