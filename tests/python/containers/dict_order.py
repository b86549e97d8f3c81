# Dicts and sets iterate in table order: fixed by the table sizes, linear
# probing from hash % size, and deletions that leave an empty slot when the
# next one is empty. Small ints hash to themselves, strings by their
# interned-string hash.
d = {}
for k in [5, 17, 3, 29, 11, 8, 1, 40, 22]:
    d[k] = k * 10
print(d)
for k in [17, 8, 40]:
    del d[k]
print(d)
for k in [6, 17, 100]:
    d[k] = -k
print(d, list(d), list(d.values()))
w = {}
for k in ["apple", "banana", "cherry", "date", "elder", "fig"]:
    w[k] = len(k)
print(w)
del w["cherry"]
del w["apple"]
w["grape"] = 5
print(w, end=" ")
print(w.popitem(), w)
s = set()
for k in [10, 3, 7, 20, 1]:
    s.add(k)
print(s, end=" ")
print(s.pop(), s)
