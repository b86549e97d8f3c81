# bytearray: construction, indexing, slices, growth, operators, the byte
# string methods and the places that take any buffer.
import io

print(bytearray(), bytearray(3), bytearray(b'abc'), bytearray('h\u00e9', 'utf-8'), bytearray([1, 2, 255]))
print(bytearray(range(5)), bytearray(iter([7, 8])), bytearray(bytearray(b'xy')), bytearray(memoryview(b'mv')))
print(bytearray((x for x in (65, 66))), bytearray(0), bytearray(True))

b = bytearray(b'hello world')
print(len(b), b[0], b[-1], b[4], bool(b), bool(bytearray()))
print(b[1:4], b[:0], b[6:], b[-5:], b[100:], b[3:1])
b[0] = 72
b[-1] = ord('D')
print(b)

# Slice assignment: same length, growing, shrinking, empty, from itself.
for start, stop, value in ((0, 5, b'HELLO'), (0, 1, b'JJJ'), (2, 8, b''), (0, 0, b'<'), (11, 11, b'>'),
                           (3, 3, bytearray(b'--')), (1, 4, memoryview(b'xyz12')[1:3])):
    b[start:stop] = value
    print(b, len(b))
c = bytearray(b'abcdef')
c[1:3] = c
print(c)
c[:] = c[2:4]
print(c)
c[0:0] = c * 3
print(c)

# Growth by append, extend and +=, also with itself.
g = bytearray()
for i in range(20):
    g.append(i)
g.extend(b'abc')
g.extend([100, 101])
g.extend(range(3))
g.extend(bytearray(b'!'))
g += b'++'
g.extend(g)
print(g, len(g))
e = bytearray(b'ab')
e.extend(e)
e.extend(e[1:3])
print(e)

# Operators.
print(bytearray(b'ab') + b'cd', bytearray(b'ab') + bytearray(b'cd'), bytearray(b'x') * 3, 2 * bytearray(b'yz'))
print(bytearray(b'ab') * 0, bytearray(b'ab') * -2)
m = bytearray(b'ab')
m *= 3
print(m)
m *= 0
print(m, len(m))
m += b'back'
print(m)
z = bytearray()
z *= 3
z2 = array_like = bytearray(b'') * 5
z += b''
z.extend(b'')
z[0:0] = b''
print(z, z2, len(z), z == b'', bytes(z), z.hex(), list(z), z[:], bytearray(0) + bytearray())
print(bytearray(b'abc') == b'abc', b'abc' == bytearray(b'abc'), bytearray(b'abc') != bytearray(b'abd'))
print(bytearray(b'abc') < bytearray(b'abd'), bytearray(b'b') > b'abc', bytearray(b'ab') <= b'ab', bytearray() >= b'')
print(bytearray(b'abc') == memoryview(b'abc'), bytearray(b'x') == None, bytearray(b'x') == 'x', bytearray(b'1') == 1)
print(b'ell' in bytearray(b'hello'), bytearray(b'lo') in bytearray(b'hello'), b'' in bytearray(b'a'),
      b'xyz' in bytearray(b'hello'), memoryview(b'he') in bytearray(b'hello'))

# Iteration and the shared methods.
print(list(bytearray(b'\x00\x7f\xff')), [x + 1 for x in bytearray(b'ab')], sum(bytearray(range(10))))
t = bytearray(b'  One,two,,three  ')
print(t.strip(), t.split(b','), t.find(b'two'), t.rfind(b'o'), t.count(b'o'), t.upper(), t.lower())
print(t.replace(b'o', b'0'), t.startswith(b'  O'), t.endswith(b' '), t.index(b','), t.partition(b','))
print(bytearray(b'a-b').decode(), bytearray(b'\xc3\xa9').decode('utf-8'), bytearray(b'\x01\xab').hex())
print(bytearray.fromhex('01ab ff'), bytearray(b',').join([b'a', bytearray(b'b'), b'c']), bytearray(b'abc').isalpha())
r = bytearray(b'abc').replace(b'b', b'B')
print(type(r).__name__, r)

# Places that take any buffer.
print(bytes(bytearray(b'copy')), b''.join([bytearray(b'x'), b'y', bytearray(b'z')]), b'-'.join([bytearray(b'1')]))
print(int.from_bytes(bytearray(b'\x01\x02'), 'big'), int.from_bytes(bytearray(b'\x01\x02'), 'little'))
print(int.from_bytes(memoryview(b'\x00\x01\x00')[1:], 'big'), str(bytearray(b'abc'), 'utf-8'))
print('t\u00e9xt'.encode() == bytearray('t\u00e9xt', 'utf-8'), bytearray(b'A') + 'x'.encode())
print(b'%s|%d' % (b'ab', 5), bytearray(b'%s/%s') % (b'x', b'y'))
s = io.BytesIO(bytearray(b'stream'))
print(s.read(3), s.readinto(bytearray(2)))
w = io.BytesIO()
w.write(bytearray(b'wr'))
w.write(memoryview(b'xite')[1:])
print(w.getvalue())
print(repr(bytearray(b'q\'"\n\x00\x80')))
print(bytearray(b'b') in b'abc', memoryview(b'b') in b'abc', b'ab' == memoryview(b'ab'), b'ab' == bytearray(b'ab'),
      b'ab' < bytearray(b'b'), (5).to_bytes(2, 'big') == bytearray(b'\x00\x05'), bytearray(b'x').join([b'1', b'2']))
