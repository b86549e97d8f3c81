# Source nested deeper than the machine stack allows ends in an error
# (RuntimeError from the stack check, or MemoryError), never in a crash, and
# the interpreter compiles and runs normally afterwards.


def nested(kind, n):
    if kind == 'call':
        return 'x = ' + 'f(' * n + '1' + ')' * n + '\n'
    if kind == 'try':
        src = ''
        for i in range(n):
            src += ' ' * i + 'try:\n'
        src += ' ' * n + 'x = 1\n'
        for i in reversed(range(n)):
            src += ' ' * i + 'except:\n' + ' ' * (i + 1) + 'pass\n'
        return src
    if kind == 'subscript':
        return 'x = ' + 'a[' * n + '0' + ']' * n + '\n'
    if kind == 'conditional':
        return 'x = ' + '1 if y else (' * n + '2' + ')' * n + '\n'
    if kind == 'block':
        return ''.join(' ' * i + 'if y:\n' for i in range(n)) + ' ' * n + 'x = 1\n'
    if kind == 'lambda':
        return 'x = ' + 'lambda a=(' * n + '1' + '): a' * n + '\n'
    if kind == 'not':
        return 'if ' + 'not ' * n + 'y:\n    pass\n'
    if kind == 'tuple target':
        return '(' * n + 'a,' + '),' * n + ' = 1\n'
    if kind == 'with':
        return 'with ' + ', '.join(['c'] * n) + ':\n    pass\n'


for kind in ('call', 'try', 'subscript', 'conditional', 'block', 'lambda', 'not', 'tuple target', 'with'):
    for n in (20, 150, 300, 600):
        try:
            compile(nested(kind, n), 'deep', 'exec')
        except (RuntimeError, MemoryError, SyntaxError):
            pass
    print(kind, 'ended cleanly')
exec('def g(n):\n    return n * 2\nprint(g(21))')
