# Runaway recursion of every kind ends in RuntimeError (RecursionError is a
# subclass of it in CPython), and the interpreter keeps working afterwards.
# The depth reached differs between implementations, so it is not printed.


def works():
    # A modest recursion and some exception handling, run after each failure.
    def depth(n):
        return 0 if n == 0 else 1 + depth(n - 1)
    try:
        try:
            raise KeyError
        finally:
            r = depth(8)
    except KeyError:
        pass
    return r


def attempt(label, fn):
    try:
        fn()
        print(label, "finished?!")
    except RuntimeError:
        print(label, "RuntimeError", works())


def plain():
    def down(n):
        return down(n + 1) + 1
    down(0)


def mutual():
    def ping(n):
        return pong(n + 1)

    def pong(n):
        return ping(n + 1)
    ping(0)


def with_handlers():
    def deep(n):
        try:
            return deep(n + 1)
        finally:
            n += 1
    deep(0)


def through_except():
    def deep(n):
        try:
            raise ValueError(n)
        except ValueError:
            deep(n + 1)
    deep(0)


def via_method():
    class Node:
        def visit(self):
            return self.visit()
    Node().visit()


def via_getattr():
    class Broken:
        def __getattr__(self, name):
            return self.missing_too
    Broken().anything


def via_init():
    class Self:
        def __init__(self):
            self.child = Self()
    Self()


def via_builtin():
    def again(v):
        return list(map(again, [v]))
    again(1)


def via_operator():
    class Loop:
        def __add__(self, other):
            return self + other
    Loop() + 1


def via_generator_delegation():
    def runaway():
        yield from runaway()
    next(runaway())


def via_generator_next():
    def runaway():
        yield next(runaway())
    list(runaway())


def via_generator_loop():
    def runaway():
        for v in runaway():
            yield v
        yield 1
    for v in runaway():
        pass


def via_lambda():
    f = lambda n: f(n + 1)
    f(0)


for fn in (plain, mutual, with_handlers, through_except, via_method, via_getattr,
           via_init, via_builtin, via_operator, via_generator_delegation,
           via_generator_next, via_generator_loop, via_lambda):
    attempt(fn.__name__, fn)


# A second round: the limits are still enforced and nothing leaked.
for fn in (plain, via_generator_delegation, via_generator_loop):
    attempt(fn.__name__, fn)
print("done", works())
