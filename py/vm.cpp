// The bytecode interpreter loop.
//
// ky_execute_bytecode runs one activation. It is split in two:
//   - the outer function registers the exception handler, and when something
//     raises it looks for a try/with block of this activation, records the
//     traceback entry and either resumes the loop at the handler or returns
//     the exception;
//   - the inner loop (vm_loop) decodes and runs opcodes, keeping ip and sp in
//     registers. It never registers a handler itself, so nothing it keeps in
//     registers has to survive a non-local exit: everything the outer
//     function needs afterwards (the current opcode, the exception-stack
//     depth, sp where an opcode needs it) is stored in the activation record.
//
// finally blocks, with exits, break/continue and return through them run in
// the same loop without recursion: a marker on the value stack tells the
// END_FINALLY (or WITH_CLEANUP) at the end of the handler what to continue
// with: None (nothing), an exception (raise it again), the small integer -1
// above a return value (a return is passing through) or a non-negative small
// integer n above a destination address (a jump that still has n blocks to
// leave; bit 7 of n says a for-loop iterator is dropped at the end).
#include <string.h>

#include "py/bc.h"
#include "py/bc0.h"
#include "py/funcall.h"
#include "py/kyhal.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"
#include "py/vm.h"
#include "supervisor/background_callback.h"

// Threaded dispatch through a table of label addresses where the compiler
// has them; a switch elsewhere.
#if defined(__GNUC__) && !defined(KY_VM_NO_COMPUTED_GOTO)
#define KY_VM_COMPUTED_GOTO (1)
#else
#define KY_VM_COMPUTED_GOTO (0)
#endif

// Sets and the module system are provided by other parts of the core; until
// they are part of the build, a set display raises NotImplementedError and an
// import raises ImportError instead of the build failing to link.
ky_obj_t ky_obj_new_set(size_t n_args, ky_obj_t *items) __attribute__((weak));
void ky_obj_set_store(ky_obj_t self_in, ky_obj_t item) __attribute__((weak));
ky_obj_t ky_import_name(qstr name, ky_obj_t fromlist, ky_obj_t level) __attribute__((weak));
ky_obj_t ky_import_from(ky_obj_t module, qstr name) __attribute__((weak));

namespace {

[[noreturn]] void raise_unbound_local() {
    ky_raise_msg(&ky_type_NameError, KY_ERROR_TEXT("local variable referenced before assignment"));
}

ky_obj_t new_dict(size_t n) {
    ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
    ky_obj_dict_init(d, n);
    return ky_obj_from_ptr(d);
}

void dict_store(ky_obj_t dict, ky_obj_t key, ky_obj_t value) {
    ky_map_lookup(&ky_obj_to_ptr<ky_obj_dict_t>(dict)->map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

ky_obj_t new_set(size_t n, ky_obj_t *items) {
    if (ky_obj_new_set == nullptr) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("set"));
    }
    return ky_obj_new_set(n, items);
}

void set_store(ky_obj_t set, ky_obj_t item) {
    if (ky_obj_set_store == nullptr) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("set"));
    }
    ky_obj_set_store(set, item);
}

ky_obj_t import_name(qstr name, ky_obj_t fromlist, ky_obj_t level) {
    if (ky_import_name == nullptr) {
        ky_raise_msg_varg(&ky_type_ImportError, KY_ERROR_TEXT("no module named '%q'"), name);
    }
    return ky_import_name(name, fromlist, level);
}

ky_obj_t import_from(ky_obj_t module, qstr name) {
    if (ky_import_from == nullptr) {
        ky_raise_msg_varg(&ky_type_ImportError, KY_ERROR_TEXT("can't import name %q"), name);
    }
    return ky_import_from(module, name);
}

// The exception being handled: the nearest block, from `top` down, whose
// handler runs for an exception.
ky_obj_t handled_exception(ky_exc_stack_t *top, ky_exc_stack_t *base) {
    for (ky_exc_stack_t *e = top; e >= base; --e) {
        if (e->prev_exc != KY_OBJ_NULL) {
            return e->prev_exc;
        }
    }
    return KY_OBJ_NULL;
}

// Between bytecodes, after every jump: let the port run, run the background
// callbacks and raise a pending exception (Ctrl-C, a reload request). With
// nothing pending this is the port's flag check and two loads.
[[gnu::always_inline]] inline void pending_check() {
    ky_hal_switch_point();
    if (background_callback_pending()) {
        background_callback_run_all();
    }
    ky_handle_pending_fast();
}

// Generators the loops are running as entered activations. Only so many are
// nested that way: deeper ones are resumed the general way, whose machine-
// stack check stops a runaway recursion of generators with the usual
// RuntimeError (entered activations use no machine stack, and generators no
// interpreter stack either).
constexpr size_t MAX_ENTERED_GENERATORS = 32;
size_t entered_generators = 0;

// The generator instance that owns an activation record.
inline ky_obj_gen_instance_t *generator_of(ky_code_state_t *cs) {
    return reinterpret_cast<ky_obj_gen_instance_t *>(reinterpret_cast<char *>(cs) -
                                                     offsetof(ky_obj_gen_instance_t, code_state));
}

// Activations the loop enters are calls of plain functions (records on the
// interpreter stack) or generators resumed by a for loop (records in the
// generator instance).
inline bool is_generator_activation(const ky_code_state_t *cs) {
    return cs->fun_bc->base.type != &ky_type_fun_bc;
}

// A generator leaves the loop for good: it is idle and finished.
inline void finish_generator(ky_code_state_t *cs) {
    cs->ip = nullptr;
    cs->prev = nullptr;
    generator_of(cs)->pend_exc = ky_const_none;
    entered_generators--;
}

// A plain bytecode function (not a generator, closure or bound method).
[[gnu::always_inline]] inline bool is_fun_bc(ky_obj_t fun) {
    return ky_obj_is_obj(fun) && ky_obj_to_ptr<const ky_obj_base_t>(fun)->type == &ky_type_fun_bc;
}

// Closures and bound methods pass a few extra words before the arguments;
// calls that need more than this take the general way.
constexpr size_t ENTERED_CALL_MAX_WORDS = 16;

// Calls the loop runs without recursing: a plain bytecode function, or a
// closure or bound method of one, whose extra leading arguments (the cells,
// self) are bound in front of the caller's (copied in front of them first
// when the general binding is needed). Returns the callee's activation with
// its arguments bound, or null for anything else (which is called the
// general way).
[[gnu::noinline]] ky_code_state_t *prepare_wrapped_call(ky_obj_t fun, size_t n_args, size_t n_kw,
                                                         const ky_obj_t *args) {
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(fun)->type;
    const ky_obj_t *extra;
    size_t n_extra;
    ky_obj_t target;
    if (type == &ky_type_closure) {
        const ky_obj_closure_t *c = ky_obj_to_ptr<const ky_obj_closure_t>(fun);
        target = c->fun;
        extra = c->closed;
        n_extra = c->n_closed;
    } else if (type == &ky_type_bound_meth) {
        const ky_obj_bound_meth_t *m = ky_obj_to_ptr<const ky_obj_bound_meth_t>(fun);
        target = m->meth;
        extra = &m->self;
        n_extra = 1;
    } else {
        return nullptr;
    }
    if (!is_fun_bc(target)) {
        return nullptr;
    }
    ky_obj_fun_bc_t *target_fun = ky_obj_to_ptr<ky_obj_fun_bc_t>(target);
    ky_code_state_t *cs = ky_fun_bc_prepare_simple_call_with(target_fun, n_extra, extra, n_args, n_kw, args);
    if (cs != nullptr) {
        return cs;
    }
    size_t n_words = n_args + 2 * n_kw;
    if (n_extra + n_words > ENTERED_CALL_MAX_WORDS) {
        // Bound in place if it can be, else called the general way.
        return ky_fun_bc_prepare_positional_call(target_fun, n_extra, extra, n_args, n_kw, args);
    }
    ky_obj_t all[ENTERED_CALL_MAX_WORDS];
    for (size_t i = 0; i < n_extra; i++) {
        all[i] = extra[i];
    }
    for (size_t i = 0; i < n_words; i++) {
        all[n_extra + i] = args[i];
    }
    return ky_fun_bc_prepare_call_not_simple(target_fun, n_extra + n_args, n_kw, all);
}

[[gnu::always_inline]] inline ky_code_state_t *prepare_entered_call(ky_obj_t fun, size_t n_args, size_t n_kw,
                                                                      const ky_obj_t *args) {
    if (!ky_obj_is_obj(fun)) {
        return nullptr;
    }
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(fun)->type;
    if (type == &ky_type_fun_bc) {
        // The simple binding has been tried (ENTER_IF_SIMPLE_CALL).
        return ky_fun_bc_prepare_call_not_simple(ky_obj_to_ptr<ky_obj_fun_bc_t>(fun), n_args, n_kw, args);
    }
    if (type != &ky_type_closure && type != &ky_type_bound_meth) {
        // Native functions and everything else: the general way.
        return nullptr;
    }
    return prepare_wrapped_call(fun, n_args, n_kw, args);
}

// A generator the loop can resume itself: not running, not finished and
// without an exception queued for it.
[[gnu::always_inline]] inline bool is_idle_generator(ky_obj_t it) {
    if (!ky_obj_is_obj(it) || ky_obj_to_ptr<const ky_obj_base_t>(it)->type != &ky_type_gen_instance) {
        return false;
    }
    const ky_obj_gen_instance_t *gen = ky_obj_to_ptr<const ky_obj_gen_instance_t>(it);
    return gen->pend_exc == ky_const_none && gen->code_state.ip != nullptr;
}

// A call from the loop: an object's call slot is reached directly, the rest
// goes the general way (which also raises for what cannot be called).
[[gnu::always_inline]] inline ky_obj_t call_fast(ky_obj_t fun, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    if (ky_obj_is_obj(fun)) {
        const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(fun)->type;
        if (KY_OBJ_TYPE_HAS_SLOT(type, call)) {
            return KY_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
        }
    }
    return ky_call_function_n_kw(fun, n_args, n_kw, args);
}

// The item of a list or tuple (of exactly those types) at a small-integer
// index inside it, or null for everything else (negative indices, errors,
// other types, subclasses), which takes the general subscript.
[[gnu::always_inline]] inline ky_obj_t *sequence_item_fast(ky_obj_t obj, ky_obj_t index, bool for_store) {
    if (!ky_obj_is_small_int(index) || !ky_obj_is_obj(obj)) {
        return nullptr;
    }
    ky_uint_t i = (ky_uint_t)ky_obj_small_int_value(index);   // negative: huge
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(obj)->type;
    if (type == &ky_type_list) {
        ky_obj_list_t *l = ky_obj_to_ptr<ky_obj_list_t>(obj);
        return i < l->len ? &l->items[i] : nullptr;
    }
    if (type == &ky_type_tuple && !for_store) {
        ky_obj_tuple_t *t = ky_obj_to_ptr<ky_obj_tuple_t>(obj);
        return i < t->len ? &t->items[i] : nullptr;
    }
    return nullptr;
}

// Both words are floats, tested the quick way for the own handlers of the
// binary operations: both have the low bits 10 and lie at or above 0x00800000,
// as every float word does but those of +inf and NaN (which take the
// general way), and no qstr or constant word does.
[[gnu::always_inline]] inline bool finite_float_pair(ky_obj_t lhs, ky_obj_t rhs) {
    return ((lhs | rhs) & 1) == 0 && (lhs & rhs & 2) != 0 && lhs >= 0x00800000u && rhs >= 0x00800000u;
}
static_assert(ky_obj_new_float(-__builtin_inff()) >= 0x00800000u && ky_obj_new_float(__builtin_inff()) < 0x00800000u);

// The truth of a value for a conditional jump: the booleans and small
// integers inline, anything else as ky_obj_is_true decides.
[[gnu::always_inline]] inline bool truth(ky_obj_t v) {
    if (v == ky_const_true) {
        return true;
    }
    if (v == ky_const_false) {
        return false;
    }
    if (ky_obj_is_small_int(v)) {
        return v != ky_obj_new_small_int(0);
    }
    return ky_obj_is_true(v);
}

// The operands of a binary operation as floats, when one is a float and the
// other a float or a small integer (converted as the float type converts
// it).
[[gnu::always_inline]] inline bool float_operands(ky_obj_t lhs, ky_obj_t rhs, float *x, float *y) {
    if (ky_obj_is_float(lhs)) {
        *x = ky_obj_float_get(lhs);
    } else if (ky_obj_is_small_int(lhs) && ky_obj_is_float(rhs)) {
        *x = (float)ky_obj_small_int_value(lhs);
    } else {
        return false;
    }
    if (ky_obj_is_float(rhs)) {
        *y = ky_obj_float_get(rhs);
    } else if (ky_obj_is_small_int(rhs)) {
        *y = (float)ky_obj_small_int_value(rhs);
    } else {
        return false;
    }
    return true;
}

// A subscript whose slice lives on the machine stack: the type promises not
// to keep it. op is LOAD_SUBSCR or STORE_SUBSCR; sp points at the stop (the
// step was popped already); the object is below the start, and for a store
// the value below the object. Returns the new sp.
ky_obj_t *build_slice_stack_allocated(uint8_t op, ky_obj_t *sp, ky_obj_t step) {
    ky_obj_slice_t slice = {{&ky_type_slice}, sp[-1], sp[0], step};
    ky_obj_t obj = sp[-2];
    if (op == KY_BC_LOAD_SUBSCR) {
        sp -= 2;
        *sp = ky_obj_subscr(obj, ky_obj_from_ptr(&slice), KY_OBJ_SENTINEL);
        return sp;
    }
    ky_obj_subscr(obj, ky_obj_from_ptr(&slice), sp[-3]);
    return sp - 4;
}

// A global read by the instruction at site: where the map's position cache
// says, else as the instruction's cache entry says, else the full lookup
// (which fills the entry).
[[gnu::always_inline]] inline ky_obj_t load_global_cached(const uint8_t *site, qstr q) {
    const ky_obj_dict_t *globals = KY_STATE_THREAD(dict_globals);
    ky_map_elem_t *elem = ky_map_find_cached_qstr(&globals->map, ky_obj_new_qstr(q));
    if (elem != nullptr) {
        return elem->value;
    }
    ky_obj_t value = ky_attr_site_load_global(site, globals, q);
    return value != KY_OBJ_NULL ? value : ky_attr_site_load_global_miss(site, q);
}

// On 32-bit x86 the loop keeps ip and sp in two of the four registers that
// calls preserve. Left to itself, the register allocator spills one or both
// of them with this many values live across the whole dispatch graph (and
// which one changes with any edit to a handler); everything else is
// allocated as usual, over the function as one region (not loop by loop),
// and the handlers' identical tails are not merged, so that every handler
// has its own dispatch jump. Elsewhere (the board's compiler optimises for
// size) the loop is compiled as it comes.
#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#define KY_VM_PINNED(decl, reg) register decl asm(reg)
#define KY_VM_LOOP_OPTIMIZE "no-gcse,no-tree-pre,ira-region=one,no-crossjumping"
#else
#define KY_VM_PINNED(decl, reg) decl
#define KY_VM_LOOP_OPTIMIZE "no-gcse,no-tree-pre"
#endif

// The inner loop. Returns the kind of exit; an exception leaves it by a
// non-local exit to ky_execute_bytecode, except for an opcode byte that has
// no handler, which is returned at once.
//
// A call to a plain bytecode function does not recurse: the loop allocates
// the callee's activation, links it to the caller's through `prev`, and goes
// on with the callee's bytecode; its return comes back to the caller the same
// way. `current` (owned by ky_execute_bytecode) always names the activation
// the loop is running, so the exception handler knows where a raise came from.
//
// Global common-subexpression and partial-redundancy elimination hoist loads
// across the whole dispatch graph and keep the results live in registers the
// handlers need for ip and sp; without them the loop spills less.
[[gnu::noinline, gnu::optimize(KY_VM_LOOP_OPTIMIZE)]] ky_vm_return_kind_t
vm_loop(ky_code_state_t *code_state, ky_obj_t inject, ky_code_state_t *volatile *current) {
    ky_obj_fun_bc_t *fun;
    const ky_module_context_t *context;
    const uint16_t *qstr_table;
    ky_obj_t *fastn;
    ky_exc_stack_t *exc_stack;
    ky_exc_stack_t *exc_sp;
    KY_VM_PINNED(const uint8_t *ip, "esi");
    KY_VM_PINNED(ky_obj_t *sp, "edi");
#define LOAD_ACTIVATION() \
    do { \
        fun = code_state->fun_bc; \
        context = fun->context; \
        qstr_table = context->constants.qstr_table; \
        fastn = &code_state->state[code_state->n_state - 1]; \
        exc_stack = ky_code_state_exc_stack(code_state); \
        exc_sp = exc_stack + code_state->exc_sp_idx - 1; \
        ip = code_state->ip; \
        sp = code_state->sp; \
    } while (0)
    LOAD_ACTIVATION();
    // Runs the activation cs from here on, called by the current one: the
    // callee's globals become current (the caller's are kept in cs).
#define ENTER_ACTIVATION(cs) \
    do { \
        (cs)->old_globals = ky_globals_get(); \
        ky_globals_set((cs)->fun_bc->context->module.globals); \
        (cs)->prev = code_state; \
        code_state = (cs); \
        *current = code_state; \
        LOAD_ACTIVATION(); \
    } while (0)
    // A call of a plain bytecode function that binds the simple way is
    // entered right here, where the compiler sees the record being made.
#define ENTER_IF_SIMPLE_CALL(f, n_args, n_kw, args) \
    do { \
        if (is_fun_bc(f)) { \
            callee = ky_fun_bc_prepare_simple_call(ky_obj_to_ptr<ky_obj_fun_bc_t>(f), n_args, n_kw, args); \
            if (callee != nullptr) { \
                code_state->sp = sp; \
                ENTER_ACTIVATION(callee); \
                DISPATCH(); \
            } \
        } \
    } while (0)
    // The jump in progress while blocks are being left.
    const uint8_t *unwind_dest = nullptr;
    ky_uint_t unwind_count = 0;
    // The activation being entered by a call.
    ky_code_state_t *callee = nullptr;
    // The outcome of a comparison, for push_bool_result.
    bool bool_result;

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT(var) \
    size_t var = *ip++; \
    if (var & 0x80) { \
        var &= 0x7f; \
        do { \
            var = (var << 7) | (*ip & 0x7f); \
        } while (*ip++ & 0x80); \
    }
#define DECODE_QSTR(var) \
    DECODE_UINT(var##_idx); \
    qstr var = qstr_table[var##_idx]
#define DECODE_SLABEL(var) \
    ky_int_t var = *ip++; \
    if (var & 0x80) { \
        var = ((var & 0x7f) | ((ky_int_t)*ip++ << 7)) - 0x4000; \
    } else { \
        var -= 0x40; \
    }
#define DECODE_ULABEL(var) \
    size_t var = *ip++; \
    if (var & 0x80) { \
        var = (var & 0x7f) | ((size_t)*ip++ << 7); \
    }
// A comparison or identity test whose result only decides the conditional
// jump after it (`if a < b:`, `while x is not None:`) runs as one step with
// the jump: the bytecode is unchanged, the loop just looks at the next
// opcode (and a `not` before it, as `is not` is compiled) and saves
// building, pushing and testing the boolean.
#define BOOL_RESULT(cond) \
    do { \
        bool_result = (cond); \
        goto push_bool_result; \
    } while (0)
// The binary operations with handlers of their own (in-place forms share
// the plain form's: they differ only for types the general code handles).
#define BINARY_OWN_HANDLERS(X) \
    X(KY_BINARY_OP_ADD, binary_add) \
    X(KY_BINARY_OP_INPLACE_ADD, binary_add) \
    X(KY_BINARY_OP_SUBTRACT, binary_subtract) \
    X(KY_BINARY_OP_INPLACE_SUBTRACT, binary_subtract) \
    X(KY_BINARY_OP_MULTIPLY, binary_multiply) \
    X(KY_BINARY_OP_INPLACE_MULTIPLY, binary_multiply) \
    X(KY_BINARY_OP_TRUE_DIVIDE, binary_true_divide) \
    X(KY_BINARY_OP_INPLACE_TRUE_DIVIDE, binary_true_divide) \
    X(KY_BINARY_OP_LESS, binary_less) \
    X(KY_BINARY_OP_MORE, binary_more) \
    X(KY_BINARY_OP_LESS_EQUAL, binary_less_equal) \
    X(KY_BINARY_OP_MORE_EQUAL, binary_more_equal) \
    X(KY_BINARY_OP_EQUAL, binary_equal) \
    X(KY_BINARY_OP_NOT_EQUAL, binary_not_equal) \
    X(KY_BINARY_OP_IS, binary_is)
#define SYNC_EXC_SP() (code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1))
#define RAISE(o) nlr_raise(o)

#if KY_VM_COMPUTED_GOTO
    static const void *entry_table[256];
    if (entry_table[0] == nullptr) {
        for (auto &e : entry_table) {
            e = &&entry_invalid;
        }
#define KY_VM_FILL_ENTRY(name, value, count, fmt, stack) \
    for (unsigned i = (value); i < (unsigned)(value) + (count); ++i) { \
        entry_table[i] = &&entry_##name; \
    }
        KY_BC_OPCODES(KY_VM_FILL_ENTRY)
#undef KY_VM_FILL_ENTRY
        // The commonest binary operations have handlers of their own.
#define KY_VM_BINARY_ENTRY(op, label) entry_table[(unsigned)KY_BC_BINARY_OP_MULTI + (unsigned)(op)] = &&label;
        BINARY_OWN_HANDLERS(KY_VM_BINARY_ENTRY)
#undef KY_VM_BINARY_ENTRY
    }
#define ENTRY(name) entry_##name
#define ENTRY_DEFAULT entry_invalid
#define DISPATCH() \
    do { \
        code_state->ip = ip; \
        goto *entry_table[*ip++]; \
    } while (0)
#define DISPATCH_WITH_PENDING_CHECK() \
    do { \
        code_state->ip = ip; \
        pending_check(); \
        goto *entry_table[*ip++]; \
    } while (0)
    DISPATCH();
    {
#else
#define ENTRY(name) case KY_BC_##name
#define ENTRY_DEFAULT default
#define DISPATCH() goto dispatch_loop
#define DISPATCH_WITH_PENDING_CHECK() \
    do { \
        code_state->ip = ip; \
        pending_check(); \
        goto dispatch_loop; \
    } while (0)
dispatch_loop:
    code_state->ip = ip;
    switch (ky_bc_opcode_info(*ip++).first) {
#endif
        // Constants and names.
        ENTRY(LOAD_CONST_FALSE):
            PUSH(ky_const_false);
            DISPATCH();
        ENTRY(LOAD_CONST_NONE):
            PUSH(ky_const_none);
            DISPATCH();
        ENTRY(LOAD_CONST_TRUE):
            PUSH(ky_const_true);
            DISPATCH();
        ENTRY(LOAD_CONST_SMALL_INT): {
            ky_int_t v = (*ip & 0x40) ? -1 : 0;
            do {
                v = (ky_int_t)(((ky_uint_t)v << 7) | (*ip & 0x7f));
            } while (*ip++ & 0x80);
            PUSH(ky_obj_new_small_int(v));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_SMALL_INT_MULTI):
            PUSH(ky_obj_new_small_int((ky_int_t)ip[-1] - 0x80));
            DISPATCH();
        ENTRY(LOAD_CONST_STRING): {
            DECODE_QSTR(q);
            PUSH(ky_obj_new_qstr(q));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_OBJ): {
            DECODE_UINT(k);
            PUSH(context->constants.obj_table[k]);
            DISPATCH();
        }
        ENTRY(LOAD_NULL):
            PUSH(KY_OBJ_NULL);
            DISPATCH();
        ENTRY(LOAD_FAST_MULTI): {
            ky_obj_t v = fastn[-(ky_int_t)(ip[-1] - KY_BC_LOAD_FAST_MULTI)];
            if (v == KY_OBJ_NULL) {
                raise_unbound_local();
            }
            // `local.name` where the local is an instance holding the member
            // where it was last found: the attribute load after this opcode
            // runs as part of it (a one-byte name index; anything else takes
            // the attribute load as it comes).
            if (ip[0] == KY_BC_LOAD_ATTR && ip[1] < 0x80) {
                ky_map_elem_t *member = ky_obj_instance_member_cached(v, qstr_table[ip[1]]);
                if (member != nullptr) {
                    ip += 2;
                    PUSH(member->value);
                    DISPATCH();
                }
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_FAST_N): {
            DECODE_UINT(n);
            ky_obj_t v = fastn[-(ky_int_t)n];
            if (v == KY_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_DEREF): {
            DECODE_UINT(n);
            ky_obj_t v = ky_obj_cell_get(fastn[-(ky_int_t)n]);
            if (v == KY_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_NAME): {
            const uint8_t *site = ip - 1;
            DECODE_QSTR(q);
            // Code at module level reads its globals by name: the same
            // caches as LOAD_GLOBAL serve it.
            PUSH(KY_STATE_THREAD(dict_locals) == KY_STATE_THREAD(dict_globals) ? load_global_cached(site, q)
                                                                              : ky_load_name(q));
            DISPATCH();
        }
        ENTRY(LOAD_GLOBAL): {
            const uint8_t *site = ip - 1;
            DECODE_QSTR(q);
            PUSH(load_global_cached(site, q));
            DISPATCH();
        }
        ENTRY(LOAD_ATTR): {
            const uint8_t *site = ip - 1;
            DECODE_QSTR(q);
            ky_map_elem_t *member = ky_obj_instance_member_cached(TOP(), q);
            if (member != nullptr) {
                SET_TOP(member->value);
            } else {
                ky_obj_t value;
                SET_TOP(ky_attr_site_load_attr(site, TOP(), q, &value) ? value
                                                                       : ky_attr_site_load_attr_miss(site, TOP(), q));
            }
            DISPATCH();
        }
        ENTRY(LOAD_METHOD): {
            const uint8_t *site = ip - 1;
            DECODE_QSTR(q);
            ky_map_elem_t *member = ky_obj_instance_member_cached(*sp, q);
            if (member != nullptr) {
                // A member is called as it is, without self.
                sp[0] = member->value;
                sp[1] = KY_OBJ_NULL;
            } else if (ky_obj_is_obj(*sp)) {
                const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_base_t>(*sp)->type;
                if (ky_obj_is_instance_type(type) || type == &ky_type_type) {
                    // Methods of user classes (static and class methods
                    // too), through an instance or from the class.
                    if (!ky_attr_site_load_method(site, *sp, q, sp) &&
                        !(type != &ky_type_type && q != KY_QSTR___class__ && q != KY_QSTR___next__ &&
                          ky_obj_instance_load_method_fast(*sp, q, sp, site))) {
                        ky_attr_site_load_method_miss(site, *sp, q, sp);
                    }
                } else {
                    const ky_native_method_entry_t *e = ky_native_method_cache_entry(type, q);
                    if (e->type == type && e->attr == q) {
                        // A method of a built-in type, as found before.
                        sp[1] = sp[0];
                        sp[0] = e->method;
                    } else {
                        ky_load_method(*sp, q, sp);
                    }
                }
            } else {
                ky_load_method(*sp, q, sp);
            }
            sp += 1;
            DISPATCH();
        }
        ENTRY(LOAD_SUPER_METHOD): {
            DECODE_QSTR(q);
            sp -= 2;
            ky_load_super_method(q, sp);
            sp += 1;
            DISPATCH();
        }
        ENTRY(LOAD_BUILD_CLASS):
            PUSH(ky_load_build_class());
            DISPATCH();
        ENTRY(LOAD_SUBSCR): {
            ky_obj_t index = POP();
            ky_obj_t *item = sequence_item_fast(TOP(), index, false);
            SET_TOP(item != nullptr ? *item : ky_obj_subscr(TOP(), index, KY_OBJ_SENTINEL));
            DISPATCH();
        }
        ENTRY(STORE_FAST_MULTI):
            fastn[-(ky_int_t)(ip[-1] - KY_BC_STORE_FAST_MULTI)] = POP();
            DISPATCH();
        ENTRY(STORE_FAST_N): {
            DECODE_UINT(n);
            fastn[-(ky_int_t)n] = POP();
            DISPATCH();
        }
        ENTRY(STORE_DEREF): {
            DECODE_UINT(n);
            ky_obj_cell_set(fastn[-(ky_int_t)n], POP());
            DISPATCH();
        }
        ENTRY(STORE_NAME): {
            DECODE_QSTR(q);
            ky_store_name(q, POP());
            DISPATCH();
        }
        ENTRY(STORE_GLOBAL): {
            DECODE_QSTR(q);
            ky_store_global(q, POP());
            DISPATCH();
        }
        ENTRY(STORE_ATTR): {
            const uint8_t *site = ip - 1;
            DECODE_QSTR(q);
            // A null value deletes: that takes the general way.
            ky_map_elem_t *member =
                sp[-1] != KY_OBJ_NULL ? ky_obj_instance_member_cached_for_store(sp[0], q) : nullptr;
            if (member != nullptr) {
                member->value = sp[-1];
            } else if (!ky_attr_site_store_attr(site, sp[0], q, sp[-1])) {
                ky_attr_site_store_attr_miss(site, sp[0], q, sp[-1]);
            }
            sp -= 2;
            DISPATCH();
        }
        ENTRY(STORE_SUBSCR): {
            // A null value deletes: that takes the general way.
            ky_obj_t *item = sp[-2] != KY_OBJ_NULL ? sequence_item_fast(sp[-1], sp[0], true) : nullptr;
            if (item != nullptr) {
                *item = sp[-2];
            } else {
                ky_obj_subscr(sp[-1], sp[0], sp[-2]);
            }
            sp -= 3;
            DISPATCH();
        }
        ENTRY(DELETE_FAST): {
            DECODE_UINT(n);
            if (fastn[-(ky_int_t)n] == KY_OBJ_NULL) {
                raise_unbound_local();
            }
            fastn[-(ky_int_t)n] = KY_OBJ_NULL;
            DISPATCH();
        }
        ENTRY(DELETE_DEREF): {
            DECODE_UINT(n);
            ky_obj_t cell = fastn[-(ky_int_t)n];
            if (ky_obj_cell_get(cell) == KY_OBJ_NULL) {
                raise_unbound_local();
            }
            ky_obj_cell_set(cell, KY_OBJ_NULL);
            DISPATCH();
        }
        ENTRY(DELETE_NAME): {
            DECODE_QSTR(q);
            ky_delete_name(q);
            DISPATCH();
        }
        ENTRY(DELETE_GLOBAL): {
            DECODE_QSTR(q);
            ky_delete_global(q);
            DISPATCH();
        }

        // Stack manipulation.
        ENTRY(DUP_TOP):
            // `obj.name op= v` starts with DUP_TOP, LOAD_ATTR: an instance
            // member found where it was last found is pushed at once (a
            // one-byte name index; anything else takes the two opcodes).
            if (ip[0] == KY_BC_LOAD_ATTR && ip[1] < 0x80) {
                ky_map_elem_t *member = ky_obj_instance_member_cached(sp[0], qstr_table[ip[1]]);
                if (member != nullptr) {
                    ip += 2;
                    PUSH(member->value);
                    DISPATCH();
                }
            }
            // A copy stored in a local at once (`a = b = v`, the variable
            // of a counting loop) is stored without pushing it.
            if ((unsigned)(*ip - KY_BC_STORE_FAST_MULTI) < KY_BC_STORE_FAST_MULTI_COUNT) {
                fastn[-(ky_int_t)(*ip++ - KY_BC_STORE_FAST_MULTI)] = sp[0];
                DISPATCH();
            }
            // The test at the end of each pass of `for i in range(n)` with a
            // constant end (DUP_TOP, the constant, LESS or MORE,
            // POP_JUMP_IF_TRUE) is one step for a small-integer counter; the
            // slots above the stack are left as the four opcodes leave them.
            if ((unsigned)(*ip - KY_BC_LOAD_CONST_SMALL_INT_MULTI) < KY_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT &&
                ip[2] == KY_BC_POP_JUMP_IF_TRUE && ky_obj_is_small_int(sp[0])) {
                ky_obj_t end = ky_obj_new_small_int((ky_int_t)ip[0] - 0x80);
                bool again;
                if (ip[1] == (unsigned)KY_BC_BINARY_OP_MULTI + (unsigned)KY_BINARY_OP_LESS) {
                    again = (ky_int_t)sp[0] < (ky_int_t)end;
                } else if (ip[1] == (unsigned)KY_BC_BINARY_OP_MULTI + (unsigned)KY_BINARY_OP_MORE) {
                    again = (ky_int_t)sp[0] > (ky_int_t)end;
                } else {
                    goto dup_top;
                }
                ip += 3;
                DECODE_SLABEL(off);
                sp[1] = ky_const_false;
                sp[2] = end;
                if (again) {
                    ip += off;
                }
                DISPATCH_WITH_PENDING_CHECK();
            }
        dup_top:
            sp[1] = sp[0];
            sp += 1;
            DISPATCH();
        ENTRY(DUP_TOP_TWO):
            // The test at the end of each pass of `for i in range(...)`,
            // with the end and the counter on the stack (DUP_TOP_TWO,
            // ROT_TWO, LESS or MORE, POP_JUMP_IF_TRUE), is one step for small
            // integers; the slots above the stack are left as the four
            // opcodes leave them.
            if (ip[0] == KY_BC_ROT_TWO && ip[2] == KY_BC_POP_JUMP_IF_TRUE &&
                ky_obj_is_small_int(sp[0] & sp[-1])) {
                bool again;
                if (ip[1] == (unsigned)KY_BC_BINARY_OP_MULTI + (unsigned)KY_BINARY_OP_LESS) {
                    again = (ky_int_t)sp[0] < (ky_int_t)sp[-1];
                } else if (ip[1] == (unsigned)KY_BC_BINARY_OP_MULTI + (unsigned)KY_BINARY_OP_MORE) {
                    again = (ky_int_t)sp[0] > (ky_int_t)sp[-1];
                } else {
                    goto dup_top_two;
                }
                ip += 3;
                DECODE_SLABEL(off);
                sp[1] = ky_const_false;
                sp[2] = sp[-1];
                if (again) {
                    ip += off;
                }
                DISPATCH_WITH_PENDING_CHECK();
            }
        dup_top_two:
            sp[1] = sp[-1];
            sp[2] = sp[0];
            sp += 2;
            DISPATCH();
        ENTRY(POP_TOP):
            sp -= 1;
            DISPATCH();
        ENTRY(ROT_TWO): {
            // `obj.name op= v` ends with ROT_TWO, STORE_ATTR: the new value
            // goes into an instance member found where it was last found (a
            // one-byte name index; anything else takes the two opcodes).
            if (ip[0] == KY_BC_STORE_ATTR && ip[1] < 0x80 && sp[0] != KY_OBJ_NULL) {
                ky_map_elem_t *member = ky_obj_instance_member_cached_for_store(sp[-1], qstr_table[ip[1]]);
                if (member != nullptr) {
                    ip += 2;
                    member->value = sp[0];
                    sp -= 2;
                    DISPATCH();
                }
            }
            ky_obj_t t = sp[0];
            sp[0] = sp[-1];
            sp[-1] = t;
            DISPATCH();
        }
        ENTRY(ROT_THREE): {
            ky_obj_t t = sp[0];
            sp[0] = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = t;
            DISPATCH();
        }

        // Jumps.
        ENTRY(JUMP): {
            DECODE_SLABEL(off);
            ip += off;
            DISPATCH_WITH_PENDING_CHECK();
        }
        ENTRY(POP_JUMP_IF_TRUE): {
            DECODE_SLABEL(off);
            ky_obj_t v = POP();
            if (truth(v)) {
                ip += off;
            }
            DISPATCH_WITH_PENDING_CHECK();
        }
        ENTRY(POP_JUMP_IF_FALSE): {
            DECODE_SLABEL(off);
            ky_obj_t v = POP();
            if (!truth(v)) {
                ip += off;
            }
            DISPATCH_WITH_PENDING_CHECK();
        }
        ENTRY(JUMP_IF_TRUE_OR_POP): {
            DECODE_ULABEL(off);
            ky_obj_t v = TOP();
            if (truth(v)) {
                ip += off;
            } else {
                sp -= 1;
            }
            DISPATCH_WITH_PENDING_CHECK();
        }
        ENTRY(JUMP_IF_FALSE_OR_POP): {
            DECODE_ULABEL(off);
            ky_obj_t v = TOP();
            if (!truth(v)) {
                ip += off;
            } else {
                sp -= 1;
            }
            DISPATCH_WITH_PENDING_CHECK();
        }

        // Operators. Small integers take the common operations inline.
        ENTRY(UNARY_OP_MULTI): {
            ky_unary_op_t op = (ky_unary_op_t)(ip[-1] - KY_BC_UNARY_OP_MULTI);
            ky_obj_t v = TOP();
            if (op == KY_UNARY_OP_NOT && (v == ky_const_true || v == ky_const_false || v == ky_const_none)) {
                // `not` of a constant, as after `is` (which `is not` becomes).
                SET_TOP(ky_obj_new_bool(v != ky_const_true));
                DISPATCH();
            }
            SET_TOP(ky_unary_op(op, v));
            DISPATCH();
        }
        ENTRY(BINARY_OP_MULTI):
#if !KY_VM_COMPUTED_GOTO
            // Without table entries of their own, the operations with their
            // own handlers reach them from here.
            switch (ip[-1] - KY_BC_BINARY_OP_MULTI) {
#define KY_VM_BINARY_CASE(op, label) \
    case (op): \
        goto label;
                BINARY_OWN_HANDLERS(KY_VM_BINARY_CASE)
#undef KY_VM_BINARY_CASE
                default:
                    break;
            }
#endif
            sp -= 1;
            // The operation's handler has popped the right operand (which
            // stays in its slot) and leaves the result in the left one.
        binary_op_general: {
            ky_binary_op_t op = (ky_binary_op_t)(ip[-1] - KY_BC_BINARY_OP_MULTI);
            ky_obj_t lhs = sp[0];
            ky_obj_t rhs = sp[1];
            float x;
            float y;
            if (ky_obj_is_small_int(lhs) && ky_obj_is_small_int(rhs)) {
                ky_int_t a = ky_obj_small_int_value(lhs);
                ky_int_t b = ky_obj_small_int_value(rhs);
                switch (op) {
                    case KY_BINARY_OP_AND:
                    case KY_BINARY_OP_INPLACE_AND:
                        SET_TOP(ky_obj_new_small_int(a & b));
                        DISPATCH();
                    case KY_BINARY_OP_OR:
                    case KY_BINARY_OP_INPLACE_OR:
                        SET_TOP(ky_obj_new_small_int(a | b));
                        DISPATCH();
                    case KY_BINARY_OP_XOR:
                    case KY_BINARY_OP_INPLACE_XOR:
                        SET_TOP(ky_obj_new_small_int(a ^ b));
                        DISPATCH();
                    case KY_BINARY_OP_FLOOR_DIVIDE:
                    case KY_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                    case KY_BINARY_OP_MODULO:
                    case KY_BINARY_OP_INPLACE_MODULO:
                        // Division by zero and the one quotient that leaves
                        // the small range take the generic path.
                        if (b != 0 && !(b == -1 && a == KY_SMALL_INT_MIN)) {
                            ky_int_t q = a / b;
                            ky_int_t r = a % b;
                            if (r != 0 && ((r < 0) != (b < 0))) {
                                q -= 1;
                                r += b;
                            }
                            bool is_div = op == KY_BINARY_OP_FLOOR_DIVIDE || op == KY_BINARY_OP_INPLACE_FLOOR_DIVIDE;
                            SET_TOP(ky_obj_new_small_int(is_div ? q : r));
                            DISPATCH();
                        }
                        break;
                    case KY_BINARY_OP_RSHIFT:
                    case KY_BINARY_OP_INPLACE_RSHIFT:
                        if (b >= 0) {
                            SET_TOP(ky_obj_new_small_int(a >> (b > 31 ? 31 : b)));
                            DISPATCH();
                        }
                        break;
                    case KY_BINARY_OP_LSHIFT:
                    case KY_BINARY_OP_INPLACE_LSHIFT:
                        if (b >= 0 && b < 31) {
                            ky_int_t r = (ky_int_t)((ky_uint_t)a << b);
                            if ((r >> b) == a && ky_small_int_fits(r)) {
                                SET_TOP(ky_obj_new_small_int(r));
                                DISPATCH();
                            }
                        }
                        break;
                    default:
                        break;
                }
            } else if (float_operands(lhs, rhs, &x, &y)) {
                // A float with a float or a small integer: the arithmetic and
                // orderings the own handlers leave to here, as the float type
                // computes them.
                switch (op) {
                    case KY_BINARY_OP_ADD:
                    case KY_BINARY_OP_INPLACE_ADD:
                        SET_TOP(ky_obj_new_float(x + y));
                        DISPATCH();
                    case KY_BINARY_OP_SUBTRACT:
                    case KY_BINARY_OP_INPLACE_SUBTRACT:
                        SET_TOP(ky_obj_new_float(x - y));
                        DISPATCH();
                    case KY_BINARY_OP_MULTIPLY:
                    case KY_BINARY_OP_INPLACE_MULTIPLY:
                        SET_TOP(ky_obj_new_float(x * y));
                        DISPATCH();
                    case KY_BINARY_OP_TRUE_DIVIDE:
                    case KY_BINARY_OP_INPLACE_TRUE_DIVIDE:
                        if (y != 0.0f) {
                            SET_TOP(ky_obj_new_float(x / y));
                            DISPATCH();
                        }
                        break;
                    case KY_BINARY_OP_LESS:
                        BOOL_RESULT(x < y);
                    case KY_BINARY_OP_MORE:
                        BOOL_RESULT(x > y);
                    case KY_BINARY_OP_LESS_EQUAL:
                        BOOL_RESULT(x <= y);
                    case KY_BINARY_OP_MORE_EQUAL:
                        BOOL_RESULT(x >= y);
                    default:
                        break;
                }
            }
            if (op == KY_BINARY_OP_EQUAL || op == KY_BINARY_OP_NOT_EQUAL) {
                // None equals only itself unless the other operand's class
                // has a say (a user class may define __eq__); two interned
                // strings are equal exactly when they are the same string.
                ky_obj_t other = lhs == ky_const_none ? rhs : lhs;
                if ((other != lhs || rhs == ky_const_none) &&
                    (!ky_obj_is_obj(other) ||
                     !ky_obj_is_instance_type(ky_obj_to_ptr<const ky_obj_base_t>(other)->type))) {
                    BOOL_RESULT((lhs == rhs) == (op == KY_BINARY_OP_EQUAL));
                }
                if (ky_obj_is_qstr(lhs) && ky_obj_is_qstr(rhs)) {
                    BOOL_RESULT((lhs == rhs) == (op == KY_BINARY_OP_EQUAL));
                }
            }
            SET_TOP(ky_binary_op(op, lhs, rhs));
            DISPATCH();
        }

        // The binary operations with handlers of their own: two small
        // integers are worked on in their words (2a + 1 and 2b + 1) where the
        // encoding allows, two floats inline; everything else goes on to the
        // general code, which gets overflows, mixed operands and errors
        // right.
#define BINARY_OPERANDS() \
    ky_obj_t binary_rhs = POP(); \
    ky_obj_t binary_lhs = TOP()
#define BINARY_SMALL_INTS() ((binary_lhs & binary_rhs & 1) != 0)
#define BINARY_FLOATS() finite_float_pair(binary_lhs, binary_rhs)
#define BINARY_X() ky_obj_float_get(binary_lhs)
#define BINARY_Y() ky_obj_float_get(binary_rhs)
        binary_add: {
            BINARY_OPERANDS();
            ky_int_t r;
            if (BINARY_SMALL_INTS()) {
                // 2a + (2b + 1)
                if (!__builtin_add_overflow((ky_int_t)(binary_lhs - 1), (ky_int_t)binary_rhs, &r)) {
                    SET_TOP((ky_obj_t)r);
                    DISPATCH();
                }
            } else if (BINARY_FLOATS()) {
                SET_TOP(ky_obj_new_float(BINARY_X() + BINARY_Y()));
                DISPATCH();
            }
            goto binary_op_general;
        }
        binary_subtract: {
            BINARY_OPERANDS();
            ky_int_t r;
            if (BINARY_SMALL_INTS()) {
                // (2a + 1) - 2b
                if (!__builtin_sub_overflow((ky_int_t)binary_lhs, (ky_int_t)(binary_rhs - 1), &r)) {
                    SET_TOP((ky_obj_t)r);
                    DISPATCH();
                }
            } else if (BINARY_FLOATS()) {
                SET_TOP(ky_obj_new_float(BINARY_X() - BINARY_Y()));
                DISPATCH();
            }
            goto binary_op_general;
        }
        binary_multiply: {
            BINARY_OPERANDS();
            ky_int_t r;
            if (BINARY_SMALL_INTS()) {
                // a * 2b, then the tag bit
                if (!__builtin_mul_overflow(ky_obj_small_int_value(binary_lhs), (ky_int_t)(binary_rhs - 1), &r)) {
                    SET_TOP((ky_obj_t)r | 1);
                    DISPATCH();
                }
            } else if (BINARY_FLOATS()) {
                SET_TOP(ky_obj_new_float(BINARY_X() * BINARY_Y()));
                DISPATCH();
            }
            goto binary_op_general;
        }
        binary_true_divide: {
            BINARY_OPERANDS();
            if (BINARY_FLOATS() && binary_rhs != ky_obj_new_float(0.0f) && binary_rhs != ky_obj_new_float(-0.0f)) {
                SET_TOP(ky_obj_new_float(BINARY_X() / BINARY_Y()));
                DISPATCH();
            }
            goto binary_op_general;
        }
        // Orderings: the small-integer words order as their values do.
#define BINARY_ORDERING(label, cmp) \
    label: { \
        BINARY_OPERANDS(); \
        if (BINARY_SMALL_INTS()) { \
            BOOL_RESULT((ky_int_t)binary_lhs cmp(ky_int_t) binary_rhs); \
        } \
        if (BINARY_FLOATS()) { \
            BOOL_RESULT(BINARY_X() cmp BINARY_Y()); \
        } \
        goto binary_op_general; \
    }
        BINARY_ORDERING(binary_less, <)
        BINARY_ORDERING(binary_more, >)
        BINARY_ORDERING(binary_less_equal, <=)
        BINARY_ORDERING(binary_more_equal, >=)
#undef BINARY_ORDERING
        // Equal small integers are the same word; floats compare as IEEE
        // values (a NaN equals nothing, 0.0 equals -0.0).
        binary_equal: {
            BINARY_OPERANDS();
            if (BINARY_SMALL_INTS()) {
                BOOL_RESULT(binary_lhs == binary_rhs);
            }
            if (BINARY_FLOATS()) {
                BOOL_RESULT(BINARY_X() == BINARY_Y());
            }
            goto binary_op_general;
        }
        binary_not_equal: {
            BINARY_OPERANDS();
            if (BINARY_SMALL_INTS()) {
                BOOL_RESULT(binary_lhs != binary_rhs);
            }
            if (BINARY_FLOATS()) {
                BOOL_RESULT(BINARY_X() != BINARY_Y());
            }
            goto binary_op_general;
        }
        binary_is:
            sp -= 1;
            BOOL_RESULT(sp[0] == sp[1]);
#undef BINARY_OPERANDS
#undef BINARY_SMALL_INTS
#undef BINARY_FLOATS
#undef BINARY_X
#undef BINARY_Y

        // A comparison or identity test whose result only decides the
        // conditional jump after it (`if a < b:`, `while x is not None:`)
        // runs as one step with the jump: the bytecode is unchanged, the
        // loop just looks at the next opcode (and at a `not` before it, as
        // `is not` is compiled) and saves building, pushing and testing the
        // boolean.
        push_bool_result: {
            if (*ip == (unsigned)KY_BC_UNARY_OP_MULTI + (unsigned)KY_UNARY_OP_NOT &&
                (ip[1] == KY_BC_POP_JUMP_IF_FALSE || ip[1] == KY_BC_POP_JUMP_IF_TRUE)) {
                bool_result = !bool_result;
                ip += 1;
            }
            if (*ip == KY_BC_POP_JUMP_IF_FALSE || *ip == KY_BC_POP_JUMP_IF_TRUE) {
                bool jump_if = *ip++ == KY_BC_POP_JUMP_IF_TRUE;
                DECODE_SLABEL(off);
                // The slot is left holding no object, as the unfused pair
                // leaves it (the boolean): the collector scans whole
                // activation records, and an operand left there would keep
                // its object alive.
                *sp = ky_const_false;
                sp -= 1;
                if (bool_result == jump_if) {
                    ip += off;
                }
                DISPATCH_WITH_PENDING_CHECK();
            }
            SET_TOP(ky_obj_new_bool(bool_result));
            DISPATCH();
        }

        // Containers.
        ENTRY(BUILD_TUPLE): {
            DECODE_UINT(n);
            sp -= (ky_int_t)n - 1;
            SET_TOP(ky_obj_new_tuple(n, sp));
            DISPATCH();
        }
        ENTRY(BUILD_LIST): {
            DECODE_UINT(n);
            sp -= (ky_int_t)n - 1;
            SET_TOP(ky_obj_new_list(n, sp));
            DISPATCH();
        }
        ENTRY(BUILD_SET): {
            DECODE_UINT(n);
            sp -= (ky_int_t)n - 1;
            SET_TOP(new_set(n, sp));
            DISPATCH();
        }
        ENTRY(BUILD_MAP): {
            DECODE_UINT(n);
            PUSH(new_dict(n));
            DISPATCH();
        }
        ENTRY(STORE_MAP):
            // (..., dict, value, key)
            sp -= 2;
            dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();
        ENTRY(BUILD_SLICE): {
            DECODE_UINT(n);
            ky_obj_t step = ky_const_none;
            if (n == 3) {
                step = POP();
            }
            if ((*ip == KY_BC_LOAD_SUBSCR || *ip == KY_BC_STORE_SUBSCR) &&
                (ky_obj_get_type(sp[-2])->flags & KY_TYPE_FLAG_STACK_SLICE_OK)) {
                uint8_t op = *ip++;
                sp = build_slice_stack_allocated(op, sp, step);
                DISPATCH();
            }
            ky_obj_t stop = POP();
            SET_TOP(ky_obj_new_slice(TOP(), stop, step));
            DISPATCH();
        }
        ENTRY(STORE_COMP): {
            DECODE_UINT(u);
            ky_obj_t target = sp[-(ky_int_t)(u >> 2)];
            switch (u & 3) {
                case 0:
                    ky_obj_list_append(target, sp[0]);
                    sp -= 1;
                    break;
                case 1:
                    dict_store(target, sp[0], sp[-1]);
                    sp -= 2;
                    break;
                default:
                    set_store(target, sp[0]);
                    sp -= 1;
                    break;
            }
            DISPATCH();
        }
        ENTRY(UNPACK_SEQUENCE): {
            DECODE_UINT(n);
            ky_unpack_sequence(sp[0], n, sp);
            sp += (ky_int_t)n - 1;
            DISPATCH();
        }
        ENTRY(UNPACK_EX): {
            DECODE_UINT(u);
            ky_unpack_ex(sp[0], u, sp);
            sp += (u & 0xff) + ((u >> 8) & 0xff);
            DISPATCH();
        }

        // Functions and calls.
        ENTRY(MAKE_FUNCTION): {
            DECODE_UINT(c);
            PUSH(ky_make_function_from_proto_fun(fun->child_table[c], context, nullptr));
            DISPATCH();
        }
        ENTRY(MAKE_FUNCTION_DEFARGS): {
            DECODE_UINT(c);
            sp -= 1;
            SET_TOP(ky_make_function_from_proto_fun(fun->child_table[c], context, sp));
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE): {
            DECODE_UINT(c);
            size_t n_closed = *ip++;
            sp -= (ky_int_t)n_closed - 1;
            SET_TOP(ky_make_closure_from_proto_fun(fun->child_table[c], context, n_closed, sp));
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE_DEFARGS): {
            DECODE_UINT(c);
            size_t n_closed = *ip++;
            sp -= (ky_int_t)n_closed + 1;
            SET_TOP(ky_make_closure_from_proto_fun(fun->child_table[c], context, 0x100 | n_closed, sp));
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION): {
            DECODE_UINT(u);
            size_t n_pos = u & 0xff;
            size_t n_kw = (u >> 8) & 0xff;
            sp -= n_pos + 2 * n_kw;
            ENTER_IF_SIMPLE_CALL(*sp, n_pos, n_kw, sp + 1);
            callee = prepare_entered_call(*sp, n_pos, n_kw, sp + 1);
            if (callee != nullptr) {
                goto enter_callee;
            }
            SET_TOP(call_fast(*sp, n_pos, n_kw, sp + 1));
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION_VAR_KW): {
            DECODE_UINT(u);
            sp -= (u & 0xff) + 2 * ((u >> 8) & 0xff) + 1;
            SET_TOP(ky_call_method_n_kw_var(false, u, sp));
            DISPATCH();
        }
        ENTRY(CALL_METHOD): {
            DECODE_UINT(u);
            size_t n_pos = u & 0xff;
            size_t n_kw = (u >> 8) & 0xff;
            sp -= n_pos + 2 * n_kw + 1;
            size_t adjust = sp[1] == KY_OBJ_NULL ? 0 : 1;
            ENTER_IF_SIMPLE_CALL(*sp, n_pos + adjust, n_kw, sp + 2 - adjust);
            callee = prepare_entered_call(*sp, n_pos + adjust, n_kw, sp + 2 - adjust);
            if (callee != nullptr) {
                goto enter_callee;
            }
            SET_TOP(call_fast(sp[0], n_pos + adjust, n_kw, sp + 2 - adjust));
            DISPATCH_WITH_PENDING_CHECK();
        }
        ENTRY(CALL_METHOD_VAR_KW): {
            DECODE_UINT(u);
            sp -= (u & 0xff) + 2 * ((u >> 8) & 0xff) + 2;
            SET_TOP(ky_call_method_n_kw_var(true, u, sp));
            DISPATCH();
        }

        // Modules.
        ENTRY(IMPORT_NAME): {
            DECODE_QSTR(q);
            ky_obj_t fromlist = POP();
            SET_TOP(import_name(q, fromlist, TOP()));
            DISPATCH();
        }
        ENTRY(IMPORT_FROM): {
            DECODE_QSTR(q);
            ky_obj_t v = import_from(TOP(), q);
            PUSH(v);
            DISPATCH();
        }
        ENTRY(IMPORT_STAR):
            ky_import_all(POP());
            DISPATCH();

        // Iteration.
        ENTRY(GET_ITER):
            SET_TOP(ky_getiter(TOP(), nullptr));
            DISPATCH();
        ENTRY(GET_ITER_STACK): {
            ky_obj_t obj = TOP();
            ky_obj_iter_buf_t *buf = reinterpret_cast<ky_obj_iter_buf_t *>(sp);
            ky_obj_t it = ky_getiter(obj, buf);
            if (it != ky_obj_from_ptr(buf)) {
                // A heap iterator: slot 0 null marks it, slot 1 holds it.
                sp[0] = KY_OBJ_NULL;
                sp[1] = it;
            }
            sp += 3;
            DISPATCH();
        }
        ENTRY(FOR_ITER): {
            DECODE_ULABEL(off);
            // The exception handler finds the iterator slots from here when
            // the iterator ends by raising StopIteration.
            code_state->sp = sp;
            ky_obj_t *slots = sp - 3;
            ky_obj_t it = slots[0] == KY_OBJ_NULL ? slots[1] : ky_obj_from_ptr(slots);
            if (slots[0] == KY_OBJ_NULL && is_idle_generator(it) && entered_generators < MAX_ENTERED_GENERATORS) {
                callee = &ky_obj_to_ptr<ky_obj_gen_instance_t>(it)->code_state;
                goto enter_generator;
            }
            ky_obj_t v;
            const ky_obj_type_t *it_type = reinterpret_cast<const ky_obj_type_t *>(slots[0]);
            if (it_type == &ky_type_polymorph_iter) {
                ky_seq_iter_t *seq = reinterpret_cast<ky_seq_iter_t *>(slots);
                if (seq->iternext == ky_obj_list_it_iternext) {
                    // A list's iterator: the next item as its next function
                    // takes it.
                    const ky_obj_list_t *list = ky_obj_to_ptr<const ky_obj_list_t>(seq->obj);
                    if (seq->cur < list->len) {
                        v = list->items[seq->cur++];
                    } else {
                        KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
                        v = KY_OBJ_NULL;
                    }
                } else {
                    // Another sequence iterator built in the slots: its next
                    // function directly, as the general next would call it.
                    KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
                    v = seq->iternext(it);
                }
            } else if (it_type != nullptr && (it_type->flags & KY_TYPE_FLAG_ITER_MASK) == KY_TYPE_FLAG_ITER_IS_ITERNEXT) {
                // Another iterator built in the slots (a range's, ...).
                KY_STATE_THREAD(stop_iteration_arg) = KY_OBJ_NULL;
                v = KY_OBJ_TYPE_GET_ITER_SLOT(it_type).iternext(it);
            } else {
                v = ky_iternext_allow_raise(it);
            }
            if (v == KY_OBJ_NULL) {
                sp -= 4;
                ip += off;
            } else {
                PUSH(v);
            }
            DISPATCH();
        }

        // Exception blocks and unwinding.
        ENTRY(SETUP_EXCEPT): {
            DECODE_ULABEL(off);
            ++exc_sp;
            exc_sp->handler = ip + off;
            exc_sp->val_sp = sp;
            exc_sp->prev_exc = KY_OBJ_NULL;
            SYNC_EXC_SP();
            DISPATCH();
        }
        ENTRY(SETUP_FINALLY): {
            DECODE_ULABEL(off);
            ++exc_sp;
            exc_sp->handler = ip + off;
            exc_sp->val_sp = (ky_obj_t *)((uintptr_t)sp | KY_EXC_STACK_FINALLY_BIT);
            exc_sp->prev_exc = KY_OBJ_NULL;
            SYNC_EXC_SP();
            DISPATCH();
        }
        ENTRY(SETUP_WITH): {
            DECODE_ULABEL(off);
            // (..., manager) -> (..., __exit__, self, result of __enter__);
            // __enter__ is called from a temporary so that nothing is written
            // above the three slots the compiler reserved.
            ky_obj_t mgr = TOP();
            ky_load_method(mgr, KY_QSTR___exit__, sp);
            ky_obj_t enter[2];
            ky_load_method(mgr, KY_QSTR___enter__, enter);
            ky_obj_t res = ky_call_method_n_kw(0, 0, enter);
            sp += 1;
            ++exc_sp;
            exc_sp->handler = ip + off;
            exc_sp->val_sp = (ky_obj_t *)((uintptr_t)sp | KY_EXC_STACK_FINALLY_BIT);
            exc_sp->prev_exc = KY_OBJ_NULL;
            SYNC_EXC_SP();
            PUSH(res);
            DISPATCH();
        }
        ENTRY(WITH_CLEANUP): {
            // (..., __exit__, self, marker), with the data below a small-int
            // marker. The call needs two slots above the stack top, which the
            // compiler reserves.
            ky_obj_t marker = TOP();
            if (marker == ky_const_none) {
                ky_obj_t *base = sp - 2;
                base[2] = base[3] = base[4] = ky_const_none;
                ky_call_method_n_kw(3, 0, base);
                sp = base;
                SET_TOP(ky_const_none);
            } else if (ky_obj_is_small_int(marker)) {
                ky_obj_t *base = sp - 3;
                ky_obj_t data = base[2];
                base[2] = base[3] = base[4] = ky_const_none;
                ky_call_method_n_kw(3, 0, base);
                base[0] = data;
                base[1] = marker;
                sp = base + 1;
            } else {
                ky_obj_t *base = sp - 2;
                base[2] = ky_obj_from_ptr(ky_obj_get_type(marker));
                base[3] = marker;
                base[4] = ky_const_none;
                ky_obj_t ret = ky_call_method_n_kw(3, 0, base);
                sp = base;
                SET_TOP(ky_obj_is_true(ret) ? ky_const_none : marker);
            }
            DISPATCH();
        }
        ENTRY(END_FINALLY): {
            --exc_sp;
            SYNC_EXC_SP();
            ky_obj_t marker = POP();
            if (marker == ky_const_none) {
                DISPATCH();
            }
            if (ky_obj_is_small_int(marker)) {
                ky_int_t n = ky_obj_small_int_value(marker);
                if (n < 0) {
                    goto unwind_return;
                }
                // Carry on with the jump: its destination is on top.
                unwind_count = (ky_uint_t)n;
                unwind_dest = reinterpret_cast<const uint8_t *>(POP());
                goto unwind_jump;
            }
            RAISE(marker);
        }
        ENTRY(POP_EXCEPT_JUMP): {
            DECODE_ULABEL(off);
            --exc_sp;
            SYNC_EXC_SP();
            ip += off;
            DISPATCH_WITH_PENDING_CHECK();
        }
        ENTRY(UNWIND_JUMP): {
            DECODE_SLABEL(off);
            unwind_dest = ip + off;
            unwind_count = *ip++;
            goto unwind_jump;
        }
        ENTRY(RETURN_VALUE):
        unwind_return:
            // Leave every block: a finally or with whose handler has not
            // started runs with the return value and -1 above its saved stack
            // position; a running one is abandoned; except blocks are dropped.
            while (exc_sp >= exc_stack) {
                if (ky_exc_stack_is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
                    ky_obj_t *vsp = ky_exc_stack_sp(exc_sp);
                    vsp[1] = TOP();
                    vsp[2] = ky_obj_new_small_int(-1);
                    sp = vsp + 2;
                    ip = exc_sp->handler;
                    SYNC_EXC_SP();
                    DISPATCH();
                }
                --exc_sp;
            }
            if (code_state->prev != nullptr) {
                // The record is left at once: nothing of it needs saving.
                goto return_to_caller;
            }
            SYNC_EXC_SP();
            code_state->sp = sp;
            return KY_VM_RETURN_NORMAL;
        ENTRY(RAISE_LAST): {
            ky_obj_t exc = handled_exception(exc_sp, exc_stack);
            if (exc == KY_OBJ_NULL) {
                ky_raise_RuntimeError(KY_ERROR_TEXT("no active exception to reraise"));
            }
            RAISE(exc);
        }
        ENTRY(RAISE_OBJ): {
            ky_obj_t exc = ky_make_raise_obj(TOP());
            ky_obj_t handled = handled_exception(exc_sp, exc_stack);
            if (handled != KY_OBJ_NULL && handled != exc) {
                ky_obj_exception_get_native(exc)->context = handled;
            }
            RAISE(exc);
        }
        ENTRY(RAISE_FROM): {
            ky_obj_t from = sp[0];
            ky_obj_t exc = ky_make_raise_obj(sp[-1]);
            ky_obj_t handled = handled_exception(exc_sp, exc_stack);
            ky_obj_exception_t *native = ky_obj_exception_get_native(exc);
            if (handled != KY_OBJ_NULL && handled != exc) {
                native->context = handled;
            }
            // A class given as the cause is instantiated; None clears it.
            native->cause = from == ky_const_none ? KY_OBJ_NULL : ky_make_raise_obj(from);
            native->suppress_context = true;
            RAISE(exc);
        }
        ENTRY(YIELD_VALUE):
            code_state->ip = ip;
            code_state->sp = sp;
            SYNC_EXC_SP();
            if (code_state->prev != nullptr) {
                goto yield_to_caller;
            }
            return KY_VM_RETURN_YIELD;
        ENTRY(YIELD_FROM): {
            // (..., iterator, value to send)
            code_state->sp = sp - 1;
            ky_obj_t send_value = sp[0];
            ky_obj_t throw_value = KY_OBJ_NULL;
            // Only the activation ky_execute_bytecode resumed can have an
            // exception to inject.
            ky_obj_t injected = code_state->prev == nullptr ? inject : KY_OBJ_NULL;
            if (injected == KY_OBJ_NULL && is_idle_generator(sp[-1]) && entered_generators < MAX_ENTERED_GENERATORS) {
                // The delegate is a generator the loop can run itself, as a
                // for loop does: its yields pass through this activation
                // (see yield_to_caller), its return comes back here.
                callee = &ky_obj_to_ptr<ky_obj_gen_instance_t>(sp[-1])->code_state;
                if (callee->sp != &callee->state[0] - 1) {
                    // The value of the paused yield expression.
                    *callee->sp = send_value;
                    goto enter_delegate;
                }
                if (send_value == ky_const_none) {
                    goto enter_delegate;
                }
                // A just-started generator refuses the value: ky_resume says so.
            }
            if (injected != KY_OBJ_NULL) {
                throw_value = injected;
                send_value = KY_OBJ_NULL;
                inject = KY_OBJ_NULL;
            }
            ky_obj_t ret;
            ky_vm_return_kind_t kind = ky_resume(sp[-1], send_value, throw_value, &ret);
            if (kind == KY_VM_RETURN_YIELD) {
                // Resume here: the next send delegates again.
                sp[0] = ret;
                code_state->sp = sp;
                SYNC_EXC_SP();
                if (code_state->prev != nullptr) {
                    goto yield_to_caller;
                }
                return KY_VM_RETURN_YIELD;
            }
            sp -= 1;
            if (kind == KY_VM_RETURN_NORMAL) {
                SET_TOP(ret);
                if (injected != KY_OBJ_NULL && ky_obj_exception_match(injected, &ky_type_GeneratorExit)) {
                    // The delegate has closed; the close goes on outwards.
                    RAISE(ky_make_raise_obj(injected));
                }
                DISPATCH();
            }
            sp -= 1;
            RAISE(ret);
        }

        ENTRY_DEFAULT: {
            code_state->state[0] = ky_obj_new_exception_msg(&ky_type_NotImplementedError, KY_ERROR_TEXT("opcode"));
            return KY_VM_RETURN_EXCEPTION;
        }
    }

    // break and continue out of try and with blocks. unwind_count holds the
    // blocks still to leave in bits 0-6 and the drop-the-iterator flag in
    // bit 7.
unwind_jump:
    while ((unwind_count & 0x7f) != 0) {
        unwind_count--;
        KY_ASSERT(exc_sp >= exc_stack);
        if (ky_exc_stack_is_finally(exc_sp)) {
            ky_obj_t *vsp = ky_exc_stack_sp(exc_sp);
            if (exc_sp->handler > code_state->ip) {
                // Not started yet: run it with the destination and the
                // remaining count as its marker; its END_FINALLY (after the
                // WITH_CLEANUP of a with block) brings control back here.
                vsp[1] = reinterpret_cast<ky_obj_t>(unwind_dest);
                vsp[2] = ky_obj_new_small_int((ky_int_t)unwind_count);
                sp = vsp + 2;
                ip = exc_sp->handler;
                SYNC_EXC_SP();
                DISPATCH();
            }
            // Jumping out of a running finally body abandons it together
            // with its marker.
            sp = vsp;
        }
        --exc_sp;
    }
    SYNC_EXC_SP();
    if (unwind_count & 0x80) {
        sp -= 4;
    }
    ip = unwind_dest;
    DISPATCH_WITH_PENDING_CHECK();

    // A call to a bytecode function: the callee's activation is ready, with
    // its arguments bound. The caller's ip stays at the call opcode (its
    // line is the caller's traceback entry); its sp is the result's slot.
enter_callee:
    code_state->sp = sp;
    ENTER_ACTIVATION(callee);
    DISPATCH();

    // A for loop over a generator that is idle: the generator's activation
    // runs here, as if next() had resumed it, and its yield comes back to
    // the loop (below). The loop's ip stays at FOR_ITER.
enter_generator: {
    ky_obj_gen_instance_t *gen = generator_of(callee);
    if (callee->sp != &callee->state[0] - 1) {
        // The value of the paused yield expression.
        *callee->sp = ky_const_none;
    }
    gen->pend_exc = KY_OBJ_NULL;
    entered_generators++;
    ENTER_ACTIVATION(callee);
    DISPATCH();
}

    // A yield from whose delegate is an idle generator, with the value of its
    // paused yield expression stored: it runs here, as if the yield from had
    // resumed it. The delegating activation's ip stays at YIELD_FROM.
enter_delegate:
    generator_of(callee)->pend_exc = KY_OBJ_NULL;
    entered_generators++;
    ENTER_ACTIVATION(callee);
    DISPATCH();

    // A generator entered by a for loop yields: the value goes to the loop,
    // which goes on after its FOR_ITER. One entered by a yield from passes
    // the value on to whatever runs the delegating generator.
yield_to_caller: {
    ky_code_state_t *gen_state = code_state;
    ky_obj_t v = *gen_state->sp;
    *gen_state->sp = ky_const_none;
    ky_globals_set(gen_state->old_globals);
    generator_of(gen_state)->pend_exc = ky_const_none;
    entered_generators--;
    code_state = gen_state->prev;
    gen_state->prev = nullptr;
    *current = code_state;
    LOAD_ACTIVATION();
    if (*ip == KY_BC_YIELD_FROM) {
        // A delegating generator yields the value on, staying at its yield
        // from (as when its delegate yields to ky_resume).
        sp += 1;
        *sp = v;
        code_state->sp = sp;
        if (code_state->prev != nullptr) {
            goto yield_to_caller;
        }
        return KY_VM_RETURN_YIELD;
    }
    PUSH(v);
    ip += 1;
    if (*ip++ & 0x80) {
        ip++;
    }
    DISPATCH();
}

    // The return of an activation entered by a call: its value goes to the
    // caller's result slot and the caller goes on after the call opcode. A
    // generator entered by a for loop has finished: the loop ends.
return_to_caller: {
    ky_obj_t ret = *sp;
    ky_code_state_t *caller = code_state->prev;
    ky_globals_set(code_state->old_globals);
    if (is_generator_activation(code_state)) {
        finish_generator(code_state);
        code_state = caller;
        *current = caller;
        LOAD_ACTIVATION();
        if (*ip == KY_BC_YIELD_FROM) {
            // The delegate of a yield from has returned: its value replaces
            // the delegate, and the delegating generator goes on.
            *sp = ret;
            ip += 1;
            DISPATCH();
        }
        KY_STATE_THREAD(stop_iteration_arg) = ret == ky_const_none ? KY_OBJ_NULL : ret;
        ip += 1;
        DECODE_ULABEL(off);
        sp -= 4;
        ip += off;
        DISPATCH();
    }
    // The record is the newest allocation on the interpreter stack: it and
    // anything the callee left above it go.
    KY_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(code_state);
    code_state = caller;
    *current = caller;
    LOAD_ACTIVATION();
    *sp = ret;
    // Past the call opcode and its operand; what follows a call is what
    // follows its return from a recursive run of the loop: the pending-work
    // check after CALL_METHOD, the background callbacks after any return.
    const bool was_method_call = *ip == KY_BC_CALL_METHOD;
    ip += 1;
    while (*ip++ & 0x80) {
    }
    if (was_method_call) {
        DISPATCH_WITH_PENDING_CHECK();
    }
    if (background_callback_pending()) {
        background_callback_run_all();
    }
    DISPATCH();
}
}

}  // namespace

// Records where the exception passed: the source file, the line of the
// opcode being executed and the function's name.
static void add_traceback(ky_code_state_t *code_state, ky_obj_t exc) {
    const ky_obj_fun_bc_t *fun = code_state->fun_bc;
    ky_bytecode_prelude_t pre;
    ky_bc_decode_prelude(fun->bytecode, &pre);
    const uint16_t *qstr_table = fun->context->constants.qstr_table;
    size_t line = ky_bc_get_line(pre.line_info, pre.line_info_end, (size_t)(code_state->ip - pre.bytecode));
    ky_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[pre.name_index]);
}

// An exception arrived at this activation: true when it found a handler here
// and the loop is to resume there; false when it must leave the activation.
static bool handle_exception(ky_code_state_t *code_state, ky_obj_t exc) {
    const uint8_t *ip = code_state->ip;
    if ((*ip == KY_BC_FOR_ITER || *ip == KY_BC_YIELD_FROM) && ky_obj_exception_match(exc, &ky_type_StopIteration)) {
        if (*ip == KY_BC_FOR_ITER) {
            // The iterator ended by raising: leave the loop as at its end.
            const uint8_t *p = ip + 1;
            ky_uint_t off = ky_decode_jump_unsigned(&p);
            code_state->ip = p + off;
            code_state->sp -= 4;
            return true;
        }
        if (*ip == KY_BC_YIELD_FROM) {
            // The delegate returned: its value replaces the iterator.
            *code_state->sp = ky_obj_exception_get_value(exc);
            code_state->ip = ip + 1;
            return true;
        }
    }
    // A re-raise keeps the traceback it has; anything raised afresh by those
    // two opcodes (no active exception) still gets its entry.
    if ((*ip != KY_BC_END_FINALLY && *ip != KY_BC_RAISE_LAST) ||
        ky_obj_exception_get_native(exc)->traceback == &ky_const_empty_traceback_obj) {
        add_traceback(code_state, exc);
    }
    ky_exc_stack_t *exc_stack = ky_code_state_exc_stack(code_state);
    ky_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    // The exception being handled here is looked for before the running
    // handlers are dropped: an error inside an except or finally body (a
    // failing call, a subscript, ...) has that block's exception as its
    // context, and so does one that comes out of a function called from
    // there. An exception that already has a context got it closer to where
    // it was raised and keeps it.
    ky_obj_t handled = handled_exception(exc_sp, exc_stack);
    if (handled != KY_OBJ_NULL && handled != exc) {
        ky_obj_exception_t *native = ky_obj_exception_get_native(exc);
        if (native->context == KY_OBJ_NULL) {
            native->context = handled;
        }
    }
    // Blocks whose handler is already running are finished with.
    while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
        --exc_sp;
    }
    if (exc_sp < exc_stack) {
        code_state->exc_sp_idx = 0;
        code_state->state[0] = exc;
        return false;
    }
    exc_sp->prev_exc = exc;
    ky_obj_t *sp = ky_exc_stack_sp(exc_sp);
    *++sp = exc;
    code_state->sp = sp;
    code_state->ip = exc_sp->handler;
    code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
    return true;
}

// Leaves an activation the loop entered, after an exception it does not
// handle: the caller's globals come back, and a call's record leaves the
// interpreter stack, while a generator is finished (a StopIteration that
// escapes from it becomes a RuntimeError, as when next() resumes it).
// Returns the caller.
static ky_code_state_t *leave_entered_activation(ky_code_state_t *cs, ky_obj_t *exc) {
    ky_code_state_t *caller = cs->prev;
    ky_globals_set(cs->old_globals);
    if (is_generator_activation(cs)) {
        finish_generator(cs);
        if (ky_obj_is_exception_instance(*exc) && ky_obj_exception_match(*exc, &ky_type_StopIteration)) {
            *exc = ky_obj_new_exception_msg(&ky_type_RuntimeError, KY_ERROR_TEXT("generator raised StopIteration"));
        }
    } else {
        ky_pystack_free(cs);
    }
    return caller;
}

// After a non-local exit, the top of the interpreter stack is where it was
// when this loop started, below the call records entered since, which are
// still in use (and scanned by the collector): the innermost call record
// becomes the top again. Generator records live in the heap.
static void keep_entered_records(ky_code_state_t *cs, ky_code_state_t *base) {
    for (; cs != base; cs = cs->prev) {
        if (!is_generator_activation(cs)) {
            ky_pystack_keep(cs, ky_fun_bc_state_bytes(cs->fun_bc));
            return;
        }
    }
}

ky_vm_return_kind_t ky_execute_bytecode(ky_code_state_t *code_state, ky_obj_t inject_exc) {
    // Read again after a non-local exit, so kept out of registers.
    volatile ky_obj_t inject = inject_exc;
    // The activation the loop is running: code_state or one it entered for
    // a call.
    ky_code_state_t *volatile current = code_state;
    for (;;) {
        nlr_buf_t nlr;
        ky_obj_t exc;
        if (nlr_push(&nlr) == 0) {
            ky_obj_t inj = inject;
            inject = KY_OBJ_NULL;
            if (inj != KY_OBJ_NULL && *code_state->ip != KY_BC_YIELD_FROM) {
                // Raised at the resume point; a yield from hands it on instead.
                nlr_raise(ky_make_raise_obj(inj));
            }
            ky_vm_return_kind_t kind = vm_loop(current, inj, &current);
            nlr_pop();
            if (kind != KY_VM_RETURN_EXCEPTION || current == code_state) {
                if (kind == KY_VM_RETURN_NORMAL && background_callback_pending()) {
                    background_callback_run_all();
                }
                return kind;
            }
            // An opcode without a handler ended an entered activation; its
            // caller gets the exception as from a call that raised.
            exc = current->state[0];
            current = leave_entered_activation(current, &exc);
        } else {
            exc = (ky_obj_t)nlr.ret_val;
            keep_entered_records(current, code_state);
        }
        ky_code_state_t *cs = current;
        while (!handle_exception(cs, exc)) {
            if (cs == code_state) {
                return KY_VM_RETURN_EXCEPTION;
            }
            cs = leave_entered_activation(cs, &exc);
        }
        current = cs;
    }
}
