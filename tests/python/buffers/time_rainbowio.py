# time on a board without a real-time clock: its messages and limits, the
# monotonic clock, short sleeps; rainbowio.colorwheel.
import time
import rainbowio

def attempt(f, *args):
    try:
        print(repr(f(*args)))
    except Exception as e:
        print(type(e).__name__, e)

print(time.localtime(946684800))
print(time.localtime(946684800.9), time.localtime(2**31)[:3], time.struct_time(tuple(range(9))))
st = time.struct_time([2001, 2, 3, 4, 5, 6, 0, 34, -1])
print(st.tm_year, st.tm_isdst, st[1:3], st == (2001, 2, 3, 4, 5, 6, 0, 34, -1), isinstance(st, tuple), len(st))
print(time.mktime(st), time.mktime(time.struct_time((2000, 1, 1, 0, 0, 0, 0, 0, 0))))
for f, args in ((time.time, ()), (time.localtime, ()), (time.localtime, (None,)), (time.localtime, (946684799,)),
                (time.localtime, (0,)), (time.localtime, (-1,)), (time.localtime, (-2**70,)), (time.localtime, (2**70,)),
                (time.mktime, ((1999, 12, 31, 23, 59, 59, 0, 0, 0),)), (time.mktime, ((2000, 1),)),
                (time.mktime, ([2000] * 9,)), (time.mktime, (2000,)), (time.struct_time, ((1, 2),)),
                (time.struct_time, (5,)), (time.sleep, (-1,)), (time.sleep, (-0.001,)), (time.sleep, (float('nan'),)),
                (time.sleep, ('1',)), (time.sleep, (0,)), (time.sleep, (0.0004,))):
    attempt(f, *args)
try:
    st.tm_year = 5
except AttributeError as e:
    print('AttributeError', e)

# The clock moves on with sleeps.
t0 = time.monotonic()
n0 = time.monotonic_ns()
time.sleep(0.05)
time.sleep(1 / 20)
t1 = time.monotonic()
n1 = time.monotonic_ns()
print(type(t0).__name__, type(n0).__name__, 0.09 <= t1 - t0 < 0.5, 90000000 <= n1 - n0 < 500000000)

for pos in (0, 1, 42, 84, 85, 86, 127.5, 169, 170, 200, 255, 255.9, 256, 257, -1, -85, 511, 10**9, float('inf'),
            float('nan'), True):
    print(pos, '%06x' % rainbowio.colorwheel(pos))
attempt(rainbowio.colorwheel, 'red')
