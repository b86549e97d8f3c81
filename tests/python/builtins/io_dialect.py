# Stream behaviour of this system that CPython does not share: the extra
# write() arguments, a capacity for StringIO, seek errors as OSError, and
# the reprs.
import io

b = io.BytesIO(b'abcdef')
print(b.write(b'XYZ', 1), b.getvalue())
print(b.write(b'0123', 1, 2), b.getvalue())
print(b.write(b'0123', 9, 2), b.getvalue())

s = io.StringIO(5)
s.write('grow beyond five')
print(s.getvalue())

try:
    b.seek(-1)
except OSError as e:
    print('OSError', e.args[0])
try:
    b.seek(0, 7)
except OSError as e:
    print('OSError', e.args[0])

print(repr(io.StringIO())[:15], repr(io.BytesIO())[:14])
try:
    print(1, file=object())
except OSError as e:
    print('OSError', e)
