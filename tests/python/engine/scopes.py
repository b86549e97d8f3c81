# Name resolution: class bodies, closures over deleted handler names,
# decorators, chained assignment, nonlocal and global in odd places,
# function attributes.

x = 1
class C:
    y = x
    x = 2
    f = lambda self, a=x: a
    def m(self):
        return x
print(C.y, C.x, x, C().f(), C().m())

def f():
    try:
        raise ValueError
    except ValueError as e:
        g = lambda: e
    return g
try:
    f()()
except NameError:
    print("captured except name is deleted: NameError")

def deco(fn):
    def wrapper(*a, **k):
        return ("wrapped", fn(*a, **k))
    return wrapper
def deco_args(tag):
    def d(fn):
        return lambda *a: (tag, fn(*a))
    return d
class NS:
    @staticmethod
    def make(tag):
        return deco_args(tag)
@deco
def h(a, b=2):
    return a + b
@deco_args("t")
@deco
def k(v):
    return v * 2
@NS.make("ns")
def q():
    return "q"
print(h(1), h(1, b=5), k(4), q())

a = b = c = []
a.append(1)
print(a, b, c, a is c)

def outer():
    v = 0
    def inc():
        nonlocal v
        v += 1
        v *= 2
        return v
    inc(); inc()
    return v
print(outer())

def assign_after():
    def inner():
        nonlocal late
        late = "set by inner"
    late = "initial"
    inner()
    return late
print(assign_after())

def gen_scope():
    vals = []
    for i in range(3):
        vals.append((lambda: (yield i))())
    return [list(g) for g in vals]
print(gen_scope())

def default_mut(a, b=[], *, c={}):
    b.append(a)
    c[a] = len(b)
    return len(b), len(c)
print(default_mut(1), default_mut(2), default_mut(3, []))

class Meta:
    count = 0
    def __init__(self):
        type(self).count += 1
        self.__class__.count += 0
Meta(); Meta()
print(Meta.count)

def shadow_builtin():
    len = lambda x: "mine"
    return len([1, 2])
print(shadow_builtin(), len([1, 2]))

def uses_global_later():
    return later_global
later_global = "defined later"
print(uses_global_later())

def del_global():
    global tmp
    tmp = 5
    del tmp
del_global()
try:
    tmp
except NameError:
    print("global deleted")

# A function that both reads a global and has a local of the same name in a comprehension
z = "global z"
def comp_shadow():
    return [z for z in "ab"], z
print(comp_shadow())

# lambda closure in a loop inside a class method
class L:
    def fns(self):
        return [lambda n=n: n * self.k for n in range(3)]
    k = 10
print([fn() for fn in L().fns()])

# Function attributes
def named(): pass
print(named.__name__, (lambda: 0).__name__, L.fns.__name__, L().fns.__name__)
print(named.__globals__ is globals())
