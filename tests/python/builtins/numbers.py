# abs, divmod, pow, round, bin, oct, hex, sum, min and max.
print(abs(-5), abs(5), abs(-2**40), abs(True))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2**40, 7))
print(pow(2, 10), pow(-3, 3), pow(2, 100))

# round: ints with negative ndigits round to a multiple with ties to even.
for x, n in [(25, -1), (35, -1), (15, -1), (-25, -1), (-35, -1), (1234, -2), (1250, -2), (1350, -2),
             (12345, 0), (12345, 3), (5, -1), (999, -3), (2**70 + 5 * 10**20, -21), (0, -5)]:
    print('round', x, n, round(x, n))
print(round(7), round(True), round(-3))
for f in [2.5, 3.5, 0.5, 1.5, -2.5, -0.5, 2.4, 2.6, -2.6, 100.0]:
    print('round', round(f), type(round(f)).__name__)
for f, n in [(2.675, 0), (1.25, 1), (1234.5, -1), (1250.0, -2), (0.5, 0), (12.0, 2), (1e30, 3), (7.0, -50)]:
    print('round', f, n, round(f, n), type(round(f, n)).__name__)
print(round(-1.25, 1) == -1.2, round(-0.4, 0) == 0.0, round(-2.5, 0) == -2.0, round(-35.0, -1) == -40.0)

print(bin(5), bin(0), bin(-5), bin(2**40), bin(True))
print(oct(8), oct(0), oct(-8), oct(2**40))
print(hex(255), hex(0), hex(-1), hex(2**64), hex(-2**64))

print(sum([]), sum([1, 2, 3]), sum([1, 2], 10), sum(range(101)), sum([[1], [2]], []), sum((2**40, 2**40)))

print(max(1, 3, 2), min(1, 3, 2), max([5, 9, 1]), min('hello'))
print(max([3, 3.0]), type(max([3, 3.0])).__name__, type(min([3, 3.0])).__name__)
print(min([], default=7), max((), default=None), max([1], default=7))
print(max(['aa', 'b', 'ccc'], key=len), min(['aa', 'b', 'ccc'], key=len))
print(max([('a', 2), ('b', 2), ('c', 1)], key=lambda t: t[1]))
print(min(4, 2, 8, key=lambda v: -v), max('a', 'b', key=None))
