# Generators driven by for loops, mixed with next(), send(), close() and
# exceptions: each way of resuming sees the same generator state.


def count(n):
    i = 0
    while i < n:
        got = yield i
        if got is not None:
            i = got
        i += 1
    return "end"


# A loop that breaks, then next() and send() go on where it stopped, and a
# second loop finishes it.
g = count(10)
for v in g:
    if v == 3:
        break
print("after break", next(g), g.send(6), list(g), list(g))


# A generator raising inside a loop: the loop's caller catches it, the
# generator is finished afterwards.
def failing():
    yield 1
    yield 2
    raise ValueError("inside")


g = failing()
seen = []
try:
    for v in g:
        seen.append(v)
except ValueError as e:
    print("caught", e, seen, list(g))


# StopIteration raised in a generator body becomes RuntimeError.
def stops():
    yield 1
    raise StopIteration


try:
    for v in stops():
        pass
except RuntimeError as e:
    print("runtime error:", e)


# A generator that iterates over itself is already running.
def selfish():
    yield 1
    for v in me:
        yield v


me = selfish()
try:
    for v in me:
        pass
except ValueError as e:
    print("value error:", e)


# try/finally inside the generator: a break leaves it suspended, close() runs
# the finally; exhausting it runs it too.
log = []


def guarded(n):
    try:
        for i in range(n):
            yield i
    finally:
        log.append("finally %d" % n)


g = guarded(5)
for v in g:
    if v == 1:
        break
log.append("broke")
g.close()
for v in guarded(2):
    log.append(v)
print(log)


# Nested generator pipelines with yield from, consumed by for loops, with
# an exception handled inside the pipeline.
def inner(n):
    for i in range(n):
        if i == 2:
            try:
                raise KeyError(i)
            except KeyError:
                yield -1
                continue
        yield i


def outer():
    yield from inner(4)
    for v in inner(3):
        yield v * 10
    return 99


print([v for v in outer()], sum(v for v in outer()))
total = 0
for v in outer():
    for w in inner(v if v > 0 else 1):
        total += w
print("total", total)


# Exceptions thrown into a generator that a for loop left suspended.
def catcher():
    while True:
        try:
            yield "ok"
        except TypeError as e:
            yield "caught " + str(e)


g = catcher()
for v in g:
    break
print(g.throw(TypeError("x")), next(g))
for v in g:
    print("loop", v)
    break


# Generators holding heap data across collections while driven by loops.
def words(k):
    stash = [str(i) * 3 for i in range(k)]
    for w in stash:
        yield w
    yield "".join(stash[:3])


out = []
for k in range(50):
    for w in words(k % 7 + 1):
        out.append(len(w))
print(sum(out), len(out))
