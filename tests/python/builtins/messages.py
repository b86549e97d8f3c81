# The system's fixed messages reach the program byte for byte: compiler
# errors, formatted messages with names and numbers, errno texts.
def err(src):
    try:
        exec(src)
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)

for src in ['*a, *b = 1, 2', 'return 1', 'def f(a, a): pass', 'def f(a=1, b): pass',
            'del 1', 'f(**a, b)', 'break', 'nonlocal q', '(a for a in 1) = 1']:
    err(src)

for n in (2, 5, 13, 28, 30, 99):
    print(OSError(n, 'x'), '|', OSError(n))
try:
    [1, 2][5]
except IndexError as e:
    print(e)
try:
    (1).nope
except AttributeError as e:
    print(e)
try:
    int('12x')
except ValueError as e:
    print(e)
try:
    'abc'.index('z')
except ValueError as e:
    print(e, len(str(e)))
