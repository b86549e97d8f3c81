#!/usr/bin/env python3
"""Runs every Python test program under the simulated board.

Each `*.py` file below this folder is run with `tarnwick-sim --run FILE`.
Its output (and exit status) is compared with what CPython prints for the
same file, or, when a file `FILE.exp` stands beside it, with that file: a
test whose output legitimately differs from CPython's (single-precision
floats, the dialect's own messages) checks in its expected output there.
The first line of an .exp file may be `# exit N` to expect exit status N.

A program whose first line is `# skip: REASON` is not run (for programs
that wait for a type or module the firmware does not have yet); it is
counted as skipped.

Usage: run_tests.py --sim PATH [--python python3] [-j N] [names...]
Ends with a line "N passed, N failed, N skipped".
"""
import argparse
import concurrent.futures
import difflib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60


def find_tests(names):
    found = []
    for root, _, files in os.walk(HERE):
        for f in files:
            if f.endswith(".py") and f != os.path.basename(__file__):
                found.append(os.path.join(root, f))
    found.sort()
    if names:
        found = [t for t in found if any(n in t for n in names)]
    return found


def run(cmd, cwd):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        return "timeout", e.stdout or b""


def expected_for(path, python):
    exp = path + ".exp"
    if os.path.exists(exp):
        with open(exp, "rb") as f:
            data = f.read()
        code = 0
        if data.startswith(b"# exit "):
            first, _, data = data.partition(b"\n")
            code = int(first[7:])
        return code, data
    code, out = run([python, path], os.path.dirname(path))
    return (0 if code == 0 else 1), out


def skip_reason(path):
    with open(path, "rb") as f:
        first = f.readline()
    if first.startswith(b"# skip:"):
        return first[7:].strip().decode("utf-8", "replace")
    return None


def check(path, sim, python):
    if skip_reason(path) is not None:
        return None, ""
    want_code, want = expected_for(path, python)
    # Run from the test's own folder by its bare name, so that the file name
    # in a traceback does not depend on where the tree is checked out.
    code, got = run([sim, "--run", os.path.basename(path)], os.path.dirname(path))
    # The board's console turns "\n" into "\r\n".
    got = got.replace(b"\r\n", b"\n")
    if code == want_code and got == want:
        return True, ""
    diff = "".join(difflib.unified_diff(
        want.decode("utf-8", "replace").splitlines(True), got.decode("utf-8", "replace").splitlines(True),
        "expected", "tarnwick"))
    return False, "exit status %r (expected %r)\n%s" % (code, want_code, diff)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("names", nargs="*")
    opts = ap.parse_args()
    opts.sim = os.path.abspath(opts.sim)
    tests = find_tests(opts.names)
    passed = failed = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.j) as pool:
        results = list(pool.map(lambda t: (t, check(t, opts.sim, opts.python)), tests))
    for t, (ok, detail) in results:
        name = os.path.relpath(t, HERE)
        if ok is None:
            skipped += 1
        elif ok:
            passed += 1
        else:
            failed += 1
            print("FAIL %s\n%s" % (name, detail))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
