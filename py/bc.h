// The compiled form of a function: the raw-code record, the module tables its
// operands index, and the layout of its code block. The encoders here are the
// emitter's, the decoders the interpreter's and the loader's, so both sides
// agree on every bit.
//
// A code block holds, in order:
//   signature   the numbers S = n_state - 1, E = n_exc_stack, F = scope flags,
//               A = positional args, K = keyword-only args, D = positional
//               defaults, bit-packed (see ky_bc_encode_signature)
//   sizes       I = size of the code information, C = number of cells
//   code info   simple name, A + K argument names (qstr indices as varints),
//               then the source-line table, I bytes in all
//   cells       C bytes: the slot of each cell variable
//   bytecode
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/bc0.h"
#include "py/obj.h"
#include "py/objmodule.h"

struct ky_print_t;

// Raw code: one per compiled scope.
enum : uint8_t {
    KY_CODE_UNUSED = 0,
    KY_CODE_RESERVED = 1,  // allocated, not yet filled
    KY_CODE_BYTECODE = 2,
};

struct ky_raw_code_t {
    uint8_t proto_fun_indicator[2];  // always 0, 0
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    // The functions, lambdas, classes and comprehensions made by this code,
    // in the order of their make-function instructions; null when none.
    ky_raw_code_t **children;
};
static_assert(sizeof(ky_raw_code_t) == 12);
static_assert(offsetof(ky_raw_code_t, kind) == 2 && offsetof(ky_raw_code_t, fun_data) == 4);

// The tables of one module that operands index: qstr numbers (16 bits each)
// and constant objects. All functions of a module share one context.
struct ky_module_constants_t {
    uint16_t *qstr_table;
    ky_obj_t *obj_table;
};

struct ky_module_context_t {
    ky_obj_module_t module;
    ky_module_constants_t constants;
};

// A zero-filled raw code of kind KY_CODE_RESERVED.
ky_raw_code_t *ky_emit_glue_new_raw_code(void);
// Fills a raw code with a code block: kind bytecode, the generator and async
// bits from the scope flags.
void ky_emit_glue_assign_bytecode(ky_raw_code_t *rc, const uint8_t *code, ky_raw_code_t **children,
                                  uint16_t scope_flags);

// Variable-length integers: big-endian groups of 7 bits, bit 7 set on every
// byte but the last. The signed form adds a leading 0x00 or 0x7F group when
// the top group's bit 6 does not already give the sign.
#define KY_ENCODE_UINT_MAX_BYTES (5)
size_t ky_encode_uint(uint8_t *buf, ky_uint_t val);
size_t ky_encode_sint(uint8_t *buf, ky_int_t val);
ky_uint_t ky_decode_uint(const uint8_t **ptr);
ky_int_t ky_decode_sint(const uint8_t **ptr);
const uint8_t *ky_decode_uint_skip(const uint8_t *ptr);

// Jump offsets, relative to the address just after the offset field. One
// byte (bit 7 clear) or two (bit 7 of the first set, value = low 7 bits |
// second byte << 7); the signed form stores value + 0x40 or value + 0x4000.
#define KY_BC_JUMP_SHORT_SIGNED_MIN (-64)
#define KY_BC_JUMP_SHORT_SIGNED_MAX (63)
#define KY_BC_JUMP_SHORT_UNSIGNED_MAX (127)
#define KY_BC_JUMP_LONG_SIGNED_BIAS (0x4000)
#define KY_BC_JUMP_LONG_FIELD_MAX (0x7fff)
ky_int_t ky_decode_jump_signed(const uint8_t **ip);
ky_uint_t ky_decode_jump_unsigned(const uint8_t **ip);

// The six numbers of the signature prelude.
struct ky_bytecode_signature_t {
    size_t n_state;
    size_t n_exc_stack;
    size_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Room for the longest signature the encoder can write for 32-bit numbers.
#define KY_BC_SIGNATURE_MAX_BYTES (36)
size_t ky_bc_encode_signature(uint8_t *buf, const ky_bytecode_signature_t *sig);
const uint8_t *ky_bc_decode_signature(const uint8_t *ip, ky_bytecode_signature_t *sig);

// The size prelude: 6 bits of I and 1 bit of C per byte, at least one byte
// (so a 32-bit cell count may take 32 bytes).
#define KY_BC_SIZES_MAX_BYTES (32)
size_t ky_bc_encode_sizes(uint8_t *buf, size_t n_info, size_t n_cell);
const uint8_t *ky_bc_decode_sizes(const uint8_t *ip, size_t *n_info, size_t *n_cell);

// A whole code block, decoded.
struct ky_bytecode_prelude_t {
    ky_bytecode_signature_t sig;
    size_t n_info;
    size_t n_cell;
    size_t name_index;           // qstr-table index of the simple name
    const uint8_t *arg_names;    // A + K varints
    const uint8_t *line_info;    // the source-line table...
    const uint8_t *line_info_end;
    const uint8_t *cells;        // n_cell bytes
    const uint8_t *bytecode;     // first opcode
};
void ky_bc_decode_prelude(const uint8_t *code, ky_bytecode_prelude_t *prelude);
// The same without walking the argument names to the source-line table
// (line_info is left null): what a call needs.
void ky_bc_decode_prelude_head(const uint8_t *code, ky_bytecode_prelude_t *prelude);

// Source-line table entries: each advances the bytecode offset by B and the
// line by L. One byte (bit 7 clear): B in bits 0-4, L in bits 5-6. Two bytes:
// B in bits 0-3, bits 8-10 of L in bits 4-6, then bits 0-7 of L.
#define KY_BC_LINE_ENTRY_MAX_BYTES (2)
// Writes the next entry for the given advance and takes what it covers off
// *bytes and *lines; call while either is non-zero.
size_t ky_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines);
const uint8_t *ky_bc_decode_line_entry(const uint8_t *ip, size_t *bytes, size_t *lines);
// The source line of a bytecode offset (lines start at 1).
size_t ky_bc_get_line(const uint8_t *line_info, const uint8_t *line_info_end, size_t bc_offset);

// The instruction after the one at ip.
const uint8_t *ky_bc_next_insn(const uint8_t *ip);

// Where the bytecode starting at `bytecode` ends, walking instructions up
// to `limit`: at the first byte that is not an opcode. The emitter leaves
// zeros (never an opcode) behind a code block in its heap block.
const uint8_t *ky_bc_code_end(const uint8_t *bytecode, const uint8_t *limit);

// The disassembler: the prelude, the argument names, the cells, the line
// table, then one instruction per line with its operands decoded through
// the module's tables (null constants print indices only). The children
// follow, indented, when `recursive` is set.
void ky_bytecode_print(const ky_print_t *print, const ky_raw_code_t *rc, const ky_module_constants_t *constants,
                       bool recursive);
// One instruction, without a line end; returns the next instruction.
const uint8_t *ky_bytecode_print_insn(const ky_print_t *print, const uint8_t *ip, const uint8_t *bytecode_start,
                                      const ky_module_constants_t *constants);
