# Lists: methods, slicing, sorting, operators and errors.


def raises(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return type(e).__name__
    return "no error"


data = list(range(10))
steps = [None, 1, 2, 3, -1, -2, -4]
bounds = [None, 0, 3, -3, 9, 100, -100]
count = 0
for start in bounds:
    for stop in bounds:
        for step in steps:
            got = data[start:stop:step]
            # The same slice computed by hand.
            want = [data[i] for i in range(*slice(start, stop, step).indices(len(data)))]
            if got != want:
                print("slice mismatch", start, stop, step, got, want)
            count += 1
print("slices checked", count)

a = [5, 1, 4]
a.append(2)
a.extend((9, 0))
a.insert(0, 7)
a.insert(-1, 8)
a.insert(100, 6)
print(a, len(a), a.count(4), a.index(9), a.index(9, 2, 7))
print(a.pop(), a.pop(0), a.pop(-2), a)
a.remove(4)
a.reverse()
print(a, a[::-1], a[1:-1], a[::3])
b = a.copy()
b[1:3] = ["x", "y", "z"]
b[:0] = [0]
del b[-2:]
b[2] = "w"
del b[0]
print(a, b)
c = [1, 2, 3]
c[1:2] = c
print(c)
c += range(2)
c *= 2
print(c, [0] * 3, 3 * [1, 2], [1] * -1, [1, 2] + [3], [] * 10)
print([1, 2] < [1, 3], [1, 2] < [1, 2, 0], [2] > [1, 9], [1] == [1], [1] != [1], [] <= [])
print(3 in [1, 2, 3], 4 not in [1, 2, 3], bool([]), bool([0]))
a.clear()
print(a, len(a))

s = [4, 1, 3, 9, 7, 2, 8, 6, 5, 0]
s.sort()
print(s)
s.sort(reverse=True)
print(s)
s.sort(key=lambda v: (v % 3, v))
print(s)
words = ["pear", "Fig", "apple", "kiwi", "banana"]
words.sort(key=len, reverse=True)
print(words)
print(sorted(words), sorted(words, key=lambda w: w.lower()), sorted([3, 1, 2], reverse=True))

print(raises(lambda: [].pop()), raises(lambda: [1].pop(5)), raises(lambda: [1][1]))
print(raises(lambda: [1].index(2)), raises(lambda: [1].remove(2)), raises(lambda: [1][str(0)]))
print(raises(lambda: [1] + (2,)), raises(lambda: [1] < (2,)), raises(hash, []))
print(raises(lambda: [1, 2][::0]), raises(lambda: [1].sort(1)))
