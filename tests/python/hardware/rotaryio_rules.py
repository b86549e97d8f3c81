# IncrementalEncoder: construction, properties and errors (no pins move).
import board
import rotaryio

e = rotaryio.IncrementalEncoder(board.D9, board.D10)
print(e.position, e.divisor)
e.position = -7
print(e.position)
for d in (1, 2, 127):
    e.divisor = d
    print(e.divisor)
for text in ["e.divisor = 0", "e.divisor = -1", "e.divisor = 128", "e.divisor = 'x'", "e.position = 1.5",
             "e.other"]:
    try:
        exec(text, {"e": e})
    except Exception as x:
        print("%s: %s" % (type(x).__name__, x))
print(rotaryio.IncrementalEncoder(board.D11, board.D12, divisor=2).divisor)
print(rotaryio.IncrementalEncoder(pin_a=board.D11, pin_b=board.D12, divisor=1).divisor)
for args, kw in [((board.D9,), {}), ((board.D9, 3), {}), ((board.D9, board.D10), {"divisor": 0}),
                 ((board.D9, board.D10), {"bogus": 1})]:
    try:
        rotaryio.IncrementalEncoder(*args, **kw)
    except Exception as x:
        print(type(x).__name__)
e.deinit()
e.deinit()
for text in ["e.position", "e.position = 0", "e.divisor"]:
    try:
        exec(text, {"e": e})
    except ValueError as x:
        print("ValueError:", x)
# Encoders left for the collector are deinitialised by it.
import gc
for i in range(20):
    rotaryio.IncrementalEncoder(board.A0, board.A1)
gc.collect()
print("collected")
