// String formatting: the % operator and str.format over tables of formats
// and values (expected texts from CPython where the dialect agrees), their
// error messages, and the padding and integer primitives beneath them.
#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "interp_fixture.h"
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objstrformat.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Checks how the interpreter turns values into text, from the % operator and str.format down to
// the printing calls beneath them. Small builders make runtime objects out of C++ literals,
// modulo() and format() carry out the operation under interp::run, and outcome() folds a result or
// a raised exception into one string. Tables can therefore compare successes and errors alike as
// plain text. The two printing tests bypass that path and let ky_print_strn and ky_print_int write
// into a std::string through append(). The fixture adds nothing to interp::Instance; one test also
// changes the stack limit and sets it again before its checks.
class Format : public interp::Instance {};

// The length is passed explicitly, so an empty string is a valid argument and no terminator is
// relied on.
ky_obj_t str(const std::string &s) {
    return ky_obj_new_str(s.data(), s.size());
}

// Takes std::string as str() does, so the same literals, including non-ASCII bytes such as \xff,
// can build either type. The cast only changes the pointer type, not the data.
ky_obj_t bytes(const std::string &s) {
    return ky_obj_new_bytes((const uint8_t *)s.data(), s.size());
}

// An int from its decimal text (small or big).
ky_obj_t num(const char *dec) {
    // Going through decimal text allows values no 64-bit C++ integer can hold, such as
    // 18446744073709551617, which is 2^64 + 1. The text must be a valid number, because nothing
    // here catches an exception from the parser.
    return ky_parse_num_integer(dec, strlen(dec), 10, nullptr);
}

// Also used to wrap the right-hand side of %, where a tuple stands for the list of arguments. To
// format a tuple as one value, nest it: tup({tup({1, 2})}) with "%s" gives "(1, 2)".
ky_obj_t tup(std::initializer_list<ky_obj_t> items) {
    return ky_obj_new_tuple(items.size(), items.begin());
}

// Fills the map directly instead of running a dict operation. The result serves both as the
// right-hand side of "%(key)s" formats and as the keyword arguments of format().
ky_obj_t dict(std::initializer_list<std::pair<const char *, ky_obj_t>> entries) {
    ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
    ky_obj_dict_init(d, 0);
    for (const auto &e : entries) {
        ky_obj_t key = ky_obj_new_qstr(qstr_from_str(e.first));
        // The lookup yields the slot for the key, adding one if needed, and the value is stored
        // through that pointer at once. The pointer is not kept across the next lookup, which may
        // add another slot.
        ky_map_lookup(&d->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = e.second;
    }
    return ky_obj_from_ptr(d);
}

// The text of a result, or "Type: message" of what was raised; a bytes
// result is marked with a leading "b:".
std::string outcome(const interp::raised_t &r, ky_obj_t res) {
    // This test has to come first: when the operation raised, the assignment in the caller's
    // lambda never happened, so res is still KY_OBJ_NULL and has no text to fetch.
    if (!r.type.empty()) {
        return r.type + ": " + r.message;
    }
    size_t len;
    const char *data = ky_obj_str_get_data(res, &len);
    // Copies by length, so the text may hold arbitrary bytes. The "b:" mark makes a result of the
    // wrong type fail: the str "ab" comes out as "ab" and the bytes object as "b:ab".
    return (ky_obj_is_str(res) ? "" : "b:") + std::string(data, len);
}

// Goes through the general binary operator, so choosing the formatting code by the type of fmt is
// exercised too. A tuple as rhs supplies several arguments, a dict serves named keys, and another
// object is a single argument.
std::string modulo(ky_obj_t fmt, ky_obj_t rhs) {
    ky_obj_t res = KY_OBJ_NULL;
    // The lambda captures res by reference and assigns it only if the operator returns. An
    // exception is instead reported in r, whose type is empty when nothing was raised.
    interp::raised_t r = interp::run([&] { res = ky_binary_op(KY_BINARY_OP_MODULO, fmt, rhs); });
    return outcome(r, res);
}

// fmt.format(*args, **kwargs); kwargs is a dict or null.
std::string format(ky_obj_t fmt, std::initializer_list<ky_obj_t> args, ky_obj_t kwargs = KY_OBJ_NULL) {
    // Slot 0 holds the format string itself, in the position of self in a method call, and the
    // arguments follow. That leaves room for seven arguments; a case that needs more has to
    // enlarge the array, since the loop below does not check.
    ky_obj_t argv[8];
    argv[0] = fmt;
    size_t n = 1;
    for (ky_obj_t a : args) {
        argv[n++] = a;
    }
    // Points at the map inside the dict object, without copying it. Without kwargs the pointer is
    // null, which is a different input from an empty map and has its own check at the end of
    // FormatErrors.
    ky_map_t *kw = kwargs != KY_OBJ_NULL ? &ky_obj_to_ptr<ky_obj_dict_t>(kwargs)->map : nullptr;
    ky_obj_t res = KY_OBJ_NULL;
    interp::raised_t r = interp::run([&] { res = ky_obj_str_format(n, argv, kw); });
    return outcome(r, res);
}

// ---------------------------------------------------------------------------
// Integers: every row is one format applied to each of the values.

const char *const kModInts[] = {"0", "42", "-42", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"};
// Column i of expect belongs to kModInts[i]. Adding a value means adding a column to each row: a
// row that is too short still compiles and leaves null pointers at its end, while one that is too
// long does not compile.
struct int_row_t {
    const char *fmt;
    const char *expect[KY_ARRAY_SIZE(kModInts)];
};
// Width counts the sign and the prefix, precision counts digits only. So -42 gives "-0042" for
// "%05d" (five characters) but "-042" for "%.3d" (three digits), and 42 gives "0x00002a" for
// "%#08x". A minus flag overrides the zero flag: "%-05d" pads 42 with spaces on the right. Numbers
// wider than the field are printed whole.
const int_row_t kModRows[] = {
    {"%d", {"0", "42", "-42", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"}},
    {"%5d|", {"    0|", "   42|", "  -42|", "1073741823|", "-1073741824|", "18446744073709551617|", "-100000000000000000000|"}},
    {"%-5d|", {"0    |", "42   |", "-42  |", "1073741823|", "-1073741824|", "18446744073709551617|", "-100000000000000000000|"}},
    {"%05d", {"00000", "00042", "-0042", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"}},
    {"%+d", {"+0", "+42", "-42", "+1073741823", "-1073741824", "+18446744073709551617", "-100000000000000000000"}},
    {"% d", {" 0", " 42", "-42", " 1073741823", "-1073741824", " 18446744073709551617", "-100000000000000000000"}},
    {"%+05d", {"+0000", "+0042", "-0042", "+1073741823", "-1073741824", "+18446744073709551617", "-100000000000000000000"}},
    {"%- 5d|", {" 0   |", " 42  |", "-42  |", " 1073741823|", "-1073741824|", " 18446744073709551617|", "-100000000000000000000|"}},
    {"%x", {"0", "2a", "-2a", "3fffffff", "-40000000", "10000000000000001", "-56bc75e2d63100000"}},
    {"%X", {"0", "2A", "-2A", "3FFFFFFF", "-40000000", "10000000000000001", "-56BC75E2D63100000"}},
    {"%#x", {"0x0", "0x2a", "-0x2a", "0x3fffffff", "-0x40000000", "0x10000000000000001", "-0x56bc75e2d63100000"}},
    {"%#X", {"0X0", "0X2A", "-0X2A", "0X3FFFFFFF", "-0X40000000", "0X10000000000000001", "-0X56BC75E2D63100000"}},
    {"%#o", {"0o0", "0o52", "-0o52", "0o7777777777", "-0o10000000000", "0o2000000000000000000001", "-0o12657072742654304000000"}},
    {"%o", {"0", "52", "-52", "7777777777", "-10000000000", "2000000000000000000001", "-12657072742654304000000"}},
    {"%#08x", {"0x000000", "0x00002a", "-0x0002a", "0x3fffffff", "-0x40000000", "0x10000000000000001", "-0x56bc75e2d63100000"}},
    {"%.3d", {"000", "042", "-042", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"}},
    {"%8.3d|", {"     000|", "     042|", "    -042|", "1073741823|", "-1073741824|", "18446744073709551617|", "-100000000000000000000|"}},
    {"%-8.3d|", {"000     |", "042     |", "-042    |", "1073741823|", "-1073741824|", "18446744073709551617|", "-100000000000000000000|"}},
    {"%08.3d", {"00000000", "00000042", "-0000042", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"}},
    {"%+.3x", {"+000", "+02a", "-02a", "+3fffffff", "-40000000", "+10000000000000001", "-56bc75e2d63100000"}},
    {"%i", {"0", "42", "-42", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"}},
    {"%u", {"0", "42", "-42", "1073741823", "-1073741824", "18446744073709551617", "-100000000000000000000"}},
    {"%-05d|", {"0    |", "42   |", "-42  |", "1073741823|", "-1073741824|", "18446744073709551617|", "-100000000000000000000|"}},
    {"%#-8x|", {"0x0     |", "0x2a    |", "-0x2a   |", "0x3fffffff|", "-0x40000000|", "0x10000000000000001|", "-0x56bc75e2d63100000|"}},
};

// Crosses each format with each value, so small and large integers must obey the same flag rules.
// The expected text is looked up by the value's index.
TEST_F(Format, ModuloIntegersWithEveryFlag) {
    for (const int_row_t &row : kModRows) {
        for (size_t i = 0; i < KY_ARRAY_SIZE(kModInts); i++) {
            // EXPECT_EQ carries on after a failure, so the format and value are streamed into the
            // message to tell which of the many combinations went wrong.
            EXPECT_EQ(modulo(str(row.fmt), num(kModInts[i])), row.expect[i]) << row.fmt << " % " << kModInts[i];
        }
    }
}

// The larger values are 2^30 - 1, 2^40 and -2^70, which makes the hexadecimal and binary rows easy
// to check: 2^40 is a 1 followed by ten hexadecimal zeros.
const char *const kFormatInts[] = {"0", "-7", "1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"};
// Paired by index with kFormatInts, under the same rule as int_row_t: a new value needs a new
// column in each row.
struct fmt_int_row_t {
    const char *fmt;
    const char *expect[KY_ARRAY_SIZE(kFormatInts)];
};
// {:.3} is refused by CPython; here the precision is ignored for integers.
const fmt_int_row_t kFormatRows[] = {
    {"{:}", {"0", "-7", "1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:d}", {"0", "-7", "1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:5}", {"    0", "   -7", " 1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:<5}", {"0    ", "-7   ", "1234 ", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:^6}", {"  0   ", "  -7  ", " 1234 ", "-1234 ", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:>6}", {"     0", "    -7", "  1234", " -1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:05}", {"00000", "-0007", "01234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:<05}", {"00000", "-7000", "12340", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:+}", {"+0", "-7", "+1234", "-1234", "+1073741823", "+1099511627776", "-1180591620717411303424"}},
    {"{:-}", {"0", "-7", "1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{: }", {" 0", "-7", " 1234", "-1234", " 1073741823", " 1099511627776", "-1180591620717411303424"}},
    {"{:=+8}", {"+      0", "-      7", "+   1234", "-   1234", "+1073741823", "+1099511627776", "-1180591620717411303424"}},
    {"{:*=8}", {"*******0", "-******7", "****1234", "-***1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:*^9}", {"****0****", "***-7****", "**1234***", "**-1234**", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:,}", {"0", "-7", "1,234", "-1,234", "1,073,741,823", "1,099,511,627,776", "-1,180,591,620,717,411,303,424"}},
    {"{:_}", {"0", "-7", "1_234", "-1_234", "1_073_741_823", "1_099_511_627_776", "-1_180_591_620_717_411_303_424"}},
    {"{:010,}", {"00,000,000", "-0,000,007", "00,001,234", "-0,001,234", "1,073,741,823", "1,099,511,627,776", "-1,180,591,620,717,411,303,424"}},
    {"{:08,}", {"0,000,000", "-000,007", "0,001,234", "-001,234", "1,073,741,823", "1,099,511,627,776", "-1,180,591,620,717,411,303,424"}},
    {"{:09,}", {"0,000,000", "-0,000,007", "0,001,234", "-0,001,234", "1,073,741,823", "1,099,511,627,776", "-1,180,591,620,717,411,303,424"}},
    {"{:=10,}", {"         0", "-        7", "     1,234", "-    1,234", "1,073,741,823", "1,099,511,627,776", "-1,180,591,620,717,411,303,424"}},
    {"{:012_}", {"0_000_000_000", "-000_000_007", "0_000_001_234", "-000_001_234", "1_073_741_823", "1_099_511_627_776", "-1_180_591_620_717_411_303_424"}},
    {"{:x}", {"0", "-7", "4d2", "-4d2", "3fffffff", "10000000000", "-400000000000000000"}},
    {"{:X}", {"0", "-7", "4D2", "-4D2", "3FFFFFFF", "10000000000", "-400000000000000000"}},
    {"{:#x}", {"0x0", "-0x7", "0x4d2", "-0x4d2", "0x3fffffff", "0x10000000000", "-0x400000000000000000"}},
    {"{:#X}", {"0X0", "-0X7", "0X4D2", "-0X4D2", "0X3FFFFFFF", "0X10000000000", "-0X400000000000000000"}},
    {"{:#010x}", {"0x00000000", "-0x0000007", "0x000004d2", "-0x00004d2", "0x3fffffff", "0x10000000000", "-0x400000000000000000"}},
    {"{:_x}", {"0", "-7", "4d2", "-4d2", "3fff_ffff", "100_0000_0000", "-40_0000_0000_0000_0000"}},
    {"{:#b}", {"0b0", "-0b111", "0b10011010010", "-0b10011010010", "0b111111111111111111111111111111", "0b10000000000000000000000000000000000000000", "-0b10000000000000000000000000000000000000000000000000000000000000000000000"}},
    {"{:_b}", {"0", "-111", "100_1101_0010", "-100_1101_0010", "11_1111_1111_1111_1111_1111_1111_1111", "1_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000", "-100_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000"}},
    {"{:o}", {"0", "-7", "2322", "-2322", "7777777777", "20000000000000", "-200000000000000000000000"}},
    {"{:#o}", {"0o0", "-0o7", "0o2322", "-0o2322", "0o7777777777", "0o20000000000000", "-0o200000000000000000000000"}},
    {"{:n}", {"0", "-7", "1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
    {"{:+,d}", {"+0", "-7", "+1,234", "-1,234", "+1,073,741,823", "+1,099,511,627,776", "-1,180,591,620,717,411,303,424"}},
    {"{:#012_x}", {"0x0_0000_0000", "-0x0000_0007", "0x0_0000_04d2", "-0x0000_04d2", "0x0_3fff_ffff", "0x100_0000_0000", "-0x40_0000_0000_0000_0000"}},
    {"{:.3}", {"0", "-7", "1234", "-1234", "1073741823", "1099511627776", "-1180591620717411303424"}},
};

// An explicit alignment turns the leading zero into an ordinary fill: -7 gives "-0007" for "{:05}"
// but "-7000" for "{:<05}". Zeros before grouped digits are grouped as well, and the field grows
// by one rather than start with a separator: "{:08,}" turns 1234 into "0,001,234", nine
// characters, while -1234 fits exactly as "-001,234". With "_", hexadecimal and binary digits are
// grouped in fours, decimal digits in threes.
TEST_F(Format, FormatIntegersWithEverySpec) {
    for (const fmt_int_row_t &row : kFormatRows) {
        for (size_t i = 0; i < KY_ARRAY_SIZE(kFormatInts); i++) {
            EXPECT_EQ(format(str(row.fmt), {num(kFormatInts[i])}), row.expect[i]) << row.fmt << " of " << kFormatInts[i];
        }
    }
}

TEST_F(Format, BoolsAndFloatsAsIntegers) {
    // The conversion decides how a bool appears: %d and %x use its integer value, while %s keeps
    // the name.
    EXPECT_EQ(modulo(str("%d %x %s"), tup({ky_const_true, ky_const_true, ky_const_false})), "1 1 False");
    // An empty spec prints the name "True", but a width alone is enough to treat the bool as an
    // integer, so "{:>3}" gives "  1".
    EXPECT_EQ(format(str("{} {:d} {:>3} {:#b}"), {ky_const_true, ky_const_true, ky_const_true, ky_const_false}),
              "True 1   1 0b0");
    // %d truncates a float towards zero.
    EXPECT_EQ(modulo(str("%d %i"), tup({ky_obj_new_float(-3.75f), ky_obj_new_float(2.5f)})), "-3 2");
    // Searching backwards from position 0 can only match at the very start, so the result is 0
    // exactly when the text begins with "TypeError: ". The rest of the message is left open.
    // Unlike %d, %x does not accept a float.
    EXPECT_EQ(modulo(str("%x"), ky_obj_new_float(1.5f)).rfind("TypeError: ", 0), 0u);
}

// ---------------------------------------------------------------------------
// Strings, characters and everything printed as text.

TEST_F(Format, ModuloTextConversions) {
    // The table is local to the test body, so its objects are created while the fixture exists.
    // Each "*" consumes an argument before the value does: "%*.*s" with 4, 1, "xyz" takes width 4
    // and precision 1 and gives "   x". A negative width means left alignment, so -4 and 7 give "7
    // ". A dict that no conversion uses is accepted, whereas a leftover number is an error in
    // ModuloErrors.
    struct {
        const char *fmt;
        ky_obj_t arg;
        const char *expect;
    } cases[] = {
        {"%s|", str("ab"), "ab|"},
        {"%5s|", str("ab"), "   ab|"},
        {"%-5s|", str("ab"), "ab   |"},
        {"%05s|", str("ab"), "   ab|"},  // text is never zero-filled
        {"%.1s|", str("ab"), "a|"},
        {"%5.1s|", str("ab"), "    a|"},
        {"%.0s|", str("ab"), "|"},
        {"%r", str("it's"), "\"it's\""},
        {"%-6r|", str("a"), "'a'   |"},
        {"%s", bytes("ab"), "b'ab'"},
        {"%s %r", tup({ky_const_none, str("x")}), "None 'x'"},
        {"%s", tup({tup({num("1"), num("2")})}), "(1, 2)"},
        {"%c%c", tup({str("a"), num("66")}), "aB"},
        {"%3c|%-3c|", tup({num("67"), str("d")}), "  C|d  |"},
        {"100%%", ky_const_empty_tuple, "100%"},
        {"%*d|%-*d|", tup({num("4"), num("7"), num("3"), num("8")}), "   7|8  |"},
        {"%*d|", tup({num("-4"), num("7")}), "7   |"},
        {"%.*s|%*.*s|", tup({num("2"), str("abc"), num("4"), num("1"), str("xyz")}), "ab|   x|"},
        {"%(a)s-%(b)03d", dict({{"a", str("A")}, {"b", num("5")}}), "A-005"},
        {"%(a)s %(a)r", dict({{"a", str("z")}}), "z 'z'"},
        {"no conversions", dict({{"a", num("1")}}), "no conversions"},
        {"%s", dict({}), "{}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modulo(str(c.fmt), c.arg), c.expect) << c.fmt;
    }
}

TEST_F(Format, BytesFormatsGiveBytes) {
    // In a bytes format %s inserts the raw bytes, here including one that is not valid UTF-8. The
    // same conversion in a str format prints the representation, b'ab', as ModuloTextConversions
    // expects.
    EXPECT_EQ(modulo(bytes("<%s>"), bytes("a\xff")), "b:<a\xff>");
    EXPECT_EQ(modulo(bytes("<%r>"), bytes("a")), "b:<b'a'>");
    EXPECT_EQ(modulo(bytes("%s|%5d"), tup({str("t"), num("-3")})), "b:t|   -3");
    // In a bytes format %c stores only the low byte of a number: 321 - 256 = 65, which is 'A'. The
    // expected literal is split after \xff because the hex escape would otherwise swallow the
    // following A.
    EXPECT_EQ(modulo(bytes("%c%c%c"), tup({num("255"), num("321"), bytes("z")})), "b:\xff" "Az");
    // str.format follows the same byte rule: "{:c}" turns 200 into the single byte 0xc8, not into
    // the two-byte UTF-8 form that a str result would get.
    EXPECT_EQ(format(bytes("{}-{:c}-{!r}"), {num("1"), num("200"), bytes("q")}), "b:1-\xc8-b'q'");
}

// A str result stays valid UTF-8: characters are whole, cuts fall on
// character boundaries (the precision still counts bytes).
TEST_F(Format, TextStaysValidUtf8) {
    // Numbers are code points here: 233 becomes two bytes and 8364 three. The last argument is one
    // character in two bytes, so the check for a single character must not count bytes.
    EXPECT_EQ(modulo(str("%c|%c|%c"), tup({num("233"), num("8364"), str("\xc3\xa9")})), "\xc3\xa9|\xe2\x82\xac|\xc3\xa9");
    // 128512 is U+1F600, which takes the four-byte form, so with the line above and the plain "A"
    // each UTF-8 length is covered.
    EXPECT_EQ(format(str("{:c}{:c}"), {num("65"), num("128512")}), "A\xf0\x9f\x98\x80");
    // Two bytes would end in the middle of the second character, so the cut moves back to "h".
    // With three bytes, as in the next check, the character fits and is kept.
    EXPECT_EQ(modulo(str("%.2s|"), str("h\xc3\xa9llo")), "h|");
    EXPECT_EQ(modulo(str("%.3s|"), str("h\xc3\xa9llo")), "h\xc3\xa9|");
    // A first character longer than the precision leaves nothing: the three-byte sign does not fit
    // into one byte. In the second field only the "a" fits into two.
    EXPECT_EQ(format(str("{:.1}|{:.2}"), {str("\xe2\x82\xac"), str("a\xe2\x82\xac")}), "|a");
    // Precision applies to the representation, not to the string itself, so the single byte that
    // remains is the opening quote.
    EXPECT_EQ(modulo(str("%.1r"), str("\xc3\xa9")), "'");
}

TEST_F(Format, FormatFieldsAndStrings) {
    // Passed to each case, including those that use no names, so keyword arguments left unused
    // must not raise an error.
    ky_obj_t kw = dict({{"name", str("kyv")}, {"n", num("3")}});
    // Automatic numbering gives the outer field its argument before the fields nested in its spec.
    // In "{:{}{}{}}" the value is 7, and "*", "^" and 5 then build the spec "*^5", which gives
    // "**7**". The count carries on after the nested fields, so in "{:{}}{}" the last field takes
    // the third argument. Text with a leading zero in its width is padded on the right: "ab000".
    struct {
        const char *fmt;
        std::initializer_list<ky_obj_t> args;
        const char *expect;
    } cases[] = {
        {"{}{}{}", {num("1"), str("b"), ky_const_none}, "1bNone"},
        {"{0}{1}{0}", {str("x"), str("y")}, "xyx"},
        {"{1:>3}{0:<3}|", {str("a"), str("b")}, "  ba  |"},
        {"{{}} {{{}}} }}{{", {num("5")}, "{} {5} }{"},
        {"{name}:{n:03}", {}, "kyv:003"},
        {"{:>5}|{:<5}|{:^5}|", {str("ab"), str("ab"), str("ab")}, "   ab|ab   | ab  |"},
        {"{:*^6}|{:-^7}|{:.>4}", {str("ab"), str("ab"), str("ab")}, "**ab**|--ab---|..ab"},
        {"{:05}|{:<05}", {str("ab"), str("ab")}, "ab000|ab000"},
        {"{:.2}|{:5.1}|{:s}", {str("abc"), str("abc"), str("s")}, "ab|a    |s"},
        {"{!r}|{!s}|{!r:>6}|{!s:5}|", {str("a"), str("b"), str("c"), num("12")}, "'a'|b|   'c'|12   |"},
        {"{:>8}|{:^8}", {tup({num("1"), num("2")}), ky_const_none}, "  (1, 2)|  None  "},
        {"{:{}}|", {str("ab"), num("4")}, "ab  |"},
        {"{:{}{}{}}|", {num("7"), str("*"), str("^"), num("5")}, "**7**|"},
        {"{0:{1}}|{0:{2}}", {num("42"), str("+05"), str("x")}, "+0042|2a"},
        {"{:{}}{}", {str("a"), str("3"), str("!")}, "a  !"},
        {"{}", {str("")}, ""},
        {"{:}", {num("3")}, "3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format(str(c.fmt), c.args, kw), c.expect) << c.fmt;
    }
}

// ---------------------------------------------------------------------------
// Errors, with their exact messages.

TEST_F(Format, ModuloErrors) {
    // The order of the checks shows in the messages: "%z" without arguments reports the shortage,
    // because that is found before the letter is judged. The index counts characters from zero: in
    // the row with two accented letters the second one is at 4, although it starts at byte 5. The
    // fmt field is an object because the table mixes str and bytes formats.
    struct {
        ky_obj_t fmt;
        ky_obj_t arg;
        const char *expect;
    } cases[] = {
        {str("%d"), tup({num("1"), num("2")}), "TypeError: format string didn't convert all arguments"},
        {str("x"), num("5"), "TypeError: format string didn't convert all arguments"},
        {str("%d %d"), tup({num("1")}), "TypeError: format string needs more arguments"},
        {str("%*d"), tup({num("1")}), "TypeError: format string needs more arguments"},
        {str("%z"), ky_const_empty_tuple, "TypeError: format string needs more arguments"},
        {str("abc%"), ky_const_empty_tuple, "ValueError: incomplete format"},
        {str("%5"), num("1"), "ValueError: incomplete format"},
        {str("%-"), num("1"), "ValueError: incomplete format"},
        {str("%."), num("1"), "ValueError: incomplete format"},
        {str("%(a)"), dict({{"a", num("1")}}), "ValueError: incomplete format"},
        {str("%(a"), dict({{"a", num("1")}}), "ValueError: incomplete format key"},
        {str("%(a)s"), tup({num("1")}), "TypeError: format needs a dict"},
        {str("%(b)s"), dict({{"a", num("1")}}), "KeyError: b"},
        {str("%c"), str("ab"), "TypeError: %%c needs int or char"},
        {str("%c"), str(""), "TypeError: %%c needs int or char"},
        {str("%c"), ky_obj_new_float(65.0f), "TypeError: %%c needs int or char"},
        {str("%c"), bytes("a"), "TypeError: %%c needs int or char"},
        {bytes("%c"), bytes("ab"), "TypeError: %%c needs int or char"},
        {str("%y"), num("1"), "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {str("\xc3\xa9%-5\xc3\xa9"), num("1"), "ValueError: unsupported format character '\xc3\xa9' (0xe9) at index 4"},
        {bytes("%\xff"), num("1"), "ValueError: unsupported format character '\xc3\xbf' (0xff) at index 1"},
        {str("%(a)y"), dict({{"a", num("1")}}), "ValueError: unsupported format character 'y' (0x79) at index 4"},
    };
    for (const auto &c : cases) {
        // The format is fetched back out of its object to label a failure, since this table keeps
        // no C string of it.
        EXPECT_EQ(modulo(c.fmt, c.arg), c.expect) << ky_obj_str_get_str(c.fmt);
    }
    // Integer conversions of other objects fail the int conversion.
    EXPECT_EQ(modulo(str("%d"), str("x")).rfind("TypeError: ", 0), 0u);
}

TEST_F(Format, FormatErrors) {
    // Holds only "a", so rows naming other keys reach the KeyError, while "{a.b}" fails on the
    // attribute and not on the lookup.
    ky_obj_t kw = dict({{"a", num("1")}});
    // In "{:{}}" with one argument the outer field takes index 0 and the nested one asks for index
    // 1, hence the IndexError. Conversion comes before the spec is applied: "{!r:=5}" turns the
    // number into text first, so "=" is refused even though the argument is an integer. A very
    // large index must end as out of range and not wrap to a valid one.
    struct {
        const char *fmt;
        std::initializer_list<ky_obj_t> args;
        const char *expect;
    } cases[] = {
        {"{} {}", {num("1")}, "IndexError: tuple index out of range"},
        {"{3}", {num("1")}, "IndexError: tuple index out of range"},
        {"{99999999999999}", {num("1")}, "IndexError: tuple index out of range"},
        {"{:{}}", {num("1")}, "IndexError: tuple index out of range"},
        {"{0} {}", {num("1"), num("2")}, "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"{} {1}", {num("1"), num("2")}, "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"{a.b}", {}, "NotImplementedError: attributes not supported"},
        {"{0[0]}", {num("1")}, "NotImplementedError: attributes not supported"},
        {"{0.real}", {num("1")}, "NotImplementedError: attributes not supported"},
        {"{b}", {}, "KeyError: b"},
        {"{zzz_not_a_name}", {}, "KeyError: zzz_not_a_name"},
        {"{", {}, "ValueError: unmatched '{' in format"},
        {"a}", {}, "ValueError: unmatched '}' in format"},
        {"{0", {num("1")}, "ValueError: unmatched '{' in format"},
        {"{:>5", {num("1")}, "ValueError: unmatched '{' in format"},
        {"{:{}", {num("1"), num("2")}, "ValueError: unmatched '{' in format"},
        {"{!", {num("1")}, "ValueError: unmatched '{' in format"},
        {"{!x}", {num("1")}, "ValueError: bad conversion specifier"},
        {"{!rx}", {num("1")}, "ValueError: expected ':' after format specifier"},
        {"{:+s}", {str("a")}, "ValueError: sign not allowed in string format specifier"},
        {"{:-s}", {str("a")}, "ValueError: sign not allowed in string format specifier"},
        {"{:+c}", {num("65")}, "ValueError: sign not allowed with integer format specifier 'c'"},
        {"{:=5}", {str("ab")}, "ValueError: '=' alignment not allowed in string format specifier"},
        {"{!r:=5}", {num("1")}, "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:d}", {str("ab")}, "ValueError: unknown format code 'd' for object of type 'str'"},
        {"{:s}", {num("5")}, "ValueError: unknown format code 's' for object of type 'int'"},
        {"{:d}", {ky_obj_new_float(1.5f)}, "ValueError: unknown format code 'd' for object of type 'float'"},
        {"{:x}", {ky_const_none}, "ValueError: unknown format code 'x' for object of type 'NoneType'"},
        {"{:q}", {num("1")}, "ValueError: invalid format specifier"},
        {"{:5dd}", {num("1")}, "ValueError: invalid format specifier"},
        {"{:\xc3\xa9^5}", {num("1")}, "ValueError: invalid format specifier"},
        {"{:{}}", {num("1"), str("%%")}, "ValueError: invalid format specifier"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format(str(c.fmt), c.args, kw), c.expect) << c.fmt;
    }
    // Without keyword arguments at all a name is just as missing.
    EXPECT_EQ(format(str("{a}"), {}), "KeyError: a");
}

// Fields nested in specs are expanded recursively: nesting without end
// runs into the stack limit instead of overflowing the stack.
TEST_F(Format, DeepNestingIsStopped) {
    // Builds "{a:" 2000 times and then as many closing braces. The braces balance, so the failure
    // has to come from the depth and not from an unmatched brace.
    std::string fmt;
    for (int i = 0; i < 2000; i++) {
        fmt += "{a:";
    }
    fmt += std::string(2000, '}');
    ky_obj_t kw = dict({{"a", str("")}});
    // A small stack, so that the limit is reached before the heap is used up.
    ky_stack_set_limit(32 * 1024);
    // format() hands an exception back as text, so control returns here and the next line can
    // raise the limit again before anything is checked.
    std::string r = format(str(fmt), {}, kw);
    ky_stack_set_limit(512 * 1024);
    // The prefix is 14 characters long, counting the colon and the space. Only the exception type
    // is pinned, not the wording after it.
    EXPECT_EQ(r.substr(0, 14), "RuntimeError: ");
    // Three levels of the same construct must work under the larger limit, which also shows that
    // the interpreter is still usable after the error.
    EXPECT_EQ(format(str("{a:{a:{a:}}}|"), {}, kw), "|");
}

// ---------------------------------------------------------------------------
// The printing primitives.

void append(void *data, const char *s, size_t len) {
    // The output callback for ky_print_t: data is the pointer stored beside it, here the target
    // string. Output may arrive in several pieces, so each is appended with its own length.
    static_cast<std::string *>(data)->append(s, len);
}

TEST_F(Format, PrintStrnPadding) {
    std::string out;
    // The printer keeps a pointer to out, so the string has to outlive it and is cleared, not
    // replaced, before each case.
    ky_print_t p{&out, append};
    // The separator character itself travels in the flag word, shifted to PF_FLAG_SEP_POS, so it
    // can be combined with the adjustment flags. The cast makes the shift unsigned.
    unsigned comma = (unsigned)',' << PF_FLAG_SEP_POS;
    unsigned under = (unsigned)'_' << PF_FLAG_SEP_POS;
    // Padding "1,234" to 8 would give ",001,234", so a further zero makes it nine characters; at 7
    // it is exactly "001,234". Groups of four follow from "_": width 10 becomes "0_0001_2345",
    // eleven characters. Left adjustment appends plain zeros without grouping, a fill of '\0'
    // means spaces, and centring puts the odd character on the right. The long pads check fills
    // well beyond a few characters.
    struct {
        const char *s;
        unsigned flags;
        char fill;
        int width;
        const char *expect;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", PF_FLAG_LEFT_ADJUST, ' ', 5, "ab   "},
        {"ab", PF_FLAG_CENTER_ADJUST, '*', 5, "*ab**"},
        {"ab", 0, '\0', 4, "  ab"},
        {"ab", 0, ' ', 1, "ab"},
        {"", 0, '0', 20, "00000000000000000000"},
        {"x", 0, ' ', 40, "                                       x"},
        // Zeros in front of grouped digits continue the groups; a field
        // that would start with a separator gets one more zero.
        {"1,234", comma, '0', 9, "0,001,234"},
        {"1,234", comma, '0', 8, "0,001,234"},
        {"1,234", comma, '0', 7, "001,234"},
        {"1_2345", under, '0', 12, "00_0001_2345"},
        {"1_2345", under, '0', 10, "0_0001_2345"},
        {"1_2345", under, '0', 9, "0001_2345"},
        {"1,234", comma | PF_FLAG_LEFT_ADJUST, '0', 7, "1,23400"},
    };
    for (const auto &c : cases) {
        out.clear();
        int n = ky_print_strn(&p, c.s, strlen(c.s), c.flags, c.fill, c.width);
        EXPECT_EQ(out, c.expect) << c.s << " width " << c.width;
        // The return value must count what was really written, padding included, which can be more
        // than the requested width.
        EXPECT_EQ(n, (int)out.size());
    }
}

TEST_F(Format, PrintIntPrecisionAndPrefixes) {
    std::string out;
    ky_print_t p{&out, append};
    // A prec of -1 asks for no minimum number of digits. base_char sets the letter case of digits
    // and prefix alike, so 'A' gives "0XFF". The octal prefix is a bare "0" unless
    // PF_FLAG_SHOW_OCTAL_LETTER is added. Precision 3 turns -5 into "-005", which width 6 then
    // pads to "  -005". With zero fill after the sign, width 3 and precision 6 give "-00005", six
    // characters with the sign counted.
    struct {
        const char *value;
        int base;
        int base_char;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *expect;
    } cases[] = {
        {"255", 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, -1, "0XFF"},
        {"5", 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, -1, "0b101"},
        {"8", 8, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, -1, "010"},
        {"8", 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, ' ', 0, -1, "0o10"},
        {"-5", 10, 'a', 0, ' ', 6, 3, "  -005"},
        {"5", 16, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_LEFT_ADJUST, ' ', 8, 4, "0x0005  "},
        {"-5", 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 3, 6, "-00005"},
        {"-5", 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '*', 5, -1, "-***5"},
        {"123456789012345678901234567890", 10, 'a', (unsigned)',' << PF_FLAG_SEP_POS, ' ', 0, -1,
         "123,456,789,012,345,678,901,234,567,890"},
        {"-1208925819614629174706176", 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, -1, "-0x100000000000000000000"},
    };
    for (const auto &c : cases) {
        out.clear();
        ky_obj_t v = num(c.value);
        // Called directly instead of through a format string, which reaches combinations such as
        // '*' padding after the sign with explicit arguments. The values range from a single digit
        // to -2^80, so one entry point has to serve all sizes.
        int n = ky_print_int(&p, v, c.base, c.base_char, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(out, c.expect) << c.value;
        EXPECT_EQ(n, (int)out.size());
    }
}

// ---------------------------------------------------------------------------
// Floats.

TEST_F(Format, Floats) {
    // Width covers the whole text: -2.5 with "%08.2f" is "-0002.50", eight characters with the
    // zeros after the sign. The stored values are C++ floats, and the objects are made in the
    // loop.
    struct {
        const char *fmt;
        float value;
        const char *expect;
    } cases[] = {
        {"%5.2f", 3.14159f, " 3.14"},
        {"%-8.3f|", -2.5f, "-2.500  |"},
        {"%08.2f", -2.5f, "-0002.50"},
        {"%+.1f", 2.0f, "+2.0"},
        {"%e", 1234.5f, "1.234500e+03"},
        {"%G", 1e-10f, "1E-10"},
        {"%g", 0.5f, "0.5"},
        // Zero fill is zero fill for infinities and NaN too.
        {"%010f", __builtin_inff(), "0000000inf"},
        {"%08.2f", -__builtin_inff(), "-0000inf"},
        {"%+06f", __builtin_nanf(""), "+00nan"},
        // The digits that read back, not those of the stored word.
        {"%f", 3.14f, "3.140000"},
        {"%e", 3.3f, "3.300000e+00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modulo(str(c.fmt), ky_obj_new_float(c.value)), c.expect) << c.fmt;
    }
    // The percent type multiplies by 100 before rounding and uses six decimals unless a precision
    // is given, so 0.5 becomes "50.000000%" and 0.25 with .1 becomes "25.0%".
    EXPECT_EQ(format(str("{:%}|{:.1%}"), {ky_obj_new_float(0.5f), ky_obj_new_float(0.25f)}), "50.000000%|25.0%");
    // 1.25 is exactly representable and lies halfway between 1.2 and 1.3; the expected result is
    // 1.2. "+1.00e+02" already fills its nine columns, so centring adds nothing there.
    EXPECT_EQ(format(str("{:010.2f}|{:<8.1f}|{:^+9.2e}"), {ky_obj_new_float(-3.5f), ky_obj_new_float(1.25f),
                                                         ky_obj_new_float(100.0f)}),
              "-000003.50|1.2     |+1.00e+02");
    // No type means g: an integral value shows no decimal point.
    EXPECT_EQ(format(str("{:10}|{:.3}|{}"), {ky_obj_new_float(1.0f), ky_obj_new_float(1.0f), ky_obj_new_float(1.5f)}),
              "         1|1|1.5");
    // Integers with a float type are formatted as floats.
    EXPECT_EQ(format(str("{:.2f}|{:%}"), {num("3"), num("1")}), "3.00|100.000000%");
}

}  // namespace
