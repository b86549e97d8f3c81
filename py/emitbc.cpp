// The bytecode emitter: turns the compiler's calls, one per instruction, into
// a code block, over several passes per scope.
//
// Jump sizing. The stack-size pass writes every jump in its long (3-byte)
// form and records where the labels are. From the code-size pass on, a jump
// takes the short form when its offset fits, computed from the label
// positions known so far: a label behind the jump has its position in this
// pass, a label ahead of it still has the (never smaller) position of the
// previous pass. A jump that had the short form keeps it, so no instruction
// ever grows and labels only move towards the start; the true offset of a
// jump that fitted once never gets larger. The emit pass is repeated while
// anything moved, and the last one, with every label where the previous
// pass put it, writes exact offsets.
#include <bit>
#include <string.h>

#include "py/emit.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Fills the label table at the start of the stack-size pass. A label the compiler uses but did not
// place in that pass still holds this value later, and the assertions in emit_jump and
// ky_emit_bc_label_assign stop on it.
static constexpr size_t LABEL_UNSET = ~(size_t)0;

// The preludes are written through one buffer, and go to the scratch space
// while counting.
static_assert(KY_BC_SIGNATURE_MAX_BYTES >= KY_BC_SIZES_MAX_BYTES);
static_assert(sizeof(emit_t::dummy_data) >= KY_BC_SIGNATURE_MAX_BYTES);

// Labels are 15-bit numbers: bit 15 of a break label is a flag, and 0xFFFF
// means "no label" to the compiler.
static constexpr size_t LABEL_LIMIT = 0x7fff;

// The message is a string literal, stored compressed like every message.
#define raise_syntax_error(msg) ky_raise_msg(&ky_type_SyntaxError, KY_ERROR_TEXT(msg))

// ---------------------------------------------------------------------------
// Module tables.

void ky_emit_common_init(ky_emit_common_t *common, qstr source_file, uint8_t opt_level) {
    common->pass = 0;
    common->opt_level = opt_level;
    common->ct_cur_child = 0;
    common->children = nullptr;
    ky_map_init(&common->qstr_map, 1);
    common->const_obj_list = ky_obj_to_ptr<ky_obj_list_t>(ky_obj_new_list(0, nullptr));
    // Entered while the map is still empty, so the file name gets index 0: used is 1 after the
    // insertion, and 1 - 1 = 0.
    ky_emit_common_use_qstr(common, source_file);
}

// Indices follow the order of first use and do not change once given. A name therefore has the
// same operand, and the same encoded length, in later passes.
size_t ky_emit_common_use_qstr(ky_emit_common_t *common, qstr qst) {
    // The module's qstr table holds 16-bit numbers.
    if (qst > 0xffff) {
        raise_syntax_error("too many names");
    }
    ky_map_elem_t *elem = ky_map_lookup(&common->qstr_map, ky_obj_new_qstr(qst), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. The map's count already includes it,
    // so the new index is used - 1: the third distinct name makes used 3 and gets index 2.
    if (elem->value == KY_OBJ_NULL) {
        elem->value = ky_obj_new_small_int((ky_int_t)common->qstr_map.used - 1);
    }
    return (size_t)ky_obj_small_int_value(elem->value);
}

// Reads the sign from the bit pattern, because a comparison with zero cannot tell -0.0 from 0.0.
static bool float_sign(ky_obj_t o) {
    return (std::bit_cast<uint32_t>(ky_obj_float_get(o)) >> 31) != 0;
}

// Equality for sharing constants: 1, 1.0 and True are three constants, and
// so are 0.0 and -0.0.
static bool const_strictly_equal(ky_obj_t a, ky_obj_t b) {
    // Nested tuples recurse here, so the depth is set by the source program and the C stack has to
    // be checked on entry.
    ky_cstack_check();
    if (a == b) {
        return true;
    }
    const ky_obj_type_t *type = ky_obj_get_type(a);
    // The types are compared before the values, since ky_obj_equal alone would let 1 and True
    // share an entry.
    if (type != ky_obj_get_type(b)) {
        return false;
    }
    if (type == &ky_type_tuple) {
        const ky_obj_tuple_t *ta = ky_obj_to_ptr<ky_obj_tuple_t>(a);
        const ky_obj_tuple_t *tb = ky_obj_to_ptr<ky_obj_tuple_t>(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; ++i) {
            if (!const_strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    // The types are known to match here, so b is a float too. The sign is tested separately
    // because 0.0 == -0.0 holds in floating-point arithmetic.
    if (ky_obj_is_float(a) && float_sign(a) != float_sign(b)) {
        return false;
    }
    return ky_obj_equal(a, b);
}

// A linear search, so the cost grows with the number of distinct constants in the module. New
// entries go at the end, which keeps the indices already written into bytecode valid.
size_t ky_emit_common_use_const_obj(ky_emit_common_t *common, ky_obj_t obj) {
    ky_obj_list_t *list = common->const_obj_list;
    for (size_t i = 0; i < list->len; ++i) {
        if (const_strictly_equal(list->items[i], obj)) {
            return i;
        }
    }
    ky_obj_list_append(ky_obj_from_ptr(list), obj);
    return list->len - 1;
}

// Block layout: the 16-bit qstr numbers first, padded to the size of an object, then the objects.
// With 4-byte objects, 3 names take 6 bytes, padded to 8, and the object table starts at byte 8.
// Both pointers lead into one allocation, so obj_table cannot be freed on its own.
void ky_emit_common_build_tables(ky_emit_common_t *common, ky_module_constants_t *constants) {
    size_t n_qstr = common->qstr_map.used;
    size_t n_obj = common->const_obj_list->len;
    size_t qstr_bytes = KY_ALIGN_UP(ky_checked_mul_size(n_qstr, sizeof(uint16_t)), sizeof(ky_obj_t));
    size_t obj_bytes = ky_checked_mul_size(n_obj, sizeof(ky_obj_t));
    // An unsigned sum that wraps comes out smaller than its first term.
    if (qstr_bytes + obj_bytes < qstr_bytes) {
        m_malloc_fail(~(size_t)0);
    }
    uint8_t *block = static_cast<uint8_t *>(m_malloc(qstr_bytes + obj_bytes));
    uint16_t *qstr_table = reinterpret_cast<uint16_t *>(block);
    const ky_map_t *map = &common->qstr_map;
    // The map is walked in slot order, which is not index order; the stored index puts the name in
    // its place. Indices run from 0 to used - 1 without gaps, so the walk fills the whole qstr
    // table.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ky_map_slot_is_filled(map, i)) {
            size_t index = (size_t)ky_obj_small_int_value(map->table[i].value);
            qstr_table[index] = (uint16_t)ky_obj_qstr_value(map->table[i].key);
        }
    }
    ky_obj_t *obj_table = reinterpret_cast<ky_obj_t *>(block + qstr_bytes);
    // With no constants, the list's items are not touched and obj_table points just past the qstr
    // table, where there is nothing to read.
    if (n_obj != 0) {
        memcpy(obj_table, common->const_obj_list->items, obj_bytes);
    }
    constants->qstr_table = qstr_table;
    constants->obj_table = obj_table;
}

// ---------------------------------------------------------------------------
// The emitter record.

emit_t *ky_emit_bc_new(ky_emit_common_t *common) {
    emit_t *emit = m_new(emit_t, 1);
    // The zeros matter: a null jump_short with jump_bits_alloc 0 is the starting point for the
    // later m_renew, and a null label_offsets with count 0 is what ky_emit_bc_free sees if no
    // label table was made.
    memset(emit, 0, sizeof(*emit));
    emit->emit_common = common;
    return emit;
}

// Has to run before the first stack-size pass, which fills the table. The count is one more than
// the largest label, so labels reach at most 0x7ffe and leave bit 15 free for the break flag.
void ky_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    if (max_num_labels > LABEL_LIMIT) {
        raise_syntax_error("function too big");
    }
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = m_new(size_t, max_num_labels);
}

// The sizes passed must match the allocations, hence the conversion from bits back to 32-bit
// words. The code block is not released here: a successful emit pass has handed it to the raw code
// and cleared code_base.
void ky_emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(uint32_t, emit->jump_short, emit->jump_bits_alloc / 32);
    m_del(emit_t, emit, 1);
}

// ---------------------------------------------------------------------------
// Writing.

static uint8_t *write_code_info(emit_t *emit, size_t n) {
    // In the counting passes the offset still advances, but the caller gets scratch space, so
    // callers write their bytes the same way in every pass. n must not exceed the size of
    // dummy_data.
    if (emit->pass < KY_PASS_EMIT) {
        emit->code_info_offset += n;
        return emit->dummy_data;
    }
    // Holds because the encoded parts only shrink from one pass to the next; code_info_size is
    // what the previous pass used.
    KY_ASSERT(emit->code_info_offset + n <= emit->code_info_size);
    uint8_t *p = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += n;
    return p;
}

static void write_code_info_bytes(emit_t *emit, const uint8_t *bytes, size_t n) {
    memcpy(write_code_info(emit, n), bytes, n);
}

static void write_code_info_uint(emit_t *emit, ky_uint_t v) {
    uint8_t buf[KY_ENCODE_UINT_MAX_BYTES];
    // Encoding goes through a local buffer because the length is known only once the number has
    // been encoded, and the offset must advance by exactly that length.
    write_code_info_bytes(emit, buf, ky_encode_uint(buf, v));
}

static void write_code_info_qstr(emit_t *emit, qstr qst) {
    write_code_info_uint(emit, ky_emit_common_use_qstr(emit->emit_common, qst));
}

static uint8_t *write_bytecode(emit_t *emit, size_t n) {
    // Tested before the pass: dead code must not advance the offset in a counting pass either, or
    // the measured sizes and label positions would not match what the emit pass writes.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < KY_PASS_EMIT) {
        emit->bytecode_offset += n;
        return emit->dummy_data;
    }
    KY_ASSERT(emit->bytecode_offset + n <= emit->bytecode_size);
    // The bytecode follows the code information directly in the same block. When the code
    // information gets shorter, the bytecode's start moves too, which is why a change in
    // code_info_size alone forces another emit pass.
    uint8_t *p = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += n;
    return p;
}

static void write_bytecode_bytes(emit_t *emit, const uint8_t *bytes, size_t n) {
    memcpy(write_bytecode(emit, n), bytes, n);
}

// Applies an instruction's stack effect; false in the scope pass, where
// nothing is emitted at all.
static bool emit_bc_pre(emit_t *emit, ky_int_t delta) {
    if (emit->pass == KY_PASS_SCOPE) {
        return false;
    }
    // Runs for suppressed code as well, so the depth stays in step with the compiler's calls up to
    // the next label, and dead code can still raise the recorded maximum.
    KY_ASSERT(delta >= 0 || emit->stack_size >= (size_t)-delta);
    // A negative delta is converted to a huge unsigned value and the sum wraps to the right
    // result: depth 3 with delta -2 gives 1. The assertion above rules out a result below zero.
    emit->stack_size += delta;
    if (emit->stack_size > emit->max_stack_size) {
        emit->max_stack_size = emit->stack_size;
    }
    return true;
}

static void emit_op(emit_t *emit, ky_int_t delta, uint8_t op) {
    if (emit_bc_pre(emit, delta)) {
        write_bytecode_bytes(emit, &op, 1);
    }
}

// The stack effect is the one the opcode table gives.
static void emit_fixed_op(emit_t *emit, uint8_t op) {
    int8_t delta = ky_bc_opcode_info(op).stack;
    // KY_BC_STACK_VAR marks an opcode without a fixed effect in the table; such an instruction has
    // to go through a helper that is given its delta.
    KY_ASSERT(delta != KY_BC_STACK_VAR);
    emit_op(emit, delta, op);
}

static void emit_op_uint(emit_t *emit, ky_int_t delta, uint8_t op, ky_uint_t arg) {
    if (emit_bc_pre(emit, delta)) {
        // The operand has a variable length. It must not encode longer in a later pass than in an
        // earlier one, or the labels behind it would move forward and trip the assertion in
        // ky_emit_bc_label_assign.
        uint8_t buf[1 + KY_ENCODE_UINT_MAX_BYTES];
        buf[0] = op;
        write_bytecode_bytes(emit, buf, 1 + ky_encode_uint(buf + 1, arg));
    }
}

static void emit_op_qstr(emit_t *emit, uint8_t op, qstr qst) {
    if (emit_bc_pre(emit, ky_bc_opcode_info(op).stack)) {
        // Dead code enters nothing into the module's table.
        size_t index = emit->suppress ? 0 : ky_emit_common_use_qstr(emit->emit_common, qst);
        uint8_t buf[1 + KY_ENCODE_UINT_MAX_BYTES];
        buf[0] = op;
        write_bytecode_bytes(emit, buf, 1 + ky_encode_uint(buf + 1, index));
    }
}

// One bit per jump, 32 to a word: jump 37 is bit 5 of word 1.
static bool jump_was_short(const emit_t *emit, size_t index) {
    return (emit->jump_short[index / 32] >> (index % 32)) & 1;
}

static void set_jump_short(emit_t *emit, size_t index, bool is_short) {
    uint32_t bit = (uint32_t)1 << (index % 32);
    if (is_short) {
        emit->jump_short[index / 32] |= bit;
    } else {
        emit->jump_short[index / 32] &= ~bit;
    }
}

// A jump instruction: opcode, offset to label, and an optional extra byte.
static void emit_jump(emit_t *emit, ky_int_t delta, uint8_t op, size_t label, bool is_signed, int extra_byte) {
    if (!emit_bc_pre(emit, delta)) {
        return;
    }
    // Jumps in dead code take a number too, so a given jump has the same number in every pass of
    // the scope. The count left by the stack-size pass also sets how large the bitmap is made.
    size_t index = emit->jump_count++;
    uint8_t buf[4];
    buf[0] = op;
    size_t n;
    ky_int_t offset_long = 0;
    bool is_short = false;
    KY_ASSERT(label < emit->max_num_labels);
    // In the stack-size pass and in dead code no offset is worked out. The long form is written
    // with offset 0, since only its size matters, and dead bytes do not even count for that.
    if (emit->pass >= KY_PASS_CODE_SIZE && !emit->suppress) {
        KY_ASSERT(index < emit->jump_bits_alloc);
        size_t dest = emit->label_offsets[label];
        KY_ASSERT(dest != LABEL_UNSET);
        bool was_short = jump_was_short(emit, index);
        // Offsets count from the end of the offset field, here as if the jump were short. A jump
        // at 100 to a label at 120 has a short offset of 120 - 102 = 18. An extra byte comes after
        // that point and is not subtracted.
        ky_int_t offset_short = (ky_int_t)dest - (ky_int_t)(emit->bytecode_offset + 2);
        // An unsigned jump always goes forward.
        KY_ASSERT(is_signed || offset_short >= 0);
        // A label ahead still counts this jump at its old size: if it was
        // long, taking the short form brings the label one byte closer.
        ky_int_t estimate = offset_short;
        // Example: a jump at 10, long in the previous pass, whose label was at 76 has a short
        // offset of 64. Going short moves the label to 75, so 63 is tested against the limit. A
        // jump that was already short has had this byte taken off.
        if (dest > emit->bytecode_offset && !was_short) {
            estimate -= 1;
        }
        bool fits = is_signed
            ? (estimate >= KY_BC_JUMP_SHORT_SIGNED_MIN && estimate <= KY_BC_JUMP_SHORT_SIGNED_MAX)
            : (estimate <= KY_BC_JUMP_SHORT_UNSIGNED_MAX);
        // A jump that was short stays short even if the estimate is out of range. Letting it grow
        // would move labels forward and the passes might not settle.
        is_short = fits || was_short;
        set_jump_short(emit, index, is_short);
        if (is_short) {
            // Checked when the pass turns out to be the last.
            if (!was_short ? !fits
                           : (is_signed ? (offset_short < KY_BC_JUMP_SHORT_SIGNED_MIN ||
                                           offset_short > KY_BC_JUMP_SHORT_SIGNED_MAX)
                                        : offset_short > KY_BC_JUMP_SHORT_UNSIGNED_MAX)) {
                // Reached by a jump kept short while its label, still at a stale position, looks
                // too far away. The byte written below is then cut to 7 bits and wrong, which is
                // harmless as long as this pass is repeated.
                emit->short_misfit = true;
            }
            // For a signed jump the minimum is subtracted so that the stored value starts at 0.
            // The top bit stays clear, which tells the short form from the long one.
            buf[1] = (uint8_t)((offset_short + (is_signed ? -KY_BC_JUMP_SHORT_SIGNED_MIN : 0)) & 0x7f);
        }
        // The long form ends one byte later, so the distance from its end is one less: 17 for the
        // jump at 100 to 120.
        offset_long = offset_short - 1;
    }
    if (is_short) {
        n = 2;
    } else {
        ky_int_t v = offset_long + (is_signed ? KY_BC_JUMP_LONG_SIGNED_BIAS : 0);
        // Recorded rather than raised, because a later pass may bring the label into reach;
        // ky_emit_bc_start_pass clears the flag and ky_emit_bc_end_pass raises only when the code
        // has settled.
        if (v < 0 || v > KY_BC_JUMP_LONG_FIELD_MAX) {
            emit->overflow = true;
            v = 0;
        }
        // The first byte holds the long-form flag and the low 7 bits, the second the next 8 bits.
        // A field value of 300 = 2 * 128 + 44 is written as 0xAC, 0x02.
        buf[1] = (uint8_t)(0x80 | (v & 0x7f));
        buf[2] = (uint8_t)(v >> 7);
        n = 3;
    }
    // A negative extra_byte means the instruction has none.
    if (extra_byte >= 0) {
        buf[n++] = (uint8_t)extra_byte;
    }
    write_bytecode_bytes(emit, buf, n);
}

// ---------------------------------------------------------------------------
// Passes.

void ky_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    ky_emit_common_t *common = emit->emit_common;
    emit->pass = pass;
    emit->scope = scope;
    common->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->label_moved = false;
    emit->short_misfit = false;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    // Read before the reset: at the start of the code-size pass this is the stack-size pass's
    // count for the same scope. The passes of one scope must therefore run in order, without
    // another scope's passes in between.
    size_t jumps_last_pass = emit->jump_count;
    emit->jump_count = 0;
    common->ct_cur_child = 0;
    if (pass == KY_PASS_SCOPE) {
        return;
    }
    if (pass == KY_PASS_STACK_SIZE) {
        emit->max_stack_size = 0;
        // The signature written in this pass thus counts the locals alone. The real depth enters
        // it from the code-size pass on, once ky_emit_bc_end_pass has stored it.
        scope->stack_size = 0;
        for (size_t i = 0; i < emit->max_num_labels; ++i) {
            emit->label_offsets[i] = LABEL_UNSET;
        }
    } else if (pass == KY_PASS_CODE_SIZE) {
        // One child slot per make-function of the previous pass.
        common->children = nullptr;
        // The table starts out as nulls; use_child fills the slots in the emit pass. It changes
        // hands with the code block when that pass succeeds.
        if (emit->n_children != 0) {
            common->children = m_new(ky_raw_code_t *, emit->n_children);
            memset(common->children, 0, emit->n_children * sizeof(ky_raw_code_t *));
        }
        // One bit per jump; every jump starts out long.
        size_t words = (jumps_last_pass + 31) / 32;
        // The bitmap is kept between scopes and only grows. 33 jumps need (33 + 31) / 32 = 2
        // words, so 64 bits.
        if (words * 32 > emit->jump_bits_alloc) {
            emit->jump_short = m_renew(uint32_t, emit->jump_short, emit->jump_bits_alloc / 32, words);
            emit->jump_bits_alloc = words * 32;
        }
        // Still null if no scope so far contained a jump. Otherwise the whole bitmap is cleared,
        // because it may hold the bits of the scope compiled before this one.
        if (emit->jump_short != nullptr) {
            memset(emit->jump_short, 0, emit->jump_bits_alloc / 8);
        }
    }

    // Signature prelude.
    ky_bytecode_signature_t sig;
    // The state array holds the local slots and the value stack together; it is given at least one
    // slot even when the scope uses neither.
    sig.n_state = (size_t)scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    // Five flag bits go into the signature. They are read afresh in each pass, because a pass can
    // set flags itself, as ky_emit_bc_yield does.
    sig.scope_flags = scope->scope_flags & 0x1f;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[KY_BC_SIGNATURE_MAX_BYTES];
    write_code_info_bytes(emit, buf, ky_bc_encode_signature(buf, &sig));

    // Size prelude, with the sizes of the previous pass.
    if (pass >= KY_PASS_CODE_SIZE) {
        // Left out of the stack-size pass, which has no earlier sizes to write. The numbers are
        // one pass behind, so ky_emit_bc_end_pass compares them with the new ones before it
        // accepts the code. The start mark is taken after this prelude, so n_info does not depend
        // on the length of its own encoding.
        write_code_info_bytes(emit, buf, ky_bc_encode_sizes(buf, emit->n_info, emit->n_cell));
    }

    // Simple name and argument names. A slot without a parameter holds a
    // free variable and is named "*".
    emit->n_info_start = emit->code_info_offset;
    write_code_info_qstr(emit, scope->simple_name);
    // One name per parameter slot, positional first and then keyword-only. The position in this
    // list is the slot number, so a slot without a match still needs its placeholder.
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; ++i) {
        qstr name = KY_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            const id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                name = id->qst;
                break;
            }
        }
        write_code_info_qstr(emit, name);
    }
}

bool ky_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == KY_PASS_SCOPE) {
        return true;
    }
    scope_t *scope = emit->scope;
    ky_emit_common_t *common = emit->emit_common;
    // The compiler's pushes and pops must balance over the scope, including the depth changes it
    // makes without an instruction.
    KY_ASSERT(emit->stack_size == 0);

    // Measured before the cell list is written, because that list has its own count in the size
    // prelude.
    size_t n_info = emit->code_info_offset - emit->n_info_start;

    // Cell list: the slot of every cell variable, one byte each.
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // A slot is stored in one byte, so slot 256 would be written as 0 and name the wrong
            // variable.
            if (id->local_num > 255) {
                raise_syntax_error("too many local variables");
            }
            uint8_t b = (uint8_t)id->local_num;
            write_code_info_bytes(emit, &b, 1);
            ++n_cell;
        }
    }
    // Sizes the child table at the next code-size pass and bounds the indices checked in
    // use_child.
    emit->n_children = common->ct_cur_child;

    switch (emit->pass) {
        case KY_PASS_STACK_SIZE:
            // The activation record counts its slots in 16 bits.
            if ((size_t)scope->num_locals + emit->max_stack_size > 0xffff) {
                raise_syntax_error("function too big");
            }
            scope->stack_size = (uint16_t)emit->max_stack_size;
            emit->n_info = n_info;
            emit->n_cell = n_cell;
            return true;

        case KY_PASS_CODE_SIZE:
            emit->n_info = n_info;
            emit->n_cell = n_cell;
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            // Jumps and preludes do not grow after this pass, so a block of this size is large
            // enough for every emit pass that follows.
            emit->code_base = static_cast<uint8_t *>(m_malloc_without_collect(emit->code_info_size + emit->bytecode_size));
            return true;

        default: {
            // Equal totals are not enough. The size prelude was written before n_info and n_cell
            // of this pass were known, and forward jumps were computed from the previous label
            // positions, so those have to agree as well.
            bool settled = emit->code_info_offset == emit->code_info_size &&
                           emit->bytecode_offset == emit->bytecode_size && n_info == emit->n_info &&
                           n_cell == emit->n_cell && !emit->label_moved;
            if (!settled) {
                // Something shrank: write it all again at the new positions.
                emit->code_info_size = emit->code_info_offset;
                emit->bytecode_size = emit->bytecode_offset;
                emit->n_info = n_info;
                emit->n_cell = n_cell;
                // The block is kept at its old size and only the recorded sizes go down. As sizes
                // cannot grow again, the repetition comes to an end.
                return false;
            }
            // With every label where the previous pass put it, every offset
            // was exact, and a short jump fits.
            KY_ASSERT(!emit->short_misfit);
            if (emit->overflow) {
                ky_raise_msg(&ky_type_RuntimeError, KY_ERROR_TEXT("bytecode overflow"));
            }
            // Give back what the passes after the code-size pass saved.
            size_t total = emit->code_info_size + emit->bytecode_size;
            uint8_t *code = static_cast<uint8_t *>(m_realloc_maybe(emit->code_base, total, false));
            // A null result means the block could not be resized in place; the old block is still
            // valid and is used with its spare bytes.
            if (code == nullptr) {
                code = emit->code_base;
            }
            // Earlier passes may have left bytes behind the end; zeros are no
            // opcode, so whoever walks the block stops at the end.
            size_t block = gc_nbytes(code);
            if (block > total) {
                memset(code + total, 0, block - total);
            }
            ky_emit_glue_assign_bytecode(scope->raw_code, code, common->children, scope->scope_flags);
            // The raw code now holds the code block and the child table. Clearing both pointers
            // keeps the emitter from using them for the next scope.
            emit->code_base = nullptr;
            common->children = nullptr;
            return true;
        }
    }
}

// For depth changes that come from control flow rather than from an instruction. It writes nothing
// but counts towards the maximum like any other change.
void ky_emit_bc_adjust_stack_size(emit_t *emit, ky_int_t delta) {
    emit_bc_pre(emit, delta);
}

void ky_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (emit->pass == KY_PASS_SCOPE || emit->emit_common->opt_level > 2 || emit->suppress) {
        return;
    }
    // Lines only go up. Code that belongs to an earlier line is reported under the highest line
    // seen so far.
    if (line <= emit->last_source_line) {
        return;
    }
    size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines = line - emit->last_source_line;
    while (bytes != 0 || lines != 0) {
        uint8_t buf[KY_BC_LINE_ENTRY_MAX_BYTES];
        write_code_info_bytes(emit, buf, ky_bc_encode_line_entry(buf, &bytes, &lines));
    }
    emit->last_source_line = line;
    emit->last_source_line_offset = emit->bytecode_offset;
}

void ky_emit_bc_label_assign(emit_t *emit, size_t label) {
    if (emit->pass == KY_PASS_SCOPE) {
        return;
    }
    // Code after a label counts as reachable whether or not a live jump leads to it. The depth is
    // not reset here, so the compiler must have brought it to the value the incoming jumps leave.
    emit->suppress = false;
    KY_ASSERT(label < emit->max_num_labels);
    if (emit->pass > KY_PASS_STACK_SIZE) {
        size_t previous = emit->label_offsets[label];
        // Instructions only shrink, so labels only move towards the start.
        KY_ASSERT(previous != LABEL_UNSET && emit->bytecode_offset <= previous);
        if (emit->bytecode_offset != previous) {
            emit->label_moved = true;
        }
    }
    // Overwritten in each measuring or emitting pass: jumps further on see the new position, while
    // those already written used the old one.
    emit->label_offsets[label] = emit->bytecode_offset;
}

// ---------------------------------------------------------------------------
// Instructions.

void ky_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    switch (kind) {
        case KY_EMIT_IMPORT_NAME: emit_op_qstr(emit, KY_BC_IMPORT_NAME, qst); break;
        case KY_EMIT_IMPORT_FROM: emit_op_qstr(emit, KY_BC_IMPORT_FROM, qst); break;
        default:
            KY_ASSERT(kind == KY_EMIT_IMPORT_STAR);
            // A star import binds no single name, so qst is not used and nothing enters the qstr
            // table.
            emit_fixed_op(emit, KY_BC_IMPORT_STAR);
            break;
    }
}

void ky_emit_bc_load_const_tok(emit_t *emit, int tok) {
    switch (tok) {
        case KY_TOKEN_KW_FALSE: emit_fixed_op(emit, KY_BC_LOAD_CONST_FALSE); break;
        case KY_TOKEN_KW_NONE: emit_fixed_op(emit, KY_BC_LOAD_CONST_NONE); break;
        case KY_TOKEN_KW_TRUE: emit_fixed_op(emit, KY_BC_LOAD_CONST_TRUE); break;
        default:
            KY_ASSERT(tok == KY_TOKEN_ELLIPSIS);
            // Ellipsis has no opcode of its own here and is loaded from the module's constant
            // table.
            ky_emit_bc_load_const_obj(emit, ky_const_ellipsis);
            break;
    }
}

void ky_emit_bc_load_const_small_int(emit_t *emit, ky_int_t arg) {
    const ky_int_t lo = -KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
    const ky_int_t hi = KY_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT - KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS - 1;
    if (arg >= lo && arg <= hi) {
        // The value is part of the opcode: the smallest, -EXCESS, is the base opcode itself, and 0
        // is the base plus EXCESS.
        emit_op(emit, 1, (uint8_t)(KY_BC_LOAD_CONST_SMALL_INT_MULTI + KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
        return;
    }
    // Larger values were made constant objects by the parser.
    KY_ASSERT(arg >= KY_SMALL_INT_MIN && arg <= KY_SMALL_INT_MAX);
    if (emit_bc_pre(emit, 1)) {
        uint8_t buf[1 + KY_ENCODE_UINT_MAX_BYTES];
        buf[0] = KY_BC_LOAD_CONST_SMALL_INT;
        write_bytecode_bytes(emit, buf, 1 + ky_encode_sint(buf + 1, arg));
    }
}

void ky_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_op_qstr(emit, KY_BC_LOAD_CONST_STRING, qst);
}

void ky_emit_bc_load_const_obj(emit_t *emit, ky_obj_t obj) {
    if (emit_bc_pre(emit, 1)) {
        // The index 0 is a placeholder whose bytes are dropped, so an unreachable constant is not
        // kept in the module's table.
        size_t index = emit->suppress ? 0 : ky_emit_common_use_const_obj(emit->emit_common, obj);
        uint8_t buf[1 + KY_ENCODE_UINT_MAX_BYTES];
        buf[0] = KY_BC_LOAD_CONST_OBJ;
        write_bytecode_bytes(emit, buf, 1 + ky_encode_uint(buf + 1, index));
    }
}

void ky_emit_bc_load_null(emit_t *emit) {
    emit_fixed_op(emit, KY_BC_LOAD_NULL);
}

void ky_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == KY_EMIT_IDOP_LOCAL_FAST) {
        // Low slots have one-byte opcodes with the slot number added to the base; others carry the
        // slot as an operand. The name is not needed, as locals are addressed by slot.
        if (local_num < KY_BC_LOAD_FAST_MULTI_COUNT) {
            emit_op(emit, 1, (uint8_t)(KY_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_op_uint(emit, 1, KY_BC_LOAD_FAST_N, local_num);
        }
    } else {
        KY_ASSERT(kind == KY_EMIT_IDOP_LOCAL_DEREF);
        emit_op_uint(emit, 1, KY_BC_LOAD_DEREF, local_num);
    }
}

void ky_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == KY_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < KY_BC_STORE_FAST_MULTI_COUNT) {
            emit_op(emit, -1, (uint8_t)(KY_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_op_uint(emit, -1, KY_BC_STORE_FAST_N, local_num);
        }
    } else {
        KY_ASSERT(kind == KY_EMIT_IDOP_LOCAL_DEREF);
        emit_op_uint(emit, -1, KY_BC_STORE_DEREF, local_num);
    }
}

void ky_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    KY_ASSERT(kind == KY_EMIT_IDOP_LOCAL_FAST || kind == KY_EMIT_IDOP_LOCAL_DEREF);
    // Deleting leaves the stack as it is, and there is no one-byte form for low slots.
    emit_op_uint(emit, 0, kind == KY_EMIT_IDOP_LOCAL_FAST ? KY_BC_DELETE_FAST : KY_BC_DELETE_DEREF, local_num);
}

void ky_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    KY_ASSERT(kind == KY_EMIT_IDOP_GLOBAL_NAME || kind == KY_EMIT_IDOP_GLOBAL_GLOBAL);
    emit_op_qstr(emit, kind == KY_EMIT_IDOP_GLOBAL_NAME ? KY_BC_LOAD_NAME : KY_BC_LOAD_GLOBAL, qst);
}

void ky_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    KY_ASSERT(kind == KY_EMIT_IDOP_GLOBAL_NAME || kind == KY_EMIT_IDOP_GLOBAL_GLOBAL);
    emit_op_qstr(emit, kind == KY_EMIT_IDOP_GLOBAL_NAME ? KY_BC_STORE_NAME : KY_BC_STORE_GLOBAL, qst);
}

void ky_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    KY_ASSERT(kind == KY_EMIT_IDOP_GLOBAL_NAME || kind == KY_EMIT_IDOP_GLOBAL_GLOBAL);
    emit_op_qstr(emit, kind == KY_EMIT_IDOP_GLOBAL_NAME ? KY_BC_DELETE_NAME : KY_BC_DELETE_GLOBAL, qst);
}

void ky_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_op_qstr(emit, is_super ? KY_BC_LOAD_SUPER_METHOD : KY_BC_LOAD_METHOD, qst);
}

void ky_emit_bc_load_build_class(emit_t *emit) {
    emit_fixed_op(emit, KY_BC_LOAD_BUILD_CLASS);
}

void ky_emit_bc_subscr(emit_t *emit, int kind) {
    switch (kind) {
        case KY_EMIT_SUBSCR_LOAD: emit_fixed_op(emit, KY_BC_LOAD_SUBSCR); break;
        case KY_EMIT_SUBSCR_STORE: emit_fixed_op(emit, KY_BC_STORE_SUBSCR); break;
        default:
            // del x[i]: store null.
            KY_ASSERT(kind == KY_EMIT_SUBSCR_DELETE);
            // The store takes the value below the container and the index. From x, i the null
            // gives x, i, null, and the rotation moves it down to null, x, i.
            emit_fixed_op(emit, KY_BC_LOAD_NULL);
            emit_fixed_op(emit, KY_BC_ROT_THREE);
            emit_fixed_op(emit, KY_BC_STORE_SUBSCR);
            break;
    }
}

void ky_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    switch (kind) {
        case KY_EMIT_ATTR_LOAD: emit_op_qstr(emit, KY_BC_LOAD_ATTR, qst); break;
        case KY_EMIT_ATTR_STORE: emit_op_qstr(emit, KY_BC_STORE_ATTR, qst); break;
        default:
            // del x.y: store null.
            KY_ASSERT(kind == KY_EMIT_ATTR_DELETE);
            // The store takes the value below the object: y's owner x becomes x, null and then
            // null, x.
            emit_fixed_op(emit, KY_BC_LOAD_NULL);
            emit_fixed_op(emit, KY_BC_ROT_TWO);
            emit_op_qstr(emit, KY_BC_STORE_ATTR, qst);
            break;
    }
}

void ky_emit_bc_dup_top(emit_t *emit) { emit_fixed_op(emit, KY_BC_DUP_TOP); }
void ky_emit_bc_dup_top_two(emit_t *emit) { emit_fixed_op(emit, KY_BC_DUP_TOP_TWO); }
void ky_emit_bc_pop_top(emit_t *emit) { emit_fixed_op(emit, KY_BC_POP_TOP); }
void ky_emit_bc_rot_two(emit_t *emit) { emit_fixed_op(emit, KY_BC_ROT_TWO); }
void ky_emit_bc_rot_three(emit_t *emit) { emit_fixed_op(emit, KY_BC_ROT_THREE); }

void ky_emit_bc_jump(emit_t *emit, size_t label) {
    emit_jump(emit, 0, KY_BC_JUMP, label, true, -1);
    // Left false in the scope pass, where ky_emit_bc_label_assign returns before clearing it; a
    // true value would last to the end of that pass and misreport what follows as unreachable.
    emit->suppress = emit->pass != KY_PASS_SCOPE;
}

void ky_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_jump(emit, -1, cond ? KY_BC_POP_JUMP_IF_TRUE : KY_BC_POP_JUMP_IF_FALSE, label, true, -1);
}

void ky_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The -1 describes falling through, where the value is popped. When the jump is taken the
    // value stays, which matches the label after "a or b": depth 1 after a, 0 after this jump, 1
    // again after b. The offset is unsigned, so the label must lie ahead.
    emit_jump(emit, -1, cond ? KY_BC_JUMP_IF_TRUE_OR_POP : KY_BC_JUMP_IF_FALSE_OR_POP, label, false, -1);
}

void ky_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // The flag has to be removed before the label indexes the table: 0x8003 is label 3 with the
    // iterator to be dropped.
    bool pop_iter = (label & KY_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~(size_t)KY_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        // With no handlers to unwind, the break needs no special instruction: plain pops and a
        // plain jump do the work.
        if (pop_iter && emit_bc_pre(emit, 0)) {
            // Drop the loop's 4-slot iterator; the depth counts the loop's
            // exit as having done so.
            static const uint8_t pops[4] = {KY_BC_POP_TOP, KY_BC_POP_TOP, KY_BC_POP_TOP, KY_BC_POP_TOP};
            write_bytecode_bytes(emit, pops, sizeof(pops));
        }
        ky_emit_bc_jump(emit, label);
        return;
    }
    // The extra byte holds the depth in 7 bits and the iterator flag in bit 7.
    if (except_depth > 0x7f) {
        raise_syntax_error("too many statically nested blocks");
    }
    // A break from a for loop through 2 handlers has the extra byte 0x82; without the iterator it
    // would be 0x02.
    emit_jump(emit, 0, KY_BC_UNWIND_JUMP, label, true, (int)(except_depth | (pop_iter ? 0x80 : 0)));
    emit->suppress = emit->pass != KY_PASS_SCOPE;
}

void ky_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    switch (kind) {
        // These jumps are unsigned, so the handler's label must come after the setup instruction.
        // Only the with form changes the depth, by two entries.
        case KY_EMIT_SETUP_BLOCK_WITH: emit_jump(emit, 2, KY_BC_SETUP_WITH, label, false, -1); break;
        case KY_EMIT_SETUP_BLOCK_EXCEPT: emit_jump(emit, 0, KY_BC_SETUP_EXCEPT, label, false, -1); break;
        default:
            KY_ASSERT(kind == KY_EMIT_SETUP_BLOCK_FINALLY);
            emit_jump(emit, 0, KY_BC_SETUP_FINALLY, label, false, -1);
            break;
    }
}

void ky_emit_bc_with_cleanup(emit_t *emit) {
    // The exit call needs two more slots while it runs; afterwards the four
    // entries of the with block are gone.
    emit_op(emit, 2, KY_BC_WITH_CLEANUP);
    // Two steps so that the peak is recorded: from depth 6 the first goes to 8, which may raise
    // the maximum, and this one to 4.
    emit_bc_pre(emit, -4);
}

void ky_emit_bc_end_finally(emit_t *emit) { emit_fixed_op(emit, KY_BC_END_FINALLY); }

void ky_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    emit_fixed_op(emit, use_stack ? KY_BC_GET_ITER_STACK : KY_BC_GET_ITER);
}

void ky_emit_bc_for_iter(emit_t *emit, size_t label) {
    // The +1 is the next item, present on the way into the loop body. At the exit label there is
    // no item, and ky_emit_bc_for_iter_end accounts for the iterator.
    emit_jump(emit, 1, KY_BC_FOR_ITER, label, false, -1);
}

void ky_emit_bc_for_iter_end(emit_t *emit) {
    // Takes the iterator's 4 slots off the count without an instruction, since leaving the loop
    // has already dropped them.
    emit_bc_pre(emit, -4);
}

void ky_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_jump(emit, 0, KY_BC_POP_EXCEPT_JUMP, label, false, -1);
    emit->suppress = emit->pass != KY_PASS_SCOPE;
}

void ky_emit_bc_unary_op(emit_t *emit, ky_unary_op_t op) {
    KY_ASSERT(op < KY_BC_UNARY_OP_MULTI_COUNT);
    emit_op(emit, 0, (uint8_t)(KY_BC_UNARY_OP_MULTI + op));
}

void ky_emit_bc_binary_op(emit_t *emit, ky_binary_op_t op) {
    bool invert = false;
    // "not in" and "is not" have no opcode: they become the positive test followed by a logical
    // not. The test takes two operands and leaves one, and the not leaves the depth alone.
    if (op == KY_BINARY_OP_NOT_IN) {
        invert = true;
        op = KY_BINARY_OP_IN;
    } else if (op == KY_BINARY_OP_IS_NOT) {
        invert = true;
        op = KY_BINARY_OP_IS;
    }
    KY_ASSERT(op < KY_BC_BINARY_OP_MULTI_COUNT);
    emit_op(emit, -1, (uint8_t)(KY_BC_BINARY_OP_MULTI + op));
    if (invert) {
        ky_emit_bc_unary_op(emit, KY_UNARY_OP_NOT);
    }
}

void ky_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    // n_args entries are replaced by one object: 3 items give -2, and an empty tuple or list gives
    // +1.
    ky_int_t take = 1 - (ky_int_t)n_args;
    switch (kind) {
        case KY_EMIT_BUILD_TUPLE: emit_op_uint(emit, take, KY_BC_BUILD_TUPLE, n_args); break;
        case KY_EMIT_BUILD_LIST: emit_op_uint(emit, take, KY_BC_BUILD_LIST, n_args); break;
        // For a map the number is a size hint; the entries come later.
        case KY_EMIT_BUILD_MAP: emit_op_uint(emit, 1, KY_BC_BUILD_MAP, n_args); break;
        case KY_EMIT_BUILD_SET: emit_op_uint(emit, take, KY_BC_BUILD_SET, n_args); break;
        default:
            KY_ASSERT(kind == KY_EMIT_BUILD_SLICE && (n_args == 2 || n_args == 3));
            emit_op_uint(emit, take, KY_BC_BUILD_SLICE, n_args);
            break;
    }
}

void ky_emit_bc_store_map(emit_t *emit) { emit_fixed_op(emit, KY_BC_STORE_MAP); }

void ky_emit_bc_store_comp(emit_t *emit, scope_kind_t scope_kind, size_t collection_stack_index) {
    size_t kind;
    ky_int_t delta = -1;
    if (scope_kind == SCOPE_LIST_COMP) {
        kind = 0;
    } else if (scope_kind == SCOPE_DICT_COMP) {
        // Key and value are both above the dict.
        kind = 1;
        delta = -2;
        collection_stack_index += 1;
    } else {
        KY_ASSERT(scope_kind == SCOPE_SET_COMP);
        kind = 2;
    }
    // The low two bits hold the kind and the rest the collection's position. A dict at index 3
    // becomes 4 because of the extra entry, so the operand is 1 | (4 << 2) = 17.
    emit_op_uint(emit, delta, KY_BC_STORE_COMP, kind | (collection_stack_index << 2));
}

void ky_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // One sequence is replaced by its items: 3 targets give +2, and unpacking into none gives -1.
    emit_op_uint(emit, (ky_int_t)n_args - 1, KY_BC_UNPACK_SEQUENCE, n_args);
}

void ky_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // The operand has 8 bits for each count.
    if (n_left > 0xff || n_right > 0xff) {
        raise_syntax_error("too many expressions in star-unpacking assignment");
    }
    // The sequence goes, and the left items, one list and the right items come, so the list
    // cancels the sequence. "a, *b, c" has one name on each side: the depth rises by 2 and the
    // operand is 0x101.
    emit_op_uint(emit, (ky_int_t)(n_left + n_right), KY_BC_UNPACK_EX, n_left | (n_right << 8));
}

// The child-table index for a new function, and its entry once the table
// exists.
static size_t use_child(emit_t *emit, scope_t *scope) {
    ky_emit_common_t *common = emit->emit_common;
    // The counter has 16 bits, so it is stopped before it could wrap and give two functions the
    // same index.
    if (common->ct_cur_child == 0xffff) {
        raise_syntax_error("function too big");
    }
    size_t index = common->ct_cur_child++;
    // Indices are also used up in dead code, so a function keeps its index in all passes. A
    // repeated emit pass stores the same pointer in the same slot again.
    if (emit->pass == KY_PASS_EMIT) {
        KY_ASSERT(index < emit->n_children && common->children != nullptr);
        common->children[index] = scope->raw_code;
    }
    return index;
}

void ky_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (emit->pass == KY_PASS_SCOPE) {
        return;
    }
    size_t index = use_child(emit, scope);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_op_uint(emit, 1, KY_BC_MAKE_FUNCTION, index);
    } else {
        // Two entries for the defaults are taken even if just one kind is present, and the
        // function is pushed: -2 + 1 = -1.
        emit_op_uint(emit, -1, KY_BC_MAKE_FUNCTION_DEFARGS, index);
    }
}

void ky_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    if (emit->pass == KY_PASS_SCOPE) {
        return;
    }
    // The count of cells is one byte.
    if (n_closed_over > 0xff) {
        raise_syntax_error("too many closed-over variables");
    }
    size_t index = use_child(emit, scope);
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    // The cells and, if present, the two default entries are replaced by one closure. With 3 cells
    // the change is -2 without defaults and -4 with them.
    ky_int_t delta = (defaults ? -1 : 1) - (ky_int_t)n_closed_over;
    if (emit_bc_pre(emit, delta)) {
        uint8_t buf[2 + KY_ENCODE_UINT_MAX_BYTES];
        buf[0] = defaults ? KY_BC_MAKE_CLOSURE_DEFARGS : KY_BC_MAKE_CLOSURE;
        size_t n = 1 + ky_encode_uint(buf + 1, index);
        // The cell count is a plain byte after the variable-length index, not an encoded number.
        buf[n++] = (uint8_t)n_closed_over;
        write_bytecode_bytes(emit, buf, n);
    }
}

static void emit_call(emit_t *emit, uint8_t op, ky_int_t extra_pops, size_t n_positional, size_t n_keyword) {
    // Each count has 8 bits of the operand.
    if (n_positional > 0xff || n_keyword > 0xff) {
        raise_syntax_error("too many args");
    }
    // The callee's slot is reused for the result, so it is not counted, and a keyword takes two
    // entries, name and value. f(a, b, k=c) has five entries on the stack and leaves one: -2 - 2 =
    // -4, with operand 0x102.
    ky_int_t delta = -extra_pops - (ky_int_t)n_positional - 2 * (ky_int_t)n_keyword;
    emit_op_uint(emit, delta, op, n_positional | (n_keyword << 8));
}

void ky_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    // The flags just select the opcode and are not stored in the operand. The star form has one
    // more entry on the stack.
    if (star_flags != 0) {
        emit_call(emit, KY_BC_CALL_FUNCTION_VAR_KW, 1, n_positional, n_keyword);
    } else {
        emit_call(emit, KY_BC_CALL_FUNCTION, 0, n_positional, n_keyword);
    }
}

void ky_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    // A method call has one entry more than a function call, and the star form again one more,
    // hence 2 and 1.
    if (star_flags != 0) {
        emit_call(emit, KY_BC_CALL_METHOD_VAR_KW, 2, n_positional, n_keyword);
    } else {
        emit_call(emit, KY_BC_CALL_METHOD, 1, n_positional, n_keyword);
    }
}

void ky_emit_bc_return_value(emit_t *emit) {
    emit_fixed_op(emit, KY_BC_RETURN_VALUE);
    emit->suppress = emit->pass != KY_PASS_SCOPE;
}

void ky_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    // Indexed by the number of operands: a bare raise, raise with an exception, and raise with a
    // cause.
    static const uint8_t ops[3] = {KY_BC_RAISE_LAST, KY_BC_RAISE_OBJ, KY_BC_RAISE_FROM};
    KY_ASSERT(n_args <= 2);
    emit_fixed_op(emit, ops[n_args]);
    emit->suppress = emit->pass != KY_PASS_SCOPE;
}

// The flag is set before any check of the pass, so it is there even when no instruction is
// written, and later signature preludes and the finished raw code include it.
void ky_emit_bc_yield(emit_t *emit, int kind) {
    // Known from the scope pass on: async statements depend on it.
    emit->scope->scope_flags |= KY_SCOPE_FLAG_GENERATOR;
    KY_ASSERT(kind == KY_EMIT_YIELD_VALUE || kind == KY_EMIT_YIELD_FROM);
    emit_fixed_op(emit, kind == KY_EMIT_YIELD_VALUE ? KY_BC_YIELD_VALUE : KY_BC_YIELD_FROM);
}

void ky_emit_bc_start_except_handler(emit_t *emit) {
    // The handler starts with the exception state on the stack.
    emit_bc_pre(emit, 4);
}

void ky_emit_bc_end_except_handler(emit_t *emit) {
    // Takes back three of the four entries added by ky_emit_bc_start_except_handler; the
    // instructions the compiler emits for the handler must account for the remaining one.
    emit_bc_pre(emit, -3);
}

void ky_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block) {
    // No exception: None under the context manager tells the exit code so.
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    // Starting from the context manager alone at depth 1, the stack becomes None, manager at depth
    // 2. Neither the jump nor the label changes that count, so both labels are reached with depth
    // 2.
    ky_emit_bc_rot_two(emit);
    ky_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally handler finds the context manager with the exception (or
    // the unwind marker) above it: the depth the jump left.
    ky_emit_bc_label_assign(emit, label_finally_block);
}
