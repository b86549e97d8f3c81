# __context__ and __cause__ holding instances of user exception classes:
# the chained object is the instance itself, with its class and attributes.


class AppError(Exception):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code


first = AppError("first", 7)
try:
    try:
        raise first
    except AppError:
        raise ValueError("second")
except ValueError as e:
    ctx = e.__context__
    print(type(ctx).__name__, ctx is first, ctx.code, ctx.args)

try:
    raise KeyError("k") from AppError("cause", 9)
except KeyError as e:
    cause = e.__cause__
    print(type(cause).__name__, cause.code, isinstance(cause, AppError))

e = ValueError("manual")
e.__context__ = first
e.__cause__ = AppError("set by hand", 3)
print(e.__context__ is first, type(e.__cause__).__name__, e.__cause__.code)
