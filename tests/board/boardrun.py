"""Drives the simulated board through its console, as a host would.

The board's console is the simulator's standard input and output; this
module starts tarnwick-sim with pipes, collects everything it writes and
waits for expected text with a time limit.
"""
import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback


def private_flash_args(args, drive=True):
    """The options that give a simulator its own flash file (a fresh, erased
    chip in a temporary folder) unless the caller chose one, so that tests
    never touch the user's drive; drive=False hides the drive's flash area,
    and the board boots as it does when its drive is missing."""
    args = list(args)
    if "--flash" not in args:
        folder = tempfile.mkdtemp(prefix="tarnwick-test-")
        atexit.register(shutil.rmtree, folder, True)
        args += ["--flash", os.path.join(folder, "flash.img")]
    if not drive:
        args += ["--flash-hide-area", "3"]
    return args


class Board:
    def __init__(self, sim, args=(), env=None, drive=True):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        self.args = private_flash_args(args, drive)
        self.flash = self.args[self.args.index("--flash") + 1]
        self.proc = subprocess.Popen([sim, *self.args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env)
        self.out = bytearray()
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.pos = 0

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                break
            with self.lock:
                self.out += chunk
                self.lock.notify_all()
        with self.lock:
            self.lock.notify_all()

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def expect(self, text, timeout=15.0):
        """Waits until `text` appears after what earlier expects consumed;
        returns the bytes from there up to and including it."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                i = self.out.find(text, self.pos)
                if i >= 0:
                    got = bytes(self.out[self.pos:i + len(text)])
                    self.pos = i + len(text)
                    return got
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    raise AssertionError("expected %r, got %r" % (text, bytes(self.out[self.pos:])))
                self.lock.wait(min(left, 0.1))

    def expect_any(self, texts, timeout=15.0):
        """Waits until one of `texts` appears; returns the bytes up to and
        including the first one found."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                hits = [(i, t) for t in texts for i in [self.out.find(t, self.pos)] if i >= 0]
                if hits:
                    i, t = min(hits)
                    got = bytes(self.out[self.pos:i + len(t)])
                    self.pos = i + len(t)
                    return got
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    raise AssertionError("expected one of %r, got %r" % (texts, bytes(self.out[self.pos:])))
                self.lock.wait(min(left, 0.1))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def main(tests):
    """Runs the named test functions, each given the simulator's path."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    opts = ap.parse_args()
    passed = failed = 0
    for t in tests:
        try:
            t(opts.sim)
            passed += 1
            print("PASS", t.__name__)
        except Exception:
            failed += 1
            print("FAIL", t.__name__)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)
