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
