#!/usr/bin/env python3
"""Generate the read-only interned-string pools.

The static pool is a fixed list of 217 strings in a fixed order (precompiled
module files refer to them by index). The second pool holds every other name
the firmware's sources use as KY_QSTR_<name>, sorted by their bytes.

Names that are not identifiers are written with escapes:
  _lt_ <   _gt_ >   _hyphen_ -   _star_ *   _slash_ /   _space_ ' '
  _dot_ .  _0xNN_ the byte NN (hex)
The empty string is KY_QSTR_ and the null qstr KY_QSTR_NULL. Only these
constants may use the KY_QSTR_ prefix: the generator takes every such name
in the sources for an interned string.

Usage: makeqstrdefs.py OUT_HEADER OUT_SOURCE SOURCE...
The outputs are rewritten only when their contents change.
"""
import os
import re
import sys

_WORDS = """
__dir__ \\n \\s * / <module> _ __call__ __class__ __delitem__ __enter__ __exit__ __getattr__
__getitem__ __hash__ __init__ __int__ __iter__ __len__ __main__ __module__ __name__ __new__
__next__ __qualname__ __repr__ __setitem__ __str__ ArithmeticError AssertionError AttributeError
BaseException EOFError Ellipsis Exception GeneratorExit ImportError IndentationError IndexError
KeyError KeyboardInterrupt LookupError MemoryError NameError NoneType NotImplementedError OSError
OverflowError RuntimeError StopIteration SyntaxError SystemExit TypeError ValueError
ZeroDivisionError abs all any append args bool builtins bytearray bytecode bytes callable chr
classmethod clear close const copy count dict dir divmod end endswith eval exec extend find format
from_bytes get getattr globals hasattr hash id index insert int isalpha isdigit isinstance islower
isspace issubclass isupper items iter join key keys len list little locals lower lstrip main map
kyvern next object open ord pop popitem pow print range read readinto readline remove replace repr
reverse rfind rindex round rsplit rstrip self send sep set setattr setdefault sort sorted split
start startswith staticmethod step stop str strip sum super throw to_bytes tuple type update upper
utf-8 value values write zip <dictcomp> <genexpr> <lambda> <listcomp> <setcomp> __abs__ __add__
__and__ __bool__ __complex__ __contains__ __delete__ __divmod__ __eq__ __float__ __floordiv__ __ge__
__get__ __gt__ __iadd__ __invert__ __isub__ __le__ __lshift__ __lt__ __matmul__ __mod__ __mul__
__ne__ __neg__ __or__ __pos__ __pow__ __radd__ __rand__ __rfloordiv__ __rlshift__ __rmatmul__
__rmod__ __rmul__ __ror__ __rpow__ __rrshift__ __rshift__ __rsub__ __rtruediv__ __rxor__ __set__
__sub__ __truediv__ __xor__
"""
STATIC = [None, ""] + [{"\\n": "\n", "\\s": " "}.get(w, w) for w in _WORDS.split()]
assert len(STATIC) == 217, len(STATIC)

_ESC = {"<": "_lt_", ">": "_gt_", "-": "_hyphen_", "*": "_star_", "/": "_slash_", " ": "_space_", ".": "_dot_"}
_UNESC = {v: k for k, v in _ESC.items()}


def ident_for(text):
    out = []
    for ch in text:
        if (ch.isascii() and ch.isalnum()) or ch == "_":
            out.append(ch)
        elif ch in _ESC:
            out.append(_ESC[ch])
        else:
            out.append("_0x%02x_" % ord(ch))
    return "".join(out)


def text_for(ident):
    def sub(m):
        tok = m.group(0)
        if tok in _UNESC:
            return _UNESC[tok]
        return chr(int(tok[3:5], 16))
    return re.sub(r"_(?:lt|gt|hyphen|star|slash|space|dot)_|_0x[0-9a-f]{2}_", sub, ident)


def compute_hash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h or 1


def c_string(data):
    out = []
    for b in data:
        if 32 <= b < 127 and chr(b) not in '\\"?':
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    out_h, out_c = sys.argv[1], sys.argv[2]
    found = set()
    pat = re.compile(r"\bKY_QSTR_([A-Za-z0-9_]*)")
    for src in sys.argv[3:]:
        with open(src, encoding="utf-8", errors="replace") as f:
            for m in pat.finditer(f.read()):
                found.add(m.group(1))
    for name in ("NULL", "number_of", "number_of_static", "last_static"):
        found.discard(name)

    # Every spelling the sources use must become a constant, even when two
    # spellings stand for the same text (for example _0x2d_ and _hyphen_):
    # the spelling ident_for gives is the entry, the others are aliases of it.
    # Texts are bytes: an escape _0xNN_ stands for the single byte NN.
    # The static names' own spellings win over the escapes, so that
    # KY_QSTR___lt__ is "__lt__" and not "_<_".
    static_texts = {t.encode("latin-1"): ident_for(t) for t in STATIC[1:]}
    static_by_ident = {i: t for t, i in static_texts.items()}
    extra_texts = set()
    aliases = {}
    for ident in sorted(found):
        text = static_by_ident.get(ident)
        if text is None:
            text = text_for(ident).encode("latin-1")
        if len(text) > 255:
            sys.exit("makeqstrdefs: KY_QSTR_%s is longer than 255 bytes" % ident)
        if b"\0" in text:
            sys.exit("makeqstrdefs: KY_QSTR_%s holds a NUL byte" % ident)
        if text not in static_texts:
            extra_texts.add(text)
        aliases.setdefault(text, set()).add(ident)
    extra = sorted(extra_texts)

    h = ["// Generated from the sources by tools/makeqstrdefs.py. Do not edit.", "#pragma once", "",
         "enum : qstr {", "    KY_QSTR_NULL,"]
    for t in STATIC[1:]:
        h.append("    KY_QSTR_%s," % ident_for(t))
    h.append("    KY_QSTR_number_of_static,")
    h.append("    KY_QSTR_last_static = KY_QSTR_number_of_static - 1,")
    for e in extra:
        h.append("    KY_QSTR_%s," % ident_for(e.decode("latin-1")))
    h.append("    KY_QSTR_number_of,")
    for text in sorted(aliases):
        canonical = static_texts.get(text) or ident_for(text.decode("latin-1"))
        for ident in sorted(aliases[text] - {canonical}):
            h.append("    KY_QSTR_%s = KY_QSTR_%s," % (ident, canonical))
    h.append("};")
    write_if_changed(out_h, "\n".join(h) + "\n")

    def pool(name, prev, total_prev, entries, is_sorted):
        lines = []
        lines.append("static const qstr_hash_t %s_hashes[] = {%s};" % (name, ", ".join(
            "0" if e is None else str(compute_hash(e)) for e in entries)))
        lines.append("static const qstr_len_t %s_lengths[] = {%s};" % (name, ", ".join(
            "0" if e is None else str(len(e)) for e in entries)))
        lines.append("constinit const qstr_pool_t %s = {" % name)
        lines.append("    %s, %d, %d, 10, %d, %s_hashes, %s_lengths, {" % (
            prev, total_prev, is_sorted, len(entries), name, name))
        for e in entries:
            lines.append("        %s," % c_string(b"" if e is None else e))
        lines.append("    },")
        lines.append("};")
        return lines

    c = ["// Generated from the sources by tools/makeqstrdefs.py. Do not edit.", '#include "py/qstr.h"', ""]
    static_entries = [None if t is None else t.encode() for t in STATIC]
    c += pool("ky_qstr_const_pool_static", "nullptr", 0, static_entries, 0)
    c.append("")
    # The static pool is not sorted, so a search would walk all of it. This
    # index lists its entries (from 1, the empty string) grouped by hash:
    # the entries with hash h are by_hash[start[h] .. start[h + 1]).
    groups = [[] for _ in range(256)]
    for i, e in enumerate(static_entries):
        if i >= 1:
            groups[compute_hash(e) if e else 5].append(i)
    starts, flat = [], []
    for g in groups:
        starts.append(len(flat))
        flat.extend(g)
    starts.append(len(flat))
    c.append("constinit const uint8_t ky_qstr_static_by_hash_start[257] = {%s};" % ", ".join(map(str, starts)))
    c.append("constinit const uint8_t ky_qstr_static_by_hash[%d] = {%s};" % (len(flat), ", ".join(map(str, flat))))
    c.append("")
    c += pool("ky_qstr_const_pool", "&ky_qstr_const_pool_static", len(STATIC), extra, 1)
    write_if_changed(out_c, "\n".join(c) + "\n")


if __name__ == "__main__":
    main()
