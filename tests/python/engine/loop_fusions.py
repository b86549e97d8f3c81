# Opcode sequences the interpreter loop runs as one step: the end test of a
# counting loop, a copy stored in a local, and `obj.name op= v` on instance
# members. Each must behave as the opcodes one by one, also where the
# shortcut does not apply.

SMALL_MAX = 2**30 - 1
SMALL_MIN = -(2**30)

# Counting loops with constant and computed ends, both directions, and
# counters that leave the small-integer range.
print([i for i in range(5)], [i for i in range(3, -3, -2)], list(range(0)), list(range(-5, -9, -1)))
for start, stop, step in ((SMALL_MAX - 3, SMALL_MAX + 3, 1), (SMALL_MIN + 2, SMALL_MIN - 3, -1),
                          (SMALL_MAX - 1, SMALL_MAX + 9, 4), (-3, 4, 3), (5, 5, 1), (5, 4, 1)):
    seen = []
    for i in range(start, stop, step):
        seen.append(i)
    print(start, stop, step, seen)
total = 0
for i in range(10):
    for j in range(i, 20):
        if j == 15:
            break
        total += j
    else:
        total -= 1
print(total, i, j)
n = 0
for k in range(2**40, 2**40 + 3):
    n += k - 2**40
print(n, k)

# A copy stored in locals.
a = b = [1]
a.append(2)
c = d = e = 7
print(a, b, a is b, c, d, e)


def chain():
    x = y = z = "v"
    p = q = None
    return x, y, z, p, q


print(chain())

# `obj.name op= v`: instance members, members added later, classes with
# properties (which must go through their setter), deleted members and
# objects that are not instances.
class Point:
    def __init__(self):
        self.x = 1
        self.y = 2.5


class Guarded:
    def __init__(self):
        self._v = 0
        self.log = []

    @property
    def v(self):
        self.log.append("get")
        return self._v

    @v.setter
    def v(self, value):
        self.log.append("set %r" % value)
        self._v = value


p = Point()
for _ in range(3):
    p.x += 2
    p.y *= 2
print(p.x, p.y)
p.z = 0
for i in range(4):
    p.z -= i
print(p.z)
g = Guarded()
for i in range(3):
    g.v += i
print(g.v, g._v, g.log)
q = Point()
del q.x
try:
    q.x += 1
except AttributeError:
    print("AttributeError deleted member")
q.x = "s"
q.x += "t"
print(q.x)


class Holder:
    pass


h = Holder()
h.items = []
h.items += [1, 2]
h.count = 0
h.count += 1
print(h.items, h.count)
Holder.shared = 10
h2 = Holder()
h2.shared += 5
print(h2.shared, Holder.shared, Holder().shared)
import sys
try:
    (1).real += 1
except AttributeError:
    print("AttributeError int attribute")

# A for loop over a list follows the list as it grows or shrinks, and a
# list subclass or an exhausted iterator behaves as it does step by step.
grow = [1, 2, 3]
for v in grow:
    if v < 4:
        grow.append(v + 3)
print(grow)
shrink = [1, 2, 3, 4, 5, 6]
seen = []
for v in shrink:
    seen.append(v)
    del shrink[0]
print(seen, shrink)


class MyList(list):
    def __iter__(self):
        return iter([0] + list(reversed(self)))


print([v for v in MyList([1, 2, 3])], [v for v in []])
it = iter([1, 2])
print([v for v in it], [v for v in it])
