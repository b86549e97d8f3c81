# time.localtime and time.mktime on the board's calendar (seconds since
# 1970, no time zone): leap years of the Gregorian calendar including 2100
# and 2400, dates past 2106 that need more than 32 bits, round trips, and
# out-of-range fields carried into larger ones.
import time

for t in (946684800, 951782399, 951782400, 954547200, 978307199, 4102444799, 4102444800, 4107456000,
          4107542399, 4107542400, 4133894400, 2**31, 2**32 - 1, 2**32, 13569465600, 13574563200, 13574649600, 2**40):
    lt = time.localtime(t)
    print(t, tuple(lt)[:8], lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_wday, lt.tm_yday, lt[0], lt[-2], len(lt))

n = 0
for t in range(946684800, 2**34, 86400 * 373 + 3601 * 7 + 13):
    lt = time.localtime(t)
    assert time.mktime(lt) == t, t
    assert time.mktime(tuple(lt)) == t
    n += 1
print(n, 'round trips')

BASE = (2024, 2, 29, 12, 30, 45, 0, 0, 0)
for i, v in ((1, 13), (1, 0), (1, -1), (1, 25), (1, -13), (2, 0), (2, -1), (2, 31), (2, 400), (2, -400),
             (3, -1), (3, 25), (3, 48), (4, 61), (4, -61), (5, 3600), (5, -1), (5, -86400), (5, 10**8)):
    fields = list(BASE)
    fields[i] = v
    t = int(time.mktime(tuple(fields)))
    print(fields[:6], t, tuple(time.localtime(t))[:6])
print(time.mktime((2024, 13, 1, 0, 0, 0, 0, 0, 0)) == time.mktime((2025, 1, 1, 0, 0, 0, 0, 0, 0)))
print(int(time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, 0))), int(time.mktime((2107, 1, 1, 0, 0, 0, 0, 0, 0))),
      int(time.mktime((3000, 12, 31, 23, 59, 59, 0, 0, 0))), int(time.mktime(time.localtime(4102444800))))
