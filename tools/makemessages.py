#!/usr/bin/env python3
"""Generate the compressed message table.

Every fixed message of the firmware is written in the sources as
KY_ERROR_TEXT("text") (adjacent literals and object-like macros that stand
for a string literal are joined as the compiler would). This script collects
them all, builds a dictionary of frequent substrings and a canonical Huffman
code over characters, dictionary words and an escape for interned strings,
and writes:

- OUT_HEADER: the sorted list of texts with the offset of each one's record,
  which KY_ERROR_TEXT searches at compile time (a text missing from it stops
  the build), and the size of the record blob;
- OUT_SOURCE: the records and the decoding tables, the only part that ends
  up in the firmware.

Record: byte 0 is the expanded length L in bytes, then a bit stream, most
significant bit first, with no terminator. Decoding tables:
- lengths[13]: entry k (k >= 1) counts the codes of k + 1 bits;
- values[]: the symbol of each code in canonical order: 1 is the
  interned-string escape (11 more bits give the string's index), 128 + i the
  dictionary word i, anything else that code point;
- wlencount[10]: the number of dictionary words stored in 2 .. 11 values;
- words[]: the words, grouped by stored length; a value of 128 or more in a
  word names another (shorter) word.

Usage: makemessages.py OUT_HEADER OUT_SOURCE QSTR_POOL_SOURCE SOURCE...
(QSTR_POOL_SOURCE is the generated interned-string pool, which gives the
strings' indices.) It prints the bytes saved against plain strings; with
--stats the details as well. The outputs are rewritten only when their
contents change.
"""
import heapq
import os
import re
import sys
from collections import Counter

from makeqstrdefs import c_string, write_if_changed

MACRO = "KY_ERROR_TEXT"
MAX_CODE_BITS = 12
MIN_WORD, MAX_WORD = 2, 11
QSTR_INDEX_BITS = 11
ESCAPE = 1
WORD_BASE = 128
MAX_WORDS = 128


class GenError(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading the sources.

_TOKEN = re.compile(r"""
    (?P<ws>\s+|\\\n)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<pp>^[ \t]*\#[^\n]*(?:\\\n[^\n]*)*)
  | (?P<str>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<chr>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<num>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
  | (?P<punct>.)
""", re.S | re.M | re.X)

_SIMPLE_ESC = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11, "\\": 92, "'": 39, '"': 34, "?": 63}


def tokens(text):
    for m in _TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("ws", "comment"):
            continue
        yield kind, m.group(kind)


def literal_bytes(tok, where):
    """The bytes of a narrow string literal, as the compiler stores them."""
    if not tok.startswith('"'):
        if tok.startswith('u8"'):
            tok = tok[2:]
        else:
            raise GenError("%s: only narrow string literals can be messages: %s" % (where, tok))
    body = tok[1:-1]
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e in _SIMPLE_ESC:
            out.append(_SIMPLE_ESC[e])
            i += 2
        elif e in "01234567":
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xFF)
            i = j
        elif e == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(body[i + 2:i + 2 + n], 16)).encode("utf-8")
            i += 2 + n
        else:
            raise GenError("%s: unknown escape \\%s" % (where, e))
    return bytes(out)


def string_macros(sources_text):
    """Object-like macros defined as nothing but string literals."""
    defs = {}
    pat = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+((?:"(?:[^"\\\n]|\\.)*"[ \t]*)+)$', re.M)
    for path, text in sources_text:
        for m in pat.finditer(text):
            defs[m.group(1)] = [t for k, t in tokens(m.group(2)) if k == "str"]
    return defs


def call_args(toks, i):
    """The arguments (token lists) of the call whose name is toks[i], and
    the index after it; None when no '(' follows."""
    if i + 1 >= len(toks) or toks[i + 1][1] != "(":
        return None, i + 1
    depth, j, args, cur = 1, i + 2, [], []
    while j < len(toks) and depth:
        k, t = toks[j]
        if t in "([{" and k == "punct":
            depth += 1
        elif t in ")]}" and k == "punct":
            depth -= 1
        if depth == 1 and t == "," and k == "punct":
            args.append(cur)
            cur = []
        elif depth:
            cur.append((k, t))
        j += 1
    args.append(cur)
    return args, j


def message_macros(sources_text):
    """KY_ERROR_TEXT itself, argument 0, and every function-like macro that
    passes one of its parameters on to such a macro: name -> argument index.
    Their call sites name messages too."""
    pat = re.compile(r"^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)\(([^)]*)\)(.*)$", re.M | re.S)
    defs = []
    for path, text in sources_text:
        for kind, tok in tokens(text):
            if kind != "pp":
                continue
            m = pat.match(tok)
            if m:
                params = [p.strip() for p in m.group(2).split(",")]
                defs.append((m.group(1), params, list(tokens(m.group(3).replace("\\\n", " ")))))
    found = {MACRO: 0}
    changed = True
    while changed:
        changed = False
        for name, params, body in defs:
            if name in found:
                continue
            for i, (kind, tok) in enumerate(body):
                if kind == "ident" and tok in found:
                    args, _ = call_args(body, i)
                    if args is None or len(args) <= found[tok]:
                        continue
                    arg = args[found[tok]]
                    if len(arg) == 1 and arg[0][0] == "ident" and arg[0][1] in params:
                        found[name] = params.index(arg[0][1])
                        changed = True
                        break
    return found


_CAST = re.compile(r"reinterpret_cast\s*<\s*(?:const\s+)?ky_rom_error_text_t\s*>|"
                   r"\(\s*ky_rom_error_text_t\s*\)\s*(?!nullptr\b|NULL\b|0\b)[A-Za-z_\"(]")


def check_casts(sources_text):
    """A record is not a C string: a cast of anything to one would print
    garbage, so outside the tests (which build records by hand) it stops
    the build."""
    for path, text in sources_text:
        if "/tests/" in path.replace(os.sep, "/"):
            continue
        m = _CAST.search(text)
        if m:
            raise GenError("%s:%d: a cast to ky_rom_error_text_t; a message is written KY_ERROR_TEXT(\"...\")"
                           % (path, text.count("\n", 0, m.start()) + 1))


def collect(sources_text):
    """Every text passed to a message macro as a (joined) string literal."""
    check_casts(sources_text)
    defs = string_macros(sources_text)
    macros = message_macros(sources_text)
    found = {}
    for path, text in sources_text:
        toks = []
        for kind, tok in tokens(text):
            if kind == "pp":
                # Macro bodies hold messages too.
                toks.extend(tokens(tok.lstrip()[1:].replace("\\\n", " ")))
            else:
                toks.append((kind, tok))
        for i, (kind, tok) in enumerate(toks):
            if kind != "ident" or tok not in macros:
                continue
            args, _ = call_args(toks, i)
            if args is None or len(args) <= macros[tok]:
                continue
            parts = []
            for k, t in args[macros[tok]]:
                if k == "str":
                    parts.append(t)
                elif k == "ident" and t in defs:
                    parts.extend(defs[t])
                else:
                    parts = None
                    break
            # Anything but literals (a parameter, a variable) is not a text;
            # the compiler refuses such a use of KY_ERROR_TEXT.
            if not parts:
                continue
            data = b"".join(literal_bytes(p, path) for p in parts)
            found.setdefault(data, path)
    return found


def qstr_pool_texts(path):
    """The interned strings of the generated pools, in index order."""
    out = []
    with open(path) as f:
        for line in f:
            m = re.match(r'^        ("(?:[^"\\]|\\[0-7]{3})*"),$', line)
            if m:
                out.append(literal_bytes(m.group(1), path))
    return out


# ---------------------------------------------------------------------------
# Building the code.

def code_sym(sym):
    """The Huffman symbol of a split symbol: all escapes share one code."""
    return ("q", None) if sym[0] == "q" else sym


class Model:
    """Symbols: ('c', code point), ('w', word text), ('q', qstr index)."""

    def __init__(self, texts, qstrs):
        self.texts = texts  # list of str
        self.words = []     # list of str
        self.qstrs = {}     # text -> index, the ones worth an escape
        for i, q in enumerate(qstrs[:1 << QSTR_INDEX_BITS]):
            if i < 2 or len(q) < 4:
                continue
            try:
                s = q.decode("utf-8")
            except UnicodeDecodeError:
                continue
            self.qstrs.setdefault(s, i)
        self.cost = {}

    def sym_cost(self, sym):
        c = self.cost.get(code_sym(sym))
        if c is None:
            # A symbol not in the code yet: guess from its kind.
            c = {"c": 9.0, "w": 8.0, "q": 8.0}[sym[0]]
        if sym[0] == "q":
            c += QSTR_INDEX_BITS
        return c

    def tokenize(self, s, words=None, allow_qstr=True):
        """The cheapest split of s into symbols (shortest path)."""
        words = self.words if words is None else words
        by_first = {}
        for w in words:
            by_first.setdefault(w[0], []).append((w, ("w", w)))
        if allow_qstr:
            for q, i in self.qstrs.items():
                by_first.setdefault(q[0], []).append((q, ("q", i)))
        n = len(s)
        best = [0.0] + [float("inf")] * n
        back = [None] * (n + 1)
        for p in range(n):
            if best[p] == float("inf"):
                continue
            cands = [(s[p], ("c", ord(s[p])))] + by_first.get(s[p], [])
            for piece, sym in cands:
                if not s.startswith(piece, p):
                    continue
                c = best[p] + self.sym_cost(sym)
                e = p + len(piece)
                if c < best[e]:
                    best[e], back[e] = c, (p, sym)
        out = []
        e = n
        while e:
            p, sym = back[e]
            out.append(sym)
            e = p
        return out[::-1]


def huffman_lengths(freq):
    """Code lengths for freq (symbol -> count), none longer than the limit
    and none shorter than 2 bits."""
    if not freq:
        return {}
    scale = 0
    while True:
        f = {s: (c >> scale) + 1 for s, c in freq.items()}
        heap = [(c, i, (s,)) for i, (s, c) in enumerate(sorted(f.items(), key=lambda kv: repr(kv[0])))]
        heapq.heapify(heap)
        depth = Counter()
        n = len(heap)
        while len(heap) > 1:
            c1, i1, s1 = heapq.heappop(heap)
            c2, i2, s2 = heapq.heappop(heap)
            for s in s1 + s2:
                depth[s] += 1
            heapq.heappush(heap, (c1 + c2, min(i1, i2), s1 + s2))
        if n == 1:
            depth[next(iter(f))] = 1
        lengths = {s: max(2, d) for s, d in depth.items()}
        if max(lengths.values()) <= MAX_CODE_BITS and sum(2.0 ** -l for l in lengths.values()) <= 1.0:
            return lengths
        scale += 1


def canonical(lengths, value_of):
    """Canonical codes: shorter first, then by value. Returns the code table,
    the per-length counts and the values in code order."""
    order = sorted(lengths, key=lambda s: (lengths[s], value_of(s)))
    codes = {}
    code, prev = 0, None
    for s in order:
        l = lengths[s]
        if prev is not None:
            code = (code + 1) << (l - prev)
        else:
            code = 0
        codes[s] = (code, l)
        prev = l
    counts = [0] * 13
    for s in order:
        counts[lengths[s] - 1] += 1
    return codes, counts, [value_of(s) for s in order]


def choose_words(model, max_words):
    """Greedy dictionary: repeatedly take the substring whose replacement saves
    the most bits in the texts as currently split, estimating a character at
    5 bits, a word's code at 9 and its place in the dictionary at 8 bits a
    character."""
    words = []
    segs = [[t] for t in model.texts]
    for _ in range(max_words):
        count = Counter()
        for pieces in segs:
            for piece in pieces:
                n = len(piece)
                seen = {}
                for a in range(n):
                    for ln in range(MIN_WORD, min(MAX_WORD, n - a) + 1):
                        sub = piece[a:a + ln]
                        # Non-overlapping occurrences only.
                        if seen.get(sub, -1) <= a:
                            count[sub] += 1
                            seen[sub] = a + ln
        best, gain = None, 0
        for sub, c in count.items():
            g = c * (5 * len(sub) - 9) - 8 * len(sub)
            if g > gain or (g == gain and best is not None and sub < best):
                best, gain = sub, g
        if best is None or gain <= 16:
            break
        words.append(best)
        segs = [[q for piece in pieces for q in piece.split(best) if q] for pieces in segs]
    return words


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for k in range(n - 1, -1, -1):
            self.bits.append((value >> k) & 1)

    def tobytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def check_text(data):
    """The text of a message, or why it cannot be stored."""
    if len(data) > 255:
        raise GenError("message longer than 255 bytes: %r" % data[:60])
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise GenError("message is not valid UTF-8: %r" % data)
    for c in text:
        # A code point is a value only below 256 (and 0 ends a text, 1 is
        # the escape).
        if ord(c) > 255:
            raise GenError("message character U+%04X cannot be stored (only code points below 256): %r"
                           % (ord(c), text))
        if ord(c) < 2:
            raise GenError("message holds a control byte 0 or 1: %r" % text)
    return text


def build(texts_bytes, qstrs):
    texts = [check_text(data) for data in texts_bytes]
    # Code points of 128 and more must not collide with the words' values.
    wide = sorted({ord(c) for t in texts for c in t if ord(c) >= 128})
    max_words = MAX_WORDS if not wide else min(MAX_WORDS, wide[0] - WORD_BASE)

    model = Model(texts, qstrs)
    words = choose_words(model, max_words)

    def split_all():
        split = [model.tokenize(t) for t in texts]
        freq = Counter()
        for syms in split:
            freq.update(code_sym(s) for s in syms)
        return split, freq

    # Split, fit the code to the split, split again with the code's costs;
    # then drop the words no split uses.
    model.words = words
    for _ in range(3):
        split, freq = split_all()
        model.cost = {s: float(l) for s, l in huffman_lengths(freq).items()}
    used = {v for syms in split for k, v in syms if k == "w"}
    model.words = [w for w in words if w in used]
    split, freq = split_all()
    lengths = huffman_lengths(freq)
    # A word is stored naming only strictly shorter words, so it takes 2 ..
    # its length values and no word names itself. Words are grouped (and so
    # numbered) by stored length.
    forms = {w: model.tokenize(w, words=[x for x in model.words if len(x) < len(w)], allow_qstr=False)
             for w in model.words}
    words = sorted(model.words, key=lambda w: (len(forms[w]), w))
    index = {w: i for i, w in enumerate(words)}
    word_forms = [forms[w] for w in words]

    def value_of(sym):
        kind, v = sym
        if kind == "w":
            return WORD_BASE + index[v]
        return v if kind == "c" else ESCAPE

    codes, counts, values = canonical(lengths, value_of)
    wlencount = [0] * 10
    word_bytes = bytearray()
    for form in word_forms:
        wlencount[len(form) - MIN_WORD] += 1
        word_bytes += bytes(value_of(s) for s in form)

    records = []
    for t, syms in zip(texts, split):
        w = BitWriter()
        for s in syms:
            code, l = codes[code_sym(s)]
            w.put(code, l)
            if s[0] == "q":
                w.put(s[1], QSTR_INDEX_BITS)
        data = t.encode("utf-8")
        records.append(bytes([len(data)]) + w.tobytes())

    tables = {
        "lengths": bytes([0] + counts[1:13]),
        "values": bytes(values),
        "wlencount": bytes(wlencount),
        "words": bytes(word_bytes),
    }
    return records, tables, len(words)


def decode(record, tables, qstrs):
    """The firmware's decoder, in Python: a check of every record."""
    L = record[0]
    bitpos = [8]

    def bit():
        p = bitpos[0]
        bitpos[0] += 1
        if p // 8 >= len(record):
            raise GenError("record read past its end")
        return (record[p // 8] >> (7 - p % 8)) & 1
    lengths, values, wlen, words = tables["lengths"], tables["values"], tables["wlencount"], tables["words"]
    nwords = sum(wlen)
    out = bytearray()

    def expand(v):
        if WORD_BASE <= v < WORD_BASE + nwords:
            i, off = v - WORD_BASE, 0
            for g, c in enumerate(wlen):
                ln = g + MIN_WORD
                if i < c:
                    for x in words[off + i * ln: off + (i + 1) * ln]:
                        expand(x)
                    return
                i -= c
                off += c * ln
        else:
            out.extend(chr(v).encode("utf-8"))
    while len(out) < L:
        code = limit = index = k = 0
        while True:
            code = code * 2 + bit()
            k += 1
            if code < limit:
                break
            if k >= 13:
                raise GenError("bad code")
            limit = limit * 2 + lengths[k]
            index += lengths[k]
        sym = values[code + index - limit]
        if sym == ESCAPE:
            q = 0
            for _ in range(QSTR_INDEX_BITS):
                q = q * 2 + bit()
            out.extend(qstrs[q])
        else:
            expand(sym)
    return bytes(out)


# ---------------------------------------------------------------------------
# Output.

def c_bytes(data, per_line=16):
    items = ["0x%02x" % b for b in data]
    return ",\n".join("    " + ", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


def generate(found, qstrs):
    texts = sorted(found)
    for t in texts:
        try:
            check_text(t)
        except GenError as e:
            raise GenError("%s: %s" % (found[t], e))
    records, tables, nwords = build(texts, qstrs)
    for t, r in zip(texts, records):
        if decode(r, tables, qstrs) != t:
            raise GenError("record does not decode back to %r" % t)
    offsets, blob = [], bytearray()
    for r in records:
        offsets.append(len(blob))
        blob += r
    h = ["// Generated from the sources by tools/makemessages.py. Do not edit.",
         "// The message texts, sorted by their bytes, with the offset of each",
         "// one's compressed record; read only while compiling.",
         "#pragma once",
         "#include <cstddef>",
         "#include <cstdint>",
         "",
         "namespace ky_messages {",
         "struct entry_t {",
         "    const char *text;",
         "    uint16_t len;",
         "    uint32_t offset;",
         "};",
         "inline constexpr size_t count = %d;" % len(texts),
         "inline constexpr size_t records_size = %d;" % len(blob),
         "inline constexpr size_t max_length = %d;" % max([len(t) for t in texts] + [0]),
         "inline constexpr entry_t table[count] = {"]
    for t, off in zip(texts, offsets):
        h.append("    {%s, %d, %d}," % (c_string(t), len(t), off))
    h += ["};", "}  // namespace ky_messages", ""]
    c = ["// Generated from the sources by tools/makemessages.py. Do not edit.",
         '#include "py/misc.h"',
         '#include "supervisor/shared/translate/compressed_string.h"',
         "",
         "const ky_rom_error_text_rec_t ky_message_records[ky_messages::records_size] = {",
         c_bytes(blob), "};", "",
         "namespace ky_messages {",
         "const uint8_t lengths[13] = {%s};" % ", ".join(map(str, tables["lengths"])),
         "const uint8_t values[%d] = {" % max(1, len(tables["values"])),
         c_bytes(tables["values"] or b"\0"), "};",
         "const uint8_t wlencount[10] = {%s};" % ", ".join(map(str, tables["wlencount"])),
         "const uint8_t words[%d] = {" % max(1, len(tables["words"])),
         c_bytes(tables["words"] or b"\0"), "};",
         "const uint8_t word_count = %d;" % nwords,
         "}  // namespace ky_messages", ""]
    plain = sum(len(t) + 1 for t in texts)
    packed = len(blob) + sum(len(v) for v in tables.values()) + 1
    stats = {"texts": len(texts), "plain": plain, "records": len(blob), "tables": packed - len(blob),
             "packed": packed, "words": nwords, "codes": len(tables["values"]),
             "lengths": list(tables["lengths"]), "longest": max(texts, key=len) if texts else b""}
    return "\n".join(h), "\n".join(c), stats


def main(argv):
    show = "--stats" in argv
    argv = [a for a in argv if a != "--stats"]
    if len(argv) < 3:
        sys.exit(__doc__)
    out_h, out_c, qpool = argv[:3]
    sources_text = []
    for src in argv[3:]:
        with open(src, encoding="utf-8") as f:
            sources_text.append((src, f.read()))
    try:
        found = collect(sources_text)
        h, c, stats = generate(found, qstr_pool_texts(qpool))
    except GenError as e:
        sys.exit("makemessages: %s" % e)
    write_if_changed(out_h, h)
    write_if_changed(out_c, c)
    # The build shows what storing the messages compressed saves.
    print("makemessages: %d messages, %d bytes as plain strings, %d compressed (%d records + %d tables): "
          "%d bytes saved" % (stats["texts"], stats["plain"], stats["packed"], stats["records"], stats["tables"],
                              stats["plain"] - stats["packed"]))
    if show:
        for k, v in stats.items():
            print("%-8s %s" % (k, v))


if __name__ == "__main__":
    main(sys.argv[1:])
