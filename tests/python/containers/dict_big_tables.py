# Large dicts of string keys (heap strings, interned names, mixed with
# small ints and other keys): lookups, deletes, re-adds, growth, copies and
# the dict methods agree with what the keys hold, at sizes around and well
# past 256 slots. Only order-free facts are printed; dict_big_order checks
# the iteration order.


def keys_for(n, tag="k"):
    return ["%s%04d_%s" % (tag, i, "abcdefgh"[i % 8]) for i in range(n)]


def fresh(s):
    # An equal string that is a different object.
    return "".join([s[:2], s[2:]])


def check(d, ref, label):
    bad = 0
    for k, v in ref.items():
        if isinstance(k, str):
            k2 = fresh(k)
        else:
            k2 = k
        if k2 not in d or d[k2] != v or d.get(k2, "missing") != v:
            bad += 1
    missing = 0
    for k in list(ref)[:50]:
        if isinstance(k, str) and (k + "?") in d:
            missing += 1
    print(label, len(d), len(d) == len(ref), bad, missing, d == ref, ref == d)


for n in (64, 256, 300, 700, 900):
    keys = keys_for(n)
    d = {}
    ref = {}
    for i, k in enumerate(keys):
        d[k] = i
        ref[k] = i
    check(d, ref, "built %d" % n)
    # Delete every third key, then look everything up.
    for k in keys[::3]:
        del d[fresh(k)]
        del ref[k]
    check(d, ref, "deleted %d" % n)
    # Re-add some, add new ones (the table may grow), overwrite others.
    for i, k in enumerate(keys[::6]):
        d[fresh(k)] = -i
        ref[k] = -i
    for k in keys_for(n // 4, "n"):
        d[k] = k
        ref[k] = k
    for k in keys[1::5]:
        d[fresh(k)] = "over"
        ref[k] = "over"
    check(d, ref, "readded %d" % n)
    # pop, setdefault, popitem.
    print("pop", d.pop(fresh(keys[1]), None) == ref.pop(keys[1], None), d.pop("absent", 7))
    print("setdefault", d.setdefault(fresh(keys[3]), 33) == ref.setdefault(keys[3], 33), d.setdefault("zz", 1))
    ref["zz"] = 1
    for _ in range(5):
        k, v = d.popitem()
        print("popitem ok", ref.pop(k) == v, k in d)
    check(d, ref, "popped %d" % n)
    # A key both hold (the same one on both sides: popitem's choice differs).
    ck = min(k for k in ref if isinstance(k, str))
    c = d.copy()
    c[fresh(ck)] = "copy"
    print("copy", c == d, len(c), c[ck], d.get(ck) != "copy")
    check(c, dict(ref, **{ck: "copy"}), "copy %d" % n)
    c = None
    e = dict.fromkeys(keys, 0)
    print("fromkeys", len(e), all(e[fresh(k)] == 0 for k in keys))
    e = None
    u = {}
    u.update(d)
    print("update", u == d, u == ref)
    u = None
    d.clear()
    print("cleared", len(d), keys[0] in d)
    d[keys[0]] = 1
    print("after clear", d[fresh(keys[0])], len(d))
    d = ref = keys = None

# Mixed keys in a large table: small ints, strings, then keys of other
# kinds (floats equal to ints, tuples, None, bools).
d = {}
ref = {}
for i in range(600):
    d[i] = i
    ref[i] = i
for k in keys_for(600, "m"):
    d[k] = k
    ref[k] = k
check(d, ref, "mixed")
print(d[1.0], d.get(2.0), 3.0 in d, d[True])
del d[4.0]
del ref[4]
d[(1, 2)] = "t"
ref[(1, 2)] = "t"
d[None] = "none"
ref[None] = "none"
d[2.5] = "f"
ref[2.5] = "f"
check(d, ref, "mixed others")
for k in keys_for(600, "m")[::2]:
    del d[fresh(k)]
    del ref[k]
check(d, ref, "mixed deleted")
print(4 in d, d.get(5.0), d[(1, 2)], d[None], d[2.5])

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
g = globals()
for i in range(400):
    g["glob_%d" % i] = i
print("globals", glob_7, g[fresh("glob_399")], "glob_400" in g)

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
