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

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit(void);

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
size_t gc_nbytes(const void *ptr);

void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);

bool gc_is_locked(void);
void gc_lock(void);
void gc_unlock(void);
bool gc_alloc_possible(void);
bool gc_ptr_on_heap(const void *ptr);
void gc_info(gc_info_t *info);
size_t gc_get_max_new_split(void);

// Frees an object that lives either in the GC heap or in the port heap.
void tarnwick_free_obj(void *obj);
