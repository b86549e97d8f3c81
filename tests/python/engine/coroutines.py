# Coroutines driven by hand: await on an object with __await__, on another
# coroutine, send/throw/close on the outermost one.

class Awaitable:
    def __await__(self):
        x = yield "suspended"
        return ("awaited", x)

async def inner():
    v = await Awaitable()
    return v

async def outer():
    r = await inner()
    return r + ("outer",)

c = outer()
print(type(c).__name__)
print(c.send(None))
try:
    c.send(5)
except StopIteration as e:
    print(e.value)

async def raiser():
    await Awaitable()
    raise ValueError("coro")

c = raiser()
c.send(None)
try:
    c.send(None)
except ValueError as e:
    print("coroutine raised", e)

c = outer()
c.send(None)
try:
    c.throw(KeyError("thrown"))
except KeyError as e:
    print("thrown into coroutine", e.args)
c = outer()
c.send(None)
c.close()
print("closed coroutine")
