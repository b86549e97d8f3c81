# Attribute functions, callable, chr/ord, isinstance, id, globals/locals, dir.
class A:
    cls_attr = 1
    def __init__(self):
        self.x = 5
    def meth(self):
        return self.x * 2

a = A()
print(getattr(a, 'x'), getattr(a, 'missing', 'dflt'), getattr(a, 'x', 0))
m = getattr(a, 'meth')
print(m())
print(hasattr(a, 'x'), hasattr(a, 'nope'), hasattr(A, 'cls_attr'))
setattr(a, 'y', 7)
print(a.y)
delattr(a, 'y')
print(hasattr(a, 'y'))
try:
    getattr(a, 'nope')
except AttributeError:
    print('AttributeError')

print(callable(len), callable(A), callable(a), callable(a.meth), callable(1), callable(lambda: 0))

class C:
    def __call__(self):
        return 1

print(callable(C()))

print(chr(65), chr(0x20ac), chr(0x1f600) == '\U0001f600', chr(0), len(chr(0x10ffff)))
print(ord('A'), ord('\u20ac'), ord('\U0001f600'), ord(b'A'), ord(b'\xff'))
print(ord(chr(200)), [ord(c) for c in 'héllo'])

print(isinstance(1, int), isinstance('s', (int, str)), isinstance(1, str), issubclass(int, object))
print(id(a) == id(a), id(a) != id(A()))
print(hash(1) == hash(1), hash('abc') == hash('abc'))

x_global = 3
print(globals()['x_global'], 'x_global' in globals())

print(locals() is globals())

class D:
    def __init__(self):
        self.zeta = 1
    def alpha(self):
        pass

d = D()
names = dir(d)
print('zeta' in names, 'alpha' in names, 'zzz_not_there' in names)

class E:
    def __dir__(self):
        return ['b', 'a']

print(sorted(dir(E())))
dir_names = dir()
print('A' in dir_names, 'x_global' in dir_names)
