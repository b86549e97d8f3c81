// The parser: tree shapes, simplifications, constant folding and syntax
// errors, checked through the one-line tree dump.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "interp_fixture.h"
#include "py/lexer.h"
#include "py/gc.h"
#include "py/parse.h"

namespace {

// Print callback behind every dump in these tests: data is the std::string that collects the
// output. The text comes with an explicit length, so nothing here relies on a terminating NUL, and
// repeated calls add to what is already there.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Outcome of one parse() call. If the parse raised, the dump step was never reached, so tree stays
// empty and raised is filled; if it succeeded, raised.type is empty and line keeps its 0.
struct parsed_t {
    std::string tree;
    interp::raised_t raised;
    size_t line = 0;
};

// Parses src and dumps the tree, or records what was raised and the line of
// the exception's traceback entry.
parsed_t parse(const char *src, ky_parse_input_kind_t kind = KY_PARSE_FILE_INPUT, bool lines = false) {
    parsed_t r;
    std::string *out = &r.tree;
    // Parsing, dumping and clearing run inside interp::run, which turns an exception into a
    // raised_t. An empty type is taken below to mean that nothing was raised.
    r.raised = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        // The lexer is handed over to ky_parse and not released here, whether or not the parse
        // succeeds. The returned tree is the caller's to clear.
        ky_parse_tree_t tree = ky_parse(lex, kind);
        ky_print_t print = {out, append_to_string};
        ky_parse_node_print(&print, tree.root, lines);
        // Clearing has to come after the dump, which still walks the nodes reached from tree.root.
        ky_parse_tree_clear(&tree);
    });
    if (!r.raised.type.empty()) {
        size_t n;
        size_t *values;
        // The traceback is a flat array of values in groups of three, beginning with source name
        // and line number, so index 1 is the line of the first entry. The length check keeps an
        // exception without an entry from being indexed; line then stays 0.
        ky_obj_exception_get_traceback(r.raised.exc, &n, &values);
        if (n >= 3) {
            r.line = values[1];
        }
    }
    return r;
}


// An empty derived fixture gives the tests the suite name Parse while taking all set-up from
// interp::Instance. GoogleTest builds a new fixture object for each test, so fixture state does
// not carry over.
class Parse : public interp::Instance {};

// One row of a shape table. The kind comes last and has a default, so rows that parse a whole file
// can leave it out.
struct shape_case_t {
    const char *src;
    const char *tree;
    ky_parse_input_kind_t kind = KY_PARSE_FILE_INPUT;
};

// Runs each row through parse() without line numbers. The checks are EXPECTs, so one wrong row
// does not hide the ones after it, and the source text is streamed to identify the row. The
// exception type is compared before the tree so that an unexpected error shows its message, not
// just an empty dump.
void check_shapes(const std::initializer_list<shape_case_t> &cases) {
    for (const shape_case_t &c : cases) {
        parsed_t p = parse(c.src, c.kind);
        EXPECT_EQ(p.raised.type, "") << c.src << p.raised.message;
        EXPECT_EQ(p.tree, c.tree) << c.src;
    }
}

// In the dump, a rule prints as name(children), "-" is an absent optional child, and <...> is a
// token leaf. A list rule with a single item collapses into that item: "global a, b" gives
// name_list(a b), but "nonlocal q" gives just q. In the same way a file with one statement has
// that statement as its root, and file_input_2 appears only with several.
TEST_F(Parse, StatementShapes) {
    check_shapes({
        {"x = 1 + y\n", "expr_stmt(x arith_expr(1 <OP_PLUS> y))"},
        {"x += 1\n", "expr_stmt(x expr_stmt_augassign(<DEL_PLUS_EQUAL> 1))"},
        {"x: int = 5\n", "expr_stmt(x annassign(int 5))"},
        {"a = b = c\n", "expr_stmt(a expr_stmt_assign_list(b c))"},
        {"a, *b = c\n", "expr_stmt(testlist_star_expr(a star_expr(b)) c)"},
        {"x = 1; y = 2;\n", "simple_stmt_2(expr_stmt(x 1) expr_stmt(y 2))"},
        {"del a, b\n", "del_stmt(exprlist(a b))"},
        {"global a, b\n", "global_stmt(name_list(a b))"},
        {"nonlocal q\n", "nonlocal_stmt(q)"},
        {"assert x, 'msg'\n", "assert_stmt(x 'msg')"},
        {"raise E from e\n", "raise_stmt(raise_stmt_arg(E e))"},
        {"return\n", "return_stmt(-)"},
        {"import a.b.c as d, e\n", "import_name(dotted_as_names(dotted_as_name(dotted_name(a b c) d) e))"},
        {"from . import x\n", "import_from(<DEL_PERIOD> import_as_name(x -))"},
        {"from ..a import (b as c, d,)\n",
         "import_from(import_from_2b(one_or_more_period_or_ellipsis(<DEL_PERIOD> <DEL_PERIOD>) a) "
         "import_as_names(import_as_name(b c) import_as_name(d -)))"},
        {"from a import *\n", "import_from(a <OP_STAR>)"},
        {"if x:\n    pass\nelif y:\n    pass\nelse:\n    pass\n",
         "if_stmt(x pass_stmt() if_stmt_elif(y pass_stmt()) pass_stmt())"},
        {"while x:\n    pass\n", "while_stmt(x pass_stmt() -)"},
        {"for a, b in c:\n    break\nelse:\n    continue\n", "for_stmt(exprlist(a b) c break_stmt() continue_stmt())"},
        {"try:\n    pass\nexcept E as e:\n    pass\nexcept:\n    pass\nelse:\n    pass\nfinally:\n    pass\n",
         "try_stmt(pass_stmt() try_stmt_except_and_more(try_stmt_except_list(try_stmt_except(try_stmt_as_name(E e) "
         "pass_stmt()) try_stmt_except(- pass_stmt())) pass_stmt() try_stmt_finally(pass_stmt())))"},
        {"with a as b, c:\n    pass\n", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
        // funcdef, lambdef, classdef and comp_for carry a trailing blank.
        {"def f(a, b=1, *c, d, **e):\n    return a\n",
         "funcdef(f typedargslist(a typedargslist_name(b - 1) typedargslist_star(tfpdef(c -)) d "
         "typedargslist_dbl_star(e -)) - return_stmt(a) -)"},
        {"def f(a: int) -> str: pass\n", "funcdef(f typedargslist_name(a int -) str pass_stmt() -)"},
        {"class A(B):\n    pass\n", "classdef(A B pass_stmt() -)"},
        {"class C: pass\n", "classdef(C - pass_stmt() -)"},
        {"@dec\n@d.e(1)\ndef f(): pass\n",
         "decorated(decorators(decorator(dec -) decorator(dotted_name(d e) trailer_paren(1))) funcdef(f - - pass_stmt() -))"},
        {"def g():\n    yield x\n    yield from y\n    x = yield\n",
         "funcdef(g - - suite_block_stmts(yield_stmt(yield_expr(x)) yield_stmt(yield_expr(yield_arg_from(y))) "
         "expr_stmt(x yield_expr(-))) -)"},
        {"async def f():\n    await x\n    async for a in b: pass\n    async with c as d: pass\n",
         "async_stmt(funcdef(f - - suite_block_stmts(expr_stmt(atom_expr_await(x -) -) async_stmt(for_stmt(a b "
         "pass_stmt() -)) async_stmt(with_stmt(with_item(c d) pass_stmt()))) -))"},
        // Several statements, and blank lines kept as NEWLINE leaves.
        {"\na\n\nb\n", "file_input_2(<NEWLINE> expr_stmt(a -) expr_stmt(b -))"},
        // Other input kinds.
        {"1 + x\n", "eval_input(arith_expr(1 <OP_PLUS> x) eval_input_2())", KY_PARSE_EVAL_INPUT},
        {"\n", "<NEWLINE>", KY_PARSE_SINGLE_INPUT},
        {"if x:\n    pass\n\n", "if_stmt(x pass_stmt() - -)", KY_PARSE_SINGLE_INPUT},
        {"x = 1; y\n", "simple_stmt_2(expr_stmt(x 1) expr_stmt(y -))", KY_PARSE_SINGLE_INPUT},
    });
}

// Rules with a single possible operator, such as and_test, expr and power, list only their
// operands, while arith_expr, term, shift_expr and comparison keep the operator tokens because
// they must tell several apart. A call with one argument puts it straight into trailer_paren, but
// the call built for an f-string keeps arglist even for one: f'a{b}c' becomes 'a{}c'.format(b).
TEST_F(Parse, ExpressionShapes) {
    check_shapes({
        // Parentheses: (x) is x, () stays, tuples keep their node unless all constant.
        {"(x)\n", "expr_stmt(x -)"},
        {"x = ()\n", "expr_stmt(x atom_paren(-))"},
        {"x = (x, 1)\n", "expr_stmt(x atom_paren(testlist_comp(x 1)))"},
        {"x = (a, 1, 2)\n", "expr_stmt(x atom_paren(testlist_comp(a 1 2)))"},
        {"x = (a,)\n", "expr_stmt(x atom_paren(testlist_comp(a)))"},
        {"x = [1, 2]\n", "expr_stmt(x atom_bracket(testlist_comp(1 2)))"},
        {"x = [1,]\n", "expr_stmt(x atom_bracket(testlist_comp(1)))"},
        {"x = (y for y in z if y)\n", "expr_stmt(x atom_paren(testlist_comp(y comp_for(y z comp_if(y -) -))))"},
        {"x = [y for y in z]\n", "expr_stmt(x atom_bracket(testlist_comp(y comp_for(y z - -))))"},
        {"x = {1: 2, 3: 4}\n",
         "expr_stmt(x atom_brace(dictorsetmaker(dictorsetmaker_item(1 2) dictorsetmaker_list(dictorsetmaker_item(3 4)))))"},
        {"x = {1, 2}\n", "expr_stmt(x atom_brace(dictorsetmaker(1 dictorsetmaker_list(2))))"},
        {"x = {}\n", "expr_stmt(x atom_brace(-))"},
        {"x = {a: b for a in c}\n", "expr_stmt(x atom_brace(dictorsetmaker(dictorsetmaker_item(a b) comp_for(a c - -))))"},
        {"x = a if b else c\n", "expr_stmt(x test_if_expr(a test_if_else(b c)))"},
        {"x = lambda a, b=2: a + b\n", "expr_stmt(x lambdef(varargslist(a varargslist_name(b 2)) arith_expr(a <OP_PLUS> b) -))"},
        {"x = not a\n", "expr_stmt(x not_test_2(a))"},
        {"x = a and b or c and d\n", "expr_stmt(x or_test(and_test(a b) and_test(c d)))"},
        {"x = a < b <= c != d in e not in f is g is not h\n",
         "expr_stmt(x comparison(a <OP_LESS> b <OP_LESS_EQUAL> c <OP_NOT_EQUAL> d <KW_IN> e comp_op_not_in() f "
         "comp_op_is(-) g comp_op_is(comp_op_is_not()) h))"},
        {"f(a, *b, c=1, **d)\n",
         "expr_stmt(atom_expr_normal(f trailer_paren(arglist(a arglist_star(b) argument(c 1) arglist_dbl_star(d)))) -)"},
        {"x = a.b.c(d)[e]\n",
         "expr_stmt(x atom_expr_normal(a atom_expr_trailers(trailer_period(b) trailer_period(c) trailer_paren(d) "
         "trailer_bracket(e))))"},
        {"x = a[1:2], a[::3], a[:], a[x:y:z]\n",
         "expr_stmt(x testlist_star_expr(atom_expr_normal(a trailer_bracket(subscript_2(1 subscript_3(2)))) "
         "atom_expr_normal(a trailer_bracket(subscript_3(subscript_3c(3)))) atom_expr_normal(a trailer_bracket("
         "subscript_3(-))) atom_expr_normal(a trailer_bracket(subscript_2(x subscript_3(subscript_3d(y sliceop(z))))))))"},
        {"(a := 1)\n", "expr_stmt(namedexpr_test(a 1) -)"},
        {"x = ...\n", "expr_stmt(x <ELLIPSIS>)"},
        // Strings: short ones are interned leaves, long ones and bytes are objects;
        // an f-string is a call of format.
        {"x = 'abc' 'def'\n", "expr_stmt(x 'abcdef')"},
        {"x = 'a long string literal'\n", "expr_stmt(x const('a long string literal'))"},
        {"x = b'bytes'\n", "expr_stmt(x const(b'bytes'))"},
        {"x = f'a{b}c'\n",
         "expr_stmt(x atom_expr_normal('a{}c' atom_expr_trailers(trailer_period(format) trailer_paren(arglist(b)))))"},
        // Number literals.
        {"x = 0x1f, 0o17, 0b101, 00, 1_000, 1073741823\n", "expr_stmt(x const((31, 15, 5, 0, 1000, 1073741823)))"},
        {"x = 1e5, 1.5, .5, 5., 1.5e-3\n", "expr_stmt(x const((100000.0, 1.5, 0.5, 5.0, 0.0015)))"},
    });
}

// A tuple whose items are all constants becomes one const object, with or without parentheses, and
// nested tuples fold from the inside out. An empty tuple folds only as an item of such a tuple; on
// its own it stays atom_paren(-), as ExpressionShapes expects. Lists are not folded this way,
// since each evaluation must yield a new mutable object.
TEST_F(Parse, ConstantTuples) {
    check_shapes({
        {"x = (1, 2)\n", "expr_stmt(x const((1, 2)))"},
        {"x = (1,)\n", "expr_stmt(x const((1,)))"},
        {"x = (1, 2, 3)\n", "expr_stmt(x const((1, 2, 3)))"},
        {"x = (1, (2, 3), 'a', None, ..., (), True)\n", "expr_stmt(x const((1, (2, 3), 'a', None, ..., (), True)))"},
        {"a, b = 1, 2\n", "expr_stmt(testlist_star_expr(a b) const((1, 2)))"},
        {"x = 1,\n", "expr_stmt(x const((1,)))"},
        {"return 1, 2\n", "return_stmt(const((1, 2)))"},
        {"for x in 1, 2: pass\n", "for_stmt(x const((1, 2)) pass_stmt() -)"},
        {"a[1, 2]\n", "expr_stmt(atom_expr_normal(a trailer_bracket(const((1, 2)))) -)"},
    });
}

// Folding has to give what the running program would compute. Integer division rounds down: 7 //
// -2 is -3.5 rounded to -4, so 7 % -2 is 7 - 8 = -1. Precedence holds too: in 1 | 2 ^ 3 & 6, 3 & 6
// is 2, 2 ^ 2 is 0 and 1 | 0 is 1, while -2 ** 2 is -(2 ** 2) = -4. An operation that would raise,
// such as 1 / 0 or 1 << -1, keeps its operator node so that the error appears only when the code
// runs.
TEST_F(Parse, ConstantFolding) {
    // Integers from -1073741824 (-2**30) print bare as small ints, while 1073741824 (2**30) prints
    // as const(...), so the rows on either side pin down the switch from leaf to object. For
    // logical operators, operands after a deciding constant are dropped: "x or True or y" loses y.
    // A constant that does not decide is dropped unless it is last: "y or 0" keeps the 0, because
    // that is the result when y is false.
    check_shapes({
        {"x = 1 + 2 * 3\n", "expr_stmt(x 7)"},
        {"x = (1 + 2) * 3\n", "expr_stmt(x 9)"},
        {"x = -1, - -1, +2, ~5\n", "expr_stmt(x const((-1, 1, 2, -6)))"},
        {"x = 7 // -2, -7 % 2, 7 % -2, -7 // 2\n", "expr_stmt(x const((-4, 1, -1, -4)))"},
        {"x = 1 | 2 ^ 3 & 6\n", "expr_stmt(x 1)"},
        {"x = 1 << 29, 5 >> 1, -1 >> 100, 0 << 40\n", "expr_stmt(x const((536870912, 2, -1, 0)))"},
        {"x = 2 ** 10, 2 ** -1, (-2) ** 3, -2 ** 2\n", "expr_stmt(x const((1024, 0.5, -8, -4)))"},
        {"x = -1073741823 - 1\n", "expr_stmt(x -1073741824)"},
        {"x = 1 / 4, 1.5 * 2, 7.0 % -2.0, 7.5 // 2, -1.5\n", "expr_stmt(x const((0.25, 3.0, -1.0, 3.0, -1.5)))"},
        // Left for run time: errors, and results beyond the small ints (big
        // integers fold once the int type has them).
        {"x = 1 / 0\n", "expr_stmt(x term(1 <OP_SLASH> 0))"},
        {"x = 1 // 0\n", "expr_stmt(x term(1 <OP_DBL_SLASH> 0))"},
        {"x = 1.0 % 0.0\n", "expr_stmt(x term(const(1.0) <OP_PERCENT> const(0.0)))"},
        {"x = 1 @ 2\n", "expr_stmt(x term(1 <OP_AT> 2))"},
        {"x = ~1.5\n", "expr_stmt(x factor_2(<OP_TILDE> const(1.5)))"},
        {"x = 1.5 | 1\n", "expr_stmt(x expr(const(1.5) 1))"},
        {"x = 1 << -1\n", "expr_stmt(x shift_expr(1 <OP_DBL_LESS> -1))"},
        {"x = 0.0 ** -1\n", "expr_stmt(x power(const(0.0) -1))"},
        {"x = (-8.0) ** 0.5\n", "expr_stmt(x power(const(-8.0) const(0.5)))"},
        {"x = 2 ** 100\n", "expr_stmt(x const(1267650600228229401496703205376))"},
        {"x = 1 << 30\n", "expr_stmt(x const(1073741824))"},
        {"x = 1073741823 + 1\n", "expr_stmt(x const(1073741824))"},
        {"x = 1 + y\n", "expr_stmt(x arith_expr(1 <OP_PLUS> y))"},
        // Attributes of the built-in errno module are constants.
        {"x = errno.ENOENT, errno.EAGAIN + 1\n", "expr_stmt(x const((2, 12)))"},
        {"x = errno.errorcode, errno.NOSUCH, os.ENOENT\n",
         "expr_stmt(x testlist_star_expr(atom_expr_normal(errno trailer_period(errorcode)) "
         "atom_expr_normal(errno trailer_period(NOSUCH)) atom_expr_normal(os trailer_period(ENOENT))))"},
        // Comparisons are not folded.
        {"x = 1 < 2\n", "expr_stmt(x comparison(1 <OP_LESS> 2))"},
        // Logical operators.
        {"x = x or True or y\n", "expr_stmt(x or_test(x <KW_TRUE>))"},
        {"x = False or y\n", "expr_stmt(x y)"},
        {"x = 0 or 1\n", "expr_stmt(x 1)"},
        {"x = y or 0\n", "expr_stmt(x or_test(y 0))"},
        {"x = True and y and False and z\n", "expr_stmt(x and_test(y <KW_FALSE>))"},
        {"x = '' and y\n", "expr_stmt(x '')"},
        {"x = not None, not 0, not (1, 2), not 0.0, not 'a'\n", "expr_stmt(x const((True, True, False, True, False)))"},
    });
}

// NAME = const(value) records the value, and later uses of the name as an atom are replaced by it,
// so definitions can build on earlier ones: A is 1 << 3 = 8 and B is A + 1 = 9. The assignment
// itself stays in the tree, except for a name with a leading underscore, which leaves only
// pass_stmt. In "A.x" the leading A is still an atom and becomes 8, whereas the N in "o.N" is an
// attribute and stays.
TEST_F(Parse, ConstDefinitions) {
    check_shapes({
        {"X = const(4)\nprint(X)\n", "file_input_2(expr_stmt(X 4) expr_stmt(atom_expr_normal(print trailer_paren(4)) -))"},
        {"_Y = const(5)\ny = _Y\n", "file_input_2(pass_stmt() expr_stmt(y 5))"},
        {"A = const(1 << 3)\nB = const(A + 1)\nb = B, A.x\n",
         "file_input_2(expr_stmt(A 8) expr_stmt(B 9) expr_stmt(b testlist_star_expr(9 atom_expr_normal(8 trailer_period(x)))))"},
        {"T = const((1, 'a'))\nt = T\n", "file_input_2(expr_stmt(T const((1, 'a'))) expr_stmt(t const((1, 'a'))))"},
        // Only NAME = const(value) defines a constant.
        {"a.b = const(1)\n", "expr_stmt(atom_expr_normal(a trailer_period(b)) atom_expr_normal(const trailer_paren(1)))"},
        {"X = const(1).y\n", "expr_stmt(X atom_expr_normal(const atom_expr_trailers(trailer_paren(1) trailer_period(y))))"},
        // An attribute name is not an atom and is never replaced.
        {"N = const(2)\no.N = 3\n", "file_input_2(expr_stmt(N 2) expr_stmt(atom_expr_normal(o trailer_period(N)) 3))"},
    });
    struct {
        const char *src;
        size_t line;
    } errors[] = {{"Z = const(a)\n", 1}, {"x = 1\nZ = const(1, 2)\n", 2}, {"Z = const()\n", 1}, {"Z = const([1])\n", 1}};
    for (const auto &c : errors) {
        parsed_t p = parse(c.src);
        EXPECT_EQ(p.raised.type, "SyntaxError") << c.src;
        EXPECT_EQ(p.raised.message, "not a constant") << c.src;
        EXPECT_EQ(p.line, c.line) << c.src;
    }
}

// A constant on its own as a statement has no effect, so in a file it turns into pass_stmt,
// docstrings included. The statement is replaced rather than removed, which keeps the statement
// count. A bare name stays because evaluating it can raise. Single input keeps the value, since an
// interactive prompt displays it; 1 + 2 is still folded to 3 there.
TEST_F(Parse, ConstantStatementsAreDroppedExceptAtTheRepl) {
    check_shapes({
        {"'''doc'''\n", "pass_stmt()"},
        {"def f():\n    \"doc\"\n    return 1\n", "funcdef(f - - suite_block_stmts(pass_stmt() return_stmt(1)) -)"},
        {"1\nNone\n1 + 2\n(1, 2)\nb'x'\n'a long string literal'\nx\n",
         "file_input_2(pass_stmt() pass_stmt() pass_stmt() pass_stmt() pass_stmt() pass_stmt() expr_stmt(x -))"},
        {"'doc'\n", "expr_stmt('doc' -)", KY_PARSE_SINGLE_INPUT},
        {"1 + 2\n", "expr_stmt(3 -)", KY_PARSE_SINGLE_INPUT},
    });
}

// Passing true for lines makes the dump add @line to rule nodes and const objects. Plain leaves
// such as x or a small int show none.
TEST_F(Parse, SourceLines) {
    // Rules carry the line they started on; folded values carry 0, constant
    // tuples the line of their rule, a private const() leaves line 0.
    parsed_t p = parse("\"\"\"doc\"\"\"\n_A = const(1)\nif x:\n    y = (1,\n         2.5 * 2)\nz = [a,\n     b]\n",
                       KY_PARSE_FILE_INPUT, true);
    EXPECT_EQ(p.tree, "file_input_2@1(pass_stmt@1() pass_stmt@0() if_stmt@3(x expr_stmt@4(y const@4((1, 5.0))) - -) "
                      "expr_stmt@6(z atom_bracket@6(testlist_comp@6(a b))))");
    p = parse("x = 1.5 + 1\ny = 'a long string literal'\n", KY_PARSE_FILE_INPUT, true);
    EXPECT_EQ(p.tree, "file_input_2@1(expr_stmt@1(x const@0(2.5)) expr_stmt@2(y const@2('a long string literal')))");
}

// Expected exception for one bad source. The line is compared with the one parse() takes from the
// traceback, so it also checks that an entry was added at all.
struct error_case_t {
    const char *src;
    const char *type;
    const char *message;
    size_t line;
    ky_parse_input_kind_t kind = KY_PARSE_FILE_INPUT;
};

TEST_F(Parse, SyntaxErrors) {
    const error_case_t cases[] = {
        {"x $ y\n", "SyntaxError", "invalid syntax", 1},
        {"a b\n", "SyntaxError", "invalid syntax", 1},
        {"x = 1 +\n", "SyntaxError", "invalid syntax", 1},
        {"def f(:\n    pass\n", "SyntaxError", "invalid syntax", 1},
        {"x = 'abc\n", "SyntaxError", "invalid syntax", 1},
        {"else:\n    pass\n", "SyntaxError", "invalid syntax", 1},
        {"f(**)\n", "SyntaxError", "invalid syntax", 1},
        {"x = (1 2)\n", "SyntaxError", "invalid syntax", 1},
        {"x = a if b\n", "SyntaxError", "invalid syntax", 1},
        {"x = 1;; y = 2\n", "SyntaxError", "invalid syntax", 1},
        {"from x import a b\n", "SyntaxError", "invalid syntax", 1},
        {"import\n", "SyntaxError", "invalid syntax", 1},
        {"print 'x'\n", "SyntaxError", "invalid syntax", 1},
        {"x = !a\n", "SyntaxError", "invalid syntax", 1},
        {"for x in y\n    pass\n", "SyntaxError", "invalid syntax", 1},
        {"@dec\nx = 1\n", "SyntaxError", "invalid syntax", 2},
        {"if x:\npass\n", "SyntaxError", "invalid syntax", 2},
        {"try:\n    pass\nx = 1\n", "SyntaxError", "invalid syntax", 3},
        // The error is reported at the current token: here the end of input.
        {"y = (1,\n 2\n", "SyntaxError", "invalid syntax", 3},
        {"x = 1\n", "SyntaxError", "invalid syntax", 1, KY_PARSE_EVAL_INPUT},
        {"  x\n", "IndentationError", "unexpected indent", 1},
        {"x = 1\n  y = 2\n", "IndentationError", "unexpected indent", 2},
        {"if x:\n        a\n    b\n", "IndentationError", "unindent doesn't match any outer indent level", 2},
        // Number literals.
        {"x = 012\n", "SyntaxError", "invalid syntax for integer with base 0", 1},
        {"x = 0x\n", "SyntaxError", "invalid syntax for integer with base 16", 1},
        {"x = 0x1g\n", "SyntaxError", "invalid syntax for integer with base 16", 1},
        {"\nx = 12abc\n", "SyntaxError", "invalid syntax for integer with base 10", 2},
        {"x = 1e\n", "SyntaxError", "invalid syntax for number", 1},
        {"x = 1.2.3\n", "SyntaxError", "invalid syntax for number", 1},
    };
    // Type, message and line are separate EXPECTs, so a row that differs in several of them
    // reports each one, and the remaining rows still run.
    for (const error_case_t &c : cases) {
        parsed_t p = parse(c.src, c.kind);
        EXPECT_EQ(p.raised.type, c.type) << c.src;
        EXPECT_EQ(p.raised.message, c.message) << c.src;
        EXPECT_EQ(p.line, c.line) << c.src;
    }
}

// Checks the raw traceback entry that parse() reduces to a line number, including the source name
// given to the lexer.
TEST_F(Parse, TracebackNamesTheSource) {
    interp::raised_t r = interp::run([] {
        const char *src = "x = = 1\n";
        // The returned tree is ignored because the second "=" makes this call raise instead of
        // returning.
        ky_parse(ky_lexer_new_from_str_len(qstr_from_str("main.py"), src, strlen(src), 0), KY_PARSE_FILE_INPUT);
    });
    // An ASSERT, since the lines below read the traceback of r.exc and need an exception to be
    // there.
    ASSERT_EQ(r.type, "SyntaxError");
    size_t n;
    size_t *values;
    ky_obj_exception_get_traceback(r.exc, &n, &values);
    // Guards the three index reads that follow; one syntax error adds exactly one entry.
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(qstr_str(values[0]), "main.py");
    EXPECT_EQ(values[1], 1u);
    // The third slot would name the enclosing block. A syntax error arises before any code runs,
    // so the slot holds the null qstr.
    EXPECT_EQ(values[2], (size_t)KY_QSTR_NULL);
}

// A reader over a string that notes when it is closed.
struct closing_reader_t {
    const char *src;
    // Index of the next byte to hand out; it stops at the terminating NUL and does not go past it.
    size_t pos;
    bool closed;
};

// The cast through uint8_t keeps bytes from 0x80 up positive: 0xE9 must arrive as 233, not as a
// sign-extended value that could be confused with KY_READER_EOF. At the terminator pos is not
// advanced, so reading again after the end gives the end marker again.
ky_uint_t closing_reader_readbyte(void *data) {
    closing_reader_t *r = static_cast<closing_reader_t *>(data);
    return r->src[r->pos] != '\0' ? (ky_uint_t)(uint8_t)r->src[r->pos++] : KY_READER_EOF;
}

// Only sets the flag. The state lives on the test's stack, so there is nothing to release, and the
// flag can still be read after the parse.
void closing_reader_close(void *data) {
    static_cast<closing_reader_t *>(data)->closed = true;
}

// The sources cover different ways out of ky_parse: success, a grammar error at the end of input,
// a rejected const() definition and a bad number literal. The lexer closes its reader when it is
// freed, so the closed flag stands in for the freeing.
TEST_F(Parse, LexerIsFreedOnSuccessAndOnError) {
    for (const char *src : {"x = 1\n", "x = (\n", "Z = const(a)\n", "x = 012\n"}) {
        // A new state for each source, so that a flag set by one parse cannot satisfy the check
        // for the next.
        closing_reader_t state = {src, 0, false};
        closing_reader_t *sp = &state;
        interp::run([sp] {
            ky_reader_t reader = {sp, closing_reader_readbyte, closing_reader_close};
            ky_parse_tree_t tree = ky_parse(ky_lexer_new(qstr_from_str("<r>"), reader), KY_PARSE_FILE_INPUT);
            // Reached only for the source that parses; the others leave the lambda from ky_parse.
            // Clearing also resets the chunk pointer, so the tree no longer refers to released
            // memory.
            ky_parse_tree_clear(&tree);
            EXPECT_EQ(tree.chunk, nullptr);
        });
        // Placed after interp::run so that it covers both the normal return and the exception
        // path.
        EXPECT_TRUE(state.closed) << src;
        // No jump callback may remain registered once the parse is over, on either path. A
        // leftover one would be invoked by a later, unrelated exception.
        EXPECT_EQ(KY_STATE_THREAD(nlr_jump_callback_top), nullptr) << src;
    }
}

// At about twenty entries a level, 200 levels need some 4000 rule-stack entries, so the stack has
// to grow well beyond what ordinary source uses. All the parentheses disappear from the tree
// because (x) is just x.
TEST_F(Parse, DeepNestingIsParsedOnTheHeap) {
    // Every level of parentheses costs some twenty rule-stack entries.
    std::string src = "x = " + std::string(200, '(') + "1 + y" + std::string(200, ')') + "\n";
    EXPECT_EQ(parse(src.c_str()).tree, "expr_stmt(x arith_expr(1 <OP_PLUS> y))");
    // Unlike parentheses, each pair of brackets keeps its node, so here the depth shows in the
    // result as well: the loop opens 59 outer atom_bracket nodes, the innermost empty one makes
    // 60, and the last ")" closes expr_stmt.
    src = "x = " + std::string(60, '[') + std::string(60, ']') + "\n";
    std::string expected = "expr_stmt(x ";
    for (int i = 0; i < 59; i++) {
        expected += "atom_bracket(";
    }
    expected += "atom_bracket(-)" + std::string(59, ')') + ")";
    EXPECT_EQ(parse(src.c_str()).tree, expected);
}

// Dumps the same tree before and after a forced collection; equal text means that nodes and
// constant objects were all kept alive by the tree.
TEST_F(Parse, TreeSurvivesGarbageCollection) {
    // Many nodes over several chunks, and objects held only by the tree.
    std::string src;
    for (int i = 0; i < 60; i++) {
        src += "v" + std::to_string(i) + " = ('a long string number " + std::to_string(i) + "', f(x" +
               std::to_string(i) + ", 1.5), b'bytes')\n";
    }
    std::string before, after;
    std::string *bp = &before, *ap = &after;
    const char *s = src.c_str();
    interp::raised_t r = interp::run([bp, ap, s] {
        ky_parse_tree_t tree = ky_parse(ky_lexer_new_from_str_len(qstr_from_str("<gc>"), s, strlen(s), 0),
                                        KY_PARSE_FILE_INPUT);
        ky_print_t print = {bp, append_to_string};
        ky_parse_node_print(&print, tree.root, true);
        gc_collect();
        // Overwrite every block the collection freed.
        for (int i = 0; i < 4096; i++) {
            // This allocator must not start another collection, and it reports exhaustion with a
            // null pointer, which ends the loop. At most 4096 * 32 bytes = 128 KiB are filled.
            void *p = m_malloc_maybe_without_collect(32);
            if (p == nullptr) {
                break;
            }
            // A recognisable non-zero pattern: a node or object freed too early would no longer
            // print as it did before.
            memset(p, 0xa5, 32);
        }
        // Only the destination changes, so both dumps use the same callback and the same line
        // setting.
        print.data = ap;
        ky_parse_node_print(&print, tree.root, true);
        ky_parse_tree_clear(&tree);
    });
    EXPECT_EQ(r.type, "") << r.message;
    // Looks for the complete last statement in the first dump. Without it, two equally empty or
    // cut-off dumps would pass the comparison below.
    EXPECT_NE(before.find("expr_stmt@60(v59 atom_paren@60(testlist_comp@60(const@60('a long string number 59') "
                          "atom_expr_normal@60(f trailer_paren@60(arglist@60(x59 const@60(1.5)))) const@60(b'bytes'))))"),
              std::string::npos)
        << before.substr(before.size() - 300);
    EXPECT_EQ(before, after);
}

// Exercises the node helpers directly on hand-made nodes, and then on a parsed tree where a real
// list rule is needed.
TEST_F(Parse, NodeHelpers) {
    EXPECT_TRUE(ky_parse_node_is_const(ky_parse_node_new_small_int(0)));
    EXPECT_TRUE(ky_parse_node_is_const(ky_parse_node_new_leaf(KY_PARSE_NODE_STRING, KY_QSTR_)));
    EXPECT_TRUE(ky_parse_node_is_const_false(ky_parse_node_new_leaf(KY_PARSE_NODE_STRING, KY_QSTR_)));
    EXPECT_TRUE(ky_parse_node_is_const_true(ky_parse_node_new_leaf(KY_PARSE_NODE_TOKEN, KY_TOKEN_ELLIPSIS)));
    EXPECT_TRUE(ky_parse_node_is_const_false(ky_parse_node_new_leaf(KY_PARSE_NODE_TOKEN, KY_TOKEN_KW_NONE)));
    EXPECT_FALSE(ky_parse_node_is_const(ky_parse_node_new_leaf(KY_PARSE_NODE_ID, KY_QSTR_self)));
    // Token leaves are not constant as a kind: True, None and the ellipsis count, an operator does
    // not.
    EXPECT_FALSE(ky_parse_node_is_const(ky_parse_node_new_leaf(KY_PARSE_NODE_TOKEN, KY_TOKEN_OP_PLUS)));
    EXPECT_FALSE(ky_parse_node_is_const(KY_PARSE_NODE_NULL));
    // These compare object handles, not Python values, so the conversion has to yield the True
    // singleton itself and the same small-int encoding.
    EXPECT_EQ(ky_parse_node_convert_to_obj(ky_parse_node_new_leaf(KY_PARSE_NODE_TOKEN, KY_TOKEN_KW_TRUE)), ky_const_true);
    EXPECT_EQ(ky_parse_node_convert_to_obj(ky_parse_node_new_small_int(-5)), ky_obj_new_small_int(-5));

    const ky_parse_node_t *nodes;
    ky_parse_node_t null_pn = KY_PARSE_NODE_NULL;
    // Because one-item lists collapse in the tree, callers rely on this helper to treat three
    // forms alike: a null node is an empty list, a node of another kind is a list of one, and a
    // node of the given rule yields its children.
    EXPECT_EQ(ky_parse_node_extract_list(&null_pn, RULE_exprlist, &nodes), 0u);
    ky_parse_node_t id = ky_parse_node_new_leaf(KY_PARSE_NODE_ID, KY_QSTR_self);
    EXPECT_EQ(ky_parse_node_extract_list(&id, RULE_exprlist, &nodes), 1u);
    // For a single item the result points at the caller's own variable, so that variable has to
    // outlive the use of nodes.
    EXPECT_EQ(nodes, &id);

    interp::raised_t r = interp::run([] {
        const char *src = "del a, b, c\n";
        ky_parse_tree_t tree =
            ky_parse(ky_lexer_new_from_str_len(qstr_from_str("<t>"), src, strlen(src), 0), KY_PARSE_FILE_INPUT);
        // A failing ASSERT inside the lambda returns from the lambda only; the checks after
        // interp::run are still carried out.
        ASSERT_TRUE(KY_PARSE_NODE_IS_STRUCT_KIND(tree.root, RULE_del_stmt));
        const ky_parse_node_t *items;
        // The helper takes a pointer to a node, hence the local copy of the first child. The items
        // it returns belong to the tree and must be read before the tree is cleared.
        ky_parse_node_t list = KY_PARSE_NODE_AS_STRUCT(tree.root)->nodes[0];
        ASSERT_EQ(ky_parse_node_extract_list(&list, RULE_exprlist, &items), 3u);
        EXPECT_STREQ(qstr_str(KY_PARSE_NODE_LEAF_ARG(items[2])), "c");
        ky_obj_t num;
        // The first item is the name a, so no number can be extracted and num is left unused.
        EXPECT_FALSE(ky_parse_node_get_number_maybe(items[0], &num));
        ky_parse_tree_clear(&tree);
    });
    EXPECT_EQ(r.type, "");
    EXPECT_STREQ(ky_parse_rule_name(RULE_testlist_comp_3c), "testlist_comp_3c");
    // The count value is not itself a rule, so the lookup must answer with a placeholder rather
    // than read beyond its names.
    EXPECT_STREQ(ky_parse_rule_name(RULE_NUMBER_OF), "?");
}

}  // namespace
