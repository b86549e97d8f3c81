# In-memory streams and other buffer objects: readinto() fills a writable
# buffer, and a buffer given to the constructor is copied.
import io

b = io.BytesIO(b'abcdef')
buf = bytearray(4)
print(b.readinto(buf), buf)
print(b.readinto(buf), buf)
print(b.readinto(buf), buf)
b.seek(0)
print(b.readinto(memoryview(buf)[2:]), buf)

src = bytearray(b'copy')
b = io.BytesIO(src)
src[0] = 0x43
print(b.read(), b.read(), b.read(10), src)
