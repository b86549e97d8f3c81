// Background callbacks: work that interrupt handlers and other threads hand
// to the main thread. The main thread runs the queue whenever the
// interpreter checks for pending work and while it sleeps.
//
// Records are intrusive and owned by their users (usually static), so
// queueing allocates nothing and is safe from interrupt context. A record is
// queued at most once at a time.
#pragma once

#include <stdbool.h>

typedef void (*background_callback_fun)(void *data);

struct background_callback {
    background_callback_fun fun;
    void *data;
    background_callback *next;
    background_callback *prev;
};
typedef background_callback background_callback_t;

// Stores `fun` and `data` in `cb` and queues it (unless already queued).
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues `cb` with the function and data it already holds, then wakes the
// main thread. Does nothing if `cb` is queued already.
void background_callback_add_core(background_callback_t *cb);
// Runs every queued callback once, on the main thread. Callbacks queued while
// the run is in progress wait for the next call. Nested calls return at once.
void background_callback_run_all(void);
// True when at least one callback is queued.
bool background_callback_pending(void);
// At interpreter teardown: drops every record that lives in the GC heap or
// whose data points into it; the others stay queued in order.
void background_callback_reset(void);
// Marks the data of every queued record as a collector root.
void background_callback_gc_collect(void);

// Guards the queue (and other state shared with interrupts): the
// interrupt-nesting lock.
void background_callback_begin_critical_section(void);
void background_callback_end_critical_section(void);
