// The parser: tokens in, parse tree out.
//
// The grammar is a fixed list of numbered rules (below). Parsing runs on two
// explicit heap stacks, so deeply nested input costs heap, not machine stack.
// While nodes are built the tree is simplified: redundant parentheses go,
// constant expressions are folded, tuples of constants become constant
// objects, names defined with const() are substituted and constant
// expression statements (doc strings) are dropped.
//
// The rule ids are shared with the compiler and with precompiled files: the
// numbers are fixed and checked at compile time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/lexer.h"
#include "py/obj.h"
#include "py/qstr.h"

// ---------------------------------------------------------------------------
// Parse nodes: one word each.
//   0                 null (an absent optional part)
//   ...1              small integer (same bits as a small-int object word)
//   0010              identifier, qstr in bits 4-31
//   0110              interned string literal, qstr in bits 4-31 (same bits
//                     as a qstr object word)
//   1010              a token kept as a leaf, token kind in bits 4-31
//   ..00, non-zero    pointer to a ky_parse_node_struct_t
typedef uintptr_t ky_parse_node_t;

#define KY_PARSE_NODE_NULL (0)
#define KY_PARSE_NODE_SMALL_INT (0x1)
#define KY_PARSE_NODE_ID (0x02)
#define KY_PARSE_NODE_STRING (0x06)
#define KY_PARSE_NODE_TOKEN (0x0a)

// A struct node: the line its rule started on, the rule id (bits 0-7) and
// the number of children (bits 8-31), then the children.
struct ky_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    ky_parse_node_t nodes[];
};

constexpr bool KY_PARSE_NODE_IS_NULL(ky_parse_node_t pn) { return pn == KY_PARSE_NODE_NULL; }
constexpr bool KY_PARSE_NODE_IS_LEAF(ky_parse_node_t pn) { return (pn & 3) != 0; }
constexpr bool KY_PARSE_NODE_IS_STRUCT(ky_parse_node_t pn) { return pn != KY_PARSE_NODE_NULL && (pn & 3) == 0; }
constexpr bool KY_PARSE_NODE_IS_SMALL_INT(ky_parse_node_t pn) { return (pn & 1) != 0; }
constexpr bool KY_PARSE_NODE_IS_ID(ky_parse_node_t pn) { return (pn & 0x0f) == KY_PARSE_NODE_ID; }
constexpr bool KY_PARSE_NODE_IS_STRING(ky_parse_node_t pn) { return (pn & 0x0f) == KY_PARSE_NODE_STRING; }
constexpr bool KY_PARSE_NODE_IS_ANY_TOKEN(ky_parse_node_t pn) { return (pn & 0x0f) == KY_PARSE_NODE_TOKEN; }
constexpr bool KY_PARSE_NODE_IS_TOKEN_KIND(ky_parse_node_t pn, ky_token_kind_t k) {
    return pn == (((ky_parse_node_t)k << 4) | KY_PARSE_NODE_TOKEN);
}
// The kind of a leaf (ID, STRING, TOKEN; SMALL_INT for small ints).
constexpr uintptr_t KY_PARSE_NODE_LEAF_KIND(ky_parse_node_t pn) {
    return (pn & 1) ? (uintptr_t)KY_PARSE_NODE_SMALL_INT : (pn & 0x0f);
}
// The qstr or token kind of an ID, STRING or TOKEN leaf.
constexpr uintptr_t KY_PARSE_NODE_LEAF_ARG(ky_parse_node_t pn) { return pn >> 4; }
constexpr ky_int_t KY_PARSE_NODE_LEAF_SMALL_INT(ky_parse_node_t pn) { return ((ky_int_t)pn) >> 1; }

constexpr ky_parse_node_t ky_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return (ky_parse_node_t)(kind | (arg << 4));
}
constexpr ky_parse_node_t ky_parse_node_new_small_int(ky_int_t v) {
    return (ky_parse_node_t)((((uintptr_t)v) << 1) | 1);
}
static_assert(ky_parse_node_new_small_int(-3) == ky_obj_new_small_int(-3));
static_assert(ky_parse_node_new_leaf(KY_PARSE_NODE_STRING, 5) == ky_obj_new_qstr(5));

inline ky_parse_node_struct_t *KY_PARSE_NODE_AS_STRUCT(ky_parse_node_t pn) {
    return reinterpret_cast<ky_parse_node_struct_t *>(pn);
}
constexpr uint32_t KY_PARSE_NODE_STRUCT_KIND(const ky_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
constexpr uint32_t KY_PARSE_NODE_STRUCT_NUM_NODES(const ky_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
// True when pn is a struct node of rule rule_id.
inline bool KY_PARSE_NODE_IS_STRUCT_KIND(ky_parse_node_t pn, uint32_t rule_id) {
    return KY_PARSE_NODE_IS_STRUCT(pn) && KY_PARSE_NODE_STRUCT_KIND(KY_PARSE_NODE_AS_STRUCT(pn)) == rule_id;
}

// ---------------------------------------------------------------------------
// The grammar: one entry per rule, in id order.
//   AND(id, name, flags, args...)   a sequence
//   OR(id, name, args...)           alternatives tried in order
//   LIST(id, name, form, args...)   form 1: item (sep item)*; form 2: item
//                                   item* (one argument); form 3: item
//                                   (sep item)* [sep]
//   CONST(id, name)                 the constant-object node
// Arguments: TOK(kind) a token (KY_TOKEN_ without prefix), RULE(name) a rule,
// OPT(name) an optional rule. Flags: IDENT, a node with exactly one non-null
// child is replaced by that child; BLANK, the node gets a trailing null child
// the compiler uses as scratch; NONE.
#define KY_PARSE_GRAMMAR(AND, OR, LIST, CONST) \
    AND(0, file_input, IDENT, OPT(file_input_2)) \
    LIST(1, file_input_2, 2, RULE(file_input_3)) \
    AND(2, decorated, IDENT, RULE(decorators), RULE(decorated_body)) \
    AND(3, funcdef, BLANK, TOK(KW_DEF), TOK(NAME), TOK(DEL_PAREN_OPEN), OPT(typedargslist), TOK(DEL_PAREN_CLOSE), \
        OPT(funcdefrettype), TOK(DEL_COLON), RULE(suite)) \
    LIST(4, simple_stmt_2, 3, RULE(small_stmt), TOK(DEL_SEMICOLON)) \
    AND(5, expr_stmt, NONE, RULE(testlist_star_expr), OPT(expr_stmt_2)) \
    LIST(6, testlist_star_expr, 3, RULE(testlist_star_expr_2), TOK(DEL_COMMA)) \
    AND(7, del_stmt, NONE, TOK(KW_DEL), RULE(exprlist)) \
    AND(8, pass_stmt, NONE, TOK(KW_PASS)) \
    AND(9, break_stmt, NONE, TOK(KW_BREAK)) \
    AND(10, continue_stmt, NONE, TOK(KW_CONTINUE)) \
    AND(11, return_stmt, NONE, TOK(KW_RETURN), OPT(testlist)) \
    AND(12, yield_stmt, NONE, RULE(yield_expr)) \
    AND(13, raise_stmt, NONE, TOK(KW_RAISE), OPT(raise_stmt_arg)) \
    AND(14, import_name, NONE, TOK(KW_IMPORT), RULE(dotted_as_names)) \
    AND(15, import_from, NONE, TOK(KW_FROM), RULE(import_from_2), TOK(KW_IMPORT), RULE(import_from_3)) \
    AND(16, global_stmt, NONE, TOK(KW_GLOBAL), RULE(name_list)) \
    AND(17, nonlocal_stmt, NONE, TOK(KW_NONLOCAL), RULE(name_list)) \
    AND(18, assert_stmt, NONE, TOK(KW_ASSERT), RULE(test), OPT(assert_stmt_extra)) \
    AND(19, async_stmt, NONE, TOK(KW_ASYNC), RULE(async_stmt_2)) \
    AND(20, if_stmt, NONE, TOK(KW_IF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), OPT(if_stmt_elif_list), \
        OPT(else_stmt)) \
    AND(21, while_stmt, NONE, TOK(KW_WHILE), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), OPT(else_stmt)) \
    AND(22, for_stmt, NONE, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(testlist), TOK(DEL_COLON), RULE(suite), \
        OPT(else_stmt)) \
    AND(23, try_stmt, NONE, TOK(KW_TRY), TOK(DEL_COLON), RULE(suite), RULE(try_stmt_2)) \
    AND(24, with_stmt, NONE, TOK(KW_WITH), RULE(with_stmt_list), TOK(DEL_COLON), RULE(suite)) \
    LIST(25, suite_block_stmts, 2, RULE(stmt)) \
    AND(26, namedexpr_test, IDENT, RULE(test), OPT(namedexpr_test_2)) \
    AND(27, test_if_expr, IDENT, RULE(or_test), OPT(test_if_else)) \
    AND(28, lambdef, BLANK, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test)) \
    AND(29, lambdef_nocond, BLANK, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test_nocond)) \
    LIST(30, or_test, 1, RULE(and_test), TOK(KW_OR)) \
    LIST(31, and_test, 1, RULE(not_test), TOK(KW_AND)) \
    AND(32, not_test_2, NONE, TOK(KW_NOT), RULE(not_test)) \
    LIST(33, comparison, 1, RULE(expr), RULE(comp_op)) \
    AND(34, star_expr, NONE, TOK(OP_STAR), RULE(expr)) \
    LIST(35, expr, 1, RULE(xor_expr), TOK(OP_PIPE)) \
    LIST(36, xor_expr, 1, RULE(and_expr), TOK(OP_CARET)) \
    LIST(37, and_expr, 1, RULE(shift_expr), TOK(OP_AMPERSAND)) \
    LIST(38, shift_expr, 1, RULE(arith_expr), RULE(shift_op)) \
    LIST(39, arith_expr, 1, RULE(term), RULE(arith_op)) \
    LIST(40, term, 1, RULE(factor), RULE(term_op)) \
    AND(41, factor_2, IDENT, RULE(factor_op), RULE(factor)) \
    AND(42, power, IDENT, RULE(atom_expr), OPT(power_dbl_star)) \
    AND(43, atom_expr_await, NONE, TOK(KW_AWAIT), RULE(atom), OPT(atom_expr_trailers)) \
    AND(44, atom_expr_normal, IDENT, RULE(atom), OPT(atom_expr_trailers)) \
    AND(45, atom_paren, NONE, TOK(DEL_PAREN_OPEN), OPT(atom_2b), TOK(DEL_PAREN_CLOSE)) \
    AND(46, atom_bracket, NONE, TOK(DEL_BRACKET_OPEN), OPT(testlist_comp), TOK(DEL_BRACKET_CLOSE)) \
    AND(47, atom_brace, NONE, TOK(DEL_BRACE_OPEN), OPT(dictorsetmaker), TOK(DEL_BRACE_CLOSE)) \
    AND(48, trailer_paren, NONE, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    AND(49, trailer_bracket, NONE, TOK(DEL_BRACKET_OPEN), RULE(subscriptlist), TOK(DEL_BRACKET_CLOSE)) \
    AND(50, trailer_period, NONE, TOK(DEL_PERIOD), TOK(NAME)) \
    LIST(51, subscriptlist, 3, RULE(subscript), TOK(DEL_COMMA)) \
    AND(52, subscript_2, IDENT, RULE(test), OPT(subscript_3)) \
    AND(53, subscript_3, NONE, TOK(DEL_COLON), OPT(subscript_3b)) \
    LIST(54, testlist, 3, RULE(test), TOK(DEL_COMMA)) \
    AND(55, dictorsetmaker_item, IDENT, RULE(test), OPT(generic_colon_test)) \
    AND(56, classdef, BLANK, TOK(KW_CLASS), TOK(NAME), OPT(classdef_2), TOK(DEL_COLON), RULE(suite)) \
    AND(57, yield_expr, NONE, TOK(KW_YIELD), OPT(yield_arg)) \
    CONST(58, const_object) \
    AND(59, generic_colon_test, IDENT, TOK(DEL_COLON), RULE(test)) \
    AND(60, generic_equal_test, IDENT, TOK(DEL_EQUAL), RULE(test)) \
    OR(61, single_input, TOK(NEWLINE), RULE(simple_stmt), RULE(compound_stmt)) \
    OR(62, file_input_3, TOK(NEWLINE), RULE(stmt)) \
    AND(63, eval_input, IDENT, RULE(testlist), OPT(eval_input_2)) \
    AND(64, eval_input_2, NONE, TOK(NEWLINE)) \
    AND(65, decorator, NONE, TOK(OP_AT), RULE(dotted_name), OPT(trailer_paren), TOK(NEWLINE)) \
    LIST(66, decorators, 2, RULE(decorator)) \
    OR(67, decorated_body, RULE(classdef), RULE(funcdef), RULE(async_funcdef)) \
    AND(68, async_funcdef, NONE, TOK(KW_ASYNC), RULE(funcdef)) \
    AND(69, funcdefrettype, IDENT, TOK(DEL_MINUS_MORE), RULE(test)) \
    LIST(70, typedargslist, 3, RULE(typedargslist_item), TOK(DEL_COMMA)) \
    OR(71, typedargslist_item, RULE(typedargslist_name), RULE(typedargslist_star), RULE(typedargslist_dbl_star)) \
    AND(72, typedargslist_name, IDENT, TOK(NAME), OPT(generic_colon_test), OPT(generic_equal_test)) \
    AND(73, typedargslist_star, NONE, TOK(OP_STAR), OPT(tfpdef)) \
    AND(74, typedargslist_dbl_star, NONE, TOK(OP_DBL_STAR), TOK(NAME), OPT(generic_colon_test)) \
    AND(75, tfpdef, NONE, TOK(NAME), OPT(generic_colon_test)) \
    LIST(76, varargslist, 3, RULE(varargslist_item), TOK(DEL_COMMA)) \
    OR(77, varargslist_item, RULE(varargslist_name), RULE(varargslist_star), RULE(varargslist_dbl_star)) \
    AND(78, varargslist_name, IDENT, TOK(NAME), OPT(generic_equal_test)) \
    AND(79, varargslist_star, NONE, TOK(OP_STAR), OPT(vfpdef)) \
    AND(80, varargslist_dbl_star, NONE, TOK(OP_DBL_STAR), TOK(NAME)) \
    AND(81, vfpdef, IDENT, TOK(NAME)) \
    OR(82, stmt, RULE(compound_stmt), RULE(simple_stmt)) \
    AND(83, simple_stmt, IDENT, RULE(simple_stmt_2), TOK(NEWLINE)) \
    OR(84, small_stmt, RULE(del_stmt), RULE(pass_stmt), RULE(flow_stmt), RULE(import_stmt), RULE(global_stmt), \
       RULE(nonlocal_stmt), RULE(assert_stmt), RULE(expr_stmt)) \
    OR(85, expr_stmt_2, RULE(annassign), RULE(expr_stmt_augassign), RULE(expr_stmt_assign_list)) \
    AND(86, expr_stmt_augassign, IDENT, RULE(augassign), RULE(expr_stmt_6)) \
    LIST(87, expr_stmt_assign_list, 2, RULE(expr_stmt_assign)) \
    AND(88, expr_stmt_assign, IDENT, TOK(DEL_EQUAL), RULE(expr_stmt_6)) \
    OR(89, expr_stmt_6, RULE(yield_expr), RULE(testlist_star_expr)) \
    OR(90, testlist_star_expr_2, RULE(star_expr), RULE(test)) \
    AND(91, annassign, NONE, TOK(DEL_COLON), RULE(test), OPT(expr_stmt_assign)) \
    OR(92, augassign, TOK(DEL_PLUS_EQUAL), TOK(DEL_MINUS_EQUAL), TOK(DEL_STAR_EQUAL), TOK(DEL_AT_EQUAL), \
       TOK(DEL_SLASH_EQUAL), TOK(DEL_PERCENT_EQUAL), TOK(DEL_AMPERSAND_EQUAL), TOK(DEL_PIPE_EQUAL), \
       TOK(DEL_CARET_EQUAL), TOK(DEL_DBL_LESS_EQUAL), TOK(DEL_DBL_MORE_EQUAL), TOK(DEL_DBL_STAR_EQUAL), \
       TOK(DEL_DBL_SLASH_EQUAL)) \
    OR(93, flow_stmt, RULE(break_stmt), RULE(continue_stmt), RULE(return_stmt), RULE(raise_stmt), RULE(yield_stmt)) \
    AND(94, raise_stmt_arg, IDENT, RULE(test), OPT(raise_stmt_from)) \
    AND(95, raise_stmt_from, IDENT, TOK(KW_FROM), RULE(test)) \
    OR(96, import_stmt, RULE(import_name), RULE(import_from)) \
    OR(97, import_from_2, RULE(dotted_name), RULE(import_from_2b)) \
    AND(98, import_from_2b, IDENT, RULE(one_or_more_period_or_ellipsis), OPT(dotted_name)) \
    OR(99, import_from_3, TOK(OP_STAR), RULE(import_as_names_paren), RULE(import_as_names)) \
    AND(100, import_as_names_paren, IDENT, TOK(DEL_PAREN_OPEN), RULE(import_as_names), TOK(DEL_PAREN_CLOSE)) \
    LIST(101, one_or_more_period_or_ellipsis, 2, RULE(period_or_ellipsis)) \
    OR(102, period_or_ellipsis, TOK(DEL_PERIOD), TOK(ELLIPSIS)) \
    AND(103, import_as_name, NONE, TOK(NAME), OPT(as_name)) \
    AND(104, dotted_as_name, IDENT, RULE(dotted_name), OPT(as_name)) \
    AND(105, as_name, IDENT, TOK(KW_AS), TOK(NAME)) \
    LIST(106, import_as_names, 3, RULE(import_as_name), TOK(DEL_COMMA)) \
    LIST(107, dotted_as_names, 1, RULE(dotted_as_name), TOK(DEL_COMMA)) \
    LIST(108, dotted_name, 1, TOK(NAME), TOK(DEL_PERIOD)) \
    LIST(109, name_list, 1, TOK(NAME), TOK(DEL_COMMA)) \
    AND(110, assert_stmt_extra, IDENT, TOK(DEL_COMMA), RULE(test)) \
    OR(111, compound_stmt, RULE(if_stmt), RULE(while_stmt), RULE(for_stmt), RULE(try_stmt), RULE(with_stmt), \
       RULE(funcdef), RULE(classdef), RULE(decorated), RULE(async_stmt)) \
    OR(112, async_stmt_2, RULE(funcdef), RULE(with_stmt), RULE(for_stmt)) \
    LIST(113, if_stmt_elif_list, 2, RULE(if_stmt_elif)) \
    AND(114, if_stmt_elif, NONE, TOK(KW_ELIF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite)) \
    OR(115, try_stmt_2, RULE(try_stmt_except_and_more), RULE(try_stmt_finally)) \
    AND(116, try_stmt_except_and_more, IDENT, RULE(try_stmt_except_list), OPT(else_stmt), OPT(try_stmt_finally)) \
    AND(117, try_stmt_except, NONE, TOK(KW_EXCEPT), OPT(try_stmt_as_name), TOK(DEL_COLON), RULE(suite)) \
    AND(118, try_stmt_as_name, IDENT, RULE(test), OPT(as_name)) \
    LIST(119, try_stmt_except_list, 2, RULE(try_stmt_except)) \
    AND(120, try_stmt_finally, NONE, TOK(KW_FINALLY), TOK(DEL_COLON), RULE(suite)) \
    AND(121, else_stmt, IDENT, TOK(KW_ELSE), TOK(DEL_COLON), RULE(suite)) \
    LIST(122, with_stmt_list, 1, RULE(with_item), TOK(DEL_COMMA)) \
    AND(123, with_item, IDENT, RULE(test), OPT(with_item_as)) \
    AND(124, with_item_as, IDENT, TOK(KW_AS), RULE(expr)) \
    OR(125, suite, RULE(suite_block), RULE(simple_stmt)) \
    AND(126, suite_block, IDENT, TOK(NEWLINE), TOK(INDENT), RULE(suite_block_stmts), TOK(DEDENT)) \
    AND(127, namedexpr_test_2, IDENT, TOK(OP_ASSIGN), RULE(test)) \
    OR(128, test, RULE(lambdef), RULE(test_if_expr)) \
    AND(129, test_if_else, NONE, TOK(KW_IF), RULE(or_test), TOK(KW_ELSE), RULE(test)) \
    OR(130, test_nocond, RULE(lambdef_nocond), RULE(or_test)) \
    OR(131, not_test, RULE(not_test_2), RULE(comparison)) \
    OR(132, comp_op, TOK(OP_LESS), TOK(OP_MORE), TOK(OP_DBL_EQUAL), TOK(OP_LESS_EQUAL), TOK(OP_MORE_EQUAL), \
       TOK(OP_NOT_EQUAL), TOK(KW_IN), RULE(comp_op_not_in), RULE(comp_op_is)) \
    AND(133, comp_op_not_in, NONE, TOK(KW_NOT), TOK(KW_IN)) \
    AND(134, comp_op_is, NONE, TOK(KW_IS), OPT(comp_op_is_not)) \
    AND(135, comp_op_is_not, NONE, TOK(KW_NOT)) \
    OR(136, shift_op, TOK(OP_DBL_LESS), TOK(OP_DBL_MORE)) \
    OR(137, arith_op, TOK(OP_PLUS), TOK(OP_MINUS)) \
    OR(138, term_op, TOK(OP_STAR), TOK(OP_AT), TOK(OP_SLASH), TOK(OP_PERCENT), TOK(OP_DBL_SLASH)) \
    OR(139, factor, RULE(factor_2), RULE(power)) \
    OR(140, factor_op, TOK(OP_PLUS), TOK(OP_MINUS), TOK(OP_TILDE)) \
    OR(141, atom_expr, RULE(atom_expr_await), RULE(atom_expr_normal)) \
    LIST(142, atom_expr_trailers, 2, RULE(trailer)) \
    AND(143, power_dbl_star, IDENT, TOK(OP_DBL_STAR), RULE(factor)) \
    OR(144, atom, TOK(NAME), TOK(INTEGER), TOK(FLOAT_OR_IMAG), TOK(STRING), TOK(BYTES), TOK(ELLIPSIS), \
       TOK(KW_NONE), TOK(KW_TRUE), TOK(KW_FALSE), RULE(atom_paren), RULE(atom_bracket), RULE(atom_brace)) \
    OR(145, atom_2b, RULE(yield_expr), RULE(testlist_comp)) \
    AND(146, testlist_comp, IDENT, RULE(testlist_comp_2), OPT(testlist_comp_3)) \
    OR(147, testlist_comp_2, RULE(star_expr), RULE(namedexpr_test)) \
    OR(148, testlist_comp_3, RULE(comp_for), RULE(testlist_comp_3b)) \
    AND(149, testlist_comp_3b, IDENT, TOK(DEL_COMMA), OPT(testlist_comp_3c)) \
    LIST(150, testlist_comp_3c, 3, RULE(testlist_comp_2), TOK(DEL_COMMA)) \
    OR(151, trailer, RULE(trailer_paren), RULE(trailer_bracket), RULE(trailer_period)) \
    OR(152, subscript, RULE(subscript_3), RULE(subscript_2)) \
    OR(153, subscript_3b, RULE(subscript_3c), RULE(subscript_3d)) \
    AND(154, subscript_3c, NONE, TOK(DEL_COLON), OPT(test)) \
    AND(155, subscript_3d, IDENT, RULE(test), OPT(sliceop)) \
    AND(156, sliceop, NONE, TOK(DEL_COLON), OPT(test)) \
    LIST(157, exprlist, 3, RULE(exprlist_2), TOK(DEL_COMMA)) \
    OR(158, exprlist_2, RULE(star_expr), RULE(expr)) \
    AND(159, dictorsetmaker, IDENT, RULE(dictorsetmaker_item), OPT(dictorsetmaker_tail)) \
    OR(160, dictorsetmaker_tail, RULE(comp_for), RULE(dictorsetmaker_list)) \
    AND(161, dictorsetmaker_list, NONE, TOK(DEL_COMMA), OPT(dictorsetmaker_list2)) \
    LIST(162, dictorsetmaker_list2, 3, RULE(dictorsetmaker_item), TOK(DEL_COMMA)) \
    AND(163, classdef_2, IDENT, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    LIST(164, arglist, 3, RULE(arglist_2), TOK(DEL_COMMA)) \
    OR(165, arglist_2, RULE(arglist_star), RULE(arglist_dbl_star), RULE(argument)) \
    AND(166, arglist_star, NONE, TOK(OP_STAR), RULE(test)) \
    AND(167, arglist_dbl_star, NONE, TOK(OP_DBL_STAR), RULE(test)) \
    AND(168, argument, IDENT, RULE(test), OPT(argument_2)) \
    OR(169, argument_2, RULE(comp_for), RULE(generic_equal_test), RULE(argument_3)) \
    AND(170, argument_3, NONE, TOK(OP_ASSIGN), RULE(test)) \
    OR(171, comp_iter, RULE(comp_for), RULE(comp_if)) \
    AND(172, comp_for, BLANK, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(or_test), OPT(comp_iter)) \
    AND(173, comp_if, NONE, TOK(KW_IF), RULE(test_nocond), OPT(comp_iter)) \
    OR(174, yield_arg, RULE(yield_arg_from), RULE(testlist)) \
    AND(175, yield_arg_from, NONE, TOK(KW_FROM), RULE(test))

// Rule ids: RULE_<name>, numbered as in the list above.
#define KY_PARSE_RULE_ID_AND(id, name, ...) RULE_##name,
#define KY_PARSE_RULE_ID_OR(id, name, ...) RULE_##name,
#define KY_PARSE_RULE_ID_LIST(id, name, ...) RULE_##name,
#define KY_PARSE_RULE_ID_CONST(id, name) RULE_##name,
enum ky_parse_rule_id_t : uint8_t {
    KY_PARSE_GRAMMAR(KY_PARSE_RULE_ID_AND, KY_PARSE_RULE_ID_OR, KY_PARSE_RULE_ID_LIST, KY_PARSE_RULE_ID_CONST)
    RULE_NUMBER_OF,
};
#undef KY_PARSE_RULE_ID_AND
#undef KY_PARSE_RULE_ID_OR
#undef KY_PARSE_RULE_ID_LIST
#undef KY_PARSE_RULE_ID_CONST
static_assert(RULE_NUMBER_OF == 176);

// Rules 0..57 are compiled by a function of their own (the compiler
// dispatches on the id); 58 is the constant-object node; the rest are only
// looked at by their parents.
#define KY_PARSE_RULE_NUM_COMPILED (58)

// ---------------------------------------------------------------------------
// The parse tree. Struct nodes live in a chain of chunks that is freed in one
// go by ky_parse_tree_clear.
struct ky_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        ky_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

struct ky_parse_tree_t {
    ky_parse_node_t root;
    ky_parse_chunk_t *chunk;
};

enum ky_parse_input_kind_t : uint8_t {
    KY_PARSE_SINGLE_INPUT = 0,
    KY_PARSE_FILE_INPUT = 1,
    KY_PARSE_EVAL_INPUT = 2,
};

// Parses the whole token stream of lex. The parser owns the lexer: it is
// freed before this returns or raises. Syntax errors raise SyntaxError or
// IndentationError with one traceback entry (source name and line).
ky_parse_tree_t ky_parse(ky_lexer_t *lex, ky_parse_input_kind_t input_kind);
// Frees every chunk of the tree; tree->chunk becomes null.
void ky_parse_tree_clear(ky_parse_tree_t *tree);

// ---------------------------------------------------------------------------
// Node helpers for the compiler.

// The children of pn as a list: 0 for null; the children when pn is a struct
// node of rule_id; otherwise 1 and pn itself.
size_t ky_parse_node_extract_list(const ky_parse_node_t *pn, size_t rule_id, const ky_parse_node_t **nodes);
// Small ints, strings, the tokens ... False None True, constant objects and
// the empty tuple ().
bool ky_parse_node_is_const(ky_parse_node_t pn);
// The object of a constant node (see ky_parse_node_is_const).
ky_obj_t ky_parse_node_convert_to_obj(ky_parse_node_t pn);
bool ky_parse_node_is_const_false(ky_parse_node_t pn);
bool ky_parse_node_is_const_true(ky_parse_node_t pn);
// True for a small int leaf or a constant object holding an int or a float;
// the value goes to *o.
bool ky_parse_node_get_number_maybe(ky_parse_node_t pn, ky_obj_t *o);

// The name of a rule ("expr_stmt"), or "?" for an id out of range.
const char *ky_parse_rule_name(size_t rule_id);
// Prints the tree under pn on one line, for tests and debugging. A struct
// node is its rule name and its children in parentheses, separated by
// spaces, with "@line" after the name when show_lines is set; a constant
// object is const(value); leaves are the identifier itself, 'text' for a
// string, the number for a small int, <KIND> for a token (KY_TOKEN_ without
// prefix), and - for null. Example for "x = 1 + y\n" as file input:
//   expr_stmt(x arith_expr(1 <OP_PLUS> y))
void ky_parse_node_print(const ky_print_t *print, ky_parse_node_t pn, bool show_lines);
