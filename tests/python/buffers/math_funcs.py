# math: results within single precision (printed to 5 significant digits),
# integer results, exact functions, and the domain errors.
import math

def show(name, f, *args):
    try:
        r = f(*args)
    except Exception as e:
        print(name, args, type(e).__name__, e)
        return
    if isinstance(r, float):
        print(name, args, '%.5g' % r)
    else:
        print(name, args, r)

ARGS_1 = (0.0, 0.5, 1.0, -0.75, 2.0, 10.0, 123.25)
for name in ('sqrt', 'exp', 'log', 'cos', 'sin', 'tan', 'acos', 'asin', 'atan', 'fabs', 'radians', 'degrees'):
    f = getattr(math, name)
    for x in ARGS_1:
        if name in ('acos', 'asin') and abs(x) > 1:
            continue
        if name == 'exp' and x > 50:
            continue
        show(name, f, x)
for x, y in ((2.0, 3.0), (2.0, 0.5), (10.0, -2.0), (-2.0, 3.0), (0.0, 0.0), (1.5, 2.0)):
    show('pow', math.pow, x, y)
    show('atan2', math.atan2, x, y)
    show('copysign', math.copysign, x, -y)
    show('fmod', math.fmod, x + 7.0, y + 3.0)
for x, base in ((8.0, 2.0), (100.0, 10.0), (0.5, 4.0), (3.0, 0.5)):
    show('log', math.log, x, base)
print('%.5g %.5g' % (math.pi, math.e))

# Integer results.
for x in (2.5, -2.5, 0.0, -0.0, 7.0, -7.0, 0.999, 1e6, 3, -4, 2**40, True):
    print(x, math.floor(x), math.ceil(x), math.trunc(x), type(math.floor(x)).__name__)
for x in (float('inf'), -float('inf'), float('nan')):
    for f in (math.floor, math.ceil, math.trunc):
        try:
            f(x)
        except (OverflowError, ValueError) as e:
            print(type(e).__name__)

# Exact functions.
for x in (8.0, 0.0, -3.0, 0.375, 1e-3, 1048576.0):
    m, e = math.frexp(x)
    print(x, m, e, math.ldexp(m, e) == x)
print(math.ldexp(1.0, 10), math.ldexp(0.75, -2), math.ldexp(-1.5, 3))
for x in (2.5, -2.5, 3.0, -0.0, 0.125):
    print(x, math.modf(x))
for x in (0.0, 1.0, float('inf'), -float('inf'), float('nan')):
    print(x, math.isfinite(x), math.isinf(x), math.isnan(x))
print(math.sqrt(-0.0), math.copysign(1.0, -0.0), math.copysign(-2.0, 0.0), math.fabs(-0.0), math.sqrt(4), math.sqrt(True))
print(math.sqrt(float('inf')), math.log(float('inf')), math.isnan(math.sqrt(float('nan'))))

# Domain errors.
for name, args in (('sqrt', (-1.0,)), ('sqrt', (-1e-30,)), ('sqrt', (-float('inf'),)), ('log', (0.0,)),
                   ('log', (-1.0,)), ('log', (-0.0,)), ('log', (0.0, 2.0)), ('log', (-3, 10))):
    try:
        print(getattr(math, name)(*args))
    except ValueError as e:
        print(name, args, e)
for f, args in ((math.sqrt, ('x',)), (math.pow, (1.0,)), (math.floor, (None,)), (math.ldexp, (1.0, 1.5))):
    try:
        f(*args)
    except TypeError:
        print('TypeError', args)
