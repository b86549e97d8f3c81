# compile, exec and eval with the dictionaries they are given.
print(eval('1 + 2'))
print(eval('x * 2', {'x': 21}))
print(eval('x + y', {'x': 1}, {'y': 2}))
g = {}
exec('a = 5\nb = a * 2', g)
print(g['a'], g['b'])
exec('z = 1')
print(z)

def scope():
    loc = {}
    exec('w = 9', None, loc)
    return loc['w']

print(scope())
loc = {}
exec('u = 1\nv = sorted(locals().keys())', {}, loc)
print(loc['v'])

code = compile('q = 4 * 10', 'name', 'exec')
g2 = {}
exec(code, g2)
print(g2['q'])
print(eval(compile('6 * 7', 'e', 'eval')))
print(eval(b'3 - 1'))
exec(compile('r = 3', 'n', 'single'), g2)
print(g2['r'])

# Functions keep the globals of the run that defined them.
code = compile('def f():\n    return x\n', 'c', 'exec')
h1 = {'x': 1}
h2 = {'x': 2}
exec(code, h1)
exec(code, h2)
print(h1['f'](), h2['f']())

# The caller's namespaces come back after an exception too.
try:
    exec('raise ValueError("inside")', {})
except ValueError as e:
    print('caught', e)
print(globals()['g2']['q'])

try:
    eval('1 +')
except SyntaxError:
    print('SyntaxError')
