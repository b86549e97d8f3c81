// The queue of background callbacks: a doubly linked list of caller-owned
// records, changed only under the interrupt-nesting lock because interrupt
// handlers and other threads queue records while the main thread runs them.

#include "supervisor/background_callback.h"

#include <stddef.h>

#include "py/gc.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

static background_callback_t *callback_head;
static background_callback_t *callback_tail;
// Non-zero while a run is in progress; blocks nested runs.
static int background_prevention_count;
// During a run: the detached records that have not run yet. A collection
// started by a callback must still see their data.
static background_callback_t *callback_running;

void background_callback_begin_critical_section(void) {
    common_hal_mcu_disable_interrupts();
}

void background_callback_end_critical_section(void) {
    common_hal_mcu_enable_interrupts();
}

// A record counts as queued when something precedes it or it is the head.
static bool is_queued(const background_callback_t *cb) {
    return cb->prev != NULL || callback_head == cb;
}

void background_callback_add_core(background_callback_t *cb) {
    background_callback_begin_critical_section();
    if (is_queued(cb)) {
        background_callback_end_critical_section();
        return;
    }
    cb->next = NULL;
    cb->prev = callback_tail;
    if (callback_tail != NULL) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    background_callback_end_critical_section();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // Under the lock so that a run in progress reads a matching pair.
    background_callback_begin_critical_section();
    cb->fun = fun;
    cb->data = data;
    background_callback_end_critical_section();
    background_callback_add_core(cb);
}

bool background_callback_pending(void) {
    return callback_head != NULL;
}

void background_callback_run_all(void) {
    port_background_task();
    if (callback_head == NULL) {
        return;
    }
    background_callback_begin_critical_section();
    if (background_prevention_count != 0) {
        background_callback_end_critical_section();
        return;
    }
    background_prevention_count = 1;
    // Detach the whole queue: records queued from here on (including by the
    // callbacks themselves) go to the fresh queue and run on the next call.
    background_callback_t *cb = callback_head;
    callback_head = NULL;
    callback_tail = NULL;
    while (cb != NULL) {
        background_callback_t *next = cb->next;
        cb->next = NULL;
        cb->prev = NULL;
        callback_running = next;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        background_callback_end_critical_section();
        if (fun != NULL) {
            fun(data);
        }
        background_callback_begin_critical_section();
        cb = next;
    }
    callback_running = NULL;
    background_prevention_count = 0;
    background_callback_end_critical_section();
}

void background_callback_reset(void) {
    background_callback_begin_critical_section();
    background_callback_t *cb = callback_head;
    background_callback_t *kept_tail = NULL;
    callback_head = NULL;
    while (cb != NULL) {
        background_callback_t *next = cb->next;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            // The heap goes away with the interpreter; leave nothing that
            // points into it. The record itself is not touched when it lives
            // there.
            if (!gc_ptr_on_heap(cb)) {
                cb->next = NULL;
                cb->prev = NULL;
            }
        } else {
            cb->prev = kept_tail;
            cb->next = NULL;
            if (kept_tail != NULL) {
                kept_tail->next = cb;
            } else {
                callback_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    callback_tail = kept_tail;
    background_prevention_count = 0;
    background_callback_end_critical_section();
}

static void collect_list(background_callback_t *cb) {
    for (; cb != NULL; cb = cb->next) {
        if (gc_ptr_on_heap(cb->data)) {
            gc_collect_ptr(cb->data);
        }
    }
}

void background_callback_gc_collect(void) {
    // Runs inside a collection, on the main thread. Records are only ever
    // unlinked on the main thread; other contexts only append a fully
    // initialised record at the tail. The walk therefore needs no lock, and
    // interrupts stay enabled while the data is marked.
    collect_list(callback_running);
    collect_list(callback_head);
}
