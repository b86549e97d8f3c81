// str and bytes: construction and the interning policy, UTF-8 checking of
// outside text, indexing and slicing by code point, operators, printing,
// the shared methods (expected values from CPython where the dialect
// agrees), and the vstr growth rule.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

// ---------------------------------------------------------------------------
// Describing values outside the interpreter, making them inside it.

struct V {
    // STR and BYTES use text, INT and BOOL use num, TUPLE and LIST use items, and NONE uses no
    // field. A V holds plain C++ data and no interpreter object, so tables of them can be built
    // and kept outside a run.
    enum Kind { STR, BYTES, INT, NONE, BOOL, TUPLE, LIST } kind;
    // Raw bytes with an explicit length, so embedded NULs survive. For STR they must be valid
    // UTF-8, or make() raises.
    std::string text;
    // BOOL stores 1 for true and 0 for false here.
    long num = 0;
    // Containers may nest, because make() turns each item into an object by calling itself.
    std::vector<V> items;
};
// The array length N counts the literal's terminator, so N - 1 bytes are kept: "abc" has N = 4 and
// gives three bytes. Taking the length from the type instead of from strlen keeps NULs inside the
// literal.
template <size_t N>
V S(const char (&s)[N]) {
    return V{V::STR, std::string(s, N - 1)};
}
// Same length rule as S. It matters for B("\000\377\020"), where strlen would see an empty string
// but N - 1 gives the three bytes.
template <size_t N>
V B(const char (&s)[N]) {
    return V{V::BYTES, std::string(s, N - 1)};
}
V I(long n) { return V{V::INT, "", n}; }
V N() { return V{V::NONE}; }
V Bo(bool b) { return V{V::BOOL, "", b ? 1 : 0}; }
V T(std::vector<V> items) { return V{V::TUPLE, "", 0, std::move(items)}; }
V L(std::vector<V> items) { return V{V::LIST, "", 0, std::move(items)}; }

// Turns a description into an interpreter object. It has to be called inside interp::run, because
// the constructors can raise, for example on text that isn't valid UTF-8.
ky_obj_t make(const V &v) {
    switch (v.kind) {
        case V::STR: return ky_obj_new_str(v.text.data(), v.text.size());
        case V::BYTES: return ky_obj_new_bytes((const uint8_t *)v.text.data(), v.text.size());
        case V::INT: return ky_obj_new_small_int((ky_int_t)v.num);
        case V::NONE: return ky_const_none;
        case V::BOOL: return ky_obj_new_bool(v.num != 0);
        // TUPLE and LIST leave the switch here and share the code below.
        default: break;
    }
    // A fixed array, since a raise in a nested make() leaves this frame without running
    // destructors. A described container may therefore hold at most eight items.
    ky_obj_t items[8];
    size_t n = v.items.size();
    for (size_t i = 0; i < n; i++) {
        // Nested containers recurse, and each level fills its own array before its tuple or list
        // is built.
        items[i] = make(v.items[i]);
    }
    // The scalar kinds have returned by now, so anything that isn't a TUPLE is a LIST. An empty
    // container passes n = 0.
    return v.kind == V::TUPLE ? ky_obj_new_tuple(n, items) : ky_obj_new_list(n, items);
}

// Passes the length along, so text with NULs stays whole. Invalid UTF-8 raises UnicodeError, and
// text that is already interned comes back as its qstr.
ky_obj_t str(const std::string &s) { return ky_obj_new_str(s.data(), s.size()); }
ky_obj_t bytes(const std::string &s) { return ky_obj_new_bytes((const uint8_t *)s.data(), s.size()); }
// Copies the contents out by length. It works for interned strings, heap strings and bytes alike,
// because the getter hides which form the object has.
std::string data_of(ky_obj_t o) {
    size_t len;
    const char *d = ky_obj_str_get_data(o, &len);
    return std::string(d, len);
}

// Appends what Python's repr gives for the result kinds the methods return.
void string_print(void *data, const char *s, size_t len) { static_cast<std::string *>(data)->append(s, len); }
// Binds a print object to the C++ string: its first member is the data pointer that string_print
// gets back on each write. Output is appended, so several calls can build up one text.
void print_into(std::string &out, ky_obj_t o, ky_print_kind_t kind) {
    ky_print_t print = {&out, string_print};
    ky_obj_print_helper(&print, o, kind);
}
// Walks lists and tuples itself and hands other values to the interpreter's printer, so nested
// results such as [b'a', b'b'] are spelled here item by item.
void repr_into(std::string &out, ky_obj_t o) {
    if (ky_obj_is_type(o, &ky_type_list) || ky_obj_is_type(o, &ky_type_tuple)) {
        bool list = ky_obj_is_type(o, &ky_type_list);
        size_t n;
        ky_obj_t *items;
        ky_obj_get_array(o, &n, &items);
        out += list ? "[" : "(";
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                out += ", ";
            }
            repr_into(out, items[i]);
        }
        // A tuple of one item needs the trailing comma to read as Python: one item 'x' gives
        // ('x',), while two give ('x', 'y').
        out += list ? "]" : (n == 1 ? ",)" : ")");
    } else if (o == ky_const_true || o == ky_const_false) {
        // True and False are single constants, so comparing object words is enough to recognise
        // them.
        out += o == ky_const_true ? "True" : "False";
    } else {
        print_into(out, o, PRINT_REPR);
    }
}

// What a call gave: the repr of its result or "!Type: message".
std::string outcome(const std::function<ky_obj_t()> &fn) {
    // Declared outside the closure so that a raise, which abandons the closure's frames, doesn't
    // abandon this string.
    std::string out;
    // The printing happens inside the run too, so an exception raised while printing is reported
    // like one raised by the call. An empty type means nothing was raised.
    interp::raised_t r = interp::run([&] { repr_into(out, fn()); });
    if (!r.type.empty()) {
        // Text printed before the raise is dropped. An exception without a message gives just its
        // type, so bad UTF-8 reads "!UnicodeError" with no colon.
        return "!" + r.type + (r.message.empty() ? "" : ": " + r.message);
    }
    return out;
}

// Calls a method found in the type's locals dict, self first. (No
// allocating containers here: a raise unwinds past this frame.)
ky_obj_t call_n(ky_obj_t self, const char *name, const ky_obj_t *args, size_t n_args, size_t n_kw = 0) {
    const ky_obj_type_t *type = ky_obj_get_type(self);
    // Looks in the type's own table and bypasses the runtime's attribute lookup.
    // MethodsThroughAttributeLookup covers that other path.
    ky_obj_dict_t *dict = KY_OBJ_TYPE_GET_SLOT(type, locals_dict);
    // This searches the interned strings without adding to them. A name that was never interned
    // can't be a key of the table, so the map lookup is skipped for it.
    qstr q = qstr_find_strn(name, strlen(name));
    ky_map_elem_t *e = q == KY_QSTR_NULL ? nullptr : ky_map_lookup(&dict->map, ky_obj_new_qstr(q), KY_MAP_LOOKUP);
    if (e == nullptr) {
        // Raising doesn't return, which is why e can be used below without another check.
        ky_raise_msg_str(&ky_type_AttributeError, name);
    }
    ky_obj_t fun = e->value;
    if (strcmp(name, "fromhex") == 0) {
        // A class method: the wrapped function, called with the class.
        fun = ky_obj_to_ptr<ky_obj_t>(fun)[1];
        // The instance served only to find the type. For fromhex the class takes its place as
        // first argument, so the tables can give any bytes value as self.
        self = ky_obj_from_ptr(type);
    }
    // Room for self and eleven more words, where a keyword argument takes two words, its name and
    // its value.
    ky_obj_t all[12];
    all[0] = self;
    for (size_t i = 0; i < n_args; i++) {
        all[1 + i] = args[i];
    }
    // n_args counts words, so the keyword pairs are taken off to get the positional count. With
    // splitlines(keepends=True), n_args is 2 and n_kw is 1, which leaves 1 + 2 - 2 = 1 positional
    // argument, self, followed by one pair.
    return ky_call_function_n_kw(fun, 1 + n_args - 2 * n_kw, n_kw, all);
}
// Lets a test write the arguments inline. Keyword pairs go last in the list, name before value,
// and n_kw counts pairs rather than words.
ky_obj_t call(ky_obj_t self, const char *name, std::initializer_list<ky_obj_t> args, size_t n_kw = 0) {
    return call_n(self, name, args.begin(), args.size(), n_kw);
}

bool has_method(const ky_obj_dict_t *dict, const char *name) {
    qstr q = qstr_find_strn(name, strlen(name));
    // A name unknown to the interned strings counts as absent without a map search. The cast is
    // needed because the lookup takes a non-const map; the KY_MAP_LOOKUP kind asks it to search
    // and not to add.
    return q != KY_QSTR_NULL &&
           ky_map_lookup(const_cast<ky_map_t *>(&dict->map), ky_obj_new_qstr(q), KY_MAP_LOOKUP) != nullptr;
}

// LONG_MIN stands for an omitted part and becomes None, so slice(1, 99) builds 1:99 with no step
// and slice(NO, NO, 2) builds ::2.
ky_obj_t slice(long a, long b, long step = LONG_MIN) {
    auto w = [](long v) { return v == LONG_MIN ? ky_const_none : ky_obj_new_small_int((ky_int_t)v); };
    return ky_obj_new_slice(w(a), w(b), w(step));
}
// Spells an omitted bound in the tables. No row can use this number as a real index.
constexpr long NO = LONG_MIN;

// Adds nothing to the shared fixture. It gives the tests below the suite name Str.
class Str : public interp::Instance {};

// ---------------------------------------------------------------------------

struct method_case_t {
    // Looked up by call_n in the locals dict of self's type.
    const char *method;
    V self;
    std::vector<V> args;
    // Compared with what outcome() returns: the repr of the result, or "!Type: message" if the
    // call raised.
    const char *expected;
};

// Expected values are CPython's, except: a bytes search miss says
// "substring not found" here.
const std::vector<method_case_t> &method_cases() {
    // Built on first use and then shared. Positions are code points, not bytes: looking for the
    // euro sign from 2 in a string of five characters, with that sign at 1 and 4, gives 4.
    // Non-ASCII bytes are written in octal because an octal escape ends after three digits,
    // whereas a hex escape would swallow a following letter such as 'a'.
    static const std::vector<method_case_t> cases = {
    {"find", S("h\303\251llo w\303\266rld"), {S("l")}, "2"},
    {"find", S("h\303\251llo"), {S("l"), I(3)}, "3"},
    {"find", S("h\303\251llo"), {S("o"), I(-2)}, "4"},
    {"find", S("h\303\251llo"), {S("l"), N(), I(3)}, "2"},
    {"find", S("abc"), {S("")}, "0"},
    {"find", S("abc"), {S("d")}, "-1"},
    {"find", S("abc"), {S("c"), I(1), I(0)}, "-1"},
    {"find", S("a\342\202\254\360\237\230\200\303\251\342\202\254"), {S("\342\202\254"), I(2)}, "4"},
    {"find", B("abc"), {B("c")}, "2"},
    {"find", B("abc"), {B("c"), N(), I(2)}, "-1"},
    {"rfind", S("h\303\251llo"), {S("l")}, "3"},
    {"rfind", S("a\303\251a\303\251a"), {S("a"), I(1), I(-1)}, "2"},
    {"rfind", S("abc"), {S("")}, "3"},
    {"rfind", S("\303\251\303\251"), {S("\303\251")}, "1"},
    {"index", S("h\303\251llo"), {S("\303\251")}, "1"},
    {"index", S("abc"), {S("z")}, "!ValueError: substring not found"},
    {"rindex", S("abcabc"), {S("b")}, "4"},
    {"rindex", S("abc"), {S("b"), I(2)}, "!ValueError: substring not found"},
    {"index", B("abc"), {B("z")}, "!ValueError: substring not found"},
    {"count", S("aaaa"), {S("aa")}, "2"},
    {"count", S("h\303\251llo"), {S("")}, "6"},
    {"count", S("h\303\251llo"), {S(""), I(1), I(3)}, "3"},
    {"count", S("\303\251\303\251\303\251"), {S("\303\251")}, "3"},
    {"count", B("abab"), {B("ab")}, "2"},
    {"count", S("abcb"), {S("b"), I(-2)}, "1"},
    {"count", S("ab"), {S(""), I(2), I(1)}, "0"},
    {"count", S(""), {S("")}, "1"},
    {"startswith", S("h\303\251llo"), {S("h\303\251")}, "True"},
    {"startswith", S("h\303\251llo"), {T({S("x"), S("h\303\251")})}, "True"},
    {"startswith", S("h\303\251llo"), {S("llo"), I(2)}, "True"},
    {"startswith", S("h\303\251llo"), {S("lo"), I(3), I(4)}, "False"},
    {"endswith", S("h\303\251llo"), {S("ll"), I(0), I(4)}, "True"},
    {"endswith", S("abc"), {S("abcd")}, "False"},
    {"startswith", S("abc"), {S("")}, "True"},
    {"endswith", B("abc"), {B("bc")}, "True"},
    {"endswith", S("h\303\251llo"), {T({S("z"), S("lo")})}, "True"},
    {"endswith", S("abc"), {S(""), I(2), I(1)}, "False"},
    {"split", S("a,b,,c"), {S(",")}, "['a', 'b', '', 'c']"},
    {"split", S("  a  b "), {N(), I(1)}, "['a', 'b ']"},
    {"split", S("  a  b "), {}, "['a', 'b']"},
    {"split", S("a--b--c"), {S("--"), I(1)}, "['a', 'b--c']"},
    {"split", S(""), {}, "[]"},
    {"split", S(""), {S(",")}, "['']"},
    {"split", S("abc"), {S(","), I(-1)}, "['abc']"},
    {"split", S(" a b c"), {N(), I(0)}, "['a b c']"},
    {"split", S("a\011b\012c\015d\013e\014f"), {}, "['a', 'b', 'c', 'd', 'e', 'f']"},
    {"split", B("a b"), {}, "[b'a', b'b']"},
    {"split", S("\303\251,\303\251"), {S(",")}, "['\303\251', '\303\251']"},
    {"split", S(","), {S(",")}, "['', '']"},
    {"split", S("a,b,c"), {S(","), I(1)}, "['a', 'b,c']"},
    {"split", S("   "), {}, "[]"},
    {"rsplit", S("a-b-c"), {S("-"), I(1)}, "['a-b', 'c']"},
    {"rsplit", S("a-b-c"), {S("-")}, "['a', 'b', 'c']"},
    {"rsplit", S("a-b-c"), {S("-"), I(0)}, "['a-b-c']"},
    {"rsplit", S("a--b--c"), {S("--"), I(5)}, "['a', 'b', 'c']"},
    {"rsplit", S(" a b "), {}, "['a', 'b']"},
    {"rsplit", S("aXXXb"), {S("XX"), I(1)}, "['aX', 'b']"},
    {"rsplit", S("a,b"), {S(","), I(-1)}, "['a', 'b']"},
    {"rsplit", B("x.y.z"), {B("."), I(1)}, "[b'x.y', b'z']"},
    {"splitlines", S("a\012b\015\012c\015d"), {}, "['a', 'b', 'c', 'd']"},
    {"splitlines", S("a\012\012b\012"), {}, "['a', '', 'b']"},
    {"splitlines", S("a\012b\015\012"), {Bo(true)}, "['a\\n', 'b\\r\\n']"},
    {"splitlines", S(""), {}, "[]"},
    {"splitlines", S("\012"), {}, "['']"},
    {"splitlines", S("\015\015\012"), {Bo(true)}, "['\\r', '\\r\\n']"},
    {"splitlines", B("x\012y"), {}, "[b'x', b'y']"},
    {"strip", S("  h\303\251  "), {}, "'h\303\251'"},
    {"strip", S("xxhixx"), {S("x")}, "'hi'"},
    {"lstrip", S("\011\012 a "), {}, "'a '"},
    {"rstrip", S("a \013\014"), {}, "'a'"},
    {"strip", S("   "), {}, "''"},
    {"strip", S("abc"), {S("")}, "'abc'"},
    {"strip", S("\303\251a\303\251"), {S("\303\251")}, "'a'"},
    {"strip", S("\303\251a\303\251"), {S("\303\250")}, "'\303\251a\303\251'"},
    {"rstrip", B("ab  "), {}, "b'ab'"},
    {"strip", S("abc"), {N()}, "'abc'"},
    {"lstrip", S("abcba"), {S("ab")}, "'cba'"},
    {"rstrip", S("abcba"), {S("ab")}, "'abc'"},
    {"strip", S(""), {}, "''"},
    {"strip", S("\342\202\254x\360\237\230\200"), {S("\360\237\230\200\342\202\254")}, "'x'"},
    {"replace", S("aXbXc"), {S("X"), S(""), I(1)}, "'abXc'"},
    {"replace", S("abc"), {S(""), S("-")}, "'-a-b-c-'"},
    {"replace", S("abc"), {S(""), S("-"), I(2)}, "'-a-bc'"},
    {"replace", S("h\303\251h\303\251"), {S("\303\251"), S("e")}, "'hehe'"},
    {"replace", S("abc"), {S("x"), S("y")}, "'abc'"},
    {"replace", S("abc"), {S("b"), S("B"), I(0)}, "'abc'"},
    {"replace", S("aaa"), {S("a"), S("bb"), I(-1)}, "'bbbbbb'"},
    {"replace", S("aaaa"), {S("aa"), S("b")}, "'bb'"},
    {"replace", S("\303\251\303\251"), {S(""), S("-")}, "'-\303\251-\303\251-'"},
    {"replace", S("a"), {S("abc"), S("x")}, "'a'"},
    {"replace", B("abc"), {B("b"), B("XY")}, "b'aXYc'"},
    {"replace", S(""), {S(""), S("x")}, "'x'"},
    {"replace", S("abab"), {S("ab"), S("\303\251"), I(1)}, "'\303\251ab'"},
    {"partition", S("a=b=c"), {S("=")}, "('a', '=', 'b=c')"},
    {"rpartition", S("a=b=c"), {S("=")}, "('a=b', '=', 'c')"},
    {"partition", S("abc"), {S("=")}, "('abc', '', '')"},
    {"rpartition", S("abc"), {S("=")}, "('', '', 'abc')"},
    {"partition", S("h\303\251llo"), {S("ll")}, "('h\303\251', 'll', 'o')"},
    {"partition", B("k:v"), {B(":")}, "(b'k', b':', b'v')"},
    {"join", S(","), {L({S("a"), S("b"), S("c")})}, "'a,b,c'"},
    {"join", S(""), {L({})}, "''"},
    {"join", S("-"), {T({S("x")})}, "'x'"},
    {"join", B("-"), {L({B("a"), B("b")})}, "b'a-b'"},
    {"join", S("\303\251"), {L({S("a"), S("b")})}, "'a\303\251b'"},
    {"join", S(", "), {S("abc")}, "'a, b, c'"},
    {"lower", S("HeLLo 12"), {}, "'hello 12'"},
    {"upper", S("HeLLo 12"), {}, "'HELLO 12'"},
    {"lower", B("AbC"), {}, "b'abc'"},
    {"isspace", S(" \011\012"), {}, "True"},
    {"isspace", S(""), {}, "False"},
    {"isspace", S(" a"), {}, "False"},
    {"isalpha", S("abc"), {}, "True"},
    {"isalpha", S("ab1"), {}, "False"},
    {"isalpha", S(""), {}, "False"},
    {"isdigit", S("123"), {}, "True"},
    {"isdigit", S(""), {}, "False"},
    {"isdigit", S("12a"), {}, "False"},
    {"isupper", S("A1b"), {}, "False"},
    {"isupper", S("A1"), {}, "True"},
    {"isupper", S("1"), {}, "False"},
    {"islower", S("a1"), {}, "True"},
    {"islower", S("1"), {}, "False"},
    {"islower", S("aB"), {}, "False"},
    {"isupper", B("AB"), {}, "True"},
    {"center", S("ab"), {I(6)}, "'  ab  '"},
    {"center", S("abc"), {I(2)}, "'abc'"},
    {"center", S("abc"), {I(-1)}, "'abc'"},
    {"center", S("a"), {I(4)}, "' a  '"},
    {"hex", B("ab"), {S(":")}, "'61:62'"},
    {"hex", B(""), {}, "''"},
    {"hex", B("\000\377\020"), {}, "'00ff10'"},
    {"hex", B("\001"), {S("-")}, "'01'"},
    {"decode", B("caf\303\251"), {}, "'caf\303\251'"},
    {"encode", S("caf\303\251"), {}, "b'caf\\xc3\\xa9'"},
    {"decode", B("abc"), {S("latin-1")}, "'abc'"},
    };
    return cases;
}

TEST_F(Str, MethodsAgreeWithCPython) {
    // Each row gets its own run, so a row that raises doesn't stop the ones after it.
    for (const method_case_t &c : method_cases()) {
        std::string got = outcome([&] {
            // Self and the arguments are made inside the run, where allocation and a possible
            // raise are handled.
            ky_obj_t self = make(c.self);
            // A plain array for the same reason as in make(): a raise may pass this frame. It
            // limits a row to eight arguments.
            ky_obj_t args[8];
            size_t n = 0;
            for (const V &a : c.args) {
                args[n++] = make(a);
            }
            return call_n(self, c.method, args, n);
        });
        // A non-fatal check, so one failing row is reported and the rest still run.
        EXPECT_EQ(got, c.expected) << c.method << " on " << c.self.text;
    }
}

// Where this dialect differs from CPython, deliberately.
TEST_F(Str, MethodsDialect) {
    // Rows have the same form as method_case_t. In center, "ab" in width 5 needs three spaces, one
    // left and two right; a two-byte character in width 3 needs one, which goes right. In
    // startswith the tuple is tried in order, so a bytes item after a match is never looked at,
    // while one before it raises. The argument count in encode's error includes self: three given
    // make four.
    struct {
        const char *method;
        V self;
        std::vector<V> args;
        const char *expected;
    } cases[] = {
        // Case mapping and classes are ASCII only.
        {"upper", S("h\303\251llo"), {}, "'H\303\251LLO'"},
        {"isalpha", S("\303\251"), {}, "False"},
        // center counts bytes and puts the odd space on the right.
        {"center", S("ab"), {I(5)}, "' ab  '"},
        {"center", S("\303\251"), {I(3)}, "'\303\251 '"},
        // Only \n, \r and \r\n end lines.
        {"splitlines", S("a\013b"), {}, "['a\\x0bb']"},
        // Start beyond the end is clamped.
        {"find", S("abc"), {S(""), I(9)}, "3"},
        // Error texts of this system.
        {"join", S(","), {L({S("a"), I(1)})}, "!TypeError: join expects a list of str/bytes objects consistent with self object"},
        {"join", B(","), {L({S("a")})}, "!TypeError: join expects a list of str/bytes objects consistent with self object"},
        {"find", S("abc"), {B("a")}, "!TypeError: can't convert 'bytes' object to str implicitly"},
        {"find", B("abc"), {S("a")}, "!TypeError: can't convert 'str' object to bytes implicitly"},
        {"split", S("abc"), {S("")}, "!ValueError: empty separator"},
        {"rsplit", S("abc"), {S(""), I(1)}, "!ValueError: empty separator"},
        {"partition", S("abc"), {S("")}, "!ValueError: empty separator"},
        {"rsplit", S("x"), {N(), I(1)}, "!NotImplementedError: rsplit(None,n)"},
        {"rsplit", S("a b"), {N(), I(-1)}, "['a', 'b']"},
        {"startswith", S("abc"), {T({S("a"), B("a")})}, "True"},
        {"startswith", S("abc"), {T({B("x"), S("a")})}, "!TypeError: can't convert 'bytes' object to str implicitly"},
        {"fromhex", B(""), {S("01 ff")}, "b'\\x01\\xff'"},
        {"fromhex", B(""), {S(" 0a0B ")}, "b'\\n\\x0b'"},
        {"fromhex", B(""), {S("1")}, "!ValueError: non-hex digit"},
        {"fromhex", B(""), {S("0 1")}, "!ValueError: non-hex digit"},
        {"fromhex", B(""), {S("0g")}, "!ValueError: non-hex digit"},
        {"fromhex", B(""), {S("")}, "b''"},
        {"hex", B("ab"), {S("")}, "'6162'"},
        // The separator byte must make text.
        {"hex", B("ab"), {B("\377")}, "!UnicodeError"},
        {"decode", B("\377"), {}, "!UnicodeError"},
        {"decode", B("\303"), {S("utf-8"), S("strict")}, "!UnicodeError"},
        {"encode", S("x"), {S("a"), S("b"), S("c")}, "!TypeError: function expected at most 3 arguments, got 4"},
        {"format", S("{}"), {I(1)}, "'1'"},
    };
    for (const auto &c : cases) {
        // Expected errors are ordinary rows here, because outcome() turns a raise into text that
        // can be compared.
        std::string got = outcome([&] {
            ky_obj_t self = make(c.self);
            ky_obj_t args[8];
            size_t n = 0;
            for (const V &a : c.args) {
                args[n++] = make(a);
            }
            return call_n(self, c.method, args, n);
        });
        EXPECT_EQ(got, c.expected) << c.method << " on " << c.self.text;
    }
}

TEST_F(Str, SplitlinesTakesKeepends) {
    EXPECT_EQ(outcome([] {
        // The final 1 says that the two words form one keyword pair. The name is passed as an
        // interned string.
        return call(str("a\nb"), "splitlines", {ky_obj_new_qstr(KY_QSTR_keepends), ky_const_true}, 1);
    }), "['a\\n', 'b']");
    EXPECT_EQ(outcome([] {
        // An unknown name has to be refused, not ignored, and the message must quote it.
        return call(str("a"), "splitlines", {ky_obj_new_qstr(KY_QSTR_sep), ky_const_true}, 1);
    }), "!TypeError: unexpected keyword argument 'sep'");
}

// Checks which method names each of the four types exposes. A name in the wrong table would let a
// call reach a type it isn't meant for, such as encode on bytes.
TEST_F(Str, MethodWindows) {
    // str sees find..encode, bytes hex..islower, bytearray append..islower,
    // array append and extend.
    const char *shared[] = {"find", "rfind", "index", "rindex", "join", "split", "splitlines", "rsplit",
                            "startswith", "endswith", "strip", "lstrip", "rstrip", "format", "replace",
                            "count", "partition", "rpartition", "center", "lower", "upper", "isspace",
                            "isalpha", "isdigit", "isupper", "islower"};
    // These 26 names must be in the str, bytes and bytearray tables, and not one of them in the
    // array table.
    for (const char *m : shared) {
        EXPECT_TRUE(has_method(&ky_obj_str_locals_dict, m)) << m;
        EXPECT_TRUE(has_method(&ky_obj_bytes_locals_dict, m)) << m;
        EXPECT_TRUE(has_method(&ky_obj_bytearray_locals_dict, m)) << m;
        EXPECT_FALSE(has_method(&ky_obj_array_locals_dict, m)) << m;
    }
    // Encoding goes from str to bytes, so it belongs to str alone. The three names in the next
    // loop are the reverse: they belong to the byte types.
    EXPECT_TRUE(has_method(&ky_obj_str_locals_dict, "encode"));
    EXPECT_FALSE(has_method(&ky_obj_bytes_locals_dict, "encode"));
    EXPECT_FALSE(has_method(&ky_obj_bytearray_locals_dict, "encode"));
    for (const char *m : {"hex", "fromhex", "decode"}) {
        EXPECT_FALSE(has_method(&ky_obj_str_locals_dict, m)) << m;
        EXPECT_TRUE(has_method(&ky_obj_bytes_locals_dict, m)) << m;
        EXPECT_TRUE(has_method(&ky_obj_bytearray_locals_dict, m)) << m;
    }
    // These two change the object, so the immutable str and bytes must lack them.
    for (const char *m : {"append", "extend"}) {
        EXPECT_FALSE(has_method(&ky_obj_str_locals_dict, m)) << m;
        EXPECT_FALSE(has_method(&ky_obj_bytes_locals_dict, m)) << m;
        EXPECT_TRUE(has_method(&ky_obj_bytearray_locals_dict, m)) << m;
        EXPECT_TRUE(has_method(&ky_obj_array_locals_dict, m)) << m;
    }
    // The totals catch a surplus name that the loops above don't ask about. str has the 26 shared
    // names and encode, 27; bytes has 26 plus hex, fromhex and decode, 29; bytearray adds append
    // and extend, 31.
    EXPECT_EQ(ky_obj_str_locals_dict.map.used, 27u);
    EXPECT_EQ(ky_obj_bytes_locals_dict.map.used, 29u);
    EXPECT_EQ(ky_obj_bytearray_locals_dict.map.used, 31u);
}

// Through the runtime's attribute lookup: bound methods on instances and
// fromhex as a class method of the type.
TEST_F(Str, MethodsThroughAttributeLookup) {
    EXPECT_EQ(outcome([] {
        // The lookup fills the first two words, the callable and its self. The test puts the one
        // argument in the third, and the 1 in the call counts only that argument.
        ky_obj_t dest[3];
        ky_load_method_maybe(bytes("ab"), KY_QSTR_hex, dest);
        dest[2] = str("-");
        return ky_call_method_n_kw(1, 0, dest);
    }), "'61-62'");
    EXPECT_EQ(outcome([] {
        ky_obj_t dest[3];
        // Here the receiver is the type object itself, and fromhex has to get that type as its
        // class.
        ky_load_method_maybe(ky_obj_from_ptr(&ky_type_bytes), KY_QSTR_fromhex, dest);
        dest[2] = str("01 ff");
        return ky_call_method_n_kw(1, 0, dest);
    }), "b'\\x01\\xff'");
    EXPECT_EQ(outcome([] {
        ky_obj_t dest[2];
        // Found through an instance this time. The contents of b"x" must not affect the result,
        // which comes from the argument alone.
        ky_load_method_maybe(bytes("x"), KY_QSTR_fromhex, dest);
        // dest has room for just the two looked-up words, so they're copied into a larger array
        // that also holds the argument.
        ky_obj_t args[3] = {dest[0], dest[1], str("7f")};
        return ky_call_method_n_kw(1, 0, args);
    }), "b'\\x7f'");
}

// Methods that find nothing to do hand back the object itself.
TEST_F(Str, UnchangedResultsAreSelf) {
    // The comparisons below are between object words, so they demand the same object and not
    // merely an equal one.
    interp::raised_t r = interp::run([] {
        ky_obj_t s = str("abc def");
        ky_obj_t b = bytes("abc");
        EXPECT_EQ(call(s, "strip", {}), s);
        EXPECT_EQ(call(s, "strip", {str("x")}), s);
        EXPECT_EQ(call(s, "replace", {str("x"), str("y")}), s);
        // "a" does occur in the text, but a count of 0 allows no replacement, so this too must
        // return the original.
        EXPECT_EQ(call(s, "replace", {str("a"), str("y"), ky_obj_new_small_int(0)}), s);
        // Width 3 is less than the seven bytes of the text, so there is no padding to add.
        EXPECT_EQ(call(s, "center", {ky_obj_new_small_int(3)}), s);
        EXPECT_EQ(call(b, "rstrip", {}), b);
        ky_obj_t parts = call(s, "partition", {str("=")});
        // With no match, partition puts the whole string first, and it must be the original
        // object.
        EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(parts)->items[0], s);
        // The separator found is the middle part.
        ky_obj_t sep = str(" ");
        parts = call(s, "partition", {sep});
        EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(parts)->items[1], sep);
    });
    // An empty type proves that the body ran to its end. Without this check a raise would silently
    // skip the remaining expectations.
    EXPECT_EQ(r.type, "");
}

// ---------------------------------------------------------------------------
// Indexing, slicing, iteration

TEST_F(Str, IndexByCodePointFromBothEnds) {
    struct {
        // The text has four characters of 1, 3, 4 and 2 bytes. Valid indices are therefore -4 to
        // 3, although the data is 10 bytes long, and an index by byte would land inside a
        // character.
        int index;
        const char *expected;
    } cases[] = {
        {-5, "!IndexError"}, {-4, "'a'"}, {-3, "'\342\202\254'"}, {-2, "'\360\237\230\200'"}, {-1, "'\303\251'"}, {0, "'a'"}, {1, "'\342\202\254'"}, {2, "'\360\237\230\200'"}, {3, "'\303\251'"}, {4, "!IndexError"}
    };
    for (const auto &c : cases) {
        std::string got = outcome([&] { return ky_obj_subscr(str("a\342\202\254\360\237\230\200\303\251"), ky_obj_new_small_int(c.index), KY_OBJ_SENTINEL); });
        if (got.rfind("!IndexError", 0) == 0) {
            EXPECT_EQ(got, "!IndexError: string index out of range");
        } else {
            EXPECT_EQ(got, c.expected) << c.index;
        }
    }
}

TEST_F(Str, SliceByCodePointClamps) {
    // Eight starts crossed with eight stops on a text of four characters. A negative bound has 4
    // added and is then clamped to 0..4. For -3:2 the start becomes 1, which leaves the single
    // character at 1. For -9:-3 the bounds become 0 and 1, which gives 'a'. For 2:-3 the start
    // lies after the stop, so the result is empty and not an error.
    struct {
        long start, stop;
        const char *expected;
    } cases[] = {
    {NO, NO, "'a\342\202\254\360\237\230\200\303\251'"}, {NO, -9, "''"}, {NO, -3, "'a'"}, {NO, -1, "'a\342\202\254\360\237\230\200'"},
    {NO, 0, "''"}, {NO, 2, "'a\342\202\254'"}, {NO, 4, "'a\342\202\254\360\237\230\200\303\251'"}, {NO, 9, "'a\342\202\254\360\237\230\200\303\251'"},
    {-9, NO, "'a\342\202\254\360\237\230\200\303\251'"}, {-9, -9, "''"}, {-9, -3, "'a'"}, {-9, -1, "'a\342\202\254\360\237\230\200'"},
    {-9, 0, "''"}, {-9, 2, "'a\342\202\254'"}, {-9, 4, "'a\342\202\254\360\237\230\200\303\251'"}, {-9, 9, "'a\342\202\254\360\237\230\200\303\251'"},
    {-3, NO, "'\342\202\254\360\237\230\200\303\251'"}, {-3, -9, "''"}, {-3, -3, "''"}, {-3, -1, "'\342\202\254\360\237\230\200'"},
    {-3, 0, "''"}, {-3, 2, "'\342\202\254'"}, {-3, 4, "'\342\202\254\360\237\230\200\303\251'"}, {-3, 9, "'\342\202\254\360\237\230\200\303\251'"},
    {-1, NO, "'\303\251'"}, {-1, -9, "''"}, {-1, -3, "''"}, {-1, -1, "''"},
    {-1, 0, "''"}, {-1, 2, "''"}, {-1, 4, "'\303\251'"}, {-1, 9, "'\303\251'"},
    {0, NO, "'a\342\202\254\360\237\230\200\303\251'"}, {0, -9, "''"}, {0, -3, "'a'"}, {0, -1, "'a\342\202\254\360\237\230\200'"},
    {0, 0, "''"}, {0, 2, "'a\342\202\254'"}, {0, 4, "'a\342\202\254\360\237\230\200\303\251'"}, {0, 9, "'a\342\202\254\360\237\230\200\303\251'"},
    {2, NO, "'\360\237\230\200\303\251'"}, {2, -9, "''"}, {2, -3, "''"}, {2, -1, "'\360\237\230\200'"},
    {2, 0, "''"}, {2, 2, "''"}, {2, 4, "'\360\237\230\200\303\251'"}, {2, 9, "'\360\237\230\200\303\251'"},
    {4, NO, "''"}, {4, -9, "''"}, {4, -3, "''"}, {4, -1, "''"},
    {4, 0, "''"}, {4, 2, "''"}, {4, 4, "''"}, {4, 9, "''"},
    {9, NO, "''"}, {9, -9, "''"}, {9, -3, "''"}, {9, -1, "''"},
    {9, 0, "''"}, {9, 2, "''"}, {9, 4, "''"}, {9, 9, "''"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(outcome([&] {
            // The step is left out here, so it arrives as None.
            return ky_obj_subscr(str("a\342\202\254\360\237\230\200\303\251"), slice(c.start, c.stop), KY_OBJ_SENTINEL);
        }), c.expected) << c.start << ":" << c.stop;
    }
}

TEST_F(Str, IndexingEdgeCases) {
    interp::raised_t r = interp::run([] {
        ky_obj_t s = str("h\303\251llo");
        // len() counts five characters, while the stored length on the next line is six bytes
        // because one character takes two.
        EXPECT_EQ(ky_obj_small_int_value(ky_obj_len(s)), 5);
        EXPECT_EQ(ky_obj_to_ptr<ky_obj_str_t>(s)->len, 6u);
        ky_obj_t e1 = ky_obj_subscr(s, ky_obj_new_small_int(1), KY_OBJ_SENTINEL);
        // -4 counts from five characters and so means index 1, the same place as e1.
        ky_obj_t e2 = ky_obj_subscr(s, ky_obj_new_small_int(-4), KY_OBJ_SENTINEL);
        // One-character results are interned, so both are the same word.
        EXPECT_TRUE(ky_obj_is_qstr(e1));
        EXPECT_EQ(e1, e2);
        EXPECT_EQ(data_of(e1), "\303\251");
        // Unlike an index, a stop past the end is clamped.
        EXPECT_EQ(data_of(ky_obj_subscr(str("abc"), slice(1, 99), KY_OBJ_SENTINEL)), "bc");
        // An explicit step of 1 must act like an omitted one. Other steps raise, as checked below.
        EXPECT_EQ(data_of(ky_obj_subscr(str("abc"), slice(NO, NO, 1), KY_OBJ_SENTINEL)), "abc");
        // Indexing bytes gives the byte's value as an int, not a bytes object of length one.
        EXPECT_EQ(ky_obj_subscr(bytes("abc"), ky_obj_new_small_int(-1), KY_OBJ_SENTINEL), ky_obj_new_small_int('c'));
        EXPECT_EQ(data_of(ky_obj_subscr(bytes("abcd"), slice(-3, -1), KY_OBJ_SENTINEL)), "bc");
    });
    EXPECT_EQ(r.type, "");
    // Each error gets its own outcome(), since a raise ends the run it happens in.
    EXPECT_EQ(outcome([] { return ky_obj_subscr(str("abc"), ky_obj_new_small_int(5), KY_OBJ_SENTINEL); }),
              "!IndexError: string index out of range");
    EXPECT_EQ(outcome([] { return ky_obj_subscr(str(""), ky_obj_new_small_int(0), KY_OBJ_SENTINEL); }),
              "!IndexError: string index out of range");
    // In an empty string even -1 is out of range: adding the length 0 leaves it negative.
    EXPECT_EQ(outcome([] { return ky_obj_subscr(str(""), ky_obj_new_small_int(-1), KY_OBJ_SENTINEL); }),
              "!IndexError: string index out of range");
    EXPECT_EQ(outcome([] { return ky_obj_subscr(str("abc"), str("x"), KY_OBJ_SENTINEL); }),
              "!TypeError: string indices must be integers, not str");
    EXPECT_EQ(outcome([] { return ky_obj_subscr(str("ab"), slice(NO, NO, 2), KY_OBJ_SENTINEL); }),
              "!NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(outcome([] { return ky_obj_subscr(bytes("ab"), slice(NO, NO, -1), KY_OBJ_SENTINEL); }),
              "!NotImplementedError: only slices with step=1 (aka None) are supported");
    // For bytes the message doesn't contain the word "string".
    EXPECT_EQ(outcome([] { return ky_obj_subscr(bytes("ab"), ky_obj_new_small_int(2), KY_OBJ_SENTINEL); }),
              "!IndexError: index out of range");
    // The third argument selects the operation. KY_OBJ_SENTINEL, used in the calls above, means
    // load; a real value means store, which str refuses.
    EXPECT_EQ(outcome([] { return ky_obj_subscr(str("ab"), ky_obj_new_small_int(0), str("x")); }),
              "!TypeError: 'str' object doesn't support item assignment");
}

TEST_F(Str, Iteration) {
    interp::raised_t r = interp::run([] {
        // Storage supplied by the caller for an iterator. It's reused for the bytes iterator below
        // only after the str iterator has run out.
        ky_obj_iter_buf_t buf;
        ky_obj_t it = ky_getiter(str("a\342\202\254\360\237\230\200"), &buf);
        const char *expected[] = {"a", "\342\202\254", "\360\237\230\200"};
        for (const char *e : expected) {
            ky_obj_t c = ky_iternext(it);
            // A fatal check, because the lines after it would read the data of a null object.
            ASSERT_NE(c, KY_OBJ_NULL);
            EXPECT_TRUE(ky_obj_is_qstr(c));
            EXPECT_EQ(data_of(c), e);
        }
        // The end of iteration is reported as a null object, not as an exception.
        EXPECT_EQ(ky_iternext(it), KY_OBJ_NULL);
        it = ky_getiter(bytes("\001\377"), &buf);
        EXPECT_EQ(ky_iternext(it), ky_obj_new_small_int(1));
        // Bytes are read as unsigned, so \377 has to give 255 and not -1.
        EXPECT_EQ(ky_iternext(it), ky_obj_new_small_int(255));
        EXPECT_EQ(ky_iternext(it), KY_OBJ_NULL);
    });
    EXPECT_EQ(r.type, "");
}

// ---------------------------------------------------------------------------
// Operators, equality, hashing, interning

TEST_F(Str, ConcatenationAndRepetition) {
    interp::raised_t r = interp::run([] {
        ky_obj_t a = str("a");
        ky_obj_t empty = str("");
        // ky_obj_new_str_copy makes a heap object even for text that has an interned form, which
        // lets a test compare the two forms.
        ky_obj_t heap = ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)"zq", 2);
        // Adding an empty string must return the other operand itself, on either side, with no new
        // object made.
        EXPECT_EQ(ky_binary_op(KY_BINARY_OP_ADD, a, empty), a);
        EXPECT_EQ(ky_binary_op(KY_BINARY_OP_ADD, empty, heap), heap);
        EXPECT_EQ(data_of(ky_binary_op(KY_BINARY_OP_ADD, str("h\303\251"), str("llo"))), "h\303\251llo");
        // bytes is immutable, so in-place addition is simply addition that yields a new value.
        EXPECT_EQ(data_of(ky_binary_op(KY_BINARY_OP_INPLACE_ADD, bytes("a"), bytes("b"))), "ab");
        EXPECT_EQ(ky_binary_op(KY_BINARY_OP_ADD, ky_const_empty_bytes, bytes("")), ky_const_empty_bytes);
        EXPECT_EQ(data_of(ky_binary_op(KY_BINARY_OP_MULTIPLY, str("\303\251"), ky_obj_new_small_int(3))),
                  "\303\251\303\251\303\251");
        // A negative count acts like zero. Empty results are the shared empty objects, so
        // comparing words is enough, both here and for bytes on the next line.
        EXPECT_EQ(ky_binary_op(KY_BINARY_OP_MULTIPLY, str("ab"), ky_obj_new_small_int(-2)), ky_obj_new_qstr(KY_QSTR_));
        EXPECT_EQ(ky_binary_op(KY_BINARY_OP_MULTIPLY, bytes("ab"), ky_obj_new_small_int(0)), ky_const_empty_bytes);
        // 3 * 'ab' reaches the str slot as the reflected operation.
        EXPECT_EQ(data_of(ky_obj_str_binary_op(KY_BINARY_OP_REVERSE_MULTIPLY, str("ab"), ky_obj_new_small_int(2))),
                  "abab");
        // Not supported: the runtime then tries the other operand.
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_MULTIPLY, str("ab"), str("x")), KY_OBJ_NULL);
        // The slot is called directly to see the null object it returns for types it can't
        // combine; going through ky_binary_op would hide that answer.
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_ADD, str("ab"), ky_obj_new_small_int(1)), KY_OBJ_NULL);
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_ADD, bytes("ab"), str("x")), KY_OBJ_NULL);
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_LESS, str("ab"), bytes("x")), KY_OBJ_NULL);
    });
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(outcome([] {
        // Eight bytes times the largest small int doesn't fit in a small int, so the size
        // calculation has to raise and must not wrap to a small length.
        return ky_obj_str_binary_op(KY_BINARY_OP_MULTIPLY, str("abcdefgh"), ky_obj_new_small_int(KY_SMALL_INT_MAX));
    }), "!OverflowError: small int overflow");
}

TEST_F(Str, ComparisonInByteOrder) {
    // Order follows unsigned bytes. The two-byte character starts with 0xC3, which is above 'z' at
    // 0x7A; signed chars would put it below. A prefix sorts before the longer text, so "ab" is
    // greater than "a". For valid UTF-8 this order agrees with the order of the code points.
    struct {
        const char *a, *b;
        bool lt, le, gt, ge, eq;
    } cases[] = {
    {"a", "b", true, true, false, false, false},
    {"\303\251", "z", false, false, true, true, false},
    {"ab", "a", false, false, true, true, false},
    {"", "", false, true, false, true, true},
    {"\360\237\230\200", "\342\202\254", false, false, true, true, false},
    {"abc", "abd", true, true, false, false, false},
    {"", "a", true, true, false, false, false},
    };
    for (const auto &c : cases) {
        interp::raised_t r = interp::run([&] {
            // Both types must give the same answers, so each row runs once as str and once as
            // bytes.
            for (bool as_bytes : {false, true}) {
                ky_obj_t a = as_bytes ? bytes(c.a) : str(c.a);
                ky_obj_t b = as_bytes ? bytes(c.b) : str(c.b);
                EXPECT_EQ(ky_binary_op(KY_BINARY_OP_LESS, a, b), ky_obj_new_bool(c.lt)) << c.a << " " << c.b;
                EXPECT_EQ(ky_binary_op(KY_BINARY_OP_LESS_EQUAL, a, b), ky_obj_new_bool(c.le));
                EXPECT_EQ(ky_binary_op(KY_BINARY_OP_MORE, a, b), ky_obj_new_bool(c.gt));
                EXPECT_EQ(ky_binary_op(KY_BINARY_OP_MORE_EQUAL, a, b), ky_obj_new_bool(c.ge));
                EXPECT_EQ(ky_obj_equal(a, b), c.eq);
            }
        });
        EXPECT_EQ(r.type, "");
    }
}

TEST_F(Str, ContainsAndEquality) {
    interp::raised_t r = interp::run([] {
        ky_obj_t s = str("h\303\251llo");
        // The search works on the encoded bytes. This needle begins with a two-byte character in
        // the middle of the text.
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, s, str("\303\251l")), ky_const_true);
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, s, str("")), ky_const_true);
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, s, str("x")), ky_const_false);
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, bytes("abc"), bytes("bc")), ky_const_true);
        // An int needle in bytes is left to the runtime (item iteration).
        EXPECT_EQ(ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, bytes("abc"), ky_obj_new_small_int(97)), KY_OBJ_NULL);
        // A str and an equal-looking bytes differ.
        EXPECT_FALSE(ky_obj_equal(str("abc"), bytes("abc")));
        EXPECT_FALSE(ky_obj_equal(bytes("abc"), str("abc")));
        // Heap and interned forms of one text are equal and hash alike.
        ky_obj_t heap = ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)"split", 5);
        ky_obj_t interned = ky_obj_new_qstr(KY_QSTR_split);
        EXPECT_TRUE(ky_obj_equal(heap, interned));
        EXPECT_TRUE(ky_obj_equal(interned, heap));
        EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, heap), ky_unary_op(KY_UNARY_OP_HASH, interned));
        ky_obj_t b = bytes("split");
        // str and bytes of the same data hash alike even though they never compare equal, so
        // equality has to check the type and can't rely on the hash.
        EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, b), ky_unary_op(KY_UNARY_OP_HASH, interned));
        // Same length and a different last letter, so equality has to look at the whole text.
        EXPECT_FALSE(ky_obj_str_equal(heap, ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)"splix", 5)));
        EXPECT_FALSE(ky_obj_is_true(str("")));
        EXPECT_TRUE(ky_obj_is_true(str("a")));
        // The same four bytes count as one character in a str and as four items in bytes.
        EXPECT_EQ(ky_obj_len(str("\360\237\230\200")), ky_obj_new_small_int(1));
        EXPECT_EQ(ky_obj_len(bytes("\360\237\230\200")), ky_obj_new_small_int(4));
    });
    EXPECT_EQ(r.type, "");
    // Unlike bytes, which answer null for an int needle, a str raises at once.
    EXPECT_EQ(outcome([] { return ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, str("abc"), ky_obj_new_small_int(1)); }),
              "!TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(outcome([] { return ky_obj_str_binary_op(KY_BINARY_OP_CONTAINS, bytes("abc"), str("a")); }),
              "!TypeError: can't convert 'str' object to bytes implicitly");
    // The qstr is wrapped in a small int only because outcome() needs a function that returns an
    // object. The raise comes before that.
    EXPECT_EQ(outcome([] { return ky_obj_new_small_int((ky_int_t)ky_obj_str_get_qstr(ky_obj_new_small_int(1))); }),
              "!TypeError: can't convert 'int' object to str implicitly");
}

// A str made from a buffer whose text cannot be interned (no interned text
// has its length) is made without hashing it: the hash is computed when
// first needed and kept. Hashing, equality and dict keys see no difference
// from a string hashed at once.
TEST_F(Str, LazilyHashedStringsActLikeHashedOnes) {
    interp::raised_t r = interp::run([] {
        // The length of 97 is what matters: it must be one that no interned text has. The odd
        // letter at 40 is changed later to make another text of equal length.
        std::string text(97, 'x');
        text[40] = 'y';
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_strn(&v, text.data(), text.size());
        ky_obj_t lazy = ky_obj_new_str_from_vstr(&v);
        // Has to hold before the next line, since an interned string isn't a pointer to a
        // ky_obj_str_t.
        ASSERT_FALSE(ky_obj_is_qstr(lazy));
        const ky_obj_str_t *o = ky_obj_to_ptr<const ky_obj_str_t>(lazy);
        // A stored hash of 0 means that none has been computed yet.
        EXPECT_EQ(ky_obj_str_stored_hash(o), 0u);
        ky_obj_t eager = str(text);
        size_t expected = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        // One hashed before the comparisons, one not.
        EXPECT_EQ(ky_obj_str_get_hash(eager), expected);
        // Asking for the hash also stores it in the object.
        EXPECT_EQ(ky_obj_str_stored_hash(ky_obj_to_ptr<const ky_obj_str_t>(eager)), expected);
        // Equality before the lazy one is asked for its hash.
        EXPECT_TRUE(ky_obj_equal(lazy, eager));
        EXPECT_TRUE(ky_obj_equal(eager, lazy));
        // A dict keyed by the lazy string finds the eager one and back.
        ky_obj_t d = ky_obj_new_dict(0);
        ky_obj_dict_store(d, lazy, ky_obj_new_small_int(1));
        EXPECT_EQ(ky_obj_dict_get(d, eager), ky_obj_new_small_int(1));
        // Using the string as a dict key forced its hash to be computed, and it stayed in the
        // object.
        EXPECT_EQ(ky_obj_str_stored_hash(o), expected);
        EXPECT_EQ(ky_obj_small_int_value(ky_unary_op(KY_UNARY_OP_HASH, lazy)), (ky_int_t)expected);
        // The reverse case: the key is stored hashed and looked up with a new string that hasn't
        // been hashed.
        ky_obj_t d2 = ky_obj_new_dict(0);
        ky_obj_dict_store(d2, eager, ky_obj_new_small_int(2));
        // The earlier conversion to a str took the buffer away, so the vstr must be initialised
        // again before it's reused.
        vstr_init(&v, 8);
        vstr_add_strn(&v, text.data(), text.size());
        EXPECT_EQ(ky_obj_dict_get(d2, ky_obj_new_str_from_vstr(&v)), ky_obj_new_small_int(2));
        // A different text of the same length is another key.
        text[40] = 'z';
        vstr_init(&v, 8);
        vstr_add_strn(&v, text.data(), text.size());
        ky_obj_t other = ky_obj_new_str_from_vstr(&v);
        EXPECT_FALSE(ky_obj_equal(other, eager));
        // Searching the map directly reports a missing key as a null pointer, which is simple to
        // check.
        EXPECT_EQ(ky_map_lookup(ky_obj_dict_get_map(d2), other, KY_MAP_LOOKUP), nullptr);
    });
    EXPECT_EQ(r.type, "");
}

// The hash word of a heap str: the 8-bit hash below, the character count
// above once known. Counting never changes the hash, hashing never loses
// the count, and strings too long to be interned are made unhashed by every
// constructor, yet hash and compare as before.
KY_DEFINE_ROM_STR(rom_text, "read-only text \303\251");

TEST_F(Str, HashWordKeepsHashAndCharacterCount) {
    interp::raised_t r = interp::run([] {
        // Reads the raw field, so that a test can see which parts are known without causing them
        // to be computed.
        auto word = [](ky_obj_t o) { return ky_obj_to_ptr<const ky_obj_str_t>(o)->hash; };
        auto hash_of = [](const std::string &t) {
            return qstr_compute_hash(reinterpret_cast<const uint8_t *>(t.data()), t.size());
        };
        std::string text(300, 'q');
        text[7] = 'w';
        ky_obj_t s = str(text);
        // A new long string knows neither its hash nor its character count.
        EXPECT_EQ(word(s), 0u);
        EXPECT_EQ(ky_obj_len(s), ky_obj_new_small_int(300));
        // Taking the length stores the count above the hash bits together with a flag saying it's
        // known. The hash part stays 0.
        EXPECT_EQ(word(s), KY_STR_CHARS_KNOWN | (300u << KY_STR_CHARS_SHIFT));
        EXPECT_EQ(ky_obj_str_stored_hash(ky_obj_to_ptr<const ky_obj_str_t>(s)), 0u);
        EXPECT_EQ(ky_obj_str_get_hash(s), hash_of(text));
        // The hash is added below the count, which has to survive.
        EXPECT_EQ(word(s), hash_of(text) | KY_STR_CHARS_KNOWN | (300u << KY_STR_CHARS_SHIFT));
        EXPECT_EQ(ky_obj_small_int_value(ky_unary_op(KY_UNARY_OP_HASH, s)), (ky_int_t)hash_of(text));
        EXPECT_EQ(data_of(ky_obj_subscr(s, ky_obj_new_small_int(7), KY_OBJ_SENTINEL)), "w");
        // -293 + 300 = 7, the position of the only 'w'.
        EXPECT_EQ(data_of(ky_obj_subscr(s, ky_obj_new_small_int(-293), KY_OBJ_SENTINEL)), "w");
        // Hashed first, counted after: a non-ASCII text.
        std::string u = text + "\303\251\342\202\254";
        // 300 ASCII characters and two more make 302 characters in 305 bytes, so the stored count
        // must differ from the byte length.
        ky_obj_t t = str(u);
        EXPECT_EQ(ky_obj_str_get_hash(t), hash_of(u));
        EXPECT_EQ(ky_obj_len(t), ky_obj_new_small_int(302));
        EXPECT_EQ(word(t), hash_of(u) | KY_STR_CHARS_KNOWN | (302u << KY_STR_CHARS_SHIFT));
        EXPECT_EQ(data_of(ky_obj_subscr(t, ky_obj_new_small_int(-2), KY_OBJ_SENTINEL)), "\303\251");
        // Equal to a copy whatever each knows.
        EXPECT_TRUE(ky_obj_equal(t, str(u)));
        // Only the final byte differs, so a comparison that stopped at the length or the count
        // would wrongly call these equal.
        EXPECT_FALSE(ky_obj_equal(t, str(text + "\303\251\342\202\255")));
        // A read-only string is measured without being written.
        EXPECT_EQ(ky_obj_len(KY_OBJ_FROM_PTR(&rom_text)), ky_obj_new_small_int(16));
        // Seventeen bytes hold the sixteen characters. The word still equals the plain hash, which
        // shows that the length call above stored no count in it.
        EXPECT_EQ(rom_text.hash, ky_rom_str_hash("read-only text \303\251", 17));

        // Every way of making a long string leaves it unhashed.
        ky_obj_t half = str(text.substr(0, 150));
        ky_obj_t parts = ky_obj_new_list(0, nullptr);
        ky_obj_list_append(parts, half);
        ky_obj_list_append(parts, half);
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_strn(&v, text.data(), text.size());
        // Two halves of 150 give a result of 300 bytes, long enough to stay unhashed.
        ky_obj_t pair[2] = {half, half};
        ky_obj_t fmt_args[2] = {str("%s%s"), ky_obj_new_tuple(2, pair)};
        // Inputs are chosen so that no result takes over a hash already known. The slice stops at
        // 299 and the method calls on s change its text, since s itself has been hashed above.
        // Encode and decode pass a stored hash along, so they start from new objects.
        ky_obj_t made[] = {
            ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)text.data(), text.size()),
            ky_obj_subscr(s, slice(0, 299), KY_OBJ_SENTINEL),
            ky_binary_op(KY_BINARY_OP_ADD, half, half),
            ky_binary_op(KY_BINARY_OP_MULTIPLY, half, ky_obj_new_small_int(2)),
            call(str(" "), "join", {parts}),
            call(s, "replace", {str("q"), str("r")}),
            call(s, "upper", {}),
            ky_binary_op(KY_BINARY_OP_MODULO, fmt_args[0], fmt_args[1]),
            ky_obj_new_str_from_vstr(&v),
            bytes(text),
            ky_obj_new_bytes_of_zeros(400),
            call(str(text), "encode", {}),
            call(bytes(text), "decode", {}),
        };
        for (ky_obj_t m : made) {
            ASSERT_FALSE(ky_obj_is_qstr(m));
            const ky_obj_str_t *o = ky_obj_to_ptr<const ky_obj_str_t>(m);
            EXPECT_EQ(ky_obj_str_stored_hash(o), 0u) << data_of(m).substr(0, 20);
            EXPECT_EQ(ky_obj_str_get_hash(m), qstr_compute_hash(o->data, o->len));
        }
        // Sums and joins of known-count strings know their own count.
        EXPECT_EQ(ky_obj_len(half), ky_obj_new_small_int(150));
        ky_obj_t sum = ky_binary_op(KY_BINARY_OP_ADD, half, t);
        // Checked before len(sum) is called, so the addition itself must have stored 150 + 302 =
        // 452. The hash part is 0 although t had been hashed, because the hash of a sum can't be
        // derived from its parts here.
        EXPECT_EQ(word(sum), KY_STR_CHARS_KNOWN | (452u << KY_STR_CHARS_SHIFT));
        EXPECT_EQ(ky_obj_len(sum), ky_obj_new_small_int(452));
        ky_obj_t joined = call(str("\303\251"), "join", {parts});
        // The mask ignores the hash part. The count is 150 + 1 + 150 = 301, although the separator
        // takes two bytes.
        EXPECT_EQ(word(joined) & ~KY_STR_HASH_BITS, KY_STR_CHARS_KNOWN | (301u << KY_STR_CHARS_SHIFT));
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(Str, NewStringsUseInternedTextWhenKnown) {
    interp::raised_t r = interp::run([] {
        EXPECT_EQ(str("split"), ky_obj_new_qstr(KY_QSTR_split));
        EXPECT_EQ(str(""), ky_obj_new_qstr(KY_QSTR_));
        // Characters 2 to 6 spell "split", so even a slice must come back as the interned string.
        EXPECT_EQ(ky_obj_subscr(str("xxsplitxx"), slice(2, 7), KY_OBJ_SENTINEL), ky_obj_new_qstr(KY_QSTR_split));
        EXPECT_EQ(call(str(" split "), "strip", {}), ky_obj_new_qstr(KY_QSTR_split));
        vstr_t v;
        vstr_init(&v, 4);
        vstr_add_str(&v, "join");
        EXPECT_EQ(ky_obj_new_str_from_vstr(&v), ky_obj_new_qstr(KY_QSTR_join));
        // The vstr gives up its buffer even when the text was already interned and the buffer
        // isn't needed for the result.
        EXPECT_EQ(v.buf, nullptr);
        // Nothing is newly interned by the search.
        ky_obj_t fresh = str("not-a-name-yet");
        EXPECT_FALSE(ky_obj_is_qstr(fresh));
        // Making the string above must not have added its text to the interned ones.
        EXPECT_EQ(qstr_find_strn("not-a-name-yet", 14), KY_QSTR_NULL);
        // A heap string owns a NUL-terminated copy with its hash.
        const ky_obj_str_t *o = ky_obj_to_ptr<const ky_obj_str_t>(fresh);
        // The terminator lies just past len and isn't counted in it.
        EXPECT_EQ(o->data[o->len], 0);
        EXPECT_EQ(ky_obj_str_get_hash(fresh), qstr_compute_hash(o->data, o->len));
        EXPECT_EQ(bytes(""), ky_const_empty_bytes);
    });
    EXPECT_EQ(r.type, "");
}

// ---------------------------------------------------------------------------
// Outside text must be valid UTF-8.

TEST_F(Str, InvalidUtf8NeverBecomesStr) {
    // In order: a byte that never occurs in UTF-8, a stray continuation byte, sequences of two,
    // three and four bytes each cut short by one, a lead byte followed by a letter, a five-byte
    // form, and a complete character with one continuation byte too many.
    const std::string bad[] = {"\377", "a\200", "\303", "\342\202", "\360\237\230", "\303A", "\370\210\200\200\200",
                               "\342\202\254\200"};
    for (const std::string &b : bad) {
        // The same bad bytes are tried by four routes: direct creation, decoding in the str
        // constructor, conversion of a vstr, and creation with an explicit type. Missing the check
        // in one of them would let invalid text into a str.
        EXPECT_EQ(outcome([&] { return str(b); }), "!UnicodeError") << b;
        EXPECT_EQ(outcome([&] {
            ky_obj_t args[2] = {bytes(b), ky_obj_new_qstr(KY_QSTR_utf_hyphen_8)};
            return ky_obj_str_make_new(&ky_type_str, 2, 0, args);
        }), "!UnicodeError") << b;
        EXPECT_EQ(outcome([&] {
            vstr_t v;
            vstr_init(&v, 8);
            vstr_add_strn(&v, b.data(), b.size());
            return ky_obj_new_str_from_vstr(&v);
        }), "!UnicodeError") << b;
        EXPECT_EQ(outcome([&] { return ky_obj_new_str_of_type(&ky_type_str, (const uint8_t *)b.data(), b.size()); }),
                  "!UnicodeError") << b;
    }
}

// ---------------------------------------------------------------------------
// Constructors

TEST_F(Str, StrConstructor) {
    // As in call_n, the list length counts words, so two are taken off for each keyword pair to
    // get the positional count.
    auto make_str = [](std::initializer_list<ky_obj_t> args, size_t n_kw = 0) {
        return ky_obj_str_make_new(&ky_type_str, args.size() - 2 * n_kw, n_kw, args.begin());
    };
    EXPECT_EQ(outcome([&] { return make_str({}); }), "''");
    EXPECT_EQ(outcome([&] { return make_str({ky_obj_new_small_int(-12)}); }), "'-12'");
    // Without an encoding, bytes aren't decoded: the result is the text of their repr, b"a'".
    // outcome() then takes the repr of that, and because it holds both kinds of quote, single
    // quotes are used outside and the inner one is escaped.
    EXPECT_EQ(outcome([&] { return make_str({bytes("a'")}); }), "'b\"a\\'\"'");
    EXPECT_EQ(outcome([&] { return make_str({ky_const_none}); }), "'None'");
    EXPECT_EQ(outcome([&] { return make_str({str("x"), str("y"), str("z"), str("w")}); }),
              "!TypeError: function expected at most 3 arguments, got 4");
    EXPECT_EQ(outcome([&] { return make_str({bytes("x"), ky_obj_new_qstr(KY_QSTR_sep), str("y")}, 1); }),
              "!NotImplementedError: keyword argument(s) not implemented - use normal args instead");
    // An encoding argument asks for decoding, which needs an object that offers a buffer; an int
    // doesn't.
    EXPECT_EQ(outcome([&] { return make_str({ky_obj_new_small_int(1), str("utf-8")}); }),
              "!TypeError: object with buffer protocol required");
    interp::raised_t r = interp::run([&] {
        // Decoding shares the bytes' storage and keeps their hash.
        ky_obj_t b = bytes("caf\303\251");
        ky_obj_t s = call(b, "decode", {});
        const ky_obj_str_t *bo = ky_obj_to_ptr<const ky_obj_str_t>(b);
        const ky_obj_str_t *so = ky_obj_to_ptr<const ky_obj_str_t>(s);
        EXPECT_EQ(so->base.type, &ky_type_str);
        // Equal pointers show that decoding copied nothing. That can work because both types are
        // immutable.
        EXPECT_EQ(so->data, bo->data);
        EXPECT_EQ(ky_obj_str_stored_hash(so), ky_obj_str_stored_hash(bo));
        EXPECT_EQ(ky_obj_small_int_value(ky_obj_len(s)), 4);
        // Known text comes back interned.
        EXPECT_EQ(call(bytes("index"), "decode", {}), ky_obj_new_qstr(KY_QSTR_index));
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(Str, BytesConstructor) {
    // The descriptions live outside the run and the objects are made inside it, so a raise doesn't
    // cut off the vector's cleanup.
    auto make_bytes = [](std::vector<V> args) {
        return outcome([&] {
            ky_obj_t objs[8];
            size_t n = 0;
            for (const V &a : args) {
                objs[n++] = make(a);
            }
            return ky_obj_bytes_make_new(&ky_type_bytes, n, 0, objs);
        });
    };
    EXPECT_EQ(make_bytes({}), "b''");
    // An int argument is a size: it gives that many zero bytes and not the number's digits.
    EXPECT_EQ(make_bytes({I(3)}), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(make_bytes({I(0)}), "b''");
    EXPECT_EQ(make_bytes({I(-1)}), "!ValueError");
    EXPECT_EQ(make_bytes({L({I(1), I(2), I(255)})}), "b'\\x01\\x02\\xff'");
    EXPECT_EQ(make_bytes({T({I(104), I(105)})}), "b'hi'");
    // Items must be in 0..255. 256, -1 and a str item all give the same error.
    EXPECT_EQ(make_bytes({L({I(256)})}), "!ValueError: bytes value out of range");
    EXPECT_EQ(make_bytes({L({I(-1)})}), "!ValueError: bytes value out of range");
    EXPECT_EQ(make_bytes({L({S("a")})}), "!ValueError: bytes value out of range");
    EXPECT_EQ(make_bytes({B("xy")}), "b'xy'");
    EXPECT_EQ(make_bytes({S("abc")}), "!TypeError: string argument without an encoding");
    // With four arguments the message is still the one about the encoding, not one about the
    // number of arguments.
    EXPECT_EQ(make_bytes({S("a"), S("b"), S("c"), S("d")}), "!TypeError: string argument without an encoding");
    EXPECT_EQ(make_bytes({S("\303\251"), S("utf-8")}), "b'\\xc3\\xa9'");
    EXPECT_EQ(make_bytes({I(1), I(2)}), "!TypeError: wrong number of arguments");
    EXPECT_EQ(make_bytes({N()}), "!TypeError: 'NoneType' object isn't iterable");
    interp::raised_t r = interp::run([] {
        // Encoding shares the text and its hash.
        ky_obj_t s = str("caf\303\251!");
        ky_obj_t b = call(s, "encode", {});
        // The two objects have different types but point at the same data.
        EXPECT_EQ(ky_obj_to_ptr<const ky_obj_str_t>(b)->data, ky_obj_to_ptr<const ky_obj_str_t>(s)->data);
        EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, b), ky_unary_op(KY_UNARY_OP_HASH, s));
        EXPECT_EQ(ky_obj_get_type(b), &ky_type_bytes);
    });
    EXPECT_EQ(r.type, "");
}

// ---------------------------------------------------------------------------
// Printing

TEST_F(Str, ReprOfTrickyStrings) {
    struct {
        std::string text, expected;
    } cases[] = {
    {"it's", "\"it's\""},
    {"a'b\"c", "'a\\'b\"c'"},
    {"say \"hi\"", "'say \"hi\"'"},
    {"\303\251", "'\303\251'"},
    {"\302\240", "'\\xa0'"},
    {"\342\200\250", "'\\u2028'"},
    {"\302\255", "'\\xad'"},
    {"\342\200\213", "'\\u200b'"},
    {"\357\277\277", "'\\uffff'"},
    {"\360\237\277\277", "'\\U0001ffff'"},
    {"\177", "'\\x7f'"},
    {std::string("\000\037", 2), "'\\x00\\x1f'"},
    {"back\\slash", "'back\\\\slash'"},
    {"\012\015\011", "'\\n\\r\\t'"},
    {"a\342\202\254\360\237\230\200", "'a\342\202\254\360\237\230\200'"},
    {"\302\237", "'\\x9f'"},
    {"\342\200\251", "'\\u2029'"},
    {"\342\200\220", "'\342\200\220'"},
    {"", "''"},
        // This dialect leaves most other code points alone (CPython escapes these).
        {"\343\200\200", "'\343\200\200'"},
        {"\357\273\277", "'\357\273\277'"},
    };
    for (const auto &c : cases) {
        std::string out;
        // A new output string for each row, since print_into() appends.
        interp::raised_t r = interp::run([&] { print_into(out, str(c.text), PRINT_REPR); });
        EXPECT_EQ(r.type, "");
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Str, ReprOfBytes) {
    struct {
        // Each byte from 0x80 up is escaped by itself and never joined into a character. '~' at
        // 0x7E is still printed as it is, while 0x7F is escaped. The row ending in NUL gives its
        // length explicitly.
        std::string data, expected;
    } cases[] = {
    {"it's", "b\"it's\""},
    {"a'b\"c", "b'a\\'b\"c'"},
    {std::string("\200\377\012\000", 4), "b'\\x80\\xff\\n\\x00'"},
    {"\\", "b'\\\\'"},
    {"\177~ ", "b'\\x7f~ '"},
    {"", "b''"},
    };
    for (const auto &c : cases) {
        std::string out;
        interp::raised_t r = interp::run([&] { print_into(out, bytes(c.data), PRINT_REPR); });
        EXPECT_EQ(r.type, "");
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Str, PrintKinds) {
    std::string out;
    interp::raised_t r = interp::run([&] {
        // One text with both quotes, a backslash, a newline, two control characters and a
        // non-ASCII character, so that each print kind has to show its own escaping.
        ky_obj_t s = str("a'\"\\\n\001\177\303\251");
        print_into(out, s, PRINT_STR);
        out += "|";
        // JSON escapes the double quote, the backslash and characters below 0x20. The single
        // quote, 0x7F and non-ASCII text pass unchanged.
        print_into(out, s, PRINT_JSON);
        out += "|";
        // For bytes, PRINT_STR gives the b'...' form. PRINT_RAW, two lines down, writes the bytes
        // themselves.
        print_into(out, bytes("x\n"), PRINT_STR);
        out += "|";
        print_into(out, bytes("x\n"), PRINT_RAW);
        out += "|";
        ky_print_t print = {&out, string_print};
        ky_str_print_json(&print, (const uint8_t *)"\b\f\t\r", 4);
    });
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(out, "a'\"\\\n\001\177\303\251|\"a'\\\"\\\\\\n\\u0001\177\303\251\"|b'x\\n'|x\n|\"\\u0008\\u000c\\t\\r\"");
}

// ---------------------------------------------------------------------------
// The growable buffer

TEST_F(Str, VstrGrowthRule) {
    interp::raised_t r = interp::run([] {
        vstr_t v;
        // A request for 0 bytes still allocates one, so the first byte added below fits without
        // growing.
        vstr_init(&v, 0);
        EXPECT_EQ(v.alloc, 1u);
        vstr_add_byte(&v, 'a');
        EXPECT_EQ(v.alloc, 1u);
        vstr_add_byte(&v, 'b');  // needs 2: (2 rounded down to 8) + 24
        EXPECT_EQ(v.alloc, 24u);
        // 2 + 22 = 24 fills the buffer exactly, and a full buffer mustn't grow until another byte
        // is needed.
        vstr_add_len(&v, 22);
        EXPECT_EQ(v.alloc, 24u);
        vstr_add_byte(&v, 'c');  // needs 25: 24 + 24
        EXPECT_EQ(v.alloc, 48u);
        vstr_add_len(&v, 40);  // needs 65: 64 + 24
        EXPECT_EQ(v.alloc, 88u);
        // Extending adds exactly the bytes asked for, 88 + 5 = 93, without the rounding rule, and
        // leaves the length at 65.
        vstr_extend(&v, 5);
        EXPECT_EQ(v.alloc, 93u);
        EXPECT_EQ(v.len, 65u);
        vstr_clear(&v);

        // The requested length is in use at once, with one extra byte allocated for a terminator.
        vstr_init_len(&v, 10);
        EXPECT_EQ(v.len, 10u);
        EXPECT_EQ(v.alloc, 11u);
        vstr_clear(&v);

        // Appending a piece of the buffer to itself survives the move.
        vstr_init(&v, 4);
        // Four bytes fill the buffer, so the next append has to move it while its source still
        // points into the old block.
        vstr_add_str(&v, "abcd");
        vstr_add_strn(&v, v.buf + 1, 3);
        EXPECT_EQ(std::string(v.buf, v.len), "abcdbcd");
        EXPECT_STREQ(vstr_null_terminated_str(&v), "abcdbcd");
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(Str, VstrEditing) {
    interp::raised_t r = interp::run([] {
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_char(&v, 'a');
        // vstr_add_char takes a code point and writes its UTF-8 form. The four calls cover
        // encodings of one, two, three and four bytes.
        vstr_add_char(&v, 0xe9);
        vstr_add_char(&v, 0x20ac);
        vstr_add_char(&v, 0x1f600);
        EXPECT_EQ(std::string(v.buf, v.len), "a\303\251\342\202\254\360\237\230\200");
        // Reset empties the text so the same vstr can be filled again; clear is what ends its use.
        vstr_reset(&v);
        vstr_add_str(&v, "hello");
        vstr_ins_byte(&v, 0, '<');
        vstr_ins_char(&v, 99, '>');  // clamped to the end
        EXPECT_EQ(std::string(v.buf, v.len), "<hello>");
        // Removes two bytes from offset 1, "he", and closes the gap.
        vstr_cut_out_bytes(&v, 1, 2);
        EXPECT_EQ(std::string(v.buf, v.len), "<llo>");
        vstr_cut_out_bytes(&v, 9, 2);  // past the end: nothing
        EXPECT_EQ(std::string(v.buf, v.len), "<llo>");
        vstr_cut_out_bytes(&v, 3, 100);  // reaches the end: truncates
        EXPECT_EQ(std::string(v.buf, v.len), "<ll");
        vstr_cut_head_bytes(&v, 1);
        EXPECT_EQ(std::string(v.buf, v.len), "ll");
        vstr_cut_tail_bytes(&v, 5);  // clamps at 0
        EXPECT_EQ(v.len, 0u);
        vstr_clear(&v);

        // Here the vstr itself is allocated too, so it's released with vstr_free and not
        // vstr_clear.
        vstr_t *heap = vstr_new(2);
        vstr_printf(heap, "%d-%s", 42, "x");
        EXPECT_EQ(std::string(heap->buf, heap->len), "42-x");
        vstr_free(heap);

        ky_print_t print;
        // Connects a print object to the vstr, so formatted output is collected in v. One byte is
        // far too little for "n=7", so printing has to grow the buffer.
        vstr_init_print(&v, 1, &print);
        ky_printf(&print, "%s=%d", "n", 7);
        EXPECT_EQ(std::string(v.buf, v.len), "n=7");
        vstr_clear(&v);
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(Str, FixedVstrNeverGrows) {
    char buf[4];
    vstr_t v;
    // The storage belongs to this test's frame, so the vstr must neither move nor free it.
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    // Five bytes can't fit in four, so the append raises RuntimeError instead of allocating.
    interp::raised_t r = interp::run([&] { vstr_add_str(&v, "abcde"); });
    EXPECT_EQ(r.type, "RuntimeError");
    EXPECT_EQ(r.message, "");
    // After the failure the vstr must still point at the caller's buffer with its size unchanged.
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_EQ(v.buf, buf);
    // Full: adding the terminator would need a fifth byte; the text stays.
    vstr_reset(&v);
    r = interp::run([&] {
        vstr_add_str(&v, "abcd");
        vstr_null_terminated_str(&v);
    });
    EXPECT_EQ(r.type, "RuntimeError");
    // Read by length because there was no room for a terminator.
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // A fixed buffer handed to a str is copied, not taken over.
    vstr_reset(&v);
    r = interp::run([&] {
        vstr_add_str(&v, "q\303\251");
        ky_obj_t s = ky_obj_new_str_from_vstr(&v);
        // The str may outlive this frame, so its data has to be somewhere else. Comparing as void
        // pointers checks addresses and not text.
        EXPECT_NE((const void *)ky_obj_to_ptr<ky_obj_str_t>(s)->data, (const void *)buf);
        EXPECT_EQ(data_of(s), "q\303\251");
    });
    EXPECT_EQ(r.type, "");
}

}  // namespace
