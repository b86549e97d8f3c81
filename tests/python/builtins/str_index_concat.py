# Indexing and slicing str by code point where ASCII and multi-byte
# characters mix, and concatenation around the length where short sums are
# built differently from long ones.

texts = ["", "a", "abcdefghijklmnopq", "é", "aé", "éa", "abcdefghé", "éabcdefghij",
         "abcdefgh\u20acijklmnop", "\U0001f600abcdefgh", "xyz\u00e9\u00e9\u00e9abcdefghijklm"]
indexes = [0, 1, 2, 7, 8, 9, 15, 16, 17, 100, -1, -2, -8, -9, -10, -17, -18, -100]

for t in texts:
    got = []
    for i in indexes:
        try:
            got.append(t[i])
        except IndexError as e:
            got.append("IndexError")
    print(repr(t), len(t), got)
    print([t[i:] for i in indexes])
    print([t[:i] for i in indexes])
    print([t[i:j] for i in (0, 3, -9, -3) for j in (1, 9, 17, -1, -9)])

# Sums just below, at and above 48 bytes, ASCII and not; each is checked
# for its text, its length, its hash (as a dict key) and equality with the
# same text made another way.
for n in (0, 1, 20, 46, 47, 48, 49, 60):
    for tail in ("", "z", "é", "\u20ac\u20ac"):
        left = "L" * n
        s = left + tail
        same = "".join(["L"] * n) + "".join(list(tail))
        d = {same: n}
        print(n, len(s), len(s.encode()), s == same, d.get(s), s[-1:], hash(s) == hash(same))

# Building a word a character at a time, through characters and sums that
# are interned and ones that are not.
word = ""
for ch in "interned_or_not_\u00e9\u20ac":
    word += chr(ord(ch))
print(word, len(word), word == "interned_or_not_\u00e9\u20ac", word in {"interned_or_not_\u00e9\u20ac": 1})
print([chr(c) for c in (0, 9, 65, 97, 127, 128, 233, 8364, 0x1f600)])
print("".join(ch for ch in "abc\u00e9d"), [c for c in "x\u00e9y"])
