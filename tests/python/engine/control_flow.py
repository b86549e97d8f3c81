# Loops, else clauses, break/continue, conditional expressions, boolean
# short-circuit, chained comparisons, del and global names.

for i in range(3):
    pass
else:
    print("for-else ran", i)

for i in range(5):
    if i == 2:
        break
else:
    print("not printed")
print("broke at", i)

n = 0
while n < 3:
    n += 1
else:
    print("while-else ran", n)

while True:
    n -= 1
    if n == 0:
        break
else:
    print("not printed")

# Nested loops with break and continue at both levels.
pairs = []
for a in range(4):
    if a == 1:
        continue
    for b in range(4):
        if b > a:
            break
        if b == 1:
            continue
        pairs.append((a, b))
print(pairs)

# range forms used by the loop special case.
print([i for i in range(10, 0, -3)], [i for i in range(0)], [i for i in range(-2, 2)])
total = 0
for i in range(2, 20, 5):
    total += i
print(total)
step = -1
print([i for i in range(3, -3, step)])

# Changing the loop variable inside the body does not change the iteration.
seen = []
for i in range(3):
    seen.append(i)
    i = 100
print(seen, i)

# Looping over different iterables.
for ch in "ab":
    print(ch, end=" ")
for item in (1, 2):
    print(item, end=" ")
for k in sorted({"q": 1, "p": 2}):
    print(k, end=" ")
for e in sorted({3, 1, 2}):
    print(e, end=" ")
for b in b"AB":
    print(b, end=" ")
print()

# A long loop (many jumps).
acc = 0
i = 0
while i < 100000:
    acc += i & 7
    i += 1
print(acc)

# Short-circuit evaluation returns the deciding operand.
calls = []

def t(v):
    calls.append(v)
    return v

print(t(0) or t("") or t("x") or t("never"))
print(t(1) and t([]) and t("never"))
print(calls)
print(None or 0, 3 and 4, not 0, not [1])

# Chained comparisons evaluate the middle operand once.
calls = []
print(1 < t(2) < 3, 1 < t(5) < 3, 3 > t(2) >= 2 == 2)
print(calls)
print(1 == 1.0 != 2, "a" < "b" < "c", [1, 2] < [1, 3], (1, 2) == (1, 2))
print("x" if False else "cond", None is None, [] is not [])

# Conditional expressions nest right to left.
for v in (-5, 0, 5):
    print("neg" if v < 0 else "zero" if v == 0 else "pos", end=" ")
print()

# del of names and items, and globals seen from functions.
x = 1
del x
try:
    x
except NameError:
    print("deleted global: NameError")

counter = 0

def bump():
    global counter
    counter += 1

bump()
bump()
print(counter)

def local_unbound():
    try:
        print(y)
    except NameError:
        print("unbound local: NameError")
    y = 1

local_unbound()

lst = [0, 1, 2, 3, 4]
del lst[1], lst[-1]
print(lst)

# Augmented assignment to attributes and subscripts evaluates the target once.
class Box:
    pass

box = Box()
box.v = 1
box.v += 4
d = {"k": [1]}
d["k"] += [2]
d["k"][0] -= 10
print(box.v, d)

# pass, ellipsis and assert.
if True:
    pass
print(...)
assert 1 + 1 == 2, "math"
try:
    assert 1 > 2, "explained"
except AssertionError as e:
    print("AssertionError", e)

# Integer and string operations in expressions of the loop machinery.
print(sum(i * i for i in range(100)), 2 ** 70, -7 // 2, -7 % 3, 7 % -3)
