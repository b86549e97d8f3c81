// A two-level segregated-fit (TLSF) allocator: malloc and free in constant
// time over one or more memory pools the caller hands in.
//
// Free blocks sit in size classes: the first level splits sizes by powers of
// two, the second level splits each power of two into 32 equal classes; a
// bitmap per level (searched with find-first-set) tells which classes hold a
// block. A request is rounded up to the next class boundary, so any block
// found in a class at or above it fits ("good fit"); freed blocks coalesce
// with free physical neighbours at once, so no two free blocks ever touch.
//
// Layout. Every block starts with a header of two words (the previous
// physical block, and the block's size with two flag bits: this block free,
// previous block free); the payload follows the header. Block sizes (header
// included) are multiples of 16 and headers sit 8 bytes below a 16-byte
// boundary, so EVERY payload is 16-byte aligned (the collector's heap blocks
// need that; there is no separate memalign). A free block keeps its
// free-list links in its payload, so the smallest block is 16 bytes (8 bytes
// of payload) and each allocation costs 8 bytes of header plus rounding to 16.
// Each pool ends in a zero-sized, always-used sentinel header.
//
// The control record lives at the start of the memory given to
// tlsf_create/tlsf_create_with_pool; its size depends on the largest pool
// it must handle (tlsf_size). Nothing here locks: callers that share an
// allocator between threads serialise the calls themselves.
//
// Plain portable code: no OS calls, no dynamic allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct tlsf_control;
typedef tlsf_control *tlsf_t;
// A pool handle: the address of the pool's first block.
typedef void *tlsf_pool_t;

// Alignment of every payload, in bytes.
#define TLSF_ALIGN (16)
// Most pools one allocator can hold.
#define TLSF_MAX_POOLS (8)
// Largest pool size accepted (larger maximums are lowered to this).
#define TLSF_MAX_POOL_LIMIT ((size_t)1 << 30)

// Bytes the control record needs for pools of at most `max_pool_bytes`.
size_t tlsf_size(size_t max_pool_bytes);
// Bytes a pool loses to alignment, its sentinel and the first block's
// header, at most.
size_t tlsf_pool_overhead(void);
// Bytes each allocation costs beyond its payload, at least (its header).
size_t tlsf_alloc_overhead(void);

// Puts a control record at `mem` (which must hold tlsf_size(max_pool_bytes)
// bytes) for pools of at most `max_pool_bytes`. No pool yet. NULL when `mem`
// is too small or NULL.
tlsf_t tlsf_create(void *mem, size_t bytes, size_t max_pool_bytes);
// As tlsf_create, and the rest of [mem, mem + bytes) becomes the first pool.
// NULL when the region cannot hold the control record and a usable pool.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes);
// Adds [mem, mem + bytes) as a further pool (a region larger than the
// maximum pool size is used up to that size). NULL when the region is too
// small, the allocator already has TLSF_MAX_POOLS pools, or the region
// overlaps a pool it has.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
size_t tlsf_pool_count(tlsf_t tlsf);
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf, size_t index);

// A 16-byte aligned block of at least `size` bytes, or NULL. A request of 0
// bytes gets the smallest block.
void *tlsf_malloc(tlsf_t tlsf, size_t size);
// Gives a block back; NULL is ignored. A pointer the allocator did not hand
// out, or a block freed twice, stops the program (trap).
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes a block: in place when shrinking, or when the next physical block
// is free and large enough; otherwise allocates, copies and frees. NULL
// `ptr` allocates; a size of 0 frees and returns NULL. On failure returns
// NULL and the old block is untouched.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);

// Usable bytes of an allocated block (at least what was asked for).
size_t tlsf_block_size(const void *ptr);
// Usable bytes of the largest free block (0 when none is free).
size_t tlsf_largest_free_block(tlsf_t tlsf);
// The largest request that is certain to succeed when a free block with
// `size` usable bytes exists (requests are rounded up to a class boundary
// before the search, so this can be less than `size`). A request of exactly
// tlsf_fit_size(t, tlsf_largest_free_block(t)) bytes always succeeds.
size_t tlsf_fit_size(tlsf_t tlsf, size_t size);
// True when `ptr` lies inside the payload area of one of the pools.
bool tlsf_owns(tlsf_t tlsf, const void *ptr);

// Calls `walker` for every block of `pool` in address order.
typedef void (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user);
// Every block of every pool.
void tlsf_walk(tlsf_t tlsf, tlsf_walker walker, void *user);

// Checks every invariant: each pool's blocks tile it exactly up to its
// sentinel; headers are aligned, sizes sane, back links and previous-free
// bits agree with the neighbours; no two free blocks touch; every free block
// is on the list of its size class and every listed block is a free block of
// a pool; the bitmaps match the lists. Returns the number of faults found (0
// when sound); `first_fault`, when not NULL, gets a description of the first.
int tlsf_check(tlsf_t tlsf, const char **first_fault);
