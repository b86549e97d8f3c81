# Results and readers that use bytearray: zlib.decompress returns one, and
# json.load reads objects with only readinto through one.
import json
import zlib

r = zlib.decompress(b"x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15")
print(type(r).__name__, r)
print(type(zlib.decompress(b"x\x9c\x03\x00\x00\x00\x00\x01")).__name__)


class Chunks:
    # Hands out the text a few bytes per readinto call.
    def __init__(self, text, step, none_at=-1):
        self.data = text.encode()
        self.pos = 0
        self.step = step
        self.calls = 0
        self.none_at = none_at

    def readinto(self, buf):
        self.calls += 1
        if self.calls == self.none_at:
            return None
        n = min(self.step, len(buf), len(self.data) - self.pos)
        buf[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n


doc = '{"name": "' + "x" * 100 + '", "list": [1, 2, 3, {"k": null}]} trailing'
for step in [1, 7, 64, 1000]:
    c = Chunks(doc, step)
    v = json.load(c)
    print(step, v["list"], len(v["name"]), c.calls > 0)
try:
    json.load(Chunks(doc, 5, none_at=3))
except OSError as e:
    print("OSError", e.args[0] == 11)
