# Binary packing: sensor-style records packed into a bytearray with
# struct.pack_into, read back with unpack_from and unpack, and summed; also
# whole-record pack/unpack round trips. Integer fields only, so both sides
# agree exactly.
import struct

RECORD = '<HhIbB'
SIZE = struct.calcsize(RECORD)
COUNT = 500


def fill(buf, seed):
    for i in range(COUNT):
        struct.pack_into(RECORD, buf, i * SIZE, (i * 7 + seed) & 0xffff, (i * 13 - seed) % 32768 - 16384,
                         (i * 100003 + seed) & 0xffffffff, (i % 256) - 128, (i + seed) & 0xff)


def total(buf):
    s = 0
    for i in range(COUNT):
        a, b, c, d, e = struct.unpack_from(RECORD, buf, i * SIZE)
        s += a + b + (c & 0xffff) + d + e
    return s


def round_trips(n):
    s = 0
    for i in range(n):
        p = struct.pack('>iH', i * 31 - 5000, i & 0xffff)
        x, y = struct.unpack('>iH', p)
        s += x + y + len(p)
    return s


def main():
    buf = bytearray(COUNT * SIZE)
    check = 0
    for seed in range(75):
        fill(buf, seed)
        check += total(buf)
    check += round_trips(60000)
    return check



# Repeated so that a run takes about a second of CPython time.
REPEAT = 28
for _ in range(REPEAT):
    result = main()
print("checksum", result)
