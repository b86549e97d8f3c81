# List behaviour that is this dialect's own: stepped slice stores, messages,
# and the unstable sort.


def message(fn):
    try:
        fn()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


def stepped_store():
    a = [1, 2, 3, 4]
    a[::2] = [0, 0]


def stepped_delete():
    a = [1, 2, 3, 4]
    del a[::-1]


print(message(stepped_store))
print(message(stepped_delete))
print(message(lambda: [].pop()))
print(message(lambda: [1, 2][-3]))
print(message(lambda: [1].index(5)))
key = "x"
print(message(lambda: [1][key]))
print(message(lambda: (1, 2, 3)[::2]))
# Equal keys may come out in any order: this is the order the quicksort
# gives.
pairs = [(1, "a"), (0, "b"), (1, "c"), (0, "d"), (1, "e"), (0, "f")]
pairs.sort(key=lambda p: p[0])
print(pairs)
calls = []
n = [3, 1, 2, 9, 7, 5, 8, 6, 4, 0]
n.sort(key=lambda v: calls.append(v) or v)
# The key runs for every comparison, not once per item.
print(n, len(calls) > len(n))
