#!/usr/bin/env python3
"""Runs the training set of the profile-guided build on an instrumented
simulator: every benchmark program once, cut down to a single repetition
(its `REPEAT = N` or `ITERATIONS = N` line set to 1, so its self-check
still holds), then the Python test programs.

Each run adds its counts to the profile files the instrumented build names.
A program that fails is reported (a training run still counts) and makes
the exit status 1.

Usage: tools/pgo-train.py --sim PATH [-j N]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(TOP, "bench")
TIMEOUT = 300
ONE_ROUND = re.compile(r"^(REPEAT|ITERATIONS) = \d+$", re.M)


def main():
    ap = argparse.ArgumentParser(description="Run the PGO training set.")
    ap.add_argument("--sim", required=True, help="the instrumented tarnwick-sim")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    args = ap.parse_args()
    sim = os.path.abspath(args.sim)
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        programs = []
        for name in sorted(os.listdir(BENCH)):
            if not name.endswith(".py") or name == "run.py":
                continue
            with open(os.path.join(BENCH, name)) as f:
                text = ONE_ROUND.sub(r"\1 = 1", f.read())
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(text)
            programs.append(path)

        def run(path):
            try:
                p = subprocess.run([sim, "--run", path], cwd=tmp, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=TIMEOUT)
                return path, p.returncode
            except subprocess.TimeoutExpired:
                return path, "timeout"

        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            for path, rc in pool.map(run, programs):
                if rc != 0:
                    failed.append("%s (%s)" % (os.path.basename(path), rc))
    print("pgo-train: %d benchmark program(s) run" % len(programs))
    tests = subprocess.run([sys.executable, os.path.join(TOP, "tests", "python", "run_tests.py"),
                            "--sim", sim, "-j", str(max(1, args.jobs))],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = tests.stdout.decode("utf-8", "replace").strip().splitlines()
    print("pgo-train: Python test programs: %s" % (lines[-1] if lines else "no output"))
    if tests.returncode != 0:
        failed.append("tests/python")
    if failed:
        print("pgo-train: failed: %s" % ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
