// The port heap: a TLSF allocator over all RAM not used by static data. It
// holds the interpreter's GC heap blocks and Python stack and every buffer
// that must outlive an interpreter instance or be shared with other threads.
#pragma once

#include <stddef.h>

void port_heap_init(void);
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
// True when ptr lies inside one of the port heap's TLSF pools.
bool port_heap_owns(const void *ptr);
// Bytes of TLSF blocks handed out and not yet freed (headers excluded,
// class rounding included).
size_t port_heap_tlsf_used(void);

// Test support. Fault plans: after `pass` more attempts go through, the next
// `failures` attempts fail (a negative `failures`: every attempt until the
// plan is cleared); a negative `pass` clears the plan.
// TLSF attempts only: a port allocation then falls back to the OS allocator.
void port_heap_fail_tlsf_after(int pass, int failures);
// Whole port_malloc/port_realloc calls: they return NULL.
void port_heap_fail_after(int pass, int failures);
// Forgets every pool, allocation and fault plan and runs port_heap_init()
// again (outstanding port allocations become invalid).
void port_heap_reset_for_test(void);
// The TLSF allocator (NULL when no pool exists), for integrity checks.
struct tlsf_control;
tlsf_control *port_heap_tlsf(void);
