# traceback.print_exception: limit None or 0 prints every entry, a tb given
# replaces the exception's own (None by none), and traceback objects print
# with their address.
import traceback
def f():
    raise ValueError('v')
def g():
    f()
try:
    g()
except ValueError as e:
    exc = e
print(repr(exc.__traceback__)[:22], repr(exc.__traceback__).endswith('>'))
for lim in (None, 0, 1, -1, 5):
    print('limit', lim)
    traceback.print_exception(exc, limit=lim)
print('tb None')
traceback.print_exception(exc, exc, None)
print('tb given')
traceback.print_exception(exc, exc, exc.__traceback__)
print('tb given, limit 1')
traceback.print_exception(exc, exc, exc.__traceback__, limit=1)
try:
    traceback.print_exception(exc, exc, 5)
except TypeError as t:
    print('TypeError', t)
try:
    traceback.print_exception(exc, exc, 5, limit=0)
except TypeError as t:
    print('TypeError', t)
print(traceback.format_exception(exc, limit=0) == traceback.format_exception(exc))
