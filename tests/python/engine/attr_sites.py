# The same instruction run many times while what it reads changes under it:
# class attributes and methods replaced, added to a subclass (shadowing a
# base) or deleted; methods replaced on one instance; static and class
# methods through instances and classes; globals rebound, deleted and
# shadowing built-ins, from other functions and through globals(); module
# attributes rebound; members deleted and stored again; instances of
# several classes at one place.


class Base:
    limit = 10

    def get(self):
        return "base.get"

    @staticmethod
    def smeth(x):
        return ("static", x)

    @classmethod
    def cmeth(cls, x):
        return (cls.__name__, x)


class Mid(Base):
    pass


class Leaf(Mid):
    def __init__(self, v):
        self.v = v


def reads(o):
    # One place for each kind of load, run in a loop by the callers.
    return (o.v, o.limit, o.get(), o.smeth(1), o.cmeth(2))


def class_reads(c):
    return (c.limit, c.smeth(3), c.cmeth(4), c.get(c(0)))


def run(label, o):
    out = []
    for _ in range(3):
        out.append(reads(o))
        out.append(class_reads(type(o)))
    print(label, out[-2], out[-1])


x = Leaf(1)
run("start", x)
Base.limit = 20
run("base attr rebound", x)
Mid.limit = 30
run("shadowed in the middle", x)
del Mid.limit
run("shadow deleted", x)
Base.get = lambda self: "new base.get"
run("base method replaced", x)
Leaf.get = lambda self: "leaf.get"
run("leaf method added", x)
x.get = lambda: "instance.get"
run("instance member shadows method", x)
del x.get
run("instance member deleted", x)
Base.smeth = staticmethod(lambda x: ("static2", x))
Base.cmeth = classmethod(lambda cls, x: ("cm2", cls.__name__, x))
run("static and class methods replaced", x)
Leaf.smeth = Base.cmeth
run("static replaced by class method", x)
x.limit = 99
run("instance member shadows class attr", x)
del x.limit
run("instance member removed", x)
del Leaf.get
run("leaf method removed", x)
y = Leaf(2)
x.extra = 1
run("other instance", y)


class Other:
    limit = -1

    def __init__(self):
        self.v = "other"

    def get(self):
        return "other.get"

    def smeth(self, x):
        return ("bound", x)

    cmeth = staticmethod(lambda x: ("other static", x))


# Several classes at the same instructions, in turn.
mixed = [x, Other(), y, Other()] * 5
print([reads(o) for o in mixed][-4:])


# Members deleted and stored again land elsewhere in the members table.
class Slots:
    def __init__(self):
        self.a = 1
        self.b = 2
        self.c = 3


def read_b(o):
    return o.b


def write_b(o, v):
    o.b = v


s = Slots()
for i in range(5):
    write_b(s, i)
    print(read_b(s), end=" ")
del s.a
del s.b
s.d = 4
s.b = "again"
write_b(s, "stored")
print(read_b(s), s.__dict__ == {"c": 3, "d": 4, "b": "stored"})
try:
    del s.b
    read_b(s)
except AttributeError as e:
    print("AttributeError", e)


# A class attribute added after the same place failed to find it, and a
# method added to a base after the class was read through an instance.
class Later:
    def __init__(self):
        self.n = 1


def read_k(o):
    try:
        return o.k
    except AttributeError as e:
        return str(e)


def call_m(o):
    try:
        return o.m()
    except AttributeError as e:
        return str(e)


lt = Later()
print([read_k(lt) for _ in range(2)], [call_m(lt) for _ in range(2)])
Later.k = "class k"
object_base = Later.__bases__
print([read_k(lt) for _ in range(2)], object_base)
Later.m = lambda self: "method m"
print([call_m(lt) for _ in range(2)])
del Later.k
print(read_k(lt))


# Globals and built-ins.
def use_len():
    return len("abc")


def use_g():
    return G


G = 1
print([use_g() for _ in range(3)], [use_len() for _ in range(3)])


def rebind():
    global G
    G = 2


rebind()
print(use_g())


def shadow_len():
    global len
    len = lambda s: "shadowed"


shadow_len()
print(use_len())
del globals()["len"]
print(use_len())
globals()["G"] = 3
print(use_g())


def delete_g():
    global G
    del G


delete_g()
try:
    use_g()
except NameError:
    print("NameError after del")
exec("G = 4")
print(use_g())


# A module attribute rebound and deleted through the module object.
import __main__


def read_h():
    return __main__.H


H = 1
print([read_h() for _ in range(3)])
__main__.H = 2
print(read_h())
del __main__.H
try:
    read_h()
except AttributeError:
    print("AttributeError after del")
H = 3
print(read_h())


# Module-level code reads names through the same caches.
total = 0
for i in range(5):
    total += limit if "limit" in globals() else 1
    if i == 2:
        limit = 100
print(total)
