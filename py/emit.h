// The bytecode emitter the compiler drives.
//
// Every scope is compiled in the passes KY_PASS_SCOPE (nothing is emitted or
// measured), KY_PASS_STACK_SIZE (the value-stack depth and the label
// positions with every jump in its long form), KY_PASS_CODE_SIZE (the sizes
// with jumps shortened where the previous positions allow; the code block is
// allocated at the end) and KY_PASS_EMIT, repeated until
// ky_emit_bc_end_pass returns true: a pass that shortened anything moved
// labels, so the next one writes the offsets again.
//
// For each pass of a scope:
//   ky_emit_bc_start_pass(emit, pass, scope);
//   ... one call per instruction, label and line ...
//   done = ky_emit_bc_end_pass(emit);
//
// Errors: operands that do not fit their field raise SyntaxError, an
// over-long jump raises RuntimeError "bytecode overflow" at the end of the
// last emit pass; both leave by a non-local exit, so the compiler runs its
// passes under a handler. Everything else the emitter checks (depth below 0,
// labels moving forward, unknown kinds) is a fault of the compiler and stops
// the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/bc.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/scope.h"

// The tables shared by all scopes of one module: every qstr and constant an
// operand names gets a small index.
struct ky_emit_common_t {
    uint8_t pass;
    // Source lines are recorded only at optimisation levels 0 to 2.
    uint8_t opt_level;
    // Make-function instructions seen so far in the current pass.
    uint16_t ct_cur_child;
    // The current scope's child table (allocated by the emitter at the start
    // of the code-size pass); null when the scope makes no functions.
    ky_raw_code_t **children;
    // qstr object -> small-int index; the source file name is index 0.
    ky_map_t qstr_map;
    ky_obj_list_t *const_obj_list;
};

void ky_emit_common_init(ky_emit_common_t *common, qstr source_file, uint8_t opt_level);
// The index of qst in the module's qstr table, entering it if new.
size_t ky_emit_common_use_qstr(ky_emit_common_t *common, qstr qst);
// The index of a constant in the module's constant table: an existing entry
// that is strictly equal (same type, tuples item by item, floats with the
// same sign), or a new one.
size_t ky_emit_common_use_const_obj(ky_emit_common_t *common, ky_obj_t obj);
// Builds both tables in one allocation and stores them in *constants.
void ky_emit_common_build_tables(ky_emit_common_t *common, ky_module_constants_t *constants);

// The emitter state. The compiler only creates, frees and passes it on.
struct emit_t {
    // Writes go here while counting and while code is suppressed.
    uint8_t dummy_data[KY_BC_SIGNATURE_MAX_BYTES];
    uint8_t pass;
    // Code after an unconditional jump, return or raise is dropped until the
    // next label.
    bool suppress;
    // A long jump did not fit its 15-bit field.
    bool overflow;
    // Emit pass: a label is not where the previous pass put it.
    bool label_moved;
    // Emit pass: a jump kept its short form although its offset, computed
    // from the previous positions, does not fit (only possible in a pass
    // that has to run again).
    bool short_misfit;
    // Current and maximum value-stack depth.
    size_t stack_size;
    size_t max_stack_size;
    ky_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    // Code information (simple name to the end of the line table) and cell
    // count: those written by the last pass, which the next size prelude
    // holds, and where this pass's code information started.
    size_t n_info;
    size_t n_cell;
    size_t n_info_start;
    // Children counted in the previous pass (the size of the child table).
    size_t n_children;
    // Jump sizing: jumps are numbered in the order they are emitted; a bit
    // per jump remembers that it had the short form, and a jump never grows
    // back once it was short, so sizes only shrink from pass to pass.
    size_t jump_count;
    size_t jump_bits_alloc;  // in bits
    uint32_t *jump_short;
};

emit_t *ky_emit_bc_new(ky_emit_common_t *common);
// Allocates the label table: labels 0 .. max_num_labels - 1 (all scopes).
void ky_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void ky_emit_bc_free(emit_t *emit);

void ky_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when the emit pass must run again; raises on overflow. A successful
// emit pass fills the scope's raw code.
bool ky_emit_bc_end_pass(emit_t *emit);
// True after an unconditional jump, return or raise, until the next label.
inline bool ky_emit_bc_last_emit_was_return_value(const emit_t *emit) { return emit->suppress; }

void ky_emit_bc_adjust_stack_size(emit_t *emit, ky_int_t delta);
void ky_emit_bc_set_source_line(emit_t *emit, size_t line);
void ky_emit_bc_label_assign(emit_t *emit, size_t label);

// Bit 15 of a break label marks a break out of a for loop: the loop's
// iterator is dropped on the way out.
#define KY_EMIT_BREAK_FROM_FOR (0x8000)

// Kinds of the grouped entry points.
enum : uint8_t {
    KY_EMIT_IMPORT_NAME = 0,
    KY_EMIT_IMPORT_FROM = 1,
    KY_EMIT_IMPORT_STAR = 2,
};
enum : uint8_t {
    KY_EMIT_IDOP_LOCAL_FAST = 0,
    KY_EMIT_IDOP_LOCAL_DEREF = 1,
};
enum : uint8_t {
    KY_EMIT_IDOP_GLOBAL_NAME = 0,
    KY_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};
enum : uint8_t {
    KY_EMIT_SUBSCR_LOAD = 0,
    KY_EMIT_SUBSCR_STORE = 1,
    KY_EMIT_SUBSCR_DELETE = 2,
};
enum : uint8_t {
    KY_EMIT_ATTR_LOAD = 0,
    KY_EMIT_ATTR_STORE = 1,
    KY_EMIT_ATTR_DELETE = 2,
};
enum : uint8_t {
    KY_EMIT_SETUP_BLOCK_WITH = 0,
    KY_EMIT_SETUP_BLOCK_EXCEPT = 1,
    KY_EMIT_SETUP_BLOCK_FINALLY = 2,
};
enum : uint8_t {
    KY_EMIT_BUILD_TUPLE = 0,
    KY_EMIT_BUILD_LIST = 1,
    KY_EMIT_BUILD_MAP = 2,
    KY_EMIT_BUILD_SET = 3,
    KY_EMIT_BUILD_SLICE = 4,
};
enum : uint8_t {
    KY_EMIT_YIELD_VALUE = 0,
    KY_EMIT_YIELD_FROM = 1,
};

void ky_emit_bc_import(emit_t *emit, qstr qst, int kind);
// KY_TOKEN_KW_FALSE, KY_TOKEN_KW_NONE, KY_TOKEN_KW_TRUE or KY_TOKEN_ELLIPSIS.
void ky_emit_bc_load_const_tok(emit_t *emit, int tok);
void ky_emit_bc_load_const_small_int(emit_t *emit, ky_int_t arg);
void ky_emit_bc_load_const_str(emit_t *emit, qstr qst);
void ky_emit_bc_load_const_obj(emit_t *emit, ky_obj_t obj);
void ky_emit_bc_load_null(emit_t *emit);
void ky_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ky_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void ky_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void ky_emit_bc_load_build_class(emit_t *emit);
void ky_emit_bc_subscr(emit_t *emit, int kind);
void ky_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void ky_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ky_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void ky_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ky_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void ky_emit_bc_dup_top(emit_t *emit);
void ky_emit_bc_dup_top_two(emit_t *emit);
void ky_emit_bc_pop_top(emit_t *emit);
void ky_emit_bc_rot_two(emit_t *emit);
void ky_emit_bc_rot_three(emit_t *emit);
void ky_emit_bc_jump(emit_t *emit, size_t label);
void ky_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void ky_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// break/continue through except_depth handlers; label may carry
// KY_EMIT_BREAK_FROM_FOR.
void ky_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void ky_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void ky_emit_bc_with_cleanup(emit_t *emit);
void ky_emit_bc_end_finally(emit_t *emit);
void ky_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ky_emit_bc_for_iter(emit_t *emit, size_t label);
void ky_emit_bc_for_iter_end(emit_t *emit);
void ky_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void ky_emit_bc_unary_op(emit_t *emit, ky_unary_op_t op);
void ky_emit_bc_binary_op(emit_t *emit, ky_binary_op_t op);
void ky_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void ky_emit_bc_store_map(emit_t *emit);
// scope_kind: SCOPE_LIST_COMP, SCOPE_DICT_COMP or SCOPE_SET_COMP.
void ky_emit_bc_store_comp(emit_t *emit, scope_kind_t scope_kind, size_t collection_stack_index);
void ky_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void ky_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void ky_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void ky_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void ky_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void ky_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void ky_emit_bc_return_value(emit_t *emit);
void ky_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void ky_emit_bc_yield(emit_t *emit, int kind);
void ky_emit_bc_start_except_handler(emit_t *emit);
void ky_emit_bc_end_except_handler(emit_t *emit);
// The end of an async with body: load None, rotate two, jump to
// label_aexit_no_exc, then label_finally_block (where the handler of the
// block's SETUP_FINALLY starts, with the exception or unwind state on top).
void ky_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block);
