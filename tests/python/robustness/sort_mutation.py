# A sort whose comparisons change or read the list: the list looks empty
# meanwhile, and a change ends the sort in ValueError.


class K:
    def __init__(self, v, action):
        self.v = v
        self.action = action

    def __lt__(self, other):
        if self.action == 'clear':
            l[:] = []
        elif self.action == 'print':
            print(*l, end='')
        elif self.action == 'append':
            l.append(K(0, None))
            l.pop()
        return self.v < other.v


for action in ('clear', 'print', 'append', None):
    l = [K(i % 3, action) for i in range(4)]
    try:
        l.sort()
        print(action, 'sorted', [k.v for k in l])
    except ValueError as e:
        print(action, 'ValueError', e)
