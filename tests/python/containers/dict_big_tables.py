# Large dicts of string keys (heap strings, interned names, mixed with
# small ints and other keys): lookups, deletes, re-adds, growth, copies and
# the dict methods agree with what the keys hold, at sizes around and well
# past 256 slots. Only order-free facts are printed; dict_big_order checks
# the iteration order. What each key should hold is kept in a list (a
# second dict of the same size would not fit in the board's heap).


def keys_for(n, tag="k"):
    return ["%s%04d_%s" % (tag, i, "abcdefgh"[i % 8]) for i in range(n)]


def fresh(s):
    # An equal string that is a different object.
    return "".join([s[:2], s[2:]])


class Model:
    # keys[i] should hold vals[i], or be absent when vals[i] is None. A
    # string key "k0012_e" is entry base["k"] + 12.
    def __init__(self):
        self.keys = []
        self.vals = []
        self.base = {}

    def add_keys(self, keys, tag):
        self.base[tag] = len(self.keys)
        self.keys.extend(keys)
        self.vals.extend([None] * len(keys))

    def index(self, k):
        if isinstance(k, str):
            return self.base[k[0]] + int(k[1:5])
        return self.base["int"] + k

    def __setitem__(self, k, v):
        self.vals[self.index(k)] = v

    def __getitem__(self, k):
        return self.vals[self.index(k)]

    def pop(self, k):
        i = self.index(k)
        v = self.vals[i]
        self.vals[i] = None
        return v


def check(d, m, label):
    present = bad = 0
    for k, v in zip(m.keys, m.vals):
        k2 = fresh(k) if isinstance(k, str) else k
        if v is None:
            bad += k2 in d
        else:
            present += 1
            bad += k2 not in d or d.get(k2, "missing") != v or d[k2] != v
    extra = 0
    for k, v in d.items():
        extra += m[k] != v
    miss = 0
    for k in m.keys[:50]:
        if isinstance(k, str):
            miss += (k + "?") in d
    print(label, len(d), len(d) == present, bad, extra, miss)


for n in (64, 256, 300, 700, 800):
    m = Model()
    keys = keys_for(n)
    m.add_keys(keys, "k")
    m.add_keys(keys_for(n // 4, "n"), "n")
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
        m[k] = i
    check(d, m, "built %d" % n)
    # Delete every third key, then look everything up.
    for k in keys[::3]:
        del d[fresh(k)]
        m[k] = None
    check(d, m, "deleted %d" % n)
    # Re-add some, add new ones (the table may grow), overwrite others.
    for i, k in enumerate(keys[::6]):
        d[fresh(k)] = -i
        m[k] = -i
    for k in m.keys[len(keys):]:
        d[k] = k
        m[k] = k
    for k in keys[1::5]:
        d[fresh(k)] = "over"
        m[k] = "over"
    check(d, m, "readded %d" % n)
    # pop, setdefault, popitem.
    print("pop", d.pop(fresh(keys[1]), None) == m.pop(keys[1]), d.pop("absent", 7))
    print("setdefault", d.setdefault(fresh(keys[3]), 33), d.setdefault(keys[4], 44))
    if m[keys[3]] is None:
        m[keys[3]] = 33
    for _ in range(5):
        k, v = d.popitem()
        print("popitem ok", m.pop(k) == v, k in d)
    check(d, m, "popped %d" % n)
    # A key both hold (the same one on both sides: popitem's choice differs).
    ck = keys[7] if m[keys[7]] is not None else keys[8]
    c = d.copy()
    c[fresh(ck)] = "copy"
    print("copy", c == d, len(c), c[ck], d.get(ck) != "copy")
    c, d = d, c
    m[ck], old = "copy", m[ck]
    check(d, m, "copy %d" % n)
    c, d = d, c
    m[ck] = old
    c = None
    e = dict.fromkeys(keys, 0)
    print("fromkeys", len(e), all(e[fresh(k)] == 0 for k in keys))
    e = None
    u = {}
    u.update(d)
    print("update", u == d, d == u)
    u = None
    d.clear()
    print("cleared", len(d), keys[0] in d)
    d[keys[0]] = 1
    print("after clear", d[fresh(keys[0])], len(d))
    d = m = keys = None

# Mixed keys in a large table: small ints, strings, then keys of other
# kinds (floats equal to ints, tuples, None, bools).
m = Model()
m.base["int"] = 0
m.keys.extend(range(450))
m.vals.extend([None] * 450)
m.add_keys(keys_for(450, "m"), "m")
d = {}
for i in range(450):
    d[i] = i
    m[i] = i
for k in m.keys[450:]:
    d[k] = k
    m[k] = k
check(d, m, "mixed")
print(d[1.0], d.get(2.0), 3.0 in d, d[True])
del d[4.0]
m[4] = None
check(d, m, "mixed float")
d[(1, 2)] = "t"
d[None] = "none"
d[2.5] = "f"
print(d[(1, 2)], d[None], d[2.5], len(d))
for k in (1, 2), None, 2.5:
    del d[k]
check(d, m, "mixed others")
d[None] = "none"
for k in m.keys[450::2]:
    del d[fresh(k)]
    m[k] = None
del d[None]
check(d, m, "mixed deleted")
print(4 in d, d.get(5.0), 4.0 in d)
d = m = None

# Interned names as keys: globals and instance members, looked up by
# strings built at run time.
class Bag:
    pass


b = Bag()
names = ["attr%d" % i for i in range(500)]
for i, nm in enumerate(names):
    setattr(b, nm, i)
print("members", all(getattr(b, fresh(nm)) == i for i, nm in enumerate(names)))
bd = b.__dict__
print("members dict", len(bd), bd[fresh(names[7])], fresh(names[9]) in bd, "attrx" in bd)
for nm in names[::2]:
    delattr(b, nm)
print("members deleted", len(b.__dict__), hasattr(b, names[2]), getattr(b, names[3]))
b = bd = names = None
g = globals()
for i in range(400):
    g["glob_%d" % i] = i
print("globals", glob_7, g[fresh("glob_399")], "glob_400" in g)
for i in range(0, 400, 2):
    del g["glob_%d" % i]
print("globals deleted", "glob_8" in g, g["glob_9"], glob_11)

# A key that is a str subclass instance, and one with its own equality.
class S(str):
    pass


class Eq:
    def __init__(self, s):
        self.s = s

    def __hash__(self):
        return hash(self.s)

    def __eq__(self, other):
        return other == self.s


d = {k: 1 for k in keys_for(400)}
d[S("sub")] = "sub"
print("subclass", d["sub"], d[S(keys_for(1)[0])])
d[Eq("eqkey")] = "eq"
print("own eq", d.get("eqkey"), d[Eq(keys_for(3)[2])], len(d))
