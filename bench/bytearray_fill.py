# Byte buffers as drivers use them: a frame buffer filled byte by byte,
# rows copied with slices and slice assignment, buffers grown with append
# and extend (one large one, then many small ones built and dropped), and
# memoryview windows written in place.
WIDTH = 128
HEIGHT = 64
FRAMES = 1200
SMALL_BUFFERS = 300


def draw(frame, t):
    for y in range(HEIGHT):
        base = y * WIDTH
        for x in range(WIDTH):
            frame[base + x] = (x * y + t) & 0xff


def scroll(frame):
    # Every row moves up one, the first becomes the last.
    first = frame[0:WIDTH]
    frame[0:len(frame) - WIDTH] = frame[WIDTH:]
    frame[len(frame) - WIDTH:] = first


def windows(frame, t):
    view = memoryview(frame)
    for y in range(0, HEIGHT, 4):
        row = view[y * WIDTH:(y + 1) * WIDTH]
        for x in range(0, WIDTH, 8):
            row[x] = t & 0xff
        row[0:8] = b'\x01\x02\x03\x04\x05\x06\x07\x08'


def grow(n):
    out = bytearray()
    for i in range(n):
        out.append(i & 0xff)
        if i % 64 == 0:
            out.extend(b'header')
            out += bytes([i & 0x7f])
    return out


def main():
    frame = bytearray(WIDTH * HEIGHT)
    check = 0
    for t in range(FRAMES):
        draw(frame, t)
        scroll(frame)
        windows(frame, t)
        check += sum(frame) + frame[t] + len(frame[100:2000])
    g = grow(60000)
    check += sum(g) + len(g) + g.count(b'header')
    g = None
    for k in range(SMALL_BUFFERS):
        g = grow(2000 + k * 50)
        check += sum(g) + len(g)
    return check


print("checksum", main())
