// The compiler: bytecode of representative functions (through the
// disassembler), identifier resolution, compile errors, compiled code run by
// the interpreter, and robustness against mangled sources.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

// Print callback for ky_print_t, with the target string passed as data. The length is given, so
// the text need not end in a zero byte.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// The outcome of one compilation. On success dis holds the listing and raised.type is empty; after
// an exception line and block come from its traceback and stay 0 and "" if there is none.
struct compiled_t {
    std::string dis;
    interp::raised_t raised;
    size_t line = 0;
    std::string block;
};

// Compiles src and disassembles every scope, or records what was raised with
// the line and scope name of its traceback entry.
compiled_t compile(const char *src, bool is_repl = false, ky_parse_input_kind_t kind = KY_PARSE_FILE_INPUT) {
    compiled_t r;
    std::string *out = &r.dis;
    // Lexing, parsing and compiling can each raise, so all of it runs inside interp::run, which
    // hands the exception back as a value instead of letting it leave this function.
    r.raised = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        ky_parse_tree_t tree = ky_parse(lex, kind);
        // The raw code refers to names and constants by number. The context owns the tables for
        // them, so the disassembler below needs the same context the compiler filled.
        ky_module_context_t *context = m_new(ky_module_context_t, 1);
        ky_raw_code_t *rc = ky_compile_to_raw_code(&tree, qstr_from_str("<test>"), is_repl, context);
        ky_print_t print = {out, append_to_string};
        ky_bytecode_print(&print, rc, &context->constants, true);
    });
    if (!r.raised.type.empty()) {
        size_t n;
        size_t *values;
        ky_obj_exception_get_traceback(r.raised.exc, &n, &values);
        // A traceback entry takes three values, of which the second is the line and the third the
        // scope name as a qstr. With fewer than three, line and block keep their defaults and a
        // test that expects a position fails.
        if (n >= 3) {
            r.line = values[1];
            r.block = qstr_str(values[2]);
        }
    }
    return r;
}

// Runs src as a module and returns the repr of its global r.
std::string run_module(const char *src, interp::raised_t *raised) {
    // Stays empty when anything below raises, so callers look at raised before they trust the
    // text.
    std::string out;
    *raised = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        ky_parse_tree_t tree = ky_parse(lex, KY_PARSE_FILE_INPUT);
        ky_obj_t fun = ky_compile(&tree, qstr_from_str("<test>"), false);
        ky_call_function_0(fun);
        // Looked up after the module body has run. A source that never assigns r ends in an
        // exception here, recorded in raised like any other.
        ky_obj_t r = ky_load_name(qstr_from_str("r"));
        ky_print_t print = {&out, append_to_string};
        ky_obj_print_helper(&print, r, PRINT_REPR);
    });
    return out;
}

// The disassembly of the scope named name: from its header line to the next
// header.
std::string scope_dis(const std::string &dis, const std::string &name) {
    // The colon is part of the search, so asking for f does not find a scope called foo.
    size_t start = dis.find("fun " + name + ":");
    if (start == std::string::npos) {
        return "";
    }
    // Starting four characters on skips this header's own "fun ". Inner scopes are printed after
    // their parent's instructions, so the cut at the next header leaves their code out: for outer
    // in the closure example it ends just before inner.
    size_t end = dis.find("fun ", start + 4);
    return dis.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Adds nothing to the base; it gives the tests below their fixture name and an interpreter to
// compile in.
class Compile : public interp::Instance {};

// The whole listing is compared as one string, so any change in offsets, numbering or layout shows
// up here; the fragment tests further down are the looser kind.
struct bytecode_case_t {
    const char *src;
    const char *dis;
};

// Whole code blocks: prelude numbers, argument names, cells, line table and
// instructions of every scope.
TEST_F(Compile, RepresentativeFunctions) {
    const bytecode_case_t cases[] = {
        // Keyword-only parameters come before *args, so c (the last plain
        // parameter) swaps places with args: a 0, c 1, b 2, args 3, kw 4.
        {"def f(a, *args, b, c, **kw):\n    return kw\n",
         "fun <module>: n_state=1 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "  args:\n  cells:\n  lines:\n"
         "  0000 MAKE_FUNCTION child=0\n  0002 STORE_NAME f\n  0004 LOAD_CONST_NONE\n  0005 RETURN_VALUE\n"
         "  fun f: n_state=6 n_exc_stack=0 flags=0x06 n_pos_args=1 n_kwonly_args=2 n_def_pos_args=0\n"
         "    args: a c b\n    cells:\n    lines: 0:2\n"
         "    0000 LOAD_FAST_MULTI 4\n    0001 RETURN_VALUE\n"},
        // A captured local is a cell numbered after the plain locals; the
        // inner function takes it in a leading free slot named "*".
        {"def outer():\n    x = 1\n    def inner():\n        return x\n    return inner\n",
         "fun <module>: n_state=1 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "  args:\n  cells:\n  lines:\n"
         "  0000 MAKE_FUNCTION child=0\n  0002 STORE_NAME outer\n  0004 LOAD_CONST_NONE\n  0005 RETURN_VALUE\n"
         "  fun outer: n_state=3 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "    args:\n    cells: 1\n    lines: 0:2 3:3 8:5\n"
         "    0000 LOAD_CONST_SMALL_INT_MULTI 1\n    0001 STORE_DEREF 1\n    0003 LOAD_FAST_MULTI 1\n"
         "    0004 MAKE_CLOSURE child=0 n=1\n    0007 STORE_FAST_MULTI 0\n    0008 LOAD_FAST_MULTI 0\n"
         "    0009 RETURN_VALUE\n"
         "    fun inner: n_state=2 n_exc_stack=0 flags=0x00 n_pos_args=1 n_kwonly_args=0 n_def_pos_args=0\n"
         "      args: *\n      cells:\n      lines: 0:4\n"
         "      0000 LOAD_DEREF 0\n      0002 RETURN_VALUE\n"},
        // A chained comparison keeps the middle operand; a[i] += 1 evaluates
        // a and i once.
        {"def f(a, b, c):\n    if a < b < c:\n        return 1\n    a[b] += 1\n",
         "fun <module>: n_state=1 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "  args:\n  cells:\n  lines:\n"
         "  0000 MAKE_FUNCTION child=0\n  0002 STORE_NAME f\n  0004 LOAD_CONST_NONE\n  0005 RETURN_VALUE\n"
         "  fun f: n_state=7 n_exc_stack=0 flags=0x00 n_pos_args=3 n_kwonly_args=0 n_def_pos_args=0\n"
         "    args: a b c\n    cells:\n    lines: 0:2 15:3 17:4\n"
         "    0000 LOAD_FAST_MULTI 0\n    0001 LOAD_FAST_MULTI 1\n    0002 DUP_TOP\n    0003 ROT_THREE\n"
         "    0004 BINARY_OP_MULTI LESS\n    0005 JUMP_IF_FALSE_OR_POP -> 0011\n    0007 LOAD_FAST_MULTI 2\n"
         "    0008 BINARY_OP_MULTI LESS\n    0009 JUMP -> 0013\n    0011 ROT_TWO\n    0012 POP_TOP\n"
         "    0013 POP_JUMP_IF_FALSE -> 0017\n    0015 LOAD_CONST_SMALL_INT_MULTI 1\n    0016 RETURN_VALUE\n"
         "    0017 LOAD_FAST_MULTI 0\n    0018 LOAD_FAST_MULTI 1\n    0019 DUP_TOP_TWO\n    0020 LOAD_SUBSCR\n"
         "    0021 LOAD_CONST_SMALL_INT_MULTI 1\n    0022 BINARY_OP_MULTI INPLACE_ADD\n    0023 ROT_THREE\n"
         "    0024 STORE_SUBSCR\n    0025 LOAD_CONST_NONE\n    0026 RETURN_VALUE\n"},
        // break inside try inside for unwinds one handler and drops the
        // iterator; continue from an except-as clause also leaves its
        // clean-up block; the name is unbound after the handler.
        {"for x in y:\n    try:\n        break\n    except E as e:\n        continue\n",
         "fun <module>: n_state=10 n_exc_stack=2 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "  args:\n  cells:\n  lines: 7:2 9:3 22:5\n"
         "  0000 LOAD_NAME y\n  0002 GET_ITER_STACK\n  0003 FOR_ITER -> 0036\n  0005 STORE_NAME x\n"
         "  0007 SETUP_EXCEPT -> 0012\n  0009 UNWIND_JUMP -> 0036 depth=1 pop_iter\n  0012 DUP_TOP\n"
         "  0013 LOAD_NAME E\n  0015 BINARY_OP_MULTI EXCEPTION_MATCH\n  0016 POP_JUMP_IF_FALSE -> 0033\n"
         "  0018 STORE_NAME e\n  0020 SETUP_FINALLY -> 0025\n  0022 UNWIND_JUMP -> 0003 depth=2\n"
         "  0025 LOAD_CONST_NONE\n  0026 STORE_NAME e\n  0028 DELETE_NAME e\n  0030 END_FINALLY\n"
         "  0031 POP_EXCEPT_JUMP -> 0034\n  0033 END_FINALLY\n  0034 JUMP -> 0003\n"
         "  0036 LOAD_CONST_NONE\n  0037 RETURN_VALUE\n"},
        // The star mask counts the class body function and the name; super()
        // in a method loads the class cell and the first parameter.
        {"class C(*bases):\n    def f(self):\n        return super().f(x)\n",
         "fun <module>: n_state=5 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "  args:\n  cells:\n  lines:\n"
         "  0000 LOAD_BUILD_CLASS\n  0001 MAKE_FUNCTION child=0\n  0003 LOAD_CONST_STRING C\n"
         "  0005 LOAD_NAME bases\n  0007 LOAD_CONST_SMALL_INT_MULTI 4\n  0008 CALL_FUNCTION_VAR_KW n_pos=3 n_kw=0\n"
         "  0010 STORE_NAME C\n  0012 LOAD_CONST_NONE\n  0013 RETURN_VALUE\n"
         "  fun C: n_state=2 n_exc_stack=0 flags=0x00 n_pos_args=0 n_kwonly_args=0 n_def_pos_args=0\n"
         "    args:\n    cells: 0\n    lines: 8:2\n"
         "    0000 LOAD_NAME __name__\n    0002 STORE_NAME __module__\n    0004 LOAD_CONST_STRING C\n"
         "    0006 STORE_NAME __qualname__\n    0008 LOAD_FAST_MULTI 0\n    0009 MAKE_CLOSURE child=0 n=1\n"
         "    0012 STORE_NAME f\n    0014 LOAD_FAST_MULTI 0\n    0015 RETURN_VALUE\n"
         "    fun f: n_state=5 n_exc_stack=0 flags=0x00 n_pos_args=2 n_kwonly_args=0 n_def_pos_args=0\n"
         "      args: * self\n      cells:\n      lines: 0:3\n"
         "      0000 LOAD_GLOBAL super\n      0002 LOAD_DEREF 0\n      0004 LOAD_FAST_MULTI 1\n"
         "      0005 LOAD_SUPER_METHOD f\n      0007 LOAD_GLOBAL x\n      0009 CALL_METHOD n_pos=1 n_kw=0\n"
         "      0011 RETURN_VALUE\n"},
    };
    for (const bytecode_case_t &c : cases) {
        compiled_t r = compile(c.src);
        // EXPECT rather than ASSERT lets the remaining cases run after a failure; the source is
        // printed to identify the case.
        EXPECT_EQ(r.raised.type, "") << c.src << r.raised.message;
        EXPECT_EQ(r.dis, c.dis) << c.src;
    }
}

// For checks that care about a few instructions only. The lists inside are backed by temporaries
// that live until the end of the check_fragments call they are written in, so cases must not be
// kept for later use.
struct fragment_case_t {
    const char *src;
    const char *scope;
    // Instruction lines of that scope, in order (other lines may come in
    // between); a line starting with '!' must not appear at all.
    std::initializer_list<const char *> lines;
};

// Where an instruction line (or its start, up to a space) appears in dis at
// or after pos.
size_t find_line(const std::string &dis, const std::string &line, size_t pos) {
    for (;;) {
        // The space in front makes the match start at a word, and the returned position is that of
        // this space, one before the text itself.
        size_t at = dis.find(" " + line, pos);
        if (at == std::string::npos) {
            return at;
        }
        // What follows the match decides whether it is a whole word. "LOAD_CONST_SMALL_INT" must
        // not match "LOAD_CONST_SMALL_INT_MULTI", where the next character is '_'. The end of the
        // string counts as a line end.
        char after = at + 1 + line.size() < dis.size() ? dis[at + 1 + line.size()] : '\n';
        if (after == '\n' || after == ' ') {
            return at;
        }
        // One step past the rejected match is enough to find the next one and keeps the loop
        // moving forward.
        pos = at + 1;
    }
}

// Checks that the lines appear in order in the scope's disassembly.
void check_fragments(const std::initializer_list<fragment_case_t> &cases, bool is_repl = false,
                     ky_parse_input_kind_t kind = KY_PARSE_FILE_INPUT) {
    // Each case compiles its source afresh, so the same source may appear several times to look at
    // different scopes.
    for (const fragment_case_t &c : cases) {
        compiled_t r = compile(c.src, is_repl, kind);
        // A fatal assertion returns from this helper, not from the calling test: the other cases
        // of this call are skipped, but a later check_fragments call in the same test still runs.
        ASSERT_EQ(r.raised.type, "") << c.src << r.raised.message;
        std::string dis = scope_dis(r.dis, c.scope);
        ASSERT_NE(dis, "") << c.src << " has no scope " << c.scope << "\n" << r.dis;
        size_t pos = 0;
        for (const char *line : c.lines) {
            // Forbidden lines are searched from the start of the scope whatever their place in the
            // list, and they leave pos alone. They can stand anywhere among the expected lines.
            if (line[0] == '!') {
                EXPECT_EQ(find_line(dis, line + 1, 0), std::string::npos) << c.src << ": " << line << "\n" << dis;
                continue;
            }
            size_t at = find_line(dis, line, pos);
            EXPECT_NE(at, std::string::npos) << c.src << ": " << line << "\n" << dis;
            // After a missing line pos stays put, so the lines that follow are still looked for
            // from the last match and are not reported just because of the first failure.
            if (at != std::string::npos) {
                // Moving past the match means that a line listed twice needs two instructions, as
                // with the two LOAD_CONST_NONE expected for x[::2].
                pos = at + 1;
            }
        }
    }
}

TEST_F(Compile, IdentifierResolution) {
    // A cell is passed on and read by different instructions. LOAD_FAST_MULTI pushes the cell
    // itself for MAKE_CLOSURE, whose n is the number of cells taken, while LOAD_DEREF and
    // STORE_DEREF work on the value inside it. In the a, b, c chain, b therefore shows
    // LOAD_FAST_MULTI 0 and c shows LOAD_DEREF 0. The depth of STORE_COMP counts stack entries
    // down to the container: an iterator takes four, so one loop with its item gives 4 + 1 = 5 and
    // two loops give 8 + 1 = 9.
    check_fragments({
        // A function reads a module name it never assigns as a global; the
        // module and a class body use name lookups for the same name.
        {"x = 1\ndef f():\n    return x\n", "f", {"LOAD_GLOBAL x"}},
        {"x = 1\nclass C:\n    y = x\n", "C", {"LOAD_NAME x", "STORE_NAME y"}},
        {"x = 1\nprint(x)\n", "<module>", {"STORE_NAME x", "LOAD_NAME print", "LOAD_NAME x"}},
        // Three nested functions: the middle one passes the variable through
        // as a free variable of its own.
        {"def a():\n    v = 1\n    def b():\n        def c():\n            return v\n        return c\n    return b\n",
         "b", {"args: *", "LOAD_FAST_MULTI 0", "MAKE_CLOSURE child=0 n=1"}},
        {"def a():\n    v = 1\n    def b():\n        def c():\n            return v\n        return c\n    return b\n",
         "c", {"LOAD_DEREF 0"}},
        // Closures over a loop variable share its cell.
        {"def f():\n    fs = []\n    for i in r:\n        fs.append(lambda: i)\n", "f",
         {"STORE_DEREF 1", "LOAD_FAST_MULTI 1", "MAKE_CLOSURE child=0 n=1"}},
        // nonlocal chains: each level rebinds the outermost variable.
        {"def a():\n    x = 1\n    def b():\n        nonlocal x\n        def c():\n            nonlocal x\n            x = 3\n"
         "        x = 2\n        return c\n    return b\n",
         "c", {"LOAD_CONST_SMALL_INT_MULTI 3", "STORE_DEREF 0"}},
        {"def a():\n    x = 1\n    def b():\n        nonlocal x\n        def c():\n            nonlocal x\n            x = 3\n"
         "        x = 2\n        return c\n    return b\n",
         "b", {"LOAD_CONST_SMALL_INT_MULTI 2", "STORE_DEREF 0"}},
        // A method never closes over a class body's names.
        {"def f():\n    x = 1\n    class C:\n        x = 2\n        def g(self):\n            return x\n", "g",
         {"LOAD_GLOBAL x", "!LOAD_DEREF 0"}},
        // But a class body that only reads a function's variable passes it on.
        {"def f():\n    x = 1\n    class C:\n        y = x\n        def g(self):\n            return x\n", "g",
         {"LOAD_DEREF 0"}},
        {"def f():\n    x = 1\n    class C:\n        y = x\n        def g(self):\n            return x\n", "C",
         {"LOAD_DEREF 0", "STORE_NAME y"}},
        // global: explicit global operations in the function.
        {"def f():\n    global g\n    g = 1\n    del g\n", "f", {"STORE_GLOBAL g", "DELETE_GLOBAL g"}},
        // Comprehensions: the target binds in the comprehension; := binds in
        // the enclosing function (a cell) or, at module level, a global.
        {"def f(r):\n    [y := i for i in r]\n    return y\n", "<listcomp>",
         {"STORE_FAST_MULTI 2", "LOAD_FAST_MULTI 2", "DUP_TOP", "STORE_DEREF 0"}},
        {"def f(r):\n    [y := i for i in r]\n    return y\n", "f", {"cells: 1", "LOAD_DEREF 1"}},
        {"[y := i for i in r]\n", "<listcomp>", {"STORE_GLOBAL y"}},
        {"def f(x):\n    return [x + i for i in r]\n", "<listcomp>",
         {"args: * ", "LOAD_DEREF 0", "STORE_COMP list depth=5"}},
        // Two loops: the list is below two iterator buffers.
        {"[(x, y) for x in a for y in b]\n", "<listcomp>", {"STORE_COMP list depth=9"}},
        // The class cell exists only when a method needs it.
        {"class C:\n    def f(self):\n        return __class__\n", "C", {"cells: 0", "LOAD_FAST_MULTI 0", "RETURN_VALUE"}},
        {"class C:\n    def f(self):\n        pass\n", "C", {"cells:", "!cells: 0", "LOAD_CONST_NONE", "RETURN_VALUE"}},
        // The class body's own uses of __class__ are name lookups.
        {"class C:\n    __class__ = 1\n    def f(self):\n        super()\n", "C", {"STORE_NAME __class__"}},
    });
}

TEST_F(Compile, StatementForms) {
    // Several forms are lowered to others. Deleting an attribute or item is a store of NULL, hence
    // the LOAD_NULL and rotation before STORE_ATTR. A range loop becomes a counter on the stack,
    // compared with LESS, or with MORE for a negative constant step. That form needs plain
    // arguments and a nonzero step: a keyword, a star argument or step 0 goes through a real range
    // call, which then handles the arguments at run time. The number loaded first for a relative
    // import is its count of leading dots, 3 for "...m".
    check_fragments({
        // x, y = y, x rotates; three items go through a tuple.
        {"x, y = y, x\n", "<module>", {"LOAD_NAME y", "LOAD_NAME x", "ROT_TWO", "STORE_NAME x", "STORE_NAME y",
                                       "!BUILD_TUPLE 2"}},
        {"x, y, z = z, y, x\n", "<module>", {"BUILD_TUPLE 3", "UNPACK_SEQUENCE 3"}},
        {"a, *b, c = d\n", "<module>", {"UNPACK_EX left=1 right=1", "STORE_NAME a", "STORE_NAME b", "STORE_NAME c"}},
        {"t = u = 3\n", "<module>", {"DUP_TOP", "STORE_NAME t", "STORE_NAME u"}},
        {"a.b += 1\n", "<module>", {"DUP_TOP", "LOAD_ATTR b", "BINARY_OP_MULTI INPLACE_ADD", "ROT_TWO", "STORE_ATTR b"}},
        {"del a.b, c[1]\n", "<module>", {"LOAD_NULL", "ROT_TWO", "STORE_ATTR b", "LOAD_NULL", "ROT_THREE",
                                         "STORE_SUBSCR"}},
        // while 0 emits no loop but keeps its else; while 1 tests nothing.
        {"while 0:\n    x()\nelse:\n    y()\n", "<module>", {"!LOAD_NAME x", "LOAD_NAME y"}},
        {"while 1:\n    x()\n", "<module>", {"LOAD_NAME x", "JUMP -> 0000", "!POP_JUMP_IF_TRUE -> 0000"}},
        // range loops: the special form counts on the stack.
        {"for i in range(10, 0, -2):\n    pass\n", "<module>",
         {"LOAD_CONST_SMALL_INT_MULTI 10", "DUP_TOP", "STORE_NAME i", "LOAD_CONST_SMALL_INT_MULTI -2",
          "BINARY_OP_MULTI INPLACE_ADD", "LOAD_CONST_SMALL_INT_MULTI 0", "BINARY_OP_MULTI MORE", "!GET_ITER_STACK"}},
        {"for i in range(n):\n    pass\n", "<module>",
         {"LOAD_NAME n", "LOAD_CONST_SMALL_INT_MULTI 0", "DUP_TOP_TWO", "ROT_TWO", "BINARY_OP_MULTI LESS",
          "POP_TOP", "POP_TOP", "!LOAD_NAME range"}},
        {"for i in range(n, step=2):\n    pass\n", "<module>", {"LOAD_NAME range", "GET_ITER_STACK"}},
        {"for i in range(*a):\n    pass\n", "<module>", {"LOAD_NAME range", "GET_ITER_STACK"}},
        {"for i in range(0, 10, 0):\n    pass\n", "<module>", {"LOAD_NAME range", "GET_ITER_STACK"}},
        // Constant statements compile to nothing.
        {"'doc'\n1\n", "<module>", {"!LOAD_CONST_STRING doc", "LOAD_CONST_NONE", "RETURN_VALUE"}},
        // The bytecode decorator is accepted and emits nothing.
        {"@kyvern.bytecode\ndef f():\n    pass\n", "<module>", {"!LOAD_NAME kyvern", "MAKE_FUNCTION child=0",
                                                              "STORE_NAME f"}},
        {"@a.b(1)\n@c\ndef f():\n    pass\n", "<module>",
         {"LOAD_NAME a", "LOAD_ATTR b", "CALL_FUNCTION n_pos=1 n_kw=0", "LOAD_NAME c", "MAKE_FUNCTION child=0",
          "CALL_FUNCTION n_pos=1 n_kw=0", "CALL_FUNCTION n_pos=1 n_kw=0", "STORE_NAME f"}},
        {"import a.b.c as d\nimport e.f\n", "<module>",
         {"IMPORT_NAME a.b.c", "LOAD_ATTR b", "LOAD_ATTR c", "STORE_NAME d", "IMPORT_NAME e.f", "STORE_NAME e"}},
        {"from ...m import (x as y, z,)\n", "<module>",
         {"LOAD_CONST_SMALL_INT_MULTI 3", "LOAD_CONST_STRING x", "LOAD_CONST_STRING z", "BUILD_TUPLE 2",
          "IMPORT_NAME m", "IMPORT_FROM x", "STORE_NAME y", "IMPORT_FROM z", "STORE_NAME z", "POP_TOP"}},
        {"from . import *\n", "<module>", {"LOAD_CONST_SMALL_INT_MULTI 1", "LOAD_CONST_STRING *", "IMPORT_STAR"}},
        {"assert x, 'm'\n", "<module>", {"POP_JUMP_IF_TRUE", "LOAD_GLOBAL AssertionError", "CALL_FUNCTION n_pos=1 n_kw=0",
                                         "RAISE_OBJ"}},
        {"with a as b, c:\n    pass\n", "<module>",
         {"SETUP_WITH", "STORE_NAME b", "SETUP_WITH", "POP_TOP", "WITH_CLEANUP", "END_FINALLY", "WITH_CLEANUP",
          "END_FINALLY"}},
        {"async def f():\n    async with a as b:\n        pass\n", "f",
         {"LOAD_METHOD __aenter__", "YIELD_FROM", "SETUP_FINALLY", "LOAD_GLOBAL BaseException",
          "LOAD_METHOD __aexit__", "END_FINALLY"}},
        {"async def f():\n    async for x in y:\n        await x\n", "f",
         {"LOAD_METHOD __aiter__", "SETUP_EXCEPT", "LOAD_METHOD __anext__", "LOAD_GLOBAL StopAsyncIteration",
          "LOAD_METHOD __await__", "YIELD_FROM"}},
        {"raise E from e\n", "<module>", {"RAISE_FROM"}},
    });
    compiled_t r = compile("async def f():\n    pass\n");
    // The flags are in the header line, which scope_dis includes. The body awaits nothing, so the
    // flags must come from the async keyword itself.
    EXPECT_NE(scope_dis(r.dis, "f").find("flags=0x11"), std::string::npos) << r.dis;
}

TEST_F(Compile, ExpressionForms) {
    // The star mask has one bit for each positional argument, set where it is starred: f(*a, *b,
    // **k) gives 1 + 2 = 3, and the ** mapping is passed as a keyword pair whose key is NULL,
    // counted in n_kw=1. In a dict comprehension key and value both lie above the iterator's four
    // entries, so the depth is 4 + 2 = 6. The integers 48 and -17 need the form with a separate
    // operand, while small ones such as 2 are packed into the opcode by the _MULTI form.
    check_fragments({
        {"f(*a, *b, **k)\n", "<module>",
         {"LOAD_NULL", "LOAD_NAME k", "LOAD_CONST_SMALL_INT_MULTI 3", "CALL_FUNCTION_VAR_KW n_pos=2 n_kw=1"}},
        {"f(1, x=2)\n", "<module>", {"LOAD_CONST_STRING x", "CALL_FUNCTION n_pos=1 n_kw=1"}},
        {"o.m(1)\n", "<module>", {"LOAD_METHOD m", "CALL_METHOD n_pos=1 n_kw=0"}},
        {"OrderedDict({'b': 1, 'a': 2})\n", "<module>",
         {"LOAD_NAME OrderedDict", "CALL_FUNCTION n_pos=0 n_kw=0", "LOAD_CONST_STRING b", "STORE_MAP",
          "LOAD_CONST_STRING a", "STORE_MAP", "!BUILD_MAP 2"}},
        {"OrderedDict({1, 2})\n", "<module>", {"BUILD_SET 2", "CALL_FUNCTION n_pos=1 n_kw=0"}},
        {"{}\n{1: 2}\n{1, x}\n", "<module>", {"BUILD_MAP 0", "BUILD_MAP 1", "STORE_MAP", "BUILD_SET 2"}},
        {"x[1:2:]\n", "<module>", {"BUILD_SLICE 2", "!BUILD_SLICE 3"}},
        {"x[::2]\n", "<module>", {"LOAD_CONST_NONE", "LOAD_CONST_NONE", "LOAD_CONST_SMALL_INT_MULTI 2", "BUILD_SLICE 3"}},
        {"x[a, b]\n", "<module>", {"BUILD_TUPLE 2", "LOAD_SUBSCR"}},
        {"a not in b\n", "<module>", {"BINARY_OP_MULTI IN", "UNARY_OP_MULTI NOT"}},
        {"a is not b\n", "<module>", {"BINARY_OP_MULTI IS", "UNARY_OP_MULTI NOT"}},
        {"x = a if c else b\n", "<module>", {"LOAD_NAME c", "POP_JUMP_IF_FALSE", "LOAD_NAME a", "JUMP", "LOAD_NAME b"}},
        {"x = a or b and c\n", "<module>", {"JUMP_IF_TRUE_OR_POP", "JUMP_IF_FALSE_OR_POP"}},
        {"x = -a ** ~b\n", "<module>", {"UNARY_OP_MULTI INVERT", "BINARY_OP_MULTI POWER", "UNARY_OP_MULTI NEGATIVE"}},
        {"x = (y := 3)\n", "<module>", {"DUP_TOP", "STORE_NAME y", "STORE_NAME x"}},
        {"g = (x for x in a)\n", "<module>", {"MAKE_FUNCTION child=0", "LOAD_NAME a", "GET_ITER",
                                              "CALL_FUNCTION n_pos=1 n_kw=0"}},
        {"g = (x for x in a)\n", "<genexpr>", {"LOAD_NULL", "LOAD_FAST_MULTI 0", "LOAD_NULL", "LOAD_NULL", "FOR_ITER",
                                               "YIELD_VALUE", "POP_TOP", "LOAD_CONST_NONE"}},
        {"d = {k: v for k, v in a}\n", "<dictcomp>", {"LOAD_FAST_MULTI 2", "LOAD_FAST_MULTI 1",
                                                      "STORE_COMP dict depth=6"}},
        {"[x for x in range(3) if x]\n", "<module>", {"LOAD_NAME range", "CALL_FUNCTION n_pos=1 n_kw=0",
                                                      "CALL_FUNCTION n_pos=1 n_kw=0"}},
        {"[x for x in range(3) if x]\n", "<listcomp>", {"GET_ITER_STACK", "POP_JUMP_IF_FALSE"}},
        // lambda: (yield) is a generator function returning None.
        {"f = lambda: (yield)\n", "<lambda>", {"LOAD_CONST_NONE", "YIELD_VALUE", "POP_TOP", "LOAD_CONST_NONE",
                                               "RETURN_VALUE"}},
        {"def f(a, b=1, *, c=2):\n    pass\n", "<module>",
         {"LOAD_CONST_SMALL_INT_MULTI 1", "BUILD_TUPLE 1", "BUILD_MAP 0", "LOAD_CONST_SMALL_INT_MULTI 2",
          "LOAD_CONST_STRING c", "STORE_MAP", "MAKE_FUNCTION_DEFARGS child=0"}},
        {"def f(a=1):\n    yield from g\n", "<module>", {"BUILD_TUPLE 1", "LOAD_NULL", "MAKE_FUNCTION_DEFARGS"}},
        {"def f(a=1):\n    yield from g\n", "f", {"GET_ITER", "LOAD_CONST_NONE", "YIELD_FROM"}},
        {"x = 48\ny = -17\nz = 'abc'\nw = ...\n", "<module>",
         {"LOAD_CONST_SMALL_INT 48", "LOAD_CONST_SMALL_INT -17",
          "LOAD_CONST_STRING abc", "LOAD_CONST_OBJ #0 Ellipsis"}},
    });
    // At the REPL a module-level expression statement prints its value.
    check_fragments({{"x + 1\n", "<module>", {"LOAD_NAME __repl_print__", "LOAD_NAME x", "BINARY_OP_MULTI ADD",
                                              "CALL_FUNCTION n_pos=1 n_kw=0", "POP_TOP"}},
                     {"def f():\n    g()\n", "f", {"!LOAD_GLOBAL __repl_print__"}}},
                    true, KY_PARSE_SINGLE_INPUT);
    // An eval input returns its value.
    check_fragments({{"x + 1", "<module>", {"LOAD_NAME x", "BINARY_OP_MULTI ADD", "RETURN_VALUE", "!LOAD_CONST_NONE"}}},
                    false, KY_PARSE_EVAL_INPUT);
}

// The position is part of the expectation, since users see it in the traceback: line is the source
// line counted from 1, and block the scope that was being compiled when the error was raised.
struct error_case_t {
    const char *src;
    const char *message;
    size_t line;
    const char *block;
};

TEST_F(Compile, SyntaxErrors) {
    // The block shows which scope detects an error. A repeated parameter name is found while
    // compiling f itself, but a missing default is found in the enclosing module, where default
    // values are evaluated. For a bare except that is not last, the line is that of the bare
    // clause, 3, not of the clause after it.
    const error_case_t cases[] = {
        {"1 = x\n", "can't assign to expression", 1, "<module>"},
        {"\n\n[x for x in y] = 1\n", "can't assign to expression", 3, "<module>"},
        {"x = 1\nf() += 1\n", "can't assign to expression", 2, "<module>"},
        {"a, *b, *c = d\n", "multiple *x in assignment", 1, "<module>"},
        {"del f()\n", "can't delete expression", 1, "<module>"},
        {"return 1\n", "'return' outside function", 1, "<module>"},
        {"class C:\n    return\n", "'return' outside function", 2, "C"},
        {"break\n", "'break'/'continue' outside loop", 1, "<module>"},
        {"for x in y:\n    def f():\n        continue\n", "'break'/'continue' outside loop", 3, "f"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", "default 'except' must be last", 3, "<module>"},
        {"def f():\n    from m import *\n", "import * not at module level", 2, "f"},
        {"def f():\n    async for x in y:\n        pass\n", "async for/with outside async function", 2, "f"},
        {"@kyvern.native\ndef f():\n    pass\n", "invalid kyvern decorator", 1, "<module>"},
        {"def f(a, a):\n    pass\n", "argument name reused", 1, "f"},
        {"def f(**k, a):\n    pass\n", "invalid syntax", 1, "f"},
        {"def f():\n    x = 1\n    global x\n", "identifier redefined as global", 3, "f"},
        {"def f(x):\n    global x\n", "identifier redefined as global", 2, "f"},
        {"def f():\n    global x\n    nonlocal x\n", "identifier redefined as nonlocal", 3, "f"},
        {"x = 1\ndef f():\n    nonlocal x\n", "no binding for nonlocal found", 3, "f"},
        {"def f():\n    class C:\n        nonlocal q\n", "no binding for nonlocal found", 3, "C"},
        {"nonlocal x\n", "can't declare nonlocal in outer code", 1, "<module>"},
        {"x = *a\n", "*x must be assignment target", 1, "<module>"},
        {"{1: 2, 3}\n", "expecting key:value for dict", 1, "<module>"},
        {"{1, 2: 3}\n", "expecting just a value for set", 1, "<module>"},
        {"def f():\n    super()\n", "super() can't find self", 2, "f"},
        {"f(a=1, 2)\n", "positional arg after keyword arg", 1, "<module>"},
        // A * argument may follow a keyword, a plain positional one may not.
        {"f(a=1, *b, c)\n", "positional arg after keyword arg", 1, "<module>"},
        {"f(**k, *a)\n", "* arg after **", 1, "<module>"},
        {"f(**k, a)\n", "positional arg after **", 1, "<module>"},
        {"f(1=2)\n", "LHS of keyword arg must be an id", 1, "<module>"},
        {"def f(a=1, b):\n    pass\n", "non-default argument follows default argument", 1, "<module>"},
        {"yield 1\n", "'yield' outside function", 1, "<module>"},
        {"[(yield) for x in y]\n", "'yield' outside function", 1, "<listcomp>"},
        {"async def f():\n    yield from g\n", "'yield from' inside async function", 2, "f"},
        {"await x\n", "'await' outside function", 1, "<module>"},
        // The star mask holds 30 positions.
        {"f(a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,*b)\n", "too many args", 1, "<module>"},
    };
    for (const error_case_t &c : cases) {
        // File input and no REPL mode, the defaults of compile(), apply to every row.
        compiled_t r = compile(c.src);
        EXPECT_EQ(r.raised.type, "SyntaxError") << c.src;
        EXPECT_EQ(r.raised.message, c.message) << c.src;
        // For an error raised without a traceback entry this compares with 0, so losing the
        // position is noticed as well as getting it wrong.
        EXPECT_EQ(r.line, c.line) << c.src;
        EXPECT_EQ(r.block, c.block) << c.src;
    }
    // The last position the mask can hold is fine.
    compiled_t r = compile("f(a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,*b)\n");
    // One plain argument fewer than in the failing row of the table, which moves *b into the
    // mask's last bit.
    EXPECT_EQ(r.raised.type, "") << r.raised.message;
}

// Counts past what an operand field holds are errors, not wrapped values.
TEST_F(Compile, OversizedCounts) {
    // 300 is past what one byte can count. Kept in a byte it would wrap to 300 - 256 = 44, and the
    // call would run with the wrong arguments instead of being refused.
    std::string call = "f(";
    for (int i = 0; i < 300; i++) {
        call += "1,";
    }
    call += ")\n";
    compiled_t r = compile(call.c_str());
    EXPECT_EQ(r.raised.type, "SyntaxError");
    EXPECT_EQ(r.raised.message, "too many args");
    EXPECT_EQ(r.line, 1u);

    // A cell beyond slot 255 cannot be named in the cell list.
    std::string big = "def f():\n";
    // Assigning the names makes them plain locals, and these are numbered before the cells. With
    // v0 to v299 in slots 0 to 299, c lands in slot 300.
    for (int i = 0; i < 300; i++) {
        big += "    v" + std::to_string(i) + " = 0\n";
    }
    // The lambda captures c and so turns it into a cell; without the capture f would have no entry
    // in its cell list at all.
    big += "    c = 1\n    return lambda: c\n";
    r = compile(big.c_str());
    EXPECT_EQ(r.raised.type, "SyntaxError");
    EXPECT_EQ(r.raised.message, "too many locals");
    // The fault lies in the function's own slots, so its name is reported, not that of the lambda
    // or the module.
    EXPECT_EQ(r.block, "f");
}

// Expected results are text, the repr of r, so a tuple or a bool can be compared the same way as a
// number.
struct run_case_t {
    const char *src;
    const char *r;
};

// Compiled code run by the interpreter: the value of the global r.
TEST_F(Compile, RunsAsPython) {
    // Results are built so that order shows in the digits. In the loop closure case all three
    // functions see i = 3 but keep their own j, and the newest is called first: 33, 32, 31 join to
    // 33032031. The generator gives 1, 2 and then None, since a for loop sends nothing in; None
    // counts as 7, hence 127. With break inside try, the finally clause still runs for i = 3, so r
    // is 123. In the counted loop 321 is negated by the else clause, which a loop without break
    // does reach.
    const run_case_t cases[] = {
        {"def f(a, b=2):\n    return a + b\nr = f(1)\n", "3"},
        {"def f(a, *args, b, c=3, **kw):\n    return (a, args, b, c)\nr = f(1, 2, b=4, d=5)\n", "(1, (2,), 4, 3)"},
        {"def f(a, b, *, c=5):\n    return a * 100 + b * 10 + c\nr = f(1, c=3, b=2)\n", "123"},
        // Closures made in a loop share the loop variable's cell; a default
        // value is taken when the function is made.
        {"def mk():\n    fs = ()\n    for i in (1, 2, 3):\n        def f(j=i):\n            return i * 10 + j\n"
         "        fs = (f, fs)\n    return fs\nr = 0\nt = mk()\nwhile t:\n    r = r * 1000 + t[0]()\n    t = t[1]\n",
         "33032031"},
        {"def outer():\n    x = 1\n    def mid():\n        def inner():\n            nonlocal x\n            x += 10\n"
         "            return x\n        return inner\n    return mid()\nr = outer()()\n",
         "11"},
        {"x = 5\ndef f():\n    x = 1\n    class C:\n        x = 2\n        def g(self):\n            return x\n"
         "    return C().g()\nr = f()\n",
         "5"},
        {"def f(n):\n    t = [y := i for i in (1, 2, n)]\n    return y\nr = f(4)\n", "4"},
        {"class A:\n    def get(self):\n        return __class__\nr = A().get() is A\n", "True"},
        {"class A:\n    def __init__(self):\n        self.v = 1\na = A()\na.v += 4\nr = a.v\n", "5"},
        {"def g():\n    yield 1\n    x = yield 2\n    yield x\nr = 0\nfor v in g():\n    r = r * 10 + (v or 7)\n",
         "127"},
        {"r = 0\nfor i in (1, 2, 3, 4, 5):\n    try:\n        if i == 3:\n            break\n    finally:\n"
         "        r = r * 10 + i\n",
         "123"},
        {"def f():\n    try:\n        return 1\n    finally:\n        global r\n        r = 9\nf()\n", "9"},
        {"def f(n):\n    t = 0\n    for i in range(n, 0, -1):\n        t = t * 10 + i\n    else:\n        t = -t\n"
         "    return t\nr = f(3)\n",
         "-321"},
        {"r = 0\nfor i in range(10):\n    if i == 4:\n        break\n    r += i\nelse:\n    r = 100\n", "6"},
        {"r = 0\nfor i in (1, 2):\n    for j in (3, 4):\n        if j == 4:\n            continue\n"
         "        r = r * 10 + i * j\n",
         "36"},
        {"r = (1 < 2 < 3, 3 < 2 < 1, 1 < 3 > 2, 1 if 0 else 2, not 0 and 5 or 6)\n", "(True, False, True, 2, 5)"},
        {"x, y = 1, 2\nx, y = y, x\na, *b, c = (1, 2, 3, 4)\nr = (x, y, a, c)\n", "(2, 1, 1, 4)"},
        {"def dec(f):\n    return lambda: f() + 1\n@dec\ndef g():\n    return 41\nr = g()\n", "42"},
        {"class CM:\n    def __enter__(self):\n        return 7\n    def __exit__(self, a, b, c):\n        return True\n"
         "with CM() as v:\n    raise ValueError\nr = v\n",
         "7"},
    };
    for (const run_case_t &c : cases) {
        interp::raised_t raised;
        std::string out = run_module(c.src, &raised);
        // Checked before the value, because after an exception out is empty and the message is
        // what explains the failure.
        EXPECT_EQ(raised.type, "") << c.src << raised.message;
        EXPECT_EQ(out, c.r) << c.src;
    }
}

// Deleted, duplicated and swapped tokens of a few programs: every run ends in
// code or a Python exception.
TEST_F(Compile, MutatedSourcesNeverCrash) {
    // Together the seeds use closures, classes, exception handling, loops, async code,
    // comprehensions and operators, so that mutations reach many parts of the compiler. Their
    // number enters the run count checked at the end.
    static const char *const seeds[] = {
        "def f(a, b=1, *args, c, **kw):\n    global g\n    x = [i * a for i in args if i]\n"
        "    return lambda y=b: (x, y, c, kw)\n",
        "class C(B, metaclass=M):\n    def m(self, q):\n        try:\n            return super().m(*q)\n"
        "        except E as e:\n            raise X from e\n        finally:\n            del self.a[1:2]\n",
        "for i in range(10):\n    while i:\n        with a as b, c:\n            if i < 3 < j:\n                break\n"
        "            elif not i:\n                continue\n    else:\n        x, y = y, x\n",
        "async def f(x):\n    async for v in x:\n        await v\n    async with y as z:\n        yield {k: v for k in z}\n",
        "def outer():\n    n = 0\n    def inner():\n        nonlocal n\n        n += 1\n        return (yield from g(n))\n"
        "    return inner, {1, 2}, {3: 4}, x[::2], a @ b\n",
    };
    // Tokens: a run of identifier characters, a run of spaces, or a single
    // other byte (newlines and operators).
    struct tok_t {
        // Positions in the seed text rather than copies, so src must stay unchanged while token
        // lists made from it are in use.
        size_t start, len;
    };
    // The fixed start value gives the same mutations on each run, so a failure can be repeated.
    // Adding a seed or changing a draw shifts the mutations that come after it.
    uint32_t rng = 12345;
    auto next = [&rng](uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after short periods. The result lies in 0 to n - 1, and n must not be 0.
        return (rng >> 16) % n;
    };
    size_t n_runs = 0, n_ok = 0;
    for (const char *seed : seeds) {
        std::string src = seed;
        std::vector<tok_t> toks;
        for (size_t i = 0; i < src.size();) {
            // Starting one past i makes every token at least one byte long, so the outer loop
            // always advances.
            size_t j = i + 1;
            // The cast matters: isalnum is undefined for negative values, which a plain char can
            // hold.
            auto ident = [](char ch) { return isalnum((unsigned char)ch) || ch == '_'; };
            if (ident(src[i])) {
                while (j < src.size() && ident(src[j])) {
                    j++;
                }
            } else if (src[i] == ' ') {
                // A run of spaces is a single token, so one deletion can remove a whole
                // indentation and one duplication can double it. That is how mutations come to
                // produce indentation errors.
                while (j < src.size() && src[j] == ' ') {
                    j++;
                }
            }
            toks.push_back({i, j - i});
            i = j;
        }
        for (int run = 0; run < 80; run++) {
            // Each run mutates a copy, so damage does not pile up from run to run and every result
            // is at most three edits away from the seed.
            std::vector<tok_t> t = toks;
            int n_mut = 1 + (int)next(3);
            // Deletions shrink the list. Requiring more than two tokens keeps the argument of
            // next() below from reaching 0.
            for (int m = 0; m < n_mut && t.size() > 2; m++) {
                // k goes up to size() - 2 only, so t[k + 1] exists for the swap. The last token is
                // therefore never deleted or duplicated directly, but a swap can move it.
                size_t k = next((uint32_t)t.size() - 1);
                switch (next(3)) {
                    case 0: t.erase(t.begin() + (ptrdiff_t)k); break;
                    // The argument refers into the vector being changed; the standard requires
                    // insert to cope with that, even when it reallocates.
                    case 1: t.insert(t.begin() + (ptrdiff_t)k, t[k]); break;
                    default: std::swap(t[k], t[k + 1]); break;
                }
            }
            std::string mutated;
            for (const tok_t &x : t) {
                // Puts the program back together from pieces of the original text. Spaces and
                // newlines are tokens too, so nothing has to be added between them.
                mutated.append(src, x.start, x.len);
            }
            // The mutant is compiled and disassembled but not executed, so even an endless loop in
            // its source is harmless here.
            compiled_t r = compile(mutated.c_str());
            n_runs++;
            if (r.raised.type.empty()) {
                n_ok++;
                // An accepted mutant must also have a complete enough listing to show the module
                // header, so an empty result does not pass as success.
                EXPECT_NE(r.dis.find("fun <module>:"), std::string::npos) << mutated;
            } else {
                // Other exception types, such as a MemoryError or a TypeError, would mean that the
                // compiler tripped over the input instead of rejecting it, and they fail the test.
                EXPECT_TRUE(r.raised.type == "SyntaxError" || r.raised.type == "IndentationError")
                    << mutated << "\n" << r.raised.type << ": " << r.raised.message;
            }
            // The heap must not fill up with what failed compilations leave.
            gc_collect();
        }
    }
    // 5 seeds with 80 runs each. The count shows that no part of the loops was skipped; it must be
    // changed together with the seeds or the run limit.
    EXPECT_EQ(n_runs, 400u);
    // Some mutations keep the program valid (duplicated spaces, ...).
    EXPECT_GT(n_ok, 0u);
}

}  // namespace
