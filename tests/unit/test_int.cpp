// Integers: the small-int and big-int forms and the boundary between them,
// every operator with Python's sign rules, parsing in every base, the text,
// byte and float conversions, and the int type's methods. Expected values
// come from CPython where the dialect agrees.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "interp_fixture.h"
#include "py/kyprint.h"
#include "py/lexer.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers.

ky_obj_t num(const char *text) {
    // Base 10 with no lexer, so bad text would raise ValueError. The parser also picks the form of
    // the operand: num("1073741823") gives a small int, num("1073741824") a big one. The tests
    // choose which code path an operand takes simply by its value, and so lean on the parser being
    // right.
    return ky_parse_num_integer(text, strlen(text), 10, nullptr);
}

// Print callback for ky_print_t: data is the std::string set as the first member of the print
// object, and the text is taken by its length, not up to a terminator. Output may arrive in
// several pieces, hence append rather than assign.
void string_print(void *data, const char *s, size_t len) { static_cast<std::string *>(data)->append(s, len); }
// Prints through the interpreter's own repr into a string. Expected values in the tables are
// therefore repr text, which lets one comparison serve ints, bools such as "True" and divmod
// tuples such as "(-4, 1)".
std::string repr(ky_obj_t o) {
    std::string out;
    ky_print_t print = {&out, string_print};
    ky_obj_print_helper(&print, o, PRINT_REPR);
    return out;
}

// True when decimal text holds a value of the small-int range.
bool in_small_range(const std::string &text) {
    // The longest text in the small-int range, "-1073741824", has 11 characters, so longer numbers
    // can be refused by length. This also keeps strtoll below its own limit: 29-digit operands
    // never reach it.
    if (text.size() > 12) {
        return false;
    }
    long long v = strtoll(text.c_str(), nullptr, 10);
    // Both ends count as small: -1073741824 and 1073741823 are in range, while -1073741825 and
    // 1073741824 need the big form.
    return v >= KY_SMALL_INT_MIN && v <= KY_SMALL_INT_MAX;
}

// A binary operation's result must be a small int exactly when it fits.
void expect_form(ky_obj_t r, const std::string &text, const std::string &what) {
    // Results that are neither form, such as the bools that comparisons give, are passed over.
    // Without this test "True" would be read by strtoll as 0 and the bool reported as a small
    // value in the wrong form.
    if (ky_obj_is_small_int(r) || ky_obj_is_type(r, &ky_type_int)) {
        // Checks both directions: a value outside the range must be a big int, and a value inside
        // it must not be left as one. 1073741824 + -1, for instance, has big input but must come
        // back as a small int.
        EXPECT_EQ(ky_obj_is_small_int(r), in_small_range(text)) << what << " has the wrong form";
    }
}

// Turns a bytes object into lower-case hex, two digits a byte, so that results can be compared
// with the tables and a mismatch prints readably. An empty object gives an empty string.
std::string hex_of(ky_obj_t bytes) {
    size_t len;
    const char *d = ky_obj_str_get_data(bytes, &len);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        // The cast to uint8_t matters where char is signed: byte 0xff would otherwise be -1, and
        // shifting it would index before the start of digits. As unsigned, 0xff gives 15 and 15,
        // hence "ff".
        out += digits[(uint8_t)d[i] >> 4];
        out += digits[(uint8_t)d[i] & 15];
    }
    return out;
}

// The inverse of hex_of. Text is read in pairs, so "0100" becomes the bytes 1 and 0, and an odd
// last digit would be dropped.
ky_obj_t bytes_of_hex(const std::string &hex) {
    // Room for 64 bytes, so callers may pass at most 128 hex digits; nothing checks this. The
    // longest text in from_bytes_cases has 32 digits.
    uint8_t buf[64];
    size_t n = hex.size() / 2;
    for (size_t i = 0; i < n; i++) {
        buf[i] = (uint8_t)strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16);
    }
    return ky_obj_new_bytes(buf, n);
}

// Calls a method of int's locals dict with self first; args holds the
// positional arguments followed by n_kw (name, value) pairs.
ky_obj_t call_method(ky_obj_t self, const char *name, std::initializer_list<ky_obj_t> args, size_t n_kw = 0) {
    // The method is taken straight from the type's dict, not by attribute lookup, so nothing binds
    // it to an object. That is why self has to be put in front of the arguments by hand below.
    ky_obj_dict_t *dict = KY_OBJ_TYPE_GET_SLOT(&ky_type_int, locals_dict);
    qstr q = qstr_find_strn(name, strlen(name));
    ky_map_elem_t *e = ky_map_lookup(&dict->map, ky_obj_new_qstr(q), KY_MAP_LOOKUP);
    if (e == nullptr) {
        // A misspelt or removed method shows up as an AttributeError carrying the name, instead of
        // a null element being read on the next line.
        ky_raise_msg_str(&ky_type_AttributeError, name);
    }
    ky_obj_t fun = e->value;
    // from_bytes sits in the dict inside a wrapper, and since no binding takes place the wrapper
    // must be opened here. The function is read as the second word of the wrapper object, which
    // ties this helper to that layout. The self passed by the caller is discarded, so the tests
    // pass KY_OBJ_NULL for it.
    if (strcmp(name, "from_bytes") == 0) {
        // A class method: the wrapped function, called with the class.
        fun = ky_obj_to_ptr<ky_obj_t>(fun)[1];
        self = ky_obj_from_ptr(&ky_type_int);
    }
    // Holds self and up to seven more entries, where a keyword pair uses two. The largest call
    // here passes self, a length, a byte order and one pair, five entries in all. Longer argument
    // lists need a larger array, as the copy loop has no bound of its own.
    ky_obj_t all[8];
    all[0] = self;
    size_t n = 1;
    for (ky_obj_t a : args) {
        all[n++] = a;
    }
    // n counts every entry, names and values included, while the call wants the positional count
    // and the pair count apart. For to_bytes(self, 2, "big", signed=True) n is 5 and n_kw is 1,
    // which leaves 5 - 2 = 3 positional arguments.
    return ky_call_function_n_kw(fun, n - 2 * n_kw, n_kw, all);
}

// Interns the text and wraps it as a str object. It serves both for string arguments such as "big"
// and for keyword names such as "signed".
ky_obj_t qstr_obj(const char *s) {
    return ky_obj_new_qstr(qstr_from_str(s));
}

ky_obj_t make_int(std::initializer_list<ky_obj_t> args) {
    // Calls the constructor slot directly with zero keyword arguments. The elements of an
    // initializer_list lie next to each other and outlive this call, so begin() can stand in for
    // the C argument array.
    return KY_OBJ_TYPE_GET_SLOT(&ky_type_int, make_new)(&ky_type_int, args.size(), 0, args.begin());
}

// Adds nothing to interp::Instance; it gives the tests their suite name, and googletest builds a
// new fixture object for each test.
class Int : public interp::Instance {};

// ---------------------------------------------------------------------------
// Tables generated with CPython.

struct CrossRow {
    const char *op;
    // One result for each ordered pair of the eight entries of cross_operands, so 8 * 8 = 64.
    // Adding an operand means enlarging this array and filling in a new row and a new column for
    // each operator.
    const char *results[64];
};
// One binary operation. The operands go through num(), so their size decides their form, and
// expected is the repr of the result, whatever its type.
struct OpCase {
    const char *lhs;
    ky_binary_op_t op;
    const char *rhs;
    const char *expected;
};
// Arguments and result of ky_obj_int_formatted. base_char stands for digit ten and so sets the
// case of the letters: -31 in base 16 with 'A' gives "-0x1F". A comma of 0 means no separator, and
// a null prefix means none is written.
struct FormatCase {
    const char *value;
    int base;
    const char *prefix;
    char base_char;
    char comma;
    const char *expected;
};
// A to_bytes call with its byte order and signedness spelled out. The value may be negative even
// where is_signed is false; such a row expects a failure.
struct ToBytesCase {
    const char *value;
    int length;
    bool big_endian;
    bool is_signed;
    const char *hex;  // null: does not fit
};
// There is no signedness field because from_bytes refuses signed=True, as the FromBytes test
// shows; the bytes are read as an unsigned number.
struct FromBytesCase {
    const char *hex;
    bool big_endian;
    const char *expected;
};
// The expected value follows floor rules and takes the sign of the modulus: 3**3 = 27 with modulus
// -7 gives -1, because 27 = -4 * -7 - 1.
struct Pow3Case {
    const char *base, *exp, *mod, *expected;
};
// expected is the exact value of the float nearest to the literal, cut towards zero. It can
// therefore differ from the digits written: -1.5e+20f is stored as -150000003006131601408.
struct FromFloatCase {
    float f;
    const char *expected;
};

// Zero, small values of both signs, the two ends of the small-int range, the first value above it,
// and longer big values of both signs; -1099511627779 is -(2**40 + 3). The order is part of the
// data, since cross_rows finds its results by position.
const char *const cross_operands[] = {"0", "7", "-7", "1073741823", "-1073741824", "1073741824", "-1099511627779", "12345678901234567890123456789"};
// Results of every operand pair, row by row (lhs major); "Z" marks division by zero.
const CrossRow cross_rows[] = {
    {"+", {
        "0", "7", "-7", "1073741823", "-1073741824", "1073741824", "-1099511627779", "12345678901234567890123456789",
        "7", "14", "0", "1073741830", "-1073741817", "1073741831", "-1099511627772", "12345678901234567890123456796",
        "-7", "0", "-14", "1073741816", "-1073741831", "1073741817", "-1099511627786",
        "12345678901234567890123456782", "1073741823", "1073741830", "1073741816", "2147483646", "-1", "2147483647",
        "-1098437885956", "12345678901234567891197198612", "-1073741824", "-1073741817", "-1073741831", "-1",
        "-2147483648", "0", "-1100585369603", "12345678901234567889049714965", "1073741824", "1073741831",
        "1073741817", "2147483647", "0", "2147483648", "-1098437885955", "12345678901234567891197198613",
        "-1099511627779", "-1099511627772", "-1099511627786", "-1098437885956", "-1100585369603", "-1098437885955",
        "-2199023255558", "12345678901234566790611829010", "12345678901234567890123456789",
        "12345678901234567890123456796", "12345678901234567890123456782", "12345678901234567891197198612",
        "12345678901234567889049714965", "12345678901234567891197198613", "12345678901234566790611829010",
        "24691357802469135780246913578",
    }},
    {"-", {
        "0", "-7", "7", "-1073741823", "1073741824", "-1073741824", "1099511627779", "-12345678901234567890123456789",
        "7", "0", "14", "-1073741816", "1073741831", "-1073741817", "1099511627786", "-12345678901234567890123456782",
        "-7", "-14", "0", "-1073741830", "1073741817", "-1073741831", "1099511627772",
        "-12345678901234567890123456796", "1073741823", "1073741816", "1073741830", "0", "2147483647", "-1",
        "1100585369602", "-12345678901234567889049714966", "-1073741824", "-1073741831", "-1073741817", "-2147483647",
        "0", "-2147483648", "1098437885955", "-12345678901234567891197198613", "1073741824", "1073741817",
        "1073741831", "1", "2147483648", "0", "1100585369603", "-12345678901234567889049714965", "-1099511627779",
        "-1099511627786", "-1099511627772", "-1100585369602", "-1098437885955", "-1100585369603", "0",
        "-12345678901234568989635084568", "12345678901234567890123456789", "12345678901234567890123456782",
        "12345678901234567890123456796", "12345678901234567889049714966", "12345678901234567891197198613",
        "12345678901234567889049714965", "12345678901234568989635084568", "0",
    }},
    {"*", {
        "0", "0", "0", "0", "0", "0", "0", "0", "0", "49", "-49", "7516192761", "-7516192768", "7516192768",
        "-7696581394453", "86419752308641975230864197523", "0", "-49", "49", "-7516192761", "7516192768",
        "-7516192768", "7696581394453", "-86419752308641975230864197523", "0", "7516192761", "-7516192761",
        "1152921502459363329", "-1152921503533105152", "1152921503533105152", "-1180591619621120901117",
        "13256071769584241876958424187682586347", "0", "-7516192768", "7516192768", "-1152921503533105152",
        "1152921504606846976", "-1152921504606846976", "1180591620720632528896",
        "-13256071781929920778192992077806043136", "0", "7516192768", "-7516192768", "1152921503533105152",
        "-1152921504606846976", "1152921504606846976", "-1180591620720632528896",
        "13256071781929920778192992077806043136", "0", "-7696581394453", "7696581394453", "-1180591619621120901117",
        "1180591620720632528896", "-1180591620720632528896", "1208925819621226244472841",
        "-13574217504733275913573327591343758541631", "0", "86419752308641975230864197523",
        "-86419752308641975230864197523", "13256071769584241876958424187682586347",
        "-13256071781929920778192992077806043136", "13256071781929920778192992077806043136",
        "-13574217504733275913573327591343758541631", "152415787532388367504953515625361987875019051998750190521",
    }},
    {"//", {
        "Z", "0", "0", "0", "0", "0", "0", "0", "Z", "1", "-1", "0", "-1", "0", "-1", "0", "Z", "-1", "1", "-1", "0",
        "-1", "0", "-1", "Z", "153391689", "-153391689", "1", "-1", "0", "-1", "0", "Z", "-153391690", "153391689",
        "-2", "1", "-1", "0", "-1", "Z", "153391689", "-153391690", "1", "-1", "1", "-1", "0", "Z", "-157073089683",
        "157073089682", "-1025", "1024", "-1025", "1", "-1", "Z", "1763668414462081127160493827",
        "-1763668414462081127160493827", "11497809470381939188", "-11497809459673769670", "11497809459673769669",
        "-11228329550432030", "1",
    }},
    {"%", {
        "Z", "0", "0", "0", "0", "0", "0", "0", "Z", "0", "0", "7", "-1073741817", "7", "-1099511627772", "7", "Z",
        "0", "0", "1073741816", "-7", "1073741817", "-7", "12345678901234567890123456782", "Z", "0", "0", "0", "-1",
        "1073741823", "-1098437885956", "1073741823", "Z", "6", "-1", "1073741822", "0", "0", "-1073741824",
        "12345678901234567889049714965", "Z", "1", "-6", "1", "0", "0", "-1098437885955", "1073741824", "Z", "2",
        "-5", "1073740796", "-3", "1073741821", "0", "12345678901234566790611829010", "Z", "0", "0", "125197065",
        "-298221291", "775520533", "-687875904581", "0",
    }},
    {"&", {
        "0", "0", "0", "0", "0", "0", "0", "0", "0", "7", "1", "7", "0", "0", "5", "5", "0", "1", "-7", "1073741817",
        "-1073741824", "1073741824", "-1099511627783", "12345678901234567890123456785", "0", "7", "1073741817",
        "1073741823", "0", "0", "1073741821", "775520533", "0", "0", "-1073741824", "0", "-1073741824", "1073741824",
        "-1100585369600", "12345678901234567889347936256", "0", "0", "1073741824", "0", "1073741824", "1073741824",
        "1073741824", "1073741824", "0", "5", "-1099511627783", "1073741821", "-1100585369600", "1073741824",
        "-1099511627779", "12345678901234566790611829013", "0", "5", "12345678901234567890123456785", "775520533",
        "12345678901234567889347936256", "1073741824", "12345678901234566790611829013",
        "12345678901234567890123456789",
    }},
    {"|", {
        "0", "7", "-7", "1073741823", "-1073741824", "1073741824", "-1099511627779", "12345678901234567890123456789",
        "7", "7", "-1", "1073741823", "-1073741817", "1073741831", "-1099511627777", "12345678901234567890123456791",
        "-7", "-1", "-7", "-1", "-7", "-7", "-3", "-3", "1073741823", "1073741823", "-1", "1073741823", "-1",
        "2147483647", "-1099511627777", "12345678901234567890421678079", "-1073741824", "-1073741817", "-7", "-1",
        "-1073741824", "-1073741824", "-3", "-298221291", "1073741824", "1073741831", "-7", "2147483647",
        "-1073741824", "1073741824", "-1099511627779", "12345678901234567890123456789", "-1099511627779",
        "-1099511627777", "-3", "-1099511627777", "-3", "-1099511627779", "-1099511627779", "-3",
        "12345678901234567890123456789", "12345678901234567890123456791", "-3", "12345678901234567890421678079",
        "-298221291", "12345678901234567890123456789", "-3", "12345678901234567890123456789",
    }},
    {"^", {
        "0", "7", "-7", "1073741823", "-1073741824", "1073741824", "-1099511627779", "12345678901234567890123456789",
        "7", "0", "-2", "1073741816", "-1073741817", "1073741831", "-1099511627782", "12345678901234567890123456786",
        "-7", "-2", "0", "-1073741818", "1073741817", "-1073741831", "1099511627780",
        "-12345678901234567890123456788", "1073741823", "1073741816", "-1073741818", "0", "-1", "2147483647",
        "-1100585369598", "12345678901234567889646157546", "-1073741824", "-1073741817", "1073741817", "-1", "0",
        "-2147483648", "1100585369597", "-12345678901234567889646157547", "1073741824", "1073741831", "-1073741831",
        "2147483647", "-2147483648", "0", "-1100585369603", "12345678901234567889049714965", "-1099511627779",
        "-1099511627782", "1099511627780", "-1100585369598", "1100585369597", "-1100585369603", "0",
        "-12345678901234566790611829016", "12345678901234567890123456789", "12345678901234567890123456786",
        "-12345678901234567890123456788", "12345678901234567889646157546", "-12345678901234567889646157547",
        "12345678901234567889049714965", "-12345678901234566790611829016", "0",
    }},
};
// Shifts, powers, products and sums at the small-int and 32-bit boundaries;
// floor division and modulo (the pairs after 10**40 need one or two
// corrections of the estimated quotient digit in long division); divmod;
// bitwise operations on negative big values; comparisons across the forms.
const OpCase op_cases[] = {
    {"1", KY_BINARY_OP_LSHIFT, "30", "1073741824"},
    {"1", KY_BINARY_OP_LSHIFT, "31", "2147483648"},
    {"1", KY_BINARY_OP_LSHIFT, "0", "1"},
    {"-1", KY_BINARY_OP_LSHIFT, "30", "-1073741824"},
    {"-1", KY_BINARY_OP_LSHIFT, "31", "-2147483648"},
    {"3", KY_BINARY_OP_LSHIFT, "29", "1610612736"},
    {"1", KY_BINARY_OP_LSHIFT, "100", "1267650600228229401496703205376"},
    {"-5", KY_BINARY_OP_LSHIFT, "70", "-5902958103587056517120"},
    {"1267650600228229401496703205376", KY_BINARY_OP_LSHIFT, "17", "166153499473114484112975882535043072"},
    {"12345678901234567890", KY_BINARY_OP_LSHIFT, "64", "227737579107269814022561708011411210240"},
    {"0", KY_BINARY_OP_LSHIFT, "5000", "0"},
    {"1099511627776", KY_BINARY_OP_RSHIFT, "1", "549755813888"},
    {"-1099511627776", KY_BINARY_OP_RSHIFT, "1", "-549755813888"},
    {"-1099511627777", KY_BINARY_OP_RSHIFT, "1", "-549755813889"},
    {"-1", KY_BINARY_OP_RSHIFT, "100", "-1"},
    {"-5", KY_BINARY_OP_RSHIFT, "100", "-1"},
    {"5", KY_BINARY_OP_RSHIFT, "100", "0"},
    {"-5", KY_BINARY_OP_RSHIFT, "1", "-3"},
    {"1099511627776", KY_BINARY_OP_RSHIFT, "1099511627776", "0"},
    {"-1099511627776", KY_BINARY_OP_RSHIFT, "1099511627776", "-1"},
    {"12345678901234567890", KY_BINARY_OP_RSHIFT, "3", "1543209862654320986"},
    {"-12345678901234567890", KY_BINARY_OP_RSHIFT, "17", "-94190055093648"},
    {"-18446744073709551616", KY_BINARY_OP_RSHIFT, "64", "-1"},
    {"-18446744073709551617", KY_BINARY_OP_RSHIFT, "64", "-2"},
    {"-1073741824", KY_BINARY_OP_RSHIFT, "31", "-1"},
    {"-1073741824", KY_BINARY_OP_RSHIFT, "30", "-1"},
    {"2", KY_BINARY_OP_POWER, "30", "1073741824"},
    {"2", KY_BINARY_OP_POWER, "31", "2147483648"},
    {"2", KY_BINARY_OP_POWER, "62", "4611686018427387904"},
    {"3", KY_BINARY_OP_POWER, "40", "12157665459056928801"},
    {"-3", KY_BINARY_OP_POWER, "41", "-36472996377170786403"},
    {"7", KY_BINARY_OP_POWER, "0", "1"},
    {"0", KY_BINARY_OP_POWER, "0", "1"},
    {"0", KY_BINARY_OP_POWER, "5", "0"},
    {"-1", KY_BINARY_OP_POWER, "1099511627776", "1"},
    {"1099511627776", KY_BINARY_OP_POWER, "3", "1329227995784915872903807060280344576"},
    {"-1099511627776", KY_BINARY_OP_POWER, "3", "-1329227995784915872903807060280344576"},
    {"10", KY_BINARY_OP_POWER, "50", "100000000000000000000000000000000000000000000000000"},
    {"46341", KY_BINARY_OP_POWER, "2", "2147488281"},
    {"32768", KY_BINARY_OP_POWER, "2", "1073741824"},
    {"1000", KY_BINARY_OP_POWER, "3", "1000000000"},
    {"-2", KY_BINARY_OP_POWER, "30", "1073741824"},
    {"-2", KY_BINARY_OP_POWER, "31", "-2147483648"},
    {"1099511627776", KY_BINARY_OP_POWER, "0", "1"},
    {"1", KY_BINARY_OP_POWER, "1099511627776", "1"},
    {"32768", KY_BINARY_OP_MULTIPLY, "32768", "1073741824"},
    {"32767", KY_BINARY_OP_MULTIPLY, "32768", "1073709056"},
    {"-32768", KY_BINARY_OP_MULTIPLY, "32768", "-1073741824"},
    {"65536", KY_BINARY_OP_MULTIPLY, "65536", "4294967296"},
    {"46341", KY_BINARY_OP_MULTIPLY, "46341", "2147488281"},
    {"-1", KY_BINARY_OP_MULTIPLY, "-1073741824", "1073741824"},
    {"-536870912", KY_BINARY_OP_MULTIPLY, "2", "-1073741824"},
    {"536870912", KY_BINARY_OP_MULTIPLY, "-2", "-1073741824"},
    {"-1073741824", KY_BINARY_OP_MULTIPLY, "-1073741824", "1152921504606846976"},
    {"1073741823", KY_BINARY_OP_ADD, "1", "1073741824"},
    {"-1073741824", KY_BINARY_OP_ADD, "-1", "-1073741825"},
    {"-1073741824", KY_BINARY_OP_ADD, "1", "-1073741823"},
    {"1073741824", KY_BINARY_OP_ADD, "-1", "1073741823"},
    {"1073741824", KY_BINARY_OP_ADD, "-1073741824", "0"},
    {"-1073741825", KY_BINARY_OP_ADD, "1", "-1073741824"},
    {"-1073741824", KY_BINARY_OP_FLOOR_DIVIDE, "-1", "1073741824"},
    {"-1073741824", KY_BINARY_OP_MODULO, "-1", "0"},
    {"-7", KY_BINARY_OP_FLOOR_DIVIDE, "2", "-4"},
    {"-7", KY_BINARY_OP_MODULO, "2", "1"},
    {"7", KY_BINARY_OP_FLOOR_DIVIDE, "-2", "-4"},
    {"7", KY_BINARY_OP_MODULO, "-2", "-1"},
    {"-1099511627776", KY_BINARY_OP_FLOOR_DIVIDE, "3", "-366503875926"},
    {"-1099511627776", KY_BINARY_OP_MODULO, "3", "2"},
    {"1099511627776", KY_BINARY_OP_FLOOR_DIVIDE, "-3", "-366503875926"},
    {"1099511627776", KY_BINARY_OP_MODULO, "-3", "-2"},
    {"-1099511627776", KY_BINARY_OP_FLOOR_DIVIDE, "-3", "366503875925"},
    {"-1099511627776", KY_BINARY_OP_MODULO, "-3", "-1"},
    {"1099511627776", KY_BINARY_OP_FLOOR_DIVIDE, "1099511627776", "1"},
    {"1099511627776", KY_BINARY_OP_MODULO, "1099511627776", "0"},
    {"-1099511627776", KY_BINARY_OP_FLOOR_DIVIDE, "1099511627776", "-1"},
    {"-1099511627776", KY_BINARY_OP_MODULO, "1099511627776", "0"},
    {"5", KY_BINARY_OP_FLOOR_DIVIDE, "1099511627776", "0"},
    {"5", KY_BINARY_OP_MODULO, "1099511627776", "5"},
    {"-5", KY_BINARY_OP_FLOOR_DIVIDE, "1099511627776", "-1"},
    {"-5", KY_BINARY_OP_MODULO, "1099511627776", "1099511627771"},
    {"5", KY_BINARY_OP_FLOOR_DIVIDE, "-1099511627776", "-1"},
    {"5", KY_BINARY_OP_MODULO, "-1099511627776", "-1099511627771"},
    {"10000000000000000000000000000000000000000", KY_BINARY_OP_FLOOR_DIVIDE, "100000000000000000001", "99999999999999999999"},
    {"10000000000000000000000000000000000000000", KY_BINARY_OP_MODULO, "100000000000000000001", "1"},
    {"-10000000000000000000000000000000000000000", KY_BINARY_OP_FLOOR_DIVIDE, "100000000000000000001", "-100000000000000000000"},
    {"-10000000000000000000000000000000000000000", KY_BINARY_OP_MODULO, "100000000000000000001", "100000000000000000000"},
    {"4163338650090599517881902343447852", KY_BINARY_OP_FLOOR_DIVIDE, "9262435030699868159", "449486407871302"},
    {"4163338650090599517881902343447852", KY_BINARY_OP_MODULO, "9262435030699868159", "2916600431103774834"},
    {"9728451140317009902", KY_BINARY_OP_FLOOR_DIVIDE, "2147549183", "4530024838"},
    {"9728451140317009902", KY_BINARY_OP_MODULO, "2147549183", "500402548"},
    {"257909941169647", KY_BINARY_OP_FLOOR_DIVIDE, "2147609425", "120091"},
    {"257909941169647", KY_BINARY_OP_MODULO, "2147609425", "1377711972"},
    {"43443849507537997655949625549", KY_BINARY_OP_FLOOR_DIVIDE, "196898480717823", "220640856898219"},
    {"43443849507537997655949625549", KY_BINARY_OP_MODULO, "196898480717823", "80027579368312"},
    {"736164324497156783471947", KY_BINARY_OP_FLOOR_DIVIDE, "2147594249", "342785572665759"},
    {"736164324497156783471947", KY_BINARY_OP_MODULO, "2147594249", "1155851956"},
    {"-4163338650090599517881902343447852", KY_BINARY_OP_FLOOR_DIVIDE, "9262435030699868159", "-449486407871303"},
    {"-4163338650090599517881902343447852", KY_BINARY_OP_MODULO, "9262435030699868159", "6345834599596093325"},
    {"-9728451140317009902", KY_BINARY_OP_FLOOR_DIVIDE, "2147549183", "-4530024839"},
    {"-9728451140317009902", KY_BINARY_OP_MODULO, "2147549183", "1647146635"},
    {"-7", KY_BINARY_OP_DIVMOD, "2", "(-4, 1)"},
    {"7", KY_BINARY_OP_DIVMOD, "-2", "(-4, -1)"},
    {"-1073741824", KY_BINARY_OP_DIVMOD, "-1", "(1073741824, 0)"},
    {"-1099511627776", KY_BINARY_OP_DIVMOD, "3", "(-366503875926, 2)"},
    {"1180591620717411303424", KY_BINARY_OP_DIVMOD, "-34359738369", "(-34359738368, -34359738368)"},
    {"1099511627776", KY_BINARY_OP_DIVMOD, "1099511627776", "(1, 0)"},
    {"-1099511627776", KY_BINARY_OP_AND, "255", "0"},
    {"-1099511627776", KY_BINARY_OP_OR, "255", "-1099511627521"},
    {"-1099511627776", KY_BINARY_OP_XOR, "255", "-1099511627521"},
    {"1099511627776", KY_BINARY_OP_AND, "-1", "1099511627776"},
    {"1099511627776", KY_BINARY_OP_OR, "-1", "-1"},
    {"1099511627776", KY_BINARY_OP_XOR, "-1", "-1099511627777"},
    {"-1099511627776", KY_BINARY_OP_AND, "5", "0"},
    {"-1099511627776", KY_BINARY_OP_OR, "5", "-1099511627771"},
    {"-1099511627776", KY_BINARY_OP_XOR, "5", "-1099511627771"},
    {"-12345678901234567890", KY_BINARY_OP_AND, "-98765432109876543210", "-110389399237085331194"},
    {"-12345678901234567890", KY_BINARY_OP_OR, "-98765432109876543210", "-721711774025779906"},
    {"-12345678901234567890", KY_BINARY_OP_XOR, "-98765432109876543210", "109667687463059551288"},
    {"-18446744073709551616", KY_BINARY_OP_AND, "18446744073709551615", "0"},
    {"-18446744073709551616", KY_BINARY_OP_OR, "18446744073709551615", "-1"},
    {"-18446744073709551616", KY_BINARY_OP_XOR, "18446744073709551615", "-1"},
    {"18446744073709551616", KY_BINARY_OP_AND, "-18446744073709551616", "18446744073709551616"},
    {"18446744073709551616", KY_BINARY_OP_OR, "-18446744073709551616", "-18446744073709551616"},
    {"18446744073709551616", KY_BINARY_OP_XOR, "-18446744073709551616", "-36893488147419103232"},
    {"1073741824", KY_BINARY_OP_LESS, "1073741823", "False"},
    {"1073741824", KY_BINARY_OP_LESS_EQUAL, "1073741823", "False"},
    {"1073741824", KY_BINARY_OP_MORE, "1073741823", "True"},
    {"1073741824", KY_BINARY_OP_MORE_EQUAL, "1073741823", "True"},
    {"1073741824", KY_BINARY_OP_EQUAL, "1073741823", "False"},
    {"-1073741825", KY_BINARY_OP_LESS, "-1073741824", "True"},
    {"-1073741825", KY_BINARY_OP_LESS_EQUAL, "-1073741824", "True"},
    {"-1073741825", KY_BINARY_OP_MORE, "-1073741824", "False"},
    {"-1073741825", KY_BINARY_OP_MORE_EQUAL, "-1073741824", "False"},
    {"-1073741825", KY_BINARY_OP_EQUAL, "-1073741824", "False"},
    {"1099511627776", KY_BINARY_OP_LESS, "-1099511627776", "False"},
    {"1099511627776", KY_BINARY_OP_LESS_EQUAL, "-1099511627776", "False"},
    {"1099511627776", KY_BINARY_OP_MORE, "-1099511627776", "True"},
    {"1099511627776", KY_BINARY_OP_MORE_EQUAL, "-1099511627776", "True"},
    {"1099511627776", KY_BINARY_OP_EQUAL, "-1099511627776", "False"},
    {"-1099511627776", KY_BINARY_OP_LESS, "-1099511627777", "False"},
    {"-1099511627776", KY_BINARY_OP_LESS_EQUAL, "-1099511627777", "False"},
    {"-1099511627776", KY_BINARY_OP_MORE, "-1099511627777", "True"},
    {"-1099511627776", KY_BINARY_OP_MORE_EQUAL, "-1099511627777", "True"},
    {"-1099511627776", KY_BINARY_OP_EQUAL, "-1099511627777", "False"},
    {"1099511627776", KY_BINARY_OP_LESS, "1099511627776", "False"},
    {"1099511627776", KY_BINARY_OP_LESS_EQUAL, "1099511627776", "True"},
    {"1099511627776", KY_BINARY_OP_MORE, "1099511627776", "False"},
    {"1099511627776", KY_BINARY_OP_MORE_EQUAL, "1099511627776", "True"},
    {"1099511627776", KY_BINARY_OP_EQUAL, "1099511627776", "True"},
    {"5", KY_BINARY_OP_LESS, "1099511627776", "True"},
    {"5", KY_BINARY_OP_LESS_EQUAL, "1099511627776", "True"},
    {"5", KY_BINARY_OP_MORE, "1099511627776", "False"},
    {"5", KY_BINARY_OP_MORE_EQUAL, "1099511627776", "False"},
    {"5", KY_BINARY_OP_EQUAL, "1099511627776", "False"},
    {"-5", KY_BINARY_OP_LESS, "-1099511627776", "False"},
    {"-5", KY_BINARY_OP_LESS_EQUAL, "-1099511627776", "False"},
    {"-5", KY_BINARY_OP_MORE, "-1099511627776", "True"},
    {"-5", KY_BINARY_OP_MORE_EQUAL, "-1099511627776", "True"},
    {"-5", KY_BINARY_OP_EQUAL, "-1099511627776", "False"},
};
// The sign comes before the prefix, and separators count from the right: every three digits for
// base 10, every four for bases 2 and 16. -(2**100 + 1) in base 16 has 26 digits, so it is written
// as "-10" followed by six groups of four.
const FormatCase format_cases[] = {
    {"255", 16, "0x", 'a', 0, "0xff"},
    {"-31", 16, "0x", 'A', 0, "-0x1F"},
    {"1234567", 10, nullptr, 'a', ',', "1,234,567"},
    {"0", 8, "0o", 'a', 0, "0o0"},
    {"-1", 10, nullptr, 'a', 0, "-1"},
    {"-1099511627776", 2, "0b", 'a', '_', "-0b1_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000"},
    {"10000000000000000000000000000000000000000", 10, nullptr, 'a', ',', "10,000,000,000,000,000,000,000,000,000,000,000,000,000"},
    {"-1267650600228229401496703205377", 16, nullptr, 'a', '_', "-10_0000_0000_0000_0000_0000_0001"},
    {"1267650600228229401496703205376", 36, nullptr, 'a', 0, "3ewfdnca0n6ld1ggvfgg"},
    {"-717897987691852588770249", 3, nullptr, 'a', 0, "-100000000000000000000000000000000000000000000000000"},
    {"1073741823", 7, nullptr, 'a', 0, "35415440430"},
    {"-1073741824", 10, nullptr, 'a', 0, "-1073741824"},
};
// Rows sit on both sides of each limit. Unsigned, n bytes hold 0 to 256**n - 1; signed, -2**(8n-1)
// to 2**(8n-1) - 1, so -128 fits one byte and -129 does not. Negative values are sign-extended:
// -2**40 in six little-endian bytes is five zero bytes and then ff. Zero fits even in no bytes at
// all.
const ToBytesCase to_bytes_cases[] = {
    {"255", 1, true, false, "ff"},
    {"256", 1, true, false, nullptr},
    {"-1", 2, false, true, "ffff"},
    {"-1", 2, true, false, nullptr},
    {"0", 0, true, false, ""},
    {"1", 0, true, false, nullptr},
    {"-128", 1, true, true, "80"},
    {"-129", 1, true, true, nullptr},
    {"127", 1, true, true, "7f"},
    {"128", 1, true, true, nullptr},
    {"1073741824", 4, true, false, "40000000"},
    {"-2147483648", 4, true, true, "80000000"},
    {"-2147483649", 4, true, true, nullptr},
    {"4294967295", 4, false, false, "ffffffff"},
    {"4294967296", 4, true, false, nullptr},
    {"18446744073709551615", 8, false, false, "ffffffffffffffff"},
    {"-9223372036854775808", 8, true, true, "8000000000000000"},
    {"9223372036854775808", 8, true, true, nullptr},
    {"-1099511627776", 6, false, true, "0000000000ff"},
    {"4759477275222530853130", 12, true, false, "00000102030405060708090a"},
    {"-1", 5, true, true, "ffffffffff"},
    {"1073741823", 6, false, false, "ffffff3f0000"},
    {"-1073741824", 3, true, true, nullptr},
    {"-8388608", 3, true, true, "800000"},
    {"8388608", 3, true, true, nullptr},
    {"16777215", 3, true, false, "ffffff"},
    {"-1073741824", 4, false, true, "000000c0"},
    {"-5", 1, true, false, nullptr},
};
// The form must follow the value and not the number of bytes: 0000000001 is five bytes long yet
// gives the small int 1. 3fffffff and 40000000 lie on either side of the small-int limit.
// Little-endian 000000403f is 0x3f40000000, or 271656681472.
const FromBytesCase from_bytes_cases[] = {
    {"0100", false, "1"},
    {"0100", true, "256"},
    {"", true, "0"},
    {"ffffffff", true, "4294967295"},
    {"0000000001", true, "1"},
    {"40000000", true, "1073741824"},
    {"3fffffff", true, "1073741823"},
    {"000000403f", false, "271656681472"},
    {"0102030405060708090a0b0c0d0e0f10", true, "1339673755198158349044581307228491536"},
    {"0102030405060708090a0b0c0d0e0f10", false, "21345817372864405881847059188222722561"},
    {"00000000000000000000ff", true, "255"},
};
// Modulus 1 or -1 must give 0 even for exponent 0, so the starting value 1 has to be reduced as
// well. A negative base follows floor rules: (-3)**3 = -27, and -27 + 28 = 1 for modulus 7.
const Pow3Case pow3_cases[] = {
    {"2", "10", "1000", "24"},
    {"3", "200", "1000000007", "136318165"},
    {"-3", "3", "7", "1"},
    {"3", "3", "-7", "-1"},
    {"1267650600228229401496703205376", "1180591620717411303427", "1000000000000000000000000000009", "836231459584557949622089373398"},
    {"5", "0", "1", "0"},
    {"5", "0", "-1", "0"},
    {"0", "0", "7", "1"},
    {"-1099511627776", "5", "-34359738368", "0"},
    {"7", "18446744073709551616", "2305843009213693951", "33232930569601"},
};
// Conversion cuts towards zero, so -2.9 gives -2 and -0.99 gives 0. Around 2**30 the rows use
// neighbouring floats: steps are 64 below it and 128 above, so 1073741760 is the last float under
// the limit, and -1073741952 is the first one beyond -2**30.
const FromFloatCase from_float_cases[] = {
    {2.9f, "2"},
    {-2.9f, "-2"},
    {10000000000.0f, "10000000000"},
    {-1.5e+20f, "-150000003006131601408"},
    {1073741824.0f, "1073741824"},
    {-1073741824.0f, "-1073741824"},
    {1073741760.0f, "1073741760"},
    {-1073741952.0f, "-1073741952"},
    {3.4e+38f, "339999995214436424907732413799364296704"},
    {0.5f, "0"},
    {-0.99f, "0"},
};

// Maps the operator text of a CrossRow to its plain, not in-place, operator.
ky_binary_op_t op_of(const std::string &s) {
    if (s == "+") return KY_BINARY_OP_ADD;
    if (s == "-") return KY_BINARY_OP_SUBTRACT;
    if (s == "*") return KY_BINARY_OP_MULTIPLY;
    if (s == "//") return KY_BINARY_OP_FLOOR_DIVIDE;
    if (s == "%") return KY_BINARY_OP_MODULO;
    if (s == "&") return KY_BINARY_OP_AND;
    if (s == "|") return KY_BINARY_OP_OR;
    // Whatever was not matched above counts as "^". A new operator in cross_rows needs its own
    // line here, or its row would be computed as xor.
    return KY_BINARY_OP_XOR;
}

// ---------------------------------------------------------------------------
// Operators.

TEST_F(Int, ArithmeticAndBitwiseOverEveryPairOfForms) {
    // n is both the loop limit and the row length used to index results, so it must agree with the
    // layout of the tables.
    const size_t n = KY_ARRAY_SIZE(cross_operands);
    for (const CrossRow &row : cross_rows) {
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < n; j++) {
                std::string what = std::string(cross_operands[i]) + " " + row.op + " " + cross_operands[j];
                // The left operand picks the row. For 7 + -7, i is 1 and j is 2, so the index is 1
                // * 8 + 2 = 10, where the "+" table holds "0".
                std::string expected = row.results[i * n + j];
                // Plain and in-place forms give the same result.
                for (int inplace = 0; inplace < 2; inplace++) {
                    // The in-place operators are reached by stepping back 13 from the plain ones,
                    // which relies on both groups having the same order in the enumeration.
                    // Reordering it or inserting an operator between the groups requires a change
                    // here.
                    ky_binary_op_t op = (ky_binary_op_t)(op_of(row.op) - (inplace ? 13 : 0));
                    ky_obj_t r = KY_OBJ_NULL;
                    // The operands are parsed anew for each run, so an in-place operation cannot
                    // affect the plain one through a shared object. r is set only if nothing was
                    // raised.
                    auto raised = interp::run([&] { r = ky_obj_int_binary_op(op, num(cross_operands[i]), num(cross_operands[j])); });
                    // Covers both // and %. The continue goes on to the in-place form of the same
                    // pair, and it skips the checks below, since r is still null after an
                    // exception.
                    if (expected == "Z") {
                        EXPECT_EQ(raised.type, "ZeroDivisionError") << what;
                        EXPECT_EQ(raised.message, "division by zero") << what;
                        continue;
                    }
                    // ASSERT rather than EXPECT: after an unexpected exception r is still
                    // KY_OBJ_NULL, and printing it below must not be attempted.
                    ASSERT_EQ(raised.type, "") << what << ": " << raised.message;
                    EXPECT_EQ(repr(r), expected) << what;
                    expect_form(r, expected, what);
                }
            }
        }
    }
}

TEST_F(Int, ShiftsPowersBoundariesDivisionAndComparisons) {
    for (const OpCase &c : op_cases) {
        // The operator appears in failure messages as its enumeration number, as the table holds
        // no text for it.
        std::string what = std::string(c.lhs) + " op" + std::to_string(c.op) + " " + c.rhs;
        ky_obj_t r = KY_OBJ_NULL;
        auto raised = interp::run([&] { r = ky_obj_int_binary_op(c.op, num(c.lhs), num(c.rhs)); });
        ASSERT_EQ(raised.type, "") << what << ": " << raised.message;
        EXPECT_EQ(repr(r), c.expected) << what;
        // divmod gives a tuple, whose text was compared above; the form rule is about single ints.
        if (c.op != KY_BINARY_OP_DIVMOD) {
            expect_form(r, c.expected, what);
        }
    }
}

TEST_F(Int, ErrorsOfOperators) {
    struct Case {
        const char *lhs;
        ky_binary_op_t op;
        const char *rhs;
        const char *type;
        // Null means that only the exception type is compared, as for the MemoryError rows.
        const char *message;
    } cases[] = {
        {"1", KY_BINARY_OP_LSHIFT, "-1", "ValueError", "negative shift count"},
        {"1099511627776", KY_BINARY_OP_LSHIFT, "-1", "ValueError", "negative shift count"},
        {"1", KY_BINARY_OP_RSHIFT, "-1099511627776", "ValueError", "negative shift count"},
        {"5", KY_BINARY_OP_FLOOR_DIVIDE, "0", "ZeroDivisionError", "division by zero"},
        {"1099511627776", KY_BINARY_OP_MODULO, "0", "ZeroDivisionError", "division by zero"},
        {"1099511627776", KY_BINARY_OP_DIVMOD, "0", "ZeroDivisionError", "division by zero"},
        {"1099511627776", KY_BINARY_OP_TRUE_DIVIDE, "0", "ZeroDivisionError", "division by zero"},
        {"1", KY_BINARY_OP_TRUE_DIVIDE, "0", "ZeroDivisionError", "division by zero"},
        {"1", KY_BINARY_OP_LSHIFT, "1099511627776", "OverflowError", "overflow converting long int to machine word"},
        // Shifts that would need more digits than any heap holds fail
        // before allocating anything.
        {"1", KY_BINARY_OP_LSHIFT, "2147483647", "MemoryError", nullptr},
        {"1", KY_BINARY_OP_LSHIFT, "1073741823", "MemoryError", nullptr},
        {"2", KY_BINARY_OP_POWER, "1099511627776", "MemoryError", nullptr},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.lhs) + " op" + std::to_string(c.op) + " " + c.rhs;
        // The result is dropped on purpose. If the operation raised nothing, raised.type would be
        // empty and the comparison below would fail.
        auto raised = interp::run([&] { ky_obj_int_binary_op(c.op, num(c.lhs), num(c.rhs)); });
        EXPECT_EQ(raised.type, c.type) << what;
        if (c.message != nullptr) {
            EXPECT_EQ(raised.message, c.message) << what;
        }
    }
    // Matrix multiplication is not an int operation.
    EXPECT_EQ(ky_obj_int_binary_op(KY_BINARY_OP_MAT_MULTIPLY, num("3"), num("1099511627776")), KY_OBJ_NULL);
    // Shifting zero or shifting right by a huge count needs no machine-word count.
    EXPECT_EQ(repr(ky_obj_int_binary_op(KY_BINARY_OP_LSHIFT, num("0"), num("1099511627776"))), "0");
    // The count 2**40 does not fit a machine word, and shifting 1 left by it raises OverflowError
    // in the table above. For a right shift that far the sign alone settles the answer: -1 for a
    // negative value, 0 otherwise.
    EXPECT_EQ(repr(ky_obj_int_binary_op(KY_BINARY_OP_RSHIFT, num("-3"), num("1099511627776"))), "-1");
}

TEST_F(Int, UnaryOperationsKeepTheBigForm) {
    // One above the small-int range, so the operand has the big form while its negation,
    // -1073741824, would fit a small int.
    ky_obj_t big = num("1073741824");
    ky_obj_t neg = ky_obj_int_unary_op(KY_UNARY_OP_NEGATIVE, big);
    EXPECT_EQ(repr(neg), "-1073741824");
    // Unlike the binary operators, negation does not bring its result back to the small form. The
    // same value can thus exist in two forms, and code that compares ints must not take a
    // difference in form for a difference in value.
    EXPECT_TRUE(ky_obj_is_type(neg, &ky_type_int)) << "negating a big int gives a big int";
    // Yet it equals, compares and hashes like the small int of that value.
    ky_obj_t small_min = ky_obj_new_small_int(KY_SMALL_INT_MIN);
    // Asked in both orders, because the left operand may be of either form and the answer must not
    // depend on which comes first.
    EXPECT_TRUE(ky_obj_equal(neg, small_min));
    EXPECT_TRUE(ky_obj_equal(small_min, neg));
    // Equal values must hash alike, or a dict could hold the same number twice. The two hash
    // objects are compared directly, which works because the hash is itself a small int.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, neg), ky_unary_op(KY_UNARY_OP_HASH, small_min));
    EXPECT_EQ(ky_obj_int_binary_op(KY_BINARY_OP_LESS_EQUAL, neg, small_min), ky_const_true);

    // Invert is -x - 1, so -1073741825 gives 1073741824. In the hash rows, 2**40 has 32 zero bits
    // at the bottom and gives 0, while 4294967301 is 2**32 + 5 and gives 5.
    struct Case {
        ky_unary_op_t op;
        const char *value;
        const char *expected;
    } cases[] = {
        {KY_UNARY_OP_NEGATIVE, "-1073741824", "1073741824"},
        {KY_UNARY_OP_ABS, "-1073741824", "1073741824"},
        {KY_UNARY_OP_ABS, "-1099511627776", "1099511627776"},
        {KY_UNARY_OP_ABS, "1099511627776", "1099511627776"},
        {KY_UNARY_OP_INVERT, "1099511627776", "-1099511627777"},
        {KY_UNARY_OP_INVERT, "-1099511627776", "1099511627775"},
        {KY_UNARY_OP_INVERT, "-1073741825", "1073741824"},
        {KY_UNARY_OP_INVERT, "5", "-6"},
        {KY_UNARY_OP_POSITIVE, "-1099511627776", "-1099511627776"},
        {KY_UNARY_OP_BOOL, "1099511627776", "True"},
        // The hash is the low 32 bits of the magnitude, negated for
        // negative values.
        {KY_UNARY_OP_HASH, "1099511627776", "0"},
        {KY_UNARY_OP_HASH, "4294967301", "5"},
        {KY_UNARY_OP_HASH, "-4294967301", "-5"},
    };
    for (const Case &c : cases) {
        // Just the text is compared here. expect_form would be the wrong check, since a unary
        // operation may leave a small value in the big form, as seen above.
        EXPECT_EQ(repr(ky_obj_int_unary_op(c.op, num(c.value))), c.expected) << (int)c.op << " " << c.value;
    }
    // 2**40 is a power of two and so exact in single precision, which permits comparing with ==.
    EXPECT_EQ(ky_obj_float_get(ky_obj_int_unary_op(KY_UNARY_OP_FLOAT_MAYBE, num("1099511627776"))), 1099511627776.0f);
    // An operation that int does not support is reported by a null object and not by an exception;
    // the caller has to look for it.
    EXPECT_EQ(ky_obj_int_unary_op(KY_UNARY_OP_LEN, num("1099511627776")), KY_OBJ_NULL);
}

TEST_F(Int, RuntimeDispatchAndExtraCases) {
    // The runtime's small-int arithmetic hands overflowing results over.
    struct Case {
        // Operands are machine integers here, not text, because both must be small ints: the aim
        // is the runtime's own small-int path, and the results are chosen to leave the small
        // range.
        ky_binary_op_t op;
        ky_int_t a, b;
        const char *expected;
    } cases[] = {
        {KY_BINARY_OP_ADD, KY_SMALL_INT_MAX, 1, "1073741824"},
        {KY_BINARY_OP_SUBTRACT, KY_SMALL_INT_MIN, 1, "-1073741825"},
        {KY_BINARY_OP_MULTIPLY, 32768, 32768, "1073741824"},
        {KY_BINARY_OP_MULTIPLY, 65536, 65536, "4294967296"},
        {KY_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {KY_BINARY_OP_POWER, 2, 40, "1099511627776"},
        {KY_BINARY_OP_FLOOR_DIVIDE, KY_SMALL_INT_MIN, -1, "1073741824"},
        {KY_BINARY_OP_INPLACE_ADD, KY_SMALL_INT_MAX, 2, "1073741825"},
    };
    for (const Case &c : cases) {
        ky_obj_t r = KY_OBJ_NULL;
        // Goes through ky_binary_op, the general entry point, where the tests above call
        // ky_obj_int_binary_op directly.
        auto raised = interp::run([&] { r = ky_binary_op(c.op, ky_obj_new_small_int(c.a), ky_obj_new_small_int(c.b)); });
        ASSERT_EQ(raised.type, "") << raised.message;
        EXPECT_EQ(repr(r), c.expected);
        // Each expected value in this table lies outside the small range, so the big type is
        // required without asking in_small_range.
        EXPECT_TRUE(ky_obj_is_type(r, &ky_type_int));
    }
    // The small range reaches one further down than up, so negating its lowest value is the one
    // negation that overflows it.
    EXPECT_EQ(repr(ky_unary_op(KY_UNARY_OP_NEGATIVE, ky_obj_new_small_int(KY_SMALL_INT_MIN))), "1073741824");
    // Coming back into the small range through big arithmetic.
    ky_obj_t back = ky_binary_op(KY_BINARY_OP_SUBTRACT, num("1073741824"), ky_obj_new_small_int(1));
    // 1073741824 - 1 is the largest small int; a big operand must not leave the result in the big
    // form.
    EXPECT_TRUE(ky_obj_is_small_int(back));
    EXPECT_EQ(ky_obj_small_int_value(back), KY_SMALL_INT_MAX);

    // True and False count as 1 and 0; int * sequence is sequence * int.
    EXPECT_EQ(repr(ky_binary_op(KY_BINARY_OP_ADD, num("1099511627776"), ky_const_true)), "1099511627777");
    // With True on the left the big int is the right operand, so the dispatch has to cope with a
    // bool in either place.
    EXPECT_EQ(repr(ky_binary_op(KY_BINARY_OP_ADD, ky_const_true, num("1099511627776"))), "1099511627777");
    EXPECT_EQ(repr(ky_binary_op(KY_BINARY_OP_MULTIPLY, ky_obj_new_small_int(3), qstr_obj("ab"))), "'ababab'");
    // None is no sequence, so trying the operands the other way round must still end in a
    // TypeError. The message is not checked here.
    auto raised = interp::run([&] { ky_binary_op(KY_BINARY_OP_MULTIPLY, ky_obj_new_small_int(3), ky_const_none); });
    EXPECT_EQ(raised.type, "TypeError");
    raised = interp::run([&] { ky_binary_op(KY_BINARY_OP_ADD, num("1099511627776"), ky_const_none); });
    EXPECT_EQ(raised.type, "TypeError");
}

TEST_F(Int, MixedWithFloats) {
    ky_obj_t big = num("1099511627776");
    ky_obj_t half = ky_obj_new_float(0.5f);
    // Floats near 2**40 are 131072 apart, so both the sum and the literal 1099511627776.5f round
    // to 2**40 itself. The check is that a float comes back with that value, not that the half
    // survives.
    EXPECT_EQ(ky_obj_float_get(ky_obj_int_binary_op(KY_BINARY_OP_ADD, big, half)), 1099511627776.5f);
    // 2**40 is about 1.0995e12, comfortably above 1e12, so rounding in single precision cannot
    // change the answer.
    EXPECT_EQ(ky_obj_int_binary_op(KY_BINARY_OP_MORE, big, ky_obj_new_float(1e12f)), ky_const_true);
    EXPECT_EQ(ky_obj_int_binary_op(KY_BINARY_OP_LESS, big, ky_obj_new_float(1e12f)), ky_const_false);
    // Dividing by a power of two only lowers the exponent, 2**40 / 4 = 2**38, so the float result
    // is exact.
    EXPECT_EQ(ky_obj_float_get(ky_obj_int_binary_op(KY_BINARY_OP_TRUE_DIVIDE, big, num("4"))), 274877906944.0f);
    EXPECT_EQ(ky_obj_float_get(ky_obj_int_binary_op(KY_BINARY_OP_TRUE_DIVIDE, num("7"), num("2"))), 3.5f);
    // A negative exponent gives a float power.
    EXPECT_EQ(ky_obj_float_get(ky_obj_int_binary_op(KY_BINARY_OP_POWER, num("2"), num("-1"))), 0.5f);
    EXPECT_EQ(ky_obj_float_get(ky_obj_int_binary_op(KY_BINARY_OP_POWER, num("1099511627776"), num("-1"))),
              1.0f / 1099511627776.0f);
    // Conversions to single precision accumulate from the top digit.
    EXPECT_EQ(ky_obj_int_as_float_impl(num("16777217")), 16777216.0f);
    // -2**100 needs many digits in the big form but is exact as a float; the short decimal literal
    // rounds to the same value.
    EXPECT_EQ(ky_obj_int_as_float_impl(num("-1267650600228229401496703205376")), -1.2676506e30f);
    float f = 0;
    // Success is reported by the return value and the number through the pointer, so both are
    // checked; f starts at 0 to show whether it was written.
    EXPECT_TRUE(ky_obj_get_float_maybe(big, &f));
    EXPECT_EQ(f, 1099511627776.0f);
}

// ---------------------------------------------------------------------------
// Construction and conversion to machine words.

TEST_F(Int, MachineWordsInAndOut) {
    // These constructors choose the form by value. Both ends of the small range stay small, and
    // one step beyond, or the limits of the 32-bit and 64-bit words, gives a big int with the
    // right text.
    EXPECT_TRUE(ky_obj_is_small_int(ky_obj_new_int(KY_SMALL_INT_MIN)));
    EXPECT_TRUE(ky_obj_is_small_int(ky_obj_new_int(KY_SMALL_INT_MAX)));
    EXPECT_EQ(repr(ky_obj_new_int(KY_SMALL_INT_MAX + 1)), "1073741824");
    EXPECT_EQ(repr(ky_obj_new_int(INT32_MIN)), "-2147483648");
    EXPECT_EQ(repr(ky_obj_new_int_from_uint(UINT32_MAX)), "4294967295");
    EXPECT_TRUE(ky_obj_is_small_int(ky_obj_new_int_from_uint(KY_SMALL_INT_MAX)));
    EXPECT_EQ(repr(ky_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(repr(ky_obj_new_int_from_ll(INT64_MAX)), "9223372036854775807");
    EXPECT_EQ(repr(ky_obj_new_int_from_ull(UINT64_MAX)), "18446744073709551615");
    EXPECT_TRUE(ky_obj_is_small_int(ky_obj_new_int_from_ll(-5)));

    long long ll = 0;
    // The last argument selects the range: true accepts -2**63 to 2**63 - 1, false accepts 0 to
    // 2**64 - 1. The rows test each limit and the first value past it.
    EXPECT_TRUE(ky_obj_int_get_ll_maybe(num("-9223372036854775808"), &ll, true));
    EXPECT_EQ(ll, INT64_MIN);
    EXPECT_FALSE(ky_obj_int_get_ll_maybe(num("9223372036854775808"), &ll, true));
    EXPECT_TRUE(ky_obj_int_get_ll_maybe(num("18446744073709551615"), &ll, false));
    // In unsigned mode the bits are stored in a signed variable, so 2**64 - 1 has to be cast back
    // before it can be compared.
    EXPECT_EQ((unsigned long long)ll, UINT64_MAX);
    EXPECT_FALSE(ky_obj_int_get_ll_maybe(num("18446744073709551616"), &ll, false));
    EXPECT_FALSE(ky_obj_int_get_ll_maybe(num("-1"), &ll, false));

    EXPECT_EQ(ky_obj_int_get_checked(num("2147483647")), INT32_MAX);
    // -2147483647 is used rather than -2147483648, because the loop below expects -2147483648 to
    // overflow in ky_obj_get_int, even though it would fit a 32-bit signed word.
    EXPECT_EQ(ky_obj_int_get_checked(num("-2147483647")), -INT32_MAX);
    // Truncation keeps the low 32 bits of the magnitude and then applies the sign: 4294967301 is
    // 2**32 + 5 and gives 5, and -8589934599 is -(2 * 2**32 + 7) and gives -7.
    EXPECT_EQ(ky_obj_int_get_truncated(num("4294967301")), 5);
    EXPECT_EQ(ky_obj_int_get_truncated(num("-8589934599")), -7);
    EXPECT_EQ(ky_obj_get_int_truncated(num("4294967301")), 5);
    EXPECT_EQ(ky_obj_int_get_uint_checked(num("4294967295")), UINT32_MAX);
    // One past the upper limit, the negative value noted above, and a value far outside; the three
    // must raise the same exception.
    for (const char *text : {"2147483648", "-2147483648", "1099511627776"}) {
        auto raised = interp::run([&] { ky_obj_get_int(num(text)); });
        EXPECT_EQ(raised.type, "OverflowError") << text;
        EXPECT_EQ(raised.message, "overflow converting long int to machine word") << text;
    }
    // An unsigned word has no place for a negative number, so -1 raises and does not wrap to
    // 4294967295.
    auto raised = interp::run([&] { ky_obj_int_get_uint_checked(num("-1")); });
    EXPECT_EQ(raised.type, "OverflowError");
    EXPECT_EQ(ky_obj_int_sign(num("-1099511627776")), -1);
    EXPECT_EQ(ky_obj_int_sign(num("0")), 0);
    EXPECT_EQ(ky_obj_int_sign(num("1099511627776")), 1);
}

TEST_F(Int, FromFloat) {
    for (const FromFloatCase &c : from_float_cases) {
        ky_obj_t r = ky_obj_new_int_from_float(c.f);
        EXPECT_EQ(repr(r), c.expected) << c.f;
        // The form follows the truncated value, so 1073741760.0f must give a small int and
        // 1073741824.0f a big one.
        expect_form(r, c.expected, std::to_string(c.f));
    }
    // NaN and infinity have no integer value and must be caught before digits are taken from the
    // float. They raise different types: ValueError for NaN, OverflowError for infinity.
    auto raised = interp::run([] { ky_obj_new_int_from_float(__builtin_nanf("")); });
    EXPECT_EQ(raised.type, "ValueError");
    EXPECT_EQ(raised.message, "can't convert NaN to int");
    raised = interp::run([] { ky_obj_new_int_from_float(-__builtin_inff()); });
    EXPECT_EQ(raised.type, "OverflowError");
    EXPECT_EQ(raised.message, "can't convert inf to int");
}

// ---------------------------------------------------------------------------
// Text.

TEST_F(Int, ParseEveryBaseAndItsErrors) {
    // Base 0 means that a prefix chooses the base, with 10 as the default. Once a prefix is
    // accepted the messages name the base it chose: "0x" with base 0 complains about base 16,
    // while "012", which has no prefix letter, complains about base 0.
    struct Case {
        const char *text;
        int base;
        const char *expected;  // the value, or the ValueError message
        // Decides how expected is read, since a message and a number are both plain text.
        bool error;
    } cases[] = {
        {"0x1f", 16, "31", false},
        {"0x1f", 0, "31", false},
        {"0X1F", 0, "31", false},
        {"0b1010", 0, "10", false},
        {"0B1010", 2, "10", false},
        {"1010", 2, "10", false},
        {"0o17", 0, "15", false},
        {"0o17", 8, "15", false},
        {"17", 8, "15", false},
        {"zz", 36, "1295", false},
        {"ZZ", 36, "1295", false},
        {"0b1", 16, "177", false},  // the b is a hex digit here
        {"00", 0, "0", false},
        {"0", 0, "0", false},
        {"-0", 0, "0", false},
        {"1_000", 10, "1000", false},
        {" 7 ", 10, "7", false},
        {"\t\n+42\r\n", 10, "42", false},
        {"-1073741824", 10, "-1073741824", false},
        {"1073741823", 10, "1073741823", false},
        {"1073741824", 10, "1073741824", false},
        {"-1073741825", 10, "-1073741825", false},
        {"-0x4000_0001", 0, "-1073741825", false},
        // Underscores are skipped on the big-integer path too.
        {"12_345_678_901", 10, "12345678901", false},
        {"123456789012345678901234567890", 10, "123456789012345678901234567890", false},
        {"-123456789012345678901234567890", 0, "-123456789012345678901234567890", false},
        {"ffff_ffff_ffff_ffff_ffff", 16, "1208925819614629174706175", false},
        {"1111111111111111111111111111111111111111", 2, "1099511627775", false},
        {"zzzzzzzzzzzzzzzz", 36, "7958661109946400884391935", false},
        {"012", 0, "invalid syntax for integer with base 0", true},
        {"09", 0, "invalid syntax for integer with base 0", true},
        {"", 10, "invalid syntax for integer with base 10", true},
        {"   ", 10, "invalid syntax for integer with base 10", true},
        {"-", 10, "invalid syntax for integer with base 10", true},
        {"_", 10, "invalid syntax for integer with base 10", true},
        {"1 2", 10, "invalid syntax for integer with base 10", true},
        {"1e5", 10, "invalid syntax for integer with base 10", true},
        {"8", 8, "invalid syntax for integer with base 8", true},
        {"0x", 0, "invalid syntax for integer with base 16", true},
        {"0x1f", 10, "invalid syntax for integer with base 10", true},
        {"0b12", 0, "invalid syntax for integer with base 2", true},
        {"123456789012345678901234567890x", 10, "invalid syntax for integer with base 10", true},
        {"5", 1, "Invalid base", true},
        {"5", 37, "Invalid base", true},
        {"5", -1, "Invalid base", true},
    };
    for (const Case &c : cases) {
        ky_obj_t r = KY_OBJ_NULL;
        // The null lexer makes bad text a ValueError; the next test passes a lexer and gets a
        // SyntaxError for the same kind of text.
        auto raised = interp::run([&] { r = ky_parse_num_integer(c.text, strlen(c.text), c.base, nullptr); });
        if (c.error) {
            EXPECT_EQ(raised.type, "ValueError") << c.text;
            EXPECT_EQ(raised.message, c.expected) << c.text;
        } else {
            ASSERT_EQ(raised.type, "") << c.text << ": " << raised.message;
            EXPECT_EQ(repr(r), c.expected) << c.text;
            // Underscores, prefixes and leading spaces in the input have no say in the form, which
            // is why the plain decimal of expected is given to the check.
            expect_form(r, c.expected, c.text);
        }
    }
}

TEST_F(Int, LiteralErrorsBecomeSyntaxErrorsAtTheLexerPosition) {
    ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("lit.py"), "\n\nx = 1\n", 8, 0);
    while (lex->tok_kind != KY_TOKEN_INTEGER) {
        ky_lexer_to_next(lex);
    }
    // The text parsed is not the one in the source: the lexer only lends its file name and line to
    // the error.
    auto raised = interp::run([&] { ky_parse_num_integer("012", 3, 0, lex); });
    EXPECT_EQ(raised.type, "SyntaxError");
    EXPECT_EQ(raised.message, "invalid syntax for integer with base 0");
    size_t n = 0;
    size_t *values = nullptr;
    ky_obj_exception_get_traceback(raised.exc, &n, &values);
    // Three values make up one traceback entry: the file name as a qstr, the line, and a third
    // value not checked here. ASSERT protects the indexing below.
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(qstr_str((qstr)values[0]), "lit.py");
    EXPECT_EQ(values[1], 3u);
    ky_lexer_free(lex);
}

TEST_F(Int, Formatted) {
    for (const FormatCase &c : format_cases) {
        // Room for three characters and the terminator, so the longer rows force the function to
        // allocate while a row like "-1" can do without.
        char small[4];
        char *buf = small;
        size_t buf_size = sizeof(small);
        size_t len = 0;
        // buf and buf_size go both in and out: when the buffer is too small they are replaced by
        // an allocated one and its size. The text is read through the returned pointer and len.
        char *text = ky_obj_int_formatted(&buf, &buf_size, &len, num(c.value), c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(text, len), c.expected) << c.value << " base " << c.base;
        EXPECT_EQ(strlen(text), len);
        // The terminator needs room too, hence len + 1.
        EXPECT_LE(len + 1, buf_size);
        // A changed pointer is the sign that memory was allocated. It is then ours to free, with
        // the updated size; the stack array must not reach m_del.
        if (buf != small) {
            m_del(char, buf, buf_size);
        }
    }
    // A buffer that is large enough is used as it is.
    char big[64];
    char *buf = big;
    size_t buf_size = sizeof(big);
    size_t len;
    // Comparing the pointer with big shows that the text starts at the front of the caller's
    // buffer and that nothing was allocated.
    EXPECT_EQ(ky_obj_int_formatted(&buf, &buf_size, &len, num("-255"), 16, "0x", 'a', 0), big);
    EXPECT_EQ(std::string(big, len), "-0xff");
    EXPECT_EQ(repr(num("-98765432109876543210")), "-98765432109876543210");
}

TEST_F(Int, SmallIntsFormatAsTheBigIntegerConversionDoes) {
    // Small ints have a conversion of their own; its text and the buffer
    // room it asks for must be those of the same value as an mpz.
    const ky_int_t values[] = {0, 1, 2, 7, 9, 10, 15, 16, 99, 100, 255, 256, 999, 1000, 4095, 4096, 65535, 65536,
                               99999, 100000, 123456789, 999999999, 1000000000, KY_SMALL_INT_MAX, 1 << 29};
    const char *prefixes[] = {nullptr, "", "0x", "0b"};
    // Many magnitudes come in pairs around a change in length: 9 and 10, 99 and 100, 15 and 16,
    // 255 and 256. An estimate of the room or a separator that is off by one shows up there.
    for (ky_int_t magnitude : values) {
        // The lowest small int has no positive counterpart, so it is added in the round of the
        // largest one. For the other magnitudes the third value just repeats the second.
        for (ky_int_t v : {magnitude, -magnitude, magnitude == KY_SMALL_INT_MAX ? KY_SMALL_INT_MIN : -magnitude}) {
            for (int base = 2; base <= 36; ++base) {
                for (char comma : {'\0', ',', '_'}) {
                    for (const char *prefix : prefixes) {
                        // The mpz works on this local array, sized to hold any ky_int_t, so it
                        // owns no heap memory and needs no release.
                        mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
                        mpz_t z;
                        mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_INT, v);
                        // The room asked for, which may be more than the text needs; the string is
                        // therefore made this long first and cut to the length actually written
                        // afterwards.
                        size_t want_size = mpz_as_str_size(&z, (unsigned)base, prefix, comma);
                        std::string want(want_size, '\0');
                        want.resize(mpz_as_str_inpl(&z, (unsigned)base, prefix, 'A', comma, want.data()));

                        // Kept tiny so that the function allocates and sets buf_size to the room
                        // it asked for, which is then compared with want_size. m_del below frees
                        // buf without testing for this, so it relies on the allocation having
                        // taken place.
                        char small[2];
                        char *buf = small;
                        size_t buf_size = sizeof(small);
                        size_t len = 0;
                        char *text = ky_obj_int_formatted(&buf, &buf_size, &len, ky_obj_new_small_int(v), base,
                                                          prefix, 'A', comma);
                        const std::string what = std::to_string(v) + " base " + std::to_string(base) +
                                                 " sep " + std::to_string((int)comma) +
                                                 " prefix " + (prefix != nullptr ? prefix : "none");
                        EXPECT_EQ(std::string(text, len), want) << what;
                        // want has no terminator in its length, so the terminator is checked on
                        // its own.
                        EXPECT_EQ(text[len], '\0') << what;
                        EXPECT_EQ(buf_size, want_size) << what;
                        // The loops run 25 * 3 * 35 * 3 * 4 = 31500 times, so each buffer is given
                        // back at once.
                        m_del(char, buf, buf_size);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The type's constructor and methods.

TEST_F(Int, Constructor) {
    EXPECT_EQ(repr(make_int({})), "0");
    EXPECT_EQ(repr(make_int({qstr_obj(" 7 ")})), "7");
    EXPECT_EQ(repr(make_int({qstr_obj("0x1f"), ky_obj_new_small_int(16)})), "31");
    EXPECT_EQ(repr(make_int({qstr_obj("0x1f"), ky_obj_new_small_int(0)})), "31");
    // Bytes are read as the characters of a number, "-12", not as binary digits; that is what
    // from_bytes is for.
    EXPECT_EQ(repr(make_int({ky_obj_new_bytes((const uint8_t *)"-12", 3)})), "-12");
    EXPECT_EQ(repr(make_int({ky_const_true})), "1");
    EXPECT_EQ(repr(make_int({ky_obj_new_float(2.9f)})), "2");
    EXPECT_EQ(repr(make_int({ky_obj_new_float(-2.9f)})), "-2");
    ky_obj_t big = num("1099511627776");
    // Compares the objects themselves and not their values: int() of a big int hands back the same
    // object, without a copy.
    EXPECT_EQ(make_int({big}), big);
    struct Case {
        std::function<void()> fn;
        const char *type;
        const char *message;
    } cases[] = {
        {[] { make_int({qstr_obj("")}); }, "ValueError", "invalid syntax for integer with base 10"},
        {[] { make_int({qstr_obj("012"), ky_obj_new_small_int(0)}); }, "ValueError",
         "invalid syntax for integer with base 0"},
        {[] { make_int({qstr_obj("12"), ky_obj_new_small_int(1)}); }, "ValueError", "Invalid base"},
        {[] { make_int({ky_const_none}); }, "TypeError", "can't convert NoneType to int"},
        {[] { make_int({ky_obj_new_float(__builtin_nanf(""))}); }, "ValueError", "can't convert NaN to int"},
    };
    for (const Case &c : cases) {
        // Each constructor call is kept as a function so that it runs inside interp::run, where
        // its exception is caught, and not while the table is being built.
        auto raised = interp::run(c.fn);
        EXPECT_EQ(raised.type, c.type);
        EXPECT_EQ(raised.message, c.message);
    }
}

TEST_F(Int, BitLength) {
    struct Case {
        // Holds objects rather than text, because two rows need the same value in different forms,
        // which num() could not give.
        ky_obj_t value;
        ky_int_t expected;
    } cases[] = {
        {num("0"), 0},
        {num("1"), 1},
        {num("-1"), 1},
        {num("255"), 8},
        {num("-256"), 9},
        {num("1073741823"), 30},
        // The smallest small int, made by arithmetic, and the big int of the
        // same value made by negation.
        {ky_obj_int_binary_op(KY_BINARY_OP_MULTIPLY, num("-536870912"), num("2")), 31},
        {ky_obj_int_unary_op(KY_UNARY_OP_NEGATIVE, num("1073741824")), 31},
        {num("1073741824"), 31},
        {num("1099511627776"), 41},
        {num("-1099511627776"), 41},
        {ky_const_true, 1},
    };
    // Rows 6 and 7 are the two forms of -1073741824. The indices depend on the order of the table,
    // so a row added above them must move these along.
    EXPECT_TRUE(ky_obj_is_small_int(cases[6].value));
    EXPECT_FALSE(ky_obj_is_small_int(cases[7].value));
    for (const Case &c : cases) {
        // Counts the bits of the magnitude and ignores the sign: 255 needs 8, and -256 needs 9
        // because 256 is 2**8. Zero gives 0. The last row shows that True is accepted as self.
        EXPECT_EQ(ky_obj_small_int_value(call_method(c.value, "bit_length", {})), c.expected) << repr(c.value);
    }
}

TEST_F(Int, ToBytes) {
    for (const ToBytesCase &c : to_bytes_cases) {
        ky_obj_t r = KY_OBJ_NULL;
        auto raised = interp::run([&] {
            // Two positional arguments and then one pair, the name "signed" and its value; the 1
            // at the end tells call_method about the pair.
            r = call_method(num(c.value), "to_bytes",
                            {ky_obj_new_small_int(c.length), qstr_obj(c.big_endian ? "big" : "little"),
                             qstr_obj("signed"), ky_obj_new_bool(c.is_signed)},
                            1);
        });
        std::string what = std::string(c.value) + " in " + std::to_string(c.length);
        if (c.hex == nullptr) {
            EXPECT_EQ(raised.type, "OverflowError") << what;
            // The message names the length asked for, so it is built for each row.
            EXPECT_EQ(raised.message, "value must fit in " + std::to_string(c.length) + " byte(s)") << what;
        } else {
            ASSERT_EQ(raised.type, "") << what << ": " << raised.message;
            EXPECT_EQ(hex_of(r), c.hex) << what;
        }
    }
    // Defaults: one byte, big-endian, unsigned.
    EXPECT_EQ(hex_of(call_method(num("255"), "to_bytes", {})), "ff");
    // 258 is 0x0102, and the high byte comes first when no byte order is given.
    EXPECT_EQ(hex_of(call_method(num("258"), "to_bytes", {ky_obj_new_small_int(2)})), "0102");
    auto raised = interp::run([] { call_method(num("1"), "to_bytes", {ky_obj_new_small_int(-1)}); });
    EXPECT_EQ(raised.type, "ValueError");
    EXPECT_EQ(raised.message, "");
    raised = interp::run([] { call_method(num("1"), "to_bytes", {ky_obj_new_small_int(1), qstr_obj("middle")}); });
    EXPECT_EQ(raised.type, "ValueError");
    EXPECT_EQ(raised.message, "Invalid byteorder");
}

TEST_F(Int, FromBytes) {
    for (const FromBytesCase &c : from_bytes_cases) {
        // No object is needed for a class method; call_method puts the int type in place of the
        // null self.
        ky_obj_t r = call_method(KY_OBJ_NULL, "from_bytes", {bytes_of_hex(c.hex), qstr_obj(c.big_endian ? "big" : "little")});
        EXPECT_EQ(repr(r), c.expected) << c.hex;
        expect_form(r, c.expected, c.hex);
    }
    EXPECT_EQ(repr(call_method(KY_OBJ_NULL, "from_bytes", {bytes_of_hex("0102")})), "258");
    auto raised = interp::run([] {
        call_method(KY_OBJ_NULL, "from_bytes", {bytes_of_hex("ff"), qstr_obj("big"), qstr_obj("signed"), ky_const_true}, 1);
    });
    EXPECT_EQ(raised.type, "NotImplementedError");
    EXPECT_EQ(raised.message, "signed=True");
    // Round trip of a long value through both directions.
    ky_obj_t v = num("-123456789012345678901234567890123456789");
    // The value is written in two's complement, which for a negative v in 20 bytes is the number
    // 2**160 + v.
    ky_obj_t b = call_method(v, "to_bytes", {ky_obj_new_small_int(20), qstr_obj("little"), qstr_obj("signed"), ky_const_true}, 1);
    ky_obj_t back = call_method(KY_OBJ_NULL, "from_bytes", {b, qstr_obj("little")});
    // from_bytes reads the bytes as unsigned and so returns 2**160 + v. Subtracting 2**160, the
    // long constant here, must give v again.
    EXPECT_EQ(repr(ky_obj_int_binary_op(KY_BINARY_OP_SUBTRACT, back, num("1461501637330902918203684832716283019655932542976"))),
              "-123456789012345678901234567890123456789");
}

TEST_F(Int, PowerWithModulus) {
    for (const Pow3Case &c : pow3_cases) {
        ky_obj_t r = ky_obj_int_pow3(num(c.base), num(c.exp), num(c.mod));
        EXPECT_EQ(repr(r), c.expected) << c.base << " " << c.exp << " " << c.mod;
        expect_form(r, c.expected, c.expected);
    }
    // A zero modulus is a ValueError here, unlike the ZeroDivisionError of the % operator. A
    // negative exponent is refused too, whereas without a modulus it gives a float.
    auto raised = interp::run([] { ky_obj_int_pow3(num("2"), num("3"), num("0")); });
    EXPECT_EQ(raised.type, "ValueError");
    raised = interp::run([] { ky_obj_int_pow3(num("2"), num("-3"), num("5")); });
    EXPECT_EQ(raised.type, "ValueError");
    raised = interp::run([] { ky_obj_int_pow3(num("2"), ky_obj_new_float(1.0f), num("5")); });
    EXPECT_EQ(raised.type, "TypeError");
}

// ---------------------------------------------------------------------------
// The digit arithmetic against identities, over pseudo-random operands of
// many lengths (the tables above check values; these check consistency
// across sizes the tables do not reach).

uint32_t next_random(uint32_t &state) {
    // An xorshift step, which updates the caller's state in place. The state must not be zero, as
    // zero would stay zero for good. The same seed yields the same operands each time, so a
    // failure can be repeated.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

ky_obj_t random_int(uint32_t &state, size_t max_bytes) {
    // Bounds max_bytes at 48; the callers ask for 40 and 24.
    uint8_t buf[48];
    // From 1 to max_bytes, so there is at least one byte.
    size_t n = 1 + next_random(state) % max_bytes;
    for (size_t i = 0; i < n; i++) {
        buf[i] = (uint8_t)next_random(state);
    }
    // Runs of 0xff and 0x00 digits provoke carries and corrections.
    if (next_random(state) % 4 == 0) {
        // Overwrites the first half of the bytes, in about one case out of four. With n = 1 the
        // half is 0 bytes and nothing changes.
        memset(buf, (next_random(state) & 1) ? 0xff : 0x00, n / 2);
    }
    ky_obj_t v = ky_obj_int_from_bytes_impl(true, n, buf);
    if (next_random(state) & 1) {
        // Negates by subtracting from zero and not with the unary operator, which would leave
        // -1073741824 in the big form. This way the operands have the form their value calls for.
        v = ky_obj_int_binary_op(KY_BINARY_OP_SUBTRACT, ky_obj_new_small_int(0), v);
    }
    return v;
}

TEST_F(Int, DigitArithmeticIdentities) {
    // Any fixed value but zero will do: next_random cannot leave zero, and a fixed seed keeps runs
    // comparable.
    uint32_t state = 0x2545f491;
    auto op = [](ky_binary_op_t o, ky_obj_t a, ky_obj_t b) { return ky_obj_int_binary_op(o, a, b); };
    // Compares by value, so the identities hold whichever form the two sides have; the forms are
    // checked by the tables.
    auto eq = [](ky_obj_t a, ky_obj_t b) { return ky_obj_equal(a, b); };
    ky_obj_t zero = ky_obj_new_small_int(0);
    for (int iter = 0; iter < 1500; iter++) {
        // a may be longer than b, up to 40 bytes against 24, so that quotients of several digits
        // occur as well as divisors larger than the dividend.
        ky_obj_t a = random_int(state, 40);
        ky_obj_t b = random_int(state, 24);
        std::string what = repr(a) + " and " + repr(b);
        // Division: a == q * b + r with r between 0 and b (floor rules).
        if (!eq(b, zero)) {
            ky_obj_t q = op(KY_BINARY_OP_FLOOR_DIVIDE, a, b);
            ky_obj_t r = op(KY_BINARY_OP_MODULO, a, b);
            // For -7 and 2, q is -4 and r is 1, and -4 * 2 + 1 is -7 again. This alone would also
            // accept a truncated quotient, so the next two checks pin down the sign and the size
            // of r.
            ASSERT_TRUE(eq(op(KY_BINARY_OP_ADD, op(KY_BINARY_OP_MULTIPLY, q, b), r), a)) << what;
            bool b_neg = ky_obj_int_sign(b) < 0;
            // Under floor rules a remainder other than zero has the sign of the divisor.
            EXPECT_TRUE(eq(r, zero) || (ky_obj_int_sign(r) < 0) == b_neg) << what;
            // Tests that r is smaller than b in magnitude. Both are multiplied by the sign of b,
            // which makes them non-negative: for 7 and -2, r is -1 and the comparison becomes 1 <
            // 2.
            EXPECT_EQ(op(KY_BINARY_OP_LESS, op(KY_BINARY_OP_MULTIPLY, r, ky_obj_new_small_int(b_neg ? -1 : 1)),
                         op(KY_BINARY_OP_MULTIPLY, b, ky_obj_new_small_int(b_neg ? -1 : 1))),
                      ky_const_true)
                << what;
            // The product divides back exactly.
            ky_obj_t p = op(KY_BINARY_OP_MULTIPLY, a, b);
            // The product is exact, so the quotient must be a itself and the remainder zero,
            // whatever the signs.
            EXPECT_TRUE(eq(op(KY_BINARY_OP_FLOOR_DIVIDE, p, b), a)) << what;
            EXPECT_TRUE(eq(op(KY_BINARY_OP_MODULO, p, b), zero)) << what;
        }
        EXPECT_TRUE(eq(op(KY_BINARY_OP_SUBTRACT, op(KY_BINARY_OP_ADD, a, b), b), a)) << what;
        // (a & b) + (a | b) == a + b and a ^ b == (a | b) - (a & b).
        ky_obj_t and_ = op(KY_BINARY_OP_AND, a, b);
        ky_obj_t or_ = op(KY_BINARY_OP_OR, a, b);
        // Bits set in both operands count twice in the sum, once in each of the two results. For 6
        // and 3 the and is 2, the or is 7, and 2 + 7 = 6 + 3; the xor is 7 - 2 = 5. With two's
        // complement meaning this holds for negative values too.
        EXPECT_TRUE(eq(op(KY_BINARY_OP_ADD, and_, or_), op(KY_BINARY_OP_ADD, a, b))) << what;
        EXPECT_TRUE(eq(op(KY_BINARY_OP_XOR, a, b), op(KY_BINARY_OP_SUBTRACT, or_, and_))) << what;
        // Shifts are multiplication and floor division by powers of two.
        ky_obj_t k = ky_obj_new_small_int((ky_int_t)(next_random(state) % 100));
        // The count lies between 0 and 99, so shifts of nothing, within a digit and across several
        // digits all occur.
        ky_obj_t pow2 = op(KY_BINARY_OP_POWER, ky_obj_new_small_int(2), k);
        EXPECT_TRUE(eq(op(KY_BINARY_OP_LSHIFT, a, k), op(KY_BINARY_OP_MULTIPLY, a, pow2))) << what;
        // A right shift rounds down and not towards zero: -5 >> 1 is -3, the same as -5 // 2, so
        // negative operands need floor division for the match.
        EXPECT_TRUE(eq(op(KY_BINARY_OP_RSHIFT, a, k), op(KY_BINARY_OP_FLOOR_DIVIDE, a, pow2))) << what;
        // Text round trips in a few bases.
        for (int base : {2, 10, 16, 36}) {
            char stack[8];
            char *buf = stack;
            size_t buf_size = sizeof(stack);
            size_t len;
            char *text = ky_obj_int_formatted(&buf, &buf_size, &len, a, base, nullptr, 'a', 0);
            // The text was made without prefix or separators, so the parser sees bare digits and a
            // sign and must be told the base.
            EXPECT_TRUE(eq(ky_parse_num_integer(text, len, base, nullptr), a)) << what << " base " << base;
        }
    }
}

}  // namespace
