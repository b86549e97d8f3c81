# struct: every code and byte order, packed and unpacked again; sizes,
# alignment, padding, byte strings, and packing into and out of buffers at
# offsets.
import struct

INT_LIMITS = [
    ('b', -128, 127), ('B', 0, 255), ('h', -32768, 32767), ('H', 0, 65535),
    ('i', -2**31, 2**31 - 1), ('I', 0, 2**32 - 1), ('l', -2**31, 2**31 - 1), ('L', 0, 2**32 - 1),
    ('q', -2**63, 2**63 - 1), ('Q', 0, 2**64 - 1),
]
# 'l' and 'L' have the standard size (4) in every order but native.
for order in '<>!':
    for code, lo, hi in INT_LIMITS:
        fmt = order + code
        for v in (lo, hi, 0, 1, lo // 3, hi // 7):
            p = struct.pack(fmt, v)
            assert struct.unpack(fmt, p) == (v,), (fmt, v)
            print(fmt, v, p.hex())
    for code in 'fde':
        fmt = order + code
        for v in (0.0, -0.0, 1.0, -2.5, 0.375, 1024.0, 65504.0 if code == 'e' else 3145728.0,
                  float('inf'), -float('inf')):
            p = struct.pack(fmt, v)
            print(fmt, v, p.hex(), struct.unpack(fmt, p))
        p = struct.pack(fmt, float('nan'))
        print(fmt, 'nan', struct.unpack(fmt, p)[0] != struct.unpack(fmt, p)[0])

def scaled(x):
    # Scaled by 2**24 a half is a whole number, printed alike everywhere.
    return x if x - x != 0 else int(x * 16777216)

# Half precision: subnormals, rounding, the smallest and largest values.
for v in (2.0**-24, 2.0**-14, 3 * 2.0**-25, 2.0**-26, 0.1, 1.0 / 3, 1000.1, 2.0**-15, 2.0**-15 * 1.25, 65000.0):
    p = struct.pack('<e', v)
    print('e', p.hex(), scaled(struct.unpack('<e', p)[0]))
for h in (0x0001, 0x03ff, 0x0400, 0x3555, 0x7bff, 0x8001, 0xfbff, 0x7c00, 0xfc00):
    print('e from', hex(h), scaled(struct.unpack('<e', struct.pack('<H', h))[0]))

# Sizes and alignment: native aligns each element to its size.
for fmt in ('@bi', '<bi', '>bi', 'bi', '@bhbq', '<bhbq', '@3s', '@xxxh', '<2x3h', '@b2si', '@0s', '', '@5b', '>8xQ'):
    print(fmt, struct.calcsize(fmt))
print(struct.pack('@bhi', 1, 2, 3).hex(), struct.pack('@bq', -1, -2).hex(), struct.pack('bi', 1, 2).hex())
print(struct.unpack('@bhi', struct.pack('@bhi', -1, -2, -3)))

# Byte strings and padding.
print(struct.pack('3s', b'abcdef'), struct.pack('5s', b'ab'), struct.pack('0s', b'x'), struct.pack('s', b'qz'))
print(struct.pack('<2xH3x', 0x1234), struct.unpack('<2xH3x', b'\xff\xff\x34\x12\xff\xff\xff'))
print(struct.unpack('<4sI2s', b'abcd\x01\x00\x00\x00ef'))
print(struct.pack('>3h2s', 1, -1, 256, bytearray(b'xy')))

# Into and out of buffers.
buf = bytearray(12)
struct.pack_into('<HI', buf, 0, 0xbeef, 0x01020304)
struct.pack_into('>H', buf, 6, 0xcafe)
struct.pack_into('<b', buf, -1, -2)
struct.pack_into('<H', buf, -4, 0x7777)
print(buf)
print(struct.unpack_from('<HI', buf), struct.unpack_from('>H', buf, 6), struct.unpack_from('<b', buf, -1))
print(struct.unpack_from('<H', buf, offset=8), struct.unpack_from('<I', buf, -4), struct.unpack_from('2s', buf, 10))
print(struct.unpack('<HH', memoryview(buf)[0:4]), struct.unpack('>I', bytes(buf[2:6])))
mv = memoryview(buf)
struct.pack_into('<I', mv, 4, 0xffffffff)
print(buf[4:8], struct.unpack_from('<i', mv, 4))
a = bytearray(4)
struct.pack_into('<i', a, 0, -1)
print(a, struct.unpack('<i', a), struct.unpack('<I', a))

# Pseudo-random formats: counts, padding and strings mixed, packed, unpacked
# and packed into a buffer at an offset.
state = 99
def rnd(n):
    global state
    state = (state * 1103515245 + 12345) & 0x7fffffff
    return (state >> 8) % n

LIMITS = dict((code, (lo, hi)) for code, lo, hi in INT_LIMITS)
for case in range(300):
    order = '<>!'[rnd(3)]
    fmt = order
    values = []
    for f in range(1 + rnd(6)):
        code = 'bBhHiIlLqQsxe'[rnd(13)]
        count = rnd(4)
        fmt += (str(count) if count != 1 or rnd(2) else '') + code
        if code == 's':
            values.append(bytes(rnd(256) for _ in range(rnd(6))))
        elif code == 'e':
            values.extend(float(rnd(2000) - 1000) / 8 for _ in range(count))
        elif code != 'x':
            lo, hi = LIMITS[code]
            values.extend(lo + rnd(hi - lo + 1) if hi < 2**31 else lo + rnd(2**31) * (hi - lo) // 2**31
                          for _ in range(count))
    p = struct.pack(fmt, *values)
    out = struct.unpack(fmt, p)
    buf = bytearray(len(p) + 5)
    struct.pack_into(fmt, buf, 3, *values)
    assert bytes(buf[3:3 + len(p)]) == p and struct.unpack_from(fmt, buf, 3) == out
    if case % 20 == 0:
        print(fmt, struct.calcsize(fmt), p.hex())
print('formats done')
