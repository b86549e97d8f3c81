# Classes: inheritance, super(), properties, class/static methods, special
# methods for operators, attributes, calls, iteration, context managers,
# truth, equality, hashing and printing.


class Base:
    kind = "base"

    def __init__(self, name):
        self.name = name

    def hello(self):
        return "Base.hello " + self.name

    def who(self):
        return "Base"


class Mid(Base):
    kind = "mid"

    def __init__(self, name, level):
        super().__init__(name)
        self.level = level

    def who(self):
        return "Mid>" + super().who()


class Leaf(Mid):
    def __init__(self):
        super(Leaf, self).__init__("leaf", 3)

    def who(self):
        return "Leaf>" + super(Leaf, self).who()


x = Leaf()
print(x.name, x.level, x.kind, x.hello(), x.who())
print(isinstance(x, Base), isinstance(x, Mid), isinstance(x, (int, Leaf)))
print(issubclass(Leaf, Base), issubclass(Base, Leaf), issubclass(Leaf, (str, Mid)))
print(type(x) is Leaf, type(x).__name__, Leaf.__bases__ == (Mid,))

# Class attributes are shared until an instance shadows them.
a, b = Base("a"), Base("b")
Base.kind = "changed"
a.kind = "own"
print(a.kind, b.kind, Base.kind, Mid.kind)
del a.kind
print(a.kind)


# Multiple inheritance without a diamond: left-to-right.
class Left:
    def side(self):
        return "left"

    def only_left(self):
        return "only left"


class Right:
    def side(self):
        return "right"

    def only_right(self):
        return "only right"


class Both(Left, Right):
    pass


both = Both()
print(both.side(), both.only_left(), both.only_right())


# Properties: getter, setter, deleter, and the decorator forms.
class Temperature:
    def __init__(self):
        self._c = 0

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v

    @celsius.deleter
    def celsius(self):
        self._c = None

    def _get_f(self):
        return self._c * 9 // 5 + 32

    fahrenheit = property(_get_f)


t = Temperature()
t.celsius = 100
print(t.celsius, t.fahrenheit)
try:
    t.celsius = -300
except ValueError as e:
    print("setter refused:", e)
try:
    t.fahrenheit = 5
except AttributeError:
    print("read-only property: AttributeError")
del t.celsius
print(t.celsius)


# A property inherited and read through super().
class Hotter(Temperature):
    @property
    def celsius(self):
        return super().celsius + 1000


h = Hotter()
h._c = 5
print(h.celsius)


# classmethod and staticmethod, through the class, an instance and a subclass.
class Factory:
    made = 0

    def __init__(self, v):
        self.v = v

    @classmethod
    def create(cls, v):
        cls.made += 1
        return cls(v)

    @staticmethod
    def double(v):
        return v * 2


class SubFactory(Factory):
    pass


f1 = Factory.create(1)
f2 = SubFactory.create(2)
f3 = f1.create(3)
print(type(f1).__name__, type(f2).__name__, type(f3).__name__)
print(Factory.made, SubFactory.made, Factory.double(4), f1.double(5))


# Operators, reflected operands and NotImplemented.
class Vec:
    def __init__(self, x, y):
        self.x, self.y = x, y

    def __repr__(self):
        return "Vec(%r, %r)" % (self.x, self.y)

    def __add__(self, other):
        if isinstance(other, Vec):
            return Vec(self.x + other.x, self.y + other.y)
        if isinstance(other, int):
            return Vec(self.x + other, self.y + other)
        return NotImplemented

    def __radd__(self, other):
        return Vec(other * 1000 + self.x, self.y)

    def __sub__(self, other):
        return Vec(self.x - other.x, self.y - other.y)

    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __rmul__(self, k):
        return Vec(-self.x * k, -self.y * k)

    def __neg__(self):
        return Vec(-self.x, -self.y)

    def __eq__(self, other):
        return isinstance(other, Vec) and self.x == other.x and self.y == other.y

    def __lt__(self, other):
        return (self.x, self.y) < (other.x, other.y)

    def __getitem__(self, i):
        return (self.x, self.y)[i]

    def __len__(self):
        return 2

    def __contains__(self, v):
        return v == self.x or v == self.y


v, w = Vec(1, 2), Vec(10, 20)
print(v + w, v + 5, 7 + v, v - w, v * 3, 3 * v, -v)
print(v == Vec(1, 2), v != Vec(1, 2), v == 5, 5 == v, v < w, w < v)
print(v[0], v[-1], len(v), 2 in v, 3 in v, [e for e in v])
try:
    v + "s"
except TypeError:
    print("str + Vec: TypeError")
print(sorted([Vec(3, 0), Vec(1, 1), Vec(2, 5)]))

# In-place operators fall back to the plain ones.
acc = Vec(0, 0)
acc += Vec(1, 1)
acc += 2
acc *= 10
print(acc)


class Counter:
    def __init__(self):
        self.n = 0

    def __iadd__(self, k):
        self.n += k
        return self


c = Counter()
same = c
c += 5
c += 6
print(c.n, c is same)


# __getattr__ is only asked for missing names.
class Dynamic:
    present = "class value"

    def __init__(self):
        self.own = "instance value"

    def __getattr__(self, name):
        if name.startswith("x_"):
            return "dynamic " + name
        raise AttributeError(name)


d = Dynamic()
print(d.own, d.present, d.x_one, getattr(d, "x_two"), hasattr(d, "nope"))
try:
    d.missing
except AttributeError:
    print("__getattr__ raised AttributeError")


# __setattr__ intercepting every store.
class Recorder:
    def __init__(self):
        object.__setattr__(self, "log", [])

    def __setattr__(self, name, value):
        self.log.append(name)
        object.__setattr__(self, name, value * 2)


r = Recorder()
r.a = 1
r.b = 5
print(r.a, r.b, r.log)


# A data descriptor.
class Typed:
    def __set_name__(self, owner, name):
        self.key = "_" + name

    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.key, "unset")

    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("int required")
        setattr(obj, self.key, value)


class Point:
    x = Typed()

    def __init__(self):
        pass


p = Point()
print(p.x)
p.x = 4
print(p.x, p._x)
try:
    p.x = "four"
except TypeError as e:
    print("descriptor refused:", e)


# __call__ makes instances callable.
class Multiplier:
    def __init__(self, k):
        self.k = k

    def __call__(self, v, extra=0):
        return v * self.k + extra


m3 = Multiplier(3)
print(m3(4), m3(4, extra=1), callable(m3), callable(p), list(map(m3, [1, 2])))


# __iter__ as a generator method, and a separate iterator class.
class Range2:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        for i in range(self.n):
            yield i * 2


class Fib:
    def __init__(self, limit):
        self.a, self.b, self.limit = 0, 1, limit

    def __iter__(self):
        return self

    def __next__(self):
        if self.a > self.limit:
            raise StopIteration
        r = self.a
        self.a, self.b = self.b, self.a + self.b
        return r


print([e for e in Range2(4)], [e for e in Fib(30)], sum(Range2(5)))
it = iter(Fib(1))
print(next(it), next(it), next(it))
print([a * b for a, b in zip(Range2(3), Fib(100))])


# Context managers: __enter__ result, __exit__ arguments and suppression.
class Managed:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()

    def __exit__(self, et, ev, tb):
        print("exit", self.name, None if et is None else et.__name__, ev)
        return self.suppress


with Managed("a") as val:
    print("inside", val)

with Managed("b", suppress=True):
    raise ValueError("suppressed")
print("after suppressed")

try:
    with Managed("c"):
        raise IndexError("k")
except IndexError:
    print("propagated from with")

with Managed("outer"), Managed("inner") as i:
    print("nested", i)


def with_return():
    try:
        with Managed("r"):
            return "returned"
    finally:
        print("finally after with")


print(with_return())


def with_loop():
    out = []
    for i in range(4):
        with Managed("loop%d" % i):
            if i == 1:
                continue
            if i == 2:
                break
            out.append(i)
    return out


print(with_loop())


# __len__ and __bool__ for truth.
class Empty:
    def __len__(self):
        return 0


class Falsy:
    def __bool__(self):
        return False


class Plain:
    pass


print(bool(Empty()), bool(Falsy()), bool(Plain()), len(Empty()))
print("yes" if Empty() else "no", not Falsy(), Falsy() or "fallback")


# __eq__ and __hash__: usable as dict keys and in sets.
class Key:
    def __init__(self, k):
        self.k = k

    def __eq__(self, other):
        return isinstance(other, Key) and self.k == other.k

    def __hash__(self):
        return self.k % 7


table = {Key(1): "one", Key(8): "eight"}
print(table[Key(1)], table[Key(8)], Key(15) in table, len({Key(2), Key(2), Key(9)}))
print(hash(Key(10)) == 3)


class EqOnly:
    def __eq__(self, other):
        return True


try:
    {EqOnly(): 1}
    print("EqOnly hashable")
except TypeError:
    print("EqOnly unhashable: TypeError")
print(len({Plain(), Plain()}))


# __repr__ and __str__.
class Both2:
    def __repr__(self):
        return "<repr>"

    def __str__(self):
        return "<str>"


class ReprOnly:
    def __repr__(self):
        return "ReprOnly()"


print(Both2(), str(Both2()), repr(Both2()), [Both2()], "%s %r" % (Both2(), Both2()))
print(ReprOnly(), str(ReprOnly()), [ReprOnly()], "{}".format(ReprOnly()))


# Container special methods.
class Store:
    def __init__(self):
        self.d = {}

    def __setitem__(self, k, v):
        self.d[k] = v

    def __getitem__(self, k):
        return self.d[k]

    def __delitem__(self, k):
        del self.d[k]


s = Store()
s["a"] = 1
s["b"] = 2
del s["a"]
print(sorted(s.d.items()), s["b"])
try:
    s["a"]
except KeyError:
    print("deleted key: KeyError")


# A sequence through __getitem__ only is iterable.
class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError
        return i * i


print([e for e in Squares()], 9 in Squares(), 5 in Squares())


# __new__ returning another type skips __init__; __init__ returning a value.
class Odd:
    def __new__(cls, v):
        if v < 0:
            return "negative"
        return super().__new__(cls)

    def __init__(self, v):
        self.v = v


print(Odd(3).v, Odd(-1))


class BadInit:
    def __init__(self):
        return 5


try:
    BadInit()
except TypeError:
    print("__init__ returned a value: TypeError")


# Subclassing a built-in type.
class MyList(list):
    def total(self):
        return sum(self)


ml = MyList([1, 2, 3])
ml.append(4)
print(ml.total(), len(ml), ml[1:3], isinstance(ml, list))


class NoSuperInit(list):
    def __init__(self, tag):
        self.tag = tag


n = NoSuperInit("")
n.append(1)
print(repr(n.tag), len(n), n[0])


# Methods added to a class after creation, and bound methods as values.
class Late:
    pass


Late.greet = lambda self, n: "hi " + n
lt = Late()
g = lt.greet
print(g("there"), Late.greet(lt, "x"))
print(lt.greet == lt.greet, Late().greet == lt.greet)


# Class bodies run once, in order, and can use earlier names.
class Ordered:
    a = 1
    b = a + 1
    items = [a, b]

    def get(self):
        return self.items


print(Ordered().get(), Ordered.b)

# Classes created with type().
T = type("T", (Base,), {"extra": lambda self: self.name * 2})
print(T("ab").extra(), T("q").hello(), T.__name__)
