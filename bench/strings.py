# String building and slicing: join, +=, %-formatting, str()/int()
# conversions, slicing, find/replace/split/strip, case mapping, ord/chr.

EXPECTED = 1559303

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
         "hotel", "india", "juliet", "kilo", "lima", "mike"]


def build_line(i):
    parts = []
    for j in range(8):
        parts.append(WORDS[(i + j * 5) % len(WORDS)])
    return " ".join(parts)


def main():
    acc = 0
    for i in range(48000):
        line = build_line(i)
        acc += len(line)
        up = line.upper()
        acc += up.find("HOTEL") + 1
        fields = line.split(" ")
        acc += len(fields[3])
        acc += len(line[3:17]) + len(line[-9:])
        r = line.replace("a", "<A>")
        acc += len(r) - len(line)
        if line.startswith("a") or line.endswith("o"):
            acc += 1
        s = "%d:%s:%05d" % (i, fields[0], i * 3)
        acc += len(s)
        n = int(str(i * 17) + "3")
        acc += n % 1000
        t = ""
        for ch in fields[1]:
            t += chr(ord(ch) + 1)
        acc += ord(t[0]) + len(t)
        padded = "  " + fields[2] + "\t"
        acc += len(padded.strip())
        acc += line.count("e")
        acc &= 0xFFFFFF
    return acc


# Repeated so that a run takes about a second of CPython time.
REPEAT = 5
for _ in range(REPEAT):
    result = main()
    if result != EXPECTED:
        break
print("checksum", result)
if result != EXPECTED:
    print("FAIL: expected", EXPECTED)
    raise SystemExit(1)
