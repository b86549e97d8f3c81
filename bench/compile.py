# Compiling source text: builds a module of generated functions (about 6 KB
# of source, small enough for the board's heap) and compiles it repeatedly,
# then runs one of the functions to check the code is right.

def make_source(n):
    parts = []
    for i in range(n):
        parts.append(
            "def f%d(a, b=%d, *args, **kw):\n"
            "    x = a + b * %d\n"
            "    if x > 10:\n"
            "        return [i for i in range(x) if i %% 3]\n"
            "    while x < 0:\n"
            "        x += 1\n"
            "    return {'k': x, 'v': (a, b)}\n" % (i, i, i))
    return "".join(parts)


def main():
    src = make_source(36)
    code = None
    for _ in range(150):
        code = compile(src, "generated.py", "exec")
    g = {}
    exec(code, g)
    return len(src) + sum(g["f7"](1, 2)) + g["f0"](0, 0)["k"]


EXPECTED = 6381
# Repeated so that a run takes about a second of CPython time.
REPEAT = 4
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
