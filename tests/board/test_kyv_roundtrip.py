#!/usr/bin/env python3
"""Every Python test program, precompiled with kyv-cross, runs as its source.

Each program under tests/python/ (and each benchmark under bench/, compiled
only: they run too long) is compiled with `kyv-cross -s NAME.py`, and
`tarnwick-sim --run NAME.kyv` must print exactly what `--run NAME.py` prints,
tracebacks and their line numbers included, and end with the same exit
status. Also checks kyv-cross itself: its options, a syntax error reported
with the board's message, files it refuses.

Run: python3 tests/board/test_kyv_roundtrip.py --sim PATH_TO_tarnwick-sim
(kyv-cross is taken from beside the simulator unless --kyv-cross is given).
"""
import argparse
import concurrent.futures
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TIMEOUT_S = 120
HEAP_RETRIES = ("64k", "128k")


def run(cmd, cwd=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_S)
        return p.returncode, p.stdout.replace(b"\r\n", b"\n"), p.stderr
    except subprocess.TimeoutExpired as e:
        return "timeout", e.stdout or b"", e.stderr or b""


def programs(folder):
    found = []
    for root, _, files in os.walk(folder):
        for f in files:
            if f.endswith(".py") and f != "run_tests.py" and f != "run.py":
                found.append(os.path.join(root, f))
    return sorted(found)


def skipped(path):
    with open(path, "rb") as f:
        return f.readline().startswith(b"# skip:")


def round_trip(path, sim, cross, out_dir, run_it):
    name = os.path.basename(path)
    cwd = os.path.dirname(path)
    kyv = os.path.join(out_dir, os.path.relpath(path, TOP).replace(os.sep, "_")[:-3] + ".kyv")
    code, _, err = run([cross, name, "-s", name, "-o", kyv], cwd)
    if code != 0:
        return "kyv-cross failed (%r): %s" % (code, err.decode("utf-8", "replace"))
    if not run_it:
        return None
    want = run([sim, "--run", name], cwd)
    got = run([sim, "--run", kyv], cwd)
    # A program that fills the heap succeeds or fails by where the heap's
    # areas happened to grow, which differs between compiling on the board
    # and loading compiled code: when one side ran out of memory the pair
    # is compared again with other initial heap sizes.
    for heap in HEAP_RETRIES:
        if want[:2] == got[:2] or (b"MemoryError" not in want[1] + got[1]):
            break
        want = run([sim, "--heap-size", heap, "--run", name], cwd)
        got = run([sim, "--heap-size", heap, "--run", kyv], cwd)
    if want[:2] == got[:2]:
        return None
    diff = "".join(difflib.unified_diff(
        want[1].decode("utf-8", "replace").splitlines(True), got[1].decode("utf-8", "replace").splitlines(True),
        "from .py", "from .kyv"))
    return "exit status %r from .py, %r from .kyv\n%s" % (want[0], got[0], diff)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--kyv-cross")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    opts = ap.parse_args()
    sim = os.path.abspath(opts.sim)
    cross = os.path.abspath(opts.kyv_cross or os.path.join(os.path.dirname(sim), "kyv-cross"))
    passed = failed = 0

    def check(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL %s: %s" % (name, detail))

    out_dir = tempfile.mkdtemp(prefix="kyv-roundtrip-")
    try:
        work = [(p, True) for p in programs(os.path.join(TOP, "tests", "python")) if not skipped(p)]
        work += [(p, False) for p in programs(os.path.join(TOP, "bench"))]
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.j) as pool:
            results = list(pool.map(lambda w: (w[0], round_trip(w[0], sim, cross, out_dir, w[1])), work))
        for path, problem in results:
            check(os.path.relpath(path, TOP), problem is None, problem)

        # The command line.
        code, out, _ = run([cross, "--version"])
        check("--version", code == 0 and out.startswith(b"kyv-cross ") and b"version 6" in out, out)
        code, out, _ = run([cross, "--help"])
        check("--help", code == 0 and b"-o OUTPUT" in out and b"-s SOURCE_NAME" in out, out)
        for args in (["--bogus", "x.py"], [], ["-o"], ["a.py", "b.py"], ["a.py", "-o", "a.py"]):
            code, _, err = run([cross, *args])
            check("refuses %r" % args, code == 2 and err != b"", (code, err))
        code, _, err = run([cross, os.path.join(out_dir, "missing.py")])
        check("missing input", code == 1 and b"cannot read" in err, (code, err))

        # Without -o the file lands beside the source, named like it.
        src = os.path.join(out_dir, "plain.py")
        with open(src, "w") as f:
            f.write("print('plain', 6 * 7)\n")
        code, _, err = run([cross, src])
        check("default output", code == 0 and os.path.exists(os.path.join(out_dir, "plain.kyv")), err)
        code, out, _ = run([sim, "--run", os.path.join(out_dir, "plain.kyv")])
        check("default output runs", code == 0 and out == b"plain 42\n", (code, out))

        # A syntax error: the board's message, no output file, status 1.
        bad = os.path.join(out_dir, "bad.py")
        with open(bad, "w") as f:
            f.write("x = 1\ndef (:\n")
        code, _, err = run([cross, "bad.py", "-o", "bad.kyv"], out_dir)
        _, board_out, _ = run([sim, "--run", "bad.py"], out_dir)
        check("syntax error status", code == 1, code)
        check("syntax error message", err.replace(b"\r\n", b"\n") == board_out, (err, board_out))
        check("no file for a syntax error", not os.path.exists(os.path.join(out_dir, "bad.kyv")))

        # --run tells the kinds apart by the header; a damaged file is refused.
        damaged = os.path.join(out_dir, "damaged.kyv")
        with open(os.path.join(out_dir, "plain.kyv"), "rb") as f:
            data = f.read()
        with open(damaged, "wb") as f:
            f.write(data[: len(data) // 2])
        code, out, _ = run([sim, "--run", damaged])
        check("truncated file", code == 1 and out.endswith(b"ValueError: incompatible .kyv file\n"), (code, out))
        with open(damaged, "wb") as f:
            f.write(b"K" + data[1:])
        code, out, _ = run([sim, "--run", damaged])
        check("parent-family file", code == 1 and b"Kyvern .kyv file; use Tarnwick kyv-cross" in out, (code, out))
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
