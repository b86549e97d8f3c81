#!/usr/bin/env python3
"""Generates and mutates Python programs and runs each on the simulated board
(tarnwick-sim --run), looking for runs that take the board down: any end but
a clean one (0) or an uncaught exception (1), a sanitizer report, or an
internal abort. A program may fail in any way a Python program can; it must
never crash the firmware.

Three kinds of program:
- deep nesting for the compiler (calls, subscripts, conditional
  expressions, lambda defaults, try blocks, if blocks, brackets);
- built-in operations whose callbacks (__eq__, __hash__, __lt__, __repr__,
  key functions) change the container being worked on;
- mutations of the test suite's own programs (lines dropped, repeated,
  swapped, characters replaced).

    tools/fuzz.py --sim build-asan/tarnwick-sim --seconds 600
    tools/fuzz.py --sim build/tarnwick-sim --count 5000 --seed 7

Crashing programs are written to the --keep directory (default
/tmp/tarnwick-fuzz) with the end of what the board printed.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS_DIR = os.path.join(TOP, "tests", "python")
RUN_TIMEOUT = 20.0

# ---- Deep nesting for the compiler ----

NESTERS = [
    lambda d: "x = " + "f(" * d + "1" + ")" * d,
    lambda d: "x = " + "a[" * d + "0" + "]" * d,
    lambda d: "x = " + "(1 if a else " * d + "2" + ")" * d,
    lambda d: "x = " + "lambda y=" * d + "1" + ": 0" * d,
    lambda d: "x = " + "[" * d + "]" * d,
    lambda d: "x = " + "-" * d + "1",
    lambda d: "x = " + "not " * d + "1",
    lambda d: "x = " + "{1: " * d + "1" + "}" * d,
    lambda d: "x = " + "1 + (" * d + "1" + ")" * d,
    lambda d: "".join(" " * i + "try:\n" for i in range(d)) + " " * d + "pass\n" +
    "".join(" " * i + "except:\n" + " " * (i + 1) + "pass\n" for i in reversed(range(d))),
    lambda d: "".join(" " * i + "if a:\n" for i in range(d)) + " " * d + "pass\n",
    lambda d: "".join(" " * i + "def g%d():\n" % i for i in range(d)) + " " * d + "pass\n",
    lambda d: "".join(" " * i + "for i%d in a:\n" % i for i in range(d)) + " " * d + "pass\n",
    lambda d: "x = " + "".join("[i%d for i%d in " % (i, i) for i in range(d)) + "a" + "]" * d,
]


def nesting_program(rnd):
    d = rnd.choice([1, 5, 20, 50, 100, 150, 200, 300, 500, 1000, 3000])
    body = rnd.choice(NESTERS)(d)
    wrap = rnd.random() < 0.5
    src = "a = [0]\ndef f(v): return v\n" + body + "\n"
    if wrap:
        # Compiled at run time as well, under a handler.
        src = "src = %r\ntry:\n    exec(src)\nexcept Exception as e:\n    print(type(e).__name__)\n" % src
    return src


# ---- Callbacks that change the container being worked on ----

CONTAINERS = [
    ("D", "{i: i for i in range(%d)}"),
    ("D", "dict.fromkeys(range(%d))"),
    ("S", "set(range(%d))"),
    ("L", "list(range(%d))"),
    ("O", "collections.OrderedDict((i, i) for i in range(%d))"),
    ("Q", "collections.deque(range(%d), 50)"),
    ("B", "bytearray(range(%d))"),
]

MUTATIONS = [
    "C.clear()",
    "C.clear(); [bytes(240) for i in range(300)]",
    "C.update({j: j for j in range(40)}) if hasattr(C, 'update') and not isinstance(C, set) else None",
    "C.add(len(str(C)) if False else 99) if hasattr(C, 'add') else None",
    "C.append(0) if hasattr(C, 'append') else None",
    "C.pop() if len(C) else None",
    "C[:] = [] if isinstance(C, (list, bytearray)) else None",
    "C.extend(range(30)) if hasattr(C, 'extend') else None",
    "gc.collect()",
    "print(*C) if len(C) < 100 else None",
    "C.sort() if hasattr(C, 'sort') else None",
    "sorted(C)",
    "raise ValueError('k')",
    "C.remove(0) if 0 in C and hasattr(C, 'remove') else None",
    "C.move_to_end(next(iter(C))) if hasattr(C, 'move_to_end') and len(C) else None",
]

KEY_CLASS = """class K:
    def __init__(self, v): self.v = v
    def __hash__(self):
        %(h)s
        return self.v %% 7
    def __eq__(self, o):
        %(e)s
        return isinstance(o, K) and self.v == o.v
    def __lt__(self, o):
        %(l)s
        return self.v < getattr(o, 'v', 0)
    def __repr__(self):
        %(r)s
        return 'K'
    def __del__(self):
        %(d)s
"""

OPERATIONS = [
    "print(C)", "repr(C)", "str(C)", "len(C)", "list(C)", "tuple(C)", "sorted(C, key=lambda v: (%(m)s, 0)[1])",
    "C[K(1)] = 1", "C[K(2)]", "del C[K(1)]", "K(1) in C", "C.get(K(3))", "C.pop(K(1))",
    "C.setdefault(K(4), 1)", "C.update({K(i): i for i in range(30)})", "C.update((K(i), i) for i in range(5))",
    "C.add(K(5))", "C.discard(K(5))", "C.remove(K(5))", "C | {K(6)}", "C & {K(6)}", "C - {K(6)}", "C ^ {K(6)}",
    "C == C", "C == dict(C) if isinstance(C, dict) else 0", "C.append(K(1))", "C.sort()",
    "C.sort(key=lambda v: (%(m)s, 0)[1])", "C.sort(reverse=True)", "C.index(K(1))", "C.count(K(1))",
    "C.remove(K(1))", "C.insert(0, K(1))", "C.extend(C)", "C.extend([K(i) for i in range(20)])",
    "C.move_to_end(K(1))", "C.move_to_end(K(1), False)", "C.popitem()", "C.copy()", "C.items()", "list(C.items())",
    "[v for v in C]", "{v for v in C if 0}", "min(C, key=lambda v: (%(m)s, 0)[1])", "max(C)", "sum(1 for v in C)",
    "C + C", "C * 2", "C[::2]", "C[1:3] = [K(7)]", "del C[0]", "C.reverse()", "C.appendleft(K(1))",
    "C.popleft()", "C.rotate(3) if hasattr(C, 'rotate') else 0", "set(C)", "frozenset(C)", "dict.fromkeys(C)",
    "hash(K(1))", "{K(i): i for i in range(20)}", "{K(i) for i in range(20)}", "'%s' % (C,)", "'{}'.format(C)",
    "print(K(1), C)", "iter(C).__next__()", "enumerate(C)", "zip(C, C)", "any(v == K(1) for v in C)",
    "C.keys() if hasattr(C, 'keys') else 0", "collections.OrderedDict(C) if isinstance(C, dict) else 0",
]


def callback_program(rnd):
    name, make = rnd.choice(CONTAINERS)
    n = rnd.choice([0, 1, 5, 8, 20, 60])
    slots = {}
    for slot in "hlerd":
        slots[slot] = rnd.choice(MUTATIONS).replace("C", "G.C") if rnd.random() < 0.4 else "pass"
    lines = ["import collections, gc", "class G: pass", "G.C = " + make % n]
    lines.append(KEY_CLASS % slots)
    lines.append("C = G.C")
    if rnd.random() < 0.7:
        if name in "DO":
            lines.append("for i in range(%d): C[K(i)] = i" % rnd.choice([1, 3, 10]))
        elif name == "S":
            lines.append("for i in range(%d): C.add(K(i))" % rnd.choice([1, 3, 10]))
        elif name in "LQ":
            lines.append("C.extend([K(i) for i in range(%d)])" % rnd.choice([1, 3, 10]))
    for _ in range(rnd.randint(1, 8)):
        op = rnd.choice(OPERATIONS).replace("%(m)s", rnd.choice(MUTATIONS).replace("C", "G.C"))
        lines.append("try:\n    %s\nexcept Exception as e:\n    print(type(e).__name__)" % op)
    if rnd.random() < 0.3:
        # Ends with an uncaught exception whose printing runs user code.
        lines.append(rnd.choice(["raise ValueError(C)", "raise ValueError(K(1))", "import sys; sys.exit(K(1))"]))
    return "\n".join(lines) + "\n"


# ---- Mutations of the test suite's programs ----

def load_corpus():
    corpus = []
    for root, _, files in os.walk(CORPUS_DIR):
        for f in sorted(files):
            if f.endswith(".py") and f != "run_tests.py":
                with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                    corpus.append(fh.read())
    return corpus


SPLICE = ["(", ")", "[", "]", ":", "*", "**", "=", "lambda", "yield", "not", "del", "\n", " ", "'", "\\",
          "0", "-1", "1e308", "2**100", "None", "try", "raise", "*a", "f(", ".", ",", "async", "await"]


def mutated_program(rnd, corpus):
    src = rnd.choice(corpus)
    lines = src.split("\n")
    for _ in range(rnd.randint(1, 6)):
        if not lines:
            break
        i = rnd.randrange(len(lines))
        kind = rnd.randrange(5)
        if kind == 0:
            del lines[i]
        elif kind == 1:
            lines.insert(i, lines[rnd.randrange(len(lines))])
        elif kind == 2:
            j = rnd.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        elif kind == 3 and lines[i]:
            p = rnd.randrange(len(lines[i]))
            lines[i] = lines[i][:p] + rnd.choice(SPLICE) + lines[i][p + 1:]
        else:
            lines[i] = lines[i] * rnd.randint(2, 4)
    return "\n".join(lines)


# ---- Running ----

def generate(rnd, corpus):
    r = rnd.random()
    if r < 0.3:
        return nesting_program(rnd)
    if r < 0.75:
        return callback_program(rnd)
    return mutated_program(rnd, corpus)


SANITIZER_MARKS = (b"Sanitizer", b"runtime error:", b"abort()")


def run_one(sim, src, workdir):
    """Runs one program; returns None for a sound end, else a short reason."""
    fd, path = tempfile.mkstemp(suffix=".py", dir=workdir)
    with os.fdopen(fd, "w") as f:
        f.write(src)
    try:
        p = subprocess.run([sim, "--run", path], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None  # a program may loop; that is not the firmware's fault
    finally:
        os.unlink(path)
    if p.returncode not in (0, 1):
        return "exit %d: %s" % (p.returncode, (p.stderr + p.stdout)[-300:])
    if any(m in p.stderr for m in SANITIZER_MARKS):
        return "sanitizer: %s" % p.stderr[-300:]
    return None


def fuzz(sim, seed, count=None, seconds=None, jobs=4, keep=None, log=None):
    """Runs programs until `count` are done or `seconds` have passed; returns
    (programs run, list of (program, reason))."""
    rnd = random.Random(seed)
    corpus = load_corpus()
    crashes = []
    done = 0
    deadline = time.monotonic() + seconds if seconds else None
    with tempfile.TemporaryDirectory() as workdir, \
            concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        while (count is None or done < count) and (deadline is None or time.monotonic() < deadline):
            batch = [generate(rnd, corpus) for _ in range(jobs * 4 if count is None else min(jobs * 4, count - done))]
            for src, reason in zip(batch, pool.map(lambda s: run_one(sim, s, workdir), batch)):
                done += 1
                if reason is not None:
                    crashes.append((src, reason))
                    if keep:
                        os.makedirs(keep, exist_ok=True)
                        with open(os.path.join(keep, "crash-%d-%d.py" % (seed, done)), "w") as f:
                            f.write(src + "\n# " + reason.replace("\n", "\n# ") + "\n")
            if log:
                log("%d programs, %d crashes" % (done, len(crashes)))
    return done, crashes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sim", required=True)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--count", type=int)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep", default=os.path.join(tempfile.gettempdir(), "tarnwick-fuzz"))
    opts = ap.parse_args()
    if opts.count is None and opts.seconds is None:
        opts.seconds = 60
    last = [0.0]

    def log(text):
        if time.monotonic() - last[0] > 10:
            last[0] = time.monotonic()
            print(text, flush=True)

    done, crashes = fuzz(opts.sim, opts.seed, opts.count, opts.seconds, opts.jobs, opts.keep, log)
    print("seed %d: %d programs, %d crashes" % (opts.seed, done, len(crashes)))
    for src, reason in crashes[:5]:
        print("----\n%s\n# %s" % (src[:1500], reason))
    sys.exit(1 if crashes else 0)


if __name__ == "__main__":
    main()
