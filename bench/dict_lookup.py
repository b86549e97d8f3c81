# Dict lookups by string key in tables of 64, 256 and 1,000 keys: hits,
# misses and stores. Besides the checksum the program prints what one
# lookup costs at each size, timed by itself, so the figure can be set
# beside CPython's from the same run.
import time

EXPECTED = 52252844


def table(n):
    keys = ["key%04d_%s" % (i, "abcdefgh"[i % 8]) for i in range(n)]
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    # Keys equal to the stored ones but not the same objects, so a lookup
    # hashes and compares rather than matching by identity only.
    probes = ["".join([k[:4], k[4:]]) for k in keys]
    misses = [k + "x" for k in keys[:64]]
    return d, probes, misses


def run(n, rounds):
    d, probes, misses = table(n)
    acc = 0
    t0 = time.monotonic_ns()
    for _ in range(rounds):
        for k in probes:
            acc += d[k]
    t1 = time.monotonic_ns()
    for _ in range(rounds):
        for k in misses:
            if k in d:
                acc += 1
    for k in probes[:64]:
        d[k] = acc & 0xFF
    acc += sum(d.values()) & 0xFFFF
    return acc, (t1 - t0) / (rounds * len(probes))


def main():
    acc = 0
    costs = []
    for n, rounds in ((64, 1200), (256, 300), (1000, 80)):
        a, ns = run(n, rounds)
        acc += a
        costs.append((n, ns))
    return acc, costs


# About a second of CPython time. Each size's figure is its best round.
REPEAT = 80
best = None
for _ in range(REPEAT):
    result, costs = main()
    if result != EXPECTED:
        break
    if best is None:
        best = costs
    else:
        best = [(n, min(ns, b)) for (n, ns), (_, b) in zip(costs, best)]
for n, ns in best or costs:
    print("%4d keys: %.0f ns a lookup" % (n, ns))
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
