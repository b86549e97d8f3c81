// The bytecode emitter and the code-block format, driven directly (without a
// compiler): exact bytes of representative functions, jump sizing over
// several passes, the variable-length encodings, the preludes, the line
// table, the disassembler and the operand limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/bc.h"
#include "py/emit.h"
#include "py/kyprint.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two upper-case digits a byte with single spaces between, so {0x1A, 0x08} gives "1A 08". The
// four-byte buffer holds exactly two digits, the space and the terminator. Empty input gives an
// empty string, which is why the last space is removed only after a check.
std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        snprintf(buf, sizeof(buf), "%02X ", x);
        s += buf;
    }
    if (!s.empty()) {
        s.pop_back();
    }
    return s;
}

// A scope record as the compiler would leave it after numbering.
struct TestScope {
    scope_t s{};
    // Room for eight names, and add_id does no bounds check, so a test has to stay within that.
    id_info_t ids[8]{};

    TestScope(const char *name, uint16_t n_pos, uint16_t n_locals) {
        s.kind = SCOPE_FUNCTION;
        s.simple_name = (uint16_t)qstr_from_str(name);
        s.num_pos_args = n_pos;
        s.num_locals = n_locals;
        // The scope points into this same object, so a TestScope must stay where it was built: a
        // copy would still refer to the ids of the original.
        s.id_info = ids;
        // The raw code object exists before the scope is compiled. That lets an outer function
        // emit a closure over an inner scope whose own code is compiled later.
        s.raw_code = ky_emit_glue_new_raw_code();
    }
    void add_id(const char *name, uint8_t kind, uint8_t flags, uint16_t local_num) {
        // The name is stored as an interned string. Its position in ids is independent of
        // local_num, which is the slot the emitted code uses.
        ids[s.id_info_len++] = {kind, flags, local_num, qstr_from_str(name)};
    }
};

// One emitter and one common record serve all scopes that a test compiles. The name and constant
// tables therefore grow from one compile to the next: an index seen in expected bytes depends on
// what was compiled earlier in the same test, with index 0 taken by the file name.
class Emit : public interp::Instance {
  protected:
    ky_emit_common_t *common = nullptr;
    emit_t *emit = nullptr;
    int emit_passes = 0;

    void SetUp() override {
        interp::Instance::SetUp();
        common = m_new(ky_emit_common_t, 1);
        ky_emit_common_init(common, qstr_from_str("test.py"), 0);
        emit = ky_emit_bc_new(common);
        // Label numbers passed to the emitter must stay below 64. The tests number their labels
        // from 0 and restart for each scope.
        ky_emit_bc_set_max_num_labels(emit, 64);
        // The fixture is not on the collected heap or the stack: keep the
        // emitter's records alive through a list the collector scans.
        ky_obj_t argv = ky_obj_from_ptr(&KY_STATE_VM(ky_sys_argv_obj));
        ky_obj_list_append(argv, ky_obj_from_ptr(common));
        ky_obj_list_append(argv, ky_obj_from_ptr(emit));
    }

    // Runs all passes of one scope, the body emitting its code each time.
    template <typename F>
    void compile(scope_t *scope, F body) {
        // The first three passes run once and must report themselves complete. Only the emit pass
        // may ask to be repeated, since jumps can shrink when the distances they span become
        // known. The body runs again in every pass, so it has to make the same emitter calls each
        // time.
        for (pass_kind_t pass : {KY_PASS_SCOPE, KY_PASS_STACK_SIZE, KY_PASS_CODE_SIZE}) {
            ky_emit_bc_start_pass(emit, pass, scope);
            body();
            EXPECT_TRUE(ky_emit_bc_end_pass(emit));
        }
        emit_passes = 0;
        do {
            ky_emit_bc_start_pass(emit, KY_PASS_EMIT, scope);
            body();
            ++emit_passes;
            // Stops a layout that does not settle from looping forever. The assertion returns from
            // compile only, so the calling test goes on after the failure is recorded.
            ASSERT_LT(emit_passes, 20);
        } while (!ky_emit_bc_end_pass(emit));
    }

    // The whole code block of the scope just compiled.
    Bytes code() const {
        // The prelude and the bytecode lie in one contiguous block, but its length comes from the
        // emitter, which keeps the sizes of the last compiled scope. Call this before compiling
        // another scope, as the closure test does for its outer function.
        const uint8_t *p = emit->scope->raw_code->fun_data;
        return Bytes(p, p + emit->code_info_size + emit->bytecode_size);
    }
    // Skips signature, sizes, names, cells and line table by decoding the prelude, then copies up
    // to the end of the block. Tests that care about instructions alone use this, so their
    // expected bytes do not depend on names or counts in the prelude.
    Bytes bytecode() const {
        ky_bytecode_prelude_t pre;
        ky_bc_decode_prelude(emit->scope->raw_code->fun_data, &pre);
        const uint8_t *end = emit->scope->raw_code->fun_data + emit->code_info_size + emit->bytecode_size;
        return Bytes(pre.bytecode, end);
    }

    // The constant tables are rebuilt from the common record on every call because the code refers
    // to names and objects by index. With recursive set the children are printed too, so their
    // scopes must have been compiled by then.
    std::string disassemble(const ky_raw_code_t *rc, bool recursive = false) {
        ky_module_constants_t constants;
        ky_emit_common_build_tables(common, &constants);
        vstr_t v;
        ky_print_t print;
        vstr_init_print(&v, 64, &print);
        ky_bytecode_print(&print, rc, &constants, recursive);
        return std::string(vstr_str(&v), vstr_len(&v));
    }

    // n stack-neutral one-byte instructions (with two values on the stack).
    void filler(size_t n) {
        // Swapping the top two values leaves the depth unchanged and takes one byte, so n is
        // exactly the distance added between a jump and its label.
        for (size_t i = 0; i < n; ++i) {
            ky_emit_bc_rot_two(emit);
        }
    }
};

// def f(a, b):
//     return a + b
TEST_F(Emit, SmallFunctionIsEncodedByteForByte) {
    TestScope f("f", 2, 2);
    f.add_id("a", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0);
    f.add_id("b", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 1);
    compile(&f.s, [&] {
        ky_emit_bc_set_source_line(emit, 2);
        // Slots 0 and 1 fit the one-byte load forms B0 and B1. The name passed along does not
        // appear in the instruction.
        ky_emit_bc_load_local(emit, f.ids[0].qst, 0, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_load_local(emit, f.ids[1].qst, 1, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_binary_op(emit, KY_BINARY_OP_ADD);
        ky_emit_bc_return_value(emit);
    });
    // Signature: S = 3 (two locals, depth two), A = 2. Sizes: I = 4. Then the
    // names f, a, b (qstr indices 1-3 after the file name) and one line
    // entry (+0 bytes, +1 line), then the bytecode.
    EXPECT_EQ(hex(code()), "1A 08 01 02 03 20 B0 B1 F2 63");
    // Both operands are on the stack before the addition. With the two locals this makes four
    // state slots, and the signature stores that count minus one, hence S = 3.
    EXPECT_EQ(f.s.stack_size, 2);
    EXPECT_EQ(f.s.raw_code->kind, KY_CODE_BYTECODE);
    EXPECT_EQ(f.s.raw_code->children, nullptr);
    EXPECT_FALSE(f.s.raw_code->is_generator);
    // There are no jumps, so no size can change after the code-size pass and the first emit pass
    // is final.
    EXPECT_EQ(emit_passes, 1);

    ky_bytecode_prelude_t pre;
    ky_bc_decode_prelude(f.s.raw_code->fun_data, &pre);
    EXPECT_EQ(pre.sig.n_state, 4u);
    EXPECT_EQ(pre.sig.n_pos_args, 2u);
    EXPECT_EQ(pre.n_info, 4u);
    EXPECT_EQ(pre.n_cell, 0u);
    EXPECT_EQ(pre.name_index, 1u);
    EXPECT_EQ(ky_bc_get_line(pre.line_info, pre.line_info_end, 0), 2u);

    ky_module_constants_t constants;
    ky_emit_common_build_tables(common, &constants);
    EXPECT_STREQ(qstr_str(constants.qstr_table[0]), "test.py");
    EXPECT_STREQ(qstr_str(constants.qstr_table[3]), "b");

    EXPECT_EQ(disassemble(f.s.raw_code),
              "fun f: n_state=4 n_exc_stack=0 flags=0x00 n_pos_args=2 n_kwonly_args=0 n_def_pos_args=0\n"
              "  args: a b\n"
              "  cells:\n"
              "  lines: 0:2\n"
              "  0000 LOAD_FAST_MULTI 0\n"
              "  0001 LOAD_FAST_MULTI 1\n"
              "  0002 BINARY_OP_MULTI ADD\n"
              "  0003 RETURN_VALUE\n");
}

// def outer(x):
//     def inner(): return x
//     return inner
TEST_F(Emit, ClosureCellsFreeSlotsAndChildren) {
    TestScope outer("outer", 1, 2);
    outer.add_id("x", ID_INFO_KIND_CELL, ID_FLAG_IS_PARAM, 0);
    outer.add_id("inner", ID_INFO_KIND_LOCAL, 0, 1);
    TestScope inner("inner", 1, 1);
    inner.add_id("x", ID_INFO_KIND_FREE, 0, 0);

    compile(&outer.s, [&] {
        ky_emit_bc_load_local(emit, outer.ids[0].qst, 0, KY_EMIT_IDOP_LOCAL_FAST);
        // The cell for x has just been pushed by a plain slot load, not a dereference: the closure
        // must capture the cell itself. The last bytes of the instruction are child index 0 and
        // one captured value.
        ky_emit_bc_make_closure(emit, &inner.s, 1, 0, 0);
        ky_emit_bc_store_local(emit, outer.ids[1].qst, 1, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_load_local(emit, outer.ids[1].qst, 1, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_return_value(emit);
    });
    // Sizes byte: I = 2, C = 1; the cell list holds slot 0.
    EXPECT_EQ(hex(code()), "11 05 01 02 00 B0 20 00 01 C1 B1 63");
    ASSERT_NE(outer.s.raw_code->children, nullptr);
    // The parent refers to the child's raw code object, which is still without bytecode at this
    // point. Compiling inner below fills in that same object.
    EXPECT_EQ(outer.s.raw_code->children[0], inner.s.raw_code);

    compile(&inner.s, [&] {
        // The captured cell arrives in slot 0 ahead of any arguments, which is why the scope
        // counts one positional argument, and the value is read through the cell.
        ky_emit_bc_load_local(emit, inner.ids[0].qst, 0, KY_EMIT_IDOP_LOCAL_DEREF);
        ky_emit_bc_return_value(emit);
    });
    // The free variable's slot has no parameter, so its name is "*".
    EXPECT_EQ(hex(code()), "09 04 03 04 25 00 63");

    // Printed after both scopes are compiled, since the recursive output decodes the child as
    // well. Offsets jump from 0001 to 0004 because MAKE_CLOSURE takes three bytes.
    EXPECT_EQ(disassemble(outer.s.raw_code, true),
              "fun outer: n_state=3 n_exc_stack=0 flags=0x00 n_pos_args=1 n_kwonly_args=0 n_def_pos_args=0\n"
              "  args: x\n"
              "  cells: 0\n"
              "  lines:\n"
              "  0000 LOAD_FAST_MULTI 0\n"
              "  0001 MAKE_CLOSURE child=0 n=1\n"
              "  0004 STORE_FAST_MULTI 1\n"
              "  0005 LOAD_FAST_MULTI 1\n"
              "  0006 RETURN_VALUE\n"
              "  fun inner: n_state=2 n_exc_stack=0 flags=0x00 n_pos_args=1 n_kwonly_args=0 n_def_pos_args=0\n"
              "    args: *\n"
              "    cells:\n"
              "    lines:\n"
              "    0000 LOAD_DEREF 0\n"
              "    0002 RETURN_VALUE\n");
}

// def g(): yield 1
TEST_F(Emit, YieldMakesTheScopeAGenerator) {
    TestScope g("g", 0, 0);
    compile(&g.s, [&] {
        ky_emit_bc_load_const_small_int(emit, 1);
        ky_emit_bc_yield(emit, KY_EMIT_YIELD_VALUE);
        // Resuming a generator leaves the sent value on the stack in place of the yielded one. It
        // is dropped here so that the depth is zero before None is loaded.
        ky_emit_bc_pop_top(emit);
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_return_value(emit);
    });
    // The generator flag takes a continuation byte (bit 6).
    EXPECT_EQ(hex(code()), "80 40 02 01 81 67 59 51 63");
    EXPECT_TRUE(g.s.raw_code->is_generator);
    EXPECT_FALSE(g.s.raw_code->is_async);
}

TEST_F(Emit, OperandFormsOfConstantsLocalsAndOperators) {
    // Twenty locals make slots 15 and 16 both valid, one on each side of the limit for one-byte
    // forms.
    TestScope f("f", 0, 20);
    struct {
        ky_int_t value;
        const char *bytes;
    } ints[] = {
        {47, "AF"}, {48, "22 30"}, {-16, "70"}, {-17, "22 6F"}, {64, "22 80 40"}, {-65, "22 FF 3F"},
        {63, "22 3F"}, {-64, "22 40"}, {KY_SMALL_INT_MAX, "22 83 FF FF FF 7F"},
    };
    // One-byte forms cover -16 to 47, from 70 to AF, with zero at 80. Outside that range 22 is
    // followed by a signed variable-length operand. There 64 needs two bytes, 80 40, because a
    // lone 40 has its sign bit set and would read as -64.
    for (const auto &c : ints) {
        compile(&f.s, [&] {
            ky_emit_bc_load_const_small_int(emit, c.value);
            ky_emit_bc_return_value(emit);
        });
        EXPECT_EQ(hex(bytecode()), std::string(c.bytes) + " 63") << c.value;
    }

    compile(&f.s, [&] {
        // Locals 0-15 have one-byte forms, 16 and up an operand.
        ky_emit_bc_load_local(emit, 0, 15, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_load_local(emit, 0, 16, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_store_local(emit, 0, 15, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_store_local(emit, 0, 16, KY_EMIT_IDOP_LOCAL_FAST);
        ky_emit_bc_delete_local(emit, 0, 3, KY_EMIT_IDOP_LOCAL_DEREF);
        // not in / is not expand into a comparison and a NOT.
        ky_emit_bc_load_null(emit);
        ky_emit_bc_load_null(emit);
        ky_emit_bc_binary_op(emit, KY_BINARY_OP_NOT_IN);
        ky_emit_bc_load_null(emit);
        ky_emit_bc_binary_op(emit, KY_BINARY_OP_IS_NOT);
        ky_emit_bc_unary_op(emit, KY_UNARY_OP_NEGATIVE);
        // del x[i] and del x.y store null.
        ky_emit_bc_load_null(emit);
        ky_emit_bc_subscr(emit, KY_EMIT_SUBSCR_DELETE);
        ky_emit_bc_load_null(emit);
        ky_emit_bc_attr(emit, qstr_from_str("y"), KY_EMIT_ATTR_DELETE);
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_return_value(emit);
    });
    // Both deletions push a null, 53, and then rotate it below the operands, so that an ordinary
    // store receives null as its value: 5B 56 for the subscript and 5A 18 02 for the attribute.
    // Index 2 is y, after the file name and f.
    EXPECT_EQ(hex(bytecode()), "BF 24 10 CF 26 10 29 03 53 53 DD D3 53 DE D3 D1 53 53 5B 56 53 53 5A 18 02 51 63");
}

TEST_F(Emit, CallsBuildsAndComprehensionStores) {
    TestScope f("f", 0, 0);
    compile(&f.s, [&] {
        // Stands in for values pushed by earlier code. The depth then runs 10, 6, 4, 3, 2, 3, 1,
        // 0, 3, and the final adjustment leaves the one value that the return takes.
        ky_emit_bc_adjust_stack_size(emit, 10);
        ky_emit_bc_call_function(emit, 2, 1, 0);          // -4
        ky_emit_bc_call_method(emit, 1, 0, 0);            // -2
        ky_emit_bc_call_function(emit, 0, 0, 1);          // -1, the star form
        ky_emit_bc_build(emit, 2, KY_EMIT_BUILD_TUPLE);   // -1
        ky_emit_bc_build(emit, 5, KY_EMIT_BUILD_MAP);     // +1
        ky_emit_bc_store_comp(emit, SCOPE_DICT_COMP, 5);  // -2, depth one more
        ky_emit_bc_store_comp(emit, SCOPE_LIST_COMP, 5);  // -1
        ky_emit_bc_unpack_ex(emit, 1, 2);                 // +3
        ky_emit_bc_adjust_stack_size(emit, -2);
        ky_emit_bc_return_value(emit);
    });
    // Calls pack the keyword count above eight bits of positional count: one keyword and two
    // positional give 0x102, encoded 82 02. Comprehension stores keep the kind in the low two
    // bits: the dict form at depth 6 gives 6 * 4 + 1 = 0x19, the list form 5 * 4 = 0x14. The star
    // unpacking has 2 targets after and 1 before, 0x201, encoded 84 01.
    EXPECT_EQ(hex(bytecode()), "34 82 02 36 01 35 00 2A 02 2C 05 2F 19 2F 14 31 84 01 63");
    EXPECT_EQ(f.s.stack_size, 10);
}

TEST_F(Emit, ConstantsAreSharedOnlyWhenStrictlyEqual) {
    TestScope f("f", 0, 0);
    ky_obj_t zero = ky_obj_new_float(0.0f);
    ky_obj_t neg_zero = ky_obj_new_float(-0.0f);
    ky_obj_t one_f = ky_obj_new_float(1.0f);
    ky_obj_t t_zero = ky_obj_new_tuple(1, &zero);
    ky_obj_t t_neg_zero = ky_obj_new_tuple(1, &neg_zero);
    ky_obj_t t_zero2 = ky_obj_new_tuple(1, &zero);
    ky_obj_t one = ky_obj_new_small_int(1);
    // Ordinary equality would merge 0.0 with -0.0, and 1.0 with 1 and True, changing what a
    // program sees. Here they keep separate entries, and the sign of zero counts inside tuples
    // too. The repeated zero and the distinct but identical tuple t_zero2 reuse indices 0 and 3.
    ky_obj_t objs[] = {zero, neg_zero, one_f, t_zero, t_neg_zero, t_zero2, one, ky_const_true, zero};
    compile(&f.s, [&] {
        for (ky_obj_t o : objs) {
            ky_emit_bc_load_const_obj(emit, o);
            ky_emit_bc_pop_top(emit);
        }
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_ELLIPSIS);
        ky_emit_bc_return_value(emit);
    });
    EXPECT_EQ(hex(bytecode()), "23 00 59 23 01 59 23 02 59 23 03 59 23 04 59 23 03 59 23 05 59 23 06 59 23 00 59 23 07 63");
    ky_module_constants_t constants;
    ky_emit_common_build_tables(common, &constants);
    // Indices follow the order of first use. These entries are compared as object words, so they
    // must be the very objects that were loaded, not equal copies.
    EXPECT_EQ(constants.obj_table[1], neg_zero);
    EXPECT_EQ(constants.obj_table[4], t_neg_zero);
    EXPECT_EQ(constants.obj_table[7], ky_const_ellipsis);
    // The object table starts on a word after the 16-bit qstr entries.
    EXPECT_EQ((uintptr_t)constants.obj_table % sizeof(ky_obj_t), 0u);
}

TEST(Varint, UnsignedEncodingAndRoundTrip) {
    struct {
        ky_uint_t v;
        // Groups of seven bits, most significant first, with the top bit set on each byte but the
        // last: 200 = 1 * 128 + 72 gives 81 48. A full 32-bit value needs five bytes, the first
        // carrying just four bits.
        const char *bytes;
    } cases[] = {{0, "00"}, {127, "7F"}, {128, "81 00"}, {200, "81 48"}, {0xffffffffu, "8F FF FF FF 7F"}};
    for (const auto &c : cases) {
        uint8_t buf[KY_ENCODE_UINT_MAX_BYTES];
        size_t n = ky_encode_uint(buf, c.v);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), c.bytes);
        const uint8_t *p = buf;
        EXPECT_EQ(ky_decode_uint(&p), c.v);
        EXPECT_EQ(p, buf + n);
        // Skipping looks for the end of the number without computing it and must stop at the same
        // byte as decoding, since walking over instructions depends on it.
        EXPECT_EQ(ky_decode_uint_skip(buf), buf + n);
    }
}

TEST(Varint, SignedSignGroupsAtTheBoundaries) {
    // Bit 6 of the first byte is the sign. When the top group of a positive number would set it, a
    // zero group goes in front: 8192 becomes 80 C0 00, while -8192 fits in C0 00. Negative numbers
    // get an all-ones group for the same reason, as in -8193.
    struct {
        ky_int_t v;
        const char *bytes;
    } cases[] = {
        {0, "00"}, {63, "3F"}, {64, "80 40"}, {-1, "7F"}, {-64, "40"}, {-65, "FF 3F"},
        {8191, "BF 7F"}, {8192, "80 C0 00"}, {-8192, "C0 00"}, {-8193, "FF BF 7F"},
        {KY_SMALL_INT_MIN, "FC 80 80 80 00"},
    };
    for (const auto &c : cases) {
        uint8_t buf[KY_ENCODE_UINT_MAX_BYTES];
        size_t n = ky_encode_sint(buf, c.v);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), c.bytes) << c.v;
    }
    // Every value round-trips, with the shortest encoding (one more byte for
    // each 7 bits of magnitude, counting the sign bit).
    for (ky_int_t v = -300000; v <= 300000; v += 7) {
        uint8_t buf[KY_ENCODE_UINT_MAX_BYTES];
        size_t n = ky_encode_sint(buf, v);
        const uint8_t *p = buf;
        ASSERT_EQ(ky_decode_sint(&p), v);
        ASSERT_EQ(p, buf + n);
        // Finds the smallest two's complement width that holds v, which is then rounded up to
        // groups of seven. For 63 the width is 7 and one byte is enough; for 64 it is 8, and (8 +
        // 6) / 7 gives two bytes.
        size_t bits = 1;
        while (v < -((ky_int_t)1 << (bits - 1)) || v >= ((ky_int_t)1 << (bits - 1))) {
            ++bits;
        }
        ASSERT_EQ(n, (bits + 6) / 7) << v;
    }
}

TEST(Prelude, SignatureRoundTripsForExtremeCounts) {
    const size_t M = 0xffff;
    // The smallest n_state used is 1 because the signature stores the count minus one. Each field
    // is also taken to its maximum alone and then together with the others, so that bits spilling
    // from one field into another would show.
    ky_bytecode_signature_t cases[] = {
        {1, 0, 0, 0, 0, 0},     {M, 0, 0, 0, 0, 0},     {1, M, 0, 0, 0, 0},    {1, 0, 0x1f, 0, 0, 0},
        {1, 0, 0, M, 0, 0},     {1, 0, 0, 0, M, 0},     {1, 0, 0, 0, 0, M},    {M, M, 0x1f, M, M, M},
        {17, 1, 0x11, 3, 2, 1}, {16, 1, 0, 3, 0, 0},    {300, 40, 0x08, 29, 255, 29},
    };
    for (const auto &sig : cases) {
        uint8_t buf[KY_BC_SIGNATURE_MAX_BYTES];
        size_t n = ky_bc_encode_signature(buf, &sig);
        ASSERT_LE(n, sizeof(buf));
        ky_bytecode_signature_t out;
        // Nothing in the prelude states the signature's length. The decoder has to find the end
        // from the continuation bits, and the sizes are read from exactly that place.
        EXPECT_EQ(ky_bc_decode_signature(buf, &out), buf + n);
        EXPECT_EQ(out.n_state, sig.n_state);
        EXPECT_EQ(out.n_exc_stack, sig.n_exc_stack);
        EXPECT_EQ(out.scope_flags, sig.scope_flags);
        EXPECT_EQ(out.n_pos_args, sig.n_pos_args);
        EXPECT_EQ(out.n_kwonly_args, sig.n_kwonly_args);
        EXPECT_EQ(out.n_def_pos_args, sig.n_def_pos_args);
    }
    // Bit placement: S bits 4-5 in the first continuation byte; the async
    // generator flags 0x11 take five continuation bytes.
    struct {
        ky_bytecode_signature_t sig;
        const char *bytes;
    } exact[] = {
        {{17, 0, 0, 0, 0, 0}, "80 10"},
        {{1, 0, 0x11, 0, 0, 0}, "80 C0 80 80 80 40"},
        {{1, 1, 0, 3, 1, 1}, "87 09"},
        {{1, 2, 0, 4, 0, 0}, "80 06"},
    };
    for (const auto &c : exact) {
        uint8_t buf[KY_BC_SIGNATURE_MAX_BYTES];
        size_t n = ky_bc_encode_signature(buf, &c.sig);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), c.bytes);
    }
}

TEST(Prelude, SizesRoundTrip) {
    struct {
        size_t info, cells;
        // The first byte holds the low six bits of the info size above one bit of the cell count,
        // and continuation bytes have the same layout. Thus 64 and 3 give 81 03: the low cell bit
        // first, then the seventh info bit as 2 and the remaining cell bit as 1.
        const char *bytes;
    } exact[] = {{0, 0, "00"}, {4, 1, "09"}, {63, 0, "7E"}, {64, 0, "80 02"}, {0, 2, "80 01"}, {64, 3, "81 03"}};
    for (const auto &c : exact) {
        uint8_t buf[KY_BC_SIZES_MAX_BYTES];
        size_t n = ky_bc_encode_sizes(buf, c.info, c.cells);
        EXPECT_EQ(hex(Bytes(buf, buf + n)), c.bytes);
    }
    for (size_t info : {0u, 1u, 63u, 64u, 4095u, 4096u, 65535u, 1000000u}) {
        for (size_t cells : {0u, 1u, 2u, 7u, 255u}) {
            uint8_t buf[KY_BC_SIZES_MAX_BYTES];
            size_t n = ky_bc_encode_sizes(buf, info, cells);
            size_t i2, c2;
            EXPECT_EQ(ky_bc_decode_sizes(buf, &i2, &c2), buf + n);
            EXPECT_EQ(i2, info);
            EXPECT_EQ(c2, cells);
        }
    }
}

TEST(LineTable, EntriesForEveryKindOfAdvance) {
    struct {
        size_t bytes, lines;
        const char *encoded;
    } cases[] = {
        {0, 1, "20"},           {0, 3, "60"},          {0, 4, "60 20"},       {0, 7, "80 07"},
        {15, 7, "8F 07"},       {16, 7, "70 60 20"},   {31, 3, "7F"},         {32, 3, "1F 61"},
        {40, 0, "1F 09"},       {0, 3000, "F0 FF B0 B9"}, {5, 2048, "F5 FF 20"},
    };
    for (const auto &c : cases) {
        Bytes out;
        size_t b = c.bytes, l = c.lines;
        while (b != 0 || l != 0) {
            uint8_t buf[KY_BC_LINE_ENTRY_MAX_BYTES];
            // The encoder subtracts what the entry covers from b and l, so the loop ends when both
            // reach zero. An advance of nothing would produce no entry.
            size_t n = ky_bc_encode_line_entry(buf, &b, &l);
            out.insert(out.end(), buf, buf + n);
        }
        EXPECT_EQ(hex(out), c.encoded) << c.bytes << "/" << c.lines;
        // Decoding sums back to the advance.
        size_t sb = 0, sl = 0;
        for (const uint8_t *p = out.data(); p < out.data() + out.size();) {
            size_t eb, el;
            p = ky_bc_decode_line_entry(p, &eb, &el);
            sb += eb;
            sl += el;
        }
        EXPECT_EQ(sb, c.bytes);
        EXPECT_EQ(sl, c.lines);
    }
}

TEST_F(Emit, LineTableMapsEveryOffsetToItsLine) {
    TestScope f("f", 0, 0);
    // Kept as a named lambda because it is compiled twice, once with line recording and once
    // without.
    auto body = [&] {
        ky_emit_bc_set_source_line(emit, 2);
        for (int i = 0; i < 20; ++i) {  // 40 bytes on line 2
            ky_emit_bc_load_const_small_int(emit, 1);
            ky_emit_bc_pop_top(emit);
        }
        ky_emit_bc_set_source_line(emit, 3000);
        ky_emit_bc_load_const_small_int(emit, 1);
        ky_emit_bc_pop_top(emit);
        ky_emit_bc_set_source_line(emit, 3003);
        ky_emit_bc_set_source_line(emit, 3003);  // not greater: nothing
        ky_emit_bc_set_source_line(emit, 100);   // going back: nothing
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_return_value(emit);
    };
    compile(&f.s, body);
    ky_bytecode_prelude_t pre;
    ky_bc_decode_prelude(f.s.raw_code->fun_data, &pre);
    EXPECT_EQ(hex(Bytes(pre.line_info, pre.line_info_end)), "20 1F F9 FF B0 B7 62");
    for (size_t off = 0; off < 44; ++off) {
        size_t expect = off < 40 ? 2 : off < 42 ? 3000 : 3003;
        EXPECT_EQ(ky_bc_get_line(pre.line_info, pre.line_info_end, off), expect) << off;
    }

    // Above optimisation level 2 no lines are recorded.
    common->opt_level = 3;
    compile(&f.s, body);
    ky_bc_decode_prelude(f.s.raw_code->fun_data, &pre);
    EXPECT_EQ(pre.line_info, pre.line_info_end);
    // What remains of the info section is the one-byte index of the function name.
    EXPECT_EQ(pre.n_info, 1u);
}

TEST_F(Emit, JumpFormsAtTheirRangeLimits) {
    TestScope f("f", 0, 0);
    struct {
        const char *what;
        size_t body;
        bool backward;
        bool is_signed;
        const char *jump;
    } cases[] = {
        {"forward signed short", 63, false, true, "44 7F"},
        {"forward signed long", 64, false, true, "44 C0 80"},
        {"forward unsigned short", 127, false, false, "46 7F"},
        {"forward unsigned long", 128, false, false, "46 80 01"},
        {"backward short", 62, true, true, "42 00"},  // -64
        {"backward long", 63, true, true, "42 BE 7F"},  // -66 + 0x4000
    };
    for (const auto &c : cases) {
        compile(&f.s, [&] {
            ky_emit_bc_load_null(emit);
            ky_emit_bc_load_null(emit);
            if (c.backward) {
                ky_emit_bc_label_assign(emit, 0);
                filler(c.body);
                ky_emit_bc_jump(emit, 0);
            } else {
                // The conditional jumps consume a value, so a third one is pushed and the filler
                // still has two values to swap.
                ky_emit_bc_load_null(emit);
                if (c.is_signed) {
                    ky_emit_bc_pop_jump_if(emit, false, 0);
                } else {
                    ky_emit_bc_jump_if_or_pop(emit, false, 0);
                }
                filler(c.body);
                ky_emit_bc_label_assign(emit, 0);
            }
            ky_emit_bc_pop_top(emit);
            ky_emit_bc_pop_top(emit);
            ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            ky_emit_bc_return_value(emit);
        });
        Bytes bc = bytecode();
        // The jump comes after two pushed values and the body when it goes backward, and right
        // after three pushed values when it goes forward.
        size_t at = c.backward ? 2 + c.body : 3;
        // Each byte takes three characters of text except the last, which lacks the space: "44 7F"
        // has five characters, and 5 / 3 + 1 = 2.
        size_t len = std::string(c.jump).size() / 3 + 1;
        EXPECT_EQ(hex(Bytes(bc.begin() + at, bc.begin() + at + len)), c.jump) << c.what;
    }
}

// A forward jump fits its short form only once a jump it passes has shrunk,
// which the code-size pass cannot yet see: a second emit pass is needed.
TEST_F(Emit, JumpShrinksWhenAnotherJumpShrinks) {
    TestScope f("f", 0, 0);
    compile(&f.s, [&] {
        ky_emit_bc_load_null(emit);
        ky_emit_bc_load_null(emit);
        ky_emit_bc_load_null(emit);
        // With B in its three-byte form the distance is 1 + 3 + 60 = 64, one more than the short
        // form can hold. B shrinking to two bytes brings it to exactly 63.
        ky_emit_bc_pop_jump_if(emit, false, 0);  // A, over B and 60 bytes
        ky_emit_bc_load_null(emit);
        ky_emit_bc_pop_jump_if(emit, false, 1);  // B, to just after itself
        ky_emit_bc_label_assign(emit, 1);
        filler(60);
        ky_emit_bc_label_assign(emit, 0);
        ky_emit_bc_pop_top(emit);
        ky_emit_bc_pop_top(emit);
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_return_value(emit);
    });
    Bytes bc = bytecode();
    // A: 63 = 1 + 2 (B) + 60; B: 0.
    EXPECT_EQ(hex(Bytes(bc.begin() + 3, bc.begin() + 8)), "44 7F 53 44 40");
    EXPECT_EQ(bc.size(), 3 + 5 + 60 + 4u);
    EXPECT_EQ(emit_passes, 2);
}

// Random programs of forward and backward jumps of every kind between
// labels: after all passes every jump lands exactly on its label. Each label
// is followed by a marker instruction that tells where it ended up.
TEST_F(Emit, RandomJumpLayoutsLandOnTheirLabels) {
    // The fixed seed makes a failure repeatable with the same standard library. The order given by
    // std::shuffle is not fixed by the standard, so layouts can differ between libraries.
    std::mt19937 rng(12345);
    TestScope f("f", 0, 0);
    for (int round = 0; round < 150; ++round) {
        const size_t n_labels = 1 + rng() % 12;
        struct Item {
            int kind;  // 0 filler, 1 label, 2 signed jump, 3 unsigned jump, 4 unwind jump
            size_t arg;
        };
        std::vector<Item> items;
        std::vector<size_t> order(n_labels);
        for (size_t i = 0; i < n_labels; ++i) {
            order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), rng);
        size_t next_label = 0;
        // Ends as soon as the last label is placed, so every label is assigned exactly once and
        // the item list ends with a label. The closing return is therefore live even if an unwind
        // jump came shortly before.
        while (next_label < n_labels) {
            switch (rng() % 4) {
                case 0: items.push_back({0, rng() % 70}); break;
                case 1: items.push_back({1, order[next_label++]}); break;
                default: items.push_back({2 + (int)(rng() % 3), rng() % n_labels}); break;
            }
        }
        // Unsigned jumps only go forward: keep those whose label comes later.
        std::vector<size_t> label_pos(n_labels);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind == 1) {
                label_pos[items[i].arg] = i;
            }
        }
        for (size_t i = 0; i < items.size(); ++i) {
            // The unsigned field cannot express a negative distance, so a backward jump of this
            // kind is turned into a signed one with the same label.
            if (items[i].kind == 3 && label_pos[items[i].arg] < i) {
                items[i].kind = 2;
            }
        }
        compile(&f.s, [&] {
            ky_emit_bc_load_null(emit);
            ky_emit_bc_load_null(emit);
            for (const Item &it : items) {
                switch (it.kind) {
                    case 0: filler(it.arg); break;
                    case 1:
                        ky_emit_bc_label_assign(emit, it.arg);
                        // Values from 1000 up do not fit the one-byte form, so every marker uses
                        // the opcode with an operand that the scan below looks for, and the label
                        // number can be read back from it.
                        ky_emit_bc_load_const_small_int(emit, 1000 + (ky_int_t)it.arg);
                        ky_emit_bc_pop_top(emit);
                        break;
                    case 2:
                        ky_emit_bc_load_null(emit);
                        ky_emit_bc_pop_jump_if(emit, true, it.arg);
                        break;
                    case 3:
                        ky_emit_bc_load_null(emit);
                        ky_emit_bc_jump_if_or_pop(emit, true, it.arg);
                        break;
                    case 4:
                        ky_emit_bc_unwind_jump(emit, it.arg | KY_EMIT_BREAK_FROM_FOR, 3);
                        break;
                }
            }
            ky_emit_bc_pop_top(emit);
            ky_emit_bc_pop_top(emit);
            ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            ky_emit_bc_return_value(emit);
        });
        Bytes bc = bytecode();
        // Since a label makes the following code live again, each marker is written and each entry
        // replaced. A leftover -1 could not match a real target.
        std::vector<long> marker(n_labels, -1);
        std::vector<std::pair<long, size_t>> targets;  // (target, index of jump)
        for (const uint8_t *ip = bc.data(); ip < bc.data() + bc.size();) {
            const uint8_t *p = ip + 1;
            if (*ip == KY_BC_LOAD_CONST_SMALL_INT) {
                ky_int_t v = ky_decode_sint(&p);
                if (v >= 1000) {
                    marker[v - 1000] = ip - bc.data();
                }
            } else if (*ip >= KY_BC_UNWIND_JUMP && *ip <= KY_BC_POP_JUMP_IF_FALSE) {
                ky_int_t off = ky_decode_jump_signed(&p);
                // The target counts from p, just after the offset field, and not from the next
                // instruction. An unwind jump has one more byte behind its offset, so the two
                // differ there.
                targets.push_back({p + off - bc.data(), targets.size()});
            } else if (*ip >= KY_BC_JUMP_IF_TRUE_OR_POP && *ip <= KY_BC_FOR_ITER) {
                ky_uint_t off = ky_decode_jump_unsigned(&p);
                targets.push_back({p + off - bc.data(), targets.size()});
            }
            ip = ky_bc_next_insn(ip);
        }
        // The jumps that were written, in order (unwind jumps suppress the
        // code after them until the next label).
        std::vector<size_t> expected;
        bool dead = false;
        for (const Item &it : items) {
            if (it.kind == 1) {
                dead = false;
            } else if (it.kind >= 2 && !dead) {
                // A live unwind jump is itself written before it makes the rest dead, so it is
                // recorded first. The conditional jumps can fall through and leave the code live.
                expected.push_back(it.arg);
                dead = it.kind == 4;
            }
        }
        ASSERT_EQ(targets.size(), expected.size()) << "round " << round;
        for (size_t i = 0; i < targets.size(); ++i) {
            ASSERT_EQ(targets[i].first, marker[expected[i]]) << "round " << round << " jump " << i;
        }
        // The end of the code is found within its heap block.
        ky_bytecode_prelude_t pre;
        const uint8_t *fun_data = f.s.raw_code->fun_data;
        ky_bc_decode_prelude(fun_data, &pre);
        EXPECT_EQ(ky_bc_code_end(pre.bytecode, fun_data + gc_nbytes(fun_data)), pre.bytecode + bc.size());
        // The bytes were copied into bc, so the block can be released at once. The next round's
        // compile gives the same raw code object a new one.
        m_free(const_cast<uint8_t *>(f.s.raw_code->fun_data));
    }
}

TEST_F(Emit, UnwindJumpsAndBlocks) {
    TestScope f("f", 0, 0);
    compile(&f.s, [&] {
        ky_emit_bc_label_assign(emit, 0);
        // With no handlers to unwind no special instruction is needed: four pops remove the
        // iterator and a plain jump follows. Its offset field ends at byte 6 and the label is at
        // 0, so -6 + 0x40 gives 3A.
        ky_emit_bc_unwind_jump(emit, 0 | KY_EMIT_BREAK_FROM_FOR, 0);  // pops the iterator, jumps
        ky_emit_bc_unwind_jump(emit, 0, 0);                           // dead: nothing written
        ky_emit_bc_label_assign(emit, 1);
        // Two handlers need the real unwind instruction. The jump goes to its own start, -2 from
        // the end of the offset, stored as 3E. The count byte 82 is 2 with the top bit marking
        // that an iterator is to be popped.
        ky_emit_bc_unwind_jump(emit, 1 | KY_EMIT_BREAK_FROM_FOR, 2);
        ky_emit_bc_label_assign(emit, 2);
        // The handler offset is unsigned and counts from the end of the instruction. It is 1 here
        // because a single byte, the load of None, lies before label 3.
        ky_emit_bc_setup_block(emit, 3, KY_EMIT_SETUP_BLOCK_FINALLY);
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_label_assign(emit, 3);
        ky_emit_bc_end_finally(emit);
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_return_value(emit);
    });
    // The unwind jump's offset is relative to the end of the offset field,
    // before the handler-count byte.
    EXPECT_EQ(hex(bytecode()), "59 59 59 59 42 3A 40 3E 82 49 01 51 5D 51 63");
}

TEST_F(Emit, LongJumpBeyondFifteenBitsIsBytecodeOverflow) {
    TestScope f("f", 0, 0);
    auto jump_over = [&](size_t n) {
        // Errors from the emitter are caught here and returned as a type and a message, both of
        // which the test can compare. An empty type means that nothing was raised.
        return interp::run([&] {
            compile(&f.s, [&] {
                ky_emit_bc_load_null(emit);
                ky_emit_bc_load_null(emit);
                ky_emit_bc_jump(emit, 0);
                // No jump refers to label 1. A label ends any dead stretch, so assigning it here
                // has the filler written although it follows an unconditional jump.
                ky_emit_bc_label_assign(emit, 1);
                filler(n);
                ky_emit_bc_label_assign(emit, 0);
                ky_emit_bc_pop_top(emit);
                ky_emit_bc_pop_top(emit);
                ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
                ky_emit_bc_return_value(emit);
            });
        });
    };
    // The largest distance that fits: 16383 + 0x4000 = 0x7FFF, which fills both offset bytes. One
    // byte more would need a sixteenth bit.
    interp::raised_t r = jump_over(16383);
    EXPECT_EQ(r.type, "");
    Bytes bc = bytecode();
    EXPECT_EQ(hex(Bytes(bc.begin() + 2, bc.begin() + 5)), "42 FF FF");
    m_free(const_cast<uint8_t *>(f.s.raw_code->fun_data));
    r = jump_over(16384);
    EXPECT_EQ(r.type, "RuntimeError");
    EXPECT_EQ(r.message, "bytecode overflow");
}

// Operand fields of 8 bits (and the 16-bit slot count) must not wrap into
// their neighbours: such code is refused at compile time.
TEST_F(Emit, OperandsThatDoNotFitRaiseSyntaxError) {
    TestScope f("f", 0, 0);
    TestScope child("g", 0, 0);
    // All 65535 locals together with any stack depth at all exceed a 16-bit slot count, so the
    // scope is refused whatever its body does.
    TestScope big("h", 0, 0xffff);
    TestScope cells("c", 0, 300);
    // A slot number in the cell list takes one byte, so 256 is the first that cannot be written
    // there, though the function has 300 locals.
    cells.add_id("x", ID_INFO_KIND_CELL, 0, 256);
    struct Case {
        const char *what;
        scope_t *scope;
        int op;
        size_t n;
        const char *message;  // null: accepted
    } cases[] = {
        {"255 positional args", &f.s, 0, 255, nullptr},
        {"256 positional args", &f.s, 0, 256, "too many args"},
        {"256 keyword args", &f.s, 1, 256, "too many args"},
        {"256 method args", &f.s, 2, 256, "too many args"},
        {"255 targets before the star", &f.s, 3, 255, nullptr},
        {"256 targets before the star", &f.s, 3, 256, "too many expressions in star-unpacking assignment"},
        {"256 targets after the star", &f.s, 4, 256, "too many expressions in star-unpacking assignment"},
        {"255 closed-over values", &f.s, 5, 255, nullptr},
        {"256 closed-over values", &f.s, 5, 256, "too many closed-over variables"},
        {"127 nested blocks", &f.s, 6, 127, nullptr},
        {"128 nested blocks", &f.s, 6, 128, "too many statically nested blocks"},
        {"cell in slot 256", &cells.s, 7, 0, "too many local variables"},
        {"65536 slots", &big.s, 7, 1, "function too big"},
    };
    // A refused case leaves its pass unfinished, and the next case uses the same emitter. This
    // works because compile begins again with the scope pass.
    for (const Case &c : cases) {
        interp::raised_t r = interp::run([&] {
            compile(c.scope, [&] {
                // Puts enough values on the stack for the accepted cases: a call with 255
                // arguments takes those and the callable, 256 in all.
                ky_emit_bc_adjust_stack_size(emit, (ky_int_t)c.n + 1);
                switch (c.op) {
                    case 0: ky_emit_bc_call_function(emit, c.n, 0, 0); break;
                    case 1: ky_emit_bc_call_function(emit, 0, c.n, 0); break;
                    case 2: ky_emit_bc_call_method(emit, c.n, 0, 0); break;
                    case 3: ky_emit_bc_unpack_ex(emit, c.n, 0); break;
                    case 4: ky_emit_bc_unpack_ex(emit, 0, c.n); break;
                    case 5: ky_emit_bc_make_closure(emit, &child.s, c.n, 0, 0); break;
                    case 6:
                        ky_emit_bc_label_assign(emit, 0);
                        ky_emit_bc_unwind_jump(emit, 0, c.n);
                        // Ends the dead stretch after the unwind jump, so that the return below is
                        // written.
                        ky_emit_bc_label_assign(emit, 1);
                        break;
                    default: break;
                }
                // The operations leave different depths behind, so the current one is read from
                // the emitter and brought to zero before the return value is loaded.
                ky_emit_bc_adjust_stack_size(emit, -(ky_int_t)emit->stack_size);
                ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
                ky_emit_bc_return_value(emit);
            });
        });
        if (c.message == nullptr) {
            EXPECT_EQ(r.type, "") << c.what << ": " << r.message;
        } else {
            EXPECT_EQ(r.type, "SyntaxError") << c.what;
            EXPECT_EQ(r.message, c.message) << c.what;
        }
    }
    interp::raised_t r = interp::run([&] { ky_emit_bc_set_max_num_labels(emit, 0x8000); });
    EXPECT_EQ(r.type, "SyntaxError");
    EXPECT_EQ(r.message, "function too big");
}

TEST(Opcodes, TableAndInstructionLengths) {
    // The table covers 207 opcode values; names and formats come with them.
    int n = 0;
    for (int op = 0; op < 256; ++op) {
        // Adds one for each opcode value whose format is valid. Adding or removing an opcode, or
        // resizing a one-byte family, changes the total expected below.
        n += ky_bc_opcode_info((uint8_t)op).fmt != KY_BC_FMT_INVALID;
    }
    EXPECT_EQ(n, 207);
    EXPECT_STREQ(ky_bc_opcode_info(0xf9).name, "BINARY_OP_MULTI");
    // 0xf9 lies inside the family of one-byte operators. The table gives the family's first
    // opcode, from which the operator number follows by subtraction.
    EXPECT_EQ(ky_bc_opcode_info(0xf9).first, KY_BC_BINARY_OP_MULTI);
    struct {
        Bytes insn;
        size_t len;
    } cases[] = {
        {{KY_BC_LOAD_CONST_STRING, 0x81, 0x00}, 3}, {{KY_BC_MAKE_CLOSURE, 0x05, 0x02}, 3},
        {{KY_BC_UNWIND_JUMP, 0x10, 0x01}, 3},       {{KY_BC_UNWIND_JUMP, 0x90, 0x80, 0x01}, 4},
        {{KY_BC_FOR_ITER, 0x85, 0x01}, 3},          {{KY_BC_JUMP, 0x10}, 2},
        {{KY_BC_RETURN_VALUE}, 1},                  {{0xb3}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ((size_t)(ky_bc_next_insn(c.insn.data()) - c.insn.data()), c.len) << hex(c.insn);
    }
}

}  // namespace
