# A deque extended with itself adds a copy of its items; changing a deque
# while iterating over it ends the iteration with RuntimeError.
import collections
d = collections.deque((1, 2, 3), 10)
d.extend(d)
print(list(d))
d = collections.deque((1, 2, 3), 4)
d.extend(d)
print(list(d))
d = collections.deque((), 3)
d.extend(d)
print(list(d))
for op in ('append', 'appendleft', 'pop', 'popleft'):
    d = collections.deque((1, 2, 3), 10)
    try:
        for x in d:
            if op.startswith('append'):
                getattr(d, op)(x)
            else:
                getattr(d, op)()
        print(op, 'no error', list(d))
    except RuntimeError as e:
        print(op, e, list(d))
d = collections.deque((1, 2, 3), 3)
it = iter(d)
print(next(it), list(it), list(d), len(d))
