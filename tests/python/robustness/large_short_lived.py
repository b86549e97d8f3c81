# Loops that allocate large objects and drop them at once, beside live data
# that fills much of the heap: they must all run to the end within the
# board's heap (the heap grows or collects as needed), with the right
# results, and a buffer built twice over in a row must fit again.
import gc

s = "x" * 5000 + "y" * 3000
keep = [bytes(2000) for _ in range(6)]
total = 0
for i in range(3000):
    t = s[i % 100: 4000 + i % 100]
    total += len(t) + t.count("y")
print(total)

total = 0
for i in range(2000):
    b = bytearray(3000 + i % 7)
    b[-1] = i & 0xff
    total += b[-1] + len(b)
    l = list(range(300))
    total += l[-1]
print(total)


def build(n):
    out = bytearray()
    for i in range(n):
        out.append(i & 0xff)
        if i % 64 == 0:
            out.extend(b'header')
            out += bytes([i & 0x7f])
    return out


for rep in range(3):
    g = build(25000)
    print(len(g), sum(g), g.count(b'header'))
    g = None
print(len(keep), gc.isenabled())
