# Attribute access on instances: reading and writing instance fields,
# class attributes, and attributes found through a base class.

EXPECTED = 84635899


class Base:
    scale = 3

    def __init__(self):
        self.hits = 0


class Particle(Base):
    def __init__(self, x, y):
        Base.__init__(self)
        self.x = x
        self.y = y
        self.vx = 1
        self.vy = -1

    def step(self):
        self.x += self.vx
        self.y += self.vy
        if self.x > 100 or self.x < 0:
            self.vx = -self.vx
            self.hits += 1
        if self.y > 100 or self.y < 0:
            self.vy = -self.vy
            self.hits += 1


def main():
    parts = [Particle(i * 7 % 101, i * 13 % 101) for i in range(30)]
    for p in parts:
        p.vx = (p.x % 5) + 1
        p.vy = (p.y % 3) + 1
    for _ in range(60000):
        for p in parts:
            p.step()
    total = 0
    for p in parts:
        total += p.x * p.scale + p.y + p.hits * 1000
        total += p.vx * p.vy
    return total


# Repeated so that a run takes about a second of CPython time.
REPEAT = 8
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
