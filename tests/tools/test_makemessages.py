#!/usr/bin/env python3
"""The message table generator: which texts it collects from sources, and
that its records and tables decode back (with the same decoding steps as
the firmware) within the format's limits."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import makemessages as mm  # noqa: E402

SOURCE = r'''
#define ISSUES "https://example.invalid/issues"
#define RAISE_VALUE(msg) ky_raise_msg(&ky_type_ValueError, KY_ERROR_TEXT(msg))
#define RAISE_AT(where, msg) RAISE_VALUE(msg)
#define DEINIT_TEXT() KY_ERROR_TEXT("Object has been deinitialized.")
void f(const char *p) {
    ky_raise_ValueError(KY_ERROR_TEXT("plain %q, not %d"));
    serial_write_compressed(KY_ERROR_TEXT("\r\nPlease file an issue at " ISSUES "."));
    ky_raise_ValueError(KY_ERROR_TEXT("esc \x41\101\"\\ \303\251"));
    RAISE_VALUE("wrapped");
    RAISE_AT(3, "wrapped twice (a, b)");
    // KY_ERROR_TEXT("in a comment")
    /* KY_ERROR_TEXT("in a block comment") */
    const char *s = "KY_ERROR_TEXT(\"in a string\")";
    ky_raise_ValueError(KY_ERROR_TEXT(p));
    x = KY_ERROR_TEXT("split "
                      "over lines");
}
'''

QSTRS = [b"", b"", b"ZeroDivisionError", b"object", b"__init__"]


def roundtrip(texts, qstrs=QSTRS):
    found = {t: "test" for t in texts}
    h, c, stats = mm.generate(found, qstrs)
    records, tables, nwords = mm.build(sorted(found), qstrs)
    for t, r in zip(sorted(found), records):
        assert r[0] == len(t)
        assert mm.decode(r, tables, qstrs) == t, t
    return records, tables, stats


class Collect(unittest.TestCase):
    def test_texts_the_compiler_sees(self):
        got = set(mm.collect([("a.cpp", SOURCE)]))
        self.assertEqual(got, {
            b"plain %q, not %d",
            b"\r\nPlease file an issue at https://example.invalid/issues.",
            b"esc AA\"\\ \xc3\xa9",
            b"wrapped",
            b"wrapped twice (a, b)",
            b"Object has been deinitialized.",
            b"split over lines",
        })

    def test_macros_across_files(self):
        got = set(mm.collect([("a.h", '#define M(x) KY_ERROR_TEXT(x)\n#define T "joined"\n'),
                              ("b.cpp", 'M("from b " T);\n')]))
        self.assertEqual(got, {b"from b joined"})


    def test_a_string_cast_to_a_record_stops_the_build(self):
        for src in ['f(reinterpret_cast<ky_rom_error_text_t>(text));', 'f((ky_rom_error_text_t)"x");']:
            with self.assertRaises(mm.GenError):
                mm.collect([("src/a.cpp", src)])
        self.assertEqual(mm.collect([("src/a.cpp", "f((ky_rom_error_text_t)nullptr);")]), {})


class Tables(unittest.TestCase):
    def test_records_decode_within_the_format(self):
        texts = [b"%q must be of type %q, not %q", b"caf\xc3\xa9 \xc3\xbf", b"ZeroDivisionError",
                 b"x" * 255, b"a", b"\r\nCode done running.\r\n"] + \
                [("message %d about the %s object" % (i, w)).encode() for i, w in
                 enumerate(["pin", "bus", "display", "bitmap", "palette"] * 8)]
        records, tables, stats = roundtrip(texts)
        lengths = tables["lengths"]
        self.assertEqual(len(lengths), 13)
        self.assertEqual(lengths[0], 0)
        self.assertEqual(lengths[12], 0)  # no code longer than 12 bits
        self.assertEqual(sum(lengths), len(tables["values"]))
        self.assertEqual(len(tables["wlencount"]), 10)
        self.assertEqual(sum(n * (g + 2) for g, n in enumerate(tables["wlencount"])), len(tables["words"]))
        # Word values stay below the code points the texts use.
        self.assertLessEqual(128 + stats["words"], 0xE9)
        # The interned string is cheaper as an escape than as 17 characters.
        by_text = dict(zip(sorted(texts), records))
        self.assertLessEqual(len(by_text[b"ZeroDivisionError"]), 4)
        self.assertLess(stats["packed"], stats["plain"])

    def test_skewed_frequencies_keep_codes_within_12_bits(self):
        # Fibonacci counts give a plain Huffman code one bit deeper per
        # symbol: 20 symbols would need 19 bits.
        fib = [1, 1]
        while len(fib) < 20:
            fib.append(fib[-1] + fib[-2])
        lengths = mm.huffman_lengths({("c", 65 + i): f for i, f in enumerate(fib)})
        self.assertLessEqual(max(lengths.values()), 12)
        self.assertGreaterEqual(min(lengths.values()), 2)
        self.assertLessEqual(sum(2.0 ** -l for l in lengths.values()), 1.0)
        codes, counts, values = mm.canonical(lengths, lambda s: s[1])
        self.assertEqual(len(set(codes.values())), 20)

    def test_refused_texts(self):
        for bad in ([b"x" * 256], ["\U0001F40D snake".encode()], [b"\xff\xfe"], [b"nul\0"]):
            with self.assertRaises(mm.GenError):
                roundtrip(bad)

    def test_no_texts(self):
        records, tables, stats = roundtrip([])
        self.assertEqual(records, [])


if __name__ == "__main__":
    unittest.main()
