// Floats and complex numbers: text output in every format, the decimal
// reader and its caps, float() and complex(), the arithmetic with its sign
// rules and errors, mixing with ints, and hashing.
//
// The expected texts follow the formatting rules: digits are the exact
// decimal expansion of the stored float rounded (ties to even) to at most 9
// significant digits, and repr is the shortest text of 6 to 9 digits that
// reads back to the same float word. Where at most 9 digits are involved
// they agree with CPython's formatting of the same binary value.
#include <gtest/gtest.h>

#include <string.h>

#include <bit>
#include <cmath>
#include <string>

#include "interp_fixture.h"
#include "py/formatfloat.h"
#include "py/kyprint.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Print callback that collects output in the std::string passed as data. It appends exactly len
// bytes, so str need not end in a NUL, and text that arrives in several pieces joins up in order.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Runs the interpreter's own printing code on an object and captures the text, so comparisons see
// what a program would print. The string is handed over by address as the callback's data pointer
// and must stay alive until the print call returns.
std::string print_obj(ky_obj_t o, ky_print_kind_t kind = PRINT_REPR) {
    std::string s;
    ky_print_t print = {&s, append_to_string};
    ky_obj_print_helper(&print, o, kind);
    return s;
}

// Reinterprets the 32 bits as a float without any numeric conversion: 0x3f800000 gives 1.0f. This
// reaches values that decimal literals express badly, such as denormals, -0.0 and a chosen NaN.
float float_of(uint32_t b) {
    return std::bit_cast<float>(b);
}

// Formats through ky_format_float and checks its buffer contract on each call. The buffer is
// filled with 'Z' first, so buf[size], the first byte past what the formatter was told it may use,
// shows an overrun if it changes. The returned length must equal strlen and be below size, leaving
// room for the NUL. Since buf[size] is read here, size must stay under 80.
std::string format(float f, char fmt, int prec, char sign = 0, size_t size = 64) {
    char buf[80];
    memset(buf, 'Z', sizeof(buf));
    int len = ky_format_float(f, buf, size, fmt, prec, sign);
    EXPECT_EQ((size_t)len, strlen(buf));
    EXPECT_LT((size_t)len, size);
    EXPECT_EQ(buf[size], 'Z') << "wrote past the buffer";
    return std::string(buf, (size_t)len);
}

// Boxes a C float. Several tests compare the resulting object words directly, which works because
// floats that store to the same word give equal objects.
ky_obj_t flt(float f) {
    return ky_obj_new_float(f);
}

// Builds an int object from decimal digits of any length, with an optional minus sign, for values
// too large for a C literal. The null last argument means there is no lexer to take a source
// position from.
ky_obj_t big(const char *digits) {
    return ky_parse_num_integer(digits, strlen(digits), 10, nullptr);
}

// Calls a type object as a constructor with positional arguments only; the 0 is the keyword count.
// The initializer list's array lives until the end of the full call expression, so args.begin()
// stays valid throughout.
ky_obj_t call(const ky_obj_type_t *type, std::initializer_list<ky_obj_t> args) {
    return ky_call_function_n_kw(ky_obj_from_ptr(type), args.size(), 0, args.begin());
}

// Gives the tests in this file their common fixture and the suite name Float. It adds no state, so
// whatever a test needs beyond the base class it builds itself.
class Float : public interp::Instance {};

// ---------------------------------------------------------------------------
// Text output.

struct TextCase {
    // Label for the failure trace only; it is not parsed, and may be a rounded or symbolic form of
    // the value.
    const char *name;
    // The input as a raw IEEE single-precision word, so the row does not depend on how a decimal
    // literal is converted.
    uint32_t bits;
    // Expected for both PRINT_REPR and PRINT_STR, which must agree for floats.
    const char *repr;
    // e0, e3, E8, f0, f2, F6, g-1, g0, G3, g9
    const char *formats[10];
};

// Rows pair a bit pattern with its texts, and the ten formats must stay in the order of the array
// in TextOfEveryFormat. For example 2^24 is 16777216, but 1.677722e7 already reads back to the
// same word, so repr stops there and fixed notation fills with a zero: 16777220. The neighbours
// 1e15 and 1e16, and 1e-4 and 1e-5, pin where repr switches between fixed and exponent notation.
// 0.5 and -2.5 with no decimals are ties and go to the even digits 0 and -2.
const TextCase text_cases[] = {
    {"1.0", 0x3f800000, "1.0", {"1e+00", "1.000e+00", "1.00000000E+00", "1", "1.00", "1.000000", "1", "1", "1", "1"}},
    {"0.5", 0x3f000000, "0.5", {"5e-01", "5.000e-01", "5.00000000E-01", "0", "0.50", "0.500000", "0.5", "0.5", "0.5", "0.5"}},
    {"2^24", 0x4b800000, "16777220.0", {"2e+07", "1.678e+07", "1.67772200E+07", "16777220", "16777220.00",
                                        "16777220.000000", "1.67772e+07", "2e+07", "1.68E+07", "16777220"}},
    {"2^-10", 0x3a800000, "0.0009765625", {"1e-03", "9.766e-04", "9.76562500E-04", "0", "0.00", "0.000977",
                                           "0.000976562", "0.001", "0.000977", "0.0009765625"}},
    {"2^100", 0x71800000, "1.267651e+30", {"1e+30", "1.268e+30", "1.26765100E+30", "1267651000000000000000000000000",
                                           "1267651000000000000000000000000.00",
                                           "1267651000000000000000000000000.000000", "1.26765e+30", "1e+30",
                                           "1.27E+30", "1.267651e+30"}},
    {"0.1", 0x3dcccccd, "0.1", {"1e-01", "1.000e-01", "1.00000000E-01", "0", "0.10", "0.100000", "0.1", "0.1", "0.1",
                                "0.1"}},
    {"1/3", 0x3eaaaaab, "0.3333333", {"3e-01", "3.333e-01", "3.33333300E-01", "0", "0.33", "0.333333", "0.333333",
                                      "0.3", "0.333", "0.3333333"}},
    // The stored pi is 3.14159250...; 3.141593 reads back to another word.
    {"pi", 0x40490fdb, "3.141592", {"3e+00", "3.142e+00", "3.14159200E+00", "3", "3.14", "3.141592", "3.14159", "3",
                                    "3.14", "3.141592"}},
    {"123456789", 0x4ceb79a3, "123456770.0", {"1e+08", "1.235e+08", "1.23456770E+08", "123456770", "123456770.00",
                                              "123456770.000000", "1.23457e+08", "1e+08", "1.23E+08", "123456770"}},
    {"0.2114261", 0x3e588014, "0.2114261", {"2e-01", "2.114e-01", "2.11426100E-01", "0", "0.21", "0.211426",
                                            "0.211426", "0.2", "0.211", "0.2114261"}},
    {"1e16", 0x5a0e1bca, "1e+16", {"1e+16", "1.000e+16", "1.00000000E+16", "10000000000000000",
                                   "10000000000000000.00", "10000000000000000.000000", "1e+16", "1e+16", "1E+16",
                                   "1e+16"}},
    {"1e15", 0x58635fa9, "1000000000000000.0", {"1e+15", "1.000e+15", "1.00000000E+15", "1000000000000000",
                                                "1000000000000000.00", "1000000000000000.000000", "1e+15", "1e+15",
                                                "1E+15", "1e+15"}},
    {"1e10", 0x501502f9, "10000000000.0", {"1e+10", "1.000e+10", "1.00000000E+10", "10000000000", "10000000000.00",
                                           "10000000000.000000", "1e+10", "1e+10", "1E+10", "1e+10"}},
    {"1e-5", 0x3727c5ac, "1e-05", {"1e-05", "1.000e-05", "1.00000000E-05", "0", "0.00", "0.000010", "1e-05", "1e-05",
                                   "1E-05", "1e-05"}},
    {"1e-4", 0x38d1b717, "0.0001", {"1e-04", "1.000e-04", "1.00000000E-04", "0", "0.00", "0.000100", "0.0001",
                                    "0.0001", "0.0001", "0.0001"}},
    {"max", 0x7f7fffff, "3.402823e+38", {"3e+38", "3.403e+38", "3.40282300E+38",
                                         "340282300000000000000000000000000000000",
                                         "340282300000000000000000000000000000000.00",
                                         "340282300000000000000000000000000000000.000000", "3.40282e+38", "3e+38",
                                         "3.4E+38", "3.402823e+38"}},
    {"min normal", 0x00800000, "1.1754944e-38", {"1e-38", "1.175e-38", "1.17549440E-38", "0", "0.00", "0.000000",
                                                 "1.17549e-38", "1e-38", "1.18E-38", "1.1754944e-38"}},
    {"denormal", 0x00012344, "1.04488e-40", {"1e-40", "1.045e-40", "1.04488000E-40", "0", "0.00", "0.000000",
                                             "1.04488e-40", "1e-40", "1.04E-40", "1.04488e-40"}},
    {"small denormal", 0x00000010, "2.24208e-44", {"2e-44", "2.242e-44", "2.24208000E-44", "0", "0.00", "0.000000",
                                                   "2.24208e-44", "2e-44", "2.24E-44", "2.24208e-44"}},
    {"-2.5", 0xc0200000, "-2.5", {"-2e+00", "-2.500e+00", "-2.50000000E+00", "-2", "-2.50", "-2.500000", "-2.5", "-2",
                                  "-2.5", "-2.5"}},
    {"-0.0", 0x80000000, "-0.0", {"-0e+00", "-0.000e+00", "-0.00000000E+00", "-0", "-0.00", "-0.000000", "-0", "-0",
                                  "-0", "-0"}},
    {"0.0", 0x00000000, "0.0", {"0e+00", "0.000e+00", "0.00000000E+00", "0", "0.00", "0.000000", "0", "0", "0", "0"}},
    {"inf", 0x7f800000, "inf", {"inf", "inf", "INF", "inf", "inf", "INF", "inf", "inf", "INF", "inf"}},
    {"-inf", 0xff800000, "-inf", {"-inf", "-inf", "-INF", "-inf", "-inf", "-INF", "-inf", "-inf", "-INF", "-inf"}},
    {"nan", 0x7fc00000, "nan", {"nan", "nan", "NAN", "nan", "nan", "NAN", "nan", "nan", "NAN", "nan"}},
    // Beyond 9 significant digits the digits are zeros.
    {"999999.94", 0x497423ff, "999999.9", {"1e+06", "1.000e+06", "9.99999900E+05", "1000000", "999999.90",
                                           "999999.900000", "1e+06", "1e+06", "1E+06", "999999.9"}},
    {"0.95", 0x3f733333, "0.95", {"9e-01", "9.500e-01", "9.50000000E-01", "1", "0.95", "0.950000", "0.95", "0.9",
                                  "0.95", "0.95"}},
};

TEST_F(Float, TextOfEveryFormat) {
    // Column i of TextCase::formats is produced by entry i here. Adding or reordering an entry
    // means changing the rows, the array size and the loop bound together.
    const struct {
        char fmt;
        int prec;
    } formats[10] = {{'e', 0}, {'e', 3}, {'E', 8}, {'f', 0}, {'f', 2}, {'F', 6}, {'g', -1}, {'g', 0}, {'G', 3}, {'g', 9}};
    for (const TextCase &c : text_cases) {
        SCOPED_TRACE(c.name);
        ky_obj_t o = flt(float_of(c.bits));
        EXPECT_EQ(print_obj(o, PRINT_REPR), c.repr);
        EXPECT_EQ(print_obj(o, PRINT_STR), c.repr);
        // Formats the value as the object holds it, not the input bits, since storing can change
        // the low bits: 0x40490fdb is about 3.14159274, while the stored pi is 3.14159250. Using
        // c.bits directly would test a value that no object contains.
        float f = ky_obj_float_get(o);
        for (int i = 0; i < 10; i++) {
            EXPECT_EQ(format(f, formats[i].fmt, formats[i].prec), c.formats[i])
                << formats[i].fmt << " precision " << formats[i].prec;
        }
    }
}

// Covers the sign argument and the percent format. A '+' or ' ' is put before non-negative values,
// including nan and inf, and a negative value keeps its '-' instead. Percent multiplies by 100 and
// appends '%', with six decimals when the precision is -1.
TEST_F(Float, SignCharactersAndPercent) {
    EXPECT_EQ(format(1.5f, 'f', 1, '+'), "+1.5");
    EXPECT_EQ(format(1.5f, 'e', 1, ' '), " 1.5e+00");
    EXPECT_EQ(format(-1.5f, 'g', -1, '+'), "-1.5");
    EXPECT_EQ(format(__builtin_nanf(""), 'g', -1, '+'), "+nan");
    EXPECT_EQ(format(__builtin_inff(), 'G', -1, ' '), " INF");
    EXPECT_EQ(format(0.25f, '%', 1), "25.0%");
    EXPECT_EQ(format(0.125f, '%', -1), "12.500000%");
    EXPECT_EQ(format(-__builtin_inff(), '%', 2), "-inf%");
    // Exact ties round to even.
    EXPECT_EQ(format(0.125f, 'f', 2), "0.12");
    // 0.375 is exact in binary, so two decimals is a true tie between 0.37 and 0.38 and the even
    // last digit wins. The 0.125 case goes down to 0.12 by the same rule.
    EXPECT_EQ(format(0.375f, 'f', 2), "0.38");
    EXPECT_EQ(format(2.5f, 'f', 0), "2");
    // Values that round up to the next power of ten.
    EXPECT_EQ(format(9.96f, 'f', 1), "10.0");
    // Rounding 9.96 to two digits gives 10, so the mantissa has to be renormalised to 1.0 and the
    // exponent raised from 0 to 1. Without that step the text would have two digits before the
    // point.
    EXPECT_EQ(format(9.96f, 'e', 1), "1.0e+01");
    // The choice between fixed and exponent notation must come after rounding: the rounded value
    // has exponent 1, below the precision of 2, so it stays fixed.
    EXPECT_EQ(format(9.96f, 'g', 2), "10");
    // The value has no nonzero digit within two decimals, yet rounding creates one. The next
    // check, 0.004, is below half of 0.01 and must round to zero instead.
    EXPECT_EQ(format(0.00996f, 'f', 2), "0.01");
    EXPECT_EQ(format(0.004f, 'f', 2), "0.00");
}

TEST_F(Float, TextFitsTheBuffer) {
    // Fixed notation whose integer digits do not fit becomes g.
    EXPECT_EQ(format(float_of(0x7f7fffff), 'f', 6, 0, 33), "3.40282e+38");
    // A sign and 21 integer digits cannot fit in 19 bytes. Cutting integer digits would change the
    // value, so the notation changes rather than the precision.
    EXPECT_EQ(format(-1e20f, 'f', 2, 0, 19), "-1e+20");
    // Otherwise precisions shrink to what fits.
    EXPECT_EQ(format(1.0f, 'f', 40, 0, 19), "1.000000000000000");
    // The sign, one digit, the point, 11 decimals and the four characters of e+00 make 18, which
    // with the NUL fills all 19 bytes. The unsigned 'e' case below gets one more decimal from the
    // same size.
    EXPECT_EQ(format(1.0f, 'e', 40, '+', 19), "+1.00000000000e+00");
    // In 'g' the trailing zeros are dropped, so a huge precision still gives the short text,
    // whereas 'e' on the next line keeps its zeros.
    EXPECT_EQ(format(1.0f / 3, 'g', 40, 0, 19), "0.3333333");
    EXPECT_EQ(format(1.0f / 3, 'e', 40, 0, 19), "3.333333000000e-01");
    // repr of every kind of value fits the smallest allowed buffer.
    for (uint32_t bits : {0xff7fffffu, 0x80000010u, 0xd9635fa9u, 0xb8d1b717u, 0xcceb79a3u, 0x80800000u}) {
        // The returned text is ignored; the length, terminator and overrun checks inside format()
        // are the test. The words all have the sign bit set, so the minus sign takes a character
        // too.
        format(float_of(bits), 'g', KY_FLOAT_REPR_PREC, 0, 19);
    }
}

// Every float's repr reads back to the same word: all exponents with edge
// mantissas, and a pseudo-random sweep of all words.
TEST_F(Float, ReprReadsBack) {
    // Round trip for one word: store, read, format as repr, parse, store again and compare object
    // words. An ASSERT that fails leaves only this lambda, so the loops below go on with the next
    // word.
    auto check = [](uint32_t bits) {
        ky_obj_t w = flt(float_of(bits));
        // The text is made from the stored value, because the input bits may not survive storing.
        // The promise under test is that the object word comes back, not the original 32 bits.
        float f = ky_obj_float_get(w);
        // Only NaN differs from itself. It is skipped because the text "nan" does not say which
        // NaN word it came from.
        if (f != f) {
            return;
        }
        char buf[24];
        int len = ky_format_float(f, buf, sizeof(buf), 'g', KY_FLOAT_REPR_PREC, 0);
        float back;
        ASSERT_TRUE(ky_parse_float_maybe(buf, (size_t)len, &back)) << buf;
        ASSERT_EQ(flt(back), w) << std::hex << bits << " " << buf;
    };
    // Exponent field 0 covers zero and the denormals; 255 is left out because it holds only
    // infinities and NaNs. The mantissas include both ends of a binade, where the spacing to the
    // neighbouring floats changes and a text one digit too short would be read as another word.
    for (uint32_t e = 0; e < 255; e++) {
        for (uint32_t m : {0u, 4u, 8u, 0x400000u, 0x7ffff8u, 0x7ffffcu, 0x123454u}) {
            check((e << 23) | m);
            check(0x80000000u | (e << 23) | m);
        }
    }
    // A linear congruential sequence in uint32_t, where overflow wraps by definition. The fixed
    // seed makes the same words appear on each run, so a failure, printed in hex, can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 40000; i++) {
        x = x * 1664525u + 1013904223u;
        check(x);
    }
}

// ---------------------------------------------------------------------------
// Reading numbers.

TEST_F(Float, Reader) {
    // Accepted texts with the value they must give. Surrounding whitespace, underscores and any
    // letter case of inf are allowed. Out of range is not an error: 1e39 becomes inf and 1e-50
    // becomes 0. The scale from the digits and the written exponent must be combined before the
    // range matters: a 1 with 39 zeros is too large for a float, yet with e-40 it is 0.1.
    const struct {
        const char *text;
        float value;
    } cases[] = {
        {"  1.5e3 ", 1500.0f},
        {"1_0.5", 10.5f},
        {"-0.000123", -0.000123f},
        {"+.5", 0.5f},
        {"5.", 5.0f},
        {"1E-3", 0.001f},
        {"0e400", 0.0f},
        {"100", 100.0f},
        {"3280.066", 3280.066f},
        {"0.1", 0.1f},
        {"1e38", 1e38f},
        {"1e39", __builtin_inff()},
        {"1e-50", 0.0f},
        {"-inf", -__builtin_inff()},
        {"INF", __builtin_inff()},
        {"Infinity", __builtin_inff()},
        {"\t-iNfInItY\n", -__builtin_inff()},
        // More digits than the 32-bit mantissa holds: the rest scale the
        // value (integer part) or are dropped (fraction).
        {"99999999999999999999", 1e20f},
        {"123456789012345678901234567890", 1.2345679e29f},
        {"0.12345678901234567890123", 0.12345679f},
        {"4294967279", 4294967279.0f},
        // Trailing zeros cost no precision; leading ones are nothing.
        {"1.00000000000000000000000000000000000000000", 1.0f},
        {"00000000000000000000000000000000000000000012.5", 12.5f},
        {"1000000000000000000000000000000000000000e-40", 0.1f},
        // The exponent stops counting past its cap instead of overflowing.
        {"1e99999999999999999999", __builtin_inff()},
        {"1e-99999999999999999999", 0.0f},
        {"0.000000000000000000000000000000000000000000000000000001e56", 100.0f},
    };
    for (const auto &c : cases) {
        float f;
        ASSERT_TRUE(ky_parse_float_maybe(c.text, strlen(c.text), &f)) << c.text;
        // Compares object words rather than floats, so a result counts as right when it stores to
        // the same word as the C literal.
        EXPECT_EQ(flt(f), flt(c.value)) << c.text << " gave " << f;
    }
    float f;
    ASSERT_TRUE(ky_parse_float_maybe("nan", 3, &f));
    EXPECT_TRUE(f != f);
    ASSERT_TRUE(ky_parse_float_maybe("-0.0", 4, &f));
    // The sign bit is tested because -0.0 == 0.0 would let a lost sign pass.
    EXPECT_TRUE(std::signbit(f));
    // The parser reports failure by returning false and raises nothing. The list holds missing
    // digits, missing exponent digits, doubled signs, points or exponents, inner spaces, trailing
    // text, hex and imaginary suffixes.
    for (const char *bad : {"", " ", "1e", "1e+", "e5", ".", "-", "1.5x", "1..5", "1e5.5", "infinit", "nanx", "1 2",
                            "0x10", "j", "1j", "--1", "1e5e5"}) {
        EXPECT_FALSE(ky_parse_float_maybe(bad, strlen(bad), &f)) << bad;
    }
}

TEST_F(Float, ParseErrors) {
    // Without a lexer, bad text raises ValueError; with one, as in the next case, the same message
    // comes as a SyntaxError. Callers choose the exception type by what they pass last.
    auto r = interp::run([] { ky_parse_num_decimal("1e", 2, false, false, nullptr); });
    EXPECT_EQ(r.type, "ValueError");
    EXPECT_EQ(r.message, "invalid syntax for number");
    r = interp::run([] {
        // Value-initialised, so fields not set below are zero. The source name and line are filled
        // in to give the SyntaxError a position.
        ky_lexer_t lex{};
        lex.source_name = qstr_from_str("t.py");
        lex.tok_line = 3;
        ky_parse_num_decimal("1.5q", 4, true, false, &lex);
    });
    EXPECT_EQ(r.type, "SyntaxError");
    EXPECT_EQ(r.message, "invalid syntax for number");
    // An imaginary part only where allowed.
    r = interp::run([] { ky_parse_num_decimal("2j", 2, false, false, nullptr); });
    EXPECT_EQ(r.type, "ValueError");
    EXPECT_EQ(print_obj(ky_parse_num_decimal("2.5j", 4, true, false, nullptr)), "2.5j");
    // Allowing an imaginary part does not force a complex result: text without a j still gives a
    // plain float.
    EXPECT_EQ(print_obj(ky_parse_num_decimal("1.5", 3, true, false, nullptr)), "1.5");
}

TEST_F(Float, FloatConstructor) {
    EXPECT_EQ(print_obj(call(&ky_type_float, {})), "0.0");
    EXPECT_EQ(print_obj(call(&ky_type_float, {ky_obj_new_str("  1.5e3 ", 8)})), "1500.0");
    EXPECT_EQ(print_obj(call(&ky_type_float, {ky_obj_new_qstr(qstr_from_str("nan"))})), "nan");
    EXPECT_EQ(print_obj(call(&ky_type_float, {ky_obj_new_qstr(qstr_from_str("-inf"))})), "-inf");
    // Overflow while reading is not an error for float() either; 1e40 is above the largest float
    // and gives inf.
    EXPECT_EQ(print_obj(call(&ky_type_float, {ky_obj_new_qstr(qstr_from_str("1e40"))})), "inf");
    EXPECT_EQ(print_obj(call(&ky_type_float, {ky_obj_new_small_int(3)})), "3.0");
    EXPECT_EQ(print_obj(call(&ky_type_float, {ky_const_true})), "1.0");
    EXPECT_EQ(print_obj(call(&ky_type_float, {big("1267650600228229401496703205376")})), "1.267651e+30");
    ky_obj_t x = flt(2.5f);
    // Compares the objects themselves: converting a float must hand back the same word.
    EXPECT_EQ(call(&ky_type_float, {x}), x);

    auto r = interp::run([] { call(&ky_type_float, {ky_obj_new_qstr(qstr_from_str("1e"))}); });
    EXPECT_EQ(r.type, "ValueError");
    EXPECT_EQ(r.message, "invalid syntax for number");
    r = interp::run([] { call(&ky_type_float, {ky_obj_new_tuple(0, nullptr)}); });
    EXPECT_EQ(r.type, "TypeError");
    EXPECT_EQ(r.message, "can't convert tuple to float");
}

TEST_F(Float, ComplexConstructorAndText) {
    // Passes the text to complex() as a single string argument with an explicit length, so the
    // empty string and outer spaces reach the parser unchanged.
    auto cstr = [](const char *s) { return call(&ky_type_complex, {ky_obj_new_str(s, strlen(s))}); };
    EXPECT_EQ(print_obj(cstr("1+2j")), "(1+2j)");
    EXPECT_EQ(print_obj(cstr(" 1.5-2.5e1J ")), "(1.5-25j)");
    EXPECT_EQ(print_obj(cstr("3")), "(3+0j)");
    // A bare j counts as 1j. The printed form also shows that a zero real part is left out along
    // with the parentheses.
    EXPECT_EQ(print_obj(cstr("-j")), "-1j");
    EXPECT_EQ(print_obj(cstr("1-j")), "(1-1j)");
    EXPECT_EQ(print_obj(cstr("inf+nanj")), "(inf+nanj)");
    // Rejected are two real parts, text after the j, a space inside the number, a j before its
    // digits, empty text and a third term.
    for (const char *bad : {"1+2", "1+2jx", "1 +2j", "j1", "", "1+2j+3j"}) {
        auto r = interp::run([&] { cstr(bad); });
        EXPECT_EQ(r.type, "ValueError") << bad;
        EXPECT_EQ(r.message, "invalid syntax for number") << bad;
    }
    EXPECT_EQ(print_obj(call(&ky_type_complex, {})), "0j");
    EXPECT_EQ(print_obj(call(&ky_type_complex, {flt(1.5f)})), "(1.5+0j)");
    EXPECT_EQ(print_obj(call(&ky_type_complex, {ky_obj_new_small_int(1), ky_obj_new_small_int(2)})), "(1+2j)");
    // complex(1, 2j) = 1 + 2j * j
    EXPECT_EQ(print_obj(call(&ky_type_complex, {ky_obj_new_small_int(1), ky_obj_new_complex(0, 2)})), "(-1+0j)");
    EXPECT_EQ(print_obj(ky_obj_new_complex(0.0f, -2.0f)), "-2j");
    EXPECT_EQ(print_obj(ky_obj_new_complex(0.1f, 1.0f / 3)), "(0.1+0.3333333j)");
    EXPECT_EQ(print_obj(ky_obj_new_complex(1e20f, -1e-20f)), "(1e+20-1e-20j)");

    ky_obj_t c = ky_obj_new_complex(1.5f, -2.0f);
    // The parts come back as ordinary floats, so -2 prints as -2.0 here, although it has no .0
    // inside a complex number's text.
    EXPECT_EQ(print_obj(ky_load_attr(c, qstr_from_str("real"))), "1.5");
    EXPECT_EQ(print_obj(ky_load_attr(c, qstr_from_str("imag"))), "-2.0");
    auto r = interp::run([] { call(&ky_type_complex, {ky_obj_new_tuple(0, nullptr)}); });
    EXPECT_EQ(r.type, "TypeError");
}

// ---------------------------------------------------------------------------
// Arithmetic.

struct OpCase {
    ky_binary_op_t op;
    // Operands are functions rather than objects, so a pair is created only when its row runs.
    ky_obj_t (*lhs)();
    ky_obj_t (*rhs)();
    const char *result;  // repr, or the exception type and message
};

// Wraps an expression in a lambda without captures, which converts to the plain function pointer
// OpCase needs; the expression therefore cannot use a test's local variables. The cast gives all
// the lambdas one return type. Commas are fine only inside parentheses, as in a call.
#define V(expr) [] { return (ky_obj_t)(expr); }

TEST_F(Float, BinaryOperations) {
    // Modulo takes the divisor's sign, zero included, and floor division rounds down so that q * b
    // + r gives back a: divmod(7.5, -2) is (-4, -0.5), and -4 * -2 - 0.5 = 7.5. A negative base
    // with a fractional exponent gives a complex result. Ints too large for a float need their own
    // comparison path, since converting them to inf would make inf equal to them.
    const OpCase cases[] = {
        {KY_BINARY_OP_ADD, V(flt(1.5f)), V(ky_obj_new_small_int(2)), "3.5"},
        {KY_BINARY_OP_ADD, V(ky_obj_new_small_int(2)), V(flt(1.5f)), "3.5"},
        {KY_BINARY_OP_SUBTRACT, V(ky_obj_new_small_int(2)), V(flt(0.5f)), "1.5"},
        {KY_BINARY_OP_ADD, V(ky_const_true), V(flt(1.5f)), "2.5"},
        {KY_BINARY_OP_INPLACE_MULTIPLY, V(flt(1.5f)), V(flt(4.0f)), "6.0"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(flt(1.0f)), V(ky_obj_new_small_int(3)), "0.3333333"},
        {KY_BINARY_OP_ADD, V(flt(0.1f)), V(flt(0.2f)), "0.3"},
        {KY_BINARY_OP_MODULO, V(flt(-7.0f)), V(flt(2.0f)), "1.0"},
        {KY_BINARY_OP_MODULO, V(flt(7.0f)), V(flt(-2.0f)), "-1.0"},
        {KY_BINARY_OP_MODULO, V(flt(0.0f)), V(flt(-2.0f)), "-0.0"},
        {KY_BINARY_OP_MODULO, V(flt(-4.0f)), V(flt(2.0f)), "0.0"},
        {KY_BINARY_OP_MODULO, V(flt(5.5f)), V(ky_obj_new_small_int(2)), "1.5"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(flt(-7.0f)), V(flt(2.0f)), "-4.0"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(flt(7.0f)), V(flt(2.0f)), "3.0"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(flt(0.5f)), V(flt(-2.0f)), "-1.0"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(flt(0.0f)), V(flt(-2.0f)), "-0.0"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(ky_obj_new_small_int(7)), V(flt(0.5f)), "14.0"},
        {KY_BINARY_OP_DIVMOD, V(flt(7.5f)), V(ky_obj_new_small_int(2)), "(3.0, 1.5)"},
        {KY_BINARY_OP_DIVMOD, V(flt(-7.5f)), V(ky_obj_new_small_int(2)), "(-4.0, 0.5)"},
        {KY_BINARY_OP_DIVMOD, V(flt(7.5f)), V(flt(-2.0f)), "(-4.0, -0.5)"},
        {KY_BINARY_OP_POWER, V(flt(2.0f)), V(flt(0.5f)), "1.4142132"},
        {KY_BINARY_OP_POWER, V(flt(-2.0f)), V(ky_obj_new_small_int(3)), "-8.0"},
        {KY_BINARY_OP_POWER, V(flt(0.0f)), V(flt(0.0f)), "1.0"},
        {KY_BINARY_OP_POWER, V(flt(-8.0f)), V(flt(1.0f / 3)), "(1+1.7320507j)"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(flt(1.0f)), V(flt(0.0f)), "ZeroDivisionError: division by zero"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(ky_obj_new_small_int(1)), V(flt(-0.0f)), "ZeroDivisionError: division by zero"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(flt(1.0f)), V(ky_obj_new_small_int(0)), "ZeroDivisionError: division by zero"},
        {KY_BINARY_OP_MODULO, V(flt(1.0f)), V(ky_const_false), "ZeroDivisionError: division by zero"},
        {KY_BINARY_OP_DIVMOD, V(flt(1.0f)), V(flt(0.0f)), "ZeroDivisionError: division by zero"},
        {KY_BINARY_OP_POWER, V(flt(0.0f)), V(ky_obj_new_small_int(-1)), "ZeroDivisionError: division by zero"},
        {KY_BINARY_OP_ADD, V(flt(1.0f)), V(ky_obj_new_qstr(qstr_from_str("a"))),
         "TypeError: unsupported types for __add__: 'float', 'str'"},
        {KY_BINARY_OP_LSHIFT, V(flt(1.0f)), V(ky_obj_new_small_int(1)),
         "TypeError: unsupported types for __lshift__: 'float', 'int'"},
        // Comparisons, with ints of any size.
        {KY_BINARY_OP_LESS, V(flt(1.5f)), V(ky_obj_new_small_int(2)), "True"},
        {KY_BINARY_OP_MORE_EQUAL, V(ky_obj_new_small_int(2)), V(flt(2.0f)), "True"},
        {KY_BINARY_OP_EQUAL, V(flt(2.0f)), V(ky_obj_new_small_int(2)), "True"},
        {KY_BINARY_OP_EQUAL, V(flt(__builtin_nanf(""))), V(flt(__builtin_nanf(""))), "False"},
        {KY_BINARY_OP_NOT_EQUAL, V(flt(__builtin_nanf(""))), V(flt(__builtin_nanf(""))), "True"},
        {KY_BINARY_OP_EQUAL, V(flt(0.0f)), V(flt(-0.0f)), "True"},
        {KY_BINARY_OP_LESS, V(flt(1e30f)), V(big("1267650600228229401496703205376")), "True"},
        {KY_BINARY_OP_EQUAL, V(flt(0x1p100f)), V(big("1267650600228229401496703205376")), "True"},
        {KY_BINARY_OP_ADD, V(flt(0.5f)), V(big("1099511627776")), "1099512000000.0"},
        // Ints beyond the float range are beyond every finite float but are
        // not infinite.
        {KY_BINARY_OP_LESS, V(flt(3e38f)), V(big("1" "000000000000000000000000000000000000000000000000000")), "True"},
        {KY_BINARY_OP_EQUAL, V(flt(__builtin_inff())),
         V(big("1" "000000000000000000000000000000000000000000000000000")), "False"},
        {KY_BINARY_OP_MORE, V(flt(__builtin_inff())),
         V(big("1" "000000000000000000000000000000000000000000000000000")), "True"},
        {KY_BINARY_OP_LESS_EQUAL, V(flt(-__builtin_inff())),
         V(big("-1" "000000000000000000000000000000000000000000000000000")), "True"},
        {KY_BINARY_OP_MORE, V(flt(-3e38f)),
         V(big("-1" "000000000000000000000000000000000000000000000000000")), "True"},
    };
    for (const OpCase &c : cases) {
        ky_obj_t lhs = c.lhs();
        ky_obj_t rhs = c.rhs();
        SCOPED_TRACE(print_obj(lhs) + " op " + std::to_string(c.op) + " " + print_obj(rhs));
        // interp::run reports only the exception, so the result leaves through this captured
        // variable and stays KY_OBJ_NULL if the operation raises.
        ky_obj_t result = KY_OBJ_NULL;
        auto r = interp::run([&] { result = ky_binary_op(c.op, lhs, rhs); });
        // An empty type means nothing was raised. The expected string serves both outcomes, so a
        // row that expects an error but gets a value, or the reverse, fails on the text
        // comparison.
        if (r.type.empty()) {
            EXPECT_EQ(print_obj(result), c.result);
        } else {
            EXPECT_EQ(r.type + ": " + r.message, c.result);
        }
    }
    // Asked directly (as the int type may), != is answered too.
    ky_obj_t huge = big("1" "000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(ky_obj_float_binary_op(KY_BINARY_OP_NOT_EQUAL, __builtin_inff(), huge), ky_const_true);
    EXPECT_EQ(ky_obj_float_binary_op(KY_BINARY_OP_NOT_EQUAL, 2.0f, ky_obj_new_small_int(2)), ky_const_false);
    // For the reverse operation the float is the right operand: 2 - 0.5 = 1.5, not 0.5 - 2.
    EXPECT_EQ(ky_obj_float_binary_op(KY_BINARY_OP_REVERSE_SUBTRACT, 0.5f, ky_obj_new_small_int(2)), flt(1.5f));
}

TEST_F(Float, ComplexOperations) {
    // Mixed operands are widened to complex, e.g. 1 / 2j = -0.5j. Equality compares by value
    // across types, but ordering raises TypeError. Zero to the power 0 is 1 and to a positive real
    // is 0, while a negative or complex exponent raises. The small imaginary part in 1j ** 2 is
    // single-precision rounding: the sine of pi rounded to a float is about -8.74e-08, not 0.
    const OpCase cases[] = {
        {KY_BINARY_OP_ADD, V(ky_obj_new_complex(1, 2)), V(ky_obj_new_complex(3, -4)), "(4-2j)"},
        {KY_BINARY_OP_MULTIPLY, V(ky_obj_new_complex(1, 2)), V(ky_obj_new_complex(3, 4)), "(-5+10j)"},
        {KY_BINARY_OP_ADD, V(ky_obj_new_small_int(2)), V(ky_obj_new_complex(0, 1)), "(2+1j)"},
        {KY_BINARY_OP_SUBTRACT, V(ky_obj_new_small_int(2)), V(ky_obj_new_complex(0, 1)), "(2-1j)"},
        {KY_BINARY_OP_SUBTRACT, V(ky_obj_new_complex(0, 1)), V(ky_obj_new_small_int(2)), "(-2+1j)"},
        {KY_BINARY_OP_MULTIPLY, V(flt(1.5f)), V(ky_obj_new_complex(0, 1)), "1.5j"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(ky_obj_new_small_int(1)), V(ky_obj_new_complex(0, 2)), "-0.5j"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(ky_obj_new_complex(4, 2)), V(flt(2.0f)), "(2+1j)"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(ky_obj_new_complex(4, 2)), V(ky_obj_new_complex(0, 2)), "(1-2j)"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(ky_obj_new_complex(-5, 10)), V(ky_obj_new_complex(3, 4)), "(1+2j)"},
        {KY_BINARY_OP_EQUAL, V(ky_obj_new_complex(2, 0)), V(ky_obj_new_small_int(2)), "True"},
        {KY_BINARY_OP_EQUAL, V(ky_obj_new_small_int(2)), V(ky_obj_new_complex(2, 1)), "False"},
        {KY_BINARY_OP_EQUAL, V(flt(2.0f)), V(ky_obj_new_complex(2, 0)), "True"},
        {KY_BINARY_OP_POWER, V(ky_obj_new_complex(0, 0)), V(ky_obj_new_small_int(0)), "(1+0j)"},
        {KY_BINARY_OP_POWER, V(ky_obj_new_complex(0, 0)), V(flt(2.0f)), "0j"},
        {KY_BINARY_OP_POWER, V(ky_obj_new_complex(0, 1)), V(ky_obj_new_small_int(2)), "(-1-8.742278e-08j)"},
        {KY_BINARY_OP_TRUE_DIVIDE, V(ky_obj_new_complex(1, 1)), V(ky_obj_new_small_int(0)),
         "ZeroDivisionError: complex divide by zero"},
        {KY_BINARY_OP_FLOOR_DIVIDE, V(ky_obj_new_complex(1, 1)), V(ky_obj_new_small_int(2)),
         "TypeError: can't truncate-divide a complex number"},
        {KY_BINARY_OP_POWER, V(ky_obj_new_complex(0, 0)), V(ky_obj_new_small_int(-1)),
         "ZeroDivisionError: 0.0 to a complex power"},
        {KY_BINARY_OP_POWER, V(ky_obj_new_complex(0, 0)), V(ky_obj_new_complex(1, 1)),
         "ZeroDivisionError: 0.0 to a complex power"},
        {KY_BINARY_OP_LESS, V(ky_obj_new_complex(1, 1)), V(ky_obj_new_small_int(2)),
         "TypeError: unsupported types for __lt__: 'complex', 'int'"},
    };
    for (const OpCase &c : cases) {
        ky_obj_t lhs = c.lhs();
        ky_obj_t rhs = c.rhs();
        SCOPED_TRACE(print_obj(lhs) + " op " + std::to_string(c.op) + " " + print_obj(rhs));
        ky_obj_t result = KY_OBJ_NULL;
        // Same protocol as in BinaryOperations: the text compared is the result's repr, or the
        // exception's type and message.
        auto r = interp::run([&] { result = ky_binary_op(c.op, lhs, rhs); });
        if (r.type.empty()) {
            EXPECT_EQ(print_obj(result), c.result);
        } else {
            EXPECT_EQ(r.type + ": " + r.message, c.result);
        }
    }
}

TEST_F(Float, UnaryOperationsAndHash) {
    EXPECT_EQ(print_obj(ky_unary_op(KY_UNARY_OP_NEGATIVE, flt(0.0f))), "-0.0");
    EXPECT_EQ(print_obj(ky_unary_op(KY_UNARY_OP_ABS, flt(-0.0f))), "0.0");
    EXPECT_EQ(print_obj(ky_unary_op(KY_UNARY_OP_ABS, flt(-__builtin_inff()))), "inf");
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_BOOL, flt(-0.0f)), ky_const_false);
    // NaN is true because only zeros are false; a test written as f > 0 || f < 0 would get this
    // wrong.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_BOOL, flt(__builtin_nanf(""))), ky_const_true);
    EXPECT_EQ(print_obj(ky_unary_op(KY_UNARY_OP_ABS, ky_obj_new_complex(3, 4))), "5.0");
    // The squares, 9e60 and 16e60, are far above the float maximum of about 3.4e38, so a plain
    // single-precision sum of squares would give inf instead of 5e30.
    EXPECT_EQ(print_obj(ky_unary_op(KY_UNARY_OP_ABS, ky_obj_new_complex(3e30f, 4e30f))), "5e+30");
    EXPECT_EQ(print_obj(ky_unary_op(KY_UNARY_OP_NEGATIVE, ky_obj_new_complex(1, -2))), "(-1+2j)");
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_BOOL, ky_obj_new_complex(0, 0)), ky_const_false);
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_BOOL, ky_obj_new_complex(0, 1)), ky_const_true);

    // Unboxes the hash as a small int, so the hash operation must return one even for huge floats.
    auto hash = [](ky_obj_t o) { return ky_obj_small_int_value(ky_unary_op(KY_UNARY_OP_HASH, o)); };
    EXPECT_EQ(hash(flt(2.5f)), 2);
    // Non-integral floats hash by their integer part, truncated toward zero; rounding down would
    // give -3 here.
    EXPECT_EQ(hash(flt(-2.5f)), -2);
    EXPECT_EQ(hash(flt(-0.0f)), 0);
    EXPECT_EQ(hash(ky_obj_new_complex(1, 2)), 3);
    // Integral floats hash as the equal int, big ones included.
    for (float f : {1.0f, -7.0f, 1073741824.0f, -1073741824.0f, 2147483648.0f, 3e9f, 0x1p40f, -0x1.8p45f, 1e20f,
                    -3e38f}) {
        ky_obj_t x = flt(f);
        // Equal numbers must have equal hashes, or a dict could miss a key stored as an int and
        // looked up as a float. The int is made from the stored value, since that is the number
        // the object equals.
        EXPECT_EQ(hash(x), hash(ky_obj_new_int_from_float(ky_obj_float_get(x)))) << f;
    }
}

TEST_F(Float, CFormattedOutput) {
    std::string s;
    ky_print_t print = {&s, append_to_string};
    // The arguments are doubles, as C varargs require. The expected text pins width and flags:
    // %+06.1f puts its zeros between sign and digits and rounds the tie 2.25 to the even 2.2,
    // giving +002.2, while %-7.2f pads -1.00 with two spaces on the right.
    ky_printf(&print, "%.3f|%8.2e|%g|%+06.1f|%-7.2f|%E", 1.5, 12345.0, 0.1, 2.25, -1.0, 1e-7);
    EXPECT_EQ(s, "1.500|1.23e+04|0.1|+002.2|-1.00  |1.000000E-07");
}

}  // namespace
