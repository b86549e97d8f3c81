# Functions with long signatures made, called, dropped and made again (the
# new code often lands where the old one was): each call binds by the
# signature of the function it calls.
import gc

shapes = [
    "def f(a, b, c, d=4): return (a, b, c, d)",
    "def f(a, b, c, d, e=5, *rest): return (a, b, c, d, e, rest)",
    "def f(a, b=2, *, c=3, d): return (a, b, c, d)",
    "def f(a, b, c, d, e, f, g=7, **kw): return (a, b, c, d, e, f, g, sorted(kw.items()))",
    "def f(w, x, y, z):\n    def g(): return w + z\n    return (w, x, y, z, g())",
]
calls = [
    lambda f: f(1, 2, 3),
    lambda f: f(1, 2, 3, 4),
    lambda f: f(1, d=4),
    lambda f: f(1, 2, 3, 4, 5, 6, q=9),
    lambda f: f(1, 2, 3, 4),
]
for round in range(40):
    for i in range(len(shapes)):
        k = (i + round) % len(shapes)
        g = {}
        exec(shapes[k], g)
        f = g["f"]
        for c in range(len(calls)):
            try:
                r = calls[c](f)
            except TypeError:
                r = "TypeError"
            if round in (0, 39):
                print(round, k, c, r)
        del f, g
        gc.collect()
print("done")
