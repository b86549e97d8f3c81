# hashlib names only sha1 and sha256, spelled exactly so.
import hashlib

for bad in ["md5", "SHA256", "sha-256", "", "sha1 ", "sha512"]:
    try:
        hashlib.new(bad)
        print("accepted", bad)
    except ValueError as e:
        print("ValueError", repr(bad), e)
try:
    hashlib.new(1)
except Exception as e:
    print(type(e).__name__)
h = hashlib.new("sha1")
try:
    h.digest_size = 5
except AttributeError:
    print("AttributeError")
print(hashlib.new("sha256", b"x").digest() == hashlib.new(name="sha256", data=b"x").digest())
