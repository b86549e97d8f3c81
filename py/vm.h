// Activation records and the bytecode interpreter loop.
//
// An activation record holds everything one running (or suspended) function
// needs: the function, the saved instruction and stack pointers, the locals
// and value stack in one array of object words, and the exception-block
// stack after it. Ordinary calls place it on the Python stack; generators
// keep it inside the generator object in the heap.
#pragma once

#include "py/bc.h"
#include "py/obj.h"

struct ky_obj_fun_bc_t;
struct ky_obj_dict_t;

// One active try/with block. val_sp is the value-stack position to restore
// when the handler starts; bit 1 of it marks a finally or with block.
struct ky_exc_stack_t {
    const uint8_t *handler;
    ky_obj_t *val_sp;
    ky_obj_t prev_exc;
};

#define KY_EXC_STACK_FINALLY_BIT ((uintptr_t)2)
inline bool ky_exc_stack_is_finally(const ky_exc_stack_t *e) {
    return ((uintptr_t)e->val_sp & KY_EXC_STACK_FINALLY_BIT) != 0;
}
inline ky_obj_t *ky_exc_stack_sp(const ky_exc_stack_t *e) {
    return (ky_obj_t *)((uintptr_t)e->val_sp & ~KY_EXC_STACK_FINALLY_BIT);
}

// The activation record. state[] holds n_state words (local n lives at
// state[n_state - 1 - n], the value stack grows up from state[0]); the
// exception-block stack follows the last word.
struct ky_code_state_t {
    ky_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    ky_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    ky_obj_dict_t *old_globals;
    // The activation that called this one directly from the interpreter
    // loop, which runs both without a machine-stack frame for the call; null
    // for an activation started by ky_execute_bytecode.
    ky_code_state_t *prev;
    ky_obj_t state[];
};

inline ky_exc_stack_t *ky_code_state_exc_stack(ky_code_state_t *cs) {
    return (ky_exc_stack_t *)(cs->state + cs->n_state);
}

inline size_t ky_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(ky_code_state_t) + n_state * sizeof(ky_obj_t) + n_exc_stack * sizeof(ky_exc_stack_t);
}

typedef enum {
    KY_VM_RETURN_NORMAL = 0,
    KY_VM_RETURN_YIELD = 1,
    KY_VM_RETURN_EXCEPTION = 2,
} ky_vm_return_kind_t;

// Runs the activation until it returns, yields or lets an exception escape.
// inject_exc, when not null, is raised at the resume point (or handed to the
// delegate when the activation is suspended in a yield from).
ky_vm_return_kind_t ky_execute_bytecode(ky_code_state_t *code_state, ky_obj_t inject_exc);
