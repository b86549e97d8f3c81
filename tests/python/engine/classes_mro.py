# Attribute lookup through several bases is a depth-first, left-to-right
# search in this interpreter (not the C3 order), so a diamond whose right
# branch overrides a method finds the top class's method first, and super()
# follows the bases of the class it is given. Hence the .exp file; the
# first part agrees with CPython.


class A:
    def f(self):
        return "A.f"

    def g(self):
        return "A.g"

    def chain(self):
        return ["A"]


class B(A):
    def g(self):
        return "B.g"

    def chain(self):
        return ["B"] + super().chain()


class C(A):
    def f(self):
        return "C.f"

    def g(self):
        return "C.g"

    def chain(self):
        return ["C"] + super().chain()


class D(B, C):
    def chain(self):
        return ["D"] + super().chain()


d = D()
# Found before the search reaches A: the same in both orders.
print(d.g())
print(isinstance(d, A), isinstance(d, C), issubclass(D, C))
# Depth-first: B, A are searched before C.
print(d.f())
# super() in B searches B's bases (A), not the next class of D's order.
print(d.chain())
print(super(B, d).f(), super(C, d).f())


# Deeper left branch: depth-first goes all the way up the left side.
class Top:
    def who(self):
        return "Top"


class L1(Top):
    pass


class L2(L1):
    pass


class R1:
    def who(self):
        return "R1"


class Join(L2, R1):
    pass


print(Join().who())
