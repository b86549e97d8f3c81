# The iteration order of large dicts and sets of string keys is the table
# order: placement by the one-byte string hash, linear probing, the deletion
# rule and the size sequence. The expected output was recorded from the
# plain probing tables; any change of placement shows up as a different
# signature.


def keys_for(n, tag="k"):
    return ["%s%04d_%s" % (tag, i, "abcdefgh"[i % 8]) for i in range(n)]


def fresh(s):
    return "".join([s[:2], s[2:]])


def code(k):
    if isinstance(k, str):
        return "knm".index(k[0]) * 100000 + int(k[1:5])
    if isinstance(k, int):
        return 1000000 + k
    return 2000000


def show(label, d):
    s = 0
    first = []
    for k in d:
        c = code(k)
        s = (s * 31 + c) % 1000000007
        if len(first) < 8:
            first.append(c)
    print(label, len(d), first, s)


for n in (64, 256, 300, 700, 900):
    keys = keys_for(n)
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    show("built %d" % n, d)
    for k in keys[::3]:
        del d[fresh(k)]
    show("deleted %d" % n, d)
    for i, k in enumerate(keys[::6]):
        d[fresh(k)] = -i
    for k in keys_for(n // 4, "n"):
        d[k] = k
    show("readded %d" % n, d)
    d.pop(fresh(keys[1]), None)
    d.setdefault(fresh(keys[3]), 33)
    print("popitem", [code(d.popitem()[0]) for _ in range(5)])
    show("popped %d" % n, d)
    show("copy %d" % n, d.copy())
    show("fromkeys %d" % n, dict.fromkeys(keys))
    u = {}
    u.update(d)
    show("update %d" % n, u)
    u = None
    s = set(keys)
    for k in keys[::4]:
        s.discard(fresh(k))
    show("set %d" % n, s)
    s = None
    d = keys = None

d = {}
for i in range(600):
    d[i] = i
for k in keys_for(600, "m"):
    d[k] = k
show("mixed", d)
del d[4.0]
d[(1, 2)] = "t"
d[2.5] = "f"
for k in keys_for(600, "m")[::2]:
    del d[fresh(k)]
show("mixed deleted", d)
for k in keys_for(300, "m"):
    d[k] = 1
show("mixed readded", d)
