# all, any, len, iter, next, sorted, enumerate-free iteration helpers.
print(all([]), all([1, 2]), all([1, 0]), any([]), any([0, 0]), any([0, 3]))

def gen(log):
    for v in [1, 0, 2]:
        log.append(v)
        yield v

log = []
print(all(gen(log)), log)
log = []
print(any(gen(log)), log)

print(len(''), len('héllo'), len(b'ab'), len([1, 2]), len((1,)), len({1: 2}), len(range(10)))

it = iter([10, 20])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('StopIteration')

def g():
    yield 1
    return 'done'

gi = g()
print(next(gi))
try:
    next(gi)
except StopIteration as e:
    print('stop value', e.args)

print(sorted([3, 1, 2]), sorted('cab'), sorted((5, -1, 3), reverse=True))
print(sorted(['bb', 'a', 'ccc'], key=len), sorted(['bb', 'a', 'ccc'], key=len, reverse=True))
src = [2, 1]
out = sorted(src)
print(src, out, out is src)
print(sorted({3: 'x', 1: 'y'}), sorted([]))

class Seq:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration
        return self.n

it = iter(Seq())
print(sum(Seq()), max(Seq()), sorted(Seq(), reverse=True), next(it), sum(it))
