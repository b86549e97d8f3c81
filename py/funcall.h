// The common case of calling a bytecode function, inline for the
// interpreter loop: exactly the positional arguments, to a function with
// only positional parameters (at most 7), no cells, and a signature and size
// prelude of at most two bytes each (up to 64 state slots, 4 exception-stack
// entries). Everything else is bound by ky_fun_bc_prepare_call.
#pragma once

#include "py/objfun.h"
#include "py/stackctrl.h"
#include "py/vm.h"

// The activation record with its arguments bound, on the interpreter stack;
// null when the call is not of that kind. The n_extra words at extra (a
// bound method's self, a closure's cells) come before the n_args arguments.
[[gnu::always_inline]] inline ky_code_state_t *ky_fun_bc_prepare_simple_call_with(ky_obj_fun_bc_t *fun, size_t n_extra,
                                                                                   const ky_obj_t *extra,
                                                                                   size_t n_args, size_t n_kw,
                                                                                   const ky_obj_t *args) {
    const uint8_t *code = fun->bytecode;
    const unsigned z = code[0];
    const size_t n_total = n_extra + n_args;
    size_t n_state;
    size_t n_exc;
    const uint8_t *first_op;
    if ((z & 0x83) == n_total && (code[1] & 0x81) == 0 && n_kw == 0) {
        // One byte of each prelude, the most common form: A in bits 0-1.
        n_state = ((z >> 3) & 0xf) + 1;
        n_exc = (z >> 2) & 1;
        first_op = code + 2 + (code[1] >> 1);
    } else {
        const uint8_t *pre = code + 1;
        n_state = ((z >> 3) & 0xf) + 1;
        n_exc = (z >> 2) & 1;
        size_t n_pos = z & 3;
        if (z & 0x80) {
            // The first continuation byte: bits 4-5 are S bits 4-5, bit 2 is
            // A bit 2, bit 1 is E bit 1 (each already in place); bit 3 is K
            // bit 0 and bit 0 D bit 0 (defaults, unused by an exact call).
            const unsigned z1 = *pre++;
            if (z1 & 0x88) {
                return nullptr;
            }
            n_state += z1 & 0x30;
            n_pos |= z1 & 4;
            n_exc |= z1 & 2;
        }
        // The size prelude: 6 bits of the code-information size per byte,
        // and a cell bit that must be clear.
        unsigned sizes = *pre++;
        size_t n_info = (sizes >> 1) & 0x3f;
        if (sizes & 0x80) {
            const unsigned s1 = *pre++;
            sizes = (sizes & 1) | s1;
            n_info |= (size_t)((s1 >> 1) & 0x3f) << 6;
        }
        if ((sizes & 0x81) != 0 || n_kw != 0 || n_total != n_pos) {
            return nullptr;
        }
        first_op = pre + n_info;
    }
    if (n_total > n_state) {
        return nullptr;
    }
    ky_code_state_t *cs = (ky_code_state_t *)ky_pystack_alloc(ky_code_state_size(n_state, n_exc));
    cs->fun_bc = fun;
    cs->ip = first_op;
    cs->sp = &cs->state[0] - 1;
    cs->n_state = (uint16_t)n_state;
    cs->exc_sp_idx = 0;
    cs->prev = nullptr;
    // Locals start unbound. A handful of words: the volatile store keeps the
    // compiler from turning the loop into a call to memset.
    ky_obj_t *p = cs->state;
    ky_obj_t *params = &cs->state[n_state - n_extra - n_args];
    while (p < params) {
        *(volatile ky_obj_t *)p = KY_OBJ_NULL;
        p++;
    }
    // Local i lives at state[n_state - 1 - i].
    for (size_t i = 0; i < n_args; i++) {
        params[n_args - 1 - i] = args[i];
    }
    params += n_args;
    for (size_t i = 0; i < n_extra; i++) {
        params[n_extra - 1 - i] = extra[i];
    }
    return cs;
}

[[gnu::always_inline]] inline ky_code_state_t *ky_fun_bc_prepare_simple_call(ky_obj_fun_bc_t *fun, size_t n_args,
                                                                              size_t n_kw, const ky_obj_t *args) {
    return ky_fun_bc_prepare_simple_call_with(fun, 0, nullptr, n_args, n_kw, args);
}
