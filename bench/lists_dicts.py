# List and dict operations: append/pop, indexing, slicing, comprehensions,
# sorting with distinct keys, membership, dict insert/lookup/update/delete
# with int and str keys.  Live data stays at a few hundred objects.

EXPECTED = 11637947


def list_work(seed):
    items = []
    x = seed
    for i in range(300):
        x = (x * 1103 + 12345) % 30011
        items.append(x * 300 + i)     # distinct values
    items.sort()
    acc = items[0] + items[-1] + len(items)
    head = items[:50]
    tail = items[-50:]
    acc += sum(head) - sum(tail)
    evens = [v for v in items if v & 1 == 0]
    acc += len(evens)
    while len(items) > 200:
        acc += items.pop() & 1023
    items.reverse()
    acc += items.index(items[17])
    stack = []
    for v in items[::3]:
        stack.append(v & 255)
    while stack:
        acc += stack.pop()
    nested = [[i, i * 2] for i in range(50)]
    for pair in nested:
        acc += pair[1] - pair[0]
    acc += 1 if 12345 in items else 0
    return acc


def dict_work(seed):
    d = {}
    for i in range(200):
        d[i * 7 + seed] = i
    names = {}
    for i in range(100):
        names["k" + str(i)] = i * i
    acc = 0
    for i in range(0, 1400, 3):
        k = i + seed
        if k in d:
            acc += d[k]
        acc += d.get(k + 1, 2)
    for i in range(100):
        acc += names["k" + str(i)] & 255
    for k in list(d.keys()):
        if k & 1:
            del d[k]
    acc += len(d)
    for k, v in d.items():
        acc += v
    d.update({1: 2, 3: 4})
    acc += d[1] + d[3]
    for v in names.values():
        acc += v & 7
    return acc


def main():
    total = 0
    for seed in range(1000):
        total += list_work(seed)
        total += dict_work(seed)
        total &= 0xFFFFFF
    return total


# Repeated so that a run takes about a second of CPython time.
REPEAT = 7
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
