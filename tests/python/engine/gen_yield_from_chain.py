# yield from chains run by for loops, next(), send(), throw(), close(),
# sum() and list(), with values, return values, exceptions and finally
# blocks passing through every level.


def leaf(n, ret):
    for i in range(n):
        got = yield i
        if got is not None:
            yield ("got", got)
    return ret


def middle(n):
    r = yield from leaf(n, "leaf-done")
    yield ("middle saw", r)
    r2 = yield from leaf(1, n * 10)
    return (r, r2)


def top(n):
    r = yield from middle(n)
    yield ("top saw", r)


print(list(top(3)))
print(sum(v for v in top(4) if isinstance(v, int)))
for v in top(2):
    print("for", v)

# next() and send() from outside, into the innermost generator.
g = top(3)
print(next(g), next(g), g.send("hello"), next(g), g.send(None), next(g))
print(list(g))

# A just-started delegate refuses a value sent straight through.
def fresh_inner():
    yield 1


def delegator(inner):
    yield from inner


inner = fresh_inner()
d = delegator(inner)
print(next(d))
try:
    d.send(5)
except StopIteration:
    print("StopIteration")

# An exception raised in the innermost generator unwinds through each level,
# running their finally blocks and except clauses.
def bad_leaf():
    yield 1
    raise KeyError("leaf")


def guard_middle():
    try:
        yield from bad_leaf()
    finally:
        print("middle finally")


def catch_top():
    try:
        yield from guard_middle()
    except KeyError as e:
        print("top caught", e.args)
        yield "recovered"


print(list(catch_top()))

# StopIteration escaping the delegate becomes RuntimeError.
def stop_leaf():
    yield 1
    raise StopIteration


def stop_top():
    yield from stop_leaf()


try:
    for v in stop_top():
        print("value", v)
except RuntimeError as e:
    print("RuntimeError", e)

# throw() and close() on a delegating generator reach the delegate.
def catching_leaf():
    while True:
        try:
            yield "leaf"
        except ValueError as e:
            yield ("leaf caught", str(e))


def wrapper():
    yield from catching_leaf()


w = wrapper()
print(next(w), w.throw(ValueError("x")), next(w))
w.close()
print("closed", list(w))


def closing_leaf():
    try:
        yield 1
        yield 2
    finally:
        print("leaf finally")


def closing_top():
    try:
        yield from closing_leaf()
    finally:
        print("top finally")


c = closing_top()
for v in c:
    print("got", v)
    break
c.close()

# A generator that delegates to itself is already executing.
def selfish():
    yield from me


me = selfish()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)

# Deep chains: the limit on generators run without recursion hands over to
# the general way, which still works (and stops a runaway chain).
def chain(n):
    if n == 0:
        yield "bottom"
        return 0
    r = yield from chain(n - 1)
    return r + 1


g = chain(36)
print(next(g))
try:
    next(g)
except StopIteration as e:
    print("returned", e.value)
print(list(chain(30)))


def runaway(n):
    yield from runaway(n + 1)


try:
    list(runaway(0))
except RuntimeError:
    print("runaway RuntimeError")

# Delegating to other iterators is unchanged.
def mixed():
    yield from [1, 2]
    yield from range(3, 5)
    yield from iter((5,))
    r = yield from leaf(2, "r")
    yield r


print(list(mixed()))
