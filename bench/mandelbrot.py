# Float arithmetic and math functions: escape-time counts of the Mandelbrot
# set on a grid, with math.sqrt for the escape test and a little
# trigonometry for the colour of each point. The board computes in single
# precision, so points on the set's edge may escape a step earlier or later
# than in double precision: totals are checked against the double-precision
# ones with a tolerance, and only the grid's size is the checksum.
import math

WIDTH = 96
HEIGHT = 72
MAX_ITER = 60
EXPECTED_ITERS = 120455
EXPECTED_SHADE = 3662.167
TOLERANCE = 0.01


def escape(cr, ci):
    zr = zi = 0.0
    for n in range(MAX_ITER):
        zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
        if math.sqrt(zr * zr + zi * zi) > 2.0:
            return n
    return MAX_ITER


def render():
    iters = 0
    shade = 0.0
    for y in range(HEIGHT):
        ci = -1.2 + 2.4 * y / HEIGHT
        for x in range(WIDTH):
            cr = -2.1 + 2.8 * x / WIDTH
            n = escape(cr, ci)
            iters += n
            shade += 0.5 + 0.5 * math.sin(n * 0.3) * math.cos(cr)
    return iters, shade


def main():
    results = [render() for _ in range(4)]
    iters, shade = results[0]
    ok = abs(iters - EXPECTED_ITERS) <= TOLERANCE * EXPECTED_ITERS and \
        abs(shade - EXPECTED_SHADE) <= TOLERANCE * EXPECTED_SHADE and results.count(results[0]) == 4
    return ok, iters, shade


# Repeated so that a run takes about a second of CPython time.
REPEAT = 18
for _ in range(REPEAT):
    ok, iters, shade = main()
    if not ok:
        break
print("checksum", WIDTH * HEIGHT)
if not ok:
    print("FAIL: got", iters, shade)
    raise SystemExit(1)
