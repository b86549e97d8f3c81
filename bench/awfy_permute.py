# Are-we-fast-yet Permute: generates all permutations of six elements by
# recursive swapping and counts the calls.  Calls, list subscripts and
# attribute updates.

EXPECTED = 8660
ITERATIONS = 750


class Permute:
    def __init__(self):
        self.count = 0
        self.v = None

    def run(self):
        self.count = 0
        self.v = [0] * 6
        self.permute(6)
        return self.count

    def permute(self, n):
        self.count += 1
        if n != 0:
            n1 = n - 1
            self.permute(n1)
            for i in range(n1, -1, -1):
                self.swap(n1, i)
                self.permute(n1)
                self.swap(n1, i)

    def swap(self, i, j):
        v = self.v
        tmp = v[i]
        v[i] = v[j]
        v[j] = tmp


def main():
    result = 0
    for _ in range(ITERATIONS):
        result = Permute().run()
        if result != EXPECTED:
            break
    return result


result = main()
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
