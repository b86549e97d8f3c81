# random: the board's generator gives the same sequence for a seed on every
# board; ranges, choices and floats stay within their bounds; the board's
# messages for bad arguments.
import random

for seed in (0, 1, 42, 2**32 - 1, 2**32 + 5, -1):
    random.seed(seed)
    print(seed, [random.getrandbits(32) for i in range(6)])
random.seed(7)
print([random.getrandbits(k) for k in (0, 1, 2, 7, 8, 16, 31, 32)])
print([random.randrange(10) for i in range(12)])
print([random.randrange(-5, 5) for i in range(12)])
print([random.randrange(0, 100, 7) for i in range(8)], [random.randrange(10, 0, -3) for i in range(8)])
print([random.randint(1, 6) for i in range(12)], [random.randint(-2**30, 2**31 - 1) for i in range(3)])
print([random.choice('abcdef') for i in range(10)], random.choice([None]), random.choice(range(100, 200)))
r = [random.random() for i in range(5)]
print(['%.6f' % x for x in r], ['%.4f' % random.uniform(-1, 1) for i in range(4)])
print(random.randrange(2**30 - 1, 2**30 + 5), random.randrange(-2**31 + 1, 2**31 - 1), random.randint(5, 5))

# The same sequence again after seeding with the same value.
random.seed(123)
first = [random.random() for i in range(20)]
random.seed(123)
print(first == [random.random() for i in range(20)])

# Bounds over many draws.
ok = True
for i in range(2000):
    ok = ok and 0 <= random.randrange(3) < 3 and random.randrange(3, 20, 4) in range(3, 20, 4)
    ok = ok and random.randrange(20, 3, -4) in range(20, 3, -4) and 1 <= random.randint(1, 2) <= 2
    x = random.random()
    y = random.uniform(2.0, 3.0)
    ok = ok and 0.0 <= x < 1.0 and 2.0 <= y <= 3.0 and 0 <= random.getrandbits(5) < 32
print(ok, sorted(set(random.randrange(4) for i in range(200))), sorted(set(random.randint(-1, 1) for i in range(200))))

def attempt(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__, e)

for args in ((0,), (-3,), (5, 5), (5, 2), (0, 10, 0), (0, 10, -1), (10, 0, 1), (0, 0, 1)):
    attempt(random.randrange, *args)
attempt(random.getrandbits, 33)
attempt(random.getrandbits, -1)
attempt(random.randint, 2, 1)
attempt(random.choice, [])
attempt(random.choice, '')
attempt(random.randrange, 1.5)
