# print() with its keyword arguments, and repr() of the basic kinds.
print()
print(1, 2, 3)
print(1, 2, sep='', end='')
print('|')
print('a', 'b', sep=' -- ', end='!\n')
print('x', None, True, sep=None, end=None)
print('no newline', end='')
print()
print('flushed', flush=True)
print(*[1, 2, 3], sep=',')

for v in [0, -7, 2**40, -2**70, True, False, None, 'it\'s', "q\"", 'tab\there', b'by\x00tes',
          (), (1,), (1, 'a'), [], [1, [2, [3]]], {}, {'k': [1]}, Ellipsis, NotImplemented]:
    print(repr(v), str(v))

class P:
    def __repr__(self):
        return 'P()'
    def __str__(self):
        return 'a P'

print(P(), repr(P()), [P()])
print(repr(repr('x')))
