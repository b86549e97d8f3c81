# hashlib digests against CPython's: the standard vectors, inputs at block
# boundaries, a few megabytes fed in pieces of every size, repeated digest()
# and update() after digest().
import hashlib

for name in ["sha1", "sha256"]:
    for data in [b"", b"abc", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 b"a" * 55, b"a" * 56, b"a" * 63, b"a" * 64, b"a" * 65, b"\x00" * 1000]:
        print(name, len(data), hashlib.new(name, data).digest().hex())
    h = hashlib.new(name)
    print(h.digest_size, h.digest().hex())
    h.update(b"ab")
    d1 = h.digest()
    print(d1 == h.digest(), d1 == hashlib.new(name, b"ab").digest())
    h.update(b"c")
    print(h.digest() == hashlib.new(name, b"abc").digest())
    # Any buffer is hashed; str is refused by CPython, so only bytes here.
    h = hashlib.new(name, data=b"xyz")
    print(h.digest().hex())

# One million 'a' in pieces (FIPS 180 vector), then three megabytes of a
# pattern fed in pieces of changing sizes.
for name in ["sha1", "sha256"]:
    h = hashlib.new(name)
    chunk = b"a" * 1000
    for i in range(1000):
        h.update(chunk)
    print(name, "million a", h.digest().hex())

pattern = bytes(range(256)) * 64
sizes = [1, 7, 64, 63, 65, 1000, 4096, 16384]
h1 = hashlib.new("sha1")
h2 = hashlib.new("sha256")
total = 0
i = 0
while total < 3 * 1024 * 1024:
    n = sizes[i % len(sizes)]
    piece = pattern[i % 256:i % 256 + n]
    h1.update(piece)
    h2.update(piece)
    total += len(piece)
    i += 1
print(total, h1.digest().hex(), h2.digest().hex())
