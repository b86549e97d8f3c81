# json against CPython where the two agree: dumps of lists, tuples, scalars,
# single-key dicts and strings; loads of the text CPython's json writes;
# dump/load through streams.
import io
import json

DUMPS = [
    0, -1, 123456789, 2**40, -2**70, 1.5, -0.25, True, False, None,
    "", "plain", "quote\" backslash\\ slash/", "tab\tnew\nret\r",
    [], [1, [2, [3, []]]], (1, "a", None), {"k": [1, 2]}, {"k": {"j": {}}},
    [{"a": 1}, {"b": [True, False]}], [[], [[]], [[[]]]], [1.5, [-2, "x"]],
]
for v in DUMPS:
    print(json.dumps(v))

# Non-ASCII text is written raw here and escaped by CPython: compare values.
for s in ["\u00e9\u4e2d", "\U0001f600 x", "mixed \u00e9 and \" quote"]:
    print(json.loads(json.dumps(s)) == s)

print(json.dumps([1, 2, {"a": 3}], separators=(",", ":")))
print(json.dumps([1, {"a": 3}], separators=(";", "=")))

# loads of CPython-shaped text, including every escape and any-case \u.
TEXTS = [
    '{"a": 1, "b": [1, 2.5, -3e2, true, false, null], "c": {"d": "e"}}',
    '"\\"\\\\\\/\\b\\f\\n\\r\\t"',
    '"\\u00e9\\u00E9\\u4e2d\\uABCD"',
    '  [ 1 , 2 ]  \n',
    '123456789012345678901234567890',
    '-123456789012345678901234567890',
    '[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]',
    '{"": ""}',
    '0', '-0', '1E3', '25e-1', '"x"', 'null', 'true', 'false', '[]', '{}',
    # Around the ints read without the general parser (up to 9 digits).
    '7', '-7', '999999999', '-999999999', '1000000000', '1073741823', '1073741824', '-1073741825',
    '[12, -345, 6789012, -0]',
]
def show(v):
    # Dicts iterate in table order here: print their items sorted.
    if isinstance(v, dict):
        return "{" + ", ".join(repr(k) + ": " + show(v[k]) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    return repr(v)


for t in TEXTS:
    print(show(json.loads(t)))
    print(show(json.loads(t.encode())))

# Round trip of a nested document.
doc = {"name": "sensor", "values": [1, 2, 3, [4, 5, {"x": None}]], "ok": True}
print(json.loads(json.dumps(doc)) == doc)

# Streams.
s = io.StringIO()
json.dump([1, "two", {"three": 3}], s)
print(s.getvalue())
s.seek(0)
print(json.load(s))
print(json.load(io.BytesIO(b'{"k": [true]}')))

# Syntax errors are ValueError.
for bad in ['', '[', ']', '{"a": 1', '"abc', 'tru', 'nul', 'x', '[1] x', '{"a": [}', '{[1]: 2}', '\\']:
    try:
        json.loads(bad)
        print("accepted", repr(bad))
    except ValueError:
        print("ValueError", repr(bad))

# Types that are not JSON.
for v in [{1, 2}, b"x", object()]:
    try:
        json.dumps(v)
    except TypeError:
        print("TypeError", type(v).__name__)
