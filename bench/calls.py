# Function and method calls: positional, default and keyword arguments,
# *args, closures, lambdas, bound methods and calls through a base class.

EXPECTED = 4900512


def add3(a, b, c):
    return a + b + c


def scaled(x, factor=3, offset=1):
    return x * factor + offset


def total_of(*values):
    s = 0
    for v in values:
        s += v
    return s


def make_counter(step):
    count = [0]

    def bump():
        count[0] += step
        return count[0]
    return bump


class Shape:
    def __init__(self, k):
        self.k = k

    def area(self):
        return self.k

    def twice(self):
        return self.area() * 2


class Square(Shape):
    def area(self):
        return self.k * self.k


class Rect(Shape):
    def __init__(self, k, w):
        Shape.__init__(self, k)
        self.w = w

    def area(self):
        return self.k * self.w


def main():
    acc = 0
    bump = make_counter(3)
    sq = lambda v: v * v
    shapes = [Shape(2), Square(3), Rect(2, 5)]
    for i in range(360000):
        acc += add3(i, 1, 2)
        acc += scaled(i & 7)
        acc += scaled(i & 3, offset=2)
        acc += scaled(1, factor=i & 15)
        acc += total_of(i & 1, 2, 3)
        acc += bump() & 255
        acc += sq(i & 31)
        s = shapes[i % 3]
        acc += s.twice()
        m = s.area
        acc += m()
        acc &= 0xFFFFFF
    return acc


# Repeated so that a run takes about a second of CPython time.
REPEAT = 5
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
