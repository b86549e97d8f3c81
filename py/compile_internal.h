// Compiler internals shared by the statement and expression halves.
#pragma once

#include "py/emit.h"
#include "py/parse.h"
#include "py/scope.h"

// No loop label.
#define COMP_LABEL_NONE (0xffff)

// How c_assign uses its target: a plain store, or the load and the store of
// an augmented assignment (the target's base and index are evaluated once,
// by the load, and left on the stack for the store).
enum assign_kind_t : uint8_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,
    ASSIGN_AUG_STORE = 2,
};

// The compiler's state; lives in the ky_compile call frame.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    // A * was seen in the parameter list being processed.
    uint8_t have_star;
    // The pending error (only the first is kept) and its line, 0 if unknown.
    ky_obj_t compile_error;
    size_t compile_error_line;
    // The line of the struct node compiled last: where an error the emitter
    // raises is reported.
    size_t cur_line;

    // Label counter of the current scope.
    uint16_t next_label;
    // Parameter defaults counted while a parameter list is compiled.
    uint16_t num_dict_params;
    uint16_t num_default_params;

    // Labels of the innermost loop; bit 15 of a break label marks a break
    // out of a for loop whose iterator is on the stack.
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;

    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ky_emit_common_t *emit_common;
};

// Dispatch.
void compile_node(compiler_t *comp, ky_parse_node_t pn);
typedef void (*compile_function_t)(compiler_t *comp, ky_parse_node_struct_t *pns);

// Errors: records the first one, with the line of pn when it is a struct node.
// The message is a string literal, stored compressed like every message.
void compile_syntax_error_msg(compiler_t *comp, ky_parse_node_t pn, ky_rom_error_text_t msg);
#define compile_syntax_error(comp, pn, msg) compile_syntax_error_msg((comp), (pn), KY_ERROR_TEXT(msg))

// Labels of the current scope.
uint16_t comp_next_label(compiler_t *comp);

// Identifiers: collected in the scope pass, emitted in the later ones.
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);

// Statement helpers the expressions use.
void c_assign(compiler_t *comp, ky_parse_node_t pn, assign_kind_t kind);
void c_if_cond(compiler_t *comp, ky_parse_node_t pn, bool jump_if, uint16_t label);
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, ky_parse_node_t pn, uint16_t emit_options);
// Makes the function or closure for this_scope in the current scope, with
// the given numbers of default values already on the stack.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults);
// Compiles the defaults of a def or lambda parameter list, then makes the
// function or closure.
void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ky_parse_node_t pn_params, ky_parse_rule_id_t pn_list_kind);
// Declares the parameters of a def or lambda in the scope pass.
void compile_scope_func_lambda_param(compiler_t *comp, ky_parse_node_t pn, ky_parse_rule_id_t pn_name,
                                     ky_parse_rule_id_t pn_star, ky_parse_rule_id_t pn_dbl_star);

// name := value inside a comprehension: declares the name in the scope pass
// so that it binds in the nearest enclosing scope that is not a
// comprehension.
void compile_declare_namedexpr_target(compiler_t *comp, ky_parse_node_t pn, qstr qst);

// Expression helpers the statements use.
// Compiles the arguments of a call whose callee (and, for a method call, the
// method and self) is on the stack, n_positional_extra positional values
// already pushed, then emits the call.
void compile_trailer_paren_helper(compiler_t *comp, ky_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);
// Compiles an atom followed by its first n_trailers trailers (all when
// n_trailers is (size_t)-1).
void compile_atom_expr_trailers(compiler_t *comp, ky_parse_node_t pn_atom, ky_parse_node_t pn_trailers,
                                size_t n_trailers);
// Compiles the inside of a comprehension scope.
void compile_scope_comprehension(compiler_t *comp, scope_t *scope);
// The expression and function half of the dispatch table.
void compile_namedexpr_test(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_test_if_expr(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_lambdef(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_or_and_test(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_not_test_2(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_comparison(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_star_expr(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_binary_op(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_term(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_factor_2(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_power(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_atom_expr_await(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_atom_expr_normal(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_atom_paren(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_atom_bracket(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_atom_brace(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_trailer_paren(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_trailer_bracket(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_trailer_period(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_subscript(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_yield_expr(compiler_t *comp, ky_parse_node_struct_t *pns);
void compile_const_object(compiler_t *comp, ky_parse_node_struct_t *pns);

// Node helpers.
inline ky_parse_node_struct_t *pns_of(ky_parse_node_t pn) { return KY_PARSE_NODE_AS_STRUCT(pn); }
inline size_t pns_num(const ky_parse_node_struct_t *pns) { return KY_PARSE_NODE_STRUCT_NUM_NODES(pns); }
inline uint32_t pns_kind(const ky_parse_node_struct_t *pns) { return KY_PARSE_NODE_STRUCT_KIND(pns); }
inline qstr leaf_qstr(ky_parse_node_t pn) { return (qstr)KY_PARSE_NODE_LEAF_ARG(pn); }
inline bool is_id(ky_parse_node_t pn, qstr qst) {
    return KY_PARSE_NODE_IS_ID(pn) && leaf_qstr(pn) == qst;
}
// The children of pn as a list of rule_id (see ky_parse_node_extract_list).
inline size_t extract_list(ky_parse_node_t *pn, size_t rule_id, ky_parse_node_t **nodes) {
    return ky_parse_node_extract_list(pn, rule_id, const_cast<const ky_parse_node_t **>(nodes));
}
