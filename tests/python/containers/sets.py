# set and frozenset. Printed through sorted(): the table decides the order.


def raises(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return type(e).__name__
    return "no error"


def s(x):
    return sorted(x)


a = {1, 2, 3, 4}
b = set([3, 4, 5])
print(s(a | b), s(a & b), s(a - b), s(a ^ b), s(b - a))
print(s(a.union([9], (8,))), s(a.intersection([4, 1, 7], {1, 4})), s(a.difference([1], [2])))
print(s(a.symmetric_difference([4, 5, 5])), a.isdisjoint([7, 8]), a.isdisjoint([4]))
print({1, 2}.issubset([0, 1, 2]), a.issuperset(range(1, 4)), a.issuperset(range(5)))
print({3} < a, a < a, a <= a, a > {3}, {3, 4} >= a, {3, 4} == {4, 3}, {1} != {1}, 3 in a, 9 not in a)
print(frozenset({1, 2}) == {1, 2}, {1, 2} == frozenset({2, 1}), set() == frozenset())
c = set()
c.add(5)
c.add(5)
c.update([6], (7,))
c.discard(100)
c.remove(6)
print(s(c), len(c))
c |= {1}
c -= {7}
c &= {1, 5, 9}
c ^= {5, 2}
print(s(c))
c.intersection_update([1, 2, 3])
c.difference_update([3])
c.symmetric_difference_update([9, 9])
print(s(c), 9 in c)
p = c.copy()
popped = sorted([p.pop(), p.pop(), p.pop()])
print(popped, len(p), raises(p.pop), raises(c.remove, 100))
c.clear()
print(c, len(c), bool(c), set(), frozenset())

f = frozenset([1, 2, 1])
g = f
f |= {3}
print(s(f), s(g), f is g, type(f | {4}).__name__, type({4} | f).__name__)
print(hash(frozenset([1, 2])) == hash(frozenset([2, 1])), {frozenset([1]): "x"}[frozenset([1])])
print(raises(hash, set()), raises(lambda: {[]}), raises(lambda: a | [1]), raises(lambda: {}.x))
print(frozenset(), frozenset([5]), {7}, sorted({x % 3 for x in range(10)}))
