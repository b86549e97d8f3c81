# Comprehensions, generator expressions and the scopes they create.

print([x * x for x in range(6)])
print([x for x in range(20) if x % 3 == 0 if x % 2 == 0])
print([(x, y) for x in range(3) for y in range(x)])
print([[y for y in range(x)] for x in range(4)])
print(sorted({x % 4 for x in range(10)}))
print(sorted({x: x * x for x in range(5)}.items()))
print(sorted({k: v for k, v in zip("abc", range(3))}.items()))
print([a + b for a, b in [(1, 2), (3, 4)]])
print([a for a, *rest in [(1, 2, 3), (4,)] if not rest])

# The loop variable does not leak into the enclosing scope.
x = "outer x"
squares = [x for x in range(3)]
print(x, squares)


def func_scope():
    y = "func y"
    vals = [y for y in "ab"]
    return y, vals

print(func_scope())

# The first iterable is evaluated in the enclosing scope; the rest inside.
def first_iter():
    n = 3
    return [(i, j) for i in range(n) for j in range(i, n)]

print(first_iter())

# Comprehensions in a class body see class names only in the first iterable.
class K:
    base = [1, 2, 3]
    doubled = [v * 2 for v in base]
    try:
        bad = [v + base[0] for v in range(2)]
    except NameError:
        bad = "NameError"

print(K.doubled, K.bad)

# Closures over the comprehension variable.
fs = [lambda: i for i in range(3)]
print([f() for f in fs])
fs = [(lambda i=i: i) for i in range(3)]
print([f() for f in fs])

# Comprehension inside a closure reads the enclosing function's variables.
def scale(factor):
    return lambda seq: [factor * s for s in seq]

print(scale(3)([1, 2, 3]))


def nonlocal_in_comp():
    total = 0

    def add(v):
        nonlocal total
        total += v
        return total
    return [add(v) for v in range(5)], total

print(nonlocal_in_comp())

# Generator expressions are lazy and single-use.
log = []

def noisy(v):
    log.append(v)
    return v

ge = (noisy(v) for v in range(4))
print(log)
print(next(ge), log)
print(list(ge), log)
print(list(ge))

# A generator expression as the only argument needs no extra parentheses.
print(sum(v * v for v in range(10)))
print(max(len(w) for w in ["a", "abc", "ab"]))
print(list(v for v in range(3)))
print("-".join(str(v) for v in range(4)))
print(any(v > 2 for v in range(4)), all(v > 2 for v in range(4)))

# The first iterable of a generator expression is evaluated immediately.
try:
    ge = (v for v in 5)
except TypeError:
    print("not iterable: TypeError at creation")

# Nested generator expressions.
rows = ((r, c) for r in range(2) for c in (r * 10 for _ in range(2)))
print(list(rows))

# A generator expression raising inside.
ge = (1 // v for v in [1, 0, 2])
print(next(ge))
try:
    next(ge)
except ZeroDivisionError:
    print("ZeroDivisionError inside a generator expression")
print(list(ge))

# Generator expression closures see later changes of enclosing variables.
def late():
    k = 1
    ge = (v * k for v in range(3))
    k = 10
    return list(ge)

print(late())

# Walrus-free accumulation through a comprehension over a dict and a string.
d = {"b": 2, "a": 1, "c": 3}
print(sorted(k * v for k, v in d.items()))
print([ch.upper() for ch in "hey" if ch != "e"])

# Deeply nested comprehension.
print([[[i + j + k for k in range(2)] for j in range(2)] for i in range(2)])

# Conditional expressions in comprehensions.
print(["even" if v % 2 == 0 else "odd" for v in range(4)])

# Comprehensions in default arguments and lambdas.
def defaults(a=[v for v in range(3)]):
    return a

print(defaults(), (lambda n: [v for v in range(n)])(4))

# Scope edge: global statement and comprehension.
G = 5

def uses_global():
    global G
    G = [G + v for v in range(2)]
    return G

print(uses_global(), G)
