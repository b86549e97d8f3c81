# Blocks left by break, continue, return and exceptions in every mix, many
# times over, so that a value-stack or block-stack imbalance shows up; and
# handler state that survives a generator's suspension.

class M:
    def __enter__(self): return self
    def __exit__(self, *a): return False

def churn(n):
    total = 0
    for i in range(n):
        for j in [1, 2, 3]:
            with M():
                try:
                    try:
                        if j == 1:
                            continue
                        if j == 3:
                            break
                        total += 1
                    finally:
                        total += 10
                except ValueError:
                    pass
    return total
print(churn(2000))

def ret_nested():
    for a in [1, 2]:
        for b in (3, 4):
            with M():
                for c in "xy":
                    try:
                        return (a, b, c)
                    finally:
                        pass
for _ in range(3000):
    r = ret_nested()
print(r)

def g():
    try:
        raise KeyError("k")
    except KeyError:
        yield 1
        raise
it = g()
print(next(it))
try:
    next(it)
except KeyError as e:
    print("reraised after resume", e.args)

def g2():
    try:
        raise KeyError("k")
    except KeyError:
        yield 1
        [][0]
it = g2()
next(it)
try:
    next(it)
except IndexError as e:
    print("context after resume", type(e.__context__).__name__)

def g3():
    for i in range(3):
        try:
            yield i
        except ValueError:
            yield "v%d" % i
it = g3()
print(next(it), it.throw(ValueError), next(it), it.throw(ValueError), next(it))

def deep_try(n):
    try:
        try:
            try:
                try:
                    try:
                        try:
                            1 // n
                        finally:
                            pass
                    except KeyError:
                        pass
                finally:
                    pass
            except IndexError:
                pass
        finally:
            pass
    except ZeroDivisionError:
        return "zde"
    return "ok"
print(deep_try(0), deep_try(1))

# exception in the middle of building a call/container
def boom():
    raise ValueError
for i in range(3000):
    try:
        x = [1, 2, (3, 4, {5: boom()})]
    except ValueError:
        pass
print("ok containers")
for i in range(3000):
    try:
        print(1, 2, *[3, boom()])
    except ValueError:
        pass
print("ok calls")
# exception inside a for loop over a generator closes nothing but the loop continues
def nums():
    yield 1
    yield 2
out = []
for i in range(1000):
    for n in nums():
        try:
            if n == 2:
                raise KeyError
        except KeyError:
            out.append(n)
print(len(out))
# with inside generator with break
def gw():
    for i in range(5):
        with M():
            if i == 3:
                break
            yield i
print(list(gw()))
# while loop with try/except/else/finally and continue in else
i = 0
res = []
while i < 6:
    i += 1
    try:
        if i % 3 == 0:
            raise ValueError
    except ValueError:
        res.append("e")
        continue
    else:
        if i == 5:
            continue
        res.append(i)
    finally:
        res.append("f")
print(res)


# Exceptions out of methods, special methods, star calls and builtins
# called in a loop: nothing is left behind on the interpreter stack.
class K:
    def boom(self, *a, **k):
        raise ValueError
    def __getitem__(self, i):
        raise KeyError
    def __add__(self, o):
        raise TypeError
k = K()
n = 0
for i in range(5000):
    try:
        k.boom(1, 2, x=3)
    except ValueError:
        n += 1
    try:
        k[i]
    except KeyError:
        n += 1
    try:
        k + 1
    except TypeError:
        n += 1
    try:
        f = k.boom
        f(*[1], **{"a": 2})
    except ValueError:
        n += 1
    try:
        list(map(k.boom, [1]))
    except ValueError:
        n += 1
def g():
    yield 1
    raise KeyError
for i in range(3000):
    try:
        for v in g():
            pass
    except KeyError:
        n += 1
print(n)
