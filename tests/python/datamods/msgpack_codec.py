# MessagePack: the fixed encodings at every size boundary, decoding of every
# form, ExtType and the hooks, and malformed input.
import io
import msgpack


def packed(obj, **kw):
    s = io.BytesIO()
    msgpack.pack(obj, s, **kw)
    return s.getvalue()


def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)


def attempt(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)


# Integers: fixints, then the smallest signed form.
for v in [0, 1, 127, 128, 255, 256, -1, -31, -32, -33, -128, -129, 32767, 32768, -32768, -32769,
          2**30 - 1, -(2**30 - 1)]:
    b = packed(v)
    print(v, b.hex(), unpacked(b) == v)
# Arbitrary-precision ints go to default.
attempt(packed, 2**30)
print(packed(2**40, default=lambda v: str(v)).hex())
attempt(packed, 2**40, default=str)

# Strings by length: fixstr up to 31, then str8/16. (The boundary of the
# 32-bit forms, 65536, needs more heap than the board has beside this
# program: a unit test with a larger heap checks it, with arrays and maps.)
for n in [0, 1, 31, 32, 255, 256, 4000]:
    s = "x" * n
    b = packed(s)
    print(n, b[:6].hex(), len(b), unpacked(b) == s)
print(packed("\u00e9").hex())

# Buffers: bin8/16.
for n in [0, 255, 256, 4000]:
    d = b"\x01" * n
    b = packed(d)
    print(n, b[:6].hex(), len(b), unpacked(b) == d)

# Floats are always single precision.
print(packed(1.5).hex(), packed(-0.25).hex(), unpacked(packed(1.5)))
print(unpacked(bytes.fromhex("cb3ff8000000000000")), unpacked(bytes.fromhex("ca40490fdb")) > 3.14)

# Constants.
print(packed(None).hex(), packed(False).hex(), packed(True).hex())
print(unpacked(b"\xc0"), unpacked(b"\xc2"), unpacked(b"\xc3"))

# Arrays and maps: fix forms below 16, then 16-bit counts.
for n in [0, 15, 16, 300]:
    lst = list(range(n))
    b = packed(lst)
    print(n, b[:3].hex(), unpacked(b) == lst, unpacked(packed(tuple(lst))) == lst)
for n in [0, 15, 16, 300]:
    d = {}
    for i in range(n):
        d[i] = -i
    b = packed(d)
    print(n, b[:3].hex(), unpacked(b) == d)
print(unpacked(b"\x93\x01\x02\x03", use_list=False))
print(unpacked(b"\x92\x91\x01\x90", use_list=False))
print(unpacked(packed({"a": [1, {"b": (2, 3)}], "c": None})))

# Wider encodings from other packers decode too.
for h in ["cc80", "ccff", "cdffff", "ceffffffff", "cfffffffffffffffff", "d080", "d18000", "d280000000",
          "d38000000000000000", "d3ffffffffffffffff", "d90161", "da000162", "db0000000163", "c40178",
          "c5000179", "c600000001 7a".replace(" ", ""), "dc0002c3c2", "dd00000001c0", "de0001a161c0",
          "df00000001a162c3"]:
    print(h, repr(unpacked(bytes.fromhex(h))))

# ExtType: fixext for 1, 2, 4, 8, 16 bytes, else ext8/16/32.
for n in [1, 2, 3, 4, 8, 16, 17, 255, 256]:
    e = msgpack.ExtType(5, b"\xaa" * n)
    b = packed(e)
    r = unpacked(b)
    print(n, b[:4].hex(), r.code, r.data == e.data)
e = msgpack.ExtType(1, b"ab")
print(e, e.code, e.data, e == msgpack.ExtType(1, b"ab"), e == msgpack.ExtType(2, b"ab"))
e.code = 127
e.data = b"xyz"
print(e)
attempt(setattr, e, "code", 128)
attempt(setattr, e, "code", -1)
attempt(msgpack.ExtType, 128, b"")
attempt(msgpack.ExtType, -1, b"")
attempt(packed, msgpack.ExtType(1, 5))
print(unpacked(bytes.fromhex("d401ff"), ext_hook=lambda code, data: (code, data)))
print(unpacked(bytes.fromhex("c70002"), ext_hook=lambda code, data: (code, data)))


class Hooks:
    def ext(self, code, data):
        return "ext%d" % code

    def default(self, obj):
        return sorted(obj)


h = Hooks()
print(unpacked(bytes.fromhex("d50701ff"), ext_hook=h.ext))
print(packed({3, 1, 2}, default=h.default).hex())

# default and ext_hook must be functions.
attempt(packed, {1}, default=5)
attempt(packed, {1}, default=Hooks)
attempt(unpacked, b"\xd4\x01\x00", ext_hook="x")
attempt(packed, {1})
attempt(packed, object())
# The default's result is packed without default.
attempt(packed, {1}, default=lambda o: o)

# Malformed input.
attempt(unpacked, b"\xc1")
attempt(unpacked, b"")
attempt(unpacked, b"\xa5ab")
attempt(unpacked, b"\xcd\x01")
attempt(unpacked, b"\x92\x01")
attempt(unpacked, b"\xa2\xff\xfe")
attempt(unpacked, b"\xd9\x02\xc3\x28")
# Counts come from the input: a huge one with nothing behind it ends at the
# data, without allocating for the count.
attempt(unpacked, b"\xdd\xff\xff\xff\xff\x01\x02")
attempt(unpacked, b"\xdf\xff\xff\xff\xff\x01")
attempt(unpacked, b"\xc6\xff\xff\xff\xffabc")
attempt(unpacked, b"\xdb\x7f\xff\xff\xffabc")
attempt(unpacked, b"\xc9\xff\xff\xff\xff\x01abc")
# Deep nesting ends in an exception, not a crash.
try:
    unpacked(b"\x91" * 200000 + b"\xc0")
    print("unpacked")
except (RuntimeError, MemoryError) as e:
    print(type(e).__name__)

# Several objects in one stream, then its end.
s = io.BytesIO()
for v in [1, "two", [3]]:
    msgpack.pack(v, s)
s.seek(0)
print(msgpack.unpack(s), msgpack.unpack(s), msgpack.unpack(s))
attempt(msgpack.unpack, s)
attempt(msgpack.pack, 1, 5)
attempt(msgpack.unpack, 5)
