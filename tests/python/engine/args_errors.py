# Binding errors: each call below must fail before the body runs.
# The error texts are this interpreter's own, hence the .exp file.


def check(label, fn, *args, **kw):
    try:
        fn(*args, **kw)
        print(label, "no error")
    except Exception as e:
        print(label, type(e).__name__, e)


def f(a, b=2):
    return a


def g(a, b):
    return a


def g3(a, b, c):
    return a


def h(*, k):
    return k


def h2(*, k, m=1):
    return k


def pk(a, *, k):
    return a


def st(a, *args):
    return a


def kws(**kw):
    return kw


def ret_none(a):
    pass


check("f()", f)
check("f(1,2,3)", f, 1, 2, 3)
check("f(1,a=1)", f, 1, a=1)
check("f(b=1)", f, b=1)
check("f(x=1)", f, 1, x=1)
check("g(b=1)", g, b=1)
check("g(c=1)", g, c=1)
check("g3(1,c=3)", g3, 1, c=3)
check("g3(c=3)", g3, c=3)
check("h()", h)
check("h(x=1)", h, x=1)
check("h(1)", h, 1)
check("h2()", h2)
check("h2(m=2)", h2, m=2)
check("pk()", pk)
check("pk(1)", pk, 1)
check("pk(k=1)", pk, k=1)
check("pk(1,2,k=3)", pk, 1, 2, k=3)
check("st(1,2,a=3)", st, 1, 2, a=3)
check("st()", st)
check("kws(1)", kws, 1)
check("f(1,**{b})", f, 1, b=5, **{})
check("ret_none()", ret_none)


# Duplicate keywords that come from ** at the call site.
def dup_kw():
    return kws(a=1, **{"a": 2})


def dup_param():
    return f(a=1, **{"a": 2})


check("kws dup", dup_kw)
check("f dup", dup_param)

# A ** key that is not a string.
try:
    kws(**{1: 2})
    print("int key no error")
except TypeError as e:
    print("int key", type(e).__name__)

# Calls on things that are not callable.
check("int()", 5)
check("None()", None)
check("list()", [1])


# The same rules for methods, closures and generator functions.
class C:
    def m(self, a):
        return a


def make():
    x = 1

    def inner(a, *, b):
        return a + b + x
    return inner


def gen(a, b=1):
    yield a


check("C().m()", C().m)
check("C().m(1,2)", C().m, 1, 2)
check("C.m()", C.m)
check("closure()", make())
check("closure(1)", make(), 1)
check("closure(1,c=2)", make(), 1, c=2)
check("gen()", gen)
check("gen(1,2,3)", gen, 1, 2, 3)
check("gen(1,a=2)", gen, 1, a=2)

# A binding error leaves the interpreter usable: call again correctly.
print(f(1), g(1, 2), h(k=3), make()(1, b=2), list(gen(4)))
