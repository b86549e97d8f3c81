# Exceptions crossing many Python-to-Python calls: the frames in between are
# left, the catching frame goes on with its locals intact (collections run
# while the traceback grows).
import sys


def leaf(n, tag):
    if n == 0:
        raise ValueError(tag)
    return leaf(n - 1, tag) + 1


def middle(k, depth):
    # Heap objects that only this frame refers to.
    words = [str(i) * 5 for i in range(k)]
    pairs = {w: len(w) for w in words}
    try:
        leaf(depth, "x" * k)
    except ValueError as e:
        caught = e.args[0]
    assert caught == "x" * k
    assert words == [str(i) * 5 for i in range(k)]
    assert sum(pairs.values()) == sum(len(w) for w in words)
    return len(words)


total = 0
for i in range(400):
    total += middle(i % 40 + 1, i % 25)
print("total", total)


# A handler in every other frame: each catches, adds its level and raises
# again; finally blocks run on the way out.
log = []


def nested(n):
    if n == 0:
        raise KeyError("bottom")
    try:
        return nested(n - 1)
    except KeyError as e:
        if n % 2 == 0:
            raise KeyError(e.args[0] + "/" + str(n))
        raise
    finally:
        log.append(n)


try:
    nested(6)
except KeyError as e:
    print("nested", e.args[0], log)


# A call that fails to bind its arguments raises in the caller, and the
# caller's frame is intact afterwards.
def two(a, b):
    return a + b


def binder():
    keep = [1, 2, 3]
    try:
        two(1)
    except TypeError:
        keep.append(4)
    return keep


print("binder", binder())


# Returns through finally blocks and with blocks of called functions.
class Ctx:
    def __enter__(self):
        return self

    def __exit__(self, *a):
        log.append("exit")
        return False


def with_return(n):
    with Ctx():
        try:
            return n * 2
        finally:
            log.append("fin")


log = []
print("with", [with_return(i) for i in range(3)], log)
sys.stdout.write("done\n")
