# Fixed, exponent and general forms give the digits that read back to the
# float, not the exact digits of the stored word (which keeps fewer bits
# than the float meant, so 3.14 is stored just below 3.14).
vals = [i / 100 for i in range(100, 1000)] + [i / 10 for i in range(1, 100)]
vals += [0.125, 123.456, 1e-5, 3.3e-7, 65504.0, 0.1, 0.2, 0.3, 7.7, 9.99, 42.42]
for v in vals:
    print('%f %e %g %.2f %.3e' % (v, v, v, v, v), '{:f} {:e} {:g} {:.2f}'.format(v, v, v, v),
          '{:F} {:E} {:G}'.format(-v, -v, -v), f'{v:12.4f}|{v:<12.3e}|', round(v, 2))
print('%f' % 3.14, '%e' % 3.3, '{:.3%}'.format(0.5))
