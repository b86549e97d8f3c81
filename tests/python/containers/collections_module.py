# collections: namedtuple, deque and OrderedDict, in the parts where this
# dialect and CPython agree.
from collections import OrderedDict, deque, namedtuple


def raises(fn, *args, **kw):
    try:
        fn(*args, **kw)
    except Exception as e:
        return type(e).__name__
    return "no error"


Point = namedtuple("Point", "x y z")
p = Point(1, z=3, y=2)
print(p, p.x, p.y, p.z, p[0], p[-1], p[1:], len(p), list(p), p == (1, 2, 3), (1, 2, 3) == p)
print(isinstance(p, tuple), p + (4,), p.index(2), p.count(1), hash(p) == hash((1, 2, 3)))
Pair = namedtuple("Pair", ["a", "b"])
x, y = Pair(5, 6)
print(Pair(b=1, a=0), x, y)
print(raises(Pair, 1), raises(Pair, 1, 2, 3), raises(Pair, 1, c=2), raises(Pair, 1, a=2))
print(raises(setattr, p, "x", 0))

d = deque((), 3)
for v in range(5):
    d.append(v)
print(list(d), len(d), bool(d))
d.appendleft(9)
print(list(d), d.pop(), d.popleft(), list(d))
d.extend([7, 8, 9])
print(list(d), [v * 2 for v in d])
e = deque([1, 2], 5)
print(e.popleft(), e.pop(), len(e), bool(e), raises(e.pop), raises(e.popleft))

o = OrderedDict()
o["z"] = 1
o["a"] = 2
o["m"] = 3
print(list(o), list(o.items()), list(o.values()))
o.move_to_end("z")
o.move_to_end("m", last=False)
print(list(o))
print(o.popitem(), list(o))
del o["m"]
o["b"] = 5
print(list(o.items()), o == OrderedDict([("a", 2), ("b", 5)]), o == OrderedDict([("b", 5), ("a", 2)]))
print(list(OrderedDict.fromkeys("cab")), isinstance(o, dict), raises(o.move_to_end, "nope"))
print(list(OrderedDict(b=1, a=2).items()) in ([("b", 1), ("a", 2)], [("a", 2), ("b", 1)]))
