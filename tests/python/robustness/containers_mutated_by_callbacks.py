# Dicts, sets and OrderedDicts whose keys' __repr__, __hash__ or __eq__
# change the container while the container's own code runs: the results
# may vary, but nothing reads or frees a table that is gone.
from collections import OrderedDict

D = {}


class R:
    def __repr__(self):
        D.clear()
        [bytes(240) for i in range(300)]
        return 'R'


for i in range(20):
    D[i] = i
D[R()] = 'v'
print(D)
print(D)

for kind in (dict, set):
    C = kind()

    class H:
        def __hash__(self):
            C.clear()
            return 1

    if kind is dict:
        C[1] = 2
        C[H()] = 0
        C.update({i: i for i in range(30)})
    else:
        C.add(1)
        C.add(H())
        C.update(set(range(30)))
    print(kind.__name__, 'updated', len(C) <= 31)

od = OrderedDict()


class E:
    def __init__(self, clear):
        self.clear = clear

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if self.clear:
            od.clear()
            [bytes(100) for i in range(50)]
        return False


def fill():
    od.clear()
    for i in range(10):
        od['k%d' % i] = i
    od[E(False)] = 'e'


for action in ('del', 'get', 'move', 'set', 'in', 'pop'):
    fill()
    try:
        k = E(True)
        if action == 'del':
            del od[k]
        elif action == 'get':
            od[k]
        elif action == 'move':
            od.move_to_end(k)
        elif action == 'set':
            od[k] = 1
        elif action == 'in':
            k in od
        else:
            od.pop(k)
    except KeyError:
        pass
    print(action, 'done', len(od) <= 12)


class Q:
    def __hash__(self):
        return 1

    def __eq__(self, other):
        P.clear()
        return False


P = {}
P[Q()] = 1
P[Q()] = 2
P[Q()] = 3
print(len(P) <= 3)
P = set()
P.add(Q())
P.add(Q())
print(len(P) <= 2)


# List searches whose comparison empties the list and refills the heap: the
# place found is gone by the time it would be removed.
class Emptier:
    def __eq__(self, other):
        L.clear()
        [bytes(240) for i in range(300)]
        return True


for op in ('remove', 'index', 'count', 'in'):
    L = list(range(8))
    if op == 'remove':
        L.remove(Emptier())
    elif op == 'index':
        print(L.index(Emptier()))
    elif op == 'count':
        print(L.count(Emptier()))
    else:
        print(Emptier() in L)
    print(op, L)
print('end')
