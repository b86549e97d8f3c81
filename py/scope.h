// Scopes and identifier resolution.
//
// Every module, class body, function, lambda and comprehension is compiled as
// a scope of its own. The compiler's first pass records every identifier a
// scope loads, stores, deletes, declares or takes as a parameter; afterwards
// each identifier is decided to be a fast local, a cell (a local captured by
// an inner scope), a free variable (taken from an enclosing function), an
// explicit global or a name looked up at run time, and the locals, cells and
// free variables are numbered into the function's slots.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/parse.h"
#include "py/qstr.h"

struct ky_raw_code_t;

// Scope kinds. LAMBDA and above have fast locals ("function-like"); the four
// comprehension kinds lie between LIST_COMP and GEN_EXPR.
enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

constexpr bool scope_is_function_like(scope_kind_t k) { return k >= SCOPE_LAMBDA; }
constexpr bool scope_is_comprehension(scope_kind_t k) { return k >= SCOPE_LIST_COMP && k <= SCOPE_GEN_EXPR; }

// Identifier kinds.
enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    // Only loaded: resolved by name at run time.
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    // Assigned in a module or class body: resolved by name.
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    // Declared global, or an implicit global of a function-like scope once
    // the locals are numbered.
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    // A local captured by an inner scope.
    ID_INFO_KIND_CELL = 5,
    // A variable of an enclosing function captured by this scope.
    ID_INFO_KIND_FREE = 6,
};

// Identifier flags.
enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

// Scope flags; the low five bits are stored in the bytecode prelude.
enum : uint16_t {
    KY_SCOPE_FLAG_GENERATOR = 0x01,
    KY_SCOPE_FLAG_VARKEYWORDS = 0x02,
    KY_SCOPE_FLAG_VARARGS = 0x04,
    KY_SCOPE_FLAG_DEFKWARGS = 0x08,
    KY_SCOPE_FLAG_ASYNC = 0x10,
};

// Compiler passes. Identifiers are collected only in the scope pass.
enum pass_kind_t : uint8_t {
    KY_PASS_SCOPE = 1,
    KY_PASS_STACK_SIZE = 2,
    KY_PASS_CODE_SIZE = 3,
    KY_PASS_EMIT = 4,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    // Slot number of a local, cell or free variable.
    uint16_t local_num;
    qstr qst;
};

// One record per scope, on the heap; freed when compilation ends.
struct scope_t {
    scope_kind_t kind;
    // The lexically enclosing scope; null for the module.
    scope_t *parent;
    // The next scope in the compiler's list, in creation order.
    scope_t *next;
    // The node the scope compiles: the module root, a funcdef, classdef or
    // lambdef node, or the comprehension node.
    ky_parse_node_t pn;
    // Allocated empty with the scope, filled by the emitter.
    ky_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    // Positional parameters, plus the free variables once numbered.
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    // Local slots: parameters, locals, cells and free variables.
    uint16_t num_locals;
    // Maximum value-stack depth, from the emitter.
    uint16_t stack_size;
    // Maximum nesting of exception handlers.
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    // Identifiers in the order they first appeared.
    id_info_t *id_info;
};

// A zero-filled scope of the given kind for node pn, with a fresh empty raw
// code and room for four identifiers. Functions and classes are named after
// their node; the other kinds get their fixed names ("<module>", ...).
scope_t *scope_new(scope_kind_t kind, ky_parse_node_t pn, uint16_t emit_options);
// Frees the identifier array and the record.
void scope_free(scope_t *scope);
// The identifier record of qst, or null.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The identifier record of qst; when absent a new one with the given kind,
// no flags and slot 0 is appended. Raises SyntaxError "too many locals" when
// the scope would hold more identifiers than the record can count.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind);
// The record of qst in the outermost (module) scope, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Closure detection for an implicit global: when an enclosing function binds
// the name, it becomes free here (and passes through the scopes between),
// and the owner's local becomes a cell.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Numbers the locals, cells and free variables of a scope whose first pass
// (and its parent's) is complete. Returns false when a cell would not fit
// the one-byte cell list (slot number above 255).
bool scope_compute_things(scope_t *scope);

// Marks qst as assigned in scope: an unknown or still implicit-global name
// becomes implicit-global-assigned in a module or class body and local in a
// function-like scope. Returns its record.
id_info_t *ky_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
