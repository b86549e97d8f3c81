# Exception handling: nested handlers, finally with return/break/continue,
# re-raise, chaining, exceptions crossing calls.


def name(e):
    return None if e is None else type(e).__name__


# Nested handlers: the inner one does not match, the outer one does.
try:
    try:
        {}["missing"]
    except IndexError:
        print("wrong handler")
    finally:
        print("inner finally")
except LookupError as e:
    print("outer caught", name(e))

# Tuple of classes, and order of except clauses.
for exc in (ValueError, TypeError, KeyError, ZeroDivisionError):
    try:
        raise exc("x")
    except (ValueError, TypeError) as e:
        print("tuple", name(e))
    except LookupError as e:
        print("lookup", name(e))
    except Exception as e:
        print("generic", name(e))

# else runs only without an exception.
for v in (1, 0):
    try:
        r = 10 // v
    except ZeroDivisionError:
        print("zero")
    else:
        print("else", r)
    finally:
        print("finally", v)

# The as-name is deleted after the handler.
try:
    raise ValueError("gone")
except ValueError as err:
    pass
try:
    err
except NameError:
    print("as-name deleted")


# finally with return: the finally's return wins, swallowing an exception.
def ret_in_finally():
    try:
        raise ValueError("swallowed")
    finally:
        return "finally value"

print(ret_in_finally())


def ret_through_finally():
    log = []
    try:
        log.append("try")
        return log
    finally:
        log.append("finally")

print(ret_through_finally())


def ret_overrides():
    try:
        return "try"
    finally:
        return "finally"

print(ret_overrides())


# return through several finally blocks, innermost first.
def nested_finally():
    out = []
    try:
        try:
            try:
                return out
            finally:
                out.append(1)
        finally:
            out.append(2)
    finally:
        out.append(3)

print(nested_finally())


# break and continue through finally inside loops.
def loop_finally():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out

print(loop_finally())


def while_finally():
    out = []
    i = 0
    while True:
        i += 1
        try:
            try:
                if i % 2:
                    continue
                if i > 4:
                    break
            finally:
                out.append(-i)
        finally:
            out.append(i)
    return out

print(while_finally())


# break out of a for loop from inside an except clause and a finally.
def break_from_except():
    for i in range(3):
        try:
            raise KeyError(i)
        except KeyError:
            break
    return i

print(break_from_except())


def continue_in_except():
    out = []
    for i in range(3):
        try:
            1 // (i - 1)
        except ZeroDivisionError:
            out.append("z")
            continue
        out.append(i)
    return out

print(continue_in_except())


# return inside an except clause inside a loop inside a try.
def ret_from_except():
    try:
        for i in range(3):
            try:
                raise ValueError
            except ValueError:
                return "ret %d" % i
    finally:
        print("outer finally of ret_from_except")

print(ret_from_except())

# Bare raise re-raises the active exception.
try:
    try:
        raise ValueError("original")
    except ValueError:
        raise
except ValueError as e:
    print("re-raised", e)

# raise outside a handler.
try:
    raise
except RuntimeError:
    print("bare raise without active exception: RuntimeError")

# Raising a class, an instance, and a non-exception.
try:
    raise KeyError
except KeyError as e:
    print("class raised", name(e), e.args)
try:
    raise 5
except TypeError:
    print("raise 5: TypeError")


# Implicit chaining: __context__ is the exception being handled.
try:
    try:
        raise ValueError("first")
    except ValueError:
        raise TypeError("second")
except TypeError as e:
    print(name(e), name(e.__context__), name(e.__cause__), e.__suppress_context__)

# Explicit chaining with from.
try:
    try:
        raise ValueError("first")
    except ValueError as v:
        raise TypeError("second") from v
except TypeError as e:
    print(name(e), name(e.__context__), name(e.__cause__), e.__suppress_context__)

# from None suppresses the context.
try:
    try:
        raise ValueError("first")
    except ValueError:
        raise TypeError("second") from None
except TypeError as e:
    print(name(e), name(e.__cause__), e.__suppress_context__)

# No context when nothing was being handled.
try:
    raise OSError("alone")
except OSError as e:
    print(name(e.__context__))

# Context through finally and inside a function called from a handler.
def fails():
    raise IndexError("inner")

try:
    try:
        raise KeyError("k")
    except KeyError:
        fails()
except IndexError as e:
    print("context across call:", name(e.__context__))

try:
    try:
        raise KeyError("k")
    finally:
        pass
except KeyError as e:
    print("finally keeps", name(e), name(e.__context__))

# Re-raising the same exception does not make it its own context.
try:
    try:
        raise ValueError("same")
    except ValueError as e:
        raise e
except ValueError as e:
    print("own context?", e.__context__ is e)


# Exceptions crossing several calls.
def level3():
    raise ArithmeticError("deep")

def level2():
    try:
        level3()
    finally:
        print("level2 finally")

def level1():
    level2()

try:
    level1()
except ArithmeticError as e:
    print("caught", e)


# User exception classes and their hierarchy.
class AppError(Exception):
    pass

class DetailError(AppError):
    def __init__(self, code, text):
        super().__init__(code, text)
        self.code = code

try:
    raise DetailError(42, "detail")
except AppError as e:
    print(name(e), e.code, e.args, isinstance(e, Exception))

# An exception in a handler replaces the original; finally still runs.
def replace():
    try:
        raise ValueError
    except ValueError:
        raise KeyError("replacement")
    finally:
        print("finally after replacement")

try:
    replace()
except KeyError as e:
    print("replacement seen", name(e.__context__))

# Exception object attributes and str.
e = ValueError("a", 1)
print(e.args, len(e.args))
print(str(ValueError()) == "", str(ValueError("msg")))
try:
    raise StopIteration(7)
except StopIteration as s:
    print("StopIteration value", s.value)

# except with a non-matching base that is a tuple containing a subclass.
try:
    raise DetailError(1, "x")
except (KeyError, DetailError):
    print("tuple with user class")

# Catching BaseException subclasses that are not Exception.
try:
    raise KeyboardInterrupt
except Exception:
    print("wrong")
except BaseException as e:
    print("BaseException caught", name(e))

# A user __iter__ whose __next__ raises StopIteration ends a for loop.
class Three:
    def __init__(self):
        self.i = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.i += 1
        if self.i > 3:
            raise StopIteration
        return self.i

print([v for v in Three()])

# Exception raised in a loop body with the iterator on the stack.
def loop_raise():
    total = 0
    for a in range(10):
        for b in range(10):
            try:
                if a * b == 12:
                    raise ValueError(a, b)
            except ValueError as e:
                return e.args
            total += 1
    return total

print(loop_raise())

# Many handlers in sequence leave the stack clean.
n = 0
for i in range(200):
    try:
        try:
            raise ValueError(i)
        finally:
            n += 1
    except ValueError:
        n += 1
print(n)


# Jumps out of a running finally body abandon what it was doing.
def continue_in_finally():
    out = []
    for i in range(4):
        try:
            if i % 2:
                raise ValueError(i)
            out.append(i)
        finally:
            continue
    return out

print(continue_in_finally())


def break_cancels_return():
    for i in range(3):
        try:
            return "from try"
        finally:
            break
    return "after loop %d" % i

print(break_cancels_return())


def return_in_finally_after_break():
    for i in range(3):
        try:
            break
        finally:
            return "finally return %d" % i

print(return_in_finally_after_break())


def nested_loops_finally():
    out = []
    for i in range(3):
        for j in range(3):
            try:
                try:
                    if j == 1:
                        continue
                    if i == 1:
                        break
                    out.append((i, j))
                finally:
                    out.append("in")
            finally:
                out.append("out")
    return out

print(nested_loops_finally())


# A finally that raises replaces the pending exception and chains it.
try:
    try:
        raise KeyError("pending")
    finally:
        raise ValueError("from finally")
except ValueError as e:
    print("finally raised", e, "context", name(e.__context__))


# An exception inside an except clause from a native operation, and from
# a function called there, gets the handled exception as its context.
try:
    try:
        raise IndexError("first")
    except IndexError:
        {}["second"]
except KeyError as e:
    print("native error in handler:", name(e.__context__))


def deeper():
    return [][1]

try:
    try:
        raise OSError("first")
    except OSError:
        deeper()
except IndexError as e:
    print("called function in handler:", name(e.__context__))

# A context set near the raise is kept as the exception travels outwards.
def inner_chain():
    try:
        raise KeyError("inner handled")
    except KeyError:
        raise ValueError("inner raised")

try:
    try:
        raise OSError("outer handled")
    except OSError:
        inner_chain()
except ValueError as e:
    print("kept:", name(e.__context__))

# After a handler has finished there is no context any more.
try:
    raise KeyError
except KeyError:
    pass
try:
    raise ValueError("later")
except ValueError as e:
    print("stale context:", name(e.__context__))


# Exceptions from __enter__ and __exit__.
class BadEnter:
    def __enter__(self):
        raise RuntimeError("enter failed")

    def __exit__(self, *a):
        print("exit must not run")


class BadExit:
    def __enter__(self):
        return self

    def __exit__(self, et, ev, tb):
        raise KeyError("exit failed")


try:
    with BadEnter():
        print("body must not run")
except RuntimeError as e:
    print("from __enter__:", e)

try:
    with BadExit():
        pass
except KeyError:
    print("from __exit__ after a clean body")

try:
    with BadExit():
        raise ValueError("body")
except KeyError as e:
    print("from __exit__ while handling:", name(e.__context__))


# except clauses naming something that is not an exception class; return
# in else; with blocks left by continue and break in a while loop.
class open_cm:
    def __enter__(self):
        return self
    def __exit__(self, *a):
        print("exit")

for clause in (5, (KeyError, 5), "x"):
    try:
        try:
            raise ValueError("v")
        except clause:
            print("matched?!")
    except TypeError:
        print("bad except clause: TypeError")
class NotExc:
    pass
try:
    try:
        raise ValueError
    except NotExc:
        print("matched?!")
except TypeError:
    print("non-exception class: TypeError")
except ValueError:
    print("non-exception class: ValueError passes")
def ret_in_else():
    try:
        pass
    except ValueError:
        return "except"
    else:
        return "else"
    finally:
        print("finally before else return")
print(ret_in_else())
i = 0
out = []
while i < 5:
    i += 1
    with open_cm():
        if i == 2:
            continue
        if i == 4:
            break
        out.append(i)
print(out)
