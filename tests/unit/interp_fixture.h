// A fresh interpreter instance for unit tests: a GC heap over a static
// buffer, a Python stack, the stack limits and the runtime state. Also a
// helper that runs code under an exception handler and reports what it
// raised.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace interp {

inline uint8_t heap_area[64 * 1024] __attribute__((aligned(16)));
inline uint8_t pystack_area[4096] __attribute__((aligned(16)));

// The top of the calling thread's stack, so the collector scans all of it.
inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// Starts an instance, with its GC heap in heap_area or in the caller's
// own (larger) area.
inline void start(size_t heap_bytes = sizeof(heap_area), uint8_t *area = heap_area) {
    ky_stack_ctrl_init();
    ky_stack_set_top(thread_stack_top());
    ky_stack_set_limit(512 * 1024);
    ky_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
    gc_init(area, area + heap_bytes);
    ky_init();
}

inline void stop() {
    ky_deinit();
    gc_deinit();
    qstr_reset();
    KY_STATE_THREAD(nlr_top) = nullptr;
}

// What a piece of code raised: empty type name when it returned normally.
struct raised_t {
    std::string type;
    std::string message;
    ky_obj_t exc = KY_OBJ_NULL;
};

// Runs fn under an exception handler. fn must not hold objects with
// destructors across a raise (the handler unwinds by longjmp).
inline raised_t run(const std::function<void()> &fn) {
    raised_t r;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
    } else {
        ky_obj_t exc = (ky_obj_t)nlr.ret_val;
        r.exc = exc;
        r.type = ky_obj_get_type_str(exc);
        size_t len;
        const char *msg = ky_obj_exception_get_message(exc, &len);
        if (msg != nullptr) {
            r.message.assign(msg, len);
        }
    }
    return r;
}

class Instance : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

}  // namespace interp
