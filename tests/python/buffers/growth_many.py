# bytearrays and arrays built up piece by piece (append, extend with
# buffers and with iterables, +=) to sizes where their storage has moved
# many times: the contents must come out exactly as built, also when
# growth is mixed with slice edits.
from array import array


def digest(seq):
    h = len(seq)
    for x in seq:
        h = (h * 31 + x) & 0xffffffff
    return h


b = bytearray()
for i in range(20000):
    b.append(i & 0xff)
print(len(b), digest(b), b[:5], b[-5:])

b = bytearray(b'x')
for i in range(3000):
    b.extend(b'ab')
    b += bytes([i & 0x7f])
    if i % 1000 == 0:
        b.extend(b)          # extending with itself
print(len(b), digest(b), b[-7:])

b = bytearray()
b.extend(range(256))
b.extend(x for x in range(100))
print(len(b), digest(b))

for code, mod in (('b', 128), ('B', 256), ('h', 32768), ('H', 65536), ('i', 1 << 31), ('I', 1 << 32), ('f', 1000)):
    a = array(code)
    for i in range(5000):
        v = (i * 7919) % mod
        if code in 'bhi':
            v -= mod // 2
        a.append(v)
        if i % 1000 == 999:
            a.extend(a[-3:])
    print(code, len(a), sum(a), a[-4:].tolist() if hasattr(a, 'tolist') else list(a[-4:]))

a = array('i', [1, 2, 3])
for i in range(2000):
    a += array('i', [i, -i])
print(len(a), sum(a), list(a[-4:]))

# Growth mixed with shrinking slice assignments.
b = bytearray()
for i in range(4000):
    b.append(i & 0xff)
    if i % 97 == 0:
        b[len(b) // 2:] = b''
    if i % 89 == 0:
        b[0:0] = b'head'
print(len(b), digest(b))
