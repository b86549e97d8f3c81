// Precompiled module files (.kyv): the layout both the loader here and the
// host compiler kyv-cross use, and the loader's entry points.
//
// A file is a 4-byte header (magic, version, feature flags, small-int bits),
// the counts of the module's qstr and constant tables, the qstr entries, the
// constant objects and then the module's outer raw code with its children
// nested inside. Numbers are the variable-length unsigned integers of the
// bytecode (py/bc.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/bc.h"
#include "py/objmodule.h"
#include "py/reader.h"

enum : uint8_t {
    KY_KYV_MAGIC = 'T',
    // Files of the parent interpreter family start with this letter.
    KY_KYV_MAGIC_PARENT = 'K',
    KY_KYV_VERSION = 6,
    // Sub-version in bits 0-1 of the feature flags; the bytecode-only files
    // kyv-cross writes carry the current one and no architecture.
    KY_KYV_SUB_VERSION = 3,
    KY_KYV_FEATURE_FLAGS = KY_KYV_SUB_VERSION,
    // Bit 6 of the feature flags must be clear.
    KY_KYV_FEATURE_RESERVED = 0x40,
    // The widest small integer a file may assume.
    KY_KYV_SMALL_INT_BITS = 31,
};

// The native architecture field: bits 2-7 of the feature flags, shifted
// down, without the reserved bit.
constexpr unsigned ky_kyv_arch(uint8_t feature_flags) { return (feature_flags >> 2) & 0x2f; }

// Raw-code records: kind in bits 0-1 (0 is bytecode), bit 2 set when
// children follow, the code block's length from bit 3 up.
enum : unsigned {
    KY_KYV_KIND_MASK = 3,
    KY_KYV_KIND_BYTECODE = 0,
    KY_KYV_HAS_CHILDREN = 4,
    KY_KYV_LEN_SHIFT = 3,
};

// Constant objects: a type byte, then the encoding of the type.
enum : uint8_t {
    KY_KYV_OBJ_NONE = 1,
    KY_KYV_OBJ_FALSE = 2,
    KY_KYV_OBJ_TRUE = 3,
    KY_KYV_OBJ_ELLIPSIS = 4,
    KY_KYV_OBJ_STR = 5,      // uint length, UTF-8 bytes, a 0 byte
    KY_KYV_OBJ_BYTES = 6,    // uint length, the bytes, a 0 byte
    KY_KYV_OBJ_INT = 7,      // uint length, decimal text
    KY_KYV_OBJ_FLOAT = 8,    // uint length, decimal text
    KY_KYV_OBJ_COMPLEX = 9,  // uint length, decimal text with an imaginary part
    KY_KYV_OBJ_TUPLE = 10,   // uint count, that many nested objects
};

// Loads a .kyv file from the reader into compiled_module: its context (made
// by the caller, with the module's globals) receives the tables, its rc the
// outer raw code. The reader is closed when loading ends, whether it
// succeeds or raises. Anything that does not fit what the file declares,
// or does not fit this firmware, raises ValueError "incompatible .kyv file".
void ky_raw_code_load(ky_reader_t *reader, ky_compiled_module_t *compiled_module);
// The same from a buffer in memory (left alone).
void ky_raw_code_load_mem(const uint8_t *buf, size_t len, ky_compiled_module_t *compiled_module);
// Whether a file that starts with these bytes is meant to be a .kyv file
// (of this firmware or of the parent family) rather than source text.
bool ky_raw_code_is_kyv_header(const uint8_t *buf, size_t len);

// Checks one code block against the tables it will run with: the preludes
// against the block's length, every table index, local number, cell, jump
// target and operand range. The block must be followed by at least one
// byte that is no opcode. Raises "incompatible .kyv file" when anything is
// out of place; returns the scope flags of the signature.
uint16_t ky_kyv_check_code(const uint8_t *code, size_t len, size_t n_children, const ky_module_constants_t *constants,
                           size_t n_qstr, size_t n_obj, ky_raw_code_t *const *children);
