# Generators: generator functions chained into pipelines, yield from,
# generator expressions consumed by sum(), and send().

EXPECTED = 11729072


def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1


def squares(src):
    for v in src:
        yield v * v


def keep_odd(src):
    for v in src:
        if v & 1:
            yield v


def chunks(n, size):
    for start in range(0, n, size):
        yield from numbers(size)


def accumulator():
    total = 0
    while True:
        v = yield total
        total += v


def main():
    acc = 0
    for round_ in range(500):
        for v in keep_odd(squares(numbers(2000))):
            acc += v & 1023
        acc += sum(x * 3 for x in range(1500) if x % 3 != 0)
        for v in chunks(2000, 40):
            acc += v
        acc_gen = accumulator()
        next(acc_gen)
        last = 0
        for i in range(1000):
            last = acc_gen.send(i & 15)
        acc += last
        acc &= 0xFFFFFF
    return acc


# Repeated so that a run takes about a second of CPython time.
REPEAT = 6
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
