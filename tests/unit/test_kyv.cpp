// Precompiled module files: modules written by kyv-cross's saver load and
// behave as compiled source does; the loader's header checks and messages;
// files made by hand that declare one thing and use another are refused;
// deep nesting ends in an error rather than a stack overflow; the reader is
// always closed.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/kyvfile.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/stackctrl.h"
#include "tools/kyv-cross/kyv_save.h"

namespace {

// Byte strings that may hold zeros.
std::string operator""_b(const char *s, size_t n) {
    // The compiler passes the literal's full length, so "\x23\x00\x63"_b keeps all three bytes.
    // Built from a plain pointer, the string would stop at the first zero and hold one byte.
    return std::string(s, n);
}

// The print callback that goes with repr_of: data must point to a live std::string. Text arrives
// in pieces with explicit lengths, so each call appends and nothing relies on a terminator.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

std::string repr_of(ky_obj_t o) {
    std::string s;
    ky_print_t print = {&s, append_to_string};
    ky_obj_print_helper(&print, o, PRINT_REPR);
    return s;
}

// The .kyv file kyv-cross writes for the source.
std::string compile_kyv(const std::string &src, const char *source_name = "mod.py") {
    // Declared outside the lambda so that it outlives the run. If compiling raises, it stays empty
    // and the EXPECT below records the failure without stopping the test, which is why a caller
    // that needs the file has to check for an empty string itself.
    std::string out;
    interp::raised_t r = interp::run([&] {
        vstr_t v;
        vstr_init(&v, 64);
        kyv_compile_source(src.data(), src.size(), qstr_from_str(source_name), &v);
        // Copies the bytes out by length before vstr_clear releases the buffer; the file holds
        // zeros, so a copy by terminator would cut it short.
        out.assign(v.buf, v.len);
        vstr_clear(&v);
    });
    EXPECT_EQ(r.type, "") << r.message;
    return out;
}

// Runs fn with a fresh dict as globals and locals.
ky_obj_dict_t *run_in_new_namespace(const std::function<ky_obj_t(ky_obj_dict_t *)> &make_fun) {
    // The current globals and locals are saved first because both ways out have to put them back:
    // the normal one, and the one where the module raises. Without the restore, later code in the
    // same interpreter would run in the test module's dict.
    ky_obj_dict_t *saved_globals = ky_globals_get();
    ky_obj_dict_t *saved_locals = ky_locals_get();
    ky_obj_dict_t *ns = ky_obj_to_ptr<ky_obj_dict_t>(ky_obj_new_dict(4));
    ky_globals_set(ns);
    ky_locals_set(ns);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // make_fun is called only after the new namespace is in place, since compiling from source
        // gets no dict passed in and relies on the current globals. The call is also inside the
        // nlr_push block, so an error while loading or compiling restores the namespace just as
        // one while running does.
        ky_call_function_0(make_fun(ns));
        nlr_pop();
    } else {
        ky_globals_set(saved_globals);
        ky_locals_set(saved_locals);
        // Raises the same exception again once the namespace is restored, so that the interp::run
        // around this call still sees its type and message.
        nlr_jump(nlr.ret_val);
    }
    ky_globals_set(saved_globals);
    ky_locals_set(saved_locals);
    return ns;
}

// Makes a callable module function out of file bytes. The context comes from the interpreter's
// heap, not the C stack as in load_into, because the returned function goes on using its tables
// after this call has returned. It is zeroed before the globals are set, so the loader starts from
// empty tables.
ky_obj_t load_fun(const std::string &file, ky_obj_dict_t *globals) {
    ky_module_context_t *context = m_new(ky_module_context_t, 1);
    memset(context, 0, sizeof(*context));
    context->module.globals = globals;
    ky_compiled_module_t cm = {context, nullptr};
    ky_raw_code_load_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &cm);
    return ky_make_function_from_proto_fun(cm.rc, context, nullptr);
}

// Loads (does not run) the file into a fresh module context, then hands the
// context to check.
interp::raised_t load_into(const std::string &file,
                           const std::function<void(const ky_module_context_t &)> &check = nullptr) {
    // The context lives on the stack of this lambda, which is enough because the loaded code is
    // not run. The check has to be called in here: once the lambda returns, the context and its
    // tables can no longer be looked at.
    return interp::run([&] {
        ky_module_context_t context;
        memset(&context, 0, sizeof(context));
        context.module.globals = ky_globals_get();
        ky_compiled_module_t cm = {&context, nullptr};
        ky_raw_code_load_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &cm);
        if (check) {
            check(context);
        }
    });
}

// "Type: message" of what loading (not running) the file raised, or "".
std::string load_error(const std::string &file) {
    interp::raised_t r = load_into(file);
    return r.type.empty() ? "" : r.type + ": " + r.message;
}

// repr(result) after running the module, or what running it raised.
std::string result_of(const std::function<ky_obj_t(ky_obj_dict_t *)> &make_fun) {
    // The value is turned into text inside the run, while the interpreter can still call repr, and
    // only the string leaves it. A module that sets no result gives "<no result>", and one that
    // raises gives "Type: message", so all three endings can be compared as plain strings.
    std::string out;
    interp::raised_t r = interp::run([&] {
        ky_obj_dict_t *ns = run_in_new_namespace(make_fun);
        ky_map_elem_t *e = ky_map_lookup(&ns->map, ky_obj_new_qstr(qstr_from_str("result")), KY_MAP_LOOKUP);
        out = e == nullptr ? "<no result>" : repr_of(e->value);
    });
    return r.type.empty() ? out : r.type + ": " + r.message;
}

std::string result_from_source(const std::string &src) {
    return result_of([&](ky_obj_dict_t *) {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("mod.py"), src.data(), src.size(), 0);
        ky_parse_tree_t tree = ky_parse(lex, KY_PARSE_FILE_INPUT);
        return ky_compile(&tree, qstr_from_str("mod.py"), false);
    });
}

std::string result_from_kyv(const std::string &file) {
    return result_of([&](ky_obj_dict_t *ns) { return load_fun(file, ns); });
}

// ---- Building files by hand ----

std::string uint_bytes(size_t v) {
    uint8_t buf[KY_ENCODE_UINT_MAX_BYTES];
    // Writes seven bits to a byte, highest group first, with the top bit set on each byte but the
    // last: 640 is 5 * 128 + 0 and becomes 85 00.
    size_t n = ky_encode_uint(buf, (ky_uint_t)v);
    return std::string(reinterpret_cast<char *>(buf), n);
}

// The four bytes each file starts with. The defaults are a combination the loader accepts, so a
// test changes just the byte it is about. In the flags, the low two bits are the sub-version and
// the bits above them cover the architecture, as HeaderChecksInOrder tries out.
std::string header(uint8_t magic = 'T', uint8_t version = 6, uint8_t flags = 3, uint8_t bits = 31) {
    return std::string{(char)magic, (char)version, (char)flags, (char)bits};
}

// The length is shifted left by one to leave the low bit clear, which marks an entry with its own
// text; a set low bit marks a static qstr. The closing zero is not counted: "m.py" has length 4,
// so the entry is 08, the four letters, then 00.
std::string qstr_text(const std::string &t) {
    return uint_bytes(t.size() << 1) + t + std::string(1, '\0');
}

// The parts of one code block, with defaults that make the smallest one the loader takes. In info,
// the simple name is followed by one qstr index for each argument, so a test that raises n_pos
// must lengthen info as well. Each byte of cells is the number of a local slot that holds a cell.
// Index 0 in info means that the file needs at least one qstr.
struct block_t {
    size_t n_state = 1;
    size_t n_pos = 0;
    size_t n_def = 0;
    size_t flags = 0;
    std::string info = std::string(1, '\0');  // the simple name, qstr index 0
    std::string cells;
    std::string bytecode = "\x51\x63";  // return None
};

// Joins signature, sizes, info, cells and bytecode in the order the loader reads them. The sizes
// are taken from the strings themselves, so they agree with the contents; a block whose sizes lie
// has to be written out byte by byte.
std::string code_block(const block_t &b) {
    ky_bytecode_signature_t sig = {b.n_state, 0, b.flags, b.n_pos, 0, b.n_def};
    uint8_t buf[KY_BC_SIGNATURE_MAX_BYTES + KY_BC_SIZES_MAX_BYTES];
    size_t n = ky_bc_encode_signature(buf, &sig);
    n += ky_bc_encode_sizes(buf + n, b.info.size(), b.cells.size());
    return std::string(reinterpret_cast<char *>(buf), n) + b.info + b.cells + b.bytecode;
}

// The leading number packs three things: the kind in the low two bits (0 for bytecode), 4 when
// children follow, and the code length above that. A block of 5 bytes gives 40 alone and 44 with
// children. The child count is written only when that bit is set, after the code, and each child
// is a complete raw code in the same form.
std::string raw_code(const std::string &code, const std::vector<std::string> &children = {}) {
    std::string s = uint_bytes((code.size() << 3) | (children.empty() ? 0 : 4)) + code;
    if (!children.empty()) {
        s += uint_bytes(children.size());
        for (const std::string &c : children) {
            s += c;
        }
    }
    return s;
}

// A file with the qstr entries (the first is the source name), constant
// objects and outer raw code given.
std::string file_of(const std::vector<std::string> &qstrs, const std::vector<std::string> &objs,
                    const std::string &rc, const std::string &head = header()) {
    // Both counts come before either table, so the loader knows the sizes before it reads an
    // entry. Entries are taken as finished bytes, which lets a test put a malformed one in the
    // middle of an otherwise correct file.
    std::string s = head + uint_bytes(qstrs.size()) + uint_bytes(objs.size());
    for (const std::string &q : qstrs) {
        s += q;
    }
    for (const std::string &o : objs) {
        s += o;
    }
    return s + rc;
}

// The only qstr is "m.py" at index 0, which serves as both source name and simple name. Index 1 is
// therefore already past the table, which the tests of bad indices rely on.
std::string minimal_file(const block_t &b = block_t(), const std::vector<std::string> &objs = {}) {
    return file_of({qstr_text("m.py")}, objs, raw_code(code_block(b)));
}

class Kyv : public interp::Instance {};

TEST_F(Kyv, SavedModulesBehaveAsTheirSource) {
    // Each source leaves its answer in result. The last one, for example, gives [0, 0, -1, 2, -2,
    // 3, -3, -4, 'ZeroDivisionError']: continue at 1 and break at 4 skip the append in the try
    // body but still pass through finally.
    const std::string sources[] = {
        // Constants of every kind, shared and nested.
        // An integer literal of 6,000 digits.
        "result = int(str(" + std::string(6000, '7') + ")[:5])",
        "result = (None, True, False, ..., 'text', 'a' * 40, b'', b'\\x00\\xff', 7, -123456789012345678901234567890,"
        " 2**40, 1.5, -0.0, 1e30, 3e-7, 2j, (1, (2, ('x', 10**20))), 'caf\\u00e9')",
        // Functions with defaults, closures, keyword-only arguments, *args, **kwargs.
        "def f(a, b=2, *rest, c, d=4, **kw):\n    return (a, b, rest, c, d, sorted(kw.items()))\n"
        "def mk(n):\n    def g(x):\n        return x + n\n    return g\n"
        "result = (f(1, c=3), f(1, 5, 6, 7, c=8, z=9), mk(10)(5))",
        // Generators keep their flag, classes their cells.
        "def gen(n):\n    for i in range(n):\n        yield i * i\n"
        "class A:\n    def who(self):\n        return __class__.__name__\n"
        "class B(A):\n    def who(self):\n        return 'B>' + super().who()\n"
        "result = (list(gen(5)), B().who(), [x for x in gen(4) if x], {k: v for k, v in zip('ab', gen(2))})",
        // Exceptions, with, loops with break and continue through finally.
        "out = []\n"
        "for i in range(6):\n    try:\n        if i == 1:\n            continue\n        if i == 4:\n            break\n"
        "        out.append(i)\n    finally:\n        out.append(-i)\n"
        "try:\n    1 // 0\nexcept ZeroDivisionError as e:\n    out.append(type(e).__name__)\n"
        "result = out",
    };
    for (const std::string &src : sources) {
        std::string file = compile_kyv(src);
        ASSERT_FALSE(file.empty());
        std::string want = result_from_source(src);
        EXPECT_EQ(result_from_kyv(file), want) << src;
        // Guards against both sides failing alike: result_of reports an exception as "SomeError:
        // message", so two equal errors would satisfy the comparison above. An exception's bare
        // name inside a result, as in the last source, has no colon after it and does not match.
        EXPECT_EQ(want.find("Error: "), std::string::npos) << want;
    }
}

// Compares two raw-code trees block by block: the same bytes and the same
// flags in every code block, the same children.
void expect_same_code(const ky_raw_code_t *a, const ky_raw_code_t *b, const std::string &where) {
    ky_bytecode_prelude_t pa;
    ky_bytecode_prelude_t pb;
    ky_bc_decode_prelude(a->fun_data, &pa);
    ky_bc_decode_prelude(b->fun_data, &pb);
    // gc_nbytes gives the size of the heap block, which can be larger than the code stored in it,
    // so it serves only as an upper bound for finding where the instructions really end.
    const uint8_t *end_a = ky_bc_code_end(pa.bytecode, a->fun_data + gc_nbytes(a->fun_data));
    const uint8_t *end_b = ky_bc_code_end(pb.bytecode, b->fun_data + gc_nbytes(b->fun_data));
    size_t len = (size_t)(end_a - a->fun_data);
    // Stops here when the lengths differ, as the memcmp below reads len bytes from both blocks.
    // ASSERT leaves only this call; the caller carries on with the next child.
    ASSERT_EQ(len, (size_t)(end_b - b->fun_data)) << where;
    EXPECT_EQ(memcmp(a->fun_data, b->fun_data, len), 0) << where;
    EXPECT_EQ(a->is_generator, b->is_generator) << where;
    EXPECT_EQ(a->is_async, b->is_async) << where;
    // The number of children is worked out from the code: the highest child index that an
    // instruction names, plus one. Operands 0, 1 and 2 mean three children.
    size_t n_children = 0;
    for (const uint8_t *ip = pa.bytecode; ip < end_a; ip = ky_bc_next_insn(ip)) {
        ky_bc_fmt_t fmt = ky_bc_opcode_info(*ip).fmt;
        if (fmt == KY_BC_FMT_CHILD || fmt == KY_BC_FMT_CHILD_B) {
            // ky_decode_uint moves the pointer it is given, so it gets a copy and ip stays on the
            // opcode for ky_bc_next_insn. The child index is the first operand in both formats, so
            // the extra byte of the second one can be ignored.
            const uint8_t *operand = ip + 1;
            n_children = std::max(n_children, (size_t)ky_decode_uint(&operand) + 1);
        }
    }
    for (size_t i = 0; i < n_children; i++) {
        // The path grows with each level, so a failure in "module/0/1" points to child 1 of the
        // module's child 0.
        expect_same_code(a->children[i], b->children[i], where + "/" + std::to_string(i));
    }
}

TEST_F(Kyv, LoadedCodeIsTheBytecodeTheBoardCompiles) {
    const char *src =
        "import sys\n"
        "K = (1, 'two', 3.0, b'four', 10**12)\n"
        "def outer(a, *, k=1):\n"
        "    n = 0\n"
        "    def inner():\n"
        "        nonlocal n\n"
        "        n += 1\n"
        "        yield a\n"
        "    async def co():\n"
        "        return k\n"
        "    return [x for x in inner()], co, lambda y: y * n\n"
        "class C(object):\n"
        "    def m(self):\n"
        "        try:\n"
        "            with open('f') as f:\n"
        "                return f.read()\n"
        "        except OSError:\n"
        "            return None\n"
        "        finally:\n"
        "            pass\n";
    std::string file = compile_kyv(src);
    interp::raised_t r = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("mod.py"), src, strlen(src), 0);
        ky_parse_tree_t tree = ky_parse(lex, KY_PARSE_FILE_INPUT);
        ky_module_context_t *compiled = m_new(ky_module_context_t, 1);
        ky_raw_code_t *rc = ky_compile_to_raw_code(&tree, qstr_from_str("mod.py"), false, compiled);

        ky_module_context_t *loaded = m_new(ky_module_context_t, 1);
        memset(loaded, 0, sizeof(*loaded));
        loaded->module.globals = ky_globals_get();
        ky_compiled_module_t cm = {loaded, nullptr};
        ky_raw_code_load_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &cm);

        expect_same_code(rc, cm.rc, "module");
        // The same qstrs at the same indices; equal constants.
        const uint8_t *counts = reinterpret_cast<const uint8_t *>(file.data()) + 4;
        // counts starts just after the four header bytes, and each decode moves it on, so the qstr
        // count has to be read before the object count.
        size_t n_qstr = ky_decode_uint(&counts);
        size_t n_obj = ky_decode_uint(&counts);
        // Makes sure that the two loops below have something to compare; with counts of zero they
        // would pass without checking anything.
        EXPECT_GT(n_qstr, 20u);
        EXPECT_GE(n_obj, 1u);
        for (size_t i = 0; i < n_qstr; i++) {
            EXPECT_EQ(compiled->constants.qstr_table[i], loaded->constants.qstr_table[i]) << i;
        }
        for (size_t i = 0; i < n_obj; i++) {
            // The two constants are separate objects built by the compiler and by the loader, so
            // they are compared by their text. Qstrs are interned, so the loop above can compare
            // their numbers directly.
            EXPECT_EQ(repr_of(compiled->constants.obj_table[i]), repr_of(loaded->constants.obj_table[i])) << i;
        }
    });
    EXPECT_EQ(r.type, "") << r.message;
}

TEST_F(Kyv, GeneratorFlagAndLineNumbersComeFromTheFile) {
    std::string file = compile_kyv("x = 1\n\ndef g():\n    yield 1\n\ndef h():\n    raise ValueError(7)\n", "lib/m.py");
    interp::raised_t r = interp::run([&] {
        ky_obj_dict_t *ns = run_in_new_namespace([&](ky_obj_dict_t *d) { return load_fun(file, d); });
        ky_obj_t g = ky_map_lookup(&ns->map, ky_obj_new_qstr(qstr_from_str("g")), KY_MAP_LOOKUP)->value;
        EXPECT_EQ(std::string(ky_obj_get_type_str(ky_call_function_0(g))), "generator");
        ky_obj_t h = ky_map_lookup(&ns->map, ky_obj_new_qstr(qstr_from_str("h")), KY_MAP_LOOKUP)->value;
        // Meant to raise, which ends the run, so the check on g has to come before it.
        ky_call_function_0(h);
    });
    // An ASSERT, because without an exception there would be no traceback to read below.
    ASSERT_EQ(r.type, "ValueError");
    size_t n;
    size_t *values;
    ky_obj_exception_get_traceback(r.exc, &n, &values);
    ASSERT_GE(n, 3u);
    EXPECT_STREQ(qstr_str(values[0]), "lib/m.py");
    EXPECT_EQ(values[1], 7u);
    EXPECT_STREQ(qstr_str(values[2]), "h");
}

TEST_F(Kyv, HeaderChecksInOrder) {
    // All that follows the four header bytes. It is valid and stays the same, so the outcome of
    // each case depends on its header alone.
    std::string body = minimal_file().substr(4);
    struct {
        std::string head;
        const char *want;
    } cases[] = {
        {header(), ""},
        // The parent family's letter is named even when the rest is fine.
        {header('K'), "ValueError: Kyvern .kyv file; use Tarnwick kyv-cross"},
        {header('K', 5, 0xff, 99), "ValueError: Kyvern .kyv file; use Tarnwick kyv-cross"},
        {header('M'), "ValueError: incompatible .kyv file"},
        {header('T', 5), "ValueError: incompatible .kyv file"},
        {header('T', 6, 0x00, 31), ""},
        {header('T', 6, 0x00, 32), "ValueError: incompatible .kyv file"},
        // An architecture with sub-version 3 is native code; with another
        // sub-version the file is simply incompatible.
        {header('T', 6, 0x04 | 3, 31), "ValueError: native code in .kyv unsupported"},
        {header('T', 6, 0x80 | 3, 31), "ValueError: native code in .kyv unsupported"},
        {header('T', 6, 0x04 | 1, 31), "ValueError: incompatible .kyv file"},
        {header('T', 6, 0x40 | 3, 31), "ValueError: incompatible .kyv file"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(c.head + body), c.want) << testing::PrintToString(c.head);
    }
    EXPECT_EQ(load_error(""), "ValueError: incompatible .kyv file");
    // One byte is enough for this message, so the first letter is judged before the rest of the
    // header is asked for.
    EXPECT_EQ(load_error("K"), "ValueError: Kyvern .kyv file; use Tarnwick kyv-cross");
}

TEST_F(Kyv, TablesAndConstants) {
    // An odd length names a static qstr and reads no text.
    std::string file = file_of({qstr_text("m.py"), uint_bytes((KY_QSTR___name__ << 1) | 1)}, {},
                               raw_code(code_block(block_t{1, 0, 0, 0, std::string(1, '\1'), "", "\x51\x63"})));
    // The block's simple name is index 1, the static entry. If the loader had looked for text
    // after that entry, it would have eaten into the raw code and the load would fail.
    interp::raised_t r = load_into(file, [](const ky_module_context_t &context) {
        EXPECT_STREQ(qstr_str(context.constants.qstr_table[0]), "m.py");
        EXPECT_EQ(context.constants.qstr_table[1], (uint16_t)KY_QSTR___name__);
    });
    EXPECT_EQ(r.type, "");

    // Constants read recursively; every bad one is refused.
    std::string big = "123456789012345678901234567890";
    // A tuple of two: first a tuple holding one element that is only a tag, then a number given as
    // 30 digits of text. The inner tuple checks that reading goes on at the right byte after a
    // nested constant.
    std::string tuple = "\x0a" + uint_bytes(2) + "\x0a" + uint_bytes(1) + "\x01" + "\x07" + uint_bytes(big.size()) + big;
    block_t load0;
    load0.bytecode = "\x23\x00\x63"_b;  // return constant 0
    // The module returns the constant instead of storing it, so "<no result>" here means that it
    // ran to its end without raising.
    EXPECT_EQ(result_from_kyv(minimal_file(load0, {tuple})), "<no result>");
    EXPECT_EQ(load_error(minimal_file(load0, {tuple})), "");
    // The first four are accepted, one for each tag that carries text. Tags 05 and 06 need a zero
    // after their text, while the number tags 07 to 09 do not. The tag also limits what the text
    // may be: "1e5j" is refused under 08, although 09 takes a complex number.
    struct {
        std::string obj;
        const char *want;
    } cases[] = {
        {"\x05" + uint_bytes(2) + "ok" + std::string(1, '\0'), ""},
        {"\x06" + uint_bytes(0) + std::string(1, '\0'), ""},
        {"\x08" + uint_bytes(4) + "-1.5", ""},
        {"\x09" + uint_bytes(4) + "1+2j", ""},
        {std::string(1, '\0'), "ValueError: incompatible .kyv file"},
        {"\x0b", "ValueError: incompatible .kyv file"},
        {"\xff", "ValueError: incompatible .kyv file"},
        // Invalid UTF-8, a missing terminator, bad number text.
        {"\x05" + uint_bytes(1) + "\xff" + std::string(1, '\0'), "ValueError: incompatible .kyv file"},
        {"\x05" + uint_bytes(2) + "okX", "ValueError: incompatible .kyv file"},
        {"\x07" + uint_bytes(3) + "12a", "ValueError: incompatible .kyv file"},
        {"\x07" + uint_bytes(0), "ValueError: incompatible .kyv file"},
        {"\x08" + uint_bytes(3) + "1.x", "ValueError: incompatible .kyv file"},
        {"\x08" + uint_bytes(4) + "1e5j", "ValueError: incompatible .kyv file"},
        {"\x0a" + uint_bytes(2) + "\x01", "ValueError: incompatible .kyv file"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(minimal_file(load0, {c.obj})), c.want) << testing::PrintToString(c.obj);
    }

    // In the case of 600, the length is 300 and 301 letters follow, so a letter stands where the
    // terminator belongs. In the last case six groups of seven bits make 42, too many even though
    // the value itself is only 1.
    struct {
        std::string qstr;
        const char *want;
    } qstr_cases[] = {
        {uint_bytes(1), "ValueError: incompatible .kyv file"},  // static qstr 0 is no name
        {uint_bytes((KY_QSTR_number_of_static << 1) | 1), "ValueError: incompatible .kyv file"},
        {uint_bytes(4) + "ab", "ValueError: incompatible .kyv file"},  // no terminator
        {uint_bytes(2) + "\x80" + std::string(1, '\0'), "ValueError: incompatible .kyv file"},
        {uint_bytes(600) + std::string(301, 'a'), "ValueError: incompatible .kyv file"},
        {"\x80\x80\x80\x80\x80\x01", "ValueError: incompatible .kyv file"},  // more than 32 bits
    };
    for (const auto &c : qstr_cases) {
        EXPECT_EQ(load_error(file_of({c.qstr}, {}, raw_code(code_block(block_t())))), c.want)
            << testing::PrintToString(c.qstr);
    }

    // Table sizes that overflow, or that the heap cannot hold.
    std::string tail = qstr_text("m.py") + raw_code(code_block(block_t()));
    // The first two counts are chosen to wrap a 32-bit byte size: 0x80000000 entries of 2 bytes,
    // or 0x40000000 of 4 bytes, both come to 2^32, which would look like 0. The third, 0x3ffffff0
    // * 4 = 0xffffffc0, still fits, so it gets as far as the heap and fails there instead.
    EXPECT_EQ(load_error(header() + uint_bytes(0x80000000u) + uint_bytes(0) + tail),
              "ValueError: incompatible .kyv file");
    EXPECT_EQ(load_error(header() + uint_bytes(1) + uint_bytes(0x40000000u) + tail),
              "ValueError: incompatible .kyv file");
    EXPECT_EQ(load_error(header() + uint_bytes(1) + uint_bytes(0x3ffffff0u) + tail).substr(0, 11), "MemoryError");
    EXPECT_EQ(load_error(header() + uint_bytes(0) + uint_bytes(0) + raw_code(code_block(block_t()))),
              "ValueError: incompatible .kyv file");
    // Bytes after the outer raw code.
    EXPECT_EQ(load_error(minimal_file() + "x"), "ValueError: incompatible .kyv file");
}

TEST_F(Kyv, CodeBlocksMustFitWhatTheFileDeclares) {
    // Varies only the instructions and the number of slots. Jump operands are stored with 0x40
    // added and count from the next instruction: in 42 41 11 00 51 63 the jump is +1 from offset 2
    // and lands on offset 3, the operand of 11. Operand 3d is -3, which leads to offset -1.
    auto with_bytecode = [](const std::string &bc, size_t n_state = 1) {
        block_t b;
        b.n_state = n_state;
        b.bytecode = bc;
        return b;
    };
    block_t cell_too_high = with_bytecode("\x51\x63", 2);
    cell_too_high.cells = "\x02";
    // Slot 1 may be read through as a cell only because the cells list below names it; the case
    // "deref of a plain local" does the same without a list and is refused.
    block_t deref_cell = with_bytecode("\x25\x01\x59\x51\x63", 2);
    deref_cell.cells = "\x01";
    block_t bad_line_table = block_t();
    bad_line_table.info = std::string("\x00\x80", 2);  // a two-byte entry cut off
    block_t arg_name_out_of_range = with_bytecode("\x51\x63", 2);
    // With one argument, the second info byte becomes that argument's name, here index 5 in a
    // table of one entry.
    arg_name_out_of_range.n_pos = 1;
    arg_name_out_of_range.info = std::string("\x00\x05", 2);
    block_t too_many_args = with_bytecode("\x51\x63", 1);
    too_many_args.n_pos = 2;
    too_many_args.info = std::string("\x00\x00\x00", 3);
    block_t defaults_over_args = with_bytecode("\x51\x63", 2);
    defaults_over_args.n_pos = 1;
    defaults_over_args.n_def = 2;
    defaults_over_args.info = std::string("\x00\x00", 2);
    block_t no_state = with_bytecode("\x51\x63", 0);

    // load_error returns an empty string when nothing was raised, so that is what a good block is
    // expected to give.
    const std::string ok;
    const std::string bad = "ValueError: incompatible .kyv file";
    struct {
        block_t block;
        std::string want;
        const char *what;
    } cases[] = {
        {block_t(), ok, "return None"},
        {with_bytecode("\x11\x00\x63"_b), ok, "qstr index 0"},
        {with_bytecode("\x11\x01\x63"), bad, "qstr index past the table"},
        {with_bytecode("\x23\x00\x63"_b), bad, "constant with no table"},
        {with_bytecode("\x32\x00\x63"_b), bad, "child with no children"},
        {with_bytecode("\x20\x00\x00\x63"_b), bad, "closure with no children"},
        {with_bytecode("\x24\x00\x63"_b, 1), ok, "local 0 of 1"},
        {with_bytecode("\x24\x01\x63", 1), bad, "local 1 of 1"},
        {with_bytecode("\xb3\x63", 4), ok, "one-byte local 3 of 4"},
        {with_bytecode("\xb4\x63", 4), bad, "one-byte local 4 of 4"},
        {with_bytecode("\x51\xcf\x51\x63", 2), bad, "one-byte store into local 15 of 2"},
        {with_bytecode("\x26\x85\x00\x51\x63"_b, 640), bad, "local 640 of 640"},
        {with_bytecode("\x25\x00\x63"_b, 1), bad, "deref of a plain local"},
        {deref_cell, ok, "deref of a cell"},
        {cell_too_high, bad, "cell slot past the record"},
        {with_bytecode("\x22\x7f\x63"), ok, "small int -1"},
        {with_bytecode("\x22\x84\x80\x80\x80\x00\x63"_b), bad, "int past the small-int range"},
        {with_bytecode("\x22\x80\x80\x80\x80\x80\x00\x63"_b), bad, "int operand too long"},
        {with_bytecode("\x2e\x04\x63"), bad, "slice of 4"},
        {with_bytecode("\x2f\x03\x63"), bad, "comprehension kind 3"},
        {with_bytecode("\x00"_b), bad, "not an opcode"},
        {with_bytecode("\x51\xfa"), bad, "not an opcode at the end"},
        {with_bytecode("\x11"), bad, "operand cut off"},
        {with_bytecode("\x42\xc0"), bad, "long jump cut off"},
        {with_bytecode("\x42\x40\x51\x63"), ok, "jump by 0"},
        {with_bytecode("\x42\x42\x51\x63"), ok, "jump to the end"},
        {with_bytecode("\x42\x43\x51\x63"), bad, "jump past the end"},
        {with_bytecode("\x42\x3d\x51\x63"), bad, "jump before the start"},
        {with_bytecode("\x42\x41\x11\x00\x51\x63"_b), bad, "jump into an operand"},
        {with_bytecode("\x48\x01\x11\x00\x51\x63"_b), bad, "handler inside an instruction"},
        {with_bytecode("\x40\x41\x01\x51\x63"), ok, "unwinding jump over its count"},
        {bad_line_table, bad, "line table entry cut off"},
        {arg_name_out_of_range, bad, "argument name past the table"},
        {too_many_args, bad, "more arguments than slots"},
        {defaults_over_args, bad, "more defaults than arguments"},
        {no_state, bad, "no state"},
    };
    // The blocks are loaded but not run. Some of the accepted ones, such as the jump to the very
    // end, are there only to show where the loader's limits lie.
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(minimal_file(c.block)), c.want) << c.what;
    }

    // Preludes whose sizes do not fit the block.
    std::string code = code_block(block_t());
    // Written as raw bytes because code_block cannot make sizes that disagree with the contents.
    // raw_code still records the true total length, so the fault lies inside the block.
    struct {
        std::string code;
        const char *what;
    } raw_cases[] = {
        {std::string("\x80\x80\x80", 3), "signature runs off the block"},
        {std::string(40, '\x80') + "\x00\x02\x00\x51\x63"_b, "signature longer than any encoder writes"},
        {std::string("\x00\x7e\x00\x51\x63", 5), "code information larger than the block"},
        {std::string("\x00\x83", 2), "sizes run off the block"},
        {std::string("\x00\x03\x00\x51\x63", 5) /* one cell */ , "cell past the bytecode"},
    };
    for (const auto &c : raw_cases) {
        std::string f = file_of({qstr_text("m.py")}, {}, raw_code(c.code));
        std::string got = load_error(f);
        EXPECT_EQ(got, bad) << c.what;
    }
    // Kinds other than bytecode.
    EXPECT_EQ(load_error(file_of({qstr_text("m.py")}, {}, uint_bytes((code.size() << 3) | 1) + code)), bad);
    // The kind is bytecode this time, but the length is 0, which leaves no room even for a
    // prelude.
    EXPECT_EQ(load_error(file_of({qstr_text("m.py")}, {}, uint_bytes(0))), bad);
}

TEST_F(Kyv, ClosuresAndChildren) {
    // A child that takes one cell: its first argument slot is named "*".
    block_t child;
    child.n_state = 1;
    child.n_pos = 1;
    // The function's name is index 0 and its argument's name is index 1, the "*" entry of the
    // table below. That name is what lets the bytecode read slot 0 as a cell although the cells
    // list is empty.
    child.info = std::string("\x00\x01", 2);
    child.bytecode = "\x25\x00\x63"_b;
    std::string child_rc = raw_code(code_block(child));
    std::vector<std::string> qstrs = {qstr_text("m.py"), uint_bytes((KY_QSTR__star_ << 1) | 1)};
    // The parent's code pushes values with 51 to stand for the cells, then 20 makes a closure from
    // a child index and a cell count. Only child 0 with one cell matches. Refused are 32, which
    // makes a plain function with no cells, a count of 2, and child index 1.
    auto parent = [&](const std::string &bc) {
        block_t b;
        b.n_state = 3;
        b.bytecode = bc;
        return file_of(qstrs, {}, raw_code(code_block(b), {child_rc}));
    };
    EXPECT_EQ(load_error(parent(std::string("\x51\x20\x00\x01\x59\x51\x63", 7))), "");
    EXPECT_EQ(load_error(parent(std::string("\x32\x00\x59\x51\x63", 5))), "ValueError: incompatible .kyv file");
    EXPECT_EQ(load_error(parent(std::string("\x51\x51\x20\x00\x02\x59\x51\x63", 8))),
              "ValueError: incompatible .kyv file");
    EXPECT_EQ(load_error(parent(std::string("\x51\x20\x01\x01\x59\x51\x63", 7))),
              "ValueError: incompatible .kyv file");
}

TEST_F(Kyv, DeepNestingRaisesInsteadOfOverflowing) {
    // A C stack small enough that the test heap holds what fits on it.
    ky_stack_set_limit(ky_stack_usage() + 32 * 1024);
    const size_t depth = 200000;
    std::string tuples;
    // Each level is two bytes, a tuple tag and a count of one, so the text stays at about 400 KB
    // while the reader would have to recurse 200,000 deep. The tag after the loop fills the
    // innermost tuple.
    for (size_t i = 0; i < depth; i++) {
        tuples += "\x0a\x01";
    }
    tuples += "\x01";
    EXPECT_EQ(load_error(minimal_file(block_t(), {tuples})).substr(0, 12), "RuntimeError");

    // Raw codes nested as deep: each the only child of the one before.
    std::string code = code_block(block_t());
    // An only child is the last thing in its parent's raw code, so nesting is just this prefix
    // repeated with a childless raw code at the end. Calling raw_code for each level would copy
    // the whole string again every time.
    std::string prefix = uint_bytes((code.size() << 3) | 4) + code + uint_bytes(1);
    std::string nested;
    nested.reserve(depth * prefix.size() + 16);
    for (size_t i = 0; i < depth; i++) {
        nested += prefix;
    }
    nested += raw_code(code);
    EXPECT_EQ(load_error(file_of({qstr_text("m.py")}, {}, nested)).substr(0, 12), "RuntimeError");
    // Sets a roomy limit again, so that the small one does not stay in force after this test. The
    // checks above are EXPECTs, so this line is reached even if one of them fails.
    ky_stack_set_limit(512 * 1024);
}

// A reader over a string that counts how often it was closed.
struct counting_reader_t {
    const std::string *data;
    size_t pos;
    int closes;
};

ky_uint_t counting_readbyte(void *p) {
    counting_reader_t *r = static_cast<counting_reader_t *>(p);
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into large values that
    // are no bytes. At the end pos stays put, so further reads give the end marker again.
    return r->pos < r->data->size() ? (uint8_t)(*r->data)[r->pos++] : KY_READER_EOF;
}

void counting_close(void *p) {
    static_cast<counting_reader_t *>(p)->closes++;
}

TEST_F(Kyv, TheReaderIsClosedOnceWhateverHappens) {
    std::string good = compile_kyv("def f():\n    return 1\n");
    std::string truncated = good.substr(0, good.size() / 2);
    std::string parent = "K" + good.substr(1);
    // The three files leave the loader at different points: after a full load, in the middle of
    // the contents, and at the first header byte. The state is created outside the run so that its
    // count can still be read after an exception.
    for (const std::string *data : {&good, &truncated, &parent}) {
        counting_reader_t state = {data, 0, 0};
        ky_reader_t reader = {&state, counting_readbyte, counting_close};
        interp::raised_t r = interp::run([&] {
            ky_module_context_t context;
            memset(&context, 0, sizeof(context));
            context.module.globals = ky_globals_get();
            ky_compiled_module_t cm = {&context, nullptr};
            ky_raw_code_load(&reader, &cm);
        });
        EXPECT_EQ(state.closes, 1) << r.type << " " << r.message;
        // Compares addresses to tell which file this is: only the good one may load without an
        // exception, which also shows that the other two really took the failing paths.
        EXPECT_EQ(r.type.empty(), data == &good);
    }
}

}  // namespace
