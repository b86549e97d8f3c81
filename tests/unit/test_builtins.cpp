// The sys and io modules and the stream layer, driven from C: small programs
// run through exec() with the modules bound as globals (so no importer is
// needed), and stream read loops over a stream whose chunking the test
// controls.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// data is the std::string whose address repr_of puts in the ky_print_t. The length comes with the
// text, so output holding null bytes is appended whole.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Printing an object can raise, so the callers use this inside interp::run, where the exception is
// caught and reported.
std::string repr_of(ky_obj_t o) {
    std::string s;
    ky_print_t print = {&s, append_to_string};
    ky_obj_print_helper(&print, o, PRINT_REPR);
    return s;
}

// Each test gets a fresh globals dict, and run and eval both execute in it. A name assigned by run
// is therefore there for a later eval in the same test, which is how the tests look at their
// results.
class Builtins : public interp::Instance {
  protected:
    ky_obj_t globals = KY_OBJ_NULL;

    void SetUp() override {
        interp::Instance::SetUp();
        ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
        ky_obj_dict_init(d, 4);
        globals = ky_obj_from_ptr(d);
        set("sys", ky_obj_from_ptr(&ky_module_sys));
        set("io", ky_obj_from_ptr(&ky_module_io));
    }

    // The lookup finds the entry for name or adds one, and the value is written through the
    // returned slot, so setting a name twice keeps the last value.
    void set(const char *name, ky_obj_t value) {
        ky_map_lookup(&ky_obj_to_ptr<ky_obj_dict_t>(globals)->map, ky_obj_new_qstr(qstr_from_str(name)),
                      KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = value;
    }

    // Runs src with exec(); returns what it raised ("Type: message"), or ""
    // when it finished.
    std::string run(const std::string &src) {
        // The source string is created inside the lambda as well, so an exception from that
        // allocation is reported in the same way as one from the program.
        interp::raised_t r = interp::run([&] {
            ky_obj_t code = ky_obj_new_str(src.data(), src.size());
            ky_call_function_2(ky_obj_from_ptr(&ky_builtin_exec_obj), code, globals);
        });
        if (r.type.empty()) {
            return "";
        }
        return r.type + ": " + r.message;
    }

    // repr(eval(expr)), or what evaluating it raised.
    std::string eval(const std::string &expr) {
        // out is filled only when both the evaluation and the repr finish; if either raises, the
        // exception text is returned instead.
        std::string out;
        interp::raised_t r = interp::run([&] {
            ky_obj_t code = ky_obj_new_str(expr.data(), expr.size());
            out = repr_of(ky_call_function_2(ky_obj_from_ptr(&ky_builtin_eval_obj), code, globals));
        });
        return r.type.empty() ? out : r.type + ": " + r.message;
    }
};

// The maxsize rows cross the limit in both directions: 2147483647 + 1 gives 2147483648 and
// 2147483647 - 2 ** 31 gives -1, so the arithmetic must not wrap at 32 bits.
TEST_F(Builtins, SysAttributes) {
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"sys.version_info", "(3, 4, 0)"},
        {"sys.version", "'3.4.0; Tarnwick 0.1.0 on 2026-12-20'"},
        {"sys.implementation", "(name='tarnwick', version=(0, 1, 0, ''), _machine='Sprig RP2040 with rp2040', _kyv=774)"},
        {"sys.implementation._kyv", "774"},
        {"sys.implementation[0]", "'tarnwick'"},
        {"sys.platform", "'Zephyr'"},
        {"sys.byteorder", "'little'"},
        {"sys.maxsize", "2147483647"},
        {"sys.maxsize + 1", "2147483648"},
        {"sys.maxsize - 2 ** 31", "-1"},
        {"sys.argv", "[]"},
        {"sys.path", "['']"},
        {"type(sys.modules) is dict", "True"},
        {"sys.stdin, sys.stdout, sys.stderr",
         "(<io.TextIOWrapper 0>, <io.TextIOWrapper 1>, <io.TextIOWrapper 2>)"},
        {"sys.stdout.write('')", "0"},
        {"sys.nonexistent", "AttributeError: 'module' object has no attribute 'nonexistent'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.first), c.second) << c.first;
    }
}

TEST_F(Builtins, SysPathIsAssignableAndExitRaisesSystemExit) {
    EXPECT_EQ(run("sys.path = ['/lib']\np = sys.path"), "");
    // The identity test shows that reading sys.path gives back the assigned list itself, not a
    // copy.
    EXPECT_EQ(eval("p, sys.path is p"), "(['/lib'], True)");
    EXPECT_EQ(run("sys.version = 1"), "AttributeError: can't set attribute 'version'");

    // The message is empty although 5 was passed, so the exit value is checked through e.args in
    // the next two lines.
    EXPECT_EQ(run("sys.exit(5)"), "SystemExit: ");
    EXPECT_EQ(run("try:\n sys.exit(5)\nexcept SystemExit as e:\n a = e.args"), "");
    EXPECT_EQ(eval("a"), "(5,)");
    EXPECT_EQ(run("try:\n sys.exit()\nexcept SystemExit as e:\n a = e.args"), "");
    EXPECT_EQ(eval("a"), "()");
}

TEST_F(Builtins, ConsoleStreamsRefuseTheWrongDirection) {
    const char *cases[] = {"sys.stdin.write('x')", "sys.stdout.read(1)", "sys.stderr.readline()"};
    for (const char *c : cases) {
        EXPECT_EQ(run(std::string("try:\n ") + c + "\nexcept OSError as e:\n a = e.args[0]"), "") << c;
        EXPECT_EQ(eval("a"), "1") << c;
    }
    // Closing the console and leaving a with block on it change nothing;
    // flushing succeeds (print(flush=True) depends on it).
    EXPECT_EQ(run("with sys.stdout as f:\n pass\nsys.stdout.close()\nsys.stdout.flush()\n"
                  "print(end='', flush=True)"),
              "");
}

TEST_F(Builtins, StringIOBorrowsUntilTheFirstWrite) {
    EXPECT_EQ(run("src = 'abc'\ns = io.StringIO(src)\nr1 = s.read()\ns.seek(0)\ns.write('x')\n"
                  "r2 = s.getvalue()"),
              "");
    EXPECT_EQ(eval("r1, r2, src"), "('abc', 'xbc', 'abc')");
    // Seeking past the end is allowed, and the write fills the gap: five zero bytes, then the two
    // written ones, seven in all.
    EXPECT_EQ(run("b = io.BytesIO()\nb.seek(5)\nb.write(b'ab')\nv = b.getvalue()"), "");
    EXPECT_EQ(eval("v"), "b'\\x00\\x00\\x00\\x00\\x00ab'");
}

// The stream holds 5 bytes. A relative seek that lands before the start stops at 0: -10 from the
// end is 5 - 10 = -5, and -9 from position 4 is also -5. A negative absolute position is an error
// instead, as is an unknown whence such as 3. Position 10, past the end, is kept.
TEST_F(Builtins, SeekRules) {
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"b.seek(-10, 2)", "0"},
        {"b.seek(-2, 2)", "3"},
        {"b.seek(10)", "10"},
        {"(b.seek(4), b.seek(-9, 1))[1]", "0"},
        {"b.seek(-1)", "OSError: 22"},
        {"b.seek(0, 3)", "OSError: 22"},
        {"(b.seek(2), b.tell())", "(2, 2)"},
    };
    for (const auto &c : cases) {
        // Seeks move the position, so each case starts from a new stream.
        ASSERT_EQ(run("b = io.BytesIO(b'12345')"), "");
        std::string got = eval(c.first);
        // A raised OSError is triggered again inside a try, so that the comparison uses the error
        // number in args[0] and not the message text.
        if (got.rfind("OSError", 0) == 0) {
            ASSERT_EQ(run(std::string("try:\n ") + c.first + "\nexcept OSError as e:\n a = e.args[0]"), "");
            got = "OSError: " + eval("a");
        }
        EXPECT_EQ(got, c.second) << c.first;
    }
}

TEST_F(Builtins, ClosedStreamsRaiseValueError) {
    // The second close must pass silently; only the operations below raise.
    EXPECT_EQ(run("s = io.StringIO('x')\ns.close()\ns.close()"), "");
    for (const char *op : {"s.read()", "s.write('y')", "s.getvalue()", "s.seek(0)", "s.tell()"}) {
        EXPECT_EQ(eval(op), "ValueError: I/O operation on closed file") << op;
    }
}

TEST_F(Builtins, PrintToAStream) {
    // The three prints add "1-a-None|", a lone newline from the default end, and "23" with neither
    // separator nor end.
    EXPECT_EQ(run("s = io.StringIO()\nprint(1, 'a', None, sep='-', end='|', file=s)\nprint(file=s)\n"
                  "print(2, 3, sep='', end='', file=s)\nv = s.getvalue()"),
              "");
    EXPECT_EQ(eval("v"), "'1-a-None|\\n23'");
    EXPECT_EQ(run("print(1, file=1)"), "OSError: stream operation not supported");
}

// ---- The stream helpers over a stream the test controls ----

// Hands out its data in chunks of at most `chunk` bytes; after `eagain_at`
// bytes it reports EAGAIN once.
struct fake_stream_t {
    ky_obj_base_t base;
    const char *data;
    size_t len;
    size_t pos;
    size_t chunk;
    // SIZE_MAX means that no EAGAIN is pending.
    size_t eagain_at;
    size_t reads;
};

// Returns the smallest of the requested size, the chunk limit and what is left. At the end of the
// data that is 0, which the read helpers take as end of file.
ky_uint_t fake_read(ky_obj_t self_in, void *buf, ky_uint_t size, int *errcode) {
    fake_stream_t *s = ky_obj_to_ptr<fake_stream_t>(self_in);
    s->reads++;
    // Tested before any copying, so an eagain_at of 0 fails the very first read. Clearing the mark
    // lets later reads carry on from the same position.
    if (s->pos == s->eagain_at) {
        s->eagain_at = SIZE_MAX;
        *errcode = KY_EAGAIN;
        return KY_STREAM_ERROR;
    }
    size_t n = std::min<size_t>({size, s->chunk, s->len - s->pos});
    // Stops a read exactly at the mark. With chunk 2 and eagain_at 3 the reads give 2 bytes, 1
    // byte, then EAGAIN; without the limit pos would go from 2 to 4 and the equality test above
    // would never match. The subtraction cannot underflow, because pos never passes a pending
    // mark.
    if (s->eagain_at != SIZE_MAX) {
        n = std::min(n, s->eagain_at - s->pos);
    }
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// The two protocols differ in one flag, 1 here and 0 below, which makes reads return str or bytes.
const ky_stream_p_t fake_text_p = {KY_STREAM_PROTOCOL_NAME, fake_read, nullptr, nullptr, 1, 0, 0, 0};
const ky_stream_p_t fake_bin_p = {KY_STREAM_PROTOCOL_NAME, fake_read, nullptr, nullptr, 0, 0, 0, 0};
KY_DEFINE_CONST_OBJ_TYPE(fake_text_type, KY_QSTR_StringIO, KY_TYPE_FLAG_NONE, KY_SLOT(protocol, &fake_text_p));
KY_DEFINE_CONST_OBJ_TYPE(fake_bin_type, KY_QSTR_BytesIO, KY_TYPE_FLAG_NONE, KY_SLOT(protocol, &fake_bin_p));

// The stream keeps the data pointer without copying, so the text must outlive it. strlen sets the
// length, so the data cannot contain a null byte.
ky_obj_t fake(const ky_obj_type_t *type, const char *data, size_t chunk, size_t eagain_at = SIZE_MAX) {
    fake_stream_t *s = ky_obj_malloc(fake_stream_t, type);
    *s = fake_stream_t{{type}, data, strlen(data), 0, chunk, eagain_at, 0};
    return ky_obj_from_ptr(s);
}

// A size of KY_OBJ_NULL leaves the argument out, which reads up to the end of the stream.
std::string call_read(ky_obj_t stream, ky_obj_t size) {
    std::string out;
    interp::raised_t r = interp::run([&] {
        ky_obj_t args[2] = {stream, size};
        out = repr_of(ky_call_function_n_kw(ky_obj_from_ptr(&ky_stream_read_obj), size == KY_OBJ_NULL ? 1 : 2, 0,
                                            args));
    });
    return r.type.empty() ? out : r.type + ": " + r.message;
}

TEST_F(Builtins, TextReadCountsCharactersAcrossChunks) {
    // "é" is two bytes and "€" three; whatever the chunking, read(n) returns
    // n whole characters.
    const char *text = "\xc3\xa9" "a" "\xe2\x82\xac" "b";
    for (size_t chunk : {1u, 2u, 3u, 16u}) {
        ky_obj_t s = fake(&fake_text_type, text, chunk);
        // The literal is split because "a" is a hex digit and would otherwise be taken into the
        // \xa9 escape. This read consumes 3 bytes for 2 characters, the next one 3 bytes for 1.
        EXPECT_EQ(call_read(s, ky_obj_new_small_int(2)), "'\xc3\xa9" "a'") << chunk;
        EXPECT_EQ(call_read(s, ky_obj_new_small_int(1)), "'\xe2\x82\xac'") << chunk;
        EXPECT_EQ(call_read(s, ky_obj_new_small_int(5)), "'b'") << chunk;
        EXPECT_EQ(call_read(s, ky_obj_new_small_int(5)), "''") << chunk;
    }
}

TEST_F(Builtins, EagainGivesPartialDataOrNone) {
    // Nothing read yet: None; some bytes read: those bytes.
    EXPECT_EQ(call_read(fake(&fake_bin_type, "abcdef", 2, 0), ky_obj_new_small_int(4)), "None");
    EXPECT_EQ(call_read(fake(&fake_bin_type, "abcdef", 2, 3), ky_obj_new_small_int(5)), "b'abc'");
    EXPECT_EQ(call_read(fake(&fake_bin_type, "abcdef", 2, 3), KY_OBJ_NULL), "b'abc'");
    EXPECT_EQ(call_read(fake(&fake_bin_type, "abcdef", 2, 0), KY_OBJ_NULL), "None");

    // ky_stream_rw forgets an EAGAIN that follows data.
    ky_obj_t s = fake(&fake_bin_type, "abcdef", 2, 3);
    char buf[8];
    int errcode = -1;
    // Six bytes are asked for and three arrive before the EAGAIN. errcode starts at -1, so the 0
    // below shows that the call really wrote it.
    EXPECT_EQ(ky_stream_rw(s, buf, 6, &errcode, KY_STREAM_RW_READ), 3u);
    EXPECT_EQ(errcode, 0);
    // Read to the end in 256-byte steps: a long stream grows the buffer.
    std::string big(700, 'x');
    EXPECT_EQ(call_read(fake(&fake_bin_type, big.c_str(), 100), KY_OBJ_NULL), "b'" + big + "'");
}

TEST_F(Builtins, ReplPrintStoresUnderscore) {
    interp::raised_t r = interp::run([&] {
        ky_call_function_1(ky_obj_from_ptr(&ky_builtin___repl_print___obj), ky_obj_new_small_int(42));
        // Printing None must not replace the stored value, so 42 is still there afterwards.
        ky_call_function_1(ky_obj_from_ptr(&ky_builtin___repl_print___obj), ky_const_none);
    });
    ASSERT_EQ(r.type, "");
    EXPECT_EQ(eval("_"), "42");
}

}  // namespace
