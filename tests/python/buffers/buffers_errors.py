# bytearray, array and memoryview: the board's own messages and limits, bad
# sizes and values, unsupported slices, and views of storage that has since
# grown or shrunk.
from array import array

def attempt(f, *args):
    try:
        r = f(*args)
        print(repr(r) if r is not None else 'ok')
    except Exception as e:
        print(type(e).__name__, e)

def setitem(o, i, v):
    o[i] = v

def delitem(o, i):
    del o[i]

# Construction.
for args in ((-1,), ('x',), (3, 'x'), (b'a', 'utf-8'), ([256],), ([-1],), (['a'],), (2**40,), (2**31,), (1.5,)):
    attempt(bytearray, *args)
for args in (('h', b'abc'), ('x',), ('',), (1,), ('q', b'1234567'), ('hh', [1]), ('e', [1.0, 65504.0, 1e5]),
             ('B', [256]), ('b', [-129]), ('I', [-1]), ('f', ['s'])):
    attempt(array, *args)
attempt(memoryview, 5)
attempt(memoryview, 'text')

# Elements that do not fit.
b = bytearray(4)
h = array('h', [0, 0])
for o, v in ((b, 256), (b, -1), (b, 'a'), (h, 40000), (h, -32769), (h, 1.0)):
    attempt(setitem, o, 0, v)
attempt(b.append, 300)
attempt(h.append, 2**15)
print(b, h)

# Indexes, steps, deletion.
attempt(lambda: b[4])
attempt(lambda: b[-5])
attempt(lambda: b[::2])
attempt(lambda: b[::-1])
attempt(setitem, b, slice(0, 4, 2), b'ab')
attempt(delitem, b, 0)
attempt(delitem, b, slice(0, 1))
attempt(lambda: memoryview(b)[1:3:2])

# Slice assignment needs array-like data of the same element size.
attempt(setitem, b, slice(0, 1), [1])
attempt(setitem, b, slice(0, 1), 'x')
attempt(setitem, b, slice(0, 1), array('h', [1]))
attempt(setitem, h, slice(0, 1), b'ab')
attempt(setitem, h, slice(0, 1), array('H', [65535]))
attempt(setitem, h, slice(0, 2), memoryview(bytearray(b'\x01\x00\x02\x00')).cast('h'))
print(h)

# Views cannot change their length and read-only ones cannot be written.
v = memoryview(bytearray(b'abcd'))
attempt(setitem, v, slice(0, 2), b'xyz')
attempt(setitem, v, slice(0, 2), b'x')
attempt(setitem, v, slice(0, 2), array('h', [1]))
ro = memoryview(b'abcd')
attempt(setitem, ro, 0, 65)
attempt(setitem, ro, slice(0, 1), b'A')
attempt(lambda: v + b'x')
attempt(lambda: v * 2)
attempt(v.cast, 'x')
attempt(v.cast, 'Z')
attempt(v.cast, 'q')
attempt(v[1:].cast, 'H')
attempt(lambda: list(v[2:].cast('H')))
attempt(lambda: list(memoryview(array('h', [1, 2])).cast('I')))
attempt(lambda: list(memoryview(array('I', [0x10002])).cast('h')))
print(v, type(v), repr(memoryview(array('h'))), len(v[4:]), bytes(v[4:]))

# Comparisons of buffers: by bytes, only of matching element kinds.
print(array('B', b'ab') == b'ab', bytearray(b'ab') == array('B', b'ab'), array('H', [1]) == array('h', [1]))
attempt(lambda: array('f', [1.0]) == array('f', [1.0]))
attempt(lambda: array('d') < array('d'))
attempt(lambda: array('b', [1]) < array('b', [2]))
attempt(lambda: array('h', [1]) == array('i', [1]))
attempt(lambda: array('h', [1]) == b'\x01\x00')
attempt(lambda: array('b', [1]) != array('b', [1]))

# Membership in a bytearray is a search for bytes.
for needle in (5, 1.0, None, 'a', b'a'):
    attempt(lambda: needle in bytearray(b'abc'))

# Repetition and growth that cannot fit.
attempt(lambda: bytearray(b'ab') * (2**31))
attempt(lambda: array('q', [1]) * (2**29))
g = bytearray(b'xy')
def grow():
    global g
    g *= 2**31
attempt(grow)
print(g)

# Views of a bytearray that later grows or shrinks keep reading memory of
# their own (the contents before the change), never memory handed out again.
src = bytearray(b'0123456789')
view = memoryview(src)[2:6]
src.extend(b'x' * 1000)
junk = [bytearray(64) for i in range(50)]
src[0:1010] = b''
more = [bytearray(b'\xee' * 32) for i in range(50)]
print(len(src), src, bytes(view), view[3], len(view))
view[0] = ord('!')
print(bytes(view), src)
e = bytearray(b'ab')
e.extend(memoryview(e))
e.extend(memoryview(e)[1:3])
print(e)

# Printing.
print(array('f', [0.1, 1 / 3]), array('e', [0.1, 2.0]), array('d', [1e10]), array('b', [-1]))
