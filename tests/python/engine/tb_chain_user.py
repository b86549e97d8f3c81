# Chained instances of user exception classes print under their own class
# names, in both kinds of chain, and a cycle through them prints each once.
# Console output, hence the .exp file.
import traceback


class AppError(Exception):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code


class WrapError(AppError):
    pass


def load(name):
    raise AppError("missing " + name, 2)


def start():
    try:
        load("cfg")
    except AppError as e:
        raise WrapError("cannot start", e.code) from e


a = AppError("a", 1)
b = WrapError("b", 2)
a.__context__ = b
b.__context__ = a
traceback.print_exception(a)
print("--")

try:
    try:
        load("data")
    except AppError:
        {}["key"]
except KeyError as e:
    traceback.print_exception(e)
print("--")

start()
