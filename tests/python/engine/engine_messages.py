# The interpreter's own error texts for names, calls, operators, attributes,
# classes and generators, plus pend_throw, which only this interpreter has.
# Texts differ from CPython's, hence the .exp file.


def show(label, fn):
    try:
        fn()
        print(label, "-> no error")
    except Exception as e:
        print(label, "->", type(e).__name__ + ":", e)


def unbound_local():
    v = v + 1


def undefined_name():
    return undefined_thing


def not_iterable():
    for _ in 5:
        pass


def reraise_nothing():
    raise


class C:
    pass


class WithProp:
    @property
    def ro(self):
        return 1

    wo = property(None, lambda self, v: None)


class EqOnly:
    def __eq__(self, other):
        return True


class InitValue:
    def __init__(self):
        return 1


class Parent:
    pass


class Child(Parent):
    pass


def add_property_later():
    Parent.p = property(lambda self: 1)


def layout_conflict():
    class X(list, dict):
        pass


def running():
    yield next(me)


me = running()


def fresh():
    yield 1


def ignores_exit():
    try:
        yield 1
    except GeneratorExit:
        yield 2


def leaks_stop():
    yield 1
    raise StopIteration


def exec_raise(v):
    raise v


def started(g):
    next(g)
    return g


show("unbound local", unbound_local)
show("undefined name", undefined_name)
show("call an int", lambda: 5())
show("iterate an int", not_iterable)
show("list + tuple", lambda: [1] + (2,))
show("negate a str", lambda: -"a")
show("raise 5", lambda: exec_raise(5))
show("bare raise", reraise_nothing)
show("instance attribute", lambda: C().missing)
show("class attribute", lambda: C.missing)
show("read-only property", lambda: setattr(WithProp(), "ro", 2))
show("unreadable property", lambda: WithProp().wo)
show("unhashable", lambda: hash(EqOnly()))
show("__init__ value", InitValue)
show("special after subclass", add_property_later)
show("layout conflict", layout_conflict)
show("super first arg", lambda: super(5, C()))
show("type args", lambda: type(1, 2))
show("NoneType()", lambda: type(None)())
show("checked self", lambda: list.append(5, 1))
show("object.__new__(int)", lambda: object.__new__(int))
show("issubclass(5, int)", lambda: issubclass(5, int))
show("builtin keyword", lambda: len(obj=[]))
show("builtin too few", lambda: getattr(C()))
show("builtin too many", lambda: getattr(C(), "a", 1, 2))
show("running generator", lambda: next(me))
show("send to fresh", lambda: fresh().send(1))
show("ignored close", lambda: started(ignores_exit()).close())
show("StopIteration inside", lambda: list(leaks_stop()))


# pend_throw queues an exception for the next resumption, in preference to
# a thrown one; it returns what was queued before.
def listener():
    while True:
        try:
            yield "ready"
        except Exception as e:
            yield "got " + type(e).__name__


g = listener()
print(next(g))
print(g.pend_throw(ValueError()))
print(type(g.pend_throw(KeyError())).__name__)
print(next(g))
print(next(g))
print(g.pend_throw(IndexError()))
print(g.throw(TypeError()))
