# Binding errors of functions with longer signatures (more parameters,
# defaults) and of bound methods and closures, where a call of the wrong
# size must fail with the same message whichever way it is bound. The error
# texts are this interpreter's own, hence the .exp file.


def f5d(a, b, c, d=4, e=5):
    return a


def f9(a, b, c, d, e, f, g, h, i):
    return a


class K:
    def m4d(self, a, b, c=30, d=40):
        return a


def make_closure(p):
    def inner(a, b, c=3):
        return p
    return inner


def check(label, fn, *args):
    try:
        fn(*args)
        print(label, len(args), "no error")
    except TypeError as e:
        print(label, len(args), e)


bound = K().m4d
closure = make_closure(1)
for label, fn, counts in [("f5d", f5d, (0, 2, 6)), ("f9", f9, (0, 8, 10)), ("bound", bound, (0, 1, 5)),
                          ("closure", closure, (0, 1, 4)), ("K.m4d", K.m4d, (0, 2, 6))]:
    for n in counts:
        check(label, fn, *range(n))
# The same calls written out, so each goes through its own call opcode.
for thunk in (lambda: f5d(1, 2), lambda: f9(1), lambda: bound(1), lambda: bound(1, 2, 3, 4, 5),
              lambda: closure(1, 2, 3, 4), lambda: K().m4d()):
    try:
        thunk()
    except TypeError as e:
        print(e)
