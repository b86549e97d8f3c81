#!/usr/bin/env python3
"""Modules and packages imported from the board's drive, as a maker ships
them: source files and .kyv files made by kyv-cross, put on the drive with
mtools while the board is off or copied over USB (NBD) while it runs, and
imported from code.py and the REPL.

- Every Python test program, imported from the drive as NAME.py and as
  NAME.kyv, prints the same and ends with the same status.
- code.py imports a library folder with the usual layouts: .py beside .kyv,
  precompiled packages with relative imports, an empty package, star
  imports, modules that import each other, a module that fails halfway and
  succeeds when imported again, damaged .kyv files, built-in modules a file
  may or may not replace, sys.path changes.
- In the REPL a module is imported once: a newer file on the drive is seen
  after it is taken out of sys.modules, and after a soft reboot.

Run: python3 tests/board/test_import_drive.py --sim build/tarnwick-sim
(kyv-cross is taken from beside the simulator).
"""
import concurrent.futures
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

from boardrun import Board, main

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tools"))
import flashdrive  # noqa: E402

TIMEOUT = 30
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)
WORKERS = 4


def cross_of(sim):
    return os.path.join(os.path.dirname(os.path.abspath(sim)), "kyv-cross")


def tool(*args, cwd=None):
    r = subprocess.run(list(args), cwd=cwd, env=flashdrive.env(), capture_output=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d): %r %r" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


def new_flash(sim, folder):
    """A flash file whose drive the board has formatted, by running an empty
    program (which must end cleanly, also in the sanitizer build)."""
    flash = os.path.join(folder, "flash.img")
    empty = os.path.join(folder, "empty.py")
    with open(empty, "w") as f:
        f.write("")
    r = subprocess.run([sim, "--run", empty, "--flash", flash], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    return flash


def put_tree(flash, host_dir, files):
    """Writes files (drive path -> bytes or str) below host_dir, then copies
    each top folder and file onto the drive with mcopy."""
    tops = set()
    for path, data in files.items():
        local = os.path.join(host_dir, path.lstrip("/"))
        os.makedirs(os.path.dirname(local), exist_ok=True)
        with open(local, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        tops.add(path.lstrip("/").split("/")[0])
    img = flashdrive.image_spec(flash)
    for top in sorted(tops):
        local = os.path.join(host_dir, top)
        if top == "lib":
            # /lib exists on a formatted drive: copy what is inside.
            tool("mcopy", "-s", "-o", "-i", img, *[os.path.join(local, n) for n in os.listdir(local)], "::/lib")
        else:
            tool("mcopy", "-s", "-o", "-i", img, local, "::/")


def precompile(sim, source, source_name, out):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "m.py")
        with open(src, "w") as f:
            f.write(source)
        tool(cross_of(sim), src, "-s", source_name, "-o", out)
    with open(out, "rb") as f:
        return f.read()


def console_text(data):
    return TITLE.sub(b"", data).replace(b"\r\n", b"\n").decode("utf-8", "replace")


# ---- Every test program, imported as source and as .kyv ----

def programs():
    found = []
    for root, _, files in os.walk(os.path.join(TOP, "tests", "python")):
        for f in files:
            if f.endswith(".py") and f != "run_tests.py":
                path = os.path.join(root, f)
                with open(path, "rb") as fh:
                    if not fh.readline().startswith(b"# skip:"):
                        found.append(path)
    return sorted(found)


def test_every_program_imports_alike_from_py_and_kyv(sim):
    sim = os.path.abspath(sim)
    cross = cross_of(sim)
    with tempfile.TemporaryDirectory() as tmp:
        flash = new_flash(sim, tmp)
        src_root = os.path.join(tmp, "tree")
        jobs = []
        for path in programs():
            rel = os.path.relpath(os.path.dirname(path), os.path.join(TOP, "tests", "python")).replace(os.sep, "_")
            name = os.path.basename(path)[:-3]
            for kind in ("src", "kyv"):
                os.makedirs(os.path.join(src_root, kind, rel), exist_ok=True)
            shutil.copy(path, os.path.join(src_root, "src", rel, name + ".py"))
            # Tracebacks name the file as the source import does: relative to
            # the current folder, which the runner makes the module's.
            tool(cross, path, "-s", name + ".py", "-o", os.path.join(src_root, "kyv", rel, name + ".kyv"))
            jobs.append((rel, name))
        img = flashdrive.image_spec(flash)
        tool("mcopy", "-s", "-o", "-i", img, os.path.join(src_root, "src"), os.path.join(src_root, "kyv"), "::/")
        listing = tool("mdir", "-i", img, "::/kyv/engine")
        assert b"kyv" in listing.lower(), listing

        # Each worker has its own copy of the flash and its own runner file,
        # under the same relative name so tracebacks agree.
        workers = []
        for i in range(WORKERS):
            wdir = os.path.join(tmp, "w%d" % i)
            os.mkdir(wdir)
            shutil.copy(flash, os.path.join(wdir, "flash.img"))
            workers.append(wdir)

        def run_pair(job_index, heap):
            rel, name = jobs[job_index]
            wdir = workers[job_index % WORKERS]
            results = []
            for kind in ("src", "kyv"):
                runner = os.path.join(wdir, "run%d.py" % job_index)
                with open(runner, "w") as f:
                    f.write("import os\nos.chdir('/%s/%s')\nimport %s\n" % (kind, rel, name))
                try:
                    r = subprocess.run([sim, *heap, "--run", "run%d.py" % job_index, "--flash", "flash.img"],
                                       cwd=wdir, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                    results.append((r.returncode, r.stdout.replace(b"\r\n", b"\n")))
                except subprocess.TimeoutExpired:
                    results.append(("timeout", b""))
            return results

        def run_one(job_index):
            rel, name = jobs[job_index]
            results = run_pair(job_index, [])
            # A program that fills the heap succeeds or fails by where the
            # heap's areas happened to grow: when one side ran out of memory,
            # the pair runs again with other initial heap sizes.
            for heap in ("64k", "128k"):
                if results[0] == results[1] or b"MemoryError" not in results[0][1] + results[1][1]:
                    break
                results = run_pair(job_index, ["--heap-size", heap])
            return rel, name, results

        # Jobs of one worker run one after another: it has one flash file.
        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            lanes = [pool.submit(lambda w: [run_one(j) for j in range(w, len(jobs), WORKERS)], w)
                     for w in range(WORKERS)]
            for lane in lanes:
                for rel, name, (src, kyv) in lane.result():
                    if ("no module named '%s'" % name).encode() in src[1]:
                        failures.append("%s/%s: not found on the drive" % (rel, name))
                    elif src != kyv:
                        diff = "".join(difflib.unified_diff(
                            src[1].decode("utf-8", "replace").splitlines(True),
                            kyv[1].decode("utf-8", "replace").splitlines(True), "import .py", "import .kyv"))
                        failures.append("%s/%s: status %r vs %r\n%s" % (rel, name, src[0], kyv[0], diff))
                    elif src[0] == "timeout":
                        failures.append("%s/%s: timed out" % (rel, name))
        assert len(jobs) > 40, jobs
        assert not failures, "\n".join(failures)


# ---- A library folder imported by code.py ----

KMOD_SOURCE = """\
'''a precompiled helper'''
def scale(v, k=2):
    return v * k

def fail(n):
    if n > 0:
        return fail(n - 1)
    raise ValueError('bottom reached')

def gen(n):
    for i in range(n):
        yield i * i
"""

LIBRARY = {
    "/lib/collections.py": "where = 'file'\n",
    "/lib/os.py": "raise RuntimeError('the built-in os must win')\n",
    "/lib/json.py": "def dumps(v):\n    return 'json from /lib'\n",
    "/lib/both.py": "where = 'py'\n",
    "/lib/shapes/circle.py": "from . import square\nclass Circle:\n    sides = 0\n",
    "/lib/shapes/solid/cube.py": "from .. import square\nfrom ..circle import Circle\n",
    "/lib/shapes/_hidden.py": "secret = 1\n",
    "/lib/counter.py": "n = 0\nlog = []\n",
    "/lib/flaky.py": ("import counter\ncounter.n += 1\ncounter.log.append(__name__)\n"
                      "if counter.n == 1:\n    raise RuntimeError('not ready yet')\nready = True\n"),
    "/lib/ping.py": "import pong\nPING = 1\n",
    "/lib/pong.py": "import ping\nsaw_ping = hasattr(ping, 'PING')\n",
    "/lib/badkyv.kyv": b"T\x05\x00\x1f\x00\x00",
    "/lib/family.kyv": b"K\x06\x00\x1f\x00\x00",
    "/lib/cut.kyv": None,  # the first half of a real file, filled in below
    "/lib/emptypkg/readme.txt": "no __init__ here\n",
    "/extra/extramod.py": "here = __file__\n",
    "/code.py": r"""import sys, os, traceback
print(sys.path)
import kmod, both
print(kmod, kmod.__name__)
print(kmod.scale(21), list(kmod.gen(4)), both.where)
try:
    kmod.fail(2)
except ValueError as e:
    traceback.print_exception(e)

import shapes
print(shapes, shapes.__path__, shapes.square.SIDES, shapes.Circle.sides)
from shapes import *
print(sorted(n for n in globals() if n in ('Circle', 'square', 'circle', '_hidden', 'SIDES')))
from shapes import _hidden
print(_hidden.secret, 'shapes._hidden' in sys.modules, shapes._hidden is _hidden)
import shapes.circle as c
print(c.__name__, c.__file__, c.square is shapes.square)
import shapes.solid.cube
print(shapes.solid, shapes.solid.cube.square.SIDES, shapes.solid.cube.Circle is shapes.Circle)

import emptypkg
print(emptypkg, emptypkg.__path__)

import ping
print(ping.PING, ping.pong.saw_ping, sys.modules['pong'] is ping.pong)

for attempt in range(2):
    try:
        import flaky
        print('imported', flaky.ready)
    except RuntimeError as e:
        print('failed:', e, 'flaky' in sys.modules)
import counter
print(counter.n, counter.log)

for name in ('badkyv', 'family', 'cut', 'nothere'):
    try:
        __import__(name)
    except (ValueError, ImportError) as e:
        print(name, type(e).__name__, e, name in sys.modules)
try:
    from kmod import nothing
except ImportError as e:
    print(e)

import collections, json
print(collections.where, json.dumps(1), hasattr(os, 'listdir'))
saved = sys.path
sys.path = []
import collections as builtin_collections, json as builtin_json
print(hasattr(builtin_collections, 'where'), hasattr(builtin_collections, 'OrderedDict'),
      builtin_json.dumps([1]))
sys.path = saved
try:
    import extramod
except ImportError as e:
    print(e)
sys.path.append('/extra')
import extramod
print(extramod.here)
import usys
print(usys is sys)
kmod.fail(0)
""",
}

CODE_PY_OUTPUT = """\
code.py output:
['', '/', '/lib']
<module 'kmod' from '/lib/kmod.kyv'> kmod
42 [0, 1, 4, 9] py
Traceback (most recent call last):
  File "code.py", line 7, in <module>
  File "kmod.py", line 7, in fail
  File "kmod.py", line 7, in fail
  File "kmod.py", line 8, in fail
ValueError: bottom reached
<module 'shapes' from '/lib/shapes/__init__.kyv'> /lib/shapes 4 0
['Circle', 'circle', 'square']
1 True True
shapes.circle /lib/shapes/circle.py True
<module 'shapes.solid'> 4 True
<module 'emptypkg'> /lib/emptypkg
1 False True
failed: not ready yet False
imported True
2 ['flaky', 'flaky']
badkyv ValueError incompatible .kyv file False
family ValueError Kyvern .kyv file; use Tarnwick kyv-cross False
cut ValueError incompatible .kyv file False
nothere ImportError no module named 'nothere' False
can't import name nothing
file json from /lib True
False True [1]
no module named 'extramod'
/extra/extramod.py
True
Traceback (most recent call last):
  File "code.py", line 64, in <module>
  File "kmod.py", line 8, in fail
ValueError: bottom reached

Code done running.
"""


def library_files(sim, tmp):
    files = dict(LIBRARY)
    files["/lib/kmod.kyv"] = precompile(sim, KMOD_SOURCE, "kmod.py", os.path.join(tmp, "kmod.kyv"))
    files["/lib/both.kyv"] = precompile(sim, "where = 'kyv'\n", "both.py", os.path.join(tmp, "both.kyv"))
    files["/lib/shapes/__init__.kyv"] = precompile(
        sim, "from .circle import Circle\nfrom . import square\n_private = 1\n", "shapes/__init__.py",
        os.path.join(tmp, "init.kyv"))
    files["/lib/shapes/square.kyv"] = precompile(sim, "SIDES = 4\n", "shapes/square.py",
                                                 os.path.join(tmp, "square.kyv"))
    files["/lib/cut.kyv"] = files["/lib/kmod.kyv"][: len(files["/lib/kmod.kyv"]) // 2]
    return files


def boot_until(sim, flash, text, extra=()):
    b = Board(sim, ["--flash", flash, *extra])
    try:
        return console_text(b.expect(text, TIMEOUT))
    finally:
        b.close()


def test_code_py_imports_a_library_folder(sim):
    with tempfile.TemporaryDirectory() as tmp:
        flash = new_flash(sim, tmp)
        put_tree(flash, os.path.join(tmp, "host"), library_files(sim, tmp))
        got = boot_until(sim, flash, b"Code done running.\r\n")
        start = got.index("code.py output:")
        got = got[start:]
        if got != CODE_PY_OUTPUT:
            diff = "".join(difflib.unified_diff(CODE_PY_OUTPUT.splitlines(True), got.splitlines(True),
                                                "expected", "board"))
            raise AssertionError(diff)


# ---- The REPL, and files changed over USB while the board runs ----

def fuse_usable():
    return (os.path.exists("/dev/fuse") and os.access("/dev/fuse", os.R_OK | os.W_OK)
            and shutil.which("nbdfuse") is not None and shutil.which("mcopy") is not None)


def repl_line(b, line):
    b.send(line.encode() + b"\r")
    return console_text(b.expect(b">>> ", TIMEOUT))


def test_repl_imports_once_and_sees_new_files_after_reload(sim):
    with tempfile.TemporaryDirectory() as tmp:
        flash = new_flash(sim, tmp)
        put_tree(flash, os.path.join(tmp, "host"), {
            "/live.py": "V = 1\nprint('live runs', V)\n",
            "/code.py": "import live\nprint('code sees', live.V)\n",
            "/lib/klive.kyv": precompile(sim, "K = 'first'\n", "klive.py", os.path.join(tmp, "k1.kyv")),
        })
        sock = os.path.join(tmp, "drive.sock")
        b = Board(sim, ["--flash", flash, "--drive", sock])
        try:
            assert "code sees 1" in console_text(b.expect(b"Code done running.\r\n", TIMEOUT))
            b.expect(b"Press any key to enter the REPL.", TIMEOUT)
            b.send(b"\r")
            b.expect(b">>> ", TIMEOUT)
            # The REPL starts with nothing imported: the module runs again,
            # and only the first time.
            assert "live runs 1" in repl_line(b, "import live")
            assert "live runs" not in repl_line(b, "import live")
            assert "'first' True" in repl_line(b, "import klive, sys; print(repr(klive.K), 'klive' in sys.modules)")
            if not fuse_usable():
                print("(no usable /dev/fuse: the copy over USB is left out)")
                return
            # A host copies newer files onto the drive while the REPL runs.
            new_live = os.path.join(tmp, "live.py")
            with open(new_live, "w") as f:
                f.write("V = 2\nprint('live runs', V)\n")
            tool(os.path.join(TOP, "tools", "drive.sh"), "--socket", sock, "copy", new_live)
            precompile(sim, "K = 'second'\n", "klive.py", os.path.join(tmp, "klive.kyv"))
            tool(os.path.join(TOP, "tools", "drive.sh"), "--socket", sock, "copy", os.path.join(tmp, "klive.kyv"))
            assert "live runs" not in repl_line(b, "import live; print(live.V)")
            got = repl_line(b, "del sys.modules['live']; import live")
            assert "live runs 2" in got, got
            # The top folder comes before /lib on sys.path: the new klive.kyv
            # in / hides the one in /lib once klive is imported afresh.
            got = repl_line(b, "del sys.modules['klive']; import klive; print(klive.K, klive.__file__)")
            assert "second klive.kyv" in got, got
            # A soft reboot forgets every imported module.
            b.send(b"\x04")
            got = console_text(b.expect(b"Code done running.\r\n", TIMEOUT))
            assert "soft reboot" in got and "live runs 2" in got and "code sees 2" in got, got
        finally:
            b.close()


if __name__ == "__main__":
    main([test_every_program_imports_alike_from_py_and_kyv, test_code_py_imports_a_library_folder,
          test_repl_imports_once_and_sees_new_files_after_reload])
