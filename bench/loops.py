# Integer loops: nested counting loops, while loops, small-int arithmetic,
# bit operations and a sieve over a small list.

EXPECTED = 99179


def sieve(limit):
    flags = [True] * limit
    flags[0] = False
    flags[1] = False
    i = 2
    while i * i < limit:
        if flags[i]:
            j = i * i
            while j < limit:
                flags[j] = False
                j += i
        i += 1
    count = 0
    for f in flags:
        if f:
            count += 1
    return count


def collatz_steps(n):
    steps = 0
    while n != 1:
        if n & 1:
            n = 3 * n + 1
        else:
            n >>= 1
        steps += 1
    return steps


def mix(rounds):
    acc = 0
    for i in range(rounds):
        for j in range(20):
            acc = (acc * 31 + i * j + (i ^ j)) % 65521
            acc -= (acc >> 3) & 7
    return acc


def main():
    total = 0
    for _ in range(30):
        total += sieve(3000)
    longest = 0
    for n in range(1, 10000):
        s = collatz_steps(n)
        if s > longest:
            longest = s
        total += s & 15
    total += longest
    total += mix(45000)
    return total


# Repeated so that a run takes about a second of CPython time.
REPEAT = 8
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
