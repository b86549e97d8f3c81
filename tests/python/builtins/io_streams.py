# io.StringIO and io.BytesIO.
import io

s = io.StringIO('abc')
print(s.read())
s.seek(0)
s.write('x')
print(s.getvalue(), s.tell())

src = 'hello world'
s = io.StringIO(src)
s.seek(6)
s.write('WORLD')
print(s.getvalue(), src)

b = io.BytesIO()
b.seek(5)
b.write(b'ab')
print(b.getvalue(), len(b.getvalue()))

b = io.BytesIO(b'12345')
print(b.seek(-10, 2), b.read(2), b.seek(-1, 1), b.read())
print(b.seek(2), b.seek(1, 1), b.seek(0, 2), b.tell())
try:
    b.seek(-1)
except (OSError, ValueError):
    print('negative seek refused')

t = io.StringIO('éa')
print(t.read(2), t.read())
t = io.StringIO('aé€b')
print(t.read(1), t.read(2), t.read(5), repr(t.read(1)))

s = io.StringIO()
print(s.write('one\n'), s.write('two\nthree'))
s.seek(0)
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print(list(s))
s.seek(0)
print(repr(s.readline(2)), repr(s.read()))


s = io.StringIO()
s.write('grow beyond the first allocation ' * 4)
print(s.getvalue())

print('1', '2', sep='+', end='=\n', file=s)
print(s.getvalue())

with io.BytesIO(b'ctx') as f:
    print(f.read())
try:
    f.read()
except ValueError as e:
    print('ValueError')
try:
    f.getvalue()
except ValueError as e:
    print('ValueError')
f.close()

print(repr(io.StringIO().read()), repr(io.BytesIO().read(3)))
