// The garbage-collected heap: mark and sweep over 16-byte blocks in one or
// more areas taken from the port heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"

enum : uint8_t {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_DO_NOT_COLLECT = 2,
};

struct ky_state_mem_area_t {
    ky_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

// Makes [start, end) the first area of a fresh heap. A region too small to
// hold even one table byte and its four blocks gives an area without blocks;
// the heap then grows from the port heap on the first allocation.
void gc_init(void *start, void *end);
// Appends [start, end) as a further area. The area record is stored at
// `start` (which must be word aligned) and the region must come from
// port_malloc: the heap owns it from now on and gives it back with port_free
// once a collection finds it empty. Returns false, and leaves the region to
// the caller, when it is misaligned or too small for one block.
bool gc_add(void *start, void *end);
// Runs every finaliser, frees every block and gives the added areas back;
// afterwards any allocation is a fault (the heap no longer exists).
void gc_deinit(void);

// Bytes the port heap must give for an area able to hold `blocks` blocks
// (area record, tables, gap byte and end rounding included).
size_t gc_compute_heap_size(size_t blocks);

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Grows the allocation starting at ptr where it lies, taking the free
// blocks right after it, to at least min_bytes and as near max_bytes (never
// more) as they allow. Returns the allocation's new size in bytes (whole
// blocks; already at least min_bytes means unchanged), or 0, changing
// nothing, when the blocks after it do not make min_bytes or the heap is
// locked. The added bytes are zeroed.
size_t gc_grow_in_place(void *ptr, size_t min_bytes, size_t max_bytes);
// Size in bytes of the allocation starting at ptr (whole blocks), 0 when ptr
// is not the start of an allocation.
size_t gc_nbytes(const void *ptr);

void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
// Treats every object as unreachable: all finalisers run, all blocks are
// freed and the added areas go back to the port heap.
void gc_sweep_all(void);

bool gc_is_locked(void);
// Nestable lock: while held, allocations fail and frees are ignored.
void gc_lock(void);
void gc_unlock(void);
bool gc_alloc_possible(void);
bool gc_ptr_on_heap(const void *ptr);
void gc_info(gc_info_t *info);
size_t gc_get_max_new_split(void);

// Frees an object that lives either in the GC heap or in the port heap.
void tarnwick_free_obj(void *obj);

// Runs the `__del__` of an unreachable object that was allocated with a
// finaliser, catching and printing anything it raises. Called during a
// collection with the heap locked, so the finaliser cannot allocate. The
// runtime provides it; the default does nothing.
void gc_run_finaliser(void *obj);

// What the `gc` module reports and changes.
void gc_set_auto_collect_enabled(bool enabled);
bool gc_auto_collect_is_enabled(void);
// Bytes in use (gc.mem_alloc()).
size_t gc_mem_alloc_value(void);
// Free bytes plus what the heap could still grow into (gc.mem_free()).
size_t gc_mem_free_value(void);

// Stress testing: when set, every allocation is preceded by a full
// collection, so a pointer the collector cannot see shows up at once as a
// freed (and soon reused) block. Off by default.
extern bool ky_gc_stress_enabled;
#define KY_GC_STRESS (ky_gc_stress_enabled)
