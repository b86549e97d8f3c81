# Arithmetic and comparisons the interpreter loop runs inline for small
# integers and floats: every result must be what the general operations
# give, at the edges of the small-integer range, with mixed operands, signed
# zeros, infinities and NaNs, and for the operand types that go on to the
# general code. Floats used here are exact in single precision, so CPython
# prints the same.

SMALL_MAX = 2**30 - 1
SMALL_MIN = -(2**30)


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r), type(r).__name__)


# Sums, differences and products just inside and just outside the small range,
# as plain and in-place operations (the operands come from locals, constants
# and expressions).
edges = [SMALL_MAX, SMALL_MIN, SMALL_MAX - 1, SMALL_MIN + 1, 0, 1, -1, 2, -2, 32768, -32768, 46340, 46341]
for a in edges:
    for b in (1, -1, 2, -2, 32768, -32768, 46341, SMALL_MAX, SMALL_MIN):
        s = a
        s += b
        d = a
        d -= b
        p = a
        p *= b
        print(a, b, a + b, a - b, a * b, s == a + b, d == a - b, p == a * b, type(a * b).__name__)
print(SMALL_MAX + 1, SMALL_MIN - 1, -SMALL_MIN, SMALL_MIN * -1, 32768 * 32768, -32768 * 32768)
print((2**15) * (2**15) - 1 == SMALL_MAX, (-(2**15)) * (2**15) == SMALL_MIN)

# Orderings and equality of small integers, of big integers just outside the
# range, and of the two against each other.
nums = [SMALL_MIN - 1, SMALL_MIN, -1, 0, 1, SMALL_MAX, SMALL_MAX + 1]
for a in nums:
    print(a, [(a < b, a <= b, a > b, a >= b, a == b, a != b) for b in nums])

# Big integers with small ones, back into the small range.
big = 2**40
print(big + 1, 1 + big, big - big, (big - big) + 1, big * 0, 0 * big, -big + big, big // big)

# Mixed int and float operands, both ways round, and bools (powers of two,
# so that every quotient is exact).
ints = [0, 1, -4, 8, True, False]
floats = [0.0, -0.0, 0.5, -2.0, 1.0, 4.0]
for a in ints:
    for b in floats:
        for x, y in ((a, b), (b, a)):
            show("%r,%r" % (x, y), lambda: (x + y, x - y, x * y, x < y, x <= y, x > y, x >= y, x == y, x != y))
            show("%r/%r" % (x, y), lambda: x / y)
for a in ints:
    for b in ints:
        show("%r/%r" % (a, b), lambda: (a / b, a + b, a * b, a - b))

# Signed zeros.
nz = -0.0
pz = 0.0
print(nz + pz, pz + nz, nz + nz, nz - pz, pz - pz, nz * 1, pz * -1, nz * nz, -1 * pz, 0 * nz)
print(nz == pz, nz != pz, nz < pz, nz <= pz, nz == 0, 0 == nz, nz is nz)
for den in (pz, nz, 0, False):
    show("1.0/%r" % den, lambda: 1.0 / den)
    show("1/%r" % den, lambda: 1 / den)
    show("1.5//%r" % den, lambda: 1.5 // den)

# Infinities and NaN: a NaN is unequal to everything, itself included, even
# as the same object.
inf = float("inf")
nan = float("nan")
print(inf + 1, inf - inf, inf * 0, -inf * 2, inf > SMALL_MAX, -inf < SMALL_MIN, inf == inf, 1 / inf)
x = nan
print(x == x, x != x, x is x, x < x, x <= 1.0, x > 1, x >= x, nan == nan, nan != 1)
print([x == x for x in (nan, inf, 0.5)], [x != x for x in (nan, inf, 0.5)])

# Exact float arithmetic, plain and in place, and conditions.
f = 0.25
f += 1.5
f -= 0.75
f *= 4.0
f /= 8.0
print(f, 0.5 * 0.5, 1.5 + 2.25, 3.0 - 4.5, 6.0 / 4.0, 6.0 / -4, -6 / 4.0)
count = 0
x = 0.0
while x < 3.0:
    if x >= 1.0:
        count += 10
    if not x > 2.0:
        count += 1
    x += 0.5
print(count, x)

# Operand types the inline cases do not cover go on to the general code.
class Num:
    def __init__(self, v):
        self.v = v

    def __add__(self, o):
        return "add(%r, %r)" % (self.v, o)

    def __radd__(self, o):
        return "radd(%r, %r)" % (o, self.v)

    def __sub__(self, o):
        return "sub"

    def __rmul__(self, o):
        return "rmul"

    def __lt__(self, o):
        return "lt"

    def __eq__(self, o):
        return "eq"

    def __truediv__(self, o):
        return "div"


n = Num(5)
print(n + 1, 1 + n, 1.5 + n, n - 2, 3 * n, n < 1, n == 2, 2 == n, n / 0)
print("ab" + "cd", [1] + [2], (1,) + (2,), "ab" * 2, 2 * [0], "a" < "b", (1, 2) < (1, 3), [1, 2] == [1, 2])
for a, b in ((1, "x"), ("x", 1), ([], 1.5), (None, 1), (1.5, None), ((), 2.0)):
    for label, f in (("+", lambda: a + b), ("-", lambda: a - b), ("*", lambda: a * b), ("/", lambda: a / b),
                     ("<", lambda: a < b), (">=", lambda: a >= b), ("==", lambda: a == b), ("!=", lambda: a != b)):
        show("%r %s %r" % (a, label, b), f)

# Truth in conditional jumps (if, while, and, or) of small integers and the
# values next to them.
for v in (0, 1, -1, SMALL_MAX, SMALL_MIN, 2**40, 2**40 - 2**40, None, True, False, 0.0, -0.0, 0.5, "", "0", [], [0], ()):
    print(repr(v), "T" if v else "F", "F" if not v else "T", v and "and", v or "or", bool(v))
n = 37
steps = 0
while n:
    n = n >> 1 if n & 1 else n - 1
    steps += 1
print(steps)
