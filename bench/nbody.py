# Float arithmetic: an n-body simulation of a made-up planetary system
# (a star and four planets, G = 1) integrated with a symplectic Euler step.
# The board computes in single precision (with the two lowest significand
# bits dropped), so results are checked against the double-precision values
# with tolerances and only a rounded value is printed.  The initial energy
# is checked tightly; the final one loosely, because truncating rounding
# makes a 6000-step run drift by up to about 1% in single precision.

EXPECTED_E0 = -0.000545658459
EXPECTED_E1 = -0.000545591498
EXPECTED_PX = 0.0
E0_TOLERANCE = 1e-4
E1_TOLERANCE = 2e-2
PX_TOLERANCE = 1e-6


class Body:
    def __init__(self, x, y, z, vx, vy, vz, mass):
        self.x = x
        self.y = y
        self.z = z
        self.vx = vx
        self.vy = vy
        self.vz = vz
        self.mass = mass


def make_system():
    bodies = [Body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0)]
    radii = [1.0, 1.6, 2.5, 3.9]
    masses = [0.0003, 0.0009, 0.0006, 0.00025]
    # Starting points spread around the star, velocities for near-circular
    # orbits with a small tilt and eccentricity.
    dirs = [(1.0, 0.0), (0.0, 1.0), (-0.6, -0.8), (0.8, -0.6)]
    for i in range(4):
        r = radii[i]
        cx, cy = dirs[i]
        speed = (1.0 / r) ** 0.5 * (1.0 + 0.03 * i)
        bodies.append(Body(cx * r, cy * r, 0.01 * i,
                           -cy * speed, cx * speed, 0.002 * (i - 1),
                           masses[i]))
    px = py = pz = 0.0
    for b in bodies:
        px += b.vx * b.mass
        py += b.vy * b.mass
        pz += b.vz * b.mass
    star = bodies[0]
    star.vx = -px / star.mass
    star.vy = -py / star.mass
    star.vz = -pz / star.mass
    return bodies


def energy(bodies):
    e = 0.0
    n = len(bodies)
    for i in range(n):
        a = bodies[i]
        e += 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz)
        for j in range(i + 1, n):
            b = bodies[j]
            dx = a.x - b.x
            dy = a.y - b.y
            dz = a.z - b.z
            e -= a.mass * b.mass / (dx * dx + dy * dy + dz * dz) ** 0.5
    return e


def advance(bodies, dt, steps):
    n = len(bodies)
    pairs = []
    for i in range(n):
        for j in range(i + 1, n):
            pairs.append((bodies[i], bodies[j]))
    for _ in range(steps):
        for a, b in pairs:
            dx = a.x - b.x
            dy = a.y - b.y
            dz = a.z - b.z
            d2 = dx * dx + dy * dy + dz * dz
            mag = dt / (d2 * d2 ** 0.5)
            bm = b.mass * mag
            am = a.mass * mag
            a.vx -= dx * bm
            a.vy -= dy * bm
            a.vz -= dz * bm
            b.vx += dx * am
            b.vy += dy * am
            b.vz += dz * am
        for b in bodies:
            b.x += dt * b.vx
            b.y += dt * b.vy
            b.z += dt * b.vz


def close(got, want, tol):
    return abs(got - want) <= tol


def simulate():
    bodies = make_system()
    e0 = energy(bodies)
    advance(bodies, 0.01, 6000)
    e1 = energy(bodies)
    px = 0.0
    for b in bodies:
        px += b.vx * b.mass
    return e0, e1, px


# Runs of the simulation per program run: about a second of CPython time.
REPEAT = 60


def main():
    # The same run several times from a fresh system: every repetition must
    # give the same figures.
    first = simulate()
    for _ in range(REPEAT - 1):
        if simulate() != first:
            return None
    return first


result = main()
if result is None:
    print("FAIL: repeated runs differ")
    raise SystemExit(1)
e0, e1, px = result
print("checksum", "%.3g" % e0)
ok = (close(e0, EXPECTED_E0, E0_TOLERANCE * abs(EXPECTED_E0))
      and close(e1, EXPECTED_E1, E1_TOLERANCE * abs(EXPECTED_E0))
      and close(px, EXPECTED_PX, PX_TOLERANCE))
if not ok:
    print("FAIL: got", e0, e1, px)
    raise SystemExit(1)
