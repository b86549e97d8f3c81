# Recursion and small-integer arithmetic: naive Fibonacci and a
# Takeuchi-style three-argument recursion.  Call depth stays at 30 or below so the
# board's default Python stack is enough.

EXPECTED = 1388474


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def tak(x, y, z):
    if y >= x:
        return z
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))


def main():
    total = 0
    for n in range(18, 23):
        total += fib(n)
    for i in range(3):
        total += tak(12 + i, 8, 4)
    total += fib(29) + fib(30)
    return total


# Repeated so that a run takes about a second of CPython time.
REPEAT = 7
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
