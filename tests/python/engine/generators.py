# Generators: next/send/throw/close, return values, finally blocks, and
# yield from delegation in all its forms.


def count(n):
    i = 0
    while i < n:
        yield i
        i += 1
    return "done"


print(list(count(5)))
g = count(2)
print(next(g), next(g))
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)
# A finished generator keeps answering StopIteration.
try:
    next(g)
except StopIteration as e:
    print("again", e.value)


# send() delivers the value of the paused yield expression.
def echo():
    received = []
    while True:
        x = yield len(received)
        if x is None:
            break
        received.append(x)
    return received


g = echo()
print(g.send(None))
print(g.send("a"), g.send("b"))
try:
    g.send(None)
except StopIteration as e:
    print("returned", e.value)

g = echo()
try:
    g.send(1)
except TypeError:
    print("non-None send to a just-started generator: TypeError")
print(next(g))


# throw() raises at the paused yield; the generator may handle it.
def catcher():
    while True:
        try:
            yield "waiting"
        except ValueError as e:
            yield "caught " + str(e)


g = catcher()
print(next(g))
print(g.throw(ValueError("v1")))
print(next(g))
print(g.throw(ValueError, ValueError("v2")))
try:
    g.throw(KeyError("k"))
except KeyError:
    print("unhandled KeyError comes out")
try:
    next(g)
except StopIteration:
    print("generator is finished after an escaping exception")


# throw() into a just-started generator: nothing of the body runs.
def body_marker():
    print("body started")
    yield 1

g = body_marker()
try:
    g.throw(RuntimeError("early"))
except RuntimeError as e:
    print("thrown before start:", e)
print(list(g))


# close() runs finally blocks; a generator that yields on close is an error.
def with_finally():
    try:
        yield 1
        yield 2
    finally:
        print("finally ran")


g = with_finally()
print(next(g))
g.close()
g.close()
print(list(g))


def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield "refuse"


g = stubborn()
next(g)
try:
    g.close()
except RuntimeError:
    print("ignored GeneratorExit: RuntimeError")


def close_returns():
    try:
        yield 1
    except GeneratorExit:
        print("got GeneratorExit")
        return "ignored value"


g = close_returns()
next(g)
print(g.close())

# close() on a generator that never started does nothing visible.
g = with_finally()
g.close()
print("closed unstarted")


# StopIteration raised inside a generator becomes RuntimeError.
def leaks_stop():
    yield 1
    raise StopIteration("inner")


g = leaks_stop()
next(g)
try:
    next(g)
except RuntimeError as e:
    print(type(e).__name__, e)


# Re-entering a running generator.
def reenter():
    yield next(me)

me = reenter()
try:
    next(me)
except ValueError:
    print("already executing: ValueError")


# yield from a generator: values, sends and the return value.
def inner():
    x = yield "i1"
    print("inner got", x)
    y = yield "i2"
    print("inner got", y)
    return x + y


def outer():
    r = yield from inner()
    print("inner returned", r)
    z = yield from [10, 20]
    print("list delegation gave", z)
    yield from range(2)
    yield from "ab"
    return "outer done"


g = outer()
print(next(g))
print(g.send(1))
print(g.send(2))
print(list(g))


def catch_all():
    x = yield from count(3)
    return x

print(list(catch_all()))
g = catch_all()
for _ in g:
    pass


# throw() into yield from passes the exception to the inner generator.
def inner_catches():
    try:
        yield "a"
    except KeyError:
        yield "inner caught KeyError"
    yield "b"


def delegator():
    yield from inner_catches()
    yield "after"


g = delegator()
print(next(g))
print(g.throw(KeyError))
print(list(g))


def inner_raises():
    yield 1
    yield 2


def delegator2():
    try:
        yield from inner_raises()
    except ZeroDivisionError:
        yield "outer caught"


g = delegator2()
next(g)
print(g.throw(ZeroDivisionError))


# close() on the outer closes the inner too.
def inner_fin():
    try:
        yield 1
        yield 2
    finally:
        print("inner finally")


def outer_fin():
    try:
        yield from inner_fin()
    finally:
        print("outer finally")


g = outer_fin()
next(g)
g.close()


# GeneratorExit thrown into a delegation re-raises in the outer generator.
def outer_ge():
    try:
        yield from inner_fin()
    except GeneratorExit:
        print("outer saw GeneratorExit")
        raise


g = outer_ge()
next(g)
try:
    g.throw(GeneratorExit)
except GeneratorExit:
    print("GeneratorExit propagated")


# yield from an object with __next__ (not a generator) and from an
# iterator class with send/throw.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n


def from_iter():
    r = yield from Countdown(3)
    yield ("result", r)


print(list(from_iter()))


# Generator state survives across try blocks and loops.
def nested():
    for i in range(3):
        try:
            try:
                yield i
            finally:
                yield "f%d" % i
        except ValueError:
            yield "v"


print(list(nested()))


# Exception raised by the generator body propagates to the consumer.
def faulty():
    yield 1
    1 // 0


try:
    for x in faulty():
        print("got", x)
except ZeroDivisionError:
    print("ZeroDivisionError from generator")


# Generators as arguments to builtins and in unpacking.
a, b, *c = count(6)
print(a, b, c)
print(sum(count(5)), max(count(4)), sorted(count(3), reverse=True))
print(dict(zip(count(3), "xyz")) == {0: "x", 1: "y", 2: "z"})


# An infinite generator consumed partly.
def naturals():
    n = 0
    while True:
        yield n
        n += 1


out = []
for v in naturals():
    if v > 4:
        break
    out.append(v)
print(out)


# Return inside try/finally in a generator.
def ret_finally():
    try:
        yield 1
        return "r"
    finally:
        print("cleanup")


print(list(ret_finally()))


# A generator suspended inside a with block: close() and throw() reach
# __exit__ with the exception; a normal end calls it with None.
class Res:
    def __init__(self, tag):
        self.tag = tag

    def __enter__(self):
        print("open", self.tag)
        return self

    def __exit__(self, et, ev, tb):
        print("close", self.tag, None if et is None else et.__name__)
        return False


def reader(tag):
    with Res(tag):
        yield 1
        yield 2


g = reader("a")
next(g)
g.close()
g = reader("b")
next(g)
try:
    g.throw(ValueError("stop"))
except ValueError:
    print("throw passed through __exit__")
print(list(reader("c")))


# A yield inside finally while closing is refused; the generator is done.
def yield_in_finally():
    try:
        yield 1
    finally:
        yield "cleanup"


g = yield_in_finally()
next(g)
try:
    g.close()
except RuntimeError:
    print("yield in finally on close: RuntimeError")


# Many generators alive at once keep their own state.
def step(g):
    try:
        return next(g)
    except StopIteration:
        return None


gens = [count(k) for k in range(5)]
for _ in range(2):
    print([step(g) for g in gens])


# A generator that delegates to itself indirectly through a chain.
def chain(depth):
    if depth:
        r = yield from chain(depth - 1)
        yield depth
        return r + depth
    yield 0
    return 0


g = chain(5)
print(list(g))
g = chain(4)
for v in g:
    pass
try:
    next(g)
except StopIteration as e:
    print("exhausted chain", e.value)


def sum_chain():
    total = yield from chain(4)
    return total


g = sum_chain()
try:
    while True:
        next(g)
except StopIteration as e:
    print("chain total", e.value)


# Delegation to objects that are not generators.
def g():
    try:
        yield from [1, 2, 3]
    finally:
        print("g finally")
x = g(); next(x); x.close(); print("closed")
x = g(); next(x)
try:
    x.throw(ValueError("into list delegation"))
except ValueError as e:
    print("came out:", e)
def h():
    try:
        yield from [1, 2]
    except KeyError:
        yield "handled in h"
x = h(); next(x)
print(x.throw(KeyError))
class WithThrow:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration(self.n)
        return self.n
    def send(self, v):
        return ("sent", v)
    def throw(self, e):
        return ("threw", type(e).__name__)
    def close(self):
        print("WithThrow closed")
def d():
    r = yield from WithThrow()
    print("result", r)
    yield "end"
x = d()
print(next(x), x.send(5), x.throw(ValueError("z")), next(x), next(x), next(x))
x = d(); next(x); x.close()
def g():
    try:
        yield 1
    except ValueError:
        yield "caught"
x = g()
try:
    x.throw(ValueError)
except ValueError:
    print("not caught by the body's own try")
def h():
    with open_cm():
        yield 1
class open_cm:
    def __enter__(self):
        print("enter")
    def __exit__(self, *a):
        print("exit")
x = h()
try:
    x.throw(KeyError)
except KeyError:
    print("with never entered")
x = h()
x.close()
print(list(x))
