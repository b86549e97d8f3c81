# json where the dialect has its own rules: lenient separators, load stopping
# after the first value, surrogate escapes kept apart, its own message, and
# text that must stay valid UTF-8.
import io
import json


def attempt(f, *args):
    try:
        print(repr(f(*args)))
    except Exception as e:
        print(type(e).__name__, e)


# Separators are not verified, only the alternation of keys and values.
for t in ['[1 2 3]', '{"a" 1}', '[1,,2]', '[,1]', '{"a":: 1,, "b" 2}', '{"a",1}', '[1:2]']:
    attempt(json.loads, t)
# A key without its value, a container as a key, a close with nothing open.
for t in ['{"a"}', '{"a": 1, "b"}', '{[]: 1}', '{{}: 1}', '}', '[]]', '[}', '{]']:
    attempt(json.loads, t)
# Non-string keys are accepted on input.
attempt(json.loads, '{1: 2, null: 3}')

# Trailing garbage: loads refuses it, load never reads it.
attempt(json.loads, '[1] x')
attempt(json.loads, '[1] [2]')
attempt(json.loads, '[1],')
attempt(json.loads, '[1] \t\n\r\x0b\x0c')
s = io.StringIO('[1] x')
attempt(json.load, s)
print(repr(s.read()))
s = io.StringIO('{"a": 1}{"b": 2}')
attempt(json.load, s)
attempt(json.load, s)
attempt(json.load, s)

# Escapes: surrogate pairs are not combined; unknown escapes stand for
# themselves; \u takes exactly four hex digits.
attempt(lambda: [hex(ord(c)) for c in json.loads('"\\ud83d\\ude00"')])
attempt(json.loads, '"\\q\\\'\\z"')
attempt(json.loads, '"\\u00"')
attempt(json.loads, '"\\u00g0"')
attempt(json.loads, '"\\u0000"')
attempt(json.loads, '"\\')

# Input bytes must make valid UTF-8 text.
attempt(json.loads, b'"\xff"')
attempt(json.loads, b'"\xc3"')
attempt(json.loads, b'"\xe4\xb8"')
attempt(json.loads, b'"\xc3\xa9"')
attempt(json.load, io.BytesIO(b'["ok", "\xfe"]'))

# Numbers: huge ints are exact, malformed ones are syntax errors.
attempt(json.loads, '1' + '0' * 60)
attempt(json.loads, '-' + '9' * 40)
for t in ['-', '--1', '1-2', '12-', '-12345678-', '007', '[-0012]']:
    attempt(json.loads, t)
# Floats beyond single precision become infinities or zero, and print so.
for t in ['1e999', '-1e999', '[1e400, 1e-50]', '123456789012345678901234567890.5']:
    attempt(json.loads, t)
print(json.dumps([float('inf'), -float('inf'), float('nan'), -0.0]))
for t in ['1-2', '--1', '1e', '1.2.3', '-', '+1', '.5', '1e5e5']:
    attempt(json.loads, t)

# Literals must be spelled out.
for t in ['True', 'nulll', 'fals', 'n']:
    attempt(json.loads, t)

# Deep nesting costs heap, not C stack.
deep = json.loads('[' * 1500 + ']' * 1500)
n = 0
while deep:
    deep = deep[0]
    n += 1
print(n)
attempt(json.loads, '[' * 1500)
print(json.loads('{"a":' * 1000 + '1' + '}' * 1000)["a"]["a"]["a"] is not None)
# Nesting beyond the heap ends in MemoryError, not a crash.
try:
    json.loads('[' * 200000)
except MemoryError:
    print("MemoryError")

# Output: control characters as \u escapes, non-ASCII raw, keys quoted.
print(json.dumps("\b\f\x01\x1f\x7f"))
print(json.dumps("\u00e9\u4e2d"))
print(json.dumps({1: 2}))
print(json.dumps({None: 1}))
print(json.dumps((1, 2), separators=(',', ':')))
print(json.dumps([1, {"a": 2}], separators=['|', '=']))
attempt(lambda: json.dumps([1], separators=(',',)))
attempt(json.dumps, {1, 2})
attempt(json.dumps, [1, b'x'])
attempt(json.dumps, {"a": object})
# A deeply nested tree is refused with RuntimeError, not a crash.
deep = []
for i in range(3000):
    deep = [deep]
try:
    json.dumps(deep)
    print("dumped")
except RuntimeError:
    print("RuntimeError")
out = io.StringIO()
json.dump({"k": [None, True]}, out, separators=(',', ':'))
print(out.getvalue())
attempt(json.dump, [1], 5)
