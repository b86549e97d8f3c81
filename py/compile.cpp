// The compiler driver, identifier operations and statements.
//
// Each scope is compiled four times over the same tree: the scope pass
// collects identifiers and creates the nested scopes (kept in the blank slot
// of their def, lambda, class or comprehension node), the stack-size and
// code-size passes measure, and the emit pass (repeated until the emitter is
// satisfied with its jump sizes) writes the code. Every pass must emit the
// same instructions, so nothing here may depend on anything that changes
// between passes except identifier kinds, which are final after the first.
#include "py/compile.h"

#include <string.h>

#include "py/compile_internal.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vstr.h"

// ---------------------------------------------------------------------------
// Errors and labels.

void compile_syntax_error_msg(compiler_t *comp, ky_parse_node_t pn, ky_rom_error_text_t msg) {
    // Records the first error and ignores later ones. Most compile functions do not stop at once
    // after an error, so follow-on errors from half-compiled code can arrive here and must not
    // hide the original.
    if (comp->compile_error != KY_OBJ_NULL) {
        return;
    }
    comp->compile_error = ky_obj_new_exception_msg(&ky_type_SyntaxError, msg);
    // A leaf node carries no source line. The recorded line then stays 0, and
    // compile_generic_all_nodes or compile_add_traceback fills it in from a surrounding node or
    // from the scope.
    if (KY_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = pns_of(pn)->source_line;
    }
}

uint16_t comp_next_label(compiler_t *comp) {
    // The emitter refuses label tables that would reach the flag bit; stop
    // counting before the 16-bit counter could wrap.
    if (comp->next_label < 0xfffe) {
        // Labels are plain numbers handed out in call order, and compile_scope resets the counter
        // for each pass. A construct must therefore ask for the same labels in the same order in
        // every pass, or its jumps would resolve to other places.
        return comp->next_label++;
    }
    return comp->next_label;
}

// ---------------------------------------------------------------------------
// Scopes.

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, ky_parse_node_t pn, uint16_t emit_options) {
    // Appends the scope at the tail of the list, with the scope being compiled as its parent. The
    // tail position matters: compile_all_scopes walks the list while it grows, so a new scope is
    // reached after its parent has been finished.
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// ---------------------------------------------------------------------------
// Identifiers.

enum id_op_t : uint8_t { ID_OP_LOAD, ID_OP_STORE, ID_OP_DELETE };

// Turns a name into a load, store or delete instruction for the passes after the scope pass. The
// kind recorded for the identifier picks one of two families: numbered local slots, directly or
// through a cell, or lookups by name.
static void emit_id_op(compiler_t *comp, qstr qst, id_op_t op) {
    scope_t *scope = comp->scope_cur;
    id_info_t *id = scope_find(scope, qst);
    // These defaults cover a name that has no entry or is only implicitly global: it is looked up
    // by name at run time. A local_kind of -1 means that no slot is used.
    int global_kind = KY_EMIT_IDOP_GLOBAL_NAME;
    int local_kind = -1;
    if (id != nullptr) {
        switch (id->kind) {
            case ID_INFO_KIND_GLOBAL_EXPLICIT: global_kind = KY_EMIT_IDOP_GLOBAL_GLOBAL; break;
            case ID_INFO_KIND_LOCAL: local_kind = KY_EMIT_IDOP_LOCAL_FAST; break;
            case ID_INFO_KIND_CELL:
            case ID_INFO_KIND_FREE: local_kind = KY_EMIT_IDOP_LOCAL_DEREF; break;
            default: break;
        }
        // A class body's __class__ is the compiler's own slot (it exists only
        // to become the methods' cell): the body's own uses of the name are
        // ordinary name lookups, as in any class namespace.
        if (scope->kind == SCOPE_CLASS && qst == KY_QSTR___class__ && id->kind != ID_INFO_KIND_FREE) {
            local_kind = -1;
            global_kind = KY_EMIT_IDOP_GLOBAL_NAME;
        }
    }
    emit_t *emit = comp->emit;
    if (local_kind >= 0) {
        switch (op) {
            case ID_OP_LOAD: ky_emit_bc_load_local(emit, qst, id->local_num, local_kind); break;
            case ID_OP_STORE: ky_emit_bc_store_local(emit, qst, id->local_num, local_kind); break;
            case ID_OP_DELETE: ky_emit_bc_delete_local(emit, qst, id->local_num, local_kind); break;
        }
    } else {
        switch (op) {
            case ID_OP_LOAD: ky_emit_bc_load_global(emit, qst, global_kind); break;
            case ID_OP_STORE: ky_emit_bc_store_global(emit, qst, global_kind); break;
            case ID_OP_DELETE: ky_emit_bc_delete_global(emit, qst, global_kind); break;
        }
    }
}

void compile_load_id(compiler_t *comp, qstr qst) {
    // In the scope pass a load only notes that the name is used. The implicit-global kind is
    // provisional: at the end of the scope's pass, compile_all_scopes offers such names to
    // scope_check_to_close_over, which may find them in an enclosing function.
    if (comp->pass == KY_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        emit_id_op(comp, qst, ID_OP_LOAD);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    // A store is a binding, so the scope pass registers the name as modified in this scope rather
    // than merely used. No store instruction is requested until the kinds are settled.
    if (comp->pass == KY_PASS_SCOPE) {
        ky_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        emit_id_op(comp, qst, ID_OP_STORE);
    }
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    // Deleting counts as modifying the name, just as storing does, so it goes through the same
    // registration in the scope pass.
    if (comp->pass == KY_PASS_SCOPE) {
        ky_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        emit_id_op(comp, qst, ID_OP_DELETE);
    }
}

// ---------------------------------------------------------------------------
// Generic rules.

static void compile_generic_all_nodes(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // Compiles the children in order and stops at the first error. This is the generic handler for
    // statement lists, so the statements after a faulty one are not visited.
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != KY_OBJ_NULL) {
            // The error belongs to this child when it had no line of its own.
            if (comp->compile_error_line == 0 && KY_PARSE_NODE_IS_STRUCT(pns->nodes[i])) {
                comp->compile_error_line = pns_of(pns->nodes[i])->source_line;
            }
            return;
        }
    }
}

// Pushes the items left to right and packs them into one tuple. It does not check for errors
// between items: an error makes compile_scope_pass fail, and what was emitted is then not used.
static void compile_generic_tuple(compiler_t *comp, ky_parse_node_struct_t *pns) {
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    ky_emit_bc_build(comp->emit, n, KY_EMIT_BUILD_TUPLE);
}

// ---------------------------------------------------------------------------
// Assignment targets.

static void c_assign_tuple(compiler_t *comp, size_t num, ky_parse_node_t *nodes) {
    // The largest size_t stands for "no starred target". The loop also finds a second star, which
    // is an error because the split of the values would be ambiguous.
    size_t star_index = (size_t)-1;
    for (size_t i = 0; i < num; i++) {
        if (KY_PARSE_NODE_IS_STRUCT_KIND(nodes[i], RULE_star_expr)) {
            if (star_index != (size_t)-1) {
                compile_syntax_error(comp, nodes[i], "multiple *x in assignment");
                return;
            }
            star_index = i;
        }
    }
    if (star_index != (size_t)-1) {
        // The two counts are the plain targets before and after the star. For a, *b, c there are
        // three targets and the star is at index 1, so the counts are 1 and 3 - 1 - 1 = 1, and b
        // takes what lies between.
        ky_emit_bc_unpack_ex(comp->emit, star_index, num - star_index - 1);
    } else {
        ky_emit_bc_unpack_sequence(comp->emit, num);
    }
    // The targets are stored left to right, so unpacking must leave the first value on top of the
    // stack. For the starred target the name inside the star node is assigned, not the star node
    // itself.
    for (size_t i = 0; i < num; i++) {
        if (i == star_index) {
            c_assign(comp, pns_of(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// x.y = ..., x[i] = ..., with any trailers before the last one.
static void c_assign_atom_expr(compiler_t *comp, ky_parse_node_struct_t *pns, assign_kind_t kind) {
    // Handles the three assignment kinds for one target. A plain store finds the value on the
    // stack already. An augmented assignment calls this twice: the first call leaves the object
    // (and index) under the loaded value, and the second reuses them, so that they are evaluated
    // once.
    ky_parse_node_t *trailers;
    size_t n = extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
    ky_parse_node_t last = trailers[n - 1];
    // Evaluates all but the last trailer: for a.b[i] that is a.b. The store half of an augmented
    // assignment skips this because the load half left the object on the stack.
    if (kind != ASSIGN_AUG_STORE) {
        compile_atom_expr_trailers(comp, pns->nodes[0], pns->nodes[1], n - 1);
    }
    emit_t *emit = comp->emit;
    if (KY_PARSE_NODE_IS_STRUCT_KIND(last, RULE_trailer_bracket)) {
        if (kind == ASSIGN_AUG_STORE) {
            // The stack holds object, index, result here. Rotating the top entry to third place
            // gives result, object, index, the same order a plain store builds by pushing object
            // and index after the value.
            ky_emit_bc_rot_three(emit);
            ky_emit_bc_subscr(emit, KY_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, pns_of(last)->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // Copies both object and index, because the load consumes one pair and the later
                // store needs the other.
                ky_emit_bc_dup_top_two(emit);
                ky_emit_bc_subscr(emit, KY_EMIT_SUBSCR_LOAD);
            } else {
                ky_emit_bc_subscr(emit, KY_EMIT_SUBSCR_STORE);
            }
        }
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(last, RULE_trailer_period)) {
        qstr attr = leaf_qstr(pns_of(last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // Keeps a second reference to the object for the store half. After the operation the
            // stack is object, result, and the rotation in the store half turns it into result,
            // object.
            ky_emit_bc_dup_top(emit);
            ky_emit_bc_attr(emit, attr, KY_EMIT_ATTR_LOAD);
        } else {
            if (kind == ASSIGN_AUG_STORE) {
                ky_emit_bc_rot_two(emit);
            }
            ky_emit_bc_attr(emit, attr, KY_EMIT_ATTR_STORE);
        }
        return;
    }
    // The last trailer is neither an index nor an attribute, as in f() = 1.
    compile_syntax_error(comp, ky_parse_node_t(pns), "can't assign to expression");
}

// The items of a parenthesised or bracketed target list, or false for a
// comprehension (which is not a target).
static bool target_list_items(ky_parse_node_t pn, size_t *num, ky_parse_node_t **nodes) {
    // The caller must pass a parenthesis or bracket node. On success the items point into the
    // parse tree, so they live as long as the tree does, and the count may be 0 for an empty pair.
    ky_parse_node_struct_t *pns = pns_of(pn);
    if (KY_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        *num = 0;
        *nodes = nullptr;
        return true;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], RULE_testlist_comp)) {
        ky_parse_node_struct_t *list = pns_of(pns->nodes[0]);
        // A comprehension is recognised by its shape: exactly two children, the second being the
        // for clause. [a, b] also has two children, but its second one is an ordinary expression.
        if (pns_num(list) == 2 && KY_PARSE_NODE_IS_STRUCT_KIND(list->nodes[1], RULE_comp_for)) {
            return false;
        }
        *num = pns_num(list);
        *nodes = list->nodes;
        return true;
    }
    // [a]: a single item.
    *num = 1;
    *nodes = &pns->nodes[0];
    return true;
}

// Compiles one assignment target, recursing through nested target lists. For a plain store the
// value is on top of the stack on entry and is consumed. The stack check is needed because nesting
// in the source decides the depth of the recursion.
void c_assign(compiler_t *comp, ky_parse_node_t pn, assign_kind_t kind) {
    ky_cstack_check();
    if (KY_PARSE_NODE_IS_ID(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT(pn)) {
        ky_parse_node_struct_t *pns = pns_of(pn);
        switch (pns_kind(pns)) {
            case RULE_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;
            case RULE_testlist_star_expr:
            case RULE_exprlist:
                // Target lists accept only a plain store. For a, b += 1 the kind is
                // ASSIGN_AUG_LOAD, so the case falls out of the switch into the error below.
                if (kind == ASSIGN_STORE) {
                    c_assign_tuple(comp, pns_num(pns), pns->nodes);
                    return;
                }
                break;
            case RULE_atom_paren:
            case RULE_atom_bracket: {
                size_t num;
                ky_parse_node_t *nodes;
                if (kind == ASSIGN_STORE && target_list_items(pn, &num, &nodes)) {
                    c_assign_tuple(comp, num, nodes);
                    return;
                }
                break;
            }
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, "can't assign to expression");
}

// ---------------------------------------------------------------------------
// Conditions.

void c_if_cond(compiler_t *comp, ky_parse_node_t pn, bool jump_if, uint16_t label) {
    ky_cstack_check();
    emit_t *emit = comp->emit;
    // A constant test needs no value on the stack: it becomes an unconditional jump or nothing at
    // all. The decision depends only on the tree, so it comes out the same in every pass.
    if (ky_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            ky_emit_bc_jump(emit, label);
        }
        return;
    }
    if (ky_parse_node_is_const_true(pn)) {
        if (jump_if) {
            ky_emit_bc_jump(emit, label);
        }
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT(pn)) {
        ky_parse_node_struct_t *pns = pns_of(pn);
        uint32_t kind = pns_kind(pns);
        if (kind == RULE_or_test || kind == RULE_and_test) {
            // Jumping on the value that decides the whole expression (true
            // for or, false for and) goes straight to label; otherwise every
            // operand but the last skips to the end when it decides.
            bool deciding = kind == RULE_or_test;
            size_t n = pns_num(pns);
            // For "if a and b" the caller asks to jump when false. False also decides an and, so
            // both operands jump straight to the caller's label and no extra label is needed.
            if (jump_if == deciding) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], deciding, label);
                }
            } else {
                // For "if a or b" with a jump on false, a true a jumps to l_skip, past the test of
                // b. Only b, the last operand, decides the jump to the caller's label, and l_skip
                // is placed right behind it.
                uint16_t l_skip = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], deciding, l_skip);
                }
                c_if_cond(comp, pns->nodes[n - 1], !deciding, label);
                ky_emit_bc_label_assign(emit, l_skip);
            }
            return;
        }
        if (kind == RULE_not_test_2) {
            // A not emits no instruction of its own. It flips the sense of the jump, so not not x
            // ends up testing x with the original sense.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Any other expression is evaluated and its truth tested by an instruction that pops it.
    // Neither outcome leaves a value on the stack, which the callers rely on at both ends of the
    // jump.
    compile_node(comp, pn);
    ky_emit_bc_pop_jump_if(emit, jump_if, label);
}

// ---------------------------------------------------------------------------
// Functions, lambdas and classes.

void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    // Emits the instruction that creates the function object for this_scope, in the enclosing
    // scope. Defaults must already be on the stack, and the captured cells are pushed on top of
    // them.
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= KY_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;

    // The cells of this scope and the free variables passing through it that
    // the new function captures: their slots hold the cell objects.
    size_t n_closed = 0;
    // A module's own names are reached as globals, so code directly in a module has nothing to
    // capture. During the scope pass the nested scope has not collected its identifiers yet; the
    // captures show up in the later passes.
    scope_t *cur = comp->scope_cur;
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; i++) {
            id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // The outer loop runs over the enclosing scope, so the cells are pushed in the order
            // of its identifier table, not in the order in which the nested function uses them.
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    ky_emit_bc_load_local(comp->emit, id->qst, id->local_num, KY_EMIT_IDOP_LOCAL_FAST);
                    n_closed++;
                }
            }
        }
    }
    if (n_closed == 0) {
        ky_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        ky_emit_bc_make_closure(comp->emit, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter's default value, compiled in the enclosing scope.
static void compile_funcdef_lambdef_param(compiler_t *comp, ky_parse_node_t pn) {
    // Handles one parameter of a def or lambda. Positional defaults are left on the stack as they
    // come; keyword-only defaults go into a dict. The counts and the star flag in comp carry the
    // state from one parameter to the next.
    emit_t *emit = comp->emit;
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_typedargslist_star) ||
        KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_varargslist_star)) {
        comp->have_star = true;
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_typedargslist_dbl_star) ||
        KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_varargslist_dbl_star)) {
        return;
    }
    ky_parse_node_t pn_id = pn;
    ky_parse_node_t pn_equal = KY_PARSE_NODE_NULL;
    // The default sits at a different index in the two rules: a def parameter has an annotation
    // slot between name and default, a lambda parameter has none.
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_typedargslist_name)) {
        pn_id = pns_of(pn)->nodes[0];
        pn_equal = pns_of(pn)->nodes[2];
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_varargslist_name)) {
        pn_id = pns_of(pn)->nodes[0];
        pn_equal = pns_of(pn)->nodes[1];
    }
    if (KY_PARSE_NODE_IS_NULL(pn_equal)) {
        // The ordering rule ends at the star: def f(a=1, b) is rejected, while def f(a=1, *, b) is
        // accepted because b can only be passed by name.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn, "non-default argument follows default argument");
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params++;
        compile_node(comp, pn_equal);
        return;
    }
    // For def f(a, b=1, *, c=2, d=3) the value 1 is on the stack when c is reached. It becomes the
    // tuple (1,), an empty dict goes on top, and then c and d are each added to that dict. With no
    // positional defaults a null takes the tuple's place, so that the dict has a slot below it in
    // either case.
    if (comp->num_dict_params == 0) {
        // The first keyword-only default: the positional defaults so far go
        // into their tuple, then the dict of keyword-only defaults starts.
        if (comp->num_default_params > 0) {
            ky_emit_bc_build(emit, comp->num_default_params, KY_EMIT_BUILD_TUPLE);
        } else {
            ky_emit_bc_load_null(emit);
        }
        ky_emit_bc_build(emit, 0, KY_EMIT_BUILD_MAP);
    }
    // The value is pushed before its key, here and in whatever else feeds the same map store.
    // num_dict_params goes up afterwards, which keeps the tuple and dict from being started a
    // second time.
    compile_node(comp, pn_equal);
    ky_emit_bc_load_const_str(emit, leaf_qstr(pn_id));
    ky_emit_bc_store_map(emit);
    comp->num_dict_params++;
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ky_parse_node_t pn_params, ky_parse_rule_id_t pn_list_kind) {
    // A default value may itself contain a lambda with defaults of its own, which would reset
    // these three fields in the middle of the outer parameter list. They are saved here and put
    // back at the end.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    ky_parse_node_t *params;
    size_t n = extract_list(&pn_params, pn_list_kind, &params);
    for (size_t i = 0; i < n; i++) {
        compile_funcdef_lambdef_param(comp, params[i]);
    }
    if (comp->compile_error == KY_OBJ_NULL) {
        // With positional defaults but no keyword-only ones, the tuple has not been built yet, and
        // a null stands in for the dict. With no defaults at all nothing is pushed, and the two
        // counts of 0 say so.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            ky_emit_bc_build(comp->emit, comp->num_default_params, KY_EMIT_BUILD_TUPLE);
            ky_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// Declares one parameter in the function's own scope pass.
static void compile_scope_param(compiler_t *comp, ky_parse_node_t pn, ky_parse_rule_id_t pn_name,
                                ky_parse_rule_id_t pn_star, ky_parse_rule_id_t pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    // Collects the signature in the scope: counts of positional and keyword-only parameters, flags
    // for *args and **kwargs, and a local identifier for each named parameter. The order of the
    // checks enforces the grammar, beginning with **kwargs being last.
    if (scope->scope_flags & KY_SCOPE_FLAG_VARKEYWORDS) {
        // Nothing may follow **name.
        compile_syntax_error(comp, pn, "invalid syntax");
        return;
    }
    qstr param_name = KY_QSTR_NULL;
    uint8_t flags = ID_FLAG_IS_PARAM;
    if (KY_PARSE_NODE_IS_ID(pn)) {
        param_name = leaf_qstr(pn);
        // A parameter after a star can only be given by name. For def f(a, *, b, c) the counts end
        // up as one positional and two keyword-only; *args and **kwargs themselves are marked by
        // flags and enter neither count.
        if (comp->have_star) {
            scope->num_kwonly_args++;
        } else {
            scope->num_pos_args++;
        }
    } else {
        KY_ASSERT(KY_PARSE_NODE_IS_STRUCT(pn));
        ky_parse_node_struct_t *pns = pns_of(pn);
        uint32_t kind = pns_kind(pns);
        if (kind == pn_name) {
            param_name = leaf_qstr(pns->nodes[0]);
            if (comp->have_star) {
                scope->num_kwonly_args++;
            } else {
                scope->num_pos_args++;
            }
        } else if (kind == pn_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, "invalid syntax");
                return;
            }
            // Set even for a bare star, so that the following parameters count as keyword-only and
            // a second star is refused.
            comp->have_star = true;
            ky_parse_node_t pn_arg = pns->nodes[0];
            if (KY_PARSE_NODE_IS_NULL(pn_arg)) {
                // A bare *: only marks the keyword-only parameters.
                return;
            }
            if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_arg, RULE_tfpdef)) {
                pn_arg = pns_of(pn_arg)->nodes[0];
            }
            param_name = leaf_qstr(pn_arg);
            scope->scope_flags |= KY_SCOPE_FLAG_VARARGS;
            flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
        } else {
            KY_ASSERT(kind == pn_dbl_star);
            param_name = leaf_qstr(pns->nodes[0]);
            scope->scope_flags |= KY_SCOPE_FLAG_VARKEYWORDS;
            flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
        }
    }
    // A name not seen before comes back as undecided. Parameters are declared before the body is
    // compiled, so an entry that already has a kind can only come from an earlier parameter of the
    // same list.
    id_info_t *id = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED);
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, "argument name reused");
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = flags;
}

void compile_scope_func_lambda_param(compiler_t *comp, ky_parse_node_t pn_params, ky_parse_rule_id_t pn_name,
                                     ky_parse_rule_id_t pn_star, ky_parse_rule_id_t pn_dbl_star) {
    // Defs and lambdas share this code. The rule for a named parameter tells which of the two it
    // is, and so which list rule to unpack.
    ky_parse_rule_id_t list_kind = pn_name == RULE_typedargslist_name ? RULE_typedargslist : RULE_varargslist;
    ky_parse_node_t *params;
    size_t n = extract_list(&pn_params, list_kind, &params);
    // The flag is shared with compile_funcdef_lambdef, so it is cleared before the list and again
    // after it, including when an error ends the loop early.
    comp->have_star = false;
    for (size_t i = 0; i < n && comp->compile_error == KY_OBJ_NULL; i++) {
        compile_scope_param(comp, params[i], pn_name, pn_star, pn_dbl_star);
    }
    comp->have_star = false;
}

// def: creates the scope in the scope pass, then builds the function in the
// enclosing scope. Returns the function's name.
static qstr compile_funcdef_helper(compiler_t *comp, ky_parse_node_struct_t *pns, uint16_t emit_options,
                                   uint16_t extra_flags) {
    // The new scope is stored in the tree node itself, and the later passes read it back from
    // there. Creating it again in another pass would add a duplicate to the scope list and lose
    // the identifiers already collected.
    if (comp->pass == KY_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, ky_parse_node_t(pns), emit_options);
        // The flags have to be set before the body is compiled, since compile_async_stmt checks
        // the generator flag when it meets an async for or async with inside the function.
        s->scope_flags |= extra_flags;
        pns->nodes[4] = ky_parse_node_t(s);
    }
    scope_t *fscope = reinterpret_cast<scope_t *>(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], RULE_typedargslist);
    // The return annotation is not evaluated.
    return fscope->simple_name;
}

// Compiles a class statement as a call of the class builder: the builder, the body as a function,
// the class name, then the bases and keywords from the source. Leaves the new class on the stack
// and returns its name for the caller to bind.
static qstr compile_classdef_helper(compiler_t *comp, ky_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == KY_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, ky_parse_node_t(pns), emit_options);
        pns->nodes[3] = ky_parse_node_t(s);
    }
    scope_t *cscope = reinterpret_cast<scope_t *>(pns->nodes[3]);
    emit_t *emit = comp->emit;
    ky_emit_bc_load_build_class(emit);
    // The class body is a function without parameters, so it has no defaults, but it can still
    // capture variables of the enclosing functions.
    close_over_variables_etc(comp, cscope, 0, 0);
    ky_emit_bc_load_const_str(emit, cscope->simple_name);
    ky_parse_node_t pn_args = pns->nodes[1];
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_args, RULE_classdef_2)) {
        // class A(): no arguments.
        pn_args = pns_of(pn_args)->nodes[0];
    }
    // The 2 accounts for the body function and the name, which are already on the stack as
    // positional arguments. class A(B) thus calls the builder with three positional arguments.
    compile_trailer_paren_helper(comp, pn_args, false, 2);
    return cscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, ky_parse_node_struct_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options, 0);
    // The name is bound after the function object exists. Defaults are therefore evaluated while
    // the name still has its earlier meaning.
    compile_store_id(comp, name);
}

static void compile_classdef(compiler_t *comp, ky_parse_node_struct_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

// An async def is marked as a generator from the start, even when its body contains no await,
// because awaiting is built on yielding from an iterator.
static constexpr uint16_t ASYNC_DEF_FLAGS = KY_SCOPE_FLAG_GENERATOR | KY_SCOPE_FLAG_ASYNC;

static void compile_decorated(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // Decorators are evaluated top to bottom and left on the stack, the function or class is built
    // above them, and the calls then run from the innermost outwards. For @a @b def f the stack is
    // a, b, f, which becomes a, b(f) and then a(b(f)).
    ky_parse_node_t *decorators;
    size_t n = extract_list(&pns->nodes[0], RULE_decorators, &decorators);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t n_calls = 0;
    for (size_t i = 0; i < n; i++) {
        ky_parse_node_struct_t *dec = pns_of(decorators[i]);
        ky_parse_node_t *names;
        size_t n_names = extract_list(&dec->nodes[0], RULE_dotted_name, &names);
        // A decorator starting with this name is an instruction to the compiler: it is consumed
        // here, pushes nothing and is not counted in n_calls, so no call is emitted for it.
        if (is_id(names[0], KY_QSTR_kyvern)) {
            // The code emitter choice: bytecode is the only one there is.
            if (n_names == 2 && is_id(names[1], KY_QSTR_bytecode) && KY_PARSE_NODE_IS_NULL(dec->nodes[1])) {
                emit_options = 0;
            } else {
                compile_syntax_error(comp, decorators[i], "invalid kyvern decorator");
            }
            continue;
        }
        compile_node(comp, names[0]);
        for (size_t j = 1; j < n_names; j++) {
            ky_emit_bc_attr(comp->emit, leaf_qstr(names[j]), KY_EMIT_ATTR_LOAD);
        }
        if (!KY_PARSE_NODE_IS_NULL(dec->nodes[1])) {
            compile_trailer_paren_helper(comp, pns_of(dec->nodes[1])->nodes[0], false, 0);
        }
        // Counts the decorators that left a callable on the stack. The number of calls emitted
        // below must match it exactly, or the stack would be left unbalanced.
        n_calls++;
    }

    ky_parse_node_struct_t *body = pns_of(pns->nodes[1]);
    qstr name;
    switch (pns_kind(body)) {
        case RULE_funcdef: name = compile_funcdef_helper(comp, body, emit_options, 0); break;
        case RULE_classdef: name = compile_classdef_helper(comp, body, emit_options); break;
        default:
            KY_ASSERT(pns_kind(body) == RULE_async_funcdef);
            // An async def is wrapped in a node of its own; the ordinary funcdef is its first
            // child and is the node that holds the scope.
            name = compile_funcdef_helper(comp, pns_of(body->nodes[0]), emit_options, ASYNC_DEF_FLAGS);
            break;
    }
    // The innermost decorator is on top of the stack.
    for (size_t i = 0; i < n_calls; i++) {
        ky_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    // The name is bound once, to the result of the outermost decorator. The undecorated object is
    // never stored under it.
    compile_store_id(comp, name);
}

// ---------------------------------------------------------------------------
// Simple statements.

static void compile_expr_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // Handles expression statements, annotated, augmented, chained and single assignments, told
    // apart by the kind of the right-hand node. Each path must leave the stack as deep as it found
    // it, since statements follow each other directly.
    emit_t *emit = comp->emit;
    ky_parse_node_t pn_target = pns->nodes[0];
    ky_parse_node_t pn_rhs = pns->nodes[1];

    if (KY_PARSE_NODE_IS_NULL(pn_rhs)) {
        // An expression statement.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // At the prompt, the value of a top-level expression is handed to a printing function.
            // Expressions inside functions are not affected, because their scope is not the
            // module.
            compile_load_id(comp, KY_QSTR___repl_print__);
            compile_node(comp, pn_target);
            ky_emit_bc_call_function(emit, 1, 0, 0);
            ky_emit_bc_pop_top(emit);
            return;
        }
        // This also drops docstrings and a lone "...", since a string or token leaf is not an
        // identifier. Identifiers are still evaluated, because looking one up can raise NameError.
        if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_target, RULE_const_object) ||
            (KY_PARSE_NODE_IS_LEAF(pn_target) && !KY_PARSE_NODE_IS_ID(pn_target))) {
            // A constant does nothing.
            return;
        }
        compile_node(comp, pn_target);
        ky_emit_bc_pop_top(emit);
        return;
    }

    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_rhs, RULE_annassign)) {
        // target: annotation [= value]; the annotation is not evaluated.
        ky_parse_node_struct_t *ann = pns_of(pn_rhs);
        if (KY_PARSE_NODE_IS_NULL(ann->nodes[1])) {
            // x: int in a function emits no code but still makes x a local of that function, so it
            // only has an effect in the scope pass.
            if (comp->pass == KY_PASS_SCOPE && KY_PARSE_NODE_IS_ID(pn_target) &&
                comp->scope_cur->kind == SCOPE_FUNCTION) {
                ky_emit_common_get_id_for_modification(comp->scope_cur, leaf_qstr(pn_target));
            }
            return;
        }
        compile_node(comp, ann->nodes[1]);
        c_assign(comp, pn_target, ASSIGN_STORE);
        return;
    }

    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_rhs, RULE_expr_stmt_augassign)) {
        ky_parse_node_struct_t *aug = pns_of(pn_rhs);
        ky_token_kind_t tok = (ky_token_kind_t)KY_PARSE_NODE_LEAF_ARG(aug->nodes[0]);
        // The operation is computed from the distance between tokens: |= has distance 0 and gives
        // the in-place or. This works only while the augmented-assignment tokens and the in-place
        // operations are declared in the same order, so a new entry must go at the same place in
        // both.
        ky_binary_op_t op = (ky_binary_op_t)(KY_BINARY_OP_INPLACE_OR + (tok - KY_TOKEN_DEL_PIPE_EQUAL));
        // For x.n += 1 the first call leaves x and the value of x.n, the operand and operation
        // turn the value into the result, and the last call stores it through the x still on the
        // stack.
        c_assign(comp, pn_target, ASSIGN_AUG_LOAD);
        compile_node(comp, aug->nodes[1]);
        ky_emit_bc_binary_op(emit, op);
        c_assign(comp, pn_target, ASSIGN_AUG_STORE);
        return;
    }

    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_rhs, RULE_expr_stmt_assign_list)) {
        // t1 = t2 = ... = value: the list holds t2 ... and the value last.
        ky_parse_node_struct_t *list = pns_of(pn_rhs);
        size_t n = pns_num(list);
        // The value is evaluated once and then copied for each further target. For a = b = c = v
        // the list is b, c, v, so n is 3, two copies are made and three values serve a, b and c,
        // stored left to right.
        compile_node(comp, list->nodes[n - 1]);
        for (size_t i = 0; i + 1 < n; i++) {
            ky_emit_bc_dup_top(emit);
        }
        c_assign(comp, pn_target, ASSIGN_STORE);
        for (size_t i = 0; i + 1 < n; i++) {
            c_assign(comp, list->nodes[i], ASSIGN_STORE);
        }
        return;
    }

    // A single assignment. a, b = c, d swaps through a rotation.
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_rhs, RULE_testlist_star_expr) &&
        KY_PARSE_NODE_IS_STRUCT_KIND(pn_target, RULE_testlist_star_expr)) {
        ky_parse_node_struct_t *lhs = pns_of(pn_target);
        ky_parse_node_struct_t *rhs = pns_of(pn_rhs);
        if (pns_num(lhs) == 2 && pns_num(rhs) == 2 && !KY_PARSE_NODE_IS_STRUCT_KIND(lhs->nodes[0], RULE_star_expr) &&
            !KY_PARSE_NODE_IS_STRUCT_KIND(lhs->nodes[1], RULE_star_expr)) {
            // Both right-hand values are pushed before any target is written, so a, b = b, a works
            // without building a tuple. After the rotation the first value is on top and goes to
            // the first target.
            compile_node(comp, rhs->nodes[0]);
            compile_node(comp, rhs->nodes[1]);
            ky_emit_bc_rot_two(emit);
            c_assign(comp, lhs->nodes[0], ASSIGN_STORE);
            c_assign(comp, lhs->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_target, ASSIGN_STORE);
}

// Deletes one target. Parenthesised lists are taken apart recursively, so del (a, (b, c)) becomes
// three deletions from left to right; the stack check bounds that recursion.
static void c_del_stmt(compiler_t *comp, ky_parse_node_t pn) {
    ky_cstack_check();
    if (KY_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_expr_normal)) {
        ky_parse_node_struct_t *pns = pns_of(pn);
        ky_parse_node_t *trailers;
        size_t n = extract_list(&pns->nodes[1], RULE_atom_expr_trailers, &trailers);
        ky_parse_node_t last = trailers[n - 1];
        if (KY_PARSE_NODE_IS_STRUCT_KIND(last, RULE_trailer_bracket)) {
            // Evaluates everything before the last trailer. It is done inside the two accepted
            // cases, so a target ending in a call, as in del f(), goes to the error without
            // emitting anything.
            compile_atom_expr_trailers(comp, pns->nodes[0], pns->nodes[1], n - 1);
            compile_node(comp, pns_of(last)->nodes[0]);
            ky_emit_bc_subscr(comp->emit, KY_EMIT_SUBSCR_DELETE);
            return;
        }
        if (KY_PARSE_NODE_IS_STRUCT_KIND(last, RULE_trailer_period)) {
            compile_atom_expr_trailers(comp, pns->nodes[0], pns->nodes[1], n - 1);
            ky_emit_bc_attr(comp->emit, leaf_qstr(pns_of(last)->nodes[0]), KY_EMIT_ATTR_DELETE);
            return;
        }
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren)) {
        size_t num;
        ky_parse_node_t *nodes;
        // An empty pair of parentheses yields no items and no code. A generator expression is not
        // a target list and falls through to the error.
        if (target_list_items(pn, &num, &nodes)) {
            for (size_t i = 0; i < num; i++) {
                c_del_stmt(comp, nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, "can't delete expression");
}

static void compile_del_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t *items;
    size_t n = extract_list(&pns->nodes[0], RULE_exprlist, &items);
    for (size_t i = 0; i < n; i++) {
        c_del_stmt(comp, items[i]);
    }
}

static void compile_break_continue(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // The labels belong to the innermost loop of this scope. compile_scope clears them, so a break
    // in a function defined inside a loop cannot reach that outer loop.
    uint16_t label = pns_kind(pns) == RULE_break_stmt ? comp->break_label : comp->continue_label;
    if (label == COMP_LABEL_NONE) {
        compile_syntax_error(comp, ky_parse_node_t(pns), "'break'/'continue' outside loop");
        return;
    }
    // The difference is the number of exception blocks entered since the loop began, which the
    // jump has to leave properly. With a loop started at level 1 and a break inside one more try,
    // it is 2 - 1 = 1, so that finally code still runs.
    ky_emit_bc_unwind_jump(comp->emit, label, comp->cur_except_level - comp->break_continue_except_level);
}

static void compile_return_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // A class body, module or lambda is a different scope kind, so a return statement is accepted
    // only directly in a def.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, ky_parse_node_t(pns), "'return' outside function");
        return;
    }
    if (KY_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ky_emit_bc_load_const_tok(comp->emit, KY_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    ky_emit_bc_return_value(comp->emit);
}

static void compile_yield_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // As a statement, the value sent back into the generator is not wanted.
    ky_emit_bc_pop_top(comp->emit);
}

static void compile_raise_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t pn = pns->nodes[0];
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        // The count tells the instruction how many values are on the stack: 0 for a bare raise, 1
        // for an exception, 2 for an exception with its cause.
        ky_emit_bc_raise_varargs(comp->emit, 0);
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_raise_stmt_arg)) {
        // raise x from y
        compile_node(comp, pns_of(pn)->nodes[0]);
        compile_node(comp, pns_of(pn)->nodes[1]);
        ky_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pn);
        ky_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// The module name of an import: an identifier or a dotted name, joined with
// "." and interned. *first is the first component.
static qstr import_module_name(ky_parse_node_t pn, qstr *first) {
    if (KY_PARSE_NODE_IS_ID(pn)) {
        *first = leaf_qstr(pn);
        // A single identifier is interned already, so no text needs to be joined and the length
        // check below does not apply.
        return *first;
    }
    ky_parse_node_t *names;
    size_t n = extract_list(&pn, RULE_dotted_name, &names);
    *first = leaf_qstr(names[0]);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            vstr_add_byte(&vstr, '.');
        }
        size_t len;
        const uint8_t *data = qstr_data(leaf_qstr(names[i]), &len);
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(data), len);
    }
    // A joined name can exceed the limit although its parts do not. A null name reports that to
    // the callers, which raise the syntax error with their own node; the buffer is released on
    // both paths.
    if (vstr.len > QSTR_MAX_LEN) {
        vstr_clear(&vstr);
        return KY_QSTR_NULL;
    }
    qstr q = qstr_from_strn(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return q;
}

static void compile_dotted_as_name(compiler_t *comp, ky_parse_node_t pn) {
    emit_t *emit = comp->emit;
    ky_parse_node_t pn_name = pn;
    ky_parse_node_t pn_as = KY_PARSE_NODE_NULL;
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_dotted_as_name)) {
        pn_name = pns_of(pn)->nodes[0];
        pn_as = pns_of(pn)->nodes[1];
    }
    qstr first;
    qstr name = import_module_name(pn_name, &first);
    if (name == KY_QSTR_NULL) {
        compile_syntax_error(comp, pn, "name too long");
        return;
    }
    // The import takes the level and the fromlist from the stack. Level 0 makes the name absolute,
    // and a fromlist of None makes the built-in __import__ return the first module of the dotted
    // name, which is why "import a.b.c" binds a.
    ky_emit_bc_load_const_small_int(emit, 0);
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_import(emit, name, KY_EMIT_IMPORT_NAME);
    if (KY_PARSE_NODE_IS_NULL(pn_as)) {
        compile_store_id(comp, first);
        return;
    }
    // import a.b.c as x: the import gives a; walk down to c.
    if (KY_PARSE_NODE_IS_STRUCT(pn_name)) {
        // The walk works because loading a submodule also stores it as an attribute of its
        // package. For a.b.c as x the attributes b and c are loaded in turn, starting at index 1
        // since a is on the stack already.
        ky_parse_node_t *names;
        size_t n = extract_list(&pn_name, RULE_dotted_name, &names);
        for (size_t i = 1; i < n; i++) {
            ky_emit_bc_attr(emit, leaf_qstr(names[i]), KY_EMIT_ATTR_LOAD);
        }
    }
    compile_store_id(comp, leaf_qstr(pn_as));
}

static void compile_import_name(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t *items;
    size_t n = extract_list(&pns->nodes[0], RULE_dotted_as_names, &items);
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, items[i]);
    }
}

static void compile_import_from(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    ky_parse_node_t pn_from = pns->nodes[0];
    ky_parse_node_t pn_dots = KY_PARSE_NODE_NULL;
    ky_parse_node_t pn_module = KY_PARSE_NODE_NULL;
    // The part after "from" comes in three shapes: dots followed by a name, dots alone, or a name
    // alone. The unused part stays null, which the code below reads as no dots or no module.
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_from, RULE_import_from_2b)) {
        pn_dots = pns_of(pn_from)->nodes[0];
        pn_module = pns_of(pn_from)->nodes[1];
    } else if (KY_PARSE_NODE_IS_ANY_TOKEN(pn_from) ||
               KY_PARSE_NODE_IS_STRUCT_KIND(pn_from, RULE_one_or_more_period_or_ellipsis)) {
        pn_dots = pn_from;
    } else {
        pn_module = pn_from;
    }

    // The level: one per dot, three per "...".
    size_t level = 0;
    ky_parse_node_t *dots;
    size_t n_dots = extract_list(&pn_dots, RULE_one_or_more_period_or_ellipsis, &dots);
    for (size_t i = 0; i < n_dots; i++) {
        // The lexer joins three dots into one token, so the tokens cannot simply be counted. from
        // ....m arrives as an ellipsis and a period, which gives 3 + 1 = 4.
        level += KY_PARSE_NODE_IS_TOKEN_KIND(dots[i], KY_TOKEN_ELLIPSIS) ? 3 : 1;
    }

    qstr module = KY_QSTR_;
    if (!KY_PARSE_NODE_IS_NULL(pn_module)) {
        qstr first;
        module = import_module_name(pn_module, &first);
        if (module == KY_QSTR_NULL) {
            compile_syntax_error(comp, ky_parse_node_t(pns), "name too long");
            return;
        }
    }

    ky_parse_node_t pn_names = pns->nodes[1];
    if (KY_PARSE_NODE_IS_TOKEN_KIND(pn_names, KY_TOKEN_OP_STAR)) {
        // A star import brings in names that are known only at run time, while the locals of a
        // function are given their slots at compile time.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, ky_parse_node_t(pns), "import * not at module level");
            return;
        }
        ky_emit_bc_load_const_small_int(emit, (ky_int_t)level);
        ky_emit_bc_load_const_str(emit, KY_QSTR__star_);
        ky_emit_bc_build(emit, 1, KY_EMIT_BUILD_TUPLE);
        ky_emit_bc_import(emit, module, KY_EMIT_IMPORT_NAME);
        ky_emit_bc_import(emit, KY_QSTR_NULL, KY_EMIT_IMPORT_STAR);
        return;
    }

    ky_parse_node_t *names;
    size_t n = extract_list(&pn_names, RULE_import_as_names, &names);
    // The names to import are passed as a tuple. Because it is not None, the built-in __import__
    // returns the last module of the dotted name, the one the names are taken from.
    ky_emit_bc_load_const_small_int(emit, (ky_int_t)level);
    for (size_t i = 0; i < n; i++) {
        ky_emit_bc_load_const_str(emit, leaf_qstr(pns_of(names[i])->nodes[0]));
    }
    ky_emit_bc_build(emit, n, KY_EMIT_BUILD_TUPLE);
    ky_emit_bc_import(emit, module, KY_EMIT_IMPORT_NAME);
    for (size_t i = 0; i < n; i++) {
        ky_parse_node_struct_t *item = pns_of(names[i]);
        qstr name = leaf_qstr(item->nodes[0]);
        // Taking a name leaves the module on the stack below it, and the store consumes the name's
        // value. The module can thus serve the whole list and is popped once at the end.
        ky_emit_bc_import(emit, name, KY_EMIT_IMPORT_FROM);
        compile_store_id(comp, KY_PARSE_NODE_IS_NULL(item->nodes[1]) ? name : leaf_qstr(item->nodes[1]));
    }
    ky_emit_bc_pop_top(emit);
}

static void compile_declare_global(compiler_t *comp, ky_parse_node_t pn, id_info_t *id) {
    // Undecided means that the statement itself created the entry. Any use or assignment before it
    // would have given the name another kind, so "global x" after x = 1 is refused, while
    // repeating the declaration is allowed.
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, "identifier redefined as global");
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *module_id = scope_find_global(comp->scope_cur, id->qst);
    if (module_id != nullptr) {
        // When the module scope lists the name too, its entry is marked as well, so that both
        // scopes address the variable in the same way.
        module_id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, ky_parse_node_t pn, id_info_t *id) {
    // Repeating a nonlocal declaration is accepted, as the name is then free already. Any other
    // kind means that the name was used or bound earlier in this scope.
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        if (id->kind != ID_INFO_KIND_FREE) {
            compile_syntax_error(comp, pn, "identifier redefined as nonlocal");
        }
        return;
    }
    // The name is first given the kind that scope_check_to_close_over is used with elsewhere, and
    // the search then runs at once. If the kind is unchanged afterwards, no enclosing function
    // binds the name. This relies on the parents having finished their scope pass.
    id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
    scope_check_to_close_over(comp->scope_cur, id);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        compile_syntax_error(comp, pn, "no binding for nonlocal found");
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // These statements only change identifier kinds. Once the scope pass has fixed those, there is
    // nothing left to emit.
    if (comp->pass != KY_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == RULE_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, ky_parse_node_t(pns), "can't declare nonlocal in outer code");
        return;
    }
    ky_parse_node_t *names;
    size_t n = extract_list(&pns->nodes[0], RULE_name_list, &names);
    for (size_t i = 0; i < n; i++) {
        id_info_t *id = scope_find_or_add_id(comp->scope_cur, leaf_qstr(names[i]), ID_INFO_KIND_UNDECIDED);
        if (is_global) {
            compile_declare_global(comp, ky_parse_node_t(pns), id);
        } else {
            compile_declare_nonlocal(comp, ky_parse_node_t(pns), id);
        }
    }
}

// name := value inside a comprehension binds name in the nearest enclosing
// scope that is not a comprehension (the scope pass only).
void compile_declare_namedexpr_target(compiler_t *comp, ky_parse_node_t pn, qstr qst) {
    scope_t *scope = comp->scope_cur;
    // Must be called for a comprehension scope, which has a parent. The walk ends at the latest at
    // the module scope, which is not a comprehension.
    scope_t *target = scope->parent;
    while (scope_is_comprehension(target->kind)) {
        target = target->parent;
    }
    // The name becomes a variable assigned in the target scope, so code after the comprehension
    // sees the value. The comprehension gets an entry of its own that is then made to refer to
    // that variable.
    id_info_t *tid = ky_emit_common_get_id_for_modification(target, qst);
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_UNDECIDED);
    if (tid->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
        if (id->kind == ID_INFO_KIND_UNDECIDED || id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        return;
    }
    // An earlier read in the comprehension, as in [y for x in s if (y := x)], may have left the
    // provisional global kind. It is reset because the declare functions below would take it for a
    // conflicting use.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = ID_INFO_KIND_UNDECIDED;
    }
    // In a module the target is reached as a global; in a function it is closed over like a
    // nonlocal. A name that is already local here, such as the loop variable in [x := 1 for x in
    // s], is refused by either function.
    if (target->kind == SCOPE_MODULE) {
        compile_declare_global(comp, pn, id);
    } else {
        compile_declare_nonlocal(comp, pn, id);
    }
}

static void compile_assert_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // With optimisation on, neither the condition nor the message is compiled, so their side
    // effects do not happen. The level has to stay the same for all passes of a scope.
    if (ky_get_optimise_level() != 0) {
        return;
    }
    emit_t *emit = comp->emit;
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    // Loaded as an explicit global, so a local variable of the same name does not interfere.
    // Without a message the class itself is raised; with one it is called with the message first,
    // and only when the test has failed.
    ky_emit_bc_load_global(emit, KY_QSTR_AssertionError, KY_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!KY_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        ky_emit_bc_call_function(emit, 1, 0, 0);
    }
    ky_emit_bc_raise_varargs(emit, 1);
    ky_emit_bc_label_assign(emit, l_end);
}

// ---------------------------------------------------------------------------
// Compound statements.

static void compile_if_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    uint16_t l_end = comp_next_label(comp);
    ky_parse_node_t *elifs;
    size_t n_elif = extract_list(&pns->nodes[2], RULE_if_stmt_elif_list, &elifs);
    ky_parse_node_t pn_else = pns->nodes[3];

    // The branches in order: the if, then the elifs; each is (test, body).
    for (size_t i = 0; i <= n_elif; i++) {
        ky_parse_node_t pn_test = i == 0 ? pns->nodes[0] : pns_of(elifs[i - 1])->nodes[0];
        ky_parse_node_t pn_body = i == 0 ? pns->nodes[1] : pns_of(elifs[i - 1])->nodes[1];
        // A branch that can never run is left out in every pass, the scope pass included, so its
        // body is not visited at all.
        if (ky_parse_node_is_const_false(pn_test)) {
            continue;
        }
        if (ky_parse_node_is_const_true(pn_test)) {
            // Nothing after this branch can run.
            compile_node(comp, pn_body);
            ky_emit_bc_label_assign(emit, l_end);
            return;
        }
        // l_next is where a failed test continues: the next elif, the else, or the end. A new one
        // is taken for each branch, while l_end is shared by all of them.
        uint16_t l_next = comp_next_label(comp);
        c_if_cond(comp, pn_test, false, l_next);
        compile_node(comp, pn_body);
        // The jump over the remaining branches is needed only if there is something to jump over.
        // The last body of an if without else simply runs on to the end.
        bool more = i < n_elif || !KY_PARSE_NODE_IS_NULL(pn_else);
        if (more) {
            ky_emit_bc_jump(emit, l_end);
        }
        ky_emit_bc_label_assign(emit, l_next);
    }
    compile_node(comp, pn_else);
    ky_emit_bc_label_assign(emit, l_end);
}

// What start_loop replaces and end_loop puts back: the jump targets and the exception depth of the
// enclosing loop. Each loop keeps its copy on the C++ stack, so nested loops restore in reverse
// order.
struct loop_state_t {
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t except_level;
};

static loop_state_t start_loop(compiler_t *comp, uint16_t break_label, uint16_t continue_label) {
    loop_state_t saved = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = break_label;
    comp->continue_label = continue_label;
    // The depth at the start of the loop is the base from which compile_break_continue counts the
    // exception blocks to leave.
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

static void end_loop(compiler_t *comp, const loop_state_t &saved) {
    comp->break_label = saved.break_label;
    comp->continue_label = saved.continue_label;
    comp->break_continue_except_level = saved.except_level;
}

static void compile_while_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    uint16_t l_end = comp_next_label(comp);
    uint16_t l_test = comp_next_label(comp);
    loop_state_t saved = start_loop(comp, l_end, l_test);
    ky_parse_node_t pn_test = pns->nodes[0];
    // The body of a loop whose test is constantly false is not compiled; only the else clause
    // remains.
    if (!ky_parse_node_is_const_false(pn_test)) {
        uint16_t l_top = comp_next_label(comp);
        // The test is placed after the body, so an iteration costs one conditional jump. The first
        // entry must therefore jump ahead to the test, except when the test is constantly true and
        // the body can be entered directly.
        if (!ky_parse_node_is_const_true(pn_test)) {
            ky_emit_bc_jump(emit, l_test);
        }
        ky_emit_bc_label_assign(emit, l_top);
        compile_node(comp, pns->nodes[1]);
        ky_emit_bc_label_assign(emit, l_test);
        // This is also where continue arrives. For a constantly true test c_if_cond emits a plain
        // jump back to the top.
        c_if_cond(comp, pn_test, true, l_top);
    }
    end_loop(comp, saved);
    // The else clause is compiled after end_loop, so a break inside it belongs to the surrounding
    // loop. A break of this loop goes to l_end and skips the clause.
    compile_node(comp, pns->nodes[2]);
    ky_emit_bc_label_assign(emit, l_end);
}

// for name in range(start, stop, step) with a literal non-zero step: the
// counter lives on the stack (with stop, unless it is a literal) and no
// iterator is made.
static void compile_for_stmt_optimised_range(compiler_t *comp, ky_parse_node_t pn_var, ky_parse_node_t pn_start,
                                             ky_parse_node_t pn_end, ky_int_t step, ky_parse_node_t pn_body,
                                             ky_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_next = comp_next_label(comp);
    uint16_t l_test = comp_next_label(comp);
    uint16_t l_break = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    bool end_is_literal = KY_PARSE_NODE_IS_SMALL_INT(pn_end);
    // The entries that stay on the stack for the whole loop: the counter, and the stop value
    // beneath it if that had to be computed. Each way out must pop exactly this many.
    size_t n_on_stack = end_is_literal ? 1 : 2;

    loop_state_t saved = start_loop(comp, l_break, l_next);
    if (!end_is_literal) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    ky_emit_bc_jump(emit, l_test);

    ky_emit_bc_label_assign(emit, l_top);
    // The variable receives a copy of the counter. Assigning to it in the body does not change the
    // number of iterations, just as with a real range.
    ky_emit_bc_dup_top(emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);

    ky_emit_bc_label_assign(emit, l_next);
    // continue comes here rather than to the test, since the counter must advance first. For
    // range(5) the counter runs 0, 1, 2, 3, 4 and is 5 when the test fails.
    ky_emit_bc_load_const_small_int(emit, step);
    ky_emit_bc_binary_op(emit, KY_BINARY_OP_INPLACE_ADD);

    ky_emit_bc_label_assign(emit, l_test);
    if (end_is_literal) {
        ky_emit_bc_dup_top(emit);
        ky_emit_bc_load_const_small_int(emit, KY_PARSE_NODE_LEAF_SMALL_INT(pn_end));
    } else {
        // The stack is stop, counter. Copying both and swapping the copies gives stop, counter,
        // counter, stop, so the comparison has the counter on its left and the originals remain.
        ky_emit_bc_dup_top_two(emit);
        ky_emit_bc_rot_two(emit);
    }
    // The sign of the step chooses the direction: range(5, 0, -2) continues while the counter is
    // more than 0 and yields 5, 3, 1. A step of 0 would fit neither, which is why the caller
    // excludes it.
    ky_emit_bc_binary_op(emit, step > 0 ? KY_BINARY_OP_LESS : KY_BINARY_OP_MORE);
    ky_emit_bc_pop_jump_if(emit, true, l_top);
    end_loop(comp, saved);

    if (!KY_PARSE_NODE_IS_NULL(pn_else)) {
        // The loop values are removed before the else clause so that it runs at the stack depth of
        // the surrounding code. Without an else, the finished loop falls through to l_break, where
        // the same pops serve both exits.
        for (size_t i = 0; i < n_on_stack; i++) {
            ky_emit_bc_pop_top(emit);
        }
        compile_node(comp, pn_else);
        ky_emit_bc_jump(emit, l_end);
        // A break arrives with the counter (and stop) still on the stack.
        ky_emit_bc_adjust_stack_size(emit, (ky_int_t)n_on_stack);
    }
    ky_emit_bc_label_assign(emit, l_break);
    for (size_t i = 0; i < n_on_stack; i++) {
        ky_emit_bc_pop_top(emit);
    }
    ky_emit_bc_label_assign(emit, l_end);
}

// Whether a call's arguments are 1 to 3 plain expressions.
static size_t plain_call_args(ky_parse_node_t pn_args, ky_parse_node_t **args) {
    // Returns the number of arguments, or 0 if there are none or if one is starred, a keyword or
    // otherwise special. The upper limit of 3 is checked by the caller, and args is set only when
    // there are arguments.
    if (KY_PARSE_NODE_IS_NULL(pn_args)) {
        return 0;
    }
    size_t n = extract_list(&pn_args, RULE_arglist, args);
    for (size_t i = 0; i < n; i++) {
        ky_parse_node_t a = (*args)[i];
        if (KY_PARSE_NODE_IS_STRUCT_KIND(a, RULE_arglist_star) || KY_PARSE_NODE_IS_STRUCT_KIND(a, RULE_arglist_dbl_star) ||
            KY_PARSE_NODE_IS_STRUCT_KIND(a, RULE_argument)) {
            return 0;
        }
    }
    return n;
}

static void compile_for_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    ky_parse_node_t pn_var = pns->nodes[0];
    ky_parse_node_t pn_iter = pns->nodes[1];

    // Picks the counter loop when the target is a plain name and the iterable is written as a
    // direct call of range. Everything else goes through the general iterator loop below.
    if (KY_PARSE_NODE_IS_ID(pn_var) && KY_PARSE_NODE_IS_STRUCT_KIND(pn_iter, RULE_atom_expr_normal)) {
        ky_parse_node_struct_t *call = pns_of(pn_iter);
        if (is_id(call->nodes[0], KY_QSTR_range) && KY_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], RULE_trailer_paren)) {
            ky_parse_node_t *args;
            size_t n = plain_call_args(pns_of(call->nodes[1])->nodes[0], &args);
            bool ok = n >= 1 && n <= 3;
            ky_int_t step = 1;
            if (n == 3) {
                // The step must be a literal because its sign decides at compile time which
                // comparison is emitted. A computed or zero step takes the general path, where the
                // real range handles it.
                ok = KY_PARSE_NODE_IS_SMALL_INT(args[2]) && KY_PARSE_NODE_LEAF_SMALL_INT(args[2]) != 0;
                if (ok) {
                    step = KY_PARSE_NODE_LEAF_SMALL_INT(args[2]);
                }
            }
            if (ok) {
                // With one argument it is the stop value and the start is 0; otherwise the first
                // two arguments are start and stop.
                ky_parse_node_t pn_start = n == 1 ? ky_parse_node_new_small_int(0) : args[0];
                ky_parse_node_t pn_end = n == 1 ? args[0] : args[1];
                compile_for_stmt_optimised_range(comp, pn_var, pn_start, pn_end, step, pns->nodes[2], pns->nodes[3]);
                return;
            }
        }
    }

    uint16_t l_next = comp_next_label(comp);
    uint16_t l_done = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    // The flag added to the break label tells the unwind jump that it leaves a for loop whose
    // iterator is still on the stack and must be dropped. A continue stays in the loop and so uses
    // its label without the flag.
    loop_state_t saved = start_loop(comp, (uint16_t)(l_end | KY_EMIT_BREAK_FROM_FOR), l_next);
    compile_node(comp, pn_iter);
    ky_emit_bc_get_iter(emit, true);
    ky_emit_bc_label_assign(emit, l_next);
    // Pushes the next item, or goes to l_done when the iterator is exhausted. The body must leave
    // the stack as it was, because the jump back expects the iterator on top again.
    ky_emit_bc_for_iter(emit, l_done);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    ky_emit_bc_jump(emit, l_next);
    ky_emit_bc_label_assign(emit, l_done);
    ky_emit_bc_for_iter_end(emit);
    end_loop(comp, saved);
    // Runs when the iterator is exhausted. A break goes past it to l_end, and one written inside
    // the clause refers to the outer loop, which end_loop has just restored.
    compile_node(comp, pns->nodes[3]);
    ky_emit_bc_label_assign(emit, l_end);
}

// Opens an exception block with its handler at label. It must be matched by
// compile_decrease_except_level; on an error the pair may stay open, which is why the balance is
// asserted only when no error is recorded.
static void compile_increase_except_level(compiler_t *comp, uint16_t label, int kind) {
    ky_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level++;
    // The scope keeps the deepest nesting seen. Two try statements in a row need one entry, one
    // inside the other needs two.
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

static void compile_decrease_except_level(compiler_t *comp) {
    KY_ASSERT(comp->cur_except_level > 0);
    // The end of the block and the lowering of the level go together: code up to this point,
    // handlers included, still counts as inside the block for a break or continue.
    ky_emit_bc_end_finally(comp->emit);
    comp->cur_except_level--;
}

static void compile_try_except(compiler_t *comp, ky_parse_node_t pn_body, size_t n_except, ky_parse_node_t *pn_excepts,
                               ky_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    // Lays out the body, one handler that tests the clauses in order, and the else clause. The
    // exception is on the stack while the clauses are tested; a matching clause consumes it, and
    // if none matches it is still there for the final re-raise.
    uint16_t l_handler = comp_next_label(comp);
    uint16_t l_else = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);

    compile_increase_except_level(comp, l_handler, KY_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // On success the block is left before the else clause starts, so an exception raised in the
    // else clause is not caught by these handlers.
    ky_emit_bc_pop_except_jump(emit, l_else);

    ky_emit_bc_label_assign(emit, l_handler);
    ky_emit_bc_start_except_handler(emit);
    for (size_t i = 0; i < n_except; i++) {
        ky_parse_node_struct_t *pns_except = pns_of(pn_excepts[i]);
        uint16_t l_next = comp_next_label(comp);
        qstr exc_name = KY_QSTR_NULL;
        ky_parse_node_t pn_type = pns_except->nodes[0];
        if (KY_PARSE_NODE_IS_NULL(pn_type)) {
            // Nothing could reach a clause after a bare except. Returning here leaves the
            // exception level raised, which is harmless to the checks because the recorded error
            // ends the pass first.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], "default 'except' must be last");
                return;
            }
        } else {
            if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_type, RULE_try_stmt_as_name)) {
                exc_name = leaf_qstr(pns_of(pn_type)->nodes[1]);
                pn_type = pns_of(pn_type)->nodes[0];
            }
            // The match consumes a copy, so the exception survives for storing it under a name or
            // for testing the next clause.
            ky_emit_bc_dup_top(emit);
            compile_node(comp, pn_type);
            ky_emit_bc_binary_op(emit, KY_BINARY_OP_EXCEPTION_MATCH);
            ky_emit_bc_pop_jump_if(emit, false, l_next);
        }

        uint16_t l_cleanup = 0;
        if (exc_name != KY_QSTR_NULL) {
            // The name is unbound again however the handler is left.
            compile_store_id(comp, exc_name);
            l_cleanup = comp_next_label(comp);
            // A handler with a name runs inside a finally block of its own, so the cleanup of the
            // name also happens when the handler returns, raises or leaves a loop.
            compile_increase_except_level(comp, l_cleanup, KY_EMIT_SETUP_BLOCK_FINALLY);
        } else {
            ky_emit_bc_pop_top(emit);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (exc_name != KY_QSTR_NULL) {
            ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            ky_emit_bc_label_assign(emit, l_cleanup);
            // Room for a return value passing through.
            ky_emit_bc_adjust_stack_size(emit, 1);
            // None is stored before the delete so that the delete finds a bound name even if the
            // handler has already deleted it.
            ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            compile_store_id(comp, exc_name);
            compile_delete_id(comp, exc_name);
            ky_emit_bc_adjust_stack_size(emit, -1);
            compile_decrease_except_level(comp);
        }
        // The clause is finished: leave the handler and skip the remaining clauses and the else.
        ky_emit_bc_pop_except_jump(emit, l_end);
        ky_emit_bc_label_assign(emit, l_next);
        // The exception, still on the stack when this clause did not match.
        ky_emit_bc_adjust_stack_size(emit, 1);
    }
    // No clause matched: END_FINALLY raises the exception again.
    compile_decrease_except_level(comp);
    ky_emit_bc_end_except_handler(emit);

    ky_emit_bc_label_assign(emit, l_else);
    compile_node(comp, pn_else);
    ky_emit_bc_label_assign(emit, l_end);
}

static void compile_try_finally(compiler_t *comp, ky_parse_node_t pn_body, size_t n_except, ky_parse_node_t *pn_excepts,
                                ky_parse_node_t pn_else, ky_parse_node_t pn_finally) {
    emit_t *emit = comp->emit;
    uint16_t l_finally = comp_next_label(comp);
    // The finally block encloses the whole rest of the statement. With except clauses, the
    // try/except is compiled as its body, so the finally code also covers the handlers and the
    // else.
    compile_increase_except_level(comp, l_finally, KY_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // Adds three entries to the tracked stack depth while the body is compiled and takes them
        // off again afterwards. No values are pushed for them.
        ky_emit_bc_adjust_stack_size(emit, 3);
        compile_node(comp, pn_body);
        ky_emit_bc_adjust_stack_size(emit, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_excepts, pn_else);
        if (comp->compile_error != KY_OBJ_NULL) {
            return;
        }
    }
    // Normal completion pushes None and runs on into the same code that an exception enters with
    // its own state on the stack. The end of the block looks at that entry to decide whether to go
    // on or to resume what was interrupted.
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_label_assign(emit, l_finally);
    ky_emit_bc_adjust_stack_size(emit, 1);
    compile_node(comp, pn_finally);
    ky_emit_bc_adjust_stack_size(emit, -1);
    compile_decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t pn_body = pns->nodes[0];
    ky_parse_node_t pn_rest = pns->nodes[1];
    // The rest of a try comes in three shapes: only a finally, only except clauses, or a node with
    // excepts, else and finally in which the last two may be null.
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_rest, RULE_try_stmt_finally)) {
        compile_try_finally(comp, pn_body, 0, nullptr, KY_PARSE_NODE_NULL, pns_of(pn_rest)->nodes[0]);
        return;
    }
    ky_parse_node_t pn_excepts = pn_rest;
    ky_parse_node_t pn_else = KY_PARSE_NODE_NULL;
    ky_parse_node_t pn_finally = KY_PARSE_NODE_NULL;
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn_rest, RULE_try_stmt_except_and_more)) {
        ky_parse_node_struct_t *more = pns_of(pn_rest);
        pn_excepts = more->nodes[0];
        pn_else = more->nodes[1];
        pn_finally = more->nodes[2];
    }
    ky_parse_node_t *excepts;
    size_t n_except = extract_list(&pn_excepts, RULE_try_stmt_except_list, &excepts);
    if (KY_PARSE_NODE_IS_NULL(pn_finally)) {
        compile_try_except(comp, pn_body, n_except, excepts, pn_else);
    } else {
        compile_try_finally(comp, pn_body, n_except, excepts, pn_else, pns_of(pn_finally)->nodes[0]);
    }
}

// Opens one context manager and recurses for the others, so "with a, b" behaves as b nested in a,
// and b is closed first. The body is compiled at the innermost level.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, ky_parse_node_t *items, ky_parse_node_t pn_body) {
    ky_cstack_check();
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    emit_t *emit = comp->emit;
    uint16_t l_cleanup = comp_next_label(comp);
    if (KY_PARSE_NODE_IS_STRUCT_KIND(items[0], RULE_with_item)) {
        ky_parse_node_struct_t *item = pns_of(items[0]);
        compile_node(comp, item->nodes[0]);
        compile_increase_except_level(comp, l_cleanup, KY_EMIT_SETUP_BLOCK_WITH);
        // The target is assigned after the block is open, so an error during the assignment still
        // reaches the cleanup of this manager.
        c_assign(comp, item->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        compile_increase_except_level(comp, l_cleanup, KY_EMIT_SETUP_BLOCK_WITH);
        ky_emit_bc_pop_top(emit);
    }
    compile_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    // None marks a normal end of the body. An exception enters at l_cleanup instead, and both
    // paths share the cleanup instruction.
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_label_assign(emit, l_cleanup);
    ky_emit_bc_with_cleanup(emit);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    ky_parse_node_t *items;
    size_t n = extract_list(&pns->nodes[0], RULE_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

// The await of an async statement: drive the awaitable on the stack.
static void compile_await_top(compiler_t *comp) {
    // Takes the iterator of the awaitable and delegates to it, with None as the first value sent
    // in. The result of the await replaces the awaitable on the stack.
    ky_emit_bc_get_iter(comp->emit, false);
    ky_emit_bc_load_const_tok(comp->emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_yield(comp->emit, KY_EMIT_YIELD_FROM);
}

static void compile_async_for_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    compile_node(comp, pns->nodes[1]);
    ky_emit_bc_load_method(emit, KY_QSTR___aiter__, false);
    ky_emit_bc_call_method(emit, 0, 0, 0);

    uint16_t l_next = comp_next_label(comp);
    uint16_t l_stop = comp_next_label(comp);
    uint16_t l_reraise = comp_next_label(comp);
    uint16_t l_body = comp_next_label(comp);
    uint16_t l_loop_end = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    // The async iterator is a single stack entry, dropped at l_end: a break
    // goes there, not through the 4-slot iterator drop of a plain for loop.
    loop_state_t saved = start_loop(comp, l_end, l_next);

    // Each round asks the iterator for an item inside an except block, and the end of the
    // iteration is the StopAsyncIteration caught there. The iterator stays on the stack, so it is
    // copied before each call.
    ky_emit_bc_label_assign(emit, l_next);
    compile_increase_except_level(comp, l_stop, KY_EMIT_SETUP_BLOCK_EXCEPT);
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_load_method(emit, KY_QSTR___anext__, false);
    ky_emit_bc_call_method(emit, 0, 0, 0);
    compile_await_top(comp);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    // The block is closed before the body runs. A StopAsyncIteration raised by the body is thus an
    // error of the program and does not end the loop quietly.
    ky_emit_bc_pop_except_jump(emit, l_body);

    ky_emit_bc_label_assign(emit, l_stop);
    ky_emit_bc_start_except_handler(emit);
    // The exception is copied for the match. If it is the end marker, the original is popped and
    // the loop ends; otherwise it is still on the stack at l_reraise, and the end of the block
    // raises it again.
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_load_global(emit, KY_QSTR_StopAsyncIteration, KY_EMIT_IDOP_GLOBAL_GLOBAL);
    ky_emit_bc_binary_op(emit, KY_BINARY_OP_EXCEPTION_MATCH);
    ky_emit_bc_pop_jump_if(emit, false, l_reraise);
    ky_emit_bc_pop_top(emit);
    ky_emit_bc_pop_except_jump(emit, l_loop_end);
    ky_emit_bc_label_assign(emit, l_reraise);
    ky_emit_bc_adjust_stack_size(emit, 1);
    compile_decrease_except_level(comp);
    ky_emit_bc_end_except_handler(emit);

    ky_emit_bc_label_assign(emit, l_body);
    compile_node(comp, pns->nodes[2]);
    ky_emit_bc_jump(emit, l_next);
    end_loop(comp, saved);

    // The regular end runs the else clause and then drops the iterator at l_end. A break jumps to
    // l_end directly, so the iterator is dropped there too but the else is skipped.
    ky_emit_bc_label_assign(emit, l_loop_end);
    compile_node(comp, pns->nodes[3]);
    ky_emit_bc_label_assign(emit, l_end);
    ky_emit_bc_pop_top(emit);
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, ky_parse_node_t *items, ky_parse_node_t pn_body) {
    ky_cstack_check();
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    emit_t *emit = comp->emit;
    uint16_t l_finally = comp_next_label(comp);
    uint16_t l_no_exc = comp_next_label(comp);
    uint16_t l_ret_unwind = comp_next_label(comp);
    uint16_t l_done = comp_next_label(comp);

    ky_parse_node_t pn_target = KY_PARSE_NODE_NULL;
    if (KY_PARSE_NODE_IS_STRUCT_KIND(items[0], RULE_with_item)) {
        compile_node(comp, pns_of(items[0])->nodes[0]);
        pn_target = pns_of(items[0])->nodes[1];
    } else {
        compile_node(comp, items[0]);
    }
    // Keep the context manager for the exit call.
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_load_method(emit, KY_QSTR___aenter__, false);
    ky_emit_bc_call_method(emit, 0, 0, 0);
    compile_await_top(comp);
    // The awaited result of __aenter__ goes to the target or is dropped. Either way the copied
    // manager is left on top, which is the state the finally block starts from.
    if (KY_PARSE_NODE_IS_NULL(pn_target)) {
        ky_emit_bc_pop_top(emit);
    } else {
        c_assign(comp, pn_target, ASSIGN_STORE);
    }

    compile_increase_except_level(comp, l_finally, KY_EMIT_SETUP_BLOCK_FINALLY);
    ky_emit_bc_adjust_stack_size(emit, 3);
    // The remaining managers are nested inside this one, so they are exited before it.
    compile_async_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    ky_emit_bc_adjust_stack_size(emit, -3);

    // Fall-through ends with None under the manager; the finally handler
    // finds the manager under an exception or an unwind marker.
    ky_emit_bc_async_with_setup_finally(emit, l_no_exc, l_finally);
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_load_global(emit, KY_QSTR_BaseException, KY_EMIT_IDOP_GLOBAL_GLOBAL);
    ky_emit_bc_binary_op(emit, KY_BINARY_OP_EXCEPTION_MATCH);
    ky_emit_bc_pop_jump_if(emit, false, l_ret_unwind);

    // An exception: (manager, exc) -> await manager.__aexit__(type, exc, None).
    ky_emit_bc_dup_top(emit);
    // From manager, exc, exc the two rotations make exc, exc, manager. One exception stays at the
    // bottom for the end of the block, the other becomes an argument, and the manager is consumed
    // by the method load.
    ky_emit_bc_rot_three(emit);
    ky_emit_bc_rot_two(emit);
    ky_emit_bc_load_method(emit, KY_QSTR___aexit__, false);
    // The method load leaves two entries above the exception. Two rotations lift the exception
    // over both, and the steps after them insert its class below it, which gives the argument
    // order type, exc, None.
    ky_emit_bc_rot_three(emit);
    ky_emit_bc_rot_three(emit);
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_attr(emit, KY_QSTR___class__, KY_EMIT_ATTR_LOAD);
    ky_emit_bc_rot_two(emit);
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_call_method(emit, 3, 0, 0);
    compile_await_top(comp);
    // A true result swallows the exception.
    ky_emit_bc_pop_jump_if(emit, false, l_done);
    // Replaces the exception by None, so the end of the block sees a normal completion. When the
    // result is false, the jump above leaves the exception there to be raised again.
    ky_emit_bc_pop_top(emit);
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_jump(emit, l_done);

    // A return or jump passing through: put the manager on top.
    ky_emit_bc_label_assign(emit, l_ret_unwind);
    ky_emit_bc_adjust_stack_size(emit, 2);
    // Two rotations turn manager, x, y into x, y, manager. The two entries describing the
    // interrupted return or jump stay below and are used by the end of the block once __aexit__
    // has been awaited.
    ky_emit_bc_rot_three(emit);
    ky_emit_bc_rot_three(emit);

    // No exception: await manager.__aexit__(None, None, None).
    ky_emit_bc_label_assign(emit, l_no_exc);
    // Reached both by normal completion and by a passing return or jump, in each case with the
    // manager on top. The result of the call is dropped, since there is no exception it could
    // suppress.
    ky_emit_bc_load_method(emit, KY_QSTR___aexit__, false);
    ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_dup_top(emit);
    ky_emit_bc_call_method(emit, 3, 0, 0);
    compile_await_top(comp);
    ky_emit_bc_pop_top(emit);
    ky_emit_bc_adjust_stack_size(emit, -1);

    ky_emit_bc_label_assign(emit, l_done);
    compile_decrease_except_level(comp);
}

static void compile_async_stmt(compiler_t *comp, ky_parse_node_struct_t *pns) {
    // An async def is compiled like a def with extra flags. For the other two forms, the scope's
    // flags decide whether awaiting is possible at this point.
    ky_parse_node_struct_t *inner = pns_of(pns->nodes[0]);
    uint32_t kind = pns_kind(inner);
    if (kind == RULE_funcdef) {
        qstr name = compile_funcdef_helper(comp, inner, comp->scope_cur->emit_options, ASYNC_DEF_FLAGS);
        compile_store_id(comp, name);
        return;
    }
    if (!(comp->scope_cur->scope_flags & KY_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, ky_parse_node_t(pns), "async for/with outside async function");
        return;
    }
    if (kind == RULE_for_stmt) {
        compile_async_for_stmt(comp, inner);
    } else {
        KY_ASSERT(kind == RULE_with_stmt);
        ky_parse_node_t *items;
        size_t n = extract_list(&inner->nodes[0], RULE_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, inner->nodes[1]);
    }
}

// ---------------------------------------------------------------------------
// Dispatch.

// A rule the table has no function for: only a tree the compiler does not
// understand gets here.
static void compile_unknown_rule(compiler_t *comp, ky_parse_node_struct_t *pns) {
    compile_syntax_error(comp, ky_parse_node_t(pns), "invalid syntax");
}

// Maps a grammar rule to its handler. It is evaluated at build time to fill the table, so a new
// rule needs a case here; without one it ends up as a syntax error.
static constexpr compile_function_t make_compile_table_entry(uint32_t rule) {
    switch (rule) {
        case RULE_file_input:
        case RULE_file_input_2:
        case RULE_simple_stmt_2:
        case RULE_pass_stmt:
        case RULE_suite_block_stmts: return compile_generic_all_nodes;
        case RULE_decorated: return compile_decorated;
        case RULE_funcdef: return compile_funcdef;
        case RULE_expr_stmt: return compile_expr_stmt;
        case RULE_testlist_star_expr:
        case RULE_subscriptlist:
        case RULE_testlist: return compile_generic_tuple;
        case RULE_del_stmt: return compile_del_stmt;
        case RULE_break_stmt:
        case RULE_continue_stmt: return compile_break_continue;
        case RULE_return_stmt: return compile_return_stmt;
        case RULE_yield_stmt: return compile_yield_stmt;
        case RULE_raise_stmt: return compile_raise_stmt;
        case RULE_import_name: return compile_import_name;
        case RULE_import_from: return compile_import_from;
        case RULE_global_stmt:
        case RULE_nonlocal_stmt: return compile_global_nonlocal_stmt;
        case RULE_assert_stmt: return compile_assert_stmt;
        case RULE_async_stmt: return compile_async_stmt;
        case RULE_if_stmt: return compile_if_stmt;
        case RULE_while_stmt: return compile_while_stmt;
        case RULE_for_stmt: return compile_for_stmt;
        case RULE_try_stmt: return compile_try_stmt;
        case RULE_with_stmt: return compile_with_stmt;
        case RULE_namedexpr_test: return compile_namedexpr_test;
        case RULE_test_if_expr: return compile_test_if_expr;
        case RULE_lambdef:
        case RULE_lambdef_nocond: return compile_lambdef;
        case RULE_or_test:
        case RULE_and_test: return compile_or_and_test;
        case RULE_not_test_2: return compile_not_test_2;
        case RULE_comparison: return compile_comparison;
        case RULE_star_expr: return compile_star_expr;
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr: return compile_binary_op;
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term: return compile_term;
        case RULE_factor_2: return compile_factor_2;
        case RULE_power: return compile_power;
        case RULE_atom_expr_await: return compile_atom_expr_await;
        case RULE_atom_expr_normal: return compile_atom_expr_normal;
        case RULE_atom_paren: return compile_atom_paren;
        case RULE_atom_bracket: return compile_atom_bracket;
        case RULE_atom_brace: return compile_atom_brace;
        case RULE_trailer_paren: return compile_trailer_paren;
        case RULE_trailer_bracket: return compile_trailer_bracket;
        case RULE_trailer_period: return compile_trailer_period;
        case RULE_subscript_2:
        case RULE_subscript_3: return compile_subscript;
        case RULE_dictorsetmaker_item: return compile_dictorsetmaker_item;
        case RULE_classdef: return compile_classdef;
        case RULE_yield_expr: return compile_yield_expr;
        case RULE_const_object: return compile_const_object;
        default: return compile_unknown_rule;
    }
}

struct compile_table_t {
    // The highest rule number is itself a valid index, hence the extra element. The loop that
    // fills the table and the range check in compile_node use the same inclusive limit.
    compile_function_t fun[KY_PARSE_RULE_NUM_COMPILED + 1];
};

static constexpr compile_table_t make_compile_table() {
    compile_table_t t{};
    for (uint32_t i = 0; i <= KY_PARSE_RULE_NUM_COMPILED; i++) {
        t.fun[i] = make_compile_table_entry(i);
    }
    return t;
}

static constexpr compile_table_t compile_table = make_compile_table();

void compile_node(compiler_t *comp, ky_parse_node_t pn) {
    // Deeply nested source recurses through here: a program nested deeper
    // than the machine stack allows ends in RuntimeError, never an overrun.
    ky_cstack_check();
    emit_t *emit = comp->emit;
    // An absent optional part of the grammar compiles to nothing, so callers can pass an else
    // clause or a base list without testing for it.
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    // The tests narrow the node down step by step. What is neither null, nor a small integer, nor
    // another leaf is a struct node, and only then may it be read through pns_of.
    if (KY_PARSE_NODE_IS_SMALL_INT(pn)) {
        ky_emit_bc_load_const_small_int(emit, KY_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (KY_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = KY_PARSE_NODE_LEAF_ARG(pn);
        switch (KY_PARSE_NODE_LEAF_KIND(pn)) {
            case KY_PARSE_NODE_ID: compile_load_id(comp, (qstr)arg); return;
            case KY_PARSE_NODE_STRING: ky_emit_bc_load_const_str(emit, (qstr)arg); return;
            default:
                switch (arg) {
                    case KY_TOKEN_KW_FALSE:
                    case KY_TOKEN_KW_NONE:
                    case KY_TOKEN_KW_TRUE:
                    case KY_TOKEN_ELLIPSIS: ky_emit_bc_load_const_tok(emit, (int)arg); return;
                    case KY_TOKEN_NEWLINE: return;
                    default:
                        // No other token stands for a value.
                        compile_syntax_error(comp, pn, "invalid syntax");
                        return;
                }
        }
    }
    ky_parse_node_struct_t *pns = pns_of(pn);
    // Remembered for errors that the emitter raises by a non-local exit, when no parse node is at
    // hand to give the line.
    comp->cur_line = pns->source_line;
    ky_emit_bc_set_source_line(emit, pns->source_line);
    uint32_t kind = pns_kind(pns);
    if (kind > KY_PARSE_RULE_NUM_COMPILED) {
        // Only reachable through a tree the compiler does not understand.
        compile_syntax_error(comp, pn, "invalid syntax");
        return;
    }
    compile_table.fun[kind](comp, pns);
}

// ---------------------------------------------------------------------------
// Scopes, pass by pass.

static void compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    // Runs one pass over one scope. The labels, levels and loop targets start afresh, so that the
    // passes over a scope hand out identical label numbers and nothing leaks in from the scope
    // compiled before.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->cur_line = 0;
    comp->cur_except_level = 0;
    comp->break_label = COMP_LABEL_NONE;
    comp->continue_label = COMP_LABEL_NONE;
    emit_t *emit = comp->emit;
    ky_emit_bc_start_pass(emit, pass, scope);

    switch (scope->kind) {
        case SCOPE_MODULE: {
            ky_parse_node_t pn = scope->pn;
            // An expression compiled for evaluation returns its value. Any other module code
            // returns None.
            if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_eval_input)) {
                compile_node(comp, pns_of(pn)->nodes[0]);
                ky_emit_bc_return_value(emit);
            } else {
                compile_node(comp, pn);
                ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
                ky_emit_bc_return_value(emit);
            }
            break;
        }
        case SCOPE_FUNCTION: {
            ky_parse_node_struct_t *pns = pns_of(scope->pn);
            if (pass == KY_PASS_SCOPE) {
                // Parameters are declared before the body is visited, so they come first in the
                // identifier table and uses in the body find them as locals.
                compile_scope_func_lambda_param(comp, pns->nodes[1], RULE_typedargslist_name,
                                                RULE_typedargslist_star, RULE_typedargslist_dbl_star);
            }
            compile_node(comp, pns->nodes[3]);
            // Emitted even after an explicit return, because the end of the body may be reachable
            // by another path.
            ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            ky_emit_bc_return_value(emit);
            break;
        }
        case SCOPE_LAMBDA: {
            ky_parse_node_struct_t *pns = pns_of(scope->pn);
            comp->cur_line = pns->source_line;
            ky_emit_bc_set_source_line(emit, pns->source_line);
            if (pass == KY_PASS_SCOPE) {
                compile_scope_func_lambda_param(comp, pns->nodes[0], RULE_varargslist_name, RULE_varargslist_star,
                                                RULE_varargslist_dbl_star);
            }
            compile_node(comp, pns->nodes[1]);
            if (scope->scope_flags & KY_SCOPE_FLAG_GENERATOR) {
                // lambda: (yield): a generator function returns None.
                ky_emit_bc_pop_top(emit);
                ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            }
            ky_emit_bc_return_value(emit);
            break;
        }
        case SCOPE_CLASS: {
            ky_parse_node_struct_t *pns = pns_of(scope->pn);
            if (pass == KY_PASS_SCOPE) {
                // Registers __class__ so that methods can close over it. If one does, the entry
                // turns into a cell, which the end of the class body tests for.
                scope_find_or_add_id(scope, KY_QSTR___class__, ID_INFO_KIND_LOCAL);
            }
            // The body starts by setting __module__ and __qualname__ in the class namespace,
            // before any statement of the source, so the source may overwrite them.
            compile_load_id(comp, KY_QSTR___name__);
            compile_store_id(comp, KY_QSTR___module__);
            ky_emit_bc_load_const_str(emit, scope->simple_name);
            compile_store_id(comp, KY_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            id_info_t *id = scope_find(scope, KY_QSTR___class__);
            // The body's return value is the __class__ cell if some method captured it, and None
            // otherwise.
            if (id == nullptr || id->kind != ID_INFO_KIND_CELL) {
                ky_emit_bc_load_const_tok(emit, KY_TOKEN_KW_NONE);
            } else {
                // The class builder fills the cell with the new class.
                ky_emit_bc_load_local(emit, KY_QSTR___class__, id->local_num, KY_EMIT_IDOP_LOCAL_FAST);
            }
            ky_emit_bc_return_value(emit);
            break;
        }
        default:
            compile_scope_comprehension(comp, scope);
            break;
    }
}

// Runs the emit pass of a scope until its jump sizes have settled.
static void compile_scope_emit(compiler_t *comp, scope_t *scope) {
    // The size of a jump depends on the distance it covers, and that distance depends on the sizes
    // of other jumps. The pass is repeated until the emitter reports that nothing moved; an error
    // also ends the loop.
    for (;;) {
        compile_scope(comp, scope, KY_PASS_EMIT);
        KY_ASSERT(comp->compile_error != KY_OBJ_NULL || comp->cur_except_level == 0);
        if (comp->compile_error != KY_OBJ_NULL || ky_emit_bc_end_pass(comp->emit)) {
            return;
        }
    }
}

// A pass that must end with no open exception block.
static bool compile_scope_pass(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    compile_scope(comp, scope, pass);
    // The error test comes before the assertion because compile_try_except and compile_try_finally
    // can return with a block still open after an error.
    if (comp->compile_error != KY_OBJ_NULL) {
        return false;
    }
    KY_ASSERT(comp->cur_except_level == 0);
    ky_emit_bc_end_pass(comp->emit);
    return true;
}

static void compile_all_scopes(compiler_t *comp) {
    // The scope pass: the list grows as nested scopes are found, each after
    // its parent, so a parent's identifiers are complete before its
    // children look for variables to close over.
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        if (!compile_scope_pass(comp, s, KY_PASS_SCOPE)) {
            return;
        }
        for (size_t i = 0; i < s->id_info_len; i++) {
            // Done after the whole scope has been seen, since an assignment further down can still
            // make a name local. The names left as implicit globals are those that may belong to
            // an enclosing function.
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }

    // Slots are assigned only when the scope pass has finished for the whole list, because a
    // nested function can still turn a local of its parent into a cell.
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        if (!scope_compute_things(s)) {
            // The current scope is still the last one compiled, so it is set to the failing one;
            // the traceback takes its block name and fallback line from there.
            comp->scope_cur = s;
            compile_syntax_error(comp, s->pn, "too many locals");
            return;
        }
    }

    // One label table serves the scopes in turn, so it is sized for the scope that needs the most
    // labels.
    ky_emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        // The order matters: the emit pass writes into space whose size the two measuring passes
        // have established.
        if (!compile_scope_pass(comp, s, KY_PASS_STACK_SIZE) || !compile_scope_pass(comp, s, KY_PASS_CODE_SIZE)) {
            return;
        }
        compile_scope_emit(comp, s);
        if (comp->compile_error != KY_OBJ_NULL) {
            return;
        }
    }
}

static void compile_free_scopes(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // The link has to be read before the scope that holds it is freed.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
}

// The traceback entry of a compile error: the source file, the line of the
// offending node (or of the scope) and the scope's name.
static void compile_add_traceback(compiler_t *comp, ky_obj_t exc, qstr source_file) {
    size_t line = comp->compile_error_line;
    qstr block = KY_QSTR__lt_module_gt_;
    if (comp->scope_cur != nullptr) {
        // Used when no node gave a line: the line of the statement that opened the scope is the
        // best one known. If that is missing as well, the line stays 0.
        if (line == 0 && KY_PARSE_NODE_IS_STRUCT(comp->scope_cur->pn)) {
            line = pns_of(comp->scope_cur->pn)->source_line;
        }
        block = comp->scope_cur->simple_name;
    }
    ky_obj_exception_add_traceback(exc, source_file, line, block);
}

ky_raw_code_t *ky_compile_to_raw_code(ky_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      ky_module_context_t *context) {
    // The context is overwritten completely, so it must not hold anything the caller still needs.
    // The module globals are those of the running thread at this moment.
    memset(context, 0, sizeof(*context));
    context->module.globals = KY_STATE_THREAD(dict_globals);

    compiler_t comp;
    memset(&comp, 0, sizeof(comp));
    comp.is_repl = is_repl;
    comp.break_label = COMP_LABEL_NONE;
    comp.continue_label = COMP_LABEL_NONE;
    ky_emit_common_t emit_common;
    // Cleared before the protected part because the cleanup below runs even when the
    // initialisation itself fails halfway. For the same reason comp.emit starts as null and is
    // tested before it is freed.
    memset(&emit_common, 0, sizeof(emit_common));
    comp.emit_common = &emit_common;

    // Assigned after nlr_push, which can return a second time like setjmp; volatile keeps the
    // variable in memory rather than in a register that the jump would restore.
    ky_raw_code_t *volatile raw_code = nullptr;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_emit_common_init(&emit_common, source_file, ky_get_optimise_level());
        scope_t *module_scope = scope_new_and_link(&comp, SCOPE_MODULE, parse_tree->root, 0);
        comp.emit = ky_emit_bc_new(&emit_common);
        compile_all_scopes(&comp);
        if (comp.compile_error == KY_OBJ_NULL) {
            ky_emit_common_build_tables(&emit_common, &context->constants);
            // Read out before the scopes are freed below.
            raw_code = module_scope->raw_code;
        } else {
            compile_add_traceback(&comp, comp.compile_error, source_file);
        }
        nlr_pop();
    } else {
        // The emitter's operand checks and running out of memory leave by a
        // non-local exit: tidy up as for a compile error, then pass it on.
        ky_obj_t exc = (ky_obj_t)nlr.ret_val;
        // A SyntaxError raised by the emitter has no traceback entry for the source yet, so the
        // line of the last node visited is used. Other exceptions, such as MemoryError, are passed
        // on unchanged.
        if (ky_obj_is_exception_instance(exc) &&
            ky_obj_is_subclass_fast(ky_obj_get_type(exc), &ky_type_SyntaxError)) {
            comp.compile_error_line = comp.cur_line;
            compile_add_traceback(&comp, exc, source_file);
        }
        comp.compile_error = exc;
    }

    if (comp.emit != nullptr) {
        ky_emit_bc_free(comp.emit);
    }
    ky_map_deinit(&emit_common.qstr_map);
    // The tree is consumed on success and on failure, so the caller must not use it afterwards.
    // The traceback was added earlier because it reads the line from a node of this tree.
    ky_parse_tree_clear(parse_tree);
    compile_free_scopes(&comp);

    if (comp.compile_error != KY_OBJ_NULL) {
        // Raised only now, outside the protected part and after the cleanup, so both kinds of
        // failure release the same things first.
        nlr_raise(comp.compile_error);
    }
    return raw_code;
}

ky_obj_t ky_compile(ky_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    // Allocated on the heap because the returned function is made with this context and outlives
    // the call. Running the function executes the compiled module code.
    ky_module_context_t *context = m_new(ky_module_context_t, 1);
    ky_raw_code_t *rc = ky_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return ky_make_function_from_proto_fun(rc, context, nullptr);
}
