# Exceptions raised and caught: user exception classes with arguments,
# built-in errors (KeyError, IndexError, ZeroDivisionError, ValueError),
# try/finally, re-raise, and exceptions crossing several call frames.

EXPECTED = 4606503


class AppError(Exception):
    pass


class LimitError(AppError):
    def __init__(self, value):
        super().__init__(value)
        self.value = value


def check(v):
    if v % 7 == 0:
        raise LimitError(v)
    if v % 5 == 0:
        raise AppError("five")
    return v


def deep(n, v):
    if n == 0:
        return check(v)
    return deep(n - 1, v) + 1


def main():
    acc = 0
    table = {1: 10, 2: 20}
    seq = [1, 2, 3]
    for i in range(200000):
        try:
            acc += deep(3, i)
        except LimitError as e:
            acc += e.value & 63
        except AppError:
            acc += 5
        try:
            acc += table[i & 3]
        except KeyError:
            acc += 1
        try:
            acc += seq[i & 3]
        except IndexError:
            acc += 2
        try:
            acc += 100 // (i & 1)
        except ZeroDivisionError:
            acc += 3
        finally:
            acc += 1
        if i % 50 == 0:
            try:
                try:
                    int("x" + str(i))
                except ValueError:
                    acc += 7
                    raise
            except ValueError:
                acc += 11
        acc &= 0xFFFFFF
    return acc


# Repeated so that a run takes about a second of CPython time.
REPEAT = 6
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
