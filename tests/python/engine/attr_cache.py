# Attribute access repeated at the same place in a loop, while the objects
# and classes involved change: members added, deleted and shadowed, methods
# replaced on a class or a base, instances of different classes with the
# same member names in different orders, and members named like methods.


class Base:
    scale = 2

    def get(self):
        return "base"


class P(Base):
    def __init__(self, a, b):
        self.a = a
        self.b = b


class Q(Base):
    def __init__(self, a, b):
        self.b = b
        self.z = 0
        self.a = a


def read_all(objs):
    out = []
    for o in objs:
        out.append((o.a, o.b, o.scale, o.get()))
    return out


objs = [P(1, 2), Q(3, 4), P(5, 6), Q(7, 8)]
print(read_all(objs))
for o in objs:
    o.a += 10
    o.b = o.b * 2
print(read_all(objs))

# A member shadows a method and a class attribute; deleting it uncovers them.
objs[0].get = lambda: "own"
objs[0].scale = 99
print(read_all(objs))
del objs[0].get
del objs[0].scale
print(read_all(objs))

# Methods replaced on the class and on the base after they were used.
P.get = lambda self: "p"
print(read_all(objs))
Base.get = lambda self: "new base"
Base.scale = 5
print(read_all(objs))
del P.get
print(read_all(objs))

# Members deleted and added back, in a loop.
o = objs[1]
for i in range(5):
    o.a = i
    if i % 2:
        del o.a
    try:
        print(i, o.a)
    except AttributeError:
        print(i, "no a")

# Many members: the members table grows while being read.
class Many:
    pass


m = Many()
total = 0
for i in range(40):
    setattr(m, "f%d" % i, i)
    total += m.f0 + getattr(m, "f%d" % i)
print(total, m.f39, len(m.__dict__))


# Deleting through the store path must delete, not store a hole.
class Holder:
    def __init__(self):
        self.x = 1


h = Holder()
for i in range(3):
    h.x = i
    del h.x
    print(hasattr(h, "x"))


# A subclass gains a method after the base's one was found through it.
class Top:
    def f(self):
        return "top"


class Sub(Top):
    pass


s = Sub()
seen = []
for i in range(4):
    seen.append(s.f())
    if i == 1:
        Sub.f = lambda self: "sub"
print(seen)

# Classes made and dropped in a loop, each with its own methods.
results = []
for i in range(30):
    if i % 2:
        C = type("C", (), {"v": lambda self, i=i: i})
    else:
        C = type("C", (), {})
    c = C()
    results.append(c.v() if hasattr(c, "v") else None)
print(results)
