// The machine-stack depth check and the interpreter stack.
//
// The depth check compares the current stack position with the top recorded
// at interpreter start; the limit leaves room below it for the raise itself
// and for whatever the handler does next.
//
// The interpreter stack ("pystack") is a bump allocator in one fixed block.
// It holds activation records and temporary argument arrays; freeing an
// allocation releases everything allocated after it, and a raise rewinds it
// to where it stood when the handler was registered (py/nlr.cpp).

#include <stdint.h>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Every allocation is a multiple of this size, so that a block that starts
// aligned hands out aligned records.
constexpr size_t PYSTACK_ALIGN = 8;

[[gnu::always_inline]] inline char *current_stack_position() {
    // The frame address is a true machine-stack position even in builds that
    // move locals elsewhere. Always inlined, so it is the caller's frame.
    return static_cast<char *>(__builtin_frame_address(0));
}

}  // namespace

void ky_stack_ctrl_init(void) {
    KY_STATE_THREAD(stack_top) = current_stack_position();
}

void ky_stack_set_top(void *top) {
    KY_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

void ky_stack_set_limit(size_t limit) {
    KY_STATE_THREAD(stack_limit) = limit;
}

size_t ky_stack_usage(void) {
    const char *here = current_stack_position();
    const char *top = KY_STATE_THREAD(stack_top);
    // Above the recorded top (a caller further up than the one that set it)
    // counts as nothing used.
    return here < top ? static_cast<size_t>(top - here) : 0;
}

void ky_cstack_check(void) {
    if (ky_stack_usage() >= KY_STATE_THREAD(stack_limit)) {
        ky_raise_recursion_depth();
    }
}

void ky_pystack_init(void *start, void *end) {
    uint8_t *s = static_cast<uint8_t *>(start);
    uint8_t *e = static_cast<uint8_t *>(end);
    KY_ASSERT(s <= e);
    KY_STATE_THREAD(pystack_start) = s;
    KY_STATE_THREAD(pystack_end) = e;
    KY_STATE_THREAD(pystack_cur) = s;
}

void *ky_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = KY_STATE_THREAD(pystack_cur);
    const size_t avail = static_cast<size_t>(KY_STATE_THREAD(pystack_end) - cur);
    // Compare before rounding as well: rounding a request near SIZE_MAX up
    // would wrap to a small number and pass the check.
    if (n_bytes > avail || KY_ALIGN_UP(n_bytes, PYSTACK_ALIGN) > avail) {
        // Nothing has changed yet: a failed allocation leaves the stack as it was.
        ky_raise_msg(&ky_type_RuntimeError, KY_ERROR_TEXT("pystack exhausted"));
    }
    KY_STATE_THREAD(pystack_cur) = cur + KY_ALIGN_UP(n_bytes, PYSTACK_ALIGN);
    return cur;
}

void ky_pystack_free(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    // Only a live allocation, or the current position itself, can be freed.
    KY_ASSERT(p >= KY_STATE_THREAD(pystack_start) && p <= KY_STATE_THREAD(pystack_cur));
    KY_STATE_THREAD(pystack_cur) = p;
}

void ky_pystack_keep(void *ptr, size_t n_bytes) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    KY_ASSERT(p >= KY_STATE_THREAD(pystack_start) &&
              p + KY_ALIGN_UP(n_bytes, PYSTACK_ALIGN) <= KY_STATE_THREAD(pystack_end));
    KY_STATE_THREAD(pystack_cur) = p + KY_ALIGN_UP(n_bytes, PYSTACK_ALIGN);
}

void ky_pystack_free_all(void) {
    KY_STATE_THREAD(pystack_cur) = KY_STATE_THREAD(pystack_start);
}

size_t ky_pystack_usage(void) {
    return static_cast<size_t>(KY_STATE_THREAD(pystack_cur) - KY_STATE_THREAD(pystack_start));
}

size_t ky_pystack_limit(void) {
    return static_cast<size_t>(KY_STATE_THREAD(pystack_end) - KY_STATE_THREAD(pystack_start));
}
