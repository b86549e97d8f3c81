// Scopes and identifier resolution: the scope records, closure detection and
// the numbering of local slots.
#include "py/scope.h"

#include <string.h>

#include "py/bc.h"
#include "py/misc.h"
#include "py/runtime.h"

// Fixed names of the scope kinds, indexed by scope_kind_t; classes and functions are named after their node.
static constexpr uint16_t scope_kind_name[] = {
    KY_QSTR__lt_module_gt_, KY_QSTR_NULL, KY_QSTR__lt_lambda_gt_, KY_QSTR__lt_listcomp_gt_,
    KY_QSTR__lt_dictcomp_gt_, KY_QSTR__lt_setcomp_gt_, KY_QSTR__lt_genexpr_gt_, KY_QSTR_NULL,
};
static_assert(KY_ARRAY_SIZE(scope_kind_name) == SCOPE_FUNCTION + 1);

// The identifier array starts with room for this many records and grows by
// ID_INFO_GROW at a time.
#define ID_INFO_INITIAL (4)
#define ID_INFO_GROW (6)

scope_t *scope_new(scope_kind_t kind, ky_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new(scope_t, 1);
    memset(scope, 0, sizeof(*scope));
    scope->kind = kind;
    scope->pn = pn;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        // The name is the first child of the funcdef or classdef node.
        ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
        scope->simple_name = (uint16_t)KY_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    } else {
        scope->simple_name = scope_kind_name[kind];
    }
    scope->raw_code = ky_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_INITIAL;
    scope->id_info = m_new(id_info_t, ID_INFO_INITIAL);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // The counts are 16 bits wide, and so are the slot numbers.
        if (scope->id_info_alloc > 0xffff - ID_INFO_GROW) {
            ky_raise_msg(&ky_type_SyntaxError, KY_ERROR_TEXT("too many locals"));
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, scope->id_info_alloc + ID_INFO_GROW);
        scope->id_info_alloc += ID_INFO_GROW;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    // Search the enclosing scopes, but not the module: its names are globals.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *owner = scope_find(s, id->qst);
        if (owner == nullptr) {
            continue;
        }
        if (owner->kind == ID_INFO_KIND_LOCAL || owner->kind == ID_INFO_KIND_CELL || owner->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // The scopes in between pass the variable through as a free
            // variable of their own; the owner keeps it in a cell.
            for (scope_t *s2 = scope->parent; s2 != s; s2 = s2->parent) {
                scope_find_or_add_id(s2, id->qst, ID_INFO_KIND_FREE);
            }
            if (owner->kind == ID_INFO_KIND_LOCAL) {
                owner->kind = ID_INFO_KIND_CELL;
            }
        }
        // Any other kind (a class body's assigned name, a global) ends the
        // search: the name stays global here.
        return;
    }
}

bool scope_compute_things(scope_t *scope) {
    id_info_t *ids = scope->id_info;
    size_t n = scope->id_info_len;

    // Put *name after the keyword-only parameters (but before **name): swap
    // it with the last plain parameter that follows it.
    if (scope->scope_flags & KY_SCOPE_FLAG_VARARGS) {
        id_info_t *last_plain = nullptr;
        for (size_t i = n; i-- > 0;) {
            id_info_t *id = &ids[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_plain != nullptr) {
                    id_info_t tmp = *id;
                    *id = *last_plain;
                    *last_plain = tmp;
                }
                break;
            }
            if (last_plain == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                last_plain = id;
            }
        }
    }

    // Parameters and plain locals first, in order of appearance. Counting is
    // done in a wide type: the slot fields are 16 bits.
    size_t num_locals = 0;
    bool function_like = scope_is_function_like(scope->kind);
    for (size_t i = 0; i < n; i++) {
        id_info_t *id = &ids[i];
        if (scope->kind == SCOPE_CLASS && id->qst == KY_QSTR___class__) {
            // Only numbered when it became a cell (below).
            continue;
        }
        if (function_like && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }

    // Then the cells that are not parameters.
    for (size_t i = 0; i < n; i++) {
        id_info_t *id = &ids[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }

    // Free variables take the first slots, in the order of the parent's
    // cells and free variables, and are passed like leading positional
    // arguments (the closure supplies them).
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        scope_t *parent = scope->parent;
        for (size_t i = 0; i < parent->id_info_len; i++) {
            id_info_t *pid = &parent->id_info[i];
            if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < n; j++) {
                id_info_t *id = &ids[j];
                if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                    id->local_num = (uint16_t)num_free++;
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < n; i++) {
                id_info_t *id = &ids[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = (uint16_t)(id->local_num + num_free);
                }
            }
        }
    }

    size_t num_pos_args = scope->num_pos_args + num_free;
    num_locals += num_free;
    if (num_locals > 0xffff || num_pos_args > 0xffff) {
        return false;
    }
    scope->num_pos_args = (uint16_t)num_pos_args;
    scope->num_locals = (uint16_t)num_locals;

    // The cell list of the code block holds one byte per cell.
    for (size_t i = 0; i < n; i++) {
        if (ids[i].kind == ID_INFO_KIND_CELL && ids[i].local_num > 255) {
            return false;
        }
    }
    return true;
}

id_info_t *ky_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_is_function_like(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}
