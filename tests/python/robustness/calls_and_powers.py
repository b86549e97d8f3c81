# A * argument may follow keyword arguments (positional values, * ones
# included, are evaluated first); zero to a negative power raises.


def f(*a, **k):
    print(a, sorted(k.items()))


def p(v):
    print('eval', v)
    return v


f(x=p(1), *p([2, 3]))
f(p(0), x=p(1), *p([2]), y=p(3), *p([4]), **p({'z': 5}))


class A:
    def m(self, *a, **k):
        print(a, k)


A().m(x=1, *[2, 3])
for src in ["f(a=1, 2)", "f(**k, *a)", "f(**k, 1)", "f(x=1, *a, 3)", "f(x=1, *a)", "f(*a, x=1, **k)"]:
    try:
        compile(src, "s", "exec")
        print(src, "compiles")
    except SyntaxError:
        print(src, "SyntaxError")

for thunk in [lambda: 0 ** -1, lambda: pow(0, -2), lambda: 0 ** -(2 ** 40), lambda: 0.0 ** -1, lambda: 2 ** -1,
              lambda: (-2) ** -2, lambda: pow(0, 0), lambda: 0 ** 3]:
    try:
        print(thunk())
    except ZeroDivisionError as e:
        print('ZeroDivisionError')
x = 0
try:
    x **= -1
except ZeroDivisionError:
    print('in place: ZeroDivisionError')
