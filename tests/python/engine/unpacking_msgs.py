# Unpacking error messages are this interpreter's own ("need more than N
# values to unpack"), hence the .exp file. Plain iterators are checked just
# like tuples and lists.


def gen(n):
    for i in range(n):
        yield i




def show(fn):
    try:
        fn()
        print("no error")
    except ValueError as e:
        print(type(e).__name__, e)


def three(src):
    a, b, c = src


def two(src):
    a, b = src


def star2(src):
    a, *b, c = src


def star3(src):
    a, b, *c, d = src


show(lambda: three((1,)))
show(lambda: three([1, 2]))
show(lambda: three(iter([1, 2])))
show(lambda: three(gen(0)))
show(lambda: two([1, 2, 3]))
show(lambda: two(gen(9)))
show(lambda: star2([1]))
show(lambda: star2(()))
show(lambda: star2(iter([1])))
show(lambda: star2(iter([])))
show(lambda: star2(gen(1)))
show(lambda: star3("ab"))
show(lambda: star3(gen(2)))
show(lambda: star3(gen(3)))
