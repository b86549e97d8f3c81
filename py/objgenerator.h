// Generators and coroutines, and the resumption protocol that yield from and
// await use to delegate to any iterator.
#pragma once

#include "py/obj.h"
#include "py/vm.h"

// A generator (or coroutine) instance owns the whole activation record of its
// function. pend_exc is None while idle, null while running, or an exception
// queued by pend_throw. code_state.ip is null once the generator finished.
struct ky_obj_gen_instance_t {
    ky_obj_base_t base;
    ky_obj_t pend_exc;
    ky_code_state_t code_state;
};

// The function types (calling one makes an instance) and the instance types.
extern const ky_obj_type_t ky_type_gen_wrap;
extern const ky_obj_type_t ky_type_coro_wrap;
extern const ky_obj_type_t ky_type_gen_instance;
extern const ky_obj_type_t ky_type_coro_instance;

// Resumes a generator: exactly one of send_value and throw_value is non-null.
// On a yield *ret is the value yielded; on a normal return the returned
// value; on an exception the exception object.
ky_vm_return_kind_t ky_obj_gen_resume(ky_obj_t self_in, ky_obj_t send_value, ky_obj_t throw_value, ky_obj_t *ret);
// The same protocol for any object: generators, iterators, and objects with
// send/throw/close methods.
ky_vm_return_kind_t ky_resume(ky_obj_t obj, ky_obj_t send_value, ky_obj_t throw_value, ky_obj_t *ret);
