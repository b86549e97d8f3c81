# An uncaught exception prints a traceback with one entry per frame,
# outermost first, without source lines, then the program ends with
# status 1. The traceback goes to the console here, hence the .exp file.


class Widget:
    def __init__(self, n):
        self.items = list(self.make(n))

    def make(self, n):
        for i in range(n, -1, -1):
            yield 100 // i


def build(n):
    return [Widget(k) for k in range(n)]


print("start")
try:
    build(2)
except ZeroDivisionError as e:
    print("caught:", e)
build(3)
print("not reached")
