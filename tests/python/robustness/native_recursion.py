# Special methods that lead back to themselves through native code (an
# instance as its own __call__, __get__, __getattr__, __eq__, __hash__, a
# sort key) end in "maximum recursion depth exceeded", never in a crash.


def attempt(name, fn):
    try:
        fn()
        print(name, "returned")
    except RuntimeError as e:
        print(name, type(e).__name__, e)


class C:
    pass


c = C()
C.__call__ = c
attempt("call", lambda: c())


class D:
    pass


d = D()
D.__get__ = d
D.x = d
attempt("descriptor", lambda: d.x)


class G:
    pass


g = G()
G.__getattr__ = g
G.__call__ = g
attempt("getattr", lambda: g.missing)


class E:
    pass


e = E()
E.__eq__ = e
E.__call__ = e
E.__hash__ = lambda self: 1
attempt("eq in dict", lambda: {e: 1, E(): 2})


class H:
    pass


h = H()
H.__hash__ = h
H.__call__ = h
attempt("hash in set", lambda: {h})


class K:
    pass


k = K()
K.__call__ = k
attempt("sort key", lambda: sorted([3, 1, 2], key=k))

nested = []
for i in range(5000):
    nested = [nested]
attempt("repr nested", lambda: repr(nested))
print("still running")
