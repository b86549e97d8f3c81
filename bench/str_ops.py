# String operations whose cost should not grow with the length of the
# string: len(), indexing and slicing of long and short ASCII strings, the
# same on a non-ASCII string, and concatenation and join of long strings.
# Besides the checksum the program prints what one operation of each case
# costs, timed by itself, so the figures can be set beside CPython's from
# the same run.
import time

EXPECTED = 160164680


def make_texts():
    # Made at run time (not literals), as strings usually are.
    long_ascii = "".join(["abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(5000)])
    short_ascii = long_ascii[3:40]
    non_ascii = "".join(["a\u00e9b\u20acc"[i % 5] for i in range(2000)])
    return long_ascii, short_ascii, non_ascii


def case_len(s, n):
    acc = 0
    for _ in range(n):
        acc += len(s)
    return acc


def case_index(s, n):
    acc = 0
    m = len(s)
    j = 0
    for _ in range(n):
        # Positions spread over the whole string.
        j = (j + 7919) % m
        acc += ord(s[j])
    return acc


def case_slice(s, n, width):
    acc = 0
    m = len(s) - width
    for i in range(n):
        j = (i * 31) % m
        acc += len(s[j:j + width])
    return acc


def case_concat(a, b, n):
    acc = 0
    for _ in range(n):
        acc += len(a + b)
    return acc


def case_join(parts, n):
    acc = 0
    for _ in range(n):
        acc += len("-".join(parts))
    return acc


def main():
    long_ascii, short_ascii, non_ascii = make_texts()
    cases = [
        ("len, 5000 ASCII", lambda n: case_len(long_ascii, n), 1600000),
        ("len, 37 ASCII", lambda n: case_len(short_ascii, n), 1600000),
        ("len, 2000 non-ASCII", lambda n: case_len(non_ascii, n), 1600000),
        ("index, 5000 ASCII", lambda n: case_index(long_ascii, n), 1200000),
        ("index, 37 ASCII", lambda n: case_index(short_ascii, n), 1200000),
        ("index, 2000 non-ASCII", lambda n: case_index(non_ascii, n), 60000),
        ("slice 4000 of 5000 ASCII", lambda n: case_slice(long_ascii, n, 4000), 600000),
        ("slice 10 of 5000 ASCII", lambda n: case_slice(long_ascii, n, 10), 1200000),
        ("slice 20 of 37 ASCII", lambda n: case_slice(short_ascii, n, 20), 1200000),
        ("slice 10 of 2000 non-ASCII", lambda n: case_slice(non_ascii, n, 10), 60000),
        ("concat 5000 + 2000", lambda n: case_concat(long_ascii, non_ascii, n), 300000),
        ("join of 4 long", lambda n: case_join([long_ascii, non_ascii, long_ascii, short_ascii], n), 120000),
    ]
    acc = 0
    costs = []
    for name, run, n in cases:
        t0 = time.monotonic_ns()
        acc += run(n)
        t1 = time.monotonic_ns()
        costs.append((name, (t1 - t0) / n))
        acc &= 0xFFFFFFF
    return acc, costs


REPEAT = 1
for _ in range(REPEAT):
    result, costs = main()
    if result != EXPECTED:
        break
for name, ns in costs:
    print("%-28s %8.0f ns an operation" % (name, ns))
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
