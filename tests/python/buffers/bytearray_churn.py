# A long pseudo-random series of edits to bytearrays and arrays (slice
# assignment growing and shrinking, from themselves too, appends, extends,
# repetition, item stores), printing a digest of the contents as it goes,
# so that any slip in moving or counting elements shows.
from array import array

state = 12345


def rnd(n):
    global state
    state = (state * 1103515245 + 12345) & 0x7fffffff
    return (state >> 8) % n


def digest(b):
    h = len(b)
    for x in b:
        h = (h * 31 + x) & 0xffffffff
    return h


b = bytearray(b'start')
a = array('h', [1, 2, 3])
for step in range(3000):
    op = rnd(9)
    n = len(b)
    i = rnd(n + 1)
    j = i + rnd(n - i + 1)
    if op == 0:
        b[i:j] = bytes(rnd(256) for _ in range(rnd(12)))
    elif op == 1:
        b[i:j] = b[rnd(n + 1):]
    elif op == 2:
        b.append(rnd(256))
    elif op == 3:
        b.extend(b[i:j])
    elif op == 4 and n < 300:
        b *= 2
    elif op == 5 and n > 0:
        b[rnd(n)] = rnd(256)
    elif op == 6:
        b[i:j] = b
        if len(b) > 400:
            b[100:] = b''
    elif op == 7:
        b += bytes([step & 0xff])
    elif op == 8:
        b[i:j] = bytearray()
    k = len(a)
    p = rnd(k + 1)
    q = p + rnd(k - p + 1)
    if op % 3 == 0:
        a[p:q] = array('h', [rnd(65536) - 32768 for _ in range(rnd(6))])
    elif op % 3 == 1:
        a.append(rnd(65536) - 32768)
        if len(a) > 200:
            a[0:150] = array('h')
    else:
        a.extend(a[q:])
    if step % 250 == 0:
        print(step, len(b), digest(b), len(a), sum(a), bytes(b[:8]))
print(len(b), digest(b), bytes(b[-10:]), len(a), a[-3:])
