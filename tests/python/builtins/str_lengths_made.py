# Length, indexing, slicing, searching and hashing of strings made every way
# a program can make one: literals, slices, sums, repetition, join, replace,
# case mapping, formatting, decoding and str(). Long texts (past 255 bytes)
# and non-ASCII ones are included, and each string is asked for its length
# both before and after being indexed, so that a remembered length or hash
# must agree with a fresh one.

LONG = "".join(["abcdefghij"[i % 10] for i in range(700)])
LONG_U = "é" * 150 + "x" * 150 + "\u20ac" * 20 + "\U0001f600"


def made():
    out = [
        ("literal", "plain ascii"),
        ("empty", ""),
        ("nonascii", "h\u00e9llo w\u00f6rld \u20ac"),
        ("slice-long", LONG[5:600]),
        ("slice-neg", LONG[-300:]),
        ("slice-u", LONG_U[100:310]),
        ("slice-u-tail", LONG_U[-25:]),
        ("sum-long", LONG + LONG[:10]),
        ("sum-mixed", LONG[:200] + LONG_U[140:160]),
        ("sum-u-first", LONG_U + LONG),
        ("repeat", "ab\u00e9" * 120),
        ("repeat-ascii", "xyz" * 300),
        ("join", "-".join([LONG[:100], LONG_U[:50], "tail"])),
        ("join-ascii", ",".join([LONG] * 3)),
        ("join-one", "".join([LONG])),
        ("replace", LONG.replace("a", "\u00e9")),
        ("replace-ascii", LONG.replace("b", "BB")),
        ("upper", LONG.upper()),
        ("lower-u", LONG_U.lower()),
        ("format", "%s|%s" % (LONG[:200], LONG_U[:80])),
        ("format-method", "{}:{}".format(LONG[:300], 7)),
        ("decode", (LONG_U[:200]).encode().decode()),
        ("decode-ascii", bytes(LONG, "utf-8").decode()),
        ("str-int", str(7 ** 300)),
        ("strip", ("  " + LONG + "  ").strip()),
        ("center", LONG[:10].center(300)),
    ]
    return out


def probe(name, s):
    n = len(s)
    picks = []
    for i in (0, 1, 7, 63, 64, 65, 200, 299, 300, 301, n - 1, -1, -2, -64, -65, -66, -300, -n):
        try:
            picks.append(s[i])
        except IndexError:
            picks.append("IndexError")
    slices = [s[a:b] for a, b in ((0, 5), (60, 70), (-70, -60), (250, 320), (-5, None), (None, -290),
                                  (100, 2), (-1000, 3), (n - 2, n + 50))]
    finds = [s.find("a"), s.find("é"), s.find("x", 100), s.rfind("a"), s.rfind("é"), s.find("ij", -40),
             s.find("zzz"), s.count("a"), s.find("j", 280, 320), s.rfind("e", 0, 280)]
    try:
        finds.append(s.index("\U0001f600"))
    except ValueError:
        finds.append("ValueError")
    chars = 0
    for ch in s:
        chars += 1
    # Asked again after indexing and iterating: the same answers.
    again = (len(s), s[n // 2] if n else "", s[-(n // 3) - 1] if n else "")
    same = "".join(list(s))
    hashed = hash(s) == hash(same) and s == same and {same: 1}.get(s) == 1
    print(name, n, len(s.encode()), chars, again, hashed)
    print(" ", picks)
    print(" ", [len(t) for t in slices], [t[:3] for t in slices])
    print(" ", finds)


for name, s in made():
    probe(name, s)

# A heap string and the literal with the same text hash alike and are equal,
# short or long, whichever is hashed first.
pairs = [("ab" + "cd", "abcd"), ("".join(["sp", "lit"]), "split"), (LONG[:300] + "!", LONG[:300] + "!"),
         ("é" * 200, "é" * 200), (str(12345), "12345"), ("%d" % 99, "99")]
for made_s, lit in pairs:
    print(len(made_s), made_s == lit, hash(lit) == hash(made_s), hash(made_s) == hash(lit), {lit: 2}.get(made_s))

# Errors keep their messages.
for bad in (lambda: LONG[700], lambda: LONG[-701], lambda: LONG_U[len(LONG_U)], lambda: ""[0],
            lambda: LONG.index("Q"), lambda: LONG_U.index("Q", 3)):
    try:
        bad()
    except (IndexError, ValueError) as e:
        print(type(e).__name__, e)

# Case mapping changes the ASCII letters only, whatever their place in the
# text; bytes map byte by byte.
edges = "".join([chr(c) for c in range(128)]) + "@AZ[`az{" * 40
for k in (0, 1, 2, 3, 5, 64, 121):
    part = edges[k:]
    print(k, part.upper().encode().hex(), part.lower().encode().hex())
everything = bytes(range(256))
print(everything.upper().hex(), everything.lower().hex(), everything[3:].upper()[:40])

# Every index and a grid of slices of texts mixing one- to four-byte
# characters in runs of each length, long and short, made at run time.
pieces = ["a", "\u00e9", "\u20ac", "\U0001f600", "bc", "\u00e9\u00e9\u00e9", "\u20ac\u20acx"]
for total in (7, 40, 333):
    t = "".join([pieces[(i * 5 + i // 3) % len(pieces)] for i in range(total)])
    n = len(t)
    every = "".join([t[i] for i in range(-n, n)])
    step = 1 + n // 40
    grid = [len(t[i:j]) for i in range(-n - 2, n + 2, step) for j in range(-n - 3, n + 3, step + 4)]
    print(total, n, every == t + t, sum(grid), grid[:12], t[n // 2:n // 2 + 5], t[-(n // 3):][:4])
