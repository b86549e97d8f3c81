# SHA-256 (and SHA-1) throughput: four megabytes hashed in 4 KiB pieces, with
# a digest taken now and then (each digest finishes a copy of the state).
import hashlib

EXPECTED = "2b07811057df8870"


def main():
    piece = bytes(range(256)) * 16
    h = hashlib.new("sha256")
    h1 = hashlib.new("sha1")
    acc = 0
    for i in range(1024):
        h.update(piece)
        if i % 64 == 0:
            acc += h.digest()[0]
    for i in range(128):
        h1.update(piece)
    return "%d %s %s" % (acc, h.digest().hex()[:16], h1.digest().hex()[:8])


result = main()
print("checksum", result)
if result.split()[1] != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
