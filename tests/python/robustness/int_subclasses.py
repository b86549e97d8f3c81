# bool is a subclass of int, and instances of user subclasses of int are
# taken as the int they hold wherever an int is accepted.
print(isinstance(True, int), issubclass(bool, int), bool.__bases__)
tests = [
    lambda: [10, 20][True], lambda: 'ab' * True, lambda: list(range(True, 3)), lambda: bin(True), lambda: hex(False),
    lambda: oct(True), lambda: '{:d}'.format(True), lambda: '{:x}'.format(True), lambda: round(True), lambda: (True).bit_length() if hasattr(True, 'bit_length') else 1,
    lambda: True.to_bytes(2, 'little'), lambda: int.from_bytes(b'\x01', 'big') + True, lambda: '%d %x %5.1f' % (True, True, True),
    lambda: (1, 2, 3)[False:True], lambda: divmod(True, 1), lambda: pow(True, 2), lambda: abs(True), lambda: -True, lambda: ~True,
    lambda: True << 3, lambda: chr(65 + True), lambda: [1, 2, 3].pop(True), lambda: 'abc'[True], lambda: b'abc'[True],
    lambda: hash(True) == hash(1), lambda: {1: 'a'}[True], lambda: int(True), lambda: float(True), lambda: str(True), lambda: repr(False),
    lambda: True + True, lambda: True & 3, lambda: sum([True, True]), lambda: sorted([True, 0, 2]), lambda: max(True, 0),
    lambda: isinstance(False, (str, int)), lambda: type(True) is bool, lambda: [0] * True, lambda: int.__add__(True, 1) if hasattr(int, '__add__') else 2,
]
for i, t in enumerate(tests):
    try:
        print(i, t())
    except Exception as e:
        print(i, type(e).__name__, e)
class I(int):
    pass
x = I(3)
b = I(2**40)
tests2 = [
    lambda: round(x), lambda: round(x, -1), lambda: '{:d}'.format(x), lambda: '{:x}'.format(b), lambda: '%d %x %o' % (x, x, b), lambda: bin(x), lambda: oct(b), lambda: hex(x),
    lambda: 'ab' * x, lambda: x * 'ab', lambda: [1] * x, lambda: (1,) * x, lambda: b'a' * x, lambda: [1, 2, 3, 4][x], lambda: 'abcd'[x], lambda: (1, 2, 3, 4)[x], lambda: b'abcd'[x],
    lambda: [1, 2, 3, 4, 5][x:], lambda: 'abcd'[:x], lambda: [0, 1, 2, 3, 4, 5][::x], lambda: list(range(x)), lambda: range(10)[x], lambda: chr(60 + x),
    lambda: x + 1, lambda: x << 2, lambda: -x, lambda: abs(I(-4)), lambda: int(x), lambda: float(x), lambda: hash(x) == hash(3), lambda: {3: 'y'}[x],
    lambda: pow(x, 2), lambda: divmod(b, x), lambda: x.to_bytes(2, 'little'), lambda: x.bit_length(), lambda: isinstance(x, int),
    lambda: [1, 2, 3, 4, 5].pop(x), lambda: 'abcdef'.split('c', x - 2), lambda: sorted([I(5), 1, x]), lambda: sum([x, x]), lambda: str(x), lambda: repr(b),
    lambda: '%c' % I(65), lambda: '{:5d}|{:<5}|'.format(x, x), lambda: x == 3, lambda: 3 < x, lambda: max(x, 2), lambda: [1, 2, 3].index(2, I(1)),
    lambda: 'abc'.center(I(7)), lambda: bytes(x), lambda: list(enumerate('ab', x)), lambda: [10, 20, 30, 40].insert(x, 5), lambda: (2 ** 70)[x] if False else 0,
    lambda: 10 ** x, lambda: 7 // x, lambda: 7 % x, lambda: x & 1, lambda: ~x, lambda: bool(I(0)),
]
for i, t in enumerate(tests2):
    try:
        print(i, t())
    except Exception as e:
        print(i, type(e).__name__, e)
