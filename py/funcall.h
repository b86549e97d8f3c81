// The common case of calling a bytecode function, inline for the
// interpreter loop: a one-byte signature (no keyword-only parameters,
// defaults, *args or **kwargs), a one-byte size prelude without cells, and
// exactly the positional arguments. Everything else is bound by
// ky_fun_bc_prepare_call.
#pragma once

#include "py/objfun.h"
#include "py/stackctrl.h"
#include "py/vm.h"

// The activation record with its arguments bound, on the interpreter stack;
// null when the call is not of that kind.
[[gnu::always_inline]] inline ky_code_state_t *ky_fun_bc_prepare_simple_call(ky_obj_fun_bc_t *fun, size_t n_args,
                                                                              size_t n_kw, const ky_obj_t *args) {
    const uint8_t *code = fun->bytecode;
    const unsigned z = code[0];
    const unsigned sizes = code[1];
    const size_t n_state = ((z >> 3) & 0xf) + 1;
    if (((z | sizes) & 0x80) != 0 || (sizes & 1) != 0 || n_kw != 0 || n_args != (z & 3) || n_args > n_state) {
        return nullptr;
    }
    ky_code_state_t *cs = (ky_code_state_t *)ky_pystack_alloc(ky_code_state_size(n_state, (z >> 2) & 1));
    cs->fun_bc = fun;
    cs->ip = code + 2 + ((sizes >> 1) & 0x3f);
    cs->sp = &cs->state[0] - 1;
    cs->n_state = (uint16_t)n_state;
    cs->exc_sp_idx = 0;
    cs->prev = nullptr;
    // Locals start unbound. A handful of words: the volatile store keeps the
    // compiler from turning the loop into a call to memset.
    ky_obj_t *p = cs->state;
    ky_obj_t *const params = &cs->state[n_state - n_args];
    while (p < params) {
        *(volatile ky_obj_t *)p = KY_OBJ_NULL;
        p++;
    }
    // Local i lives at state[n_state - 1 - i].
    for (size_t i = 0; i < n_args; i++) {
        params[n_args - 1 - i] = args[i];
    }
    return cs;
}
