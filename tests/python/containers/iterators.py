# enumerate, filter, map, zip, reversed, and objects iterated through
# __getitem__ or __reversed__.


def raises(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return type(e).__name__
    return "no error"


print(list(enumerate("ab")), list(enumerate([7, 8], 5)), list(enumerate([1], start=-1)))
print(list(filter(None, [0, 1, "", "x", None, []])), list(filter(lambda v: v % 2, range(7))))
print(list(map(lambda v: v * v, range(4))), list(map(lambda x, y: x + y, [1, 2, 3], (10, 20))))
print(list(zip()), list(zip([1, 2, 3], "xy")), list(zip(range(2), range(5), range(3))))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed(range(3))), list(reversed("abc")))


class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10

    def __len__(self):
        return 3


class Back:
    def __reversed__(self):
        return iter("zyx")


print(list(Seq()), list(reversed(Seq())), list(reversed(Back())), 20 in Seq())
e = enumerate([1, 2])
print(next(e), next(e), raises(next, e))
z = zip([1], [2])
print(iter(z) is z, next(z), raises(next, z))
print(raises(map, abs), raises(reversed, iter([1])), raises(enumerate))
