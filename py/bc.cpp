// Encoding and decoding of the code block: variable-length integers, jump
// offsets, the signature and size preludes and the source-line table, plus
// the raw-code records that hold finished code blocks.
#include <string.h>

#include "py/bc.h"
#include "py/misc.h"
#include "py/scope.h"

// Converts code block metadata to and from compact byte forms, and fills the records that point at
// finished blocks. In most of these forms the top bit of a byte says that another byte follows.
// Decoders take no end pointer for a single item, so callers must pass complete data. A block is
// laid out as signature, sizes, info section, cell bytes and then instructions; the prelude
// decoders turn this into pointers into the block itself.
ky_raw_code_t *ky_emit_glue_new_raw_code(void) {
    ky_raw_code_t *rc = m_new(ky_raw_code_t, 1);
    memset(rc, 0, sizeof(*rc));
    rc->kind = KY_CODE_RESERVED;
    return rc;
}

// Completes a record from ky_emit_glue_new_raw_code. Only the pointers are stored, so code and
// children must live as long as the record is used.
void ky_emit_glue_assign_bytecode(ky_raw_code_t *rc, const uint8_t *code, ky_raw_code_t **children,
                                  uint16_t scope_flags) {
    rc->kind = KY_CODE_BYTECODE;
    rc->is_generator = (scope_flags & KY_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & KY_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

// ---------------------------------------------------------------------------
// Variable-length integers.

size_t ky_encode_uint(uint8_t *buf, ky_uint_t val) {
    // Groups come out lowest first but are stored highest first, so a decoder can simply shift and
    // add. 300 gives groups 0x2C and 0x02, stored as 0x82 0x2C. Zero still takes one byte.
    uint8_t groups[KY_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    do {
        groups[n++] = val & 0x7f;
        val >>= 7;
    } while (val != 0);
    for (size_t i = 0; i < n; ++i) {
        buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

// Bit 6 of the first stored byte is the sign. -64 fits in the single byte 0x40, while 64 needs a
// leading zero group and becomes 0x80 0x40.
size_t ky_encode_sint(uint8_t *buf, ky_int_t val) {
    uint8_t groups[KY_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    for (;;) {
        uint8_t g = (uint8_t)(val & 0x7f);
        groups[n++] = g;
        val >>= 7;  // arithmetic: the sign stays
        // Done once the rest is all sign and bit 6 of the top group already
        // carries the same sign; otherwise one more group (0x00 or 0x7F).
        if ((val == 0 && (g & 0x40) == 0) || (val == -1 && (g & 0x40) != 0)) {
            break;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

ky_uint_t ky_decode_uint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    ky_uint_t v = 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return v;
}

ky_int_t ky_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Starting with all ones for a negative value makes the shifts extend its sign; the unsigned
    // type keeps those left shifts well defined.
    ky_uint_t v = (*p & 0x40) ? ~(ky_uint_t)0 : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return (ky_int_t)v;
}

// Serves signed integers too, since both kinds mark their last byte the same way.
const uint8_t *ky_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

// ---------------------------------------------------------------------------
// Jump offsets.

ky_uint_t ky_decode_jump_unsigned(const uint8_t **ip) {
    const uint8_t *p = *ip;
    ky_uint_t v = *p++;
    if (v & 0x80) {
        // Unlike the integers above, the low 7 bits come first and the second byte is taken whole,
        // giving 15 bits: 0x85 0x02 is 5 + 2 * 128 = 261.
        v = (v & 0x7f) | ((ky_uint_t)*p++ << 7);
    }
    *ip = p;
    return v;
}

ky_int_t ky_decode_jump_signed(const uint8_t **ip) {
    // The length must be read before decoding moves ip, because each form has its own bias. A
    // short value of 0 stands for KY_BC_JUMP_SHORT_SIGNED_MIN.
    bool is_long = (**ip & 0x80) != 0;
    ky_int_t v = (ky_int_t)ky_decode_jump_unsigned(ip);
    return v - (is_long ? KY_BC_JUMP_LONG_SIGNED_BIAS : -KY_BC_JUMP_SHORT_SIGNED_MIN);
}

// ---------------------------------------------------------------------------
// Preludes.

// Places a field of `bits` at bit `shift` of *v; bits beyond the word are
// dropped (only a damaged block has them).
static inline void put_bits(size_t *v, size_t bits, size_t shift) {
    if (shift < 8 * sizeof(size_t)) {
        *v |= bits << shift;
    }
}

size_t ky_bc_encode_signature(uint8_t *buf, const ky_bytecode_signature_t *sig) {
    // n_state must be at least 1; storing one less lets 16 states fit the four bits of the first
    // byte.
    size_t S = sig->n_state - 1;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    uint8_t z = (uint8_t)(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    size_t n = 0;
    // Each byte is held back until it is known whether another follows, which decides its top bit.
    // For n_state 20 and 5 positional arguments, with the rest zero, S is 19: the first byte holds
    // its low bits 3 and A's low bits 1 (0x99), the second the remaining bit of each (0x14).
    while (S | E | F | A | K | D) {
        buf[n++] = z | 0x80;
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    buf[n++] = z;
    return n;
}

const uint8_t *ky_bc_decode_signature(const uint8_t *ip, ky_bytecode_signature_t *sig) {
    uint8_t z = *ip++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t A = z & 3;
    size_t F = 0, K = 0, D = 0;
    size_t n = 0;
    // Extension byte n adds bit n of F, K and D, bit 2+n of A, bit 1+n of E
    // and bits 4+2n..5+2n of S. The first three are unrolled so that every
    // shift is a constant; up to 14 bytes no field can overflow the word, so
    // no shift needs checking.
    auto extend = [&](uint8_t b, size_t k) {
        F |= (size_t)((b >> 6) & 1) << k;
        S |= (size_t)((b >> 4) & 3) << (4 + 2 * k);
        K |= (size_t)((b >> 3) & 1) << k;
        A |= (size_t)((b >> 2) & 1) << (2 + k);
        E |= (size_t)((b >> 1) & 1) << (1 + k);
        D |= (size_t)(b & 1) << k;
    };
    if (z & 0x80) {
        z = *ip++;
        extend(z, 0);
        n = 1;
        if (z & 0x80) {
            z = *ip++;
            extend(z, 1);
            n = 2;
            if (z & 0x80) {
                z = *ip++;
                extend(z, 2);
                n = 3;
            }
        }
    }
    // At n = 13, S fills bits 30 and 31, the last ones in a 32-bit word; from n = 14 on the
    // checked put_bits takes over.
    for (; (z & 0x80) && n < 14; ++n) {
        z = *ip++;
        extend(z, n);
    }
    for (; z & 0x80; ++n) {
        z = *ip++;
        put_bits(&F, (z >> 6) & 1, n);
        put_bits(&S, (z >> 4) & 3, 4 + 2 * n);
        put_bits(&K, (z >> 3) & 1, n);
        put_bits(&A, (z >> 2) & 1, 2 + n);
        put_bits(&E, (z >> 1) & 1, 1 + n);
        put_bits(&D, z & 1, n);
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return ip;
}

size_t ky_bc_encode_sizes(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    // Each byte carries six bits of n_info and one of n_cell, lowest first. 70 and 1 give 0x8D
    // 0x02. Two zeros still write one byte.
    do {
        uint8_t z = (uint8_t)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        buf[n++] = z;
    } while (n_info | n_cell);
    return n;
}

const uint8_t *ky_bc_decode_sizes(const uint8_t *ip, size_t *n_info, size_t *n_cell) {
    if ((*ip & 0x80) == 0) {
        *n_info = (*ip >> 1) & 0x3f;
        *n_cell = *ip & 1;
        return ip + 1;
    }
    size_t I = 0, C = 0;
    uint8_t z;
    size_t n = 0;
    do {
        z = *ip++;
        put_bits(&C, z & 1, n);
        put_bits(&I, (z >> 1) & 0x3f, 6 * n);
        ++n;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    return ip;
}

void ky_bc_decode_prelude(const uint8_t *code, ky_bytecode_prelude_t *prelude) {
    ky_bc_decode_prelude_head(code, prelude);
    const uint8_t *ip = prelude->arg_names;
    // The argument names have varying lengths, so the line table's start is found only by stepping
    // over each one. ky_bc_decode_prelude_head leaves this out and sets line_info to null.
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        ip = ky_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
}

void ky_bc_decode_prelude_head(const uint8_t *code, ky_bytecode_prelude_t *prelude) {
    const uint8_t *ip;
    // If code[0] has its top bit clear, the signature ends there and code[1] starts the sizes, so
    // one test covers both.
    if (((code[0] | code[1]) & 0x80) == 0) {
        // A one-byte signature and a one-byte size prelude: most functions.
        uint8_t z = code[0];
        prelude->sig.n_state = ((z >> 3) & 0xf) + 1;
        prelude->sig.n_exc_stack = (z >> 2) & 1;
        prelude->sig.scope_flags = 0;
        prelude->sig.n_pos_args = z & 3;
        prelude->sig.n_kwonly_args = 0;
        prelude->sig.n_def_pos_args = 0;
        prelude->n_info = (code[1] >> 1) & 0x3f;
        prelude->n_cell = code[1] & 1;
        ip = code + 2;
    } else {
        ip = ky_bc_decode_signature(code, &prelude->sig);
        ip = ky_bc_decode_sizes(ip, &prelude->n_info, &prelude->n_cell);
    }
    const uint8_t *info = ip;
    prelude->name_index = ky_decode_uint(&ip);
    prelude->arg_names = ip;
    prelude->line_info = nullptr;
    // n_info counts from just after the sizes, so it covers the name, the argument names and the
    // line table. Cells and bytecode can be located without walking any of them.
    prelude->line_info_end = info + prelude->n_info;
    prelude->cells = prelude->line_info_end;
    prelude->bytecode = prelude->cells + prelude->n_cell;
}

// ---------------------------------------------------------------------------
// Source-line table.

size_t ky_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines) {
    size_t B = *bytes;
    size_t L = *lines;
    if (L < 7 || B > 15) {
        // One byte: up to 31 bytes, and up to 3 lines unless the bytes
        // alone need more entries.
        size_t b = B < 31 ? B : 31;
        // Lines take effect after an entry's bytes, so they wait for the last piece. 40 bytes and
        // 2 lines become (31, 0) and then (9, 2). What remains goes back through the pointers for
        // another call.
        size_t l = B <= 31 ? (L < 3 ? L : 3) : 0;
        buf[0] = (uint8_t)(b | (l << 5));
        *bytes = B - b;
        *lines = L - l;
        return 1;
    }
    // Two bytes: all of the (at most 15) bytes and up to 2047 lines.
    size_t l = L < 2047 ? L : 2047;
    // Line bits 8 to 10 go into bits 4 to 6 of the first byte. 5 bytes and 300 lines give 0x95
    // 0x2C.
    buf[0] = (uint8_t)(0x80 | ((l >> 4) & 0x70) | B);
    buf[1] = (uint8_t)(l & 0xff);
    *bytes = 0;
    *lines = L - l;
    return 2;
}

const uint8_t *ky_bc_decode_line_entry(const uint8_t *ip, size_t *bytes, size_t *lines) {
    uint8_t z = *ip++;
    if (z & 0x80) {
        *bytes = z & 0xf;
        *lines = ((size_t)(z & 0x70) << 4) | *ip++;
    } else {
        *bytes = z & 0x1f;
        *lines = (z >> 5) & 3;
    }
    return ip;
}

size_t ky_bc_get_line(const uint8_t *ip, const uint8_t *end, size_t bc_offset) {
    size_t line = 1;
    while (ip < end) {
        size_t b, l;
        const uint8_t *next = ky_bc_decode_line_entry(ip, &b, &l);
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
        ip = next;
    }
    return line;
}

// ---------------------------------------------------------------------------
// Walking instructions.

const uint8_t *ky_bc_next_insn(const uint8_t *ip) {
    const ky_bc_opcode_info_t &info = ky_bc_opcode_info(*ip++);
    switch (info.fmt) {
        case KY_BC_FMT_QSTR:
        case KY_BC_FMT_UINT:
        case KY_BC_FMT_SINT:
        case KY_BC_FMT_CHILD:
        case KY_BC_FMT_CONST:
            return ky_decode_uint_skip(ip);
        case KY_BC_FMT_CHILD_B:
            // The extra byte after the child index is part of the instruction.
            return ky_decode_uint_skip(ip) + 1;
        case KY_BC_FMT_JUMP_S:
        case KY_BC_FMT_JUMP_U:
            // The top bit of a jump's first byte selects the two-byte form, as in
            // ky_decode_jump_unsigned.
            return ip + ((*ip & 0x80) ? 2 : 1);
        case KY_BC_FMT_JUMP_S_B:
            return ip + ((*ip & 0x80) ? 3 : 2);
        case KY_BC_FMT_NONE:
        case KY_BC_FMT_INVALID:
            break;
    }
    return ip;
}

const uint8_t *ky_bc_code_end(const uint8_t *ip, const uint8_t *limit) {
    while (ip < limit && ky_bc_opcode_info(*ip).fmt != KY_BC_FMT_INVALID) {
        ip = ky_bc_next_insn(ip);
    }
    // The last step may land beyond limit when an instruction is cut off there, so the result is
    // capped.
    return ip < limit ? ip : limit;
}
