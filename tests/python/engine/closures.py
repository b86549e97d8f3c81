# Closures, cells and nonlocal.


# Closures over a loop variable share one cell: all see the last value.
def late_binding():
    fs = []
    for i in range(4):
        fs.append(lambda: i)
    return [f() for f in fs]

print(late_binding())


# Binding the value through a default argument captures it per iteration.
def early_binding():
    fs = []
    for i in range(4):
        fs.append(lambda i=i: i * i)
    return [f() for f in fs]

print(early_binding())


# A new cell per call of the enclosing function.
def make_adder(n):
    def add(x):
        return x + n
    return add

adders = [make_adder(k) for k in range(3)]
print([a(10) for a in adders])


# A counter with nonlocal state; two counters are independent.
def counter(start):
    count = start

    def incr(step=1):
        nonlocal count
        count += step
        return count

    def get():
        return count
    return incr, get

inc1, get1 = counter(0)
inc2, get2 = counter(100)
inc1(); inc1(); inc1(5)
inc2()
print(get1(), get2())


# nonlocal through several levels: the innermost writes the outermost's cell.
def chain():
    x = "outer"

    def mid():
        def inner():
            nonlocal x
            x = x + "+inner"
            return x
        r = inner()
        return r, x
    r = mid()
    return r, x

print(chain())


def chain2():
    x = 1

    def mid():
        nonlocal x
        x += 10

        def inner():
            nonlocal x
            x *= 2
        inner()
        return x
    m = mid()
    return m, x

print(chain2())


# A variable that is local in the middle function shadows the outer one.
def shadow():
    x = "a"

    def mid():
        x = "b"

        def inner():
            nonlocal x
            x = "c"
        inner()
        return x
    return mid(), x

print(shadow())


# A closure over a parameter, and a parameter that is reassigned later.
def param_cell(p):
    def get():
        return p
    p = p * 2
    return get()

print(param_cell(21))


# The closure sees assignments made after it was created.
def later():
    def get():
        return v
    v = 1
    a = get()
    v = 2
    return a, get()

print(later())


# Reading a free variable before it is assigned is a NameError.
def unbound_free():
    def get():
        return w
    try:
        get()
    except NameError:
        print("unbound free variable: NameError")
    w = 5
    return get()

print(unbound_free())


# Deleting a captured variable makes it unbound again.
def delete_cell():
    z = 1

    def get():
        return z
    del z
    try:
        return get()
    except NameError:
        return "deleted"

print(delete_cell())


# global inside a closure goes to the module, not the enclosing function.
g = "module"

def global_in_closure():
    g = "local"

    def set_global():
        global g
        g = "changed"
    set_global()
    return g

print(global_in_closure(), g)


# Closures in classes: methods see the enclosing function's variables,
# but not the class body's names.
def class_factory(tag):
    class K:
        label = "class attr"

        def show(self):
            return tag
    return K

print(class_factory("tagged")().show())

y = "module y"

class Body:
    y = "class y"

    def get(self):
        return y

print(Body().get())


# Recursion through a closure (the function refers to itself by a cell).
def make_fact():
    def fact(n):
        return 1 if n <= 1 else n * fact(n - 1)
    return fact

print(make_fact()(10))


# Mutual closures sharing a cell.
def pair():
    items = []

    def push(x):
        items.append(x)

    def pop():
        return items.pop()
    return push, pop

push, pop = pair()
push(1); push(2); push(3)
print(pop(), pop())


# Lambdas nested in lambdas.
compose = lambda f, g: lambda x: f(g(x))
print(compose(lambda x: x + 1, lambda x: x * 10)(4))


# A closure with many cells, called with many arguments.
def many_cells():
    a, b, c, d, e, f = 1, 2, 3, 4, 5, 6

    def use(p, q, r, s):
        return a + b + c + d + e + f + p + q + r + s
    return use

print(many_cells()(10, 20, 30, 40))
print(many_cells()(10, 20, r=30, s=40))


# Generators close over variables too.
def gen_closure(n):
    def gen():
        for i in range(n):
            yield i * step
    step = 3
    return gen

print(list(gen_closure(4)()))
