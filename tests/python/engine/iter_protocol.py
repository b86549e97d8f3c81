# Built-in consumers of user-defined iterables: objects with __iter__
# returning self or a generator, with only __getitem__, and iterators whose
# __next__ raises StopIteration. Each goes through list(), tuple(), sorted(),
# sum(), min(), max(), any(), all(), enumerate(), zip(), map(), "in",
# unpacking, star arguments and str.join().


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


class Evens:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        for i in range(self.n):
            yield 2 * i


class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError(i)
        return i * i


class Words:
    def __iter__(self):
        return iter(["b", "a", "c"])


for make in (lambda: Countdown(4), lambda: Evens(4), Squares):
    print(list(make()), tuple(make()), sorted(make()), sum(make()))
    print(min(make()), max(make()), any(make()), all(make()), 4 in make())
    print(list(enumerate(make())), list(zip(make(), "wxyz")), list(map(str, make())))
    a, *rest = make()
    print(a, rest, [v for v in make()])

print("".join(Words()), sorted(Words()), list(Words()))


def star(*args):
    return args


print(star(*Countdown(3)), star(*Evens(2), *Squares()))
print(dict(zip(Words(), Evens(3))) == {"b": 0, "a": 2, "c": 4})

# A consumer stops at the first error from the iterator and passes it on.
class Faulty:
    def __init__(self):
        self.i = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.i += 1
        if self.i == 3:
            raise KeyError("faulty")
        return self.i


for label, consume in (("list", list), ("tuple", tuple), ("sum", sum), ("sorted", sorted)):
    try:
        consume(Faulty())
    except KeyError:
        print(label, "passed on KeyError")
