#!/usr/bin/env python3
"""Client for the simulated board's workbench socket (tarnwick-sim --control PATH).

As a module:

    from workbench import Workbench
    with Workbench("/tmp/bench.sock") as wb:
        wb.drive("D5", 0)              # hold the button on D5 low
        wb.pin("LED")["level"]         # 0, 1 or None (floating)
        wb.turn("D9", "D10", 2)        # two detents forward
        wb.trace("LED")                # [{"t_us": ..., "pin": "LED", "level": 1}, ...]
        wb.brownout()                  # the supply dips: the board resets

Every call sends one request, a JSON object on one line such as
{"cmd": "drive", "pin": "D5", "level": 0}, and returns the reply (a dict);
a reply with "ok": false raises WorkbenchError.

On the command line (PATH from --socket, or $TARNWICK_CONTROL):

    tools/workbench.py pin D5 high        # drive D5 high ("low", "none" too)
    tools/workbench.py pin D5             # show D5's level and configuration
    tools/workbench.py pins               # every pin
    tools/workbench.py trace LED          # the LED's level changes
    tools/workbench.py turn D9 D10 -3     # an encoder, three detents back
    tools/workbench.py press reset
    tools/workbench.py brownout           # the board resets, reporting a brown-out
    tools/workbench.py power cut          # the board stops at once (power cycle: boots again)
    tools/workbench.py raw "drive D5 1"   # any protocol line, reply as JSON
"""
import argparse
import json
import os
import socket
import sys
import time


class WorkbenchError(Exception):
    pass


class Workbench:
    def __init__(self, path, timeout=30.0, connect_timeout=10.0):
        self.path = path
        deadline = time.monotonic() + connect_timeout
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                break
            except OSError:
                s.close()
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        s.settimeout(timeout)
        self.sock = s
        self.buf = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_line(self, line):
        """Sends one raw line (bytes or str) and returns the parsed reply,
        whether ok or not."""
        if isinstance(line, str):
            line = line.encode("utf-8", "surrogateescape")
        self.sock.sendall(line + b"\n")
        return self.read_reply()

    def read_reply(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the workbench closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def request(self, cmd, **fields):
        """Sends one JSON request; returns the reply, raising WorkbenchError
        when it is not ok."""
        reply = self.send_line(json.dumps(dict(cmd=cmd, **fields)))
        if not reply.get("ok"):
            raise WorkbenchError(reply.get("error", "failed"))
        return reply

    def command(self, *words):
        """The same with the words a person would type."""
        reply = self.send_line(" ".join(str(w) for w in words))
        if not reply.get("ok"):
            raise WorkbenchError(reply.get("error", "failed"))
        return reply

    def drive(self, pin, level):
        """Drives a pin from outside: 0, 1, or None to let go of it."""
        return self.request("drive", pin=pin, level=None if level is None else int(bool(level)))

    def release(self, pin):
        return self.drive(pin, None)

    def pin(self, pin):
        return self.request("pin", pin=pin)

    def level(self, pin):
        return self.pin(pin)["level"]

    def pins(self):
        return self.request("pins")["pins"]

    def trace(self, pin="all", since_us=0):
        return self.request("trace", pin=pin, since_us=int(since_us))["events"]

    def clear_trace(self):
        self.request("trace", clear=True)

    def now_us(self):
        return self.request("now")["now_us"]

    def quad(self, pin_a, pin_b, quarter_steps):
        return self.request("quad", a=pin_a, b=pin_b, steps=int(quarter_steps))

    def turn(self, pin_a, pin_b, detents):
        return self.request("turn", a=pin_a, b=pin_b, detents=int(detents))

    def press_reset(self):
        return self.request("press", button="reset")

    def brownout(self):
        return self.request("brownout")

    def power(self, action):
        """"cut": the board stops at once; "cycle": it boots again from power-on."""
        return self.request("power", action=action)

    def ports(self):
        """The pseudo-terminals of the console and the data port (None when
        a port has none)."""
        r = self.request("ports")
        return {"console": r["console"], "data": r["data"]}

    def set_ready(self, ready):
        return self.request("ready", ready=bool(ready))


def _level_word(word):
    w = word.lower()
    if w in ("1", "high", "on"):
        return 1
    if w in ("0", "low", "off"):
        return 0
    if w in ("none", "release", "float"):
        return None
    raise SystemExit("bad level %r (high, low or none)" % word)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Drive the simulated board's workbench.")
    ap.add_argument("--socket", default=os.environ.get("TARNWICK_CONTROL") or os.environ.get("TARNWICK_WORKBENCH"),
                    help="the workbench socket (default: $TARNWICK_CONTROL)")
    ap.add_argument("command", help="pin, pins, trace, turn, quad, press, brownout, power, raw")
    ap.add_argument("args", nargs="*")
    opts = ap.parse_args(argv)
    if not opts.socket:
        ap.error("no socket: give --socket PATH or set TARNWICK_CONTROL")
    a = opts.args
    with Workbench(opts.socket) as wb:
        try:
            if opts.command == "pin" and len(a) == 2:
                reply = wb.drive(a[0], _level_word(a[1]))
            elif opts.command == "pin" and len(a) == 1:
                reply = wb.pin(a[0])
            elif opts.command == "pins" and not a:
                for p in wb.pins():
                    print(json.dumps(p))
                return 0
            elif opts.command == "trace" and len(a) <= 2:
                for e in wb.trace(*(a or ["all"])):
                    print("%12.4f ms  %-5s %s" % (e["t_us"] / 1000.0, e["pin"],
                                                  "float" if e["level"] is None else e["level"]))
                return 0
            elif opts.command in ("turn", "quad") and len(a) == 3:
                reply = wb.command(opts.command, *a)
            elif opts.command == "press" and a == ["reset"]:
                reply = wb.press_reset()
            elif opts.command == "brownout" and not a:
                reply = wb.brownout()
            elif opts.command == "power" and a in (["cut"], ["cycle"]):
                reply = wb.power(a[0])
            elif opts.command == "raw" and len(a) == 1:
                reply = wb.send_line(a[0])
                print(json.dumps(reply))
                return 0 if reply.get("ok") else 1
            else:
                ap.error("unknown command or wrong arguments: %s %s" % (opts.command, " ".join(a)))
        except WorkbenchError as e:
            print("workbench: %s" % e, file=sys.stderr)
            return 1
    print(json.dumps(reply))
    return 0


if __name__ == "__main__":
    sys.exit(main())
