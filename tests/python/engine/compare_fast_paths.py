# Comparisons, identity tests and subscripts the interpreter loop takes a
# shorter way for: each must give what the general operations give, inside
# and outside a condition.


class Eq:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return other is None or (isinstance(other, Eq) and other.v == self.v)


def conditions(a, b):
    out = []
    if a is b:
        out.append("is")
    if a is not b:
        out.append("is not")
    if not (a is b):
        out.append("not is")
    if a == b:
        out.append("==")
    if a != b:
        out.append("!=")
    if not a == b:
        out.append("not ==")
    while a is not b:
        out.append("while")
        break
    out.append((a is b, a is not b, a == b, a != b))
    return out


values = [None, 0, 1, 2.5, True, "abcd", "x", (), [], Eq(1), Eq(2)]
for a in values:
    print(type(a).__name__, [conditions(a, b) for b in values])
print(None == Eq(3), Eq(3) == None, None != Eq(3), Eq(3) != None)
# Strings built at run time against interned ones: equal by value.
long = "".join(["ab", "cd"])
for a, b in (("abcd", long), (long, "abcd"), ("abce", long), ("x", "x"), ("x", "y")):
    print(a == b, a != b, "eq" if a == b else "ne", "ne" if not a == b else "eq")

# Small integers: every ordering, jumping and not.
for a in (-3, 0, 5):
    for b in (-3, 0, 5):
        print(a, b, [a < b, a <= b, a > b, a >= b],
              "lt" if a < b else "", "ge" if not a < b else "", "gt" if a > b else "")
# Floats, and a loop whose condition is a comparison.
x = 0.0
n = 0
while x < 2.0:
    x += 0.5
    n += 1
print(n, x > 1.5, 1.0 <= x)

# List and tuple subscripts: in range, negative, out of range, subclasses,
# deletion through the store path.
lst = [10, 20, 30]
tup = (1, 2, 3)
print(lst[0], lst[2], lst[-1], tup[1], tup[-3])
lst[1] = 21
lst[-1] = 31
print(lst)
for seq in (lst, tup):
    for i in (3, -4):
        try:
            seq[i]
        except IndexError as e:
            print("IndexError", type(seq).__name__, i)
try:
    tup[0] = 5
except TypeError:
    print("TypeError: tuple store")
try:
    lst[3] = 5
except IndexError:
    print("IndexError: store")


class MyList(list):
    def __getitem__(self, i):
        return ("mine", i)


print(MyList([7, 8])[1])
del lst[0]
print(lst, lst[True])
