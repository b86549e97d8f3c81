# Recursion that happens inside built-in operations (printing and comparing
# deeply nested lists, special methods that call themselves) ends in
# RuntimeError instead of overrunning the machine stack, and the interpreter
# keeps working afterwards.


class R:
    def __repr__(self):
        return repr(self)


class E:
    def __eq__(self, other):
        return self == other


class H:
    def __hash__(self):
        return hash(self)


class I:
    def __iter__(self):
        return iter(self)


def nested(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return v


def attempt(label, fn):
    try:
        fn()
        print(label, "finished?!")
    except RuntimeError:
        print(label, "RuntimeError")


attempt("repr", lambda: repr(R()))
attempt("eq", lambda: E() == E())
attempt("hash", lambda: {H(): 1})
attempt("iter", lambda: [v for v in I()])
a, b = nested(3000), nested(3000)
attempt("nested repr", lambda: repr(a))
attempt("nested eq", lambda: a == b)
attempt("nested lt", lambda: a < b)
# The board's heap is small: let the nested lists go before building the
# nested tuples.
del a, b
t = ()
for _ in range(3000):
    t = (t,)
attempt("nested tuple eq", lambda: t == t[0])
print("alive", nested(3) == [[[[]]]])
