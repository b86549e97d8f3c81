# SHA-256 (and SHA-1) throughput: 32 MiB hashed with SHA-256 and 8 MiB with
# SHA-1, in 4 KiB pieces, with a digest taken now and then (each digest
# finishes a copy of the state).
import hashlib

EXPECTED = "e09320c5b00b34bb"


def main():
    piece = bytes(range(256)) * 16
    h = hashlib.new("sha256")
    h1 = hashlib.new("sha1")
    acc = 0
    for i in range(8192):
        h.update(piece)
        if i % 64 == 0:
            acc += h.digest()[0]
    for i in range(2048):
        h1.update(piece)
    return "%d %s %s" % (acc, h.digest().hex()[:16], h1.digest().hex()[:8])


# Repeated so that a run takes about a second of CPython time.
REPEAT = 32
for _ in range(REPEAT):
    result = main()
print("checksum", result)
if result.split()[1] != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
