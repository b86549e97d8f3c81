# A user exception class initialised through its native base's __init__
# reached from the class: A.__init__(self, ...) where A has no __init__ of
# its own, the native type's __init__ called by name, and object.__init__.


class A(Exception):
    pass


class B(A):
    def __init__(self, v):
        A.__init__(self, v)
        self.v = v


b = B(1)
print(type(b).__name__, b.args, b.v, str(b))
try:
    raise B(5)
except A as e:
    print("caught", type(e).__name__, e.args, e.v)


class C(ValueError):
    def __init__(self, a, b):
        ValueError.__init__(self, a, b)


c = C(2, 3)
print(c.args, isinstance(c, ValueError), str(c))


class G(A):
    def __init__(self):
        Exception.__init__(self, "g")


print(G().args)


class H(B):
    def __init__(self):
        B.__init__(self, 8)


h = H()
print(h.args, h.v)


class D:
    def __init__(self):
        object.__init__(self)
        self.x = 4


class E(D):
    pass


class F:
    pass


print(D().x, E().x)
F.__init__(F())
print("plain class ok")
