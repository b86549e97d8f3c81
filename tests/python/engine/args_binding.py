# Argument binding for Python functions: every mix of positional, keyword,
# default, keyword-only, *args and **kwargs parameters that binds correctly.


def pos(a, b, c):
    return (a, b, c)


def defaults(a, b=2, c=3):
    return (a, b, c)


def star(a, *rest):
    return (a, rest)


def kwstar(a, **kw):
    return (a, sorted(kw.items()))


def kwonly(a, *, k, m=10):
    return (a, k, m)


def kwonly_after_star(a, *rest, k=5, **kw):
    return (a, rest, k, sorted(kw.items()))


def everything(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


def nothing():
    return "nothing"


def only_star(*args):
    return args


def only_kw(**kw):
    return sorted(kw.items())


print(pos(1, 2, 3))
print(pos(1, c=3, b=2))
print(pos(c=3, a=1, b=2))
print(defaults(1))
print(defaults(1, 20))
print(defaults(1, c=30))
print(defaults(a=1, b=5))
print(defaults(1, 2, 3))
print(star(1))
print(star(1, 2, 3))
print(star(*[1, 2, 3, 4]))
print(kwstar(1))
print(kwstar(1, x=2, y=3))
print(kwstar(a=1, z=0))
print(kwonly(1, k=2))
print(kwonly(1, m=3, k=2))
print(kwonly(a=0, k=1))
print(kwonly_after_star(1))
print(kwonly_after_star(1, 2, 3))
print(kwonly_after_star(1, 2, k=7, q=8))
print(everything(1, c=3))
print(everything(1, 2, 3, 4, 5, c=6, d=7, e=8, f=9))
print(everything(c=1, a=2))
print(nothing())
print(only_star())
print(only_star(1, "two", None))
print(only_kw())
print(only_kw(a=1, b=2))

# Star and double-star at the call site, mixed with plain arguments.
args = (2, 3)
kw = {"c": 30, "d": 40}
print(everything(1, *args, **kw))
print(everything(*range(3), c=9))
print(everything(0, *[], *(1, 2), **{"c": 5}, x=1))
print(pos(*"ab", c="c"))
print(pos(*iter([7, 8, 9])))
print(kwstar(**{"a": 1, "b": 2}))

# A generator as the star argument (not a tuple or list, no length).
def gen(n):
    for i in range(n):
        yield i * 10

print(only_star(*gen(5)))
print(only_star(*gen(0)))
print(only_star(1, *gen(20), 2))

# Defaults are evaluated once, at definition time.
counter = [0]

def next_id():
    counter[0] += 1
    return counter[0]

def with_default(x=next_id()):
    return x

print(with_default(), with_default(), counter[0])

def shared(item, acc=[]):
    acc.append(item)
    return acc

print(shared(1), shared(2))


# Methods bind self before everything else.
class C:
    def m(self, a, b=2, *args, k=0, **kw):
        return (type(self).__name__, a, b, args, k, sorted(kw.items()))

    @staticmethod
    def s(*args, **kw):
        return (args, sorted(kw.items()))

    @classmethod
    def c(cls, a, *, b):
        return (cls.__name__, a, b)


o = C()
print(o.m(1))
print(o.m(1, 2, 3, k=4, z=5))
print(C.m(o, a=1))
print(o.s(1, x=2))
print(C.c(1, b=2), o.c(a=3, b=4))
bound = o.m
print(bound(*(5, 6, 7), **{"k": 8}))


# Parameters captured by closures are bound before the body runs.
def outer(a, *args, k=1, **kw):
    def inner():
        return (a, args, k, sorted(kw.items()))
    return inner

print(outer(1, 2, k=3, z=4)())
print(outer(a=9)())

# Many arguments (more than fit in a small stack array).
def many(a, b, c, d, e, f, g, h, i, j, k=11, *rest, **kw):
    return a + b + c + d + e + f + g + h + i + j + k + sum(rest) + sum(kw.values())

print(many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10))
print(many(*range(1, 15), x=100, y=1000))


# A ** mapping that is not a dict is read through keys() and __getitem__.
class Mapping:
    def keys(self):
        return ["p", "q"]

    def __getitem__(self, key):
        return key * 2

print(only_kw(**Mapping()))
print(kwstar(0, **Mapping(), r=1))


# Large argument lists, built through the star and double-star paths.
def many(*a, **k):
    return len(a), len(k)
print(many(*range(100)))
def g(n):
    for i in range(n):
        yield i
print(many(*g(100), *g(5), 1, *g(0)))
print(many(**{"k%d" % i: i for i in range(30)}))
print(many(1, 2, *g(40), x=1, **{"k%d" % i: i for i in range(20)}, y=2))
def lit(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1):
    return a0 + d1
print(lit(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32))
print(lit(*range(32)))
print(lit(*range(30), d0=0, d1=5))
def outer():
    z = 100
    def inner(a, b=2, *rest, c=3, d, **kw):
        return a + b + c + d + z + sum(rest) + sum(kw.values())
    return inner
f = outer()
print(f(1, d=4), f(1, 2, 3, 4, d=5, e=6), f(*range(10), d=1, **{"x": 1000}))
print(many(*"abc", *[1], *(2,), **{}, **{"a": 1}))
class K:
    def m(self, *a, **kw):
        return len(a), sorted(kw)
print(K().m(*range(50), **{"z": 1, "y": 2}))
def kwdefault_dict(*, a=1, b=2, c):
    return a, b, c
print(kwdefault_dict(c=3), kwdefault_dict(b=5, c=0, a=9))
print((lambda *a, k=1, **kw: (a, k, sorted(kw)))(1, 2, k=3, j=4))
