# Dictionaries and their views. Iteration order is the table's, so
# everything that depends on it is sorted before printing.


def raises(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return type(e).__name__
    return "no error"


def show(d):
    return sorted(d.items(), key=repr)


d = dict(a=1, b=2)
d["c"] = 3
d.update({"d": 4}, e=5)
d.update([("f", 6), ["g", 7]])
print(show(d), len(d), "a" in d, "z" in d, d["c"], d.get("z"), d.get("z", 0))
print(d.setdefault("a", 100), d.setdefault("h"), d.pop("h"), d.pop("h", "gone"))
del d["g"]
k = d.popitem()
print(k in [("a", 1), ("b", 2), ("c", 3), ("d", 4), ("e", 5), ("f", 6)], len(d))
# Which entry goes is the table's choice; put it back.
d[k[0]] = k[1]
c = d.copy()
c["new"] = 1
print(len(d), len(c), c == d, dict(c) == c, d == d.copy())
print(sorted(d.keys()), sorted(d.values()), sorted(d.items()), sorted(d))
print(sorted(dict.fromkeys([1, 2, 3]).items()), sorted(dict.fromkeys("ab", 0).items()))
print(show(d | {"z": 26}), show(d), show({1: 2} | {1: 3}))
d |= {"q": 0}
print(show(d))
v = d.keys()
d["late"] = 1
print("late" in v, len(v), ("q", 0) in d.items(), 0 in d.values())
print({1: 2, 3: 4} == {3: 4, 1: 2}, {1: 2} == {1: 3}, {1: 2} != {1: 2}, {} == {}, {1: 1} == {1: 1, 2: 2})
d.clear()
print(d, len(d), bool(d))

# Many insertions and deletions: the table stays consistent.
big = {}
for i in range(200):
    big[i * 7] = i
for i in range(0, 200, 3):
    del big[i * 7]
for i in range(0, 200, 6):
    big[i * 7] = -i
print(len(big), sum(big.values()), sorted(big)[:5], all(big[i * 7] in (i, -i) for i in range(200) if i * 7 in big))
keys = {}
for w in "the quick brown fox jumps over the lazy dog".split():
    keys[w] = keys.get(w, 0) + 1
print(show(keys))

print(raises(lambda: {}["x"]), raises(lambda: {}.pop(1)), raises(lambda: {}.popitem()), raises(dict, [1]))
print(raises(dict, [(1, 2, 3)]), raises(lambda: {[]: 1}), raises(hash, {}), raises(dict, 1, 2))
try:
    {}[42]
except KeyError as e:
    print("KeyError", e.args)
