# array.array and memoryview: every element type, growth, slices, operators,
# and views that share the memory they look at.
from array import array

CODES = (('b', [-128, 0, 127]), ('B', [0, 1, 255]), ('h', [-32768, 5, 32767]), ('H', [0, 65535]),
         ('i', [-2**31, 2**31 - 1]), ('I', [0, 2**32 - 1]), ('q', [-2**63, 2**63 - 1]), ('Q', [0, 2**64 - 1]),
         ('f', [1.5, -0.25, 1024.0]), ('d', [0.5, -3.0]))
for code, values in CODES:
    a = array(code, values)
    a.append(values[0])
    a.extend(values)
    a.extend(array(code, values[:1]))
    print(a, len(a), a[0], a[-1], a[1:3], list(a), bytes(a[:2]).hex())
    b = array(code, bytes(a))
    print(b == a if code not in 'fd' else list(b) == list(a), array(code), array(code, []), array(code, b''))

a = array('h')
for i in range(-5, 20):
    a.append(i * 1000)
print(a, len(a))
a[0] = -1
a[-1] = 32767
a[3:5] = array('h', [7, 8, 9])
a[0:2] = array('h', [-1])
print(a, a.extend(a), len(a))
a += array('h', [1, 2])
print(a[-4:], a + array('h', [3]), array('i', [1, 2]) * 2, 2 * array('B', [9]), array('b', [1]) * 0)
m = array('H', [1, 2])
m *= 3
print(m)
print(array('I', [1, 2]) == array('I', [1, 2]), array('h', [1, 2]) == array('h', [1, 3]),
      array('H', [1]) < array('H', [2]), array('b', [1]) == array('b', [1]))
print(3 in array('i', [1, 2, 3]), 4 in array('i', [1, 2, 3]), 2.0 in array('f', [2.0]))
print(array('i', range(5)), array('b', (x for x in range(3))), array('B', bytearray(b'\x01\x02')))
print(sum(array('q', [2**40, 2**40])), [x for x in array('h', [-1, -2])])

# Memory views share storage: writes either way are seen by both.
buf = bytearray(b'abcdef')
v = memoryview(buf)
print(len(v), v[0], v[-1], bytes(v), bytes(v[2:4]), v[1:3].hex(), v.hex())
buf[0] = ord('A')
v[1] = ord('B')
print(buf, bytes(v), v[0])
s = v[2:5]
t = s[1:]
t[0] = ord('*')
s[0:2] = b'+-'
print(buf, bytes(s), bytes(t), len(t), t[-1])
w = memoryview(s)
w[2] = ord('!')
print(buf, bytes(w), [x for x in w], list(v[4:]))
v[0:6] = b'ABCDEF'
v[:] = bytearray(b'uvwxyz')
print(buf, bytes(memoryview(buf)[3:]), memoryview(b'xyz')[1], bytes(memoryview(b'xyz')[:2]))
print(v == b'uvwxyz', memoryview(b'ab') == memoryview(b'ab'), b'vw' in bytes(v))

# Views of arrays and casts.
arr = array('h', [1, -1, 256, 0x7fff])
av = memoryview(arr)
print(len(av), av[1], av[2], list(av[1:3]), av.hex())
av[0] = -2
print(arr, av.cast('B')[0], list(av.cast('B')), list(av.cast('B').cast('I')), len(av.cast('B').cast('q')))
bv = memoryview(bytearray(8)).cast('H')
bv[1] = 0xabcd
bv[3] = 1
print(list(bv), bytes(bv).hex(), list(bv.cast('B')), list(memoryview(bytes(bv[1:3])).cast('B')))
fv = memoryview(array('f', [1.5, 2.5]))
print(list(fv), list(fv.cast('B')[:4]), list(memoryview(bytes(fv)).cast('f')))
iv = memoryview(bytearray(8)).cast('i')
iv[0] = -5
print(list(iv), list(iv.cast('B').cast('b')))

# Empty objects.
ea = array('i')
ea *= 2
ea.extend([])
ea += array('i')
ev = memoryview(bytearray())
print(ea, len(ea), list(ea), array('h') * 3, bytes(array('q')), len(ev), bytes(ev), ev.hex(), list(ev[0:0]),
      bytes(memoryview(b'')), ev == b'', list(memoryview(array('d'))))
ev[0:0] = b''
print(bytes(ev))
