# struct: the board's own messages for bad formats, values that do not fit,
# wrong value counts and buffers too small; formats whose size would wrap
# around; and the board's native sizes.
import struct

def attempt(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)

# Values that do not fit their field.
for fmt, v in (('<H', 70000), ('<H', -1), ('<b', 128), ('<b', -129), ('<B', 256), ('>i', 2**31), ('<I', -1),
               ('<I', 2**32), ('<q', 2**63), ('<Q', -1), ('<Q', 2**64), ('@h', 40000)):
    attempt(struct.pack, fmt, v)
attempt(struct.pack, '<h', -1)
attempt(struct.pack, '<i', 1.5)
attempt(struct.pack, '<f', 'x')
attempt(struct.pack, '<?', 1)
attempt(struct.pack, '<B', True)

# Formats.
for fmt in ('=i', '<Z', '3', '<4', 'i i', '<x'):
    attempt(struct.calcsize, fmt)
attempt(struct.pack, '=i', 1)
attempt(struct.unpack, '=i', b'1234')
# The board's native sizes.
print(struct.calcsize('@l'), struct.calcsize('@L'), struct.calcsize('@ld'), struct.calcsize('@e'))

# Counts whose sizes would wrap around a machine word.
for fmt in ('4294967295sB', '4294967296x', '2147483648H', '1073741824q', '99999999999999999999b', '<4294967295s1s'):
    attempt(struct.calcsize, fmt)
    attempt(struct.pack_into, fmt, bytearray(8), 0)
    attempt(struct.unpack_from, fmt, b'12345678')
attempt(struct.pack, '1000000000x')

# Value counts are checked before anything is written.
buf = bytearray(b'........')
attempt(struct.pack, '<hh', 1)
attempt(struct.pack, '<hh', 1, 2, 3)
attempt(struct.pack, '<3s', b'a', b'b')
attempt(struct.pack_into, '<HHHH', buf, 0, 1)
print(buf)
attempt(struct.pack_into, '<HH', buf, 0, 1, 70000)
print(buf)

# Buffers too small, offsets out of range.
attempt(struct.unpack, '<I', b'abc')
attempt(struct.unpack, '<I', b'abcde')
attempt(struct.pack_into, '<I', buf, 5, 1)
attempt(struct.pack_into, '<I', buf, 4, 0x41424344)
attempt(struct.pack_into, '<I', buf, -9, 1)
attempt(struct.pack_into, '<I', buf, -3, 1)
attempt(struct.pack_into, '<I', buf, 100, 1)
attempt(struct.pack_into, '<I', b'12345678', 0, 1)
attempt(struct.unpack_from, '<I', buf, 5)
attempt(struct.unpack_from, '<I', buf, -3)
attempt(struct.unpack_from, '<I', buf, -9)
attempt(struct.unpack_from, '<I', buf, offset=4)
attempt(struct.unpack_from, '<I', b'')
attempt(struct.unpack_from, '<0s', b'', 0)
attempt(struct.pack_into, '<0s', bytearray(), 0, b'')
print(buf)
