// Non-local exits: registering handlers, raising to the innermost one, and
// the jump callbacks that run when a raise leaves the region they guard.
//
// The machine state is saved and restored with the C library's setjmp and
// longjmp (nlr_push in py/nlr.h is a macro over setjmp, because setjmp must
// be called from the frame that later returns through it).
//
// On the simulated board (i386) the library's jmp_buf holds ebx, esi, edi,
// ebp, esp and the return address: all the callee-saved state of the cdecl
// convention. On the Cortex-M0+ the state to save is the return address (lr),
// the callee-saved r4-r11 and the stack pointer; r0-r3 and r12 are scratch
// and need not be kept. The M0+ cannot store or load r8-r11 with stm/ldm, so
// a hand-written save routine has to move them through low registers first
// (mov r4, r8 ...) and a restore routine the other way round. newlib's
// setjmp for ARMv6-M does exactly this, so nothing below is port-specific.
//
// Both the handler list and the callback list are strictly nested and their
// records live in the frames of the functions that registered them. The
// machine stack grows downwards on both targets: a record registered in a
// deeper call lies at a lower address. Both the stale-handler check and the
// choice of callbacks to run rely on that, so the records must really be on
// the machine stack: a sanitizer build must keep AddressSanitizer's "fake
// stack" for use-after-return detection off (its default), since that moves
// locals to the heap. The collector's stack scan needs the same.

#include <setjmp.h>
#include <stdint.h>

#include "py/kystate.h"
#include "py/nlr.h"

namespace {

// An address in the current frame, for comparisons with records on the
// stack. The frame address is used rather than the address of a local, so
// that an instrumented build that moves locals off the machine stack still
// gets a true stack position.
[[gnu::always_inline]] inline uintptr_t current_stack_position() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace

void nlr_push_tail(nlr_buf_t *top) {
    top->prev = KY_STATE_THREAD(nlr_top);
    top->ret_val = nullptr;
    top->pystack = KY_STATE_THREAD(pystack_cur);
    KY_STATE_THREAD(nlr_top) = top;
}

void nlr_pop(void) {
    nlr_buf_t *top = KY_STATE_THREAD(nlr_top);
    KY_ASSERT(top != nullptr);
    KY_STATE_THREAD(nlr_top) = top->prev;
}

[[noreturn]] void nlr_jump(void *val) {
    nlr_buf_t *top = KY_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        // Nothing can catch this: the supervisor resets into safe mode.
        nlr_jump_fail(val);
    }

    // A handler whose frame has already returned (a missing nlr_pop) would
    // make longjmp resume a dead frame and corrupt the stack; stop instead.
    KY_ASSERT(reinterpret_cast<uintptr_t>(top) > current_stack_position());

    top->ret_val = val;

    // Clean-up registered inside the protected region. A callback that raises
    // itself is caught by this same handler, and since each node is unlinked
    // before it runs, the remaining callbacks still run exactly once.
    nlr_call_jump_callbacks(top);

    // Release everything allocated on the interpreter stack since the handler
    // was registered, then unlink the handler and resume in its frame.
    KY_STATE_THREAD(pystack_cur) = top->pystack;
    KY_STATE_THREAD(nlr_top) = top->prev;
    longjmp(top->jmpbuf, 1);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = KY_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    KY_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = KY_STATE_THREAD(nlr_jump_callback_top);
    KY_ASSERT(node != nullptr);
    KY_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    // Nodes deeper in the stack than the handler buffer were registered inside
    // its region; the first node at a higher address belongs to an enclosing
    // region and stays, together with everything registered before it.
    const uintptr_t limit = reinterpret_cast<uintptr_t>(nlr);
    for (;;) {
        nlr_jump_callback_node_t *node = KY_STATE_THREAD(nlr_jump_callback_top);
        if (node == nullptr || reinterpret_cast<uintptr_t>(node) >= limit) {
            break;
        }
        KY_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}
