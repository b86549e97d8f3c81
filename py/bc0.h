// The opcode set of the bytecode: one list from which the opcode values, the
// operand formats, the stack effects the emitter counts and the names the
// disassembler prints are all generated.
#pragma once

#include <stdint.h>

// Operand formats. Every operand but the raw byte and the jump offsets is a
// variable-length unsigned integer (the signed small-int operand uses the
// signed form of the same encoding).
enum ky_bc_fmt_t : uint8_t {
    KY_BC_FMT_INVALID,   // not an opcode
    KY_BC_FMT_NONE,      // no operand
    KY_BC_FMT_QSTR,      // q: index into the module's qstr table
    KY_BC_FMT_UINT,      // u: unsigned varint
    KY_BC_FMT_SINT,      // s: signed varint
    KY_BC_FMT_CHILD,     // c: index into the function's child table
    KY_BC_FMT_CHILD_B,   // c, then one raw byte
    KY_BC_FMT_CONST,     // k: index into the module's constant table
    KY_BC_FMT_JUMP_S,    // j: signed jump offset
    KY_BC_FMT_JUMP_S_B,  // j, then one raw byte
    KY_BC_FMT_JUMP_U,    // J: unsigned (forward) jump offset
};

// Stack effect of an opcode whose effect depends on its operand (or which
// has an effect in two steps); the emitter supplies the numbers.
#define KY_BC_STACK_VAR (127)

// X(name, value, number of consecutive values, operand format, stack effect)
#define KY_BC_OPCODES(X) \
    X(LOAD_CONST_STRING, 0x10, 1, QSTR, 1) \
    X(LOAD_NAME, 0x11, 1, QSTR, 1) \
    X(LOAD_GLOBAL, 0x12, 1, QSTR, 1) \
    X(LOAD_ATTR, 0x13, 1, QSTR, 0) \
    X(LOAD_METHOD, 0x14, 1, QSTR, 1) \
    X(LOAD_SUPER_METHOD, 0x15, 1, QSTR, -1) \
    X(STORE_NAME, 0x16, 1, QSTR, -1) \
    X(STORE_GLOBAL, 0x17, 1, QSTR, -1) \
    X(STORE_ATTR, 0x18, 1, QSTR, -2) \
    X(DELETE_NAME, 0x19, 1, QSTR, 0) \
    X(DELETE_GLOBAL, 0x1a, 1, QSTR, 0) \
    X(IMPORT_NAME, 0x1b, 1, QSTR, -1) \
    X(IMPORT_FROM, 0x1c, 1, QSTR, 1) \
    X(MAKE_CLOSURE, 0x20, 1, CHILD_B, KY_BC_STACK_VAR) \
    X(MAKE_CLOSURE_DEFARGS, 0x21, 1, CHILD_B, KY_BC_STACK_VAR) \
    X(LOAD_CONST_SMALL_INT, 0x22, 1, SINT, 1) \
    X(LOAD_CONST_OBJ, 0x23, 1, CONST, 1) \
    X(LOAD_FAST_N, 0x24, 1, UINT, 1) \
    X(LOAD_DEREF, 0x25, 1, UINT, 1) \
    X(STORE_FAST_N, 0x26, 1, UINT, -1) \
    X(STORE_DEREF, 0x27, 1, UINT, -1) \
    X(DELETE_FAST, 0x28, 1, UINT, 0) \
    X(DELETE_DEREF, 0x29, 1, UINT, 0) \
    X(BUILD_TUPLE, 0x2a, 1, UINT, KY_BC_STACK_VAR) \
    X(BUILD_LIST, 0x2b, 1, UINT, KY_BC_STACK_VAR) \
    X(BUILD_MAP, 0x2c, 1, UINT, 1) \
    X(BUILD_SET, 0x2d, 1, UINT, KY_BC_STACK_VAR) \
    X(BUILD_SLICE, 0x2e, 1, UINT, KY_BC_STACK_VAR) \
    X(STORE_COMP, 0x2f, 1, UINT, KY_BC_STACK_VAR) \
    X(UNPACK_SEQUENCE, 0x30, 1, UINT, KY_BC_STACK_VAR) \
    X(UNPACK_EX, 0x31, 1, UINT, KY_BC_STACK_VAR) \
    X(MAKE_FUNCTION, 0x32, 1, CHILD, 1) \
    X(MAKE_FUNCTION_DEFARGS, 0x33, 1, CHILD, -1) \
    X(CALL_FUNCTION, 0x34, 1, UINT, KY_BC_STACK_VAR) \
    X(CALL_FUNCTION_VAR_KW, 0x35, 1, UINT, KY_BC_STACK_VAR) \
    X(CALL_METHOD, 0x36, 1, UINT, KY_BC_STACK_VAR) \
    X(CALL_METHOD_VAR_KW, 0x37, 1, UINT, KY_BC_STACK_VAR) \
    X(UNWIND_JUMP, 0x40, 1, JUMP_S_B, 0) \
    X(JUMP, 0x42, 1, JUMP_S, 0) \
    X(POP_JUMP_IF_TRUE, 0x43, 1, JUMP_S, -1) \
    X(POP_JUMP_IF_FALSE, 0x44, 1, JUMP_S, -1) \
    X(JUMP_IF_TRUE_OR_POP, 0x45, 1, JUMP_U, -1) \
    X(JUMP_IF_FALSE_OR_POP, 0x46, 1, JUMP_U, -1) \
    X(SETUP_WITH, 0x47, 1, JUMP_U, 2) \
    X(SETUP_EXCEPT, 0x48, 1, JUMP_U, 0) \
    X(SETUP_FINALLY, 0x49, 1, JUMP_U, 0) \
    X(POP_EXCEPT_JUMP, 0x4a, 1, JUMP_U, 0) \
    X(FOR_ITER, 0x4b, 1, JUMP_U, 1) \
    X(LOAD_CONST_FALSE, 0x50, 1, NONE, 1) \
    X(LOAD_CONST_NONE, 0x51, 1, NONE, 1) \
    X(LOAD_CONST_TRUE, 0x52, 1, NONE, 1) \
    X(LOAD_NULL, 0x53, 1, NONE, 1) \
    X(LOAD_BUILD_CLASS, 0x54, 1, NONE, 1) \
    X(LOAD_SUBSCR, 0x55, 1, NONE, -1) \
    X(STORE_SUBSCR, 0x56, 1, NONE, -3) \
    X(DUP_TOP, 0x57, 1, NONE, 1) \
    X(DUP_TOP_TWO, 0x58, 1, NONE, 2) \
    X(POP_TOP, 0x59, 1, NONE, -1) \
    X(ROT_TWO, 0x5a, 1, NONE, 0) \
    X(ROT_THREE, 0x5b, 1, NONE, 0) \
    X(WITH_CLEANUP, 0x5c, 1, NONE, KY_BC_STACK_VAR) \
    X(END_FINALLY, 0x5d, 1, NONE, -1) \
    X(GET_ITER, 0x5e, 1, NONE, 0) \
    X(GET_ITER_STACK, 0x5f, 1, NONE, 3) \
    X(STORE_MAP, 0x62, 1, NONE, -2) \
    X(RETURN_VALUE, 0x63, 1, NONE, -1) \
    X(RAISE_LAST, 0x64, 1, NONE, 0) \
    X(RAISE_OBJ, 0x65, 1, NONE, -1) \
    X(RAISE_FROM, 0x66, 1, NONE, -2) \
    X(YIELD_VALUE, 0x67, 1, NONE, 0) \
    X(YIELD_FROM, 0x68, 1, NONE, -1) \
    X(IMPORT_STAR, 0x69, 1, NONE, -1) \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, NONE, 1) \
    X(LOAD_FAST_MULTI, 0xb0, 16, NONE, 1) \
    X(STORE_FAST_MULTI, 0xc0, 16, NONE, -1) \
    X(UNARY_OP_MULTI, 0xd0, 4, NONE, 0) \
    X(BINARY_OP_MULTI, 0xd7, 35, NONE, -1)

#define KY_BC_DEFINE_OPCODE(name, value, count, fmt, stack) KY_BC_##name = (value),
enum : uint8_t { KY_BC_OPCODES(KY_BC_DEFINE_OPCODE) };
#undef KY_BC_DEFINE_OPCODE

// How many consecutive values each opcode takes (1 except the one-byte forms
// that carry their argument).
#define KY_BC_DEFINE_COUNT(name, value, count, fmt, stack) inline constexpr unsigned KY_BC_##name##_COUNT = (count);
KY_BC_OPCODES(KY_BC_DEFINE_COUNT)
#undef KY_BC_DEFINE_COUNT

// The one-byte forms carry their argument in the opcode.
#define KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16u)  // value = opcode - 0x80
static_assert(KY_BC_LOAD_CONST_SMALL_INT_MULTI + KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS == 0x80);
static_assert(KY_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT - KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS == 48);

// One entry per opcode byte: what the decoder and the disassembler need.
struct ky_bc_opcode_info_t {
    ky_bc_fmt_t fmt;
    int8_t stack;      // net effect, or KY_BC_STACK_VAR
    uint8_t first;     // first value of the opcode's range
    const char *name;  // without the KY_BC_ prefix
};

namespace ky_bc_detail {

// The operand format that the value of an opcode implies: the high nibble
// says how the operand is encoded, and a few values carry an extra byte.
constexpr ky_bc_fmt_t format_class(unsigned v) {
    switch (v >> 4) {
        case 0x1: return KY_BC_FMT_QSTR;
        case 0x2:
        case 0x3: return (v == 0x20 || v == 0x21) ? KY_BC_FMT_CHILD_B : KY_BC_FMT_UINT;
        case 0x4:
            if (v == 0x40) {
                return KY_BC_FMT_JUMP_S_B;
            }
            return v <= 0x44 ? KY_BC_FMT_JUMP_S : KY_BC_FMT_JUMP_U;
        default: return KY_BC_FMT_NONE;
    }
}

// Whether a listed format agrees with the class its value implies (the
// varint kinds differ only in what the number indexes).
constexpr bool format_agrees(ky_bc_fmt_t listed, unsigned v) {
    ky_bc_fmt_t c = format_class(v);
    if (c == KY_BC_FMT_UINT) {
        return listed == KY_BC_FMT_UINT || listed == KY_BC_FMT_SINT || listed == KY_BC_FMT_CHILD ||
               listed == KY_BC_FMT_CONST;
    }
    return listed == c;
}

void opcode_values_overlap(void);

struct opcode_table_t {
    ky_bc_opcode_info_t op[256];
};

constexpr opcode_table_t make_opcode_table() {
    opcode_table_t t{};
    for (auto &e : t.op) {
        e = {KY_BC_FMT_INVALID, 0, 0, nullptr};
    }
#define KY_BC_TABLE_ENTRY(name_, value, count, fmt_, stack_) \
    for (unsigned i = (value); i < (unsigned)(value) + (count); ++i) { \
        if (i > 0xff || t.op[i].fmt != KY_BC_FMT_INVALID) { \
            opcode_values_overlap(); \
        } \
        t.op[i] = {KY_BC_FMT_##fmt_, (int8_t)(stack_), (uint8_t)(value), #name_}; \
    }
    KY_BC_OPCODES(KY_BC_TABLE_ENTRY)
#undef KY_BC_TABLE_ENTRY
    return t;
}

}  // namespace ky_bc_detail

inline constexpr ky_bc_detail::opcode_table_t ky_bc_opcode_table = ky_bc_detail::make_opcode_table();

constexpr const ky_bc_opcode_info_t &ky_bc_opcode_info(uint8_t op) { return ky_bc_opcode_table.op[op]; }

// The value of every opcode agrees with its operand format, at both ends of
// its range.
#define KY_BC_CHECK_FORMAT(name, value, count, fmt, stack) \
    static_assert(ky_bc_detail::format_agrees(KY_BC_FMT_##fmt, (value)) && \
                      ky_bc_detail::format_agrees(KY_BC_FMT_##fmt, (value) + (count) - 1), \
                  "operand format of KY_BC_" #name " does not follow from its value");
KY_BC_OPCODES(KY_BC_CHECK_FORMAT)
#undef KY_BC_CHECK_FORMAT

// The values are part of the precompiled-file format.
static_assert(KY_BC_LOAD_CONST_STRING == 0x10 && KY_BC_IMPORT_FROM == 0x1c);
static_assert(KY_BC_MAKE_CLOSURE == 0x20 && KY_BC_LOAD_CONST_SMALL_INT == 0x22 && KY_BC_STORE_COMP == 0x2f);
static_assert(KY_BC_UNPACK_SEQUENCE == 0x30 && KY_BC_CALL_METHOD_VAR_KW == 0x37);
static_assert(KY_BC_UNWIND_JUMP == 0x40 && KY_BC_JUMP == 0x42 && KY_BC_FOR_ITER == 0x4b);
static_assert(KY_BC_LOAD_CONST_FALSE == 0x50 && KY_BC_GET_ITER_STACK == 0x5f);
static_assert(KY_BC_STORE_MAP == 0x62 && KY_BC_IMPORT_STAR == 0x69);
static_assert(KY_BC_LOAD_FAST_MULTI == 0xb0 && KY_BC_STORE_FAST_MULTI == 0xc0);
static_assert(KY_BC_UNARY_OP_MULTI == 0xd0 && KY_BC_BINARY_OP_MULTI == 0xd7);
// Binary operations 0 (LESS) to 34 (POWER) have one-byte forms ending at 0xf9.
static_assert(KY_BC_BINARY_OP_MULTI + KY_BC_BINARY_OP_MULTI_COUNT - 1 == 0xf9);
// The gaps between the opcode ranges are not opcodes.
static_assert(ky_bc_opcode_info(0x00).fmt == KY_BC_FMT_INVALID && ky_bc_opcode_info(0x0f).fmt == KY_BC_FMT_INVALID);
static_assert(ky_bc_opcode_info(0x1d).fmt == KY_BC_FMT_INVALID && ky_bc_opcode_info(0x38).fmt == KY_BC_FMT_INVALID);
static_assert(ky_bc_opcode_info(0x41).fmt == KY_BC_FMT_INVALID && ky_bc_opcode_info(0x4c).fmt == KY_BC_FMT_INVALID);
static_assert(ky_bc_opcode_info(0x60).fmt == KY_BC_FMT_INVALID && ky_bc_opcode_info(0x6a).fmt == KY_BC_FMT_INVALID);
static_assert(ky_bc_opcode_info(0xd4).fmt == KY_BC_FMT_INVALID && ky_bc_opcode_info(0xfa).fmt == KY_BC_FMT_INVALID);
static_assert(ky_bc_opcode_info(0xff).fmt == KY_BC_FMT_INVALID);
