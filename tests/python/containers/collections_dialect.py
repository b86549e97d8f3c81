# collections behaviour that is this dialect's own.
from collections import OrderedDict, deque, namedtuple


def message(fn, *args, **kw):
    try:
        fn(*args, **kw)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


# A deque with flags 1 refuses to drop items.
strict = deque((), 2, 1)
strict.append(1)
strict.append(2)
print(message(strict.append, 3), message(strict.appendleft, 3), list(strict))
print(message(deque((), 1).pop), message(deque, (), -1))
o = OrderedDict()
o["b"] = 1
o["a"] = 2
print(o, o == {"b": 1, "a": 2}, {"b": 1, "a": 2} == o)
print(message({}.move_to_end, "a"))
P = namedtuple("P", "a b")
print(message(P, 1), message(P, 1, c=2), message(P, 1, a=2), message(setattr, P(1, 2), "a", 3))
