// The compiler's expressions: operators, displays, comprehensions, calls,
// attribute and subscript access, lambda, yield and await.
#include "py/compile_internal.h"
#include "py/lexer.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------
// Operators.

// name := value
static void compile_namedexpr_helper(compiler_t *comp, ky_parse_node_t pn_target, ky_parse_node_t pn_value) {
    // The target is checked before anything is emitted, so a bad one such as (a.b := 1) records an
    // error and leaves the value uncompiled.
    if (!KY_PARSE_NODE_IS_ID(pn_target)) {
        compile_syntax_error(comp, pn_target, "can't assign to expression");
        return;
    }
    qstr qst = leaf_qstr(pn_target);
    compile_node(comp, pn_value);
    // The store consumes one copy of the value; the duplicate stays on the stack as the result of
    // the whole expression.
    ky_emit_bc_dup_top(comp->emit);
    // Inside a comprehension the scope pass must bind the name further out, so [y := x for x in a]
    // declares y in the scope around the comprehension. The later passes take the ordinary store.
    if (comp->pass == KY_PASS_SCOPE && scope_is_comprehension(comp->scope_cur->kind)) {
        compile_declare_namedexpr_target(comp, pn_target, qst);
    } else {
        compile_store_id(comp, qst);
    }
}

void compile_namedexpr_test(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// Node 0 is the value when true, while node 1 holds the condition and the else value. The
// condition is compiled first although it stands second in the source, so that just one of the two
// values is evaluated.
void compile_test_if_expr(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_struct_t *pns_if_else = pns_of(pns->nodes[1]);
    uint16_t l_fail = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    ky_emit_bc_jump(comp->emit, l_end);
    ky_emit_bc_label_assign(comp->emit, l_fail);
    // The emitter counts stack depth in emission order and still includes the first value here,
    // but the path arriving at l_fail did not push it. Starting from depth d, the count is d+1
    // after the first value and must return to d, so that both paths meet at l_end with d+1.
    ky_emit_bc_adjust_stack_size(comp->emit, -1);
    compile_node(comp, pns_if_else->nodes[1]);
    ky_emit_bc_label_assign(comp->emit, l_end);
}

void compile_lambdef(compiler_t *comp, ky_parse_node_struct_t *pns) {
    if (comp->pass == KY_PASS_SCOPE) {
        // The scope is created once, in the scope pass, and its pointer is kept in slot 2 of the
        // parse node so later passes find the same scope. From then on that slot holds no parse
        // node and must not be compiled as one.
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, ky_parse_node_t(pns), comp->scope_cur->emit_options);
        pns->nodes[2] = ky_parse_node_t(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns->nodes[2]);
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], RULE_varargslist);
}

void compile_or_and_test(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // The condition is true for "or" and false for "and": an operand whose truth equals it decides
    // the result and is kept as the value, otherwise it is popped and the next one is tried.
    bool cond = pns_kind(pns) == RULE_or_test;
    uint16_t l_end = comp_next_label(comp);
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // The last operand needs no jump, since its value is the result whatever its truth. For a
        // or b or c, two jumps lead to l_end, and every path arrives there with one value.
        if (i + 1 < n) {
            ky_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    ky_emit_bc_label_assign(comp->emit, l_end);
}

void compile_not_test_2(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ky_emit_bc_unary_op(comp->emit, KY_UNARY_OP_NOT);
}

// One operator of a comparison: a token leaf, or the nodes of "not in",
// "is" and "is not".
static void compile_comparison_op(compiler_t *comp, ky_parse_node_t pn_op) {
    ky_binary_op_t op;
    if (KY_PARSE_NODE_IS_ANY_TOKEN(pn_op)) {
        uintptr_t tok = KY_PARSE_NODE_LEAF_ARG(pn_op);
        if (tok == KY_TOKEN_KW_IN) {
            op = KY_BINARY_OP_IN;
        } else {
            KY_ASSERT(tok >= KY_TOKEN_OP_LESS && tok <= KY_TOKEN_OP_NOT_EQUAL);
            // The mapping is by offset, so the comparison tokens and the binary operators must be
            // declared in the same order. The token two places after KY_TOKEN_OP_LESS becomes the
            // operator two places after KY_BINARY_OP_LESS.
            op = (ky_binary_op_t)(KY_BINARY_OP_LESS + (tok - KY_TOKEN_OP_LESS));
        }
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_op, RULE_comp_op_not_in)) {
        op = KY_BINARY_OP_NOT_IN;
    } else {
        KY_ASSERT(KY_PARSE_NODE_IS_STRUCT_KIND(pn_op, RULE_comp_op_is));
        // The child of this node is the optional "not": null means plain "is", anything else "is
        // not".
        op = KY_PARSE_NODE_IS_NULL(pns_of(pn_op)->nodes[0]) ? KY_BINARY_OP_IS : KY_BINARY_OP_IS_NOT;
    }
    ky_emit_bc_binary_op(comp->emit, op);
}

void compile_comparison(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    size_t n = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands and operators alternate, so a < b has three children and a < b < c has five. Just
    // the longer form needs a failure label and the shuffling of the middle operand.
    bool chained = n > 3;
    uint16_t l_fail = chained ? comp_next_label(comp) : 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool last = i + 2 >= n;
        // For a < b < c the stack goes from a b to a b b, then b a b, and after the comparison b
        // r. If r is false the jump keeps both values; if true, r is popped and b is already in
        // place as the next left operand, so it is evaluated once.
        compile_node(comp, pns->nodes[i + 1]);
        if (!last) {
            // Keep the middle operand for the next comparison.
            ky_emit_bc_dup_top(emit);
            ky_emit_bc_rot_three(emit);
        }
        compile_comparison_op(comp, pns->nodes[i]);
        if (!last) {
            ky_emit_bc_jump_if_or_pop(emit, false, l_fail);
        }
    }
    if (chained) {
        // When every comparison but the last succeeded, the last one has used up the kept operand
        // and left one result. That path must therefore jump over the cleanup below, which expects
        // two values.
        uint16_t l_end = comp_next_label(comp);
        ky_emit_bc_jump(emit, l_end);
        ky_emit_bc_label_assign(emit, l_fail);
        // The kept operand is still under the false result.
        ky_emit_bc_adjust_stack_size(emit, 1);
        // Swapping brings the kept operand to the top so it can be dropped, leaving the false
        // result alone, at the same depth as the success path.
        ky_emit_bc_rot_two(emit);
        ky_emit_bc_pop_top(emit);
        ky_emit_bc_label_assign(emit, l_end);
    }
}

void compile_star_expr(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // Reached when a starred item is compiled as a value; the error is recorded and no code is
    // emitted for it.
    compile_syntax_error(comp, ky_parse_node_t(pns), "*x must be assignment target");
}

// | ^ &: every operand after the first, then the operation.
void compile_binary_op(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // The operator comes from the rule number by offset, so the grammar rules starting at
    // RULE_expr must stay in the same order as the operators starting at KY_BINARY_OP_OR.
    // Reordering either enumeration would silently select another operation.
    ky_binary_op_t op = (ky_binary_op_t)(pns_kind(pns) - RULE_expr + KY_BINARY_OP_OR);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < pns_num(pns); i++) {
        compile_node(comp, pns->nodes[i]);
        ky_emit_bc_binary_op(comp->emit, op);
    }
}

// << >> + - * @ // / %: operands alternate with operator tokens.
void compile_term(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // Applying each operator as soon as its right operand is compiled gives left associativity: a
    // - b + c is emitted as a, b, subtract, c, add.
    for (size_t i = 1; i + 1 < pns_num(pns); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        uintptr_t tok = KY_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        KY_ASSERT(tok >= KY_TOKEN_OP_DBL_LESS && tok <= KY_TOKEN_OP_PERCENT);
        // Here too the token's offset is the operator's offset, so the tokens from
        // KY_TOKEN_OP_DBL_LESS to KY_TOKEN_OP_PERCENT must match the order of the operators from
        // KY_BINARY_OP_LSHIFT.
        ky_emit_bc_binary_op(comp->emit, (ky_binary_op_t)(KY_BINARY_OP_LSHIFT + (tok - KY_TOKEN_OP_DBL_LESS)));
    }
}

void compile_factor_2(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    uintptr_t tok = KY_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    // Inversion is the default, replaced when the token is a plus or a minus.
    ky_unary_op_t op = KY_UNARY_OP_INVERT;
    if (tok == KY_TOKEN_OP_PLUS) {
        op = KY_UNARY_OP_POSITIVE;
    } else if (tok == KY_TOKEN_OP_MINUS) {
        op = KY_UNARY_OP_NEGATIVE;
    }
    ky_emit_bc_unary_op(comp->emit, op);
}

void compile_power(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    ky_emit_bc_binary_op(comp->emit, KY_BINARY_OP_POWER);
}

// ---------------------------------------------------------------------------
// Calls.

enum : size_t {
    // The flags can be combined: f(*a, **k) passes 0x03 to the call instruction. Any nonzero value
    // also means that the position mask has been pushed on top of the arguments.
    STAR_FLAG_SINGLE = 0x01,
    STAR_FLAG_DOUBLE = 0x02,
};

// The highest argument position a * argument may have: the positions are
// bits of a small int.
static constexpr size_t STAR_ARG_MAX_INDEX = 29;

static void compile_comprehension(compiler_t *comp, ky_parse_node_struct_t *pns, scope_kind_t kind);

// Whether a call argument is name=value (not a generator expression or an
// assignment expression).
static bool is_keyword_argument(ky_parse_node_t arg) {
    if (!KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_argument)) {
        return false;
    }
    // A generator expression and an assignment expression use the same argument node as
    // name=value; the kind of the second child tells them apart.
    ky_parse_node_t pn2 = pns_of(arg)->nodes[1];
    return !KY_PARSE_NODE_IS_STRUCT_KIND(pn2, RULE_comp_for) && !KY_PARSE_NODE_IS_STRUCT_KIND(pn2, RULE_argument_3);
}

void compile_trailer_paren_helper(compiler_t *comp, ky_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra) {
    emit_t *emit = comp->emit;
    ky_parse_node_t *args;
    size_t n_args = extract_list(&pn_arglist, RULE_arglist, &args);
    // Positional values the caller has already pushed take the first positions, so the bits of
    // star_mask are counted from there. With two extra values, a leading * argument sets bit 2.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    ky_uint_t star_mask = 0;

    // The values of a call are laid out positional first (with the *
    // arguments among them), then the keyword pairs, so the positional
    // values are compiled first, as Python evaluates them. A plain
    // positional argument may not follow a keyword, a * argument may.
    bool seen_keyword = false;
    bool seen_dbl_star = false;
    // This first walk checks the order of the arguments and emits nothing. It accepts f(a=1, *b)
    // and f(**d, a=1), but rejects f(a=1, b), f(**d, b) and f(**d, *b).
    for (size_t i = 0; i < n_args; i++) {
        ky_parse_node_t arg = args[i];
        if (KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_arglist_star)) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, arg, "* arg after **");
                return;
            }
        } else if (KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_arglist_dbl_star)) {
            seen_dbl_star = true;
        } else if (is_keyword_argument(arg)) {
            if (!KY_PARSE_NODE_IS_ID(pns_of(arg)->nodes[0])) {
                compile_syntax_error(comp, arg, "LHS of keyword arg must be an id");
                return;
            }
            seen_keyword = true;
        } else if (seen_dbl_star) {
            compile_syntax_error(comp, arg, "positional arg after **");
            return;
        } else if (seen_keyword) {
            compile_syntax_error(comp, arg, "positional arg after keyword arg");
            return;
        }
    }

    for (size_t i = 0; i < n_args; i++) {
        ky_parse_node_t arg = args[i];
        if (KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_arglist_star)) {
            // Position 29 is the last a * argument can take, as its bit has to fit the small int
            // pushed below. Plain positional arguments have no bit in the mask and are not limited
            // here.
            if (n_positional > STAR_ARG_MAX_INDEX) {
                compile_syntax_error(comp, arg, "too many args");
                return;
            }
            // The bit is the argument's place among the positional values. In f(a, *b, c) the star
            // is at position 1, so the mask is 2 and n_positional ends at 3; a starred argument
            // counts as one value until the call unpacks it.
            star_mask |= (ky_uint_t)1 << n_positional;
            star_flags |= STAR_FLAG_SINGLE;
            compile_node(comp, pns_of(arg)->nodes[0]);
            n_positional++;
            continue;
        }
        // Keyword and ** arguments wait for the next loop, which puts them above the positional
        // values.
        if (KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_arglist_dbl_star) || is_keyword_argument(arg)) {
            continue;
        }
        // A positional value: an expression, an assignment expression or a
        // generator expression.
        if (KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_argument)) {
            ky_parse_node_struct_t *pns_arg = pns_of(arg);
            if (KY_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], RULE_comp_for)) {
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            } else {
                compile_namedexpr_helper(comp, pns_arg->nodes[0], pns_of(pns_arg->nodes[1])->nodes[0]);
            }
        } else {
            compile_node(comp, arg);
        }
        n_positional++;
    }

    for (size_t i = 0; i < n_args; i++) {
        ky_parse_node_t arg = args[i];
        if (KY_PARSE_NODE_IS_STRUCT_KIND(arg, RULE_arglist_dbl_star)) {
            star_flags |= STAR_FLAG_DOUBLE;
            // A ** mapping occupies one keyword pair, with null in place of the name. For f(k=1,
            // **d) the pairs are the name k with 1, then null with d, and n_keyword is 2.
            ky_emit_bc_load_null(emit);
            compile_node(comp, pns_of(arg)->nodes[0]);
            n_keyword++;
        } else if (is_keyword_argument(arg)) {
            ky_parse_node_struct_t *pns_arg = pns_of(arg);
            ky_emit_bc_load_const_str(emit, leaf_qstr(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword++;
        }
    }

    // The mask is pushed when either kind of star occurs, so f(**d) still pushes a mask of 0. It
    // has to be the last value before the call instruction.
    if (star_flags != 0) {
        ky_emit_bc_load_const_small_int(emit, (ky_int_t)star_mask);
    }
    if (is_method_call) {
        ky_emit_bc_call_method(emit, n_positional, n_keyword, star_flags);
    } else {
        ky_emit_bc_call_function(emit, n_positional, n_keyword, star_flags);
    }
}

// The first parameter of the current function, for super(); null if none.
static id_info_t *first_param(scope_t *scope) {
    // The first flagged entry in table order is taken, so this relies on parameters being entered
    // in the order of their declaration.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

static bool is_call_without_args(ky_parse_node_t pn) {
    return KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_trailer_paren) && KY_PARSE_NODE_IS_NULL(pns_of(pn)->nodes[0]);
}

// Whether pn is a brace display that makes a dict: {}, {k: v}, {k: v, ...}.
static bool is_dict_display(ky_parse_node_t pn) {
    if (!KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_brace)) {
        return false;
    }
    ky_parse_node_t inner = pns_of(pn)->nodes[0];
    if (KY_PARSE_NODE_IS_NULL(inner) || KY_PARSE_NODE_IS_STRUCT_KIND(inner, RULE_dictorsetmaker_item)) {
        return true;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(inner, RULE_dictorsetmaker)) {
        ky_parse_node_struct_t *dsm = pns_of(inner);
        // Both children are tested so that sets and dict comprehensions are refused. A dict
        // comprehension builds its own dict in its own scope and so could not fill a map that is
        // already on the stack.
        return KY_PARSE_NODE_IS_STRUCT_KIND(dsm->nodes[0], RULE_dictorsetmaker_item) &&
               KY_PARSE_NODE_IS_STRUCT_KIND(dsm->nodes[1], RULE_dictorsetmaker_list);
    }
    return false;
}

static void compile_atom_brace_helper(compiler_t *comp, ky_parse_node_struct_t *pns, bool create_map);

void compile_atom_expr_trailers(compiler_t *comp, ky_parse_node_t pn_atom, ky_parse_node_t pn_trailers,
                                size_t n_trailers) {
    emit_t *emit = comp->emit;
    ky_parse_node_t *trailers;
    size_t n = extract_list(&pn_trailers, RULE_atom_expr_trailers, &trailers);
    // A caller can ask for a leading part of the trailers; (size_t)-1 is larger than any list and
    // so selects all of them.
    if (n_trailers < n) {
        n = n_trailers;
    }
    size_t i = 0;
    scope_t *scope = comp->scope_cur;

    if (n >= 1 && is_id(pn_atom, KY_QSTR_super) && scope->kind == SCOPE_FUNCTION && is_call_without_args(trailers[0])) {
        // super() in a method: super(__class__, self), where __class__ is the
        // cell the class body fills.
        compile_node(comp, pn_atom);
        // Loading __class__ by name lets the scope pass record it among this function's
        // identifiers, so that it can be resolved to an outer scope like any other name.
        compile_load_id(comp, KY_QSTR___class__);
        id_info_t *self = first_param(scope);
        if (self == nullptr) {
            compile_syntax_error(comp, trailers[0], "super() can't find self");
            return;
        }
        compile_load_id(comp, self->qst);
        // For super().f(x) the three values on the stack go straight to the super form of the
        // method load, and no super object is created. Three trailers are used up, so in
        // super().f(x).g the loop below continues with .g.
        if (n >= 3 && KY_PARSE_NODE_IS_STRUCT_KIND(trailers[1], RULE_trailer_period) &&
            KY_PARSE_NODE_IS_STRUCT_KIND(trailers[2], RULE_trailer_paren)) {
            ky_emit_bc_load_method(emit, leaf_qstr(pns_of(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, pns_of(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            // In other uses, such as super() alone or super().x, a real super object is made from
            // the two pushed arguments, and just the first trailer is used up.
            ky_emit_bc_call_function(emit, 2, 0, 0);
            i = 1;
        }
    } else if (n >= 1 && is_id(pn_atom, KY_QSTR_OrderedDict) && KY_PARSE_NODE_IS_STRUCT_KIND(trailers[0], RULE_trailer_paren) &&
               is_dict_display(pns_of(trailers[0])->nodes[0])) {
        // OrderedDict({...}): the entries go straight into the new ordered
        // dict, in source order.
        compile_node(comp, pn_atom);
        ky_emit_bc_call_function(emit, 0, 0, 0);
        // The empty ordered dict is on the stack, so the helper is told not to create a map and
        // stores each entry into this one. Building a plain dict first would add a second
        // container for the same entries.
        compile_atom_brace_helper(comp, pns_of(pns_of(trailers[0])->nodes[0]), false);
        i = 1;
    } else {
        compile_node(comp, pn_atom);
    }

    for (; i < n; i++) {
        ky_parse_node_t t = trailers[i];
        // A name followed by a call is fused into one method call. In a.b.c(x), .b is an ordinary
        // attribute load, while .c and (x) are handled together and the index is advanced past
        // both.
        if (i + 1 < n && KY_PARSE_NODE_IS_STRUCT_KIND(t, RULE_trailer_period) &&
            KY_PARSE_NODE_IS_STRUCT_KIND(trailers[i + 1], RULE_trailer_paren)) {
            // x.f(...): a method call, without a bound-method object.
            ky_emit_bc_load_method(emit, leaf_qstr(pns_of(t)->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_of(trailers[i + 1])->nodes[0], true, 0);
            i++;
        } else {
            compile_node(comp, t);
        }
    }
}

void compile_atom_expr_normal(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_atom_expr_trailers(comp, pns->nodes[0], pns->nodes[1], (size_t)-1);
}

void compile_atom_expr_await(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // Module code, class bodies and comprehension scopes are all refused, since only a function or
    // a lambda passes this test.
    scope_kind_t kind = comp->scope_cur->kind;
    if (kind != SCOPE_FUNCTION && kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, ky_parse_node_t(pns), "'await' outside function");
        return;
    }
    compile_atom_expr_trailers(comp, pns->nodes[0], pns->nodes[1], (size_t)-1);
    emit_t *emit = comp->emit;
    ky_emit_bc_load_method(emit, KY_QSTR___await__, false);
    ky_emit_bc_call_method(emit, 0, 0, 0);
    // The delegating yield takes the value to send from the top of the stack, above the iterator.
    // None starts it, as in "yield from" below, but here the iterator comes from __await__().
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_yield(emit, KY_EMIT_YIELD_FROM);
}

void compile_trailer_paren(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // The object is already on the stack from the preceding atom or trailer, so the index goes
    // above it and the load replaces both with the item.
    compile_node(comp, pns->nodes[0]);
    ky_emit_bc_subscr(comp->emit, KY_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[0]), KY_EMIT_ATTR_LOAD);
}

// Slices. subscript_2 is "start:..." and subscript_3 ":..." (no start); the
// part after the first colon is: nothing, a stop, "stop:step" (subscript_3d,
// a sliceop with or without a step) or ":step" (subscript_3c).
void compile_subscript(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    ky_parse_node_struct_t *pns_colon = pns;
    if (pns_kind(pns) == RULE_subscript_2) {
        // Start, stop and step are compiled in source order. With a start present, the node
        // describing what follows the colon is one level deeper; without one, pns is that node and
        // None stands for the start.
        compile_node(comp, pns->nodes[0]);
        pns_colon = pns_of(pns->nodes[1]);
    } else {
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    }
    ky_parse_node_t pn = pns_colon->nodes[0];
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        // Nothing follows the colon, so a[1:] pushes 1 and None and builds a slice of two parts.
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_build(emit, 2, KY_EMIT_BUILD_SLICE);
        return;
    }
    ky_parse_node_t pn_step = KY_PARSE_NODE_NULL;
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_subscript_3c)) {
        // There is a step position but no stop, so None fills the stop: a[::2] pushes None, None,
        // 2 and builds three parts.
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        pn_step = pns_of(pn)->nodes[0];
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_subscript_3d)) {
        compile_node(comp, pns_of(pn)->nodes[0]);
        ky_parse_node_t pn_sliceop = pns_of(pn)->nodes[1];
        KY_ASSERT(KY_PARSE_NODE_IS_STRUCT_KIND(pn_sliceop, RULE_sliceop));
        pn_step = pns_of(pn_sliceop)->nodes[0];
    } else {
        compile_node(comp, pn);
    }
    // A second colon without a step, as in a[1:5:], leaves pn_step null and gives the same
    // two-part slice as a[1:5].
    if (KY_PARSE_NODE_IS_NULL(pn_step)) {
        ky_emit_bc_build(emit, 2, KY_EMIT_BUILD_SLICE);
    } else {
        compile_node(comp, pn_step);
        ky_emit_bc_build(emit, 3, KY_EMIT_BUILD_SLICE);
    }
}

// ---------------------------------------------------------------------------
// Displays and comprehensions.

// The comprehension node pns holds the element and the first comp_for; the
// scope is kept in the comp_for's blank slot.
static void compile_comprehension(compiler_t *comp, ky_parse_node_struct_t *pns, scope_kind_t kind) {
    ky_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    // As with lambda, the scope made in the scope pass is found again through the parse tree by
    // the later passes.
    if (comp->pass == KY_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, ky_parse_node_t(pns), comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = ky_parse_node_t(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns_comp_for->nodes[3]);
    close_over_variables_etc(comp, this_scope, 0, 0);
    // The first iterable belongs to the enclosing scope.
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator expression takes its iterator here, while it is being created, so a first
    // iterable that cannot be iterated fails at once and not at the first item. The other
    // comprehensions obtain the iterator inside their own scope.
    if (kind == SCOPE_GEN_EXPR) {
        ky_emit_bc_get_iter(comp->emit, false);
    }
    // The new function is called immediately with the iterable as its one argument, leaving the
    // finished collection or the generator as the value.
    ky_emit_bc_call_function(comp->emit, 1, 0, 0);
}

void compile_atom_paren(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t pn = pns->nodes[0];
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        ky_emit_bc_build(comp->emit, 0, KY_EMIT_BUILD_TUPLE);
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
        ky_parse_node_struct_t *list = pns_of(pn);
        // A pair such as (a, b) also has two children, so the count alone is not enough; the
        // second must be a comp_for to make this a generator expression.
        if (pns_num(list) == 2 && KY_PARSE_NODE_IS_STRUCT_KIND(list->nodes[1], RULE_comp_for)) {
            compile_comprehension(comp, list, SCOPE_GEN_EXPR);
            return;
        }
        for (size_t i = 0; i < pns_num(list); i++) {
            compile_node(comp, list->nodes[i]);
        }
        ky_emit_bc_build(comp->emit, pns_num(list), KY_EMIT_BUILD_TUPLE);
        return;
    }
    // Parentheses around a single expression just group it: (x) leaves x on the stack and builds
    // no tuple.
    compile_node(comp, pn);
}

void compile_atom_bracket(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t pn = pns->nodes[0];
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        ky_emit_bc_build(comp->emit, 0, KY_EMIT_BUILD_LIST);
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
        ky_parse_node_struct_t *list = pns_of(pn);
        if (pns_num(list) == 2 && KY_PARSE_NODE_IS_STRUCT_KIND(list->nodes[1], RULE_comp_for)) {
            compile_comprehension(comp, list, SCOPE_LIST_COMP);
            return;
        }
        for (size_t i = 0; i < pns_num(list); i++) {
            compile_node(comp, list->nodes[i]);
        }
        ky_emit_bc_build(comp->emit, pns_num(list), KY_EMIT_BUILD_LIST);
        return;
    }
    // Unlike parentheses, brackets around one expression do build something: [x] is a list of one
    // item.
    compile_node(comp, pn);
    ky_emit_bc_build(comp->emit, 1, KY_EMIT_BUILD_LIST);
}

// key: value, value first: STORE_MAP takes the key from the top.
static void compile_dict_item(compiler_t *comp, ky_parse_node_struct_t *item) {
    compile_node(comp, item->nodes[1]);
    compile_node(comp, item->nodes[0]);
    ky_emit_bc_store_map(comp->emit);
}

static void compile_atom_brace_helper(compiler_t *comp, ky_parse_node_struct_t *pns, bool create_map) {
    emit_t *emit = comp->emit;
    ky_parse_node_t pn = pns->nodes[0];
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        // Without create_map the target map is already on the stack, and an empty display has
        // nothing to add to it.
        if (create_map) {
            ky_emit_bc_build(emit, 0, KY_EMIT_BUILD_MAP);
        }
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dictorsetmaker_item)) {
        if (create_map) {
            ky_emit_bc_build(emit, 1, KY_EMIT_BUILD_MAP);
        }
        compile_dict_item(comp, pns_of(pn));
        return;
    }
    if (!KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dictorsetmaker)) {
        // {x}: a set of one item.
        compile_node(comp, pn);
        ky_emit_bc_build(emit, 1, KY_EMIT_BUILD_SET);
        return;
    }
    ky_parse_node_struct_t *dsm = pns_of(pn);
    ky_parse_node_t pn_first = dsm->nodes[0];
    // The first item decides between dict and set, and the later ones must agree: {1: 2, 3} and
    // {1, 2: 3} are both syntax errors.
    bool is_dict = KY_PARSE_NODE_IS_STRUCT_KIND(pn_first, RULE_dictorsetmaker_item);
    if (KY_PARSE_NODE_IS_STRUCT_KIND(dsm->nodes[1], RULE_comp_for)) {
        compile_comprehension(comp, dsm, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    // The first item, then the list of the others after the comma.
    ky_parse_node_t pn_rest = pns_of(dsm->nodes[1])->nodes[0];
    ky_parse_node_t *rest;
    size_t n_rest = extract_list(&pn_rest, RULE_dictorsetmaker_list2, &rest);
    if (is_dict) {
        if (create_map) {
            // A map is created before its entries and filled one by one, so this count tells how
            // many will follow, not how many values are on the stack. {a: 1, b: 2, c: 3} has two
            // in the rest and passes 3. A set is built after its values.
            ky_emit_bc_build(emit, n_rest + 1, KY_EMIT_BUILD_MAP);
        }
        compile_dict_item(comp, pns_of(pn_first));
        for (size_t i = 0; i < n_rest; i++) {
            if (!KY_PARSE_NODE_IS_STRUCT_KIND(rest[i], RULE_dictorsetmaker_item)) {
                compile_syntax_error(comp, rest[i], "expecting key:value for dict");
                return;
            }
            compile_dict_item(comp, pns_of(rest[i]));
        }
        return;
    }
    compile_node(comp, pn_first);
    for (size_t i = 0; i < n_rest; i++) {
        if (KY_PARSE_NODE_IS_STRUCT_KIND(rest[i], RULE_dictorsetmaker_item)) {
            compile_syntax_error(comp, rest[i], "expecting just a value for set");
            return;
        }
        compile_node(comp, rest[i]);
    }
    ky_emit_bc_build(emit, n_rest + 1, KY_EMIT_BUILD_SET);
}

void compile_atom_brace(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

void compile_dictorsetmaker_item(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // key: value outside braces (a slice-like form the grammar does not
    // give a value to).
    compile_syntax_error(comp, ky_parse_node_t(pns), "invalid syntax");
}

// The loops of a comprehension, inside its scope: the collection (or, for a
// generator expression, nothing) is below one 4-slot iterator per loop.
static void compile_scope_comp_iter(compiler_t *comp, ky_parse_node_struct_t *pns_comp_for, ky_parse_node_t pn_inner_expr,
                                    size_t for_depth) {
    // Each further "for" clause recurses once, so the C stack is checked on entry.
    ky_cstack_check();
    emit_t *emit = comp->emit;
    scope_t *scope = comp->scope_cur;
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    ky_emit_bc_label_assign(emit, l_top);
    // While items remain, the next one is pushed and the assignment below consumes it; when the
    // iterator is exhausted, control goes to l_end.
    ky_emit_bc_for_iter(emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);

    ky_parse_node_t pn_iter = pns_comp_for->nodes[2];
    for (;;) {
        if (KY_PARSE_NODE_IS_NULL(pn_iter)) {
            // The innermost point: the element.
            if (scope->kind == SCOPE_GEN_EXPR) {
                compile_node(comp, pn_inner_expr);
                // The yield leaves the value sent into the generator on the stack; it is dropped
                // so that the loop returns to its top at the same depth.
                ky_emit_bc_yield(emit, KY_EMIT_YIELD_VALUE);
                ky_emit_bc_pop_top(emit);
            } else if (scope->kind == SCOPE_DICT_COMP) {
                ky_parse_node_struct_t *item = pns_of(pn_inner_expr);
                compile_node(comp, item->nodes[1]);
                compile_node(comp, item->nodes[0]);
                // The number locates the collection beneath the iterators, not counting the
                // element just pushed. One loop has 4 slots above the collection, giving 5; two
                // nested loops have 8, giving 9.
                ky_emit_bc_store_comp(emit, scope->kind, 4 * for_depth + 5);
            } else {
                compile_node(comp, pn_inner_expr);
                ky_emit_bc_store_comp(emit, scope->kind, 4 * for_depth + 5);
            }
            break;
        }
        ky_parse_node_struct_t *pns_iter = pns_of(pn_iter);
        if (pns_kind(pns_iter) == RULE_comp_if) {
            // A false condition goes straight to the next item of the nearest loop. Several "if"
            // clauses in a row each add such a test before the element is reached.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        KY_ASSERT(pns_kind(pns_iter) == RULE_comp_for);
        // Iterables after the first are compiled in the comprehension's scope and evaluated again
        // for each pass of the outer loop, so they can use its variables, as in [y for x in a for
        // y in x].
        compile_node(comp, pns_iter->nodes[1]);
        ky_emit_bc_get_iter(emit, true);
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        // The recursive call has handled the remaining clauses and the element, so this level just
        // closes its own loop.
        break;
    }
    ky_emit_bc_jump(emit, l_top);
    ky_emit_bc_label_assign(emit, l_end);
    // The exhausted iterator's slots are gone after this point, so the outer loop, or the return
    // of the collection, finds the stack as it was before this loop.
    ky_emit_bc_for_iter_end(emit);
}

void compile_scope_comprehension(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    ky_parse_node_struct_t *pns = pns_of(scope->pn);
    ky_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    if (comp->pass == KY_PASS_SCOPE) {
        // The one parameter: the iterable (for a generator expression, its
        // iterator), named by the empty name.
        id_info_t *id = scope_find_or_add_id(scope, KY_QSTR_, ID_INFO_KIND_LOCAL);
        id->flags = ID_FLAG_IS_PARAM;
        // This matches the single argument that compile_comprehension passes in its call.
        scope->num_pos_args = 1;
    }
    comp->cur_line = pns->source_line;
    ky_emit_bc_set_source_line(emit, pns->source_line);
    // The collection is created before the iterator is set up, so it lies below all the loops and
    // is on top again when they end, ready to be returned.
    switch (scope->kind) {
        case SCOPE_LIST_COMP: ky_emit_bc_build(emit, 0, KY_EMIT_BUILD_LIST); break;
        case SCOPE_DICT_COMP: ky_emit_bc_build(emit, 0, KY_EMIT_BUILD_MAP); break;
        case SCOPE_SET_COMP: ky_emit_bc_build(emit, 0, KY_EMIT_BUILD_SET); break;
        default: break;
    }
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The argument is already an iterator: lay it out as the 4-slot
        // iterator buffer FOR_ITER expects.
        ky_emit_bc_load_null(emit);
        compile_load_id(comp, KY_QSTR_);
        ky_emit_bc_load_null(emit);
        ky_emit_bc_load_null(emit);
    } else {
        compile_load_id(comp, KY_QSTR_);
        ky_emit_bc_get_iter(emit, true);
    }
    compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
    // A generator expression has no collection to return, so None is pushed for the return to
    // take.
    if (scope->kind == SCOPE_GEN_EXPR) {
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    }
    ky_emit_bc_return_value(emit);
}

// ---------------------------------------------------------------------------
// yield and constants.

void compile_yield_expr(compiler_t *comp, ky_parse_node_struct_t *pns) {
    scope_t *scope = comp->scope_cur;
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, ky_parse_node_t(pns), "'yield' outside function");
        return;
    }
    emit_t *emit = comp->emit;
    ky_parse_node_t pn = pns->nodes[0];
    // A bare yield passes None out, since the instruction needs a value on the stack.
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_yield(emit, KY_EMIT_YIELD_VALUE);
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_yield_arg_from)) {
        if (scope->scope_flags & KY_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, ky_parse_node_t(pns), "'yield from' inside async function");
            return;
        }
        compile_node(comp, pns_of(pn)->nodes[0]);
        // Delegation works on an iterator, so one is taken from the operand first; the None pushed
        // after it is the first value to send.
        ky_emit_bc_get_iter(emit, false);
        ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
        ky_emit_bc_yield(emit, KY_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pn);
        ky_emit_bc_yield(emit, KY_EMIT_YIELD_VALUE);
    }
}

void compile_const_object(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // Slot 0 of this node holds the constant object itself and not a parse node, so it is cast and
    // loaded directly without going through compile_node.
    ky_emit_bc_load_const_obj(comp->emit, (ky_obj_t)pns->nodes[0]);
}
