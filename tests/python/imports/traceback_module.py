# The traceback module: printing and formatting an exception with its
# traceback, limits, chaining and an output stream.
import io
import traceback


def inner():
    raise ValueError("deep")


def outer():
    inner()


try:
    outer()
except ValueError as e:
    caught = e

traceback.print_exception(caught)
lines = traceback.format_exception(caught)
print(type(lines).__name__, len(lines))
print(lines[0], end="")
print(traceback.format_exception(caught, limit=1)[0], end="")
print(traceback.format_exception(caught, limit=-1)[0], end="")
print(traceback.format_exception(caught, limit=0)[0], end="")
print(traceback.format_exception(None, caught, None)[0], end="")

stream = io.StringIO()
traceback.print_exception(caught, file=stream)
print(stream.getvalue() == lines[0])

try:
    try:
        outer()
    except ValueError:
        raise KeyError("second")
except KeyError as e:
    chained = e
print(traceback.format_exception(chained)[0], end="")
print(traceback.format_exception(chained, chain=False)[0], end="")
# The exception's own traceback and chain are unchanged afterwards.
print(chained.__context__ is not None, len(traceback.format_exception(chained)[0]) > 0)

for args, kwargs in [((5,), {}), ((caught,), {"file": None}), ((caught, caught, 5), {})]:
    try:
        traceback.format_exception(*args, **kwargs)
    except TypeError as e:
        print("TypeError:", e)
