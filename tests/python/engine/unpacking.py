# Sequence unpacking: plain and starred targets from tuples, lists,
# strings, iterators and generators, nested targets, and the errors.

a, b = 1, 2
a, b = b, a
print(a, b)
a, b, c = [1, 2, 3]
print(a, b, c)
a, b = "xy"
print(a, b)
(a, b), c = (1, 2), 3
print(a, b, c)
[a, [b, c]] = [1, (2, 3)]
print(a, b, c)
a, = [5]
print(a)

a, *b = [1, 2, 3]
print(a, b)
*a, b = (1, 2, 3)
print(a, b)
a, *b, c = range(5)
print(a, b, c)
a, *b, c = [1, 2]
print(a, b, c)
*a, = "abc"
print(a)
a, *b, c = "hello"
print(a, b, c)

# Starred targets from plain iterators (no length known in advance).
a, *b, c = iter([1, 2, 3, 4])
print(a, b, c)
a, *b, c = iter([1, 2])
print(a, b, c)
*a, b, c = iter(range(3))
print(a, b, c)
a, b, *c = iter(range(2))
print(a, b, c)


def gen(n):
    for i in range(n):
        yield i


first, *middle, last = gen(6)
print(first, middle, last)
x, y = gen(2)
print(x, y)
a, (b, *c), d = 1, gen(3), 4
print(a, b, c, d)

# Unpacking in for loops and comprehensions.
for k, *v in [(1, 2, 3), (4,)]:
    print(k, v)
print([(p, q) for p, (q, _) in enumerate([(10, 0), (20, 0)])])

# The starred list is a new list each time.
src = [1, 2, 3]
a, *b = src
b.append(99)
print(src, b)


# Errors: too few and too many, for every kind of source. The type and
# the number of values already bound are compared, not the message.
def attempt(label, fn):
    try:
        fn()
        print(label, "no error")
    except ValueError as e:
        print(label, type(e).__name__)


def few_tuple():
    a, b, c = (1,)


def many_list():
    a, b = [1, 2, 3]


def few_iter():
    a, b, c = iter([1, 2])


def many_gen():
    a, b = gen(5)


def star_few_list():
    a, *b, c = [1]


def star_few_tuple():
    a, b, *c, d = (1, 2)


def star_few_iter():
    a, *b, c = iter([1])


def star_empty_iter():
    a, *b, c = iter([])


def star_empty_gen():
    *a, b = gen(0)


def star_few_str():
    a, b, *c, d = "ab"


for fn in (few_tuple, many_list, few_iter, many_gen, star_few_list, star_few_tuple,
           star_few_iter, star_empty_iter, star_empty_gen, star_few_str):
    attempt(fn.__name__, fn)

# Interpreter state is intact after the failed unpackings.
a, *b, c = iter(range(10))
print(a, len(b), c)

try:
    a, b = 5
except TypeError:
    print("int is not iterable: TypeError")
