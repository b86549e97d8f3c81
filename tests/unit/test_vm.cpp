// The interpreter loop, function calls and argument binding, closures,
// exception blocks and generators, run as small Python programs through the
// lexer, parser and compiler.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "interp_fixture.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Output sink shared between the native out() function, which receives nothing but its Python
// arguments, and the fixture. It is a borrowed pointer: SetUp aims it at the running fixture's own
// string, so out() must not be called before that.
std::string *g_out;

// Print callback: data is the std::string pointer stored in the ky_print_t beside this function.
// The length is passed on explicitly, so the text need not end in a NUL.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// out(x, ...): appends repr(x) and a space for each argument to the test's
// output.
ky_obj_t out_fun(size_t n_args, const ky_obj_t *args) {
    // Initialised by position: the sink first, then the function that will be handed that sink as
    // its data argument.
    ky_print_t print = {g_out, append_to_string};
    for (size_t i = 0; i < n_args; i++) {
        // The repr form keeps types apart in the expected strings: out(1, 'a') appends "1 'a' ",
        // with the quotes, while a number stays bare.
        ky_obj_print_helper(&print, args[i], PRINT_REPR);
        // The space follows every argument, the last one too, which is why the expected strings in
        // the tables end in a space. A call without arguments appends nothing.
        g_out->push_back(' ');
    }
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_VAR(out_obj, 0, out_fun);

// nxt(it): next(it), raising StopIteration at the end.
ky_obj_t nxt_fun(ky_obj_t it) {
    // Exhaustion comes back as KY_OBJ_NULL, not as a raised exception, so it has to be turned into
    // StopIteration here for the Python program to see it. The argument left in the thread state
    // travels along: a generator that ends with "return 9" gives e.args == (9,).
    ky_obj_t v = ky_iternext(it);
    if (v == KY_OBJ_NULL) {
        ky_raise_StopIteration(KY_STATE_THREAD(stop_iteration_arg));
    }
    return v;
}
KY_DEFINE_CONST_FUN_OBJ_1(nxt_obj, nxt_fun);

// interrupt(): schedules a keyboard interrupt, as Ctrl-C on the console does.
ky_obj_t interrupt_fun() {
    // This only schedules the interrupt and then returns None normally. The tests rely on the loop
    // after the call being where KeyboardInterrupt surfaces.
    ky_sched_keyboard_interrupt();
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_0(interrupt_obj, interrupt_fun);

// Fixture that turns a Python source string into a checked result. SetUp installs the names the
// programs call, exec compiles and runs one program, and expect_out and expect_raise wrap exec
// with the two usual checks. Tests that need the exception object or the interpreter state
// afterwards call exec or read the state directly.
class Vm : public interp::Instance {
  protected:
    // Collects what the program prints through g_out. The expect_ helpers empty it before each
    // program; exec on its own does not.
    std::string out;

    void SetUp() override {
        // The base class goes first because the lines below already allocate an object and intern
        // strings.
        interp::Instance::SetUp();
        g_out = &out;
        // The names the programs below use, standing in for the builtins.
        ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
        ky_obj_dict_init(d, 16);
        auto add = [&](const char *name, ky_obj_t v) {
            // The lookup returns the slot for the name, creating it when absent, and the value is
            // then written into it. Adding a name twice would therefore replace the earlier value
            // and not fail.
            ky_map_lookup(&d->map, ky_obj_new_qstr(qstr_from_str(name)), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = v;
        };
        add("out", ky_obj_from_ptr(&out_obj));
        add("nxt", ky_obj_from_ptr(&nxt_obj));
        add("interrupt", ky_obj_from_ptr(&interrupt_obj));
// Applied to each entry of the exception list: ValueError expands to add("ValueError",
// ky_obj_from_ptr(&ky_type_ValueError)). The semicolon belongs to the macro because the list is
// expanded as a run of statements.
#define ADD_EXC(name) add(#name, ky_obj_from_ptr(&ky_type_##name));
        KY_EXCEPTION_TYPES(ADD_EXC)
#undef ADD_EXC
        KY_STATE_VM(ky_module_builtins_override_dict) = d;
    }

    // Compiles and runs src as a module; returns what escaped.
    interp::raised_t exec(const char *src) {
        // Lexing, parsing and compiling happen inside the callback along with the call, so an
        // exception from any of these stages is reported in the same way as one raised by the
        // running program.
        return interp::run([&] {
            qstr file = qstr_from_str("<test>");
            // The length comes from strlen, so a program text ends at its first NUL byte. The file
            // name set here is the one the traceback test expects to read back.
            ky_lexer_t *lex = ky_lexer_new_from_str_len(file, src, strlen(src), 0);
            ky_parse_tree_t tree = ky_parse(lex, KY_PARSE_FILE_INPUT);
            // Compiling yields a callable and runs nothing yet; the module body executes when it
            // is called without arguments on the next line. Its result is dropped, since programs
            // report through out().
            ky_obj_t f = ky_compile(&tree, file, false);
            ky_call_function_0(f);
        });
    }

    // Runs src and checks its output, with nothing escaping.
    void expect_out(const char *src, const char *expected) {
        // One test runs many programs against the same string, so text from the previous one has
        // to go first.
        out.clear();
        interp::raised_t r = exec(src);
        // An empty type means nothing escaped. The check does not stop the test, so the output is
        // compared as well, and a table loop goes on to its remaining cases.
        EXPECT_EQ(r.type, "") << src << "\nmessage: " << r.message;
        EXPECT_EQ(out, expected) << src;
    }

    // Runs src and checks the exception that escapes it.
    void expect_raise(const char *src, const char *type, const char *message) {
        // Output is cleared but not compared here: whatever the program printed before raising has
        // no effect on the outcome.
        out.clear();
        interp::raised_t r = exec(src);
        EXPECT_EQ(r.type, type) << src;
        // The whole message must match, including counts and argument names, so rewording an error
        // in the interpreter means updating these tables.
        EXPECT_EQ(r.message, message) << src;
    }
};

// A program and the exact text it must print, in the form out() produces.
struct out_case_t {
    const char *src;
    const char *out;
};

// A program and the exception that must escape it; an empty message stands for an exception
// without text.
struct raise_case_t {
    const char *src;
    const char *type;
    const char *message;
};

TEST_F(Vm, ArithmeticComparisonsAndJumps) {
    // Some results worked out: 2 + 12 - 6 is 8, as 20 // 3 floors to 6. The modulo takes the sign
    // of the divisor, so -17 % 5 is 3. The continue loop adds the even numbers 2 to 100, giving
    // 2550. In the nested loops, break leaves only the inner one, so s is 1 * 10 + 2 * 10 = 30.
    // The last case returns from inside a for loop, with the iterator still in use.
    const out_case_t cases[] = {
        {"out(2 + 3 * 4 - 20 // 3)", "8 "},
        {"x = 1073741823\nout(x - 1 < x)", "True "},
        {"out(-17 % 5, 7 & 3, 6 | 1, 5 ^ 1)", "3 3 7 4 "},
        {"i = 0\ns = 0\nwhile i < 100:\n    i += 1\n    if i % 2:\n        continue\n    s += i\nout(s)", "2550 "},
        {"i = 0\nwhile True:\n    i += 1\n    if i == 7:\n        break\nout(i)", "7 "},
        {"a = 0 or 5\nb = 3 and 0\nc = not 4\nout(a, b, c)", "5 0 False "},
        {"x = 70\nout(x if x > 64 else -65, -65, 48)", "70 -65 48 "},
        {"a, b = 1, 2\na, b = b, a\nout(a, b)", "2 1 "},
        {"t = (1, 2, 3)\ns = 0\nfor v in t:\n    s = s * 10 + v\nout(s)", "123 "},
        {"s = 0\nfor a in (1, 2):\n    for b in (10, 20):\n        if b == 20:\n            break\n        s += a * b\nout(s)",
         "30 "},
        {"def f():\n    for a in (1, 2, 3):\n        if a == 2:\n            return a\nout(f())", "2 "},
    };
    for (const out_case_t &c : cases) {
        expect_out(c.src, c.out);
    }
}

TEST_F(Vm, UnboundLocalsAndNames) {
    // Three ways to reach an empty variable: an assignment makes x local to the whole function, so
    // "x = x" reads it before it is set; del empties it again; and g reads the shared variable v
    // before f has assigned it. All three must give the same NameError.
    const raise_case_t cases[] = {
        {"def f():\n    x = x\nf()", "NameError", "local variable referenced before assignment"},
        {"def f():\n    x = 1\n    del x\n    return x\nf()", "NameError",
         "local variable referenced before assignment"},
        {"def f():\n    def g():\n        return v\n    g()\n    v = 1\nf()", "NameError",
         "local variable referenced before assignment"},
    };
    for (const raise_case_t &c : cases) {
        expect_raise(c.src, c.type, c.message);
    }
}

TEST_F(Vm, ArgumentBinding) {
    // In the fullest case, f(1, 2, 6, 7, d=4, z=8) fills a, b and c with 1, 2 and 6, puts the
    // surplus 7 into r, takes d by keyword and e from its default. The unmatched z lands in kw,
    // which g(**kw) unpacks and prints as 8. The last case rebinds a parameter that a closure
    // captures: the closure must see 2, not the 1 passed in.
    const out_case_t cases[] = {
        {"def f(a, b=2):\n    out(a, b)\nf(1)\nf(1, 3)\nf(b=4, a=5)", "1 2 1 3 5 4 "},
        {"def f(a, *args):\n    out(a, args)\nf(1)\nf(1, 2, 3)", "1 () 1 (2, 3) "},
        {"def f(a, *, k, j=7):\n    out(a, k, j)\nf(1, k=2)\nf(1, j=3, k=4)", "1 2 7 1 4 3 "},
        {"def g(x=0, z=0):\n    out(x, z)\ndef f(**kw):\n    g(**kw)\nf(x=9)\nf()", "9 0 0 0 "},
        {"def g(z):\n    out(z)\ndef f(a, b, c=3, *r, d, e=5, **kw):\n    out(a, b, c, r, d, e)\n    g(**kw)\n"
         "f(1, 2, 6, 7, d=4, z=8)",
         "1 2 6 (7,) 4 5 8 "},
        {"def f(a):\n    a = a + 1\n    def g():\n        return a\n    return g\nout(f(1)())", "2 "},
    };
    for (const out_case_t &c : cases) {
        expect_out(c.src, c.out);
    }
}

TEST_F(Vm, ArgumentBindingErrors) {
    // The count in the message depends on the direction of the error: for f(a, b=2) too few
    // arguments reports 1, the number without defaults, and too many reports 2, the full number. A
    // missing keyword-only argument also has two messages: a general one when the call passes no
    // keywords at all, and one naming k when other keywords were given.
    const raise_case_t cases[] = {
        {"def f(a, b=2):\n    pass\nf()", "TypeError", "function takes 1 positional arguments but 0 were given"},
        {"def f(a, b=2):\n    pass\nf(1, 2, 3)", "TypeError", "function takes 2 positional arguments but 3 were given"},
        {"def f(a, b=2):\n    pass\nf(1, a=2)", "TypeError", "function got multiple values for argument 'a'"},
        {"def f(a, b):\n    pass\nf(b=1)", "TypeError", "function missing required positional argument #0"},
        {"def f(*, k):\n    pass\nf()", "TypeError", "function missing keyword-only argument"},
        {"def f(*, k):\n    pass\nf(x=1)", "TypeError", "unexpected keyword argument 'x'"},
        {"def f(*, k):\n    pass\nf(k=1, k2=2)", "TypeError", "unexpected keyword argument 'k2'"},
        {"def f(a, *, k, j=1):\n    pass\nf(1, j=2)", "TypeError", "function missing required keyword argument 'k'"},
        {"def f(**kw):\n    pass\nf(a=1, a=2)", "TypeError", "function got multiple values for argument 'a'"},
        {"def f():\n    pass\nf(x=1)", "TypeError", "unexpected keyword argument 'x'"},
    };
    for (const raise_case_t &c : cases) {
        expect_raise(c.src, c.type, c.message);
    }
}

TEST_F(Vm, ClosuresShareCells) {
    // Three calls through c advance one cell to 3, while a fresh counter() has a cell of its own
    // and returns 1. In the next program p and q contribute 12000, so each digit shows whether an
    // argument reached its place: f(3, 4, 5, 6) adds 300 + 40 + 5 + 6 for 12351, and f(3, d=9)
    // adds 309 for 12309.
    expect_out(
        "def counter():\n"
        "    n = 0\n"
        "    def inc():\n"
        "        nonlocal n\n"
        "        n += 1\n"
        "        return n\n"
        "    return inc\n"
        "c = counter()\n"
        "c()\n"
        "c()\n"
        "out(c(), counter()())\n",
        "3 1 ");
    // Two cells with four arguments take the heap array, with three the
    // stack array; both must pass everything through in order.
    expect_out(
        "def outer():\n"
        "    p = 1\n"
        "    q = 2\n"
        "    def f(a, b=0, c=0, d=0):\n"
        "        return p * 10000 + q * 1000 + a * 100 + b * 10 + c + d\n"
        "    return f\n"
        "f = outer()\n"
        "out(f(3, 4, 5, 6), f(3, 4, 5), f(3, d=9))\n",
        "12351 12345 12309 ");
    // The loop variable is one cell: every closure sees its last value.
    expect_out(
        "def mk():\n"
        "    for i in (1, 2, 3):\n"
        "        def g():\n"
        "            return i\n"
        "        if i == 1:\n"
        "            first = g\n"
        "    return first, g\n"
        "a, c = mk()\n"
        "out(a(), c())\n",
        "3 3 ");
}

// Reads of instance members take a shortcut that must never hand out a
// member stored under __class__ or __next__: those names answer with the
// class and the iterator protocol, on every instance of the class.
TEST_F(Vm, MembersNamedLikeProtocolAttributes) {
    // Storing 5 under __class__ succeeds, yet reading it still gives C, and the ordinary member x
    // stays readable. The second instance b and the setattr route on D must behave alike. In the
    // program after it, g never gets a member m, so it must keep answering 'method' even after e
    // and f, of the same class, have shadowed it. The lambdas take no parameter because a function
    // stored on the instance is called without self.
    expect_out("class C:\n    pass\n"
               "a = C()\na.x = 1\nout(a.x, a.__class__ is C)\n"
               "a.__class__ = 5\nout(a.__class__ is C, a.x)\n"
               "b = C()\nb.y = 2\nout(b.y, b.__class__ is C)\n"
               "class D:\n    pass\n"
               "d = D()\nsetattr(d, '__class__', 7)\nout(d.__class__ is D)\n",
               "1 True True 1 2 True True ");
    // A member that shadows a method is found before the class's method,
    // whichever way it was stored and however many names the class's
    // instances hold.
    expect_out("class E:\n    def m(self):\n        return 'method'\n"
               "e = E()\nout(e.m())\ne.m = lambda: 'member'\n"
               "for i in range(40):\n    setattr(e, 'a' + str(i), i)\n"
               "g = E()\nout(g.m(), e.m())\n"
               "f = E()\nout(f.m())\nobject.__setattr__(f, 'm', lambda: 'set')\n"
               "for i in range(40):\n    setattr(f, 'b' + str(i), i)\n"
               "out(g.m(), f.m())\n",
               "'method' 'method' 'member' 'method' 'method' 'set' ");
}

TEST_F(Vm, FunctionAttributes) {
    expect_out("def fn():\n    pass\nout(fn.__name__)\ng = fn.__globals__\n", "'fn' ");
    // Module globals land in dict_main and are still there after exec returns, which lets the test
    // fetch g from C++. A plain lookup adds nothing and gives null for an absent name, so the next
    // check has to stop the test before the value is read.
    ky_map_elem_t *e = ky_map_lookup(&KY_STATE_VM(dict_main).map, ky_obj_new_qstr(qstr_from_str("g")), KY_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    // Compares identity: __globals__ must be the module's dictionary itself, not an equal copy.
    EXPECT_EQ(e->value, ky_obj_from_ptr(&KY_STATE_VM(dict_main)));
}

TEST_F(Vm, ExceptionHandlers) {
    // The cases turn on what a finally block does to a pending exit. A return value is held while
    // the blocks run from the inside out, so 'a' and 'b' print before 1. A return inside finally
    // replaces what was pending, be it an earlier return (3 wins over 1) or an exception (2 comes
    // back and ValueError is gone). A break in finally ends the loop in its first round, leaving i
    // at 1.
    const out_case_t cases[] = {
        {"try:\n    raise ValueError('a')\nexcept ValueError as e:\n    out(e.args)", "('a',) "},
        {"try:\n    try:\n        raise KeyError(1)\n    except ValueError:\n        out('no')\nexcept KeyError:\n"
         "    out('outer')",
         "'outer' "},
        {"try:\n    1 // 0\nexcept (TypeError, ZeroDivisionError):\n    out('caught')\nelse:\n    out('else')",
         "'caught' "},
        {"try:\n    pass\nexcept Exception:\n    out('no')\nelse:\n    out('else')\nfinally:\n    out('fin')",
         "'else' 'fin' "},
        {"def f():\n    try:\n        return 1\n    finally:\n        out('fin')\nout(f())", "'fin' 1 "},
        {"def f():\n    try:\n        raise ValueError\n    finally:\n        return 2\nout(f())", "2 "},
        {"def f():\n    try:\n        try:\n            return 1\n        finally:\n            out('a')\n    finally:\n"
         "        out('b')\nout(f())",
         "'a' 'b' 1 "},
        {"def f():\n    try:\n        return 1\n    finally:\n        return 3\nout(f())", "3 "},
        {"for i in (1, 2, 3):\n    try:\n        if i == 2:\n            break\n    finally:\n        out(i)\nout('end')",
         "1 2 'end' "},
        {"for i in (1, 2):\n    try:\n        continue\n    finally:\n        out(i)\nout('end')", "1 2 'end' "},
        {"for i in (1, 2):\n    try:\n        pass\n    finally:\n        break\nout(i)", "1 "},
        {"for i in (1, 2):\n    try:\n        raise ValueError\n    except ValueError:\n        break\nout(i)", "1 "},
        {"def f():\n    for i in (1, 2):\n        try:\n            try:\n                break\n            finally:\n"
         "                out('in')\n        finally:\n            out('out')\n    return i\nout(f())",
         "'in' 'out' 1 "},
        {"def f():\n    try:\n        raise ValueError\n    except ValueError:\n        return 5\nout(f())", "5 "},
    };
    for (const out_case_t &c : cases) {
        expect_out(c.src, c.out);
    }
}

TEST_F(Vm, ReraiseAndChaining) {
    // The bare raise must pass on the original exception with its message intact. The two checks
    // after it cover raise with nothing being handled and raise with an object that is no
    // exception.
    expect_raise("try:\n    raise ValueError('x')\nexcept ValueError:\n    raise\n", "ValueError", "x");
    expect_raise("raise\n", "RuntimeError", "no active exception to reraise");
    expect_raise("raise 5\n", "TypeError", "exceptions must derive from BaseException");
    // Raising KeyError('b') inside a handler records the ValueError as its context but leaves the
    // cause as None. With "from" the cause is set and the context suppressed; "from None"
    // suppresses it too while leaving no cause.
    expect_out(
        "try:\n"
        "    try:\n"
        "        raise ValueError('a')\n"
        "    except ValueError:\n"
        "        raise KeyError('b')\n"
        "except KeyError as e:\n"
        "    out(e.__context__.args, e.__cause__)\n"
        "try:\n"
        "    raise KeyError('c') from ValueError('d')\n"
        "except KeyError as e:\n"
        "    out(e.__cause__.args, e.__suppress_context__)\n"
        "try:\n"
        "    try:\n"
        "        raise ValueError\n"
        "    except ValueError:\n"
        "        raise KeyError from None\n"
        "except KeyError as e:\n"
        "    out(e.__cause__, e.__suppress_context__)\n",
        "('a',) None ('d',) True None True ");
}

// Traceback entries: one per frame the exception left, innermost first, with
// file, line and function name; a bare raise adds nothing.
TEST_F(Vm, TracebackEntries) {
    // Uses exec directly because the exception object itself is needed, not only its type and
    // message.
    interp::raised_t r = exec(
        "def f():\n"
        "    x = 1\n"
        "    raise ValueError\n"
        "def g():\n"
        "    try:\n"
        "        f()\n"
        "    except ValueError:\n"
        "        raise\n"
        "g()\n");
    ASSERT_EQ(r.type, "ValueError");
    size_t n;
    size_t *v;
    ky_obj_exception_get_traceback(r.exc, &n, &v);
    // Three frames with three values each: file, line, function. This has to stop the test on
    // failure, since the lines below index up to v[8].
    ASSERT_EQ(n, 9u);
    EXPECT_STREQ(qstr_str(v[0]), "<test>");
    EXPECT_EQ(v[1], 3u);
    EXPECT_STREQ(qstr_str(v[2]), "f");
    EXPECT_EQ(v[4], 6u);
    EXPECT_STREQ(qstr_str(v[5]), "g");
    EXPECT_EQ(v[7], 9u);
    EXPECT_STREQ(qstr_str(v[8]), "<module>");
}

TEST_F(Vm, WithStatement) {
    // Context manager put in front of every case. Its __exit__ prints whether it was given an
    // exception (False False) or a normal exit (True True), and its return value, set by the
    // constructor argument, decides whether the exception is swallowed.
    const char *cm =
        "class CM:\n"
        "    def __init__(self, swallow):\n"
        "        self.swallow = swallow\n"
        "    def __enter__(self):\n"
        "        out('enter')\n"
        "        return 7\n"
        "    def __exit__(self, t, v, tb):\n"
        "        out('exit', t is None, v is None)\n"
        "        return self.swallow\n";
    std::string src;
    // Leaving by return or break counts as a normal exit, so __exit__ sees None. It also runs
    // before an enclosing finally: the return case prints 'exit', then 'fin', then 1. A break
    // through two nested blocks calls __exit__ twice before the loop ends with i at 1.
    const out_case_t cases[] = {
        {"with CM(False) as x:\n    out(x)\n", "'enter' 7 'exit' True True "},
        {"with CM(True):\n    raise ValueError\nout('after')\n", "'enter' 'exit' False False 'after' "},
        {"try:\n    with CM(False):\n        raise ValueError\nexcept ValueError:\n    out('caught')\n",
         "'enter' 'exit' False False 'caught' "},
        {"def f():\n    try:\n        with CM(False):\n            return 1\n    finally:\n        out('fin')\nout(f())\n",
         "'enter' 'exit' True True 'fin' 1 "},
        {"for i in (1, 2):\n    with CM(False):\n        with CM(False):\n            break\nout(i)\n",
         "'enter' 'enter' 'exit' True True 'exit' True True 1 "},
    };
    for (const out_case_t &c : cases) {
        // The joined text is kept in src so that the pointer passed on stays valid for the whole
        // call.
        src = std::string(cm) + c.src;
        expect_out(src.c_str(), c.out);
    }
}

TEST_F(Vm, UserIteratorEndsLoopWithStopIteration) {
    // The fourth __next__ raises n to 4 and throws StopIteration from Python code. The loop must
    // take that as its end, after 1, 2 and 3, and not let it escape.
    expect_out(
        "class It:\n"
        "    def __init__(self):\n"
        "        self.n = 0\n"
        "    def __iter__(self):\n"
        "        return self\n"
        "    def __next__(self):\n"
        "        self.n += 1\n"
        "        if self.n > 3:\n"
        "            raise StopIteration\n"
        "        return self.n\n"
        "for v in It():\n"
        "    out(v)\n"
        "out('done')\n",
        "1 2 3 'done' ");
}

TEST_F(Vm, Generators) {
    // With send(5) the paused yield evaluates to 5, which is printed before 5 * 2 is yielded.
    // Throwing into a generator that has not started never prints 'body' and leaves it finished.
    // pend_throw returns None at once, and the exception arrives on the next resume. For "yield
    // from", the inner return value 5 becomes the expression's value, while a plain tuple gives
    // None; send and throw reach the inner generator, and close ends the inner one before the
    // outer sees GeneratorExit.
    const out_case_t cases[] = {
        {"def g():\n    yield 1\n    yield 2\nfor v in g():\n    out(v)", "1 2 "},
        {"def g():\n    x = yield 1\n    out(x)\n    yield x * 2\nit = g()\nout(nxt(it))\nout(it.send(5))", "1 5 10 "},
        {"def g():\n    yield 1\n    return 9\nit = g()\nnxt(it)\ntry:\n    nxt(it)\nexcept StopIteration as e:\n"
         "    out(e.args)",
         "(9,) "},
        {"def g():\n    try:\n        yield 1\n    except ValueError:\n        out('in')\n        yield 2\nit = g()\nnxt(it)\n"
         "out(it.throw(ValueError))",
         "'in' 2 "},
        {"def g():\n    try:\n        yield 1\n    finally:\n        out('fin')\nit = g()\nnxt(it)\nout(it.close())",
         "'fin' None "},
        {"def g():\n    out('body')\n    yield 1\nit = g()\ntry:\n    it.throw(KeyError('k'))\nexcept KeyError:\n"
         "    out('raised')\ntry:\n    nxt(it)\nexcept StopIteration:\n    out('finished')",
         "'raised' 'finished' "},
        {"def g():\n    try:\n        yield 1\n    except ValueError:\n        out('pending')\n        yield 3\nit = g()\n"
         "nxt(it)\nout(it.pend_throw(ValueError()))\nout(nxt(it))",
         "None 'pending' 3 "},
        {"def g():\n    yield 1\nit = g()\nout(it.close(), it.close())", "None None "},
        {"def inner():\n    yield 1\n    yield 2\n    return 5\ndef outer():\n    x = yield from inner()\n    out('got', x)\n"
         "    y = yield from (7, 8)\n    out(y)\nfor v in outer():\n    out(v)",
         "1 2 'got' 5 7 8 None "},
        {"def inner():\n    x = yield 1\n    out('inner', x)\n    yield 2\ndef outer():\n    yield from inner()\nit = outer()\n"
         "nxt(it)\nout(it.send(4))",
         "'inner' 4 2 "},
        {"def inner():\n    try:\n        yield 1\n    except ValueError:\n        out('inner caught')\n        yield 2\n"
         "def outer():\n    yield from inner()\nit = outer()\nnxt(it)\nout(it.throw(ValueError))",
         "'inner caught' 2 "},
        {"def inner():\n    try:\n        yield 1\n    finally:\n        out('inner closed')\ndef outer():\n    try:\n"
         "        yield from inner()\n    except GeneratorExit:\n        out('outer got exit')\n        raise\n"
         "it = outer()\nnxt(it)\nout(it.close())",
         "'inner closed' 'outer got exit' None "},
    };
    for (const out_case_t &c : cases) {
        expect_out(c.src, c.out);
    }
}

TEST_F(Vm, GeneratorErrors) {
    // A fresh generator has no paused yield to receive a value, hence the first error. In the
    // second case the body resumes itself through the global it while still running. A
    // StopIteration raised in the body becomes RuntimeError, so it cannot pass for normal
    // exhaustion. The last generator catches GeneratorExit and yields again, which close() must
    // report.
    const raise_case_t cases[] = {
        {"def g():\n    yield 1\ng().send(1)", "TypeError", "can't send non-None value to a just-started generator"},
        {"def g():\n    nxt(it)\n    yield 1\nit = g()\nnxt(it)", "ValueError", "generator already executing"},
        {"def g():\n    raise StopIteration\n    yield 1\nnxt(g())", "RuntimeError", "generator raised StopIteration"},
        {"def g():\n    while True:\n        try:\n            yield 1\n        except GeneratorExit:\n            pass\n"
         "it = g()\nnxt(it)\nit.close()",
         "RuntimeError", "generator ignored GeneratorExit"},
    };
    for (const raise_case_t &c : cases) {
        expect_raise(c.src, c.type, c.message);
    }
}

// Deep recursion ends in RuntimeError from whichever limit is met first, and
// the interpreter is usable afterwards.
TEST_F(Vm, DeepRecursionIsRuntimeError) {
    const char *src = "def f(n):\n    return f(n + 1)\nf(0)\n";
    // Run first with the Python stack the fixture provides, before the larger one is installed.
    expect_raise(src, "RuntimeError", "pystack exhausted");
    // With a large Python stack, recursion that passes through a native
    // call is stopped by the machine-stack check, while calls between
    // bytecode functions use no machine stack, so the Python stack is what
    // runs out.
    static uint8_t big_pystack[1024 * 1024] __attribute__((aligned(16)));
    // Switching stacks is done between programs, when no Python frame is in use. The new area is
    // static, so it takes no room on the machine stack that the next limit measures.
    ky_pystack_init(big_pystack, big_pystack + sizeof(big_pystack));
    ky_stack_set_limit(64 * 1024);
    // Each round goes through the instance's __call__, so the machine stack grows along with the
    // Python stack and reaches its 64 KiB limit before the 1 MiB area is full.
    expect_raise("class C:\n    def __call__(self, n):\n        return g(n + 1)\ng = C()\ng(0)\n", "RuntimeError",
                 "maximum recursion depth exceeded");
    // Nothing may remain allocated once the exception has passed through all the frames; leftover
    // usage would shrink the stack for later programs.
    EXPECT_EQ(ky_pystack_usage(), 0u);
    expect_raise(src, "RuntimeError", "pystack exhausted");
    EXPECT_EQ(ky_pystack_usage(), 0u);
    // Ordinary recursion must work again after both failures: f(20) adds 1 twenty times on top of
    // f(0) == 0.
    expect_out("def f(n):\n    return n if n == 0 else f(n - 1) + 1\nout(f(20))\n", "20 ");
    // Goes back to the shared area, so nothing keeps using this test's private one.
    ky_pystack_init(interp::pystack_area, interp::pystack_area + sizeof(interp::pystack_area));
}

TEST_F(Vm, PendingInterruptStopsTightLoop) {
    // The loop body makes no calls and the condition never turns false, so only a check for
    // pending exceptions made by the loop itself can end it. Without one, this test would hang and
    // not fail.
    expect_raise("interrupt()\nwhile True:\n    pass\n", "KeyboardInterrupt", "");
    // Caught like any exception, and the loop that follows still runs.
    expect_out("try:\n    interrupt()\n    while True:\n        pass\nexcept KeyboardInterrupt:\n    out('stopped')\n"
               "i = 0\nwhile i < 3:\n    i += 1\nout(i)\n",
               "'stopped' 3 ");
}

// An interrupt that arrives from another thread while the loop spins.
TEST_F(Vm, InterruptFromAnotherThread) {
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void *) -> void * {
            // The delay gives the main thread time to get into the loop, so that the interrupt
            // arrives while it is spinning and not before.
            usleep(50 * 1000);
            // Stores the address of an exception object that lives in the VM state, so this thread
            // allocates nothing on the interpreter's heap.
            KY_STATE_THREAD(ky_pending_exception) = ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception));
            return nullptr;
        },
        nullptr);
    interp::raised_t r = exec("while True:\n    pass\n");
    // The thread writes to interpreter state, so it has to be finished before the test ends.
    pthread_join(t, nullptr);
    EXPECT_EQ(r.type, "KeyboardInterrupt");
}

}  // namespace
