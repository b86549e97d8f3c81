# Tuples, ranges and slice objects.


def raises(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return type(e).__name__
    return "no error"


t = (1, 2, 3)
print(t, (1,), (), t + (4,), t * 2, 2 * (0,), t * 0, t * -1, t[1:], t[-1], t[:-5])
print(tuple(t) is t, tuple([1, 2]), tuple(range(3)), tuple("ab"), tuple({"k": 1}))
print(t.count(2), t.index(3), (1, 2, 1, 2).index(2, 2), t < (1, 2, 4), t >= (1, 2), t == (1, 2, 3))
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), len(t), bool(()), 2 in t)
print(raises(lambda: t[3]), raises(lambda: t.index(9)), raises(hash, ([],)), raises(lambda: t + [1]))
a, *b = t
print(a, b)

for r in [range(5), range(2, 8), range(10, 0, -3), range(0, 10, 3), range(5, 0), range(-2, -8, -2)]:
    print(r, len(r), list(r), list(reversed(r)), r[0] if r else None, r[-1] if r else None)
r = range(10, 0, -3)
print(r.start, r.stop, r.step, r[1:], list(r[1:]), list(r[::-1]), list(range(20)[3:15:4]))
print(4 in r, 5 in r, 13 in r, 1 in r, range(0) == range(4, 2), range(0, 3, 2) == range(0, 4, 2))
print(range(1, 2) == range(1, 9, 7), range(3) == range(4), sum(range(101)), list(range(3, -3, -1)))
print(raises(range, 0, 5, 0), raises(lambda: range(3)[3]), raises(range))

s = slice(None, None, -1)
print(s, s.indices(5), slice(3), slice(1, 2), slice(1, 2, 3).start)
for sl in [slice(-2, 100), slice(-100, -100), slice(10, -10, -2), slice(-1, -3, -1), slice(2, None, 3)]:
    print(sl.indices(5), sl.indices(0))
print(raises(lambda: slice(None, None, 0).indices(3)))
