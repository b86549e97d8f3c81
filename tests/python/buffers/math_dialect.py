# math in single precision: what the board's library returns where a double
# library would raise, the bases log refuses, and the constants as stored.
import math

def attempt(name, *args):
    try:
        print(name, args, repr(getattr(math, name)(*args)))
    except Exception as e:
        print(name, args, type(e).__name__, e)

print(repr(math.pi), repr(math.e), math.pi == 3.1415927, repr(math.sqrt(2)), repr(math.sin(1)))
for name, args in (('exp', (1000.0,)), ('exp', (-1000.0,)), ('exp', (88.0,)), ('acos', (2.0,)), ('asin', (-1.5,)),
                   ('pow', (0.0, -1.0)), ('pow', (-8.0, 1.0 / 3)), ('pow', (10.0, 50.0)), ('fmod', (1.0, 0.0)),
                   ('fmod', (float('inf'), 2.0)), ('tan', (float('inf'),)), ('sin', (float('nan'),)),
                   ('log', (1.0, 1.0)), ('log', (1, 1)), ('log', (2.0, 0.0)), ('log', (2.0, -2.0)),
                   ('log', (8.0, 1.0)), ('log', (1.0, 8.0)), ('log', (float('nan'),)), ('sqrt', (float('nan'),)),
                   ('sqrt', (1e38,)), ('ldexp', (1.0, 200)), ('ldexp', (1.0, -200)), ('floor', (1e30,)),
                   ('frexp', (float('inf'),)), ('modf', (float('inf'),)), ('degrees', (math.pi,)),
                   ('radians', (180,)), ('sqrt', (2**200,)), ('floor', (2**100 + 0.5,))):
    attempt(name, *args)

# Every function at the edges of its domain.
EDGES = (float('inf'), -float('inf'), float('nan'), 0.0, -0.0, -1.0, 1.0, 3e38, -3e38, 1e-38, 2**100)
for name in ('sqrt', 'exp', 'log', 'cos', 'sin', 'tan', 'acos', 'asin', 'atan', 'ceil', 'fabs', 'floor', 'frexp',
             'modf', 'isfinite', 'isinf', 'isnan', 'trunc', 'radians', 'degrees'):
    row = []
    for x in EDGES:
        try:
            row.append(repr(getattr(math, name)(x)))
        except Exception as e:
            row.append(type(e).__name__)
    print(name, ' '.join(row))
for name in ('pow', 'atan2', 'copysign', 'fmod', 'log', 'ldexp'):
    row = []
    for x in EDGES[:6]:
        for y in (float('inf'), float('nan'), 0.0, -1.0, 2.0):
            if name == 'ldexp':
                y = int(y) if y == y and y - y == 0 else 10**6
            try:
                row.append(repr(getattr(math, name)(x, y)))
            except Exception as e:
                row.append(type(e).__name__)
    print(name, ' '.join(row))
