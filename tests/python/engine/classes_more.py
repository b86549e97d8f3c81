# More class behaviour: slices passed to __getitem__ are kept, super() in
# class methods, nested classes, __dict__, NotImplemented from __eq__,
# sorting by __lt__, subclassed list slicing, name mangling, __setitem__
# and __delitem__, __call__ with star arguments, __hash__ beyond a
# machine word, property with all three functions.

class Keep:
    def __getitem__(self, k):
        self.k = k
        return k
    def __setitem__(self, k, v):
        self.sk = (k, v)
o = Keep()
o[1:3]
o[::2] = 5
junk = [list(range(10)) for _ in range(50)]
print(o.k.start, o.k.stop, o.k.step, o.sk[0].step, o.sk[1])

class A:
    @classmethod
    def make(cls):
        return "A.make " + cls.__name__
    def __init__(self):
        self.tag = "A"
class B(A):
    @classmethod
    def make(cls):
        return "B>" + super().make()
    def __init__(self):
        super().__init__()
        self.tag += "B"
    def method(self):
        f = lambda: super(B, self).__init__
        return [self.tag for _ in range(2)]
print(B.make(), B().make(), B().tag, B().method())

class Outer:
    class Inner:
        v = 1
    def get(self):
        return self.Inner.v + Outer.Inner.v
print(Outer().get(), Outer.Inner.__name__)

class P:
    def __init__(self):
        self.a = 1
        self.b = 2
p = P()
d = p.__dict__
print(sorted(d.items()), p.__class__ is P, type(p).__name__)

class NE:
    def __eq__(self, other):
        return NotImplemented
n = NE()
print(n == n, n == NE(), n != NE())

class Num:
    def __init__(self, v):
        self.v = v
    def __lt__(self, o):
        return self.v < o.v
    def __repr__(self):
        return "N%d" % self.v
print(sorted([Num(3), Num(1), Num(2)]), min([Num(4), Num(0)]))

class ML(list):
    pass
m = ML([5, 6, 7, 8])
print(m[1:3], m[::2], len(m), m + [1], sorted(m, reverse=True))
x = m[1:3]
junk = [list(range(10)) for _ in range(50)]
print(x)

class Cnt:
    n = 0
    def __init__(self):
        Cnt.n += 1
        self.id = Cnt.n
objs = [Cnt() for _ in range(5)]
print([c.id for c in objs], Cnt.n)

class Base:
    def __init_value(self):
        return "private"
    def get(self):
        return self.__init_value()
print(Base().get())

class WithSlots:
    def __setitem__(self, i, v):
        print("set", i, v)
    def __delitem__(self, i):
        print("del", i)
w = WithSlots()
w[0] = 1
del w[2]
w["a"], w["b"] = 1, 2

class Cl:
    def __call__(self, *a, **k):
        return a, sorted(k.items())
print(Cl()(1, 2, z=3), Cl()(*[1], **{"q": 2}))

class Str:
    def __str__(self):
        return "S"
print(str(Str()), "%s" % Str(), [str(Str())], f"{Str()}")

class Hashy:
    def __hash__(self):
        return 12345678901234
h = Hashy()
s = {h: 1}
print(s[h])

class Prop:
    def __init__(self):
        self._v = 0
    def _get(self):
        return self._v
    def _set(self, v):
        self._v = v * 2
    def _del(self):
        self._v = -1
    v = property(_get, _set, _del)
pp = Prop()
pp.v = 3
print(pp.v)
del pp.v
print(pp.v)
