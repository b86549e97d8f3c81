# A table of call shapes: functions with up to nine positional parameters,
# some with defaults, called directly, as methods, as bound-method objects,
# as closures, as static and class methods, from built-ins (sorted, map) and
# through generators, each with every argument count that binds, and the
# counts that do not (the error type only: the texts are the dialect's own).


def f0():
    return ()


def f1(a):
    return (a,)


def f3(a, b, c):
    return (a, b, c)


def f4(a, b, c, d):
    return (a, b, c, d)


def f5d(a, b, c, d=4, e=5):
    return (a, b, c, d, e)


def f7d(a, b, c, d, e, f=6, g=7):
    return (a, b, c, d, e, f, g)


def f9(a, b, c, d, e, f, g, h, i):
    # More locals than fit one prelude byte.
    x = a + b
    y = x + c
    return (a, b, c, d, e, f, g, h, i, x, y)


def fd(a=1, b=2):
    return (a, b)


def fmany_locals(a, b, c, d):
    v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = a
    w0 = w1 = w2 = w3 = w4 = w5 = w6 = w7 = w8 = w9 = b
    u0 = u1 = u2 = u3 = u4 = u5 = u6 = u7 = u8 = u9 = c
    t0 = t1 = t2 = t3 = t4 = t5 = t6 = t7 = t8 = t9 = d
    return (v0 + v9, w0 + w9, u0 + u9, t0 + t9, v5 + w5 + u5 + t5)


def local_unbound(a, b):
    if a:
        z = b
    return z


class K:
    def __init__(self, tag):
        self.tag = tag

    def m0(self):
        return (self.tag,)

    def m3(self, a, b, c):
        return (self.tag, a, b, c)

    def m4d(self, a, b, c=30, d=40):
        return (self.tag, a, b, c, d)

    @staticmethod
    def s2(a, b=2):
        return ("s", a, b)

    @classmethod
    def c2(cls, a, b=2):
        return (cls.__name__, a, b)


def make_closure(p, q):
    def inner(a, b=20, c=30, d=40):
        return (p, q, a, b, c, d)
    return inner


def make_cell_param(a, b, c, d):
    # Parameters captured by an inner function live in cells.
    def g():
        return a + d
    return (a, b, c, d, g())


def gen(a, b, c, d=4):
    yield a
    yield b + c + d


def call(label, fn, *args):
    try:
        print(label, len(args), fn(*args))
    except TypeError as e:
        print(label, len(args), "TypeError")
    except NameError as e:
        print(label, len(args), "NameError")


k = K("k")
table = [
    ("f0", f0, 2),
    ("f1", f1, 3),
    ("f3", f3, 5),
    ("f4", f4, 6),
    ("f5d", f5d, 7),
    ("f7d", f7d, 9),
    ("f9", f9, 11),
    ("fd", fd, 4),
    ("fmany", fmany_locals, 6),
    ("unbound", local_unbound, 3),
    ("K.m0", k.m0, 2),
    ("K.m3", k.m3, 5),
    ("K.m4d", k.m4d, 6),
    ("K.s2", K.s2, 4),
    ("k.s2", k.s2, 4),
    ("K.c2", K.c2, 4),
    ("k.c2", k.c2, 4),
    ("closure", make_closure(7, 8), 6),
    ("cells", make_cell_param, 6),
    ("lambda", lambda a, b=1: (a, b), 4),
]
for label, fn, top in table:
    for n in range(top):
        call(label, fn, *range(10, 10 + n))

# The same shapes written at the call site (each compiles to its own call
# opcode), in loops that call them many times.
acc = 0
for i in range(300):
    acc += len(f4(i, 1, 2, 3)) + f5d(i, 1, 2)[3] + f5d(i, 1, 2, 9)[3] + f7d(1, 2, 3, 4, i)[6]
    acc += f9(1, 2, 3, 4, 5, 6, 7, 8, i)[10] + fd()[1] + fd(i)[0]
    acc += k.m3(i, 2, 3)[1] + k.m4d(i, 2)[3] + k.m4d(i, 2, 3)[3] + K.s2(i)[2] + k.c2(i, 5)[2]
    m = k.m4d
    acc += m(1, i)[2] + m(1, 2, i)[3]
    acc += make_closure(i, 1)(2)[0] + make_closure(1, 2)(3, 4, 5, i)[5]
    acc += sum(gen(i, 1, 2)) + sum(gen(i, 1, 2, 3))
    acc += make_cell_param(i, 1, 2, 3)[4]
print("acc", acc)

# Called from built-ins, which call back into Python functions.
print(sorted([5, 3, 9, 1], key=lambda v, w=2: -v * w))
print(list(map(f3, [1, 2], [3, 4], [5, 6])))
print(list(map(f5d, [1], [2], [3])))
print(list(map(k.m4d, [1, 2], [3, 4])))

# Keyword arguments still bind through the general way.
print(f5d(1, 2, c=3), f5d(1, e=0, c=2, b=1), k.m4d(b=1, a=2), K.s2(b=1, a=0))
print(make_closure(1, 2)(a=5, d=0))

# An exception inside a callee reached by the fast path unwinds as usual.
def raiser(a, b, c, d):
    return [a, b, c, d][a]


for i in (0, 3, 4, -5):
    try:
        print(raiser(i, 1, 2, 3))
    except IndexError as e:
        print("IndexError")
