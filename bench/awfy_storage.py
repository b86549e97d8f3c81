# Are-we-fast-yet Storage: builds a tree of lists four wide whose leaves are
# lists of pseudo-random length, and counts the lists made.  Allocation and
# collection.  The tree is one level shallower than the original (1,365
# lists instead of 5,461) so that it fits the board's heap.

EXPECTED = 1365
ITERATIONS = 3200


class Random:
    def __init__(self):
        self.seed = 74755

    def next(self):
        self.seed = ((self.seed * 1309) + 13849) & 65535
        return self.seed


class Storage:
    def __init__(self):
        self.count = 0

    def run(self):
        random = Random()
        self.count = 0
        self.build_tree_depth(6, random)
        return self.count

    def build_tree_depth(self, depth, random):
        self.count += 1
        if depth == 1:
            return [None] * (random.next() % 10 + 1)
        arr = [None] * 4
        for i in range(4):
            arr[i] = self.build_tree_depth(depth - 1, random)
        return arr


def main():
    result = 0
    for _ in range(ITERATIONS):
        result = Storage().run()
        if result != EXPECTED:
            break
    return result


result = main()
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
