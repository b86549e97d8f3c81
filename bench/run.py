#!/usr/bin/env python3
"""Runs the benchmark programs on the simulated board and under CPython.

Every `bench/*.py` program (except this one) runs unchanged under
`tarnwick-sim --run FILE` and under `python3 FILE`, checks its own result,
prints a line `checksum ...` and exits non-zero when the result is wrong.

Each benchmark runs several times on both sides, alternating between the
two, and the command prints per benchmark the median wall time of both, the
ratio Tarnwick/CPython and the peak memory (max RSS of the child process)
of both, then the geometric mean of the ratios.  A `(startup)` line with an
empty program shows both sides' fixed costs (time, and RSS, which for the
simulator includes its board RAM); the "net" ratio takes each side's
start-up time off its figure first.  Each program is sized to take about a
second under CPython, so that start-up is a small part of it; a benchmark
under 0.8 s of CPython time is marked "short".

With `--cpu-time` the figures are the children's CPU time (user and
system) instead of wall time: on a machine that other work shares, that
follows the programs' own cost more closely.

CPython is the real interpreter binary: `--python` (default `python3`) is
asked for its `sys.executable`, so a shell shim found first on the PATH
adds nothing to the figures.

With `--lua`, a benchmark that has a Lua twin, `bench/lua/NAME.lua`, also
runs under `lua5.4` (or `--lua-bin PATH`) in the same alternation; its
checksum line must be CPython's, and the ratio Tarnwick/Lua is printed with
its own geometric mean.  A note is printed first for a twin whose REPEAT,
ITERATIONS or other size constant differs from its program's.

With `--pgo`, the profile-guided build (`tools/build.sh pgo` makes
`build-pgo/tarnwick-sim`; `--pgo-sim PATH` names another binary) runs as a
third side in the same alternation, with the same simulator options; its
checksum line must be CPython's too, and its time is printed with its
ratios to CPython and to the plain build, and their geometric means.

A benchmark that fails on any side (non-zero exit, timeout, no checksum
line, or a checksum different from CPython's) is reported with the tail of
its output and left out of the mean; the run goes on.  The figures never
make the command fail; its exit status is 1 when a benchmark failed, 2 for
a bad command line or a missing simulator, else 0.

Usage: bench/run.py [-n N] [--sim PATH] [--pgo] [--pgo-sim PATH] [--python PATH]
                    [--lua] [--lua-bin PATH] [--cpu-time] [--heap-size N]
                    [--pystack-size N] [--timeout S] [--list] [names...]
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
LUA_DIR = os.path.join(HERE, "lua")
TAIL_LINES = 8
SHORT_SECONDS = 0.8
DEFAULT_PGO_SIM = os.path.join(TOP, "build-pgo", "tarnwick-sim")


def real_python(python):
    """The interpreter binary behind `python` (which may be a shim script
    that execs it), or `python` itself when it cannot say."""
    try:
        out = subprocess.run([python, "-c", "import sys; print(sys.executable)"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=60).stdout.decode().strip()
    except (OSError, subprocess.SubprocessError):
        return python
    if out and os.access(out, os.X_OK):
        return out
    return python


# The constants that set how much work a program does; a Lua twin must give
# them the same values for the ratio to compare the same work.
WORK_CONSTANTS = ("REPEAT", "ITERATIONS", "SIZE", "NUM_AIRCRAFT", "NUM_FRAMES")


def work_constants(path, lua):
    """NAME -> value of the WORK_CONSTANTS a program sets at its top level
    (`NAME = 12` in Python; `local A, NAME = 1, 12` in Lua)."""
    found = {}
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return found
    if lua:
        for names, values in re.findall(r"^local ([\w, ]+?) = ([^\n]+)$", text, re.M):
            for n, v in zip(names.split(","), values.split(",")):
                if n.strip() in WORK_CONSTANTS and v.strip().isdigit():
                    found[n.strip()] = int(v.strip())
    else:
        for n, v in re.findall(r"^(\w+) = (\d+)$", text, re.M):
            if n in WORK_CONSTANTS:
                found[n] = int(v)
    return found


def twin_differences(py_path, lua_path):
    """(NAME, program's value, twin's value) where the two differ."""
    mine, twin = work_constants(py_path, False), work_constants(lua_path, True)
    return [(n, mine[n], twin[n]) for n in WORK_CONSTANTS
            if n in mine and n in twin and mine[n] != twin[n]]


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def find_benchmarks():
    names = []
    for f in sorted(os.listdir(HERE)):
        if f.endswith(".py") and f != os.path.basename(__file__):
            names.append(f[:-3])
    return names


def select(all_names, wanted):
    if not wanted:
        return list(all_names)
    chosen = []
    for w in wanted:
        w = w[:-3] if w.endswith(".py") else os.path.basename(w)
        if w in all_names:
            hits = [w]
        else:
            hits = [n for n in all_names if w in n]
        if not hits:
            raise ValueError("no benchmark matches %r (have: %s)"
                             % (w, ", ".join(all_names)))
        for h in hits:
            if h not in chosen:
                chosen.append(h)
    return chosen


def normalise(raw):
    text = raw.decode("utf-8", "replace")
    text = re.sub(r"\x1b\][^\x1b]*\x1b\\", "", text)   # title/status line
    text = text.replace("\x1b[2K\x1b[0G", "")
    while "\r\n" in text:
        text = text.replace("\r\n", "\n")
    return text


def read_hwm_kib(pid):
    """The process's peak resident set (VmHWM) in KiB, or None."""
    try:
        with open("/proc/%d/status" % pid, "rb") as f:
            for line in f:
                if line.startswith(b"VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


class Run:
    """One child process: exit status, wall seconds, peak RSS (KiB), output.

    Peak memory: Linux carries the parent's high-water mark into a child's
    ru_maxrss across fork and exec, so os.wait4 alone would report at least
    this script's own RSS for every child.  The peak of the child's own
    address space is therefore sampled from /proc/PID/status (VmHWM, which
    starts afresh at exec and only grows); the last sample taken after the
    exec (once /proc/PID/cmdline is the command) is the peak.  Without such
    a sample the wait4 figure is used, shown as an upper bound "<=N".
    """

    SAMPLE_SECONDS = 0.001
    BUSY_SECONDS = 0.05

    def __init__(self, cmd, timeout):
        self.timed_out = False
        self._stop = threading.Event()
        self._hwm = None
        start = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=HERE, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        want = b"\0".join(os.fsencode(a) for a in cmd) + b"\0"
        sampler = threading.Thread(target=self._sample, args=(p.pid, want), daemon=True)
        sampler.start()
        timer = threading.Timer(timeout, self._kill, (p,))
        timer.start()
        try:
            raw = p.stdout.read()
            # The child is at least a zombie until reaped, so its pid cannot
            # be reused while the sampler still looks at it.
            self._stop.set()
            sampler.join()
            _, status, usage = os.wait4(p.pid, 0)
        finally:
            self._stop.set()
            timer.cancel()
            p.stdout.close()
        self.seconds = time.perf_counter() - start
        self.cpu_seconds = usage.ru_utime + usage.ru_stime
        p.returncode = os.waitstatus_to_exitcode(status)
        self.rc = p.returncode
        self.rss_sampled = self._hwm is not None
        self.rss_kib = self._hwm if self._hwm is not None else usage.ru_maxrss
        self.output = normalise(raw)

    def _sample(self, pid, want):
        # Poll without pausing for the first moments (a short program may be
        # gone within milliseconds), then once per SAMPLE_SECONDS.
        execed = False
        busy_until = time.perf_counter() + self.BUSY_SECONDS
        while not self._stop.is_set():
            if not execed:
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        execed = f.read() == want
                except OSError:
                    pass
            if execed:
                v = read_hwm_kib(pid)
                if v is not None:
                    self._hwm = v
            if time.perf_counter() >= busy_until:
                self._stop.wait(self.SAMPLE_SECONDS)

    def _kill(self, p):
        self.timed_out = True
        p.kill()

    def checksum(self):
        found = None
        for line in self.output.splitlines():
            if line.startswith("checksum"):
                found = line.strip()
        return found

    def problem(self, needs_checksum=True):
        if self.timed_out:
            return "timed out"
        if self.rc != 0:
            if self.rc < 0:
                return "killed by signal %d" % -self.rc
            return "exit status %d" % self.rc
        if needs_checksum and self.checksum() is None:
            return "no checksum line"
        return None


class Side:
    def __init__(self, label, needs_checksum=True):
        self.label = label
        self.needs_checksum = needs_checksum
        self.runs = []
        self.failure = None      # (reason, output tail)

    def add(self, run):
        self.runs.append(run)
        why = run.problem(self.needs_checksum)
        if why is not None:
            self.fail(run, why)

    def fail(self, run, why):
        if self.failure is None:
            tail = run.output.rstrip("\n").splitlines()[-TAIL_LINES:]
            self.failure = (why, tail)

    def good_runs(self):
        if self.failure is not None:
            return []
        return [r for r in self.runs if r.problem(self.needs_checksum) is None]

    def median(self, cpu=False):
        good = self.good_runs()
        if not good:
            return None
        return statistics.median(r.cpu_seconds if cpu else r.seconds for r in good)

    def peak_kib(self):
        """(KiB, sampled?): the highest sampled peak over the good runs, or
        the lowest wait4 bound when no run could be sampled."""
        good = self.good_runs()
        if not good:
            return None
        sampled = [r.rss_kib for r in good if r.rss_sampled]
        if sampled:
            return max(sampled), True
        return min(r.rss_kib for r in good), False


def fmt_s(v):
    return "-" if v is None else "%.3f" % v


def fmt_kib(v):
    if v is None:
        return "-"
    kib, sampled = v
    return "%d" % kib if sampled else "<=%d" % kib


class Job:
    """One line of the table: a program and its runs on every side (the
    PGO build and Lua only when asked for, Lua only with a twin)."""

    def __init__(self, name, path, lua_path, want_pgo, want_lua, needs_checksum=True):
        self.name = name
        self.path = path
        self.lua_path = lua_path
        self.tw = Side("tarnwick", needs_checksum)
        self.py = Side("cpython", needs_checksum)
        self.pgo = Side("tarnwick PGO", needs_checksum) if want_pgo else None
        self.lua = Side("lua", needs_checksum) if want_lua and os.path.exists(lua_path) else None

    def sides(self):
        return [s for s in (self.tw, self.py, self.pgo, self.lua) if s is not None]


def ratio_of(side, ref, cpu):
    """side's median over ref's, when both ran well."""
    if side is None or ref is None or side.failure is not None or ref.failure is not None:
        return None
    a, b = side.median(cpu), ref.median(cpu)
    if a is None or not b:
        return None
    return a / b


def main():
    ap = argparse.ArgumentParser(
        description="Run the benchmarks on tarnwick-sim and CPython and print the figures.")
    ap.add_argument("names", nargs="*", help="benchmarks to run (name or part of it); default all")
    ap.add_argument("-n", "--repeat", type=int, default=5, help="runs per side (default 5)")
    ap.add_argument("--sim", default=os.path.join(TOP, "build", "tarnwick-sim"),
                    help="simulator binary (default build/tarnwick-sim)")
    ap.add_argument("--pgo", action="store_true",
                    help="also run the profile-guided build (made by tools/build.sh pgo) and"
                         " print its figures beside the plain one's")
    ap.add_argument("--pgo-sim", default=DEFAULT_PGO_SIM, metavar="PATH",
                    help="the PGO build's simulator for --pgo (default build-pgo/tarnwick-sim)")
    ap.add_argument("--python", default="python3",
                    help="CPython to compare with (default python3; its real binary is run)")
    ap.add_argument("--lua", action="store_true",
                    help="also run the Lua twins in bench/lua/ and print the ratio to Lua")
    ap.add_argument("--lua-bin", default="lua5.4", metavar="PATH",
                    help="Lua interpreter for --lua (default lua5.4)")
    ap.add_argument("--heap-size", help="passed to the simulator as --heap-size")
    ap.add_argument("--pystack-size", help="passed to the simulator as --pystack-size")
    ap.add_argument("--timeout", type=float, default=300.0, help="seconds per run (default 300)")
    ap.add_argument("--cpu-time", action="store_true",
                    help="compare CPU time (user + system) instead of wall time")
    ap.add_argument("--list", action="store_true", help="list the benchmarks and exit")
    args = ap.parse_args()

    all_names = find_benchmarks()
    if args.list:
        print("\n".join(all_names))
        return 0
    if args.repeat < 1:
        ap.error("-n must be at least 1")
    try:
        names = select(all_names, args.names)
    except ValueError as e:
        ap.error(str(e))
    sim = os.path.abspath(args.sim)
    if not os.access(sim, os.X_OK):
        print("run.py: simulator %s not found (build it with tools/build.sh or pass --sim)" % sim,
              file=sys.stderr)
        return 2
    pgo_sim = None
    if args.pgo:
        pgo_sim = os.path.abspath(args.pgo_sim)
        if not os.access(pgo_sim, os.X_OK):
            print("run.py: PGO simulator %s not found (build it first with tools/build.sh pgo)"
                  % pgo_sim, file=sys.stderr)
            return 2
    sim_args = []
    if args.heap_size:
        sim_args += ["--heap-size", args.heap_size]
    if args.pystack_size:
        sim_args += ["--pystack-size", args.pystack_size]
    sim_args.append("--run")
    sim_cmd = [sim] + sim_args
    pgo_cmd = [pgo_sim] + sim_args if pgo_sim else None
    python = real_python(args.python)
    py_cmd = [python]

    try:
        py_version = subprocess.run(py_cmd + ["--version"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT).stdout.decode().strip()
    except OSError as e:
        print("run.py: cannot run %s: %s" % (args.python, e), file=sys.stderr)
        return 2
    lua_cmd = None
    if args.lua:
        try:
            lua_version = subprocess.run([args.lua_bin, "-v"], stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT).stdout.decode().strip()
        except OSError as e:
            print("run.py: cannot run %s: %s (tools/setup.sh installs lua5.4)" % (args.lua_bin, e),
                  file=sys.stderr)
            return 2
        lua_cmd = [args.lua_bin]
    print("tarnwick: %s" % " ".join(sim_cmd + ["FILE"]))
    if pgo_cmd:
        print("PGO:      %s" % " ".join(pgo_cmd + ["FILE"]))
    shown = python if python == args.python else "%s (for %s)" % (python, args.python)
    print("cpython:  %s (%s)" % (shown, py_version))
    if lua_cmd:
        print("lua:      %s (%s)" % (args.lua_bin, lua_version.splitlines()[0] if lua_version else "?"))
    print("%d run(s) per side, alternating; times are %s medians of whole runs;"
          % (args.repeat, "CPU-time (user + system)" if args.cpu_time else "wall-clock"))
    print("memory is the peak RSS of the process (the simulator's includes its fixed"
          " board RAM: see (startup))")
    sys.stdout.flush()

    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "startup.py")
        with open(empty, "w") as f:
            f.write("pass\n")
        empty_lua = os.path.join(tmp, "startup.lua")
        with open(empty_lua, "w") as f:
            f.write("\n")
        jobs = [Job("(startup)", empty, empty_lua, pgo_cmd is not None, lua_cmd is not None,
                    needs_checksum=False)]
        for n in names:
            jobs.append(Job(n, os.path.join(HERE, n + ".py"), os.path.join(LUA_DIR, n + ".lua"),
                            pgo_cmd is not None, lua_cmd is not None))

        for job in jobs:
            if job.lua is not None:
                for n, mine, twin in twin_differences(job.path, job.lua_path):
                    print("note: %s sets %s = %d, its Lua twin %d: the ratio to Lua compares"
                          " different work" % (job.name, n, mine, twin))
        sys.stdout.flush()

        progress = sys.stderr.isatty()
        for rep in range(args.repeat):
            for job in jobs:
                if progress:
                    print("  run %d/%d %-14s" % (rep + 1, args.repeat, job.name), end="\r",
                          file=sys.stderr, flush=True)
                order = [(job.py, py_cmd, job.path), (job.tw, sim_cmd, job.path)]
                if job.pgo is not None:
                    order.append((job.pgo, pgo_cmd, job.path))
                if job.lua is not None:
                    order.append((job.lua, lua_cmd, job.lua_path))
                if rep % 2:
                    order.reverse()
                for side, cmd, file in order:
                    if side.failure is not None:
                        continue         # a failing side is not run again
                    side.add(Run(cmd + [file], args.timeout))
                # Every other side's checksum line must be CPython's.
                py = job.py
                for other in (job.tw, job.pgo, job.lua):
                    if (other is not None and other.failure is None and py.failure is None
                            and other.runs and py.runs):
                        mine, ref = other.runs[-1].checksum(), py.runs[-1].checksum()
                        if mine != ref:
                            other.fail(other.runs[-1], "checksum %r differs from CPython's %r"
                                       % (mine, ref))
        if progress:
            print(" " * 40, end="\r", file=sys.stderr, flush=True)

    def fmt_r(v):
        return "-" if v is None else "%.2f" % v

    cpu = args.cpu_time
    head = ("%-14s %11s %11s %7s %7s" % ("benchmark", "tarnwick s", "cpython s", "ratio", "net"))
    if pgo_cmd:
        head += " %8s %7s %7s" % ("PGO s", "PGO/py", "PGO/tw")
    if lua_cmd:
        head += " %8s %7s" % ("lua s", "tw/lua")
    head += " %11s %11s  %s" % ("tw RSS KiB", "py RSS KiB", "status")
    print()
    print(head)
    print("-" * len(head))
    ratios, nets, lua_ratios, pgo_ratios, pgo_gains = [], [], [], [], []
    failed = []
    start = None
    for job in jobs:
        tw, py, pgo, lua = job.tw, job.py, job.pgo, job.lua
        tm, pm = tw.median(cpu), py.median(cpu)
        gm = pgo.median(cpu) if pgo is not None else None
        lm = lua.median(cpu) if lua is not None else None
        ratio = ratio_of(tw, py, cpu)
        pgo_ratio = ratio_of(pgo, py, cpu)
        pgo_gain = ratio_of(pgo, tw, cpu)
        lua_ratio = ratio_of(tw, lua, cpu)
        net = None
        if job.name == "(startup)":
            start = (tm, pm, gm, lm)
            status = "fixed cost, not in the means"
        else:
            if ratio is not None and start is not None and None not in start[:2]:
                if pm - start[1] > 0 and tm - start[0] > 0:
                    net = (tm - start[0]) / (pm - start[1])
            if ratio is not None:
                status = "ok" if pm >= SHORT_SECONDS else "ok, short"
                ratios.append(ratio)
                if net is not None:
                    nets.append(net)
                if lua_ratio is not None:
                    lua_ratios.append(lua_ratio)
            else:
                status = ""
            if pgo_ratio is not None:
                pgo_ratios.append(pgo_ratio)
            if pgo_gain is not None:
                pgo_gains.append(pgo_gain)
            bad = [s.label for s in job.sides() if s.failure is not None]
            if bad:
                status = ((status + "; ") if status else "") + "FAILED on " + " and ".join(bad)
                failed.append((job.name, job.sides()))
        line = "%-14s %11s %11s %7s %7s" % (job.name, fmt_s(tm), fmt_s(pm), fmt_r(ratio), fmt_r(net))
        if pgo_cmd:
            line += " %8s %7s %7s" % (fmt_s(gm), fmt_r(pgo_ratio), fmt_r(pgo_gain))
        if lua_cmd:
            line += " %8s %7s" % (fmt_s(lm), fmt_r(lua_ratio))
        line += " %11s %11s  %s" % (fmt_kib(tw.peak_kib()), fmt_kib(py.peak_kib()), status)
        print(line)
    print()
    start = start or (None, None, None, None)
    if ratios:
        print("geometric mean of ratios Tarnwick/CPython over %d benchmark(s): %.2f"
              % (len(ratios), geomean(ratios)))
        if nets:
            print("  the same net of start-up (%s s Tarnwick, %s s CPython) over %d: %.2f"
                  % (fmt_s(start[0]), fmt_s(start[1]), len(nets), geomean(nets)))
        if pgo_ratios:
            print("geometric mean of ratios Tarnwick PGO/CPython over %d benchmark(s): %.2f"
                  " (PGO/plain: %.2f; PGO start-up %s s)"
                  % (len(pgo_ratios), geomean(pgo_ratios), geomean(pgo_gains) if pgo_gains else 0,
                     fmt_s(start[2])))
        if lua_ratios:
            print("geometric mean of ratios Tarnwick/Lua over the %d benchmark(s) with a Lua"
                  " twin: %.2f (Lua start-up %s s)"
                  % (len(lua_ratios), geomean(lua_ratios), fmt_s(start[3])))
    else:
        print("geometric mean: no benchmark ran successfully on both sides")

    for name, sides in failed:
        for side in sides:
            if side.failure is None:
                continue
            why, tail = side.failure
            print()
            print("%s failed on %s: %s; output ends:" % (name, side.label, why))
            for line in tail or ["(no output)"]:
                print("    " + line)
    if failed:
        print()
        print("%d benchmark(s) failed: %s" % (len(failed), ", ".join(f[0] for f in failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
