// Generators and coroutines. Calling a generator function makes an instance
// that owns the function's whole activation record in the heap; every next,
// send, throw or close resumes the interpreter loop on that record. The
// delegation protocol (ky_resume) lets yield from and await hand the same
// operations on to any iterator.
#include "py/bc.h"
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// The exception close() throws into a generator, re-initialised on each use
// so that closing needs no allocation.
static ky_obj_exception_t gen_exit_exc;

// ---------------------------------------------------------------------------
// Generator functions.

static ky_obj_t gen_wrap_make_instance(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args,
                                       const ky_obj_type_t *instance_type) {
    // Both function types come through here and differ only in the instance type passed in. The
    // arguments are bound at the call, but none of the body runs until the first resumption.
    ky_obj_fun_bc_t *fun = ky_obj_to_ptr<ky_obj_fun_bc_t>(self_in);
    ky_bytecode_signature_t sig;
    // The signature has to be decoded first, because the size of the record depends on its state
    // and exception stack counts.
    ky_bc_decode_signature(fun->bytecode, &sig);
    // The record outlives the call, so it lives in the heap.
    ky_obj_gen_instance_t *o = (ky_obj_gen_instance_t *)ky_obj_malloc_helper(
        offsetof(ky_obj_gen_instance_t, code_state) + ky_code_state_size(sig.n_state, sig.n_exc_stack),
        instance_type);
    // None marks the instance idle. Leaving null here would make the first resumption report that
    // the generator is already executing.
    o->pend_exc = ky_const_none;
    o->code_state.fun_bc = fun;
    o->code_state.n_state = (uint16_t)sig.n_state;
    o->code_state.old_globals = nullptr;
    o->code_state.prev = nullptr;
    ky_setup_code_state(&o->code_state, n_args, n_kw, args);
    return ky_obj_from_ptr(o);
}

static ky_obj_t gen_wrap_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    return gen_wrap_make_instance(self_in, n_args, n_kw, args, &ky_type_gen_instance);
}

static ky_obj_t coro_wrap_call(ky_obj_t self_in, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    return gen_wrap_make_instance(self_in, n_args, n_kw, args, &ky_type_coro_instance);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_gen_wrap, KY_QSTR_generator, KY_TYPE_FLAG_BINDS_SELF,
    KY_SLOT(call, gen_wrap_call), KY_SLOT(attr, ky_obj_fun_bc_attr));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_coro_wrap, KY_QSTR_coroutine, KY_TYPE_FLAG_BINDS_SELF,
    KY_SLOT(call, coro_wrap_call), KY_SLOT(attr, ky_obj_fun_bc_attr));

// ---------------------------------------------------------------------------
// Instances.

static bool is_gen_instance(ky_obj_t o) {
    // These are exact type tests. The two instance types share one record layout, so ky_resume can
    // treat them alike.
    return ky_obj_is_type(o, &ky_type_gen_instance) || ky_obj_is_type(o, &ky_type_coro_instance);
}

ky_vm_return_kind_t ky_obj_gen_resume(ky_obj_t self_in, ky_obj_t send_value, ky_obj_t throw_value, ky_obj_t *ret) {
    // Delegating generators nest on the C stack: each level of yield from goes through this
    // function and the interpreter loop again. A deep chain must be stopped here before the stack
    // runs out.
    ky_cstack_check();
    ky_obj_gen_instance_t *self = ky_obj_to_ptr<ky_obj_gen_instance_t>(self_in);
    ky_code_state_t *cs = &self->code_state;
    // This test comes before the one on pend_exc, so a finished generator gives None whatever was
    // sent, thrown or queued.
    if (cs->ip == nullptr) {
        // Finished: every further resumption returns at once.
        *ret = ky_const_none;
        return KY_VM_RETURN_NORMAL;
    }
    // pend_exc is null only while the loop runs on this record. A generator that resumes itself,
    // directly or through other calls, is refused here instead of re-entering a record in use.
    if (self->pend_exc == KY_OBJ_NULL) {
        ky_raise_ValueError(KY_ERROR_TEXT("generator already executing"));
    }
    // A stack pointer one below state[0] means the value stack is empty. No yield expression is
    // waiting, so a sent value would have no slot to go into, and only None is accepted.
    if (cs->sp == &cs->state[0] - 1) {
        if (send_value != ky_const_none) {
            ky_raise_TypeError(KY_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        // The value of the paused yield expression.
        *cs->sp = send_value;
    }
    // An exception queued by pend_throw goes ahead of throw_value. With neither present the loop
    // gets null and simply continues.
    ky_obj_t inject = self->pend_exc != ky_const_none ? self->pend_exc : throw_value;
    // From here until the loop returns the instance counts as running, so each check that could
    // raise has to come before this line.
    self->pend_exc = KY_OBJ_NULL;

    // The body looks up names in the globals of its own module, not in those of whoever resumes
    // it. The caller's are saved at each resumption, as different modules may resume the same
    // generator.
    cs->old_globals = ky_globals_get();
    ky_globals_set(cs->fun_bc->context->module.globals);
    // The loop reports an exception as a return kind instead of unwinding past this frame. The
    // globals and the idle mark below are therefore restored after a yield, a return and an
    // exception alike.
    ky_vm_return_kind_t kind = ky_execute_bytecode(cs, inject);
    ky_globals_set(cs->old_globals);
    self->pend_exc = ky_const_none;

    switch (kind) {
        // The yielded value is on top of the stack. Its slot is set to None so the record does not
        // keep the object alive, and the same slot takes the next sent value.
        case KY_VM_RETURN_YIELD:
            *ret = *cs->sp;
            *cs->sp = ky_const_none;
            break;
        case KY_VM_RETURN_NORMAL:
            // A null ip is the finished mark tested at the top, in close and here on the exception
            // path too. The body can never be entered again after it is set.
            cs->ip = nullptr;
            *ret = *cs->sp;
            break;
        default:
            // On an exception the loop leaves the exception object in state[0], not on top of the
            // stack. A StopIteration that escapes the body is replaced by a RuntimeError, since
            // the consumer would otherwise take it for a normal end of iteration.
            cs->ip = nullptr;
            *ret = cs->state[0];
            if (ky_obj_is_exception_instance(*ret) && ky_obj_exception_match(*ret, &ky_type_StopIteration)) {
                *ret = ky_obj_new_exception_msg(&ky_type_RuntimeError,
                                                KY_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// Resumes and turns the result into a value or a raise, the way send() and
// throw() report: a return raises StopIteration carrying the value.
static ky_obj_t gen_resume_and_raise(ky_obj_t self_in, ky_obj_t send_value, ky_obj_t throw_value) {
    ky_obj_t ret;
    switch (ky_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case KY_VM_RETURN_YIELD:
            return ret;
        case KY_VM_RETURN_NORMAL:
            // A plain return gives None, which is passed as null so that the StopIteration carries
            // no argument. "return 5" gives a StopIteration holding 5.
            ky_raise_StopIteration(ret == ky_const_none ? KY_OBJ_NULL : ret);
        default:
            nlr_raise(ret);
    }
}

// Iteration: the stop marker with the return value in stop_iteration_arg.
static ky_obj_t gen_instance_iternext(ky_obj_t self_in) {
    ky_obj_t ret;
    // Unlike send, the end of iteration is reported by a null result, so a for loop finishes
    // without an exception being created or raised.
    switch (ky_obj_gen_resume(self_in, ky_const_none, KY_OBJ_NULL, &ret)) {
        case KY_VM_RETURN_YIELD:
            return ret;
        case KY_VM_RETURN_NORMAL:
            // This is written on every normal end, also when there is no value, so that a value
            // left by an earlier iterator is not picked up.
            KY_STATE_THREAD(stop_iteration_arg) = ret == ky_const_none ? KY_OBJ_NULL : ret;
            return KY_OBJ_NULL;
        default:
            nlr_raise(ret);
    }
}

static ky_obj_t gen_instance_send(ky_obj_t self_in, ky_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, KY_OBJ_NULL);
}
static KY_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(exc) or throw(type, value[, traceback]): the value when given and not
// None, else the first argument.
static ky_obj_t gen_instance_throw(size_t n_args, const ky_obj_t *args) {
    // args[0] is the generator itself, so the first argument of the call is args[1]. A fourth
    // entry, the traceback, is accepted but not used.
    ky_obj_t exc = (n_args > 2 && args[2] != ky_const_none) ? args[2] : args[1];
    // Sending None along with the exception gets past the just-started check, so throw also works
    // on a generator that has not run yet.
    return gen_resume_and_raise(args[0], ky_const_none, exc);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static ky_obj_t gen_instance_close(ky_obj_t self_in) {
    // Closing a finished generator does nothing, so close may be called repeatedly.
    if (ky_obj_to_ptr<ky_obj_gen_instance_t>(self_in)->code_state.ip == nullptr) {
        return ky_const_none;
    }
    ky_obj_exception_initialize0(&gen_exit_exc, &ky_type_GeneratorExit);
    // The exception is static, so the collector cannot see what hangs off it.
    // Give it a traceback record held by this frame: the entries added while
    // it passes through the generator stay reachable from here.
    ky_obj_traceback_t *volatile tb = (ky_obj_traceback_t *)m_malloc_maybe(sizeof(ky_obj_traceback_t));
    if (tb != nullptr) {
        *tb = ky_obj_traceback_t{{&ky_type_traceback}, 0, 0, nullptr};
        // When memory is short tb is null and the close goes ahead without this record. Closing
        // must not depend on an allocation succeeding.
        gen_exit_exc.traceback = tb;
    }
    ky_obj_t ret;
    ky_vm_return_kind_t kind = ky_obj_gen_resume(self_in, ky_const_none, ky_obj_from_ptr(&gen_exit_exc), &ret);
    // Drop what the run attached to the static object.
    ky_obj_exception_initialize0(&gen_exit_exc, &ky_type_GeneratorExit);
    (void)tb;
    // A yield means the body caught the exception and carried on. The generator is then still
    // paused, not finished, and the caller gets a RuntimeError.
    switch (kind) {
        case KY_VM_RETURN_YIELD:
            ky_raise_RuntimeError(KY_ERROR_TEXT("generator ignored GeneratorExit"));
        case KY_VM_RETURN_NORMAL:
            return ky_const_none;
        default:
            // ret may be the static object itself. It was re-initialised above with the same type,
            // so this match still holds. Other exceptions raised during the cleanup go on to the
            // caller.
            if (ky_obj_exception_match(ret, &ky_type_GeneratorExit)) {
                return ky_const_none;
            }
            nlr_raise(ret);
    }
}
static KY_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Queues an exception for the next resumption and returns what was queued before, None if nothing
// was. Passing None therefore cancels a queued exception. The body does not run here.
static ky_obj_t gen_instance_pend_throw(ky_obj_t self_in, ky_obj_t exc) {
    ky_obj_gen_instance_t *self = ky_obj_to_ptr<ky_obj_gen_instance_t>(self_in);
    if (self->pend_exc == KY_OBJ_NULL) {
        ky_raise_ValueError(KY_ERROR_TEXT("generator already executing"));
    }
    ky_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static KY_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

// A coroutine is its own awaitable: the object returned is the one then resumed through ky_resume.
static ky_obj_t coro_instance_await(ky_obj_t self_in) {
    return self_in;
}
static KY_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static void gen_instance_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_gen_instance_t *self = ky_obj_to_ptr<const ky_obj_gen_instance_t>(self_in);
    const char *fmt = ky_obj_is_type(self_in, &ky_type_coro_instance) ? "<coroutine object '%q' at %p>"
                                                                       : "<generator object '%q' at %p>";
    ky_printf(print, fmt, ky_obj_fun_get_name(ky_obj_from_ptr(self->code_state.fun_bc)),
              ky_obj_to_ptr<void>(self_in));
}

static const ky_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_close), KY_ROM_PTR(&gen_instance_close_obj)},
    {KY_ROM_QSTR(KY_QSTR_send), KY_ROM_PTR(&gen_instance_send_obj)},
    {KY_ROM_QSTR(KY_QSTR_throw), KY_ROM_PTR(&gen_instance_throw_obj)},
    {KY_ROM_QSTR(KY_QSTR_pend_throw), KY_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static KY_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const ky_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_close), KY_ROM_PTR(&gen_instance_close_obj)},
    {KY_ROM_QSTR(KY_QSTR_send), KY_ROM_PTR(&gen_instance_send_obj)},
    {KY_ROM_QSTR(KY_QSTR_throw), KY_ROM_PTR(&gen_instance_throw_obj)},
    {KY_ROM_QSTR(KY_QSTR_pend_throw), KY_ROM_PTR(&gen_instance_pend_throw_obj)},
    {KY_ROM_QSTR(KY_QSTR___await__), KY_ROM_PTR(&coro_instance_await_obj)},
};
static KY_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_gen_instance, KY_QSTR_generator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(print, gen_instance_print), KY_SLOT_ITERNEXT(gen_instance_iternext),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&gen_instance_locals_dict)));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_coro_instance, KY_QSTR_coroutine, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT(print, gen_instance_print), KY_SLOT_ITERNEXT(gen_instance_iternext),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&coro_instance_locals_dict)));

// ---------------------------------------------------------------------------
// Delegation.

ky_vm_return_kind_t ky_resume(ky_obj_t obj, ky_obj_t send_value, ky_obj_t throw_value, ky_obj_t *ret) {
    // Generators are resumed directly, which keeps the return value in *ret and avoids raising and
    // catching a StopIteration at each level of delegation.
    if (is_gen_instance(obj)) {
        return ky_obj_gen_resume(obj, send_value, throw_value, ret);
    }
    const ky_obj_type_t *type = ky_obj_get_type(obj);
    // Method, self and one argument: ky_load_method fills the first two entries, and dest[2] holds
    // the value or exception to pass.
    ky_obj_t dest[3];
    if (send_value != KY_OBJ_NULL) {
        // Sending None is the same as asking for the next item, so plain iterators without a send
        // method can be delegated to. Other values need send.
        if (send_value == ky_const_none) {
            // The iter slot can be used for stepping only when it is not a getiter function, since
            // that one makes an iterator instead of advancing it.
            if ((type->flags & KY_TYPE_FLAG_ITER_MASK) != KY_TYPE_FLAG_ITER_IS_GETITER &&
                KY_OBJ_TYPE_HAS_SLOT(type, iter)) {
                ky_obj_t v = ky_iternext_allow_raise(obj);
                if (v != KY_OBJ_NULL) {
                    *ret = v;
                    return KY_VM_RETURN_YIELD;
                }
                // A null item is the end of the iteration. The iterator left its return value in
                // the thread state, and null there stands for None.
                ky_obj_t arg = KY_STATE_THREAD(stop_iteration_arg);
                *ret = arg == KY_OBJ_NULL ? ky_const_none : arg;
                return KY_VM_RETURN_NORMAL;
            }
            ky_load_method_maybe(obj, KY_QSTR___next__, dest);
            if (dest[0] != KY_OBJ_NULL) {
                // A StopIteration it raises ends the delegation in the loop.
                *ret = ky_call_method_n_kw(0, 0, dest);
                return KY_VM_RETURN_YIELD;
            }
        }
        // This is not the "maybe" form of the lookup: an object that offers neither a next step
        // nor send raises here.
        ky_load_method(obj, KY_QSTR_send, dest);
        dest[2] = send_value;
        *ret = ky_call_method_n_kw(1, 0, dest);
        return KY_VM_RETURN_YIELD;
    }
    // GeneratorExit is handed on by calling close, and its return ends the delegation as a normal
    // return. Other exceptions go to throw, whose result counts as a yielded value. Objects
    // lacking the method fall through to the end.
    if (ky_obj_exception_match(throw_value, &ky_type_GeneratorExit)) {
        ky_load_method_maybe(obj, KY_QSTR_close, dest);
        if (dest[0] != KY_OBJ_NULL) {
            *ret = ky_call_method_n_kw(0, 0, dest);
            return KY_VM_RETURN_NORMAL;
        }
    } else {
        ky_load_method_maybe(obj, KY_QSTR_throw, dest);
        if (dest[0] != KY_OBJ_NULL) {
            dest[2] = throw_value;
            *ret = ky_call_method_n_kw(1, 0, dest);
            return KY_VM_RETURN_YIELD;
        }
    }
    // No way to hand the exception on: it is raised here.
    if (ky_obj_exception_match(throw_value, &ky_type_StopIteration)) {
        *ret = ky_obj_new_exception_msg(&ky_type_RuntimeError, KY_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret = ky_make_raise_obj(throw_value);
    }
    return KY_VM_RETURN_EXCEPTION;
}
