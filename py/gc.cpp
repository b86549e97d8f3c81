// The garbage-collected heap.
//
// Each area is laid out as
//
//   [ATB: 2 bits per block][gap byte][FTB: 1 bit per block][CTB: 1 bit per block] ... [pool of 16-byte blocks]
//
// with the pool at the very end of the area, 16-byte aligned. The ATB holds
// the state of each block (free, head, tail, marked head); the FTB marks
// allocations that want their finaliser run; the CTB marks allocations whose
// contents are scanned for pointers.
//
// Collection is conservative: a word keeps an allocation alive only when it
// points exactly at the allocation's head block. Marking uses the fixed
// 64-entry stack in the state record and falls back to rescanning the marked
// blocks when it overflows, so a collection never needs memory.

#include "py/gc.h"

#include <setjmp.h>
#include <string.h>

#include "py/kystate.h"
#include "supervisor/background_callback.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/safe_mode.h"

#if defined(TARNWICK_SANITIZE)
// The conservative scans read whole stack frames, including the sanitizer's
// poisoned red zones between locals, and run from the register buffer past
// the end of that object on up the stack.
#define GC_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address, no_sanitize_undefined))
#else
#define GC_NO_SANITIZE_ADDRESS
#endif

bool ky_gc_stress_enabled = false;

namespace {

constexpr size_t BYTES_PER_BLOCK = KY_GC_BYTES_PER_BLOCK;
constexpr size_t WORDS_PER_BLOCK = BYTES_PER_BLOCK / sizeof(void *);
constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BITS_PER_ATB_BYTE = 8 + 4 + 4 + BLOCKS_PER_ATB * BYTES_PER_BLOCK * 8;
static_assert(BITS_PER_ATB_BYTE == 528);
static_assert(BYTES_PER_BLOCK == 16 && (BYTES_PER_BLOCK & (BYTES_PER_BLOCK - 1)) == 0);

// Block states in the ATB.
constexpr uint8_t AT_FREE = 0;
constexpr uint8_t AT_HEAD = 1;
constexpr uint8_t AT_TAIL = 2;
constexpr uint8_t AT_MARK = 3;

// Whole-byte views of the ATB. Many loops below look at the four fields of a
// byte at once: a field mask keeps one bit per field, the low bit of the
// field (bits 0, 2, 4 and 6).
constexpr unsigned FIELD_LOW_BITS = 0x55;
constexpr uint8_t ATB_ALL_TAILS = 0xAA;

// Result of the searches when no block qualifies.
constexpr size_t NO_BLOCK = SIZE_MAX;

// Bit 0 of gc_lock_depth: a collection is running. gc_lock counts in twos
// above it.
constexpr uint16_t LOCK_COLLECTING = 1;
constexpr uint16_t LOCK_STEP = 2;

inline ky_state_mem_area_t *first_area() { return &KY_STATE_MEM(area); }

inline size_t area_blocks(const ky_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

inline unsigned atb_field(const uint8_t *atb, size_t block) {
    return (atb[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

inline uint8_t atb_get(const ky_state_mem_area_t *area, size_t block) {
    return (uint8_t)atb_field(area->gc_alloc_table_start, block);
}

inline void atb_set(ky_state_mem_area_t *area, size_t block, uint8_t kind) {
    uint8_t *b = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *b = (uint8_t)((*b & ~(3u << shift)) | ((unsigned)kind << shift));
}

// Field mask of the free blocks in an ATB byte.
inline unsigned atb_free_fields(unsigned a) {
    return ~(a | (a >> 1)) & FIELD_LOW_BITS;
}

// Position (0-3) of the lowest and of the highest field in a non-empty
// field mask.
inline unsigned lowest_field(unsigned mask) {
    return (unsigned)__builtin_ctz(mask) / 2;
}
inline unsigned highest_field(unsigned mask) {
    return (31u - (unsigned)__builtin_clz(mask)) / 2;
}

// Turns the free blocks [block, block + count) into tails. Free fields are
// zero, so or-ing the tail pattern in is enough; whole bytes at once.
inline void atb_add_tails(uint8_t *atb, size_t block, size_t count) {
    size_t end = block + count;
    for (; block < end && block % BLOCKS_PER_ATB != 0; block++) {
        atb[block / BLOCKS_PER_ATB] |= (uint8_t)(AT_TAIL << (2 * (block % BLOCKS_PER_ATB)));
    }
    for (; end - block >= BLOCKS_PER_ATB; block += BLOCKS_PER_ATB) {
        atb[block / BLOCKS_PER_ATB] = ATB_ALL_TAILS;
    }
    for (; block < end; block++) {
        atb[block / BLOCKS_PER_ATB] |= (uint8_t)(AT_TAIL << (2 * (block % BLOCKS_PER_ATB)));
    }
}

// Makes the blocks [block, block + count) free; whole bytes at once.
inline void atb_clear(uint8_t *atb, size_t block, size_t count) {
    size_t end = block + count;
    for (; block < end && block % BLOCKS_PER_ATB != 0; block++) {
        atb[block / BLOCKS_PER_ATB] &= (uint8_t)~(3u << (2 * (block % BLOCKS_PER_ATB)));
    }
    for (; end - block >= BLOCKS_PER_ATB; block += BLOCKS_PER_ATB) {
        atb[block / BLOCKS_PER_ATB] = 0;
    }
    for (; block < end; block++) {
        atb[block / BLOCKS_PER_ATB] &= (uint8_t)~(3u << (2 * (block % BLOCKS_PER_ATB)));
    }
}

inline bool bit_get(const uint8_t *table, size_t block) { return (table[block / 8] >> (block % 8)) & 1; }
inline void bit_clear(uint8_t *table, size_t block) { table[block / 8] = (uint8_t)(table[block / 8] & ~(1u << (block % 8))); }

inline uint8_t *block_addr(const ky_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}

inline size_t block_of(const ky_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / BYTES_PER_BLOCK;
}

// Zeroes n blocks. Nearly all allocations are one to four blocks: those are
// cleared with fixed-size stores instead of a call.
inline void zero_blocks(void *p, size_t n) {
    switch (n) {
        case 1:
            memset(p, 0, BYTES_PER_BLOCK);
            break;
        case 2:
            memset(p, 0, 2 * BYTES_PER_BLOCK);
            break;
        case 3:
            memset(p, 0, 3 * BYTES_PER_BLOCK);
            break;
        case 4:
            memset(p, 0, 4 * BYTES_PER_BLOCK);
            break;
        default:
            memset(p, 0, n * BYTES_PER_BLOCK);
            break;
    }
}

// The area whose pool holds ptr, or null.
inline ky_state_mem_area_t *area_of(const void *ptr) {
    const uint8_t *p = (const uint8_t *)ptr;
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

// Field mask of the tail blocks in an ATB byte.
inline unsigned atb_tail_fields(unsigned a) {
    return (a >> 1) & ~a & FIELD_LOW_BITS;
}

// Number of blocks of the allocation whose head is `block`: the head, the
// tails after it in the head's ATB byte, whole bytes of four tails, then the
// tails that start the next byte.
inline size_t alloc_length(const ky_state_mem_area_t *area, size_t block) {
    const uint8_t *atb = area->gc_alloc_table_start;
    // Bit position of the field after the head within its byte (2 to 8).
    unsigned after = 2 * (unsigned)(block % BLOCKS_PER_ATB + 1);
    unsigned tails = atb_tail_fields(atb[block / BLOCKS_PER_ATB]) >> after;
    if (tails != (FIELD_LOW_BITS >> after)) {
        // A non-tail follows inside the byte.
        return 1 + lowest_field(~tails & FIELD_LOW_BITS);
    }
    size_t limit = area_blocks(area);
    size_t b = (block / BLOCKS_PER_ATB + 1) * BLOCKS_PER_ATB;
    // Bytes of four tails up to a word boundary, then whole words of
    // sixteen, then the bytes left.
    while (b < limit && ((uintptr_t)&atb[b / BLOCKS_PER_ATB] & 3) != 0 && atb[b / BLOCKS_PER_ATB] == ATB_ALL_TAILS) {
        b += BLOCKS_PER_ATB;
    }
    if (((uintptr_t)&atb[b / BLOCKS_PER_ATB] & 3) == 0) {
        const size_t word_blocks = 4 * BLOCKS_PER_ATB;
        while (limit - b >= word_blocks) {
            uint32_t w;
            memcpy(&w, __builtin_assume_aligned(&atb[b / BLOCKS_PER_ATB], 4), sizeof(w));
            if (w != 0xAAAAAAAAu) {
                break;
            }
            b += word_blocks;
        }
    }
    while (b < limit && atb[b / BLOCKS_PER_ATB] == ATB_ALL_TAILS) {
        b += BLOCKS_PER_ATB;
    }
    if (b < limit) {
        // This byte holds a non-tail; the tails before it end the allocation.
        b += lowest_field(~atb_tail_fields(atb[b / BLOCKS_PER_ATB]) & FIELD_LOW_BITS);
    }
    return b - block;
}

// Lays out an area over [start, end). A region too small for one ATB byte
// (or an empty or inverted one) gets no blocks at all rather than tables
// computed from a wrapped-around length.
void gc_setup_area(ky_state_mem_area_t *area, void *start, void *end) {
    uint8_t *s = (uint8_t *)start;
    uint8_t *e = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t a = 0;
    if (e > s) {
        size_t total = (size_t)(e - s);
        // ((total - 1) * 8) / 528, without the multiplication overflowing.
        a = (total - 1) / (BITS_PER_ATB_BYTE / 8);
        // With an unaligned start and certain lengths the tables would reach
        // one byte into the pool; give up a table byte rather than overlap.
        while (a > 0 && s + a + 1 + 2 * ((a * BLOCKS_PER_ATB + 7) / 8) > e - a * BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
            a--;
        }
    }
    size_t f = (a * BLOCKS_PER_ATB + 7) / 8;

    area->next = nullptr;
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    area->gc_alloc_table_byte_len = a;
    if (a == 0) {
        // No blocks: every table is empty and the pool has no room, so no
        // pointer ever falls inside it.
        uint8_t *anchor = e > s ? e : s;
        area->gc_alloc_table_start = anchor;
        area->gc_finaliser_table_start = anchor;
        area->gc_collect_table_start = anchor;
        area->gc_pool_start = anchor;
        area->gc_pool_end = anchor;
        return;
    }
    area->gc_alloc_table_start = s;
    area->gc_finaliser_table_start = s + a + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + f;
    area->gc_pool_start = e - a * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    area->gc_pool_end = e;
    KY_ASSERT(area->gc_collect_table_start + f <= area->gc_pool_start);
    memset(s, 0, a + 1 + 2 * f);
}

// Where a search for a run of three or more blocks may start instead of at
// the area's hint. Such a search passes over every shorter hole after the
// hint, and the hint only moves with single-block allocations, so without
// this the same holes are walked again for each larger allocation.
//
// An entry (min_len, resume_block) of an area promises: from block
// 4 * hint up to resume_block there is no free run of min_len or more
// blocks, and no free run continues across resume_block (the block before
// it is in use, or it is the end of the pool). A search for n >= min_len
// blocks may then begin at resume_block with an empty run and finds exactly
// the block the full search would. Allocating anywhere keeps the promise
// (runs only get shorter, used blocks stay used); freeing a block before
// resume_block breaks it, so frees there drop the entry, and so does every
// collection and every change to the list of areas.
struct gc_run_skip_t {
    const ky_state_mem_area_t *area;  // null: unused entry
    size_t min_len;
    size_t resume_block;
};
// Entries for the first few areas; further areas are always searched in
// full. Heaps rarely have more areas than this.
constexpr size_t GC_RUN_SKIP_AREAS = 4;
gc_run_skip_t gc_run_skip[GC_RUN_SKIP_AREAS];

void run_skip_forget_all(void) {
    memset(gc_run_skip, 0, sizeof(gc_run_skip));
}

// The entry of `area`, made (without a promise) if there is room; null
// when there is none.
inline gc_run_skip_t *run_skip_entry(const ky_state_mem_area_t *area) {
    for (gc_run_skip_t &e : gc_run_skip) {
        if (e.area == area) {
            return &e;
        }
        if (e.area == nullptr) {
            e = {area, SIZE_MAX, 0};
            return &e;
        }
    }
    return nullptr;
}

// Blocks of `area` from `block` on have become free.
inline void run_skip_note_freed(const ky_state_mem_area_t *area, size_t block) {
    for (gc_run_skip_t &e : gc_run_skip) {
        if (e.area == area) {
            // The whole ATB byte of the block: the hint may come down to it.
            if ((block & ~(size_t)(BLOCKS_PER_ATB - 1)) < e.resume_block) {
                e.min_len = SIZE_MAX;
                e.resume_block = 0;
            }
            return;
        }
    }
}

// Blocks handed out (by allocation or by growing in place) since the last
// collection ended. A search that fails soon after a collection means the
// heap is mostly full of live data, and collecting again would free little:
// see gc_alloc_slow.
size_t gc_blocks_since_collect = 0;

// The addresses a heap pointer can have during a collection, fixed when the
// collection starts (areas are only added by allocations, which a collection
// refuses, and only removed by the sweep, after all marking). Most words the
// collector looks at are small integers, interned strings or pointers to
// read-only data: one compare against this span rejects them. The span
// covers every pool; when only one area has blocks (the usual case) it is
// exactly that pool and the walk over the areas is skipped.
struct gc_span_t {
    uintptr_t start;                  // lowest pool start
    uintptr_t blocks;                 // blocks from there to the highest pool end
    ky_state_mem_area_t *only_area;   // the one area with blocks, or null
};
gc_span_t gc_span = {0, 0, nullptr};

void gc_compute_span(void) {
    uintptr_t lo = UINTPTR_MAX;
    uintptr_t hi = 0;
    size_t areas_with_blocks = 0;
    ky_state_mem_area_t *last = nullptr;
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (area->gc_pool_start == area->gc_pool_end) {
            continue;
        }
        if ((uintptr_t)area->gc_pool_start < lo) {
            lo = (uintptr_t)area->gc_pool_start;
        }
        if ((uintptr_t)area->gc_pool_end > hi) {
            hi = (uintptr_t)area->gc_pool_end;
        }
        areas_with_blocks++;
        last = area;
    }
    if (areas_with_blocks == 0) {
        gc_span = {0, 0, nullptr};
        return;
    }
    gc_span = {lo, (hi - lo) / BYTES_PER_BLOCK, areas_with_blocks == 1 ? last : nullptr};
}

// Whether w is a 16-byte aligned address inside the span, in one compare:
// the offset rotated right by four bits is its block number when it is
// aligned, and at least 2^28 (more than any span holds) when it is not.
inline bool in_span(const gc_span_t &span, uintptr_t w) {
    uintptr_t offset = w - span.start;
    static_assert(sizeof(uintptr_t) == 4 && BYTES_PER_BLOCK == 16);
    return ((offset >> 4) | (offset << 28)) < span.blocks;
}

// The first of the words [words, end) that is in the span, or end. The loop
// that passes over everything else is kept apart so that it runs in
// registers, and takes four words per round. It reads stack words for
// gc_collect_root_words, so the sanitizer leaves it alone as well.
GC_NO_SANITIZE_ADDRESS inline const uintptr_t *next_in_span(const gc_span_t &span, const uintptr_t *words, const uintptr_t *end) {
    const uintptr_t start = span.start;
    const uintptr_t blocks = span.blocks;
    auto inside = [start, blocks](uintptr_t w) {
        uintptr_t offset = w - start;
        return ((offset >> 4) | (offset << 28)) < blocks;
    };
    for (; end - words >= 4; words += 4) {
        if (inside(words[0])) {
            return words;
        }
        if (inside(words[1])) {
            return words + 1;
        }
        if (inside(words[2])) {
            return words + 2;
        }
        if (inside(words[3])) {
            return words + 3;
        }
    }
    for (; words != end; words++) {
        if (inside(words[0])) {
            break;
        }
    }
    return words;
}

// Marks the block that w, a word in the span, points at if w is exactly the
// head of an unmarked allocation. Returns its area (and block) when it was
// marked now, else null. Only valid while a collection runs (it relies on
// the span above).
inline ky_state_mem_area_t *mark_in_span(const gc_span_t &span, uintptr_t w, size_t *block_out) {
    ky_state_mem_area_t *area = span.only_area;
    if (area == nullptr) {
        area = area_of((const void *)w);
        if (area == nullptr) {
            return nullptr;
        }
    }
    size_t block = (w - (uintptr_t)area->gc_pool_start) / BYTES_PER_BLOCK;
    uint8_t *byte = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    if (((*byte >> shift) & 3) != AT_HEAD) {
        return nullptr;
    }
    // Head (01) to marked head (11).
    *byte = (uint8_t)(*byte | (AT_TAIL << shift));
    *block_out = block;
    return area;
}

// The same for any word.
inline ky_state_mem_area_t *mark_if_unmarked_head(const gc_span_t &span, uintptr_t w, size_t *block_out) {
    if (!in_span(span, w)) {
        return nullptr;
    }
    return mark_in_span(span, w, block_out);
}

// Traces everything reachable from a block that has just been marked.
// Children without scanned contents are only marked: there is nothing in
// them to trace, so they never take a place on the mark stack.
void gc_mark_subtree(ky_state_mem_area_t *area, size_t block) {
    // A copy the compiler can keep in registers: the table stores below
    // could otherwise alias it.
    const gc_span_t span = gc_span;
    size_t sp = 0;
    for (;;) {
        if (bit_get(area->gc_collect_table_start, block)) {
            size_t n = alloc_length(area, block);
            KY_ASSERT(block_addr(area, block + n) <= area->gc_pool_end);
            const uintptr_t *words = (const uintptr_t *)block_addr(area, block);
            const uintptr_t *end = words + n * WORDS_PER_BLOCK;
            for (; (words = next_in_span(span, words, end)) != end; words++) {
                size_t child_block;
                ky_state_mem_area_t *child_area = mark_in_span(span, *words, &child_block);
                if (child_area == nullptr || !bit_get(child_area->gc_collect_table_start, child_block)) {
                    continue;
                }
                if (sp < KY_GC_MARK_STACK_SIZE) {
                    KY_STATE_MEM(gc_area_stack)[sp] = child_area;
                    KY_STATE_MEM(gc_block_stack)[sp] = child_block;
                    sp++;
                } else {
                    // Marked but not traced: finished by the rescan below.
                    KY_STATE_MEM(gc_stack_overflow) = 1;
                }
            }
        }
        if (sp == 0) {
            break;
        }
        sp--;
        area = KY_STATE_MEM(gc_area_stack)[sp];
        block = KY_STATE_MEM(gc_block_stack)[sp];
    }
}

// After a mark-stack overflow some marked blocks were never traced. Tracing
// every marked block again completes them; children already marked are
// skipped, so only the cut-off parts cost anything.
void gc_deal_with_stack_overflow(void) {
    while (KY_STATE_MEM(gc_stack_overflow)) {
        KY_STATE_MEM(gc_stack_overflow) = 0;
        for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
            size_t limit = area_blocks(area);
            for (size_t block = 0; block < limit; block++) {
                if (atb_get(area, block) == AT_MARK) {
                    gc_mark_subtree(area, block);
                }
            }
        }
    }
}

// Runs the finalisers of every unreachable allocation that has one. No
// block has been freed yet, so a finaliser may still look at other
// unreachable objects.
void gc_run_finalisers(void) {
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (area->gc_alloc_table_byte_len == 0) {
            continue;
        }
        // Finalisers cannot allocate (the heap is locked), so the used bound
        // stays put while they run.
        const size_t last_block = area->gc_last_used_block;
        const uint8_t *ftb = area->gc_finaliser_table_start;
        const size_t last_byte = last_block / 8;
        for (size_t i = 0; i <= last_byte; i++) {
            if (((uintptr_t)(ftb + i) & 3) == 0 && last_byte - i >= 4) {
                uint32_t w;
                memcpy(&w, __builtin_assume_aligned(ftb + i, 4), sizeof(w));
                if (w == 0) {
                    // Thirty-two blocks without a finaliser.
                    i += 3;
                    continue;
                }
            }
            if (ftb[i] == 0) {
                // Eight blocks without a finaliser.
                continue;
            }
            for (size_t block = i * 8; block < i * 8 + 8 && block <= last_block; block++) {
                // Read afresh: a finaliser may have freed a later object.
                if (!bit_get(area->gc_finaliser_table_start, block) || atb_get(area, block) != AT_HEAD) {
                    continue;
                }
                void *obj = block_addr(area, block);
                // Clear first: a finaliser that frees its own object or that
                // is entered again must not run twice.
                bit_clear(area->gc_finaliser_table_start, block);
                if (*(void **)obj != nullptr) {
                    gc_run_finaliser(obj);
                }
            }
        }
    }
}

// Sweeps the four blocks of one ATB byte, in block order: an unmarked head
// becomes free and so does each tail that continues it, a marked head
// becomes a head again and its tails stay, free blocks stay free (and end
// any run). `freeing` says whether the block before this byte belonged to
// an allocation being freed, and is updated for the next byte. Returns the
// new byte; `freed_heads` gets the field mask of the heads that were freed.
//
// The runs of tails to free are found with one addition: every allocation
// being freed puts a carry at the field after its head (at field 0 when the
// previous byte ended inside one); in the sum with all tail fields set to
// 11 the carry runs through the tails that follow, leaving them 00, and
// falls out at bit 8 when it reaches the end of the byte. Tails the carry
// does not reach keep their 11.
inline unsigned sweep_atb_byte(unsigned a, unsigned &freeing, unsigned &freed_heads) {
    unsigned lo = a & FIELD_LOW_BITS;
    unsigned hi = (a >> 1) & FIELD_LOW_BITS;
    unsigned marks = lo & hi;
    unsigned tail_fields = (hi & ~lo) * 3;
    freed_heads = lo & ~hi;
    unsigned sum = tail_fields + ((freed_heads << 2) | freeing);
    freeing = (sum >> 8) & 1;
    return marks | (tail_fields & sum & ATB_ALL_TAILS);
}

// The same for four ATB bytes read as one little-endian word (fields 0 to
// 15, field k at bits 2k and 2k + 1). The 32-bit sum loses what would fall
// out at bit 32: a carry out of the top field, or the carry a head in the
// top field starts; both are found separately.
inline uint32_t sweep_atb_word(uint32_t w, unsigned &freeing, uint32_t &freed_heads) {
    const uint32_t low_bits = 0x55555555u;
    uint32_t lo = w & low_bits;
    uint32_t hi = (w >> 1) & low_bits;
    uint32_t marks = lo & hi;
    uint32_t tail_fields = (hi & ~lo) * 3;
    freed_heads = lo & ~hi;
    uint32_t sum = tail_fields + ((freed_heads << 2) | freeing);
    freeing = (unsigned)(sum < tail_fields) | (unsigned)(freed_heads >> 30);
    return marks | (tail_fields & sum & 0xAAAAAAAAu);
}

// Clears the finaliser bits of the blocks in `fields` (a field mask) of ATB
// byte i.
inline void ftb_clear_fields(uint8_t *ftb, size_t i, unsigned fields) {
    // Field mask (bits 0, 2, 4, 6) to four adjacent bits.
    unsigned bits = (fields | (fields >> 1)) & 0x33;
    bits = (bits | (bits >> 2)) & 0x0F;
    ftb[i / 2] = (uint8_t)(ftb[i / 2] & ~(bits << (4 * (i % 2))));
}

// Sweeps ATB byte i of an area, whose value is a with the fields after the
// used bound left out (those are put back as they were); see above.
// Returns the new byte.
inline unsigned sweep_area_byte(uint8_t *atb, uint8_t *ftb, size_t i, unsigned a, unsigned beyond, unsigned &freeing) {
    if (a == 0) {
        // Four free blocks: each only ends a run being freed.
        freeing = 0;
        return 0;
    }
    unsigned freed_heads;
    unsigned swept = sweep_atb_byte(a, freeing, freed_heads);
    atb[i] = (uint8_t)(swept | beyond);
    if (freed_heads != 0 && ftb[i / 2] != 0) {
        ftb_clear_fields(ftb, i, freed_heads);
    }
    return swept;
}

// Frees every unmarked allocation and unmarks the others, over blocks 0 to
// the area's used bound; the blocks after it are left alone. The new used
// bound is the highest block still in use. Added areas left without any
// allocation are unlinked and given back to the port heap.
void gc_sweep(void) {
    // Freed memory may come back as new maps: lookup caches that compare
    // map addresses must not take one for a map they knew.
    ky_map_note_keys_changed();
    bool any_empty = false;
    ky_state_mem_area_t *area = first_area();
    while (area != nullptr) {
        ky_state_mem_area_t *next = area->next;
        bool in_use = false;
        size_t last_used = 0;
        if (area->gc_alloc_table_byte_len > 0) {
            uint8_t *atb = area->gc_alloc_table_start;
            uint8_t *ftb = area->gc_finaliser_table_start;
            const size_t last_block = area->gc_last_used_block;
            const size_t last_byte = last_block / BLOCKS_PER_ATB;
            // The fields of the last byte up to the used bound.
            const unsigned inside = (4u << (2 * (last_block % BLOCKS_PER_ATB))) - 1;
            unsigned freeing = 0;
            // Or of every swept byte and word: a head left in it was a
            // marked one.
            uint32_t kept = 0;
            size_t i = 0;
            // Byte by byte up to a word boundary, then (on little-endian
            // machines, where a word holds its bytes' fields in order) a
            // word at a time, then the bytes left before the last one.
            const size_t word_end =
                __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && last_byte >= 4 ? last_byte - 3 : 0;
            for (; i < word_end && ((uintptr_t)(atb + i) & 3) != 0; i++) {
                kept |= sweep_area_byte(atb, ftb, i, atb[i], 0, freeing);
            }
            for (; i < word_end; i += 4) {
                uint8_t *p = (uint8_t *)__builtin_assume_aligned(atb + i, 4);
                uint32_t w;
                memcpy(&w, p, sizeof(w));
                if (w == 0) {
                    // Sixteen free blocks: each only ends a run being freed.
                    freeing = 0;
                    continue;
                }
                uint32_t freed_heads;
                uint32_t swept = sweep_atb_word(w, freeing, freed_heads);
                memcpy(p, &swept, sizeof(swept));
                kept |= swept;
                if (freed_heads != 0 && (ftb[i / 2] | ftb[(i + 3) / 2] | ftb[(i + 1) / 2]) != 0) {
                    for (size_t j = 0; j < 4; j++) {
                        ftb_clear_fields(ftb, i + j, (freed_heads >> (8 * j)) & FIELD_LOW_BITS);
                    }
                }
            }
            for (; i < last_byte; i++) {
                kept |= sweep_area_byte(atb, ftb, i, atb[i], 0, freeing);
            }
            unsigned a = atb[last_byte];
            unsigned swept = sweep_area_byte(atb, ftb, last_byte, a & inside, a & ~inside, freeing);
            kept |= swept;
            in_use = (kept & 0x55555555u) != 0;
            // Everything left in use up to the bound is now a head or a
            // tail; the highest of them is the new bound.
            i = last_byte;
            while (swept == 0 && i > 0) {
                swept = atb[--i];
            }
            if (swept != 0) {
                last_used = i * BLOCKS_PER_ATB + highest_field((swept | (swept >> 1)) & FIELD_LOW_BITS);
            }
        }
        area->gc_last_used_block = last_used;
        any_empty |= !in_use && area != first_area();
        area = next;
    }
    if (!any_empty) {
        return;
    }
    ky_state_mem_area_t *prev = first_area();
    for (area = prev->next; area != nullptr; area = prev->next) {
        // Empty: nothing in use up to the bound of 0, nor block 0 itself.
        bool empty = area->gc_last_used_block == 0 && (area->gc_alloc_table_start[0] & 3) == 0;
        if (empty) {
            prev->next = area->next;
            port_free(area);
        } else {
            prev = area;
        }
    }
}

// Finishes a collection whose roots have all been marked.
void gc_finish_collection(void) {
    gc_deal_with_stack_overflow();
    gc_run_finalisers();
    gc_sweep();
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    run_skip_forget_all();
    gc_blocks_since_collect = 0;
    // A heap that has been torn down stays torn down.
    if (KY_STATE_MEM(gc_last_free_area) != nullptr) {
        KY_STATE_MEM(gc_last_free_area) = first_area();
    }
    KY_STATE_THREAD(gc_lock_depth) &= (uint16_t)~LOCK_COLLECTING;
}

void gc_begin_collection(void) {
    KY_ASSERT((KY_STATE_THREAD(gc_lock_depth) & LOCK_COLLECTING) == 0);
    KY_STATE_THREAD(gc_lock_depth) |= LOCK_COLLECTING;
    KY_STATE_MEM(gc_stack_overflow) = 0;
    gc_compute_span();
}

// Marks from a run of words that may hold anything, including the poisoned
// gaps of stack frames: a plain loop in a function the sanitizer leaves
// alone.
GC_NO_SANITIZE_ADDRESS void gc_collect_root_words(void *const *words, size_t len) {
    const gc_span_t span = gc_span;
    const uintptr_t *p = (const uintptr_t *)words;
    const uintptr_t *end = p + len;
    for (; (p = next_in_span(span, p, end)) != end; p++) {
        size_t block;
        ky_state_mem_area_t *area = mark_in_span(span, *p, &block);
        if (area != nullptr && bit_get(area->gc_collect_table_start, block)) {
            gc_mark_subtree(area, block);
        }
    }
}

// The callee-saved registers may hold the only reference to an object, so
// they are stored in a buffer on the stack and scanned with it; every word
// from the buffer up to the stack top is a root.
#if defined(__i386__)
// ebx, esi, edi, ebp, esp.
constexpr size_t GC_REG_WORDS = 5;
#elif defined(__arm__) && defined(__thumb__)
// r4-r12 and sp.
constexpr size_t GC_REG_WORDS = 10;
#else
constexpr size_t GC_REG_WORDS = 0;
#endif

__attribute__((noinline)) GC_NO_SANITIZE_ADDRESS void gc_collect_regs_and_stack(void) {
#if defined(__i386__)
    uintptr_t regs[GC_REG_WORDS];
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        "movl %%esp, 16(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
    void *const *from = (void *const *)regs;
#elif defined(__arm__) && defined(__thumb__)
    // Thumb-1 can store only r0-r7 directly; r8-r12 and sp go through r1.
    uintptr_t regs[GC_REG_WORDS];
    __asm__ volatile(
        "str r4, [%0, #0]\n\t"
        "str r5, [%0, #4]\n\t"
        "str r6, [%0, #8]\n\t"
        "str r7, [%0, #12]\n\t"
        "mov r1, r8\n\t"
        "str r1, [%0, #16]\n\t"
        "mov r1, r9\n\t"
        "str r1, [%0, #20]\n\t"
        "mov r1, r10\n\t"
        "str r1, [%0, #24]\n\t"
        "mov r1, r11\n\t"
        "str r1, [%0, #28]\n\t"
        "mov r1, r12\n\t"
        "str r1, [%0, #32]\n\t"
        "mov r1, sp\n\t"
        "str r1, [%0, #36]\n\t"
        :
        : "l"(regs)
        : "r1", "memory");
    void *const *from = (void *const *)regs;
#else
    // Any other processor: the C library saves the callee-saved registers.
    jmp_buf regs;
    setjmp(regs);
    void *const *from = (void *const *)&regs;
#endif
    char *top = KY_STATE_THREAD(stack_top);
    KY_ASSERT(top != nullptr && top >= (const char *)from);
    gc_collect_root_words(from, (size_t)(top - (const char *)from) / sizeof(void *));
}

size_t heap_total_blocks(void) {
    size_t total_blocks = 0;
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        total_blocks += area_blocks(area);
    }
    return total_blocks;
}

// Growing instead of collecting must leave the port heap this many times
// the whole heap's size free. Areas that end up holding a few long-lived
// blocks are never given back, so a heap grown early takes memory that a
// later large request may need; this keeps it to a quarter of what the
// heap and the port heap hold together.
constexpr size_t EARLY_GROWTH_RESERVE = 3;

// Grows the heap by a new area from the port heap that can hold n_blocks,
// roughly doubling the heap within what the port heap can give. With
// `early` (growing instead of collecting) the growth must leave the port
// heap EARLY_GROWTH_RESERVE times the heap's new size free, else nothing
// is added.
bool gc_try_add_heap(size_t n_blocks, bool early) {
    size_t need = gc_compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < need) {
        return false;
    }
    size_t current = gc_compute_heap_size(heap_total_blocks());
    size_t size = current;
    if (size < need) {
        size = need;
    }
    if (early) {
        if (size > avail / (EARLY_GROWTH_RESERVE + 1) ||
            EARLY_GROWTH_RESERVE * (current + size) > avail - size) {
            return false;
        }
    } else if (size > avail) {
        size = avail;
    }
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    if (!gc_add(mem, (uint8_t *)mem + size)) {
        port_free(mem);
        return false;
    }
    return true;
}
// The last block of the first run of n free blocks in `area`, searching from
// the area's hint; NO_BLOCK when it has none. A run never continues from one
// area into the next. Bytes of four used blocks are passed over at once, and
// so are bytes of four free blocks that do not complete the run.
//
// For n >= 3, `skip` (if not null) is the area's skip entry, used when it
// applies.
__attribute__((always_inline)) inline size_t find_free_run(const ky_state_mem_area_t *area, size_t n,
                                                          const gc_run_skip_t *skip = nullptr) {
    const uint8_t *atb = area->gc_alloc_table_start;
    const size_t len = area->gc_alloc_table_byte_len;
    size_t i = area->gc_last_free_atb_index;
    if (n == 1) {
        // The first free block is the answer.
        for (; i < len; i++) {
            unsigned free = atb_free_fields(atb[i]);
            if (free != 0) {
                return i * BLOCKS_PER_ATB + lowest_field(free);
            }
        }
        return NO_BLOCK;
    }
    if (n == 2) {
        // A pair ends either at field 0, after a free last block of the
        // byte before, or inside the byte; the first of them is the answer.
        unsigned free_before = 0;
        for (; i < len; i++) {
            unsigned free = atb_free_fields(atb[i]);
            if (free & free_before) {
                return i * BLOCKS_PER_ATB;
            }
            unsigned pairs = free & (free >> 2);
            if (pairs != 0) {
                return i * BLOCKS_PER_ATB + lowest_field(pairs) + 1;
            }
            free_before = free >> 6;
        }
        return NO_BLOCK;
    }
    // Fields of byte i to take as used: those before the point where the
    // search starts when it resumes inside a byte.
    unsigned skipped = 0;
    if (skip != nullptr && n >= skip->min_len && skip->resume_block > i * BLOCKS_PER_ATB) {
        i = skip->resume_block / BLOCKS_PER_ATB;
        skipped = FIELD_LOW_BITS & ((1u << (2 * (skip->resume_block % BLOCKS_PER_ATB))) - 1);
    }
    size_t count = 0;
    for (; i < len; i++) {
        // Where a whole word of the table (sixteen blocks) is free without
        // completing the run, or all in use, it is passed over at once.
        if (((uintptr_t)(atb + i) & 3) == 0 && len - i >= 4 && skipped == 0) {
            uint32_t w;
            memcpy(&w, __builtin_assume_aligned(atb + i, 4), sizeof(w));
            if (w == 0) {
                if (count + 4 * BLOCKS_PER_ATB < n) {
                    count += 4 * BLOCKS_PER_ATB;
                    i += 3;
                    continue;
                }
            } else if ((~(w | (w >> 1)) & 0x55555555u) == 0) {
                count = 0;
                i += 3;
                continue;
            }
        }
        unsigned a = atb[i] | skipped;
        skipped = 0;
        if (a == 0) {
            if (count + BLOCKS_PER_ATB >= n) {
                return i * BLOCKS_PER_ATB + (n - count - 1);
            }
            count += BLOCKS_PER_ATB;
            continue;
        }
        // The byte holds a used block: the run so far goes on through the
        // free blocks before the first used one and ends there; a run of
        // three can still fit in fields 1 to 3; the free blocks after the
        // last used one start the next run.
        unsigned used = ~atb_free_fields(a) & FIELD_LOW_BITS;
        unsigned leading_free = lowest_field(used);
        if (count + leading_free >= n) {
            return i * BLOCKS_PER_ATB + (n - count - 1);
        }
        if (n == 3 && used == 1) {
            return i * BLOCKS_PER_ATB + 3;
        }
        count = BLOCKS_PER_ATB - 1 - highest_field(used);
    }
    return NO_BLOCK;
}

// Sets the finaliser and scan bits of a new allocation's head block as the
// allocation flags ask (both tables are indexed alike). A free block never
// has its finaliser bit set (every way of freeing a head clears it, and
// tails never get one), so only a finaliser needs that table written.
__attribute__((always_inline)) inline void set_alloc_bits(ky_state_mem_area_t *area, size_t block, unsigned int alloc_flags) {
    size_t i = block / 8;
    uint8_t bit = (uint8_t)(1u << (block % 8));
    uint8_t *ctb = &area->gc_collect_table_start[i];
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
        *ctb = (uint8_t)(*ctb & ~bit);
    } else {
        *ctb = (uint8_t)(*ctb | bit);
    }
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        area->gc_finaliser_table_start[i] |= bit;
    }
}

// Marks the free blocks [block, block + n) as one allocation: a head and
// n - 1 tails. The blocks are free (00), so or-ing the patterns in sets them.
__attribute__((always_inline)) inline void atb_claim(uint8_t *atb, size_t block, size_t n) {
    size_t field = block % BLOCKS_PER_ATB;
    if (field + n <= BLOCKS_PER_ATB) {
        // Within one byte: a head followed by n - 1 tails.
        unsigned run = (ATB_ALL_TAILS & ((1u << (2 * n)) - 1)) ^ 3u;
        atb[block / BLOCKS_PER_ATB] |= (uint8_t)(run << (2 * field));
    } else {
        atb[block / BLOCKS_PER_ATB] |= (uint8_t)(AT_HEAD << (2 * field));
        atb_add_tails(atb, block + 1, n - 1);
    }
}

// Allocates the free blocks [end_block + 1 - n, end_block] of `area`.
__attribute__((always_inline)) inline void *gc_take_blocks(ky_state_mem_area_t *area, size_t end_block, size_t n, unsigned int alloc_flags) {
    size_t start_block = end_block + 1 - n;
    if (n == 1) {
        KY_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    }
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    gc_blocks_since_collect += n;
    atb_claim(area->gc_alloc_table_start, start_block, n);
    void *ret = block_addr(area, start_block);
    zero_blocks(ret, n);
    set_alloc_bits(area, start_block, alloc_flags);
    return ret;
}

// Allocates n free blocks in a row from `area`, or returns null when it has
// none after its hint. Always inlined, so that the calls with a constant n
// get a search compiled for that n.
__attribute__((always_inline)) inline void *gc_try_alloc_in(ky_state_mem_area_t *area, size_t n, unsigned int alloc_flags) {
    if (n >= 3) {
        gc_run_skip_t *skip = run_skip_entry(area);
        size_t end_block = find_free_run(area, n, skip);
        if (skip != nullptr) {
            // Nothing of n blocks before the run found (and it is about to
            // be used), or nothing of n blocks at all.
            skip->min_len = n;
            skip->resume_block = end_block == NO_BLOCK ? area_blocks(area) : end_block + 1;
        }
        if (end_block == NO_BLOCK) {
            return nullptr;
        }
        return gc_take_blocks(area, end_block, n, alloc_flags);
    }
    size_t end_block = find_free_run(area, n);
    if (end_block == NO_BLOCK) {
        return nullptr;
    }
    return gc_take_blocks(area, end_block, n, alloc_flags);
}

// Searches the areas from `area` on for n free blocks in a row and
// allocates them.
__attribute__((noinline)) void *gc_try_alloc_from(ky_state_mem_area_t *area, size_t n, unsigned int alloc_flags) {
    for (; area != nullptr; area = area->next) {
        void *ret = gc_try_alloc_in(area, n, alloc_flags);
        if (ret != nullptr) {
            return ret;
        }
    }
    return nullptr;
}

// Searches every area, from the one where the last search ended.
inline void *gc_try_alloc_blocks(size_t n, unsigned int alloc_flags) {
    return gc_try_alloc_from(KY_STATE_MEM(gc_last_free_area), n, alloc_flags);
}

// The allocation after the first search failed (or, in stress mode, before
// any search): collect, then grow, searching again after each.
__attribute__((noinline)) void *gc_alloc_slow(size_t n, unsigned int alloc_flags, bool searched) {
    bool collected = false;
    bool added = false;
    if (!searched) {
        gc_collect();
        collected = true;
        void *ret = gc_try_alloc_blocks(n, alloc_flags);
        if (ret != nullptr) {
            return ret;
        }
    }
    for (;;) {
        if (KY_STATE_MEM(gc_auto_collect_enabled) && !collected) {
            // Less than half the heap handed out since the last collection:
            // most of it is live, and collecting now would find little, so
            // a loop of large short-lived allocations would collect for
            // nearly every one. Grow instead while the port heap has plenty
            // left (see gc_try_add_heap); collect when it has not.
            if (!added && gc_blocks_since_collect < heap_total_blocks() / 2 && gc_try_add_heap(n, true)) {
                added = true;
            } else {
                gc_collect();
                collected = true;
            }
        } else if (!added) {
            if (!gc_try_add_heap(n, false)) {
                return nullptr;
            }
            added = true;
        } else {
            return nullptr;
        }
        void *ret = gc_try_alloc_blocks(n, alloc_flags);
        if (ret != nullptr) {
            return ret;
        }
    }
}

// The area holding the allocation that starts at ptr; a pointer that is not
// the head of an allocation is a fault in the caller.
__attribute__((always_inline)) inline ky_state_mem_area_t *area_of_head(const void *ptr, size_t *block_out, bool allow_marked) {
    KY_ASSERT(((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) == 0);
    ky_state_mem_area_t *area = area_of(ptr);
    KY_ASSERT(area != nullptr);
    size_t block = block_of(area, ptr);
    uint8_t kind = atb_get(area, block);
    KY_ASSERT(kind == AT_HEAD || (allow_marked && kind == AT_MARK));
    *block_out = block;
    return area;
}

// After blocks of `area` from `block` on became free: the next search must
// be able to find them.
void note_blocks_freed(ky_state_mem_area_t *area, size_t block) {
    run_skip_note_freed(area, block);
    if (area != KY_STATE_MEM(gc_last_free_area)) {
        KY_STATE_MEM(gc_last_free_area) = first_area();
    }
    if (area->gc_last_free_atb_index > block / BLOCKS_PER_ATB) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

}  // namespace

// The runtime replaces this with the lookup and call of `__del__`.
__attribute__((weak)) void gc_run_finaliser(void *obj) {
    (void)obj;
}

// Objects the display slots keep alive; the display core replaces this.
__attribute__((weak)) void displayio_gc_collect(void) {}

size_t gc_compute_heap_size(size_t blocks) {
    // Saturate instead of wrapping: a request this large can never be met.
    if (blocks > (SIZE_MAX - 128) / (BYTES_PER_BLOCK + 1)) {
        return SIZE_MAX & ~(size_t)(BYTES_PER_BLOCK - 1);
    }
    size_t b = KY_ALIGN_UP(blocks, BLOCKS_PER_ATB);
    size_t size = BYTES_PER_BLOCK * b + b / 4 + 2 * ((b + 7) / 8) + 68;
    return size & ~(size_t)(BYTES_PER_BLOCK - 1);
}

void gc_init(void *start, void *end) {
    gc_setup_area(first_area(), start, end);
    run_skip_forget_all();
    gc_blocks_since_collect = 0;
    KY_STATE_MEM(gc_last_free_area) = first_area();
    KY_STATE_MEM(gc_stack_overflow) = 0;
    KY_STATE_MEM(gc_auto_collect_enabled) = 1;
    KY_STATE_THREAD(gc_lock_depth) = 0;
}

bool gc_add(void *start, void *end) {
    if (((uintptr_t)start & (alignof(ky_state_mem_area_t) - 1)) != 0) {
        return false;
    }
    uint8_t *s = (uint8_t *)start;
    uint8_t *e = (uint8_t *)end;
    if (e <= s || (size_t)(e - s) <= sizeof(ky_state_mem_area_t)) {
        return false;
    }
    ky_state_mem_area_t *area = (ky_state_mem_area_t *)start;
    gc_setup_area(area, s + sizeof(ky_state_mem_area_t), end);
    if (area->gc_alloc_table_byte_len == 0) {
        return false;
    }
    ky_state_mem_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
    // An earlier area may have lived at this address.
    run_skip_forget_all();
    return true;
}

void gc_deinit(void) {
    gc_sweep_all();
    memset(first_area(), 0, sizeof(ky_state_mem_area_t));
    // Any allocation from now on happens outside an interpreter instance.
    KY_STATE_MEM(gc_last_free_area) = nullptr;
}

namespace {

// Everything of gc_alloc after the search for n (1 or 2) blocks in the area
// where searches start found nothing there: the other areas, then
// collection and growth.
__attribute__((noinline)) void *gc_alloc_small_after(ky_state_mem_area_t *area, size_t n, unsigned int alloc_flags) {
    void *ret = gc_try_alloc_from(area->next, n, alloc_flags);
    if (ret != nullptr) {
        return ret;
    }
    return gc_alloc_slow(n, alloc_flags, true);
}

// Every request but the plain one- and two-block ones.
__attribute__((noinline)) void *gc_alloc_general(size_t n_bytes, unsigned int alloc_flags) {
    size_t n = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    if (n == 0) {
        return nullptr;
    }
    if (KY_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (KY_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    if (!KY_GC_STRESS) {
        void *ret = gc_try_alloc_blocks(n, alloc_flags);
        if (ret != nullptr) {
            return ret;
        }
        return gc_alloc_slow(n, alloc_flags, true);
    }
    return gc_alloc_slow(n, alloc_flags, false);
}

}  // namespace

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    // One or two blocks (1 to 32 bytes), nearly every request, with the heap
    // unlocked and set up: the search of the area where searches start and
    // the claim are done here, compiled for each of the two sizes, in a
    // function small enough to need few registers saved. Anything else goes
    // the general way, which applies the same rules.
    ky_state_mem_area_t *area = KY_STATE_MEM(gc_last_free_area);
    if (n_bytes - 1 >= 2 * BYTES_PER_BLOCK || KY_STATE_THREAD(gc_lock_depth) != 0 || area == nullptr || KY_GC_STRESS) {
        return gc_alloc_general(n_bytes, alloc_flags);
    }
    if (n_bytes <= BYTES_PER_BLOCK) {
        size_t end_block = find_free_run(area, 1);
        if (end_block == NO_BLOCK) {
            return gc_alloc_small_after(area, 1, alloc_flags);
        }
        return gc_take_blocks(area, end_block, 1, alloc_flags);
    }
    size_t end_block = find_free_run(area, 2);
    if (end_block == NO_BLOCK) {
        return gc_alloc_small_after(area, 2, alloc_flags);
    }
    return gc_take_blocks(area, end_block, 2, alloc_flags);
}

void gc_free(void *ptr) {
    // While a collection runs, frees do nothing: they come from finalisers,
    // which run inside whatever allocation started the collection, and that
    // code may still hold the memory a finaliser lets go of (a dict being
    // rehashed whose __del__ clears it). What is unreachable goes at the
    // next collection.
    if (ptr == nullptr || KY_STATE_THREAD(gc_lock_depth) != 0) {
        return;
    }
    size_t block;
    ky_state_mem_area_t *area = area_of_head(ptr, &block, false);
    bit_clear(area->gc_finaliser_table_start, block);
    note_blocks_freed(area, block);
    atb_clear(area->gc_alloc_table_start, block, alloc_length(area, block));
}

size_t gc_nbytes(const void *ptr) {
    if (((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return 0;
    }
    ky_state_mem_area_t *area = area_of(ptr);
    if (area == nullptr) {
        return 0;
    }
    size_t block = block_of(area, ptr);
    uint8_t kind = atb_get(area, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return alloc_length(area, block) * BYTES_PER_BLOCK;
}

namespace {

// Grows the allocation of n_blocks at `block` where it lies, to as many
// blocks up to max_blocks as the free blocks right after it allow, if that
// makes at least min_blocks. Returns the new number of blocks, or 0 (and
// changes nothing) when there is not room for min_blocks. Free blocks are
// counted a table byte at a time where whole bytes are free.
size_t grow_in_place(ky_state_mem_area_t *area, size_t block, size_t n_blocks, size_t min_blocks, size_t max_blocks) {
    uint8_t *atb = area->gc_alloc_table_start;
    size_t limit = area_blocks(area);
    if (max_blocks > limit - block) {
        max_blocks = limit - block;
    }
    size_t end = block + n_blocks;
    const size_t stop = block + max_blocks;
    while (end < stop) {
        if (end % BLOCKS_PER_ATB == 0 && stop - end >= BLOCKS_PER_ATB && atb[end / BLOCKS_PER_ATB] == 0) {
            end += BLOCKS_PER_ATB;
        } else if (atb_field(atb, end) == AT_FREE) {
            end++;
        } else {
            break;
        }
    }
    size_t new_blocks = end - block;
    if (new_blocks < min_blocks) {
        return 0;
    }
    atb_add_tails(atb, block + n_blocks, new_blocks - n_blocks);
    if (end - 1 > area->gc_last_used_block) {
        area->gc_last_used_block = end - 1;
    }
    zero_blocks(block_addr(area, block + n_blocks), new_blocks - n_blocks);
    gc_blocks_since_collect += new_blocks - n_blocks;
    return new_blocks;
}

}  // namespace

size_t gc_grow_in_place(void *ptr, size_t min_bytes, size_t max_bytes) {
    if (KY_STATE_THREAD(gc_lock_depth) != 0) {
        return 0;
    }
    size_t block;
    ky_state_mem_area_t *area = area_of_head(ptr, &block, false);
    size_t n_blocks = alloc_length(area, block);
    size_t min_blocks = min_bytes / BYTES_PER_BLOCK + (min_bytes % BYTES_PER_BLOCK != 0);
    size_t max_blocks = max_bytes / BYTES_PER_BLOCK;
    if (min_blocks <= n_blocks) {
        return n_blocks * BYTES_PER_BLOCK;
    }
    if (max_blocks < min_blocks) {
        max_blocks = min_blocks;
    }
    return grow_in_place(area, block, n_blocks, min_blocks, max_blocks) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (KY_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    size_t block;
    ky_state_mem_area_t *area = area_of_head(ptr, &block, false);
    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    size_t n_blocks = alloc_length(area, block);
    if (new_blocks == n_blocks) {
        return ptr;
    }
    uint8_t *atb = area->gc_alloc_table_start;
    if (new_blocks < n_blocks) {
        atb_clear(atb, block + new_blocks, n_blocks - new_blocks);
        note_blocks_freed(area, block + new_blocks);
        return ptr;
    }

    if (grow_in_place(area, block, n_blocks, new_blocks, new_blocks) != 0) {
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned int flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    // The allocation may collect; ptr stays a live local until the copy, so
    // the stack scan keeps the old block.
    void *ret = gc_alloc(n_bytes, flags);
    if (ret == nullptr) {
        return nullptr;
    }
    memcpy(ret, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return ret;
}

void gc_collect_start(void) {
    gc_begin_collection();
    gc_collect_root_words((void *const *)KY_STATE_ROOT_FIRST, KY_STATE_ROOT_WORDS);
    uint8_t *ps = KY_STATE_THREAD(pystack_start);
    uint8_t *pc = KY_STATE_THREAD(pystack_cur);
    if (ps != nullptr && pc > ps) {
        gc_collect_root_words((void *const *)ps, (size_t)(pc - ps) / sizeof(void *));
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    gc_collect_root_words(ptrs, len);
}

void gc_collect_ptr(void *ptr) {
    size_t block;
    ky_state_mem_area_t *area = mark_if_unmarked_head(gc_span, (uintptr_t)ptr, &block);
    if (area != nullptr && bit_get(area->gc_collect_table_start, block)) {
        gc_mark_subtree(area, block);
    }
}

void gc_collect_end(void) {
    gc_finish_collection();
}

void gc_collect(void) {
    if ((KY_STATE_THREAD(gc_lock_depth) & LOCK_COLLECTING) != 0) {
        // Asked for from a finaliser of the collection that is running: the
        // heap is being collected already.
        return;
    }
    gc_collect_start();
    gc_collect_regs_and_stack();
    // vfs_mount_table and the three qstr chunk words after it.
    gc_collect_root((void **)&KY_STATE_VM(vfs_mount_table), 4);
    // This port has no roots of its own.
    background_callback_gc_collect();
    displayio_gc_collect();
    gc_collect_end();
}

void gc_sweep_all(void) {
    gc_begin_collection();
    gc_finish_collection();
}

bool gc_is_locked(void) {
    return KY_STATE_THREAD(gc_lock_depth) != 0;
}

void gc_lock(void) {
    KY_STATE_THREAD(gc_lock_depth) = (uint16_t)(KY_STATE_THREAD(gc_lock_depth) + LOCK_STEP);
}

void gc_unlock(void) {
    KY_ASSERT(KY_STATE_THREAD(gc_lock_depth) >= LOCK_STEP);
    KY_STATE_THREAD(gc_lock_depth) = (uint16_t)(KY_STATE_THREAD(gc_lock_depth) - LOCK_STEP);
}

bool gc_alloc_possible(void) {
    return KY_STATE_MEM(area).gc_alloc_table_byte_len != 0;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        info->total += (size_t)(area->gc_pool_end - area->gc_pool_start);
        size_t limit = area_blocks(area);
        size_t free_run = 0;
        size_t alloc_len = 0;
        // Closes the allocation counted in alloc_len.
        auto finish_alloc = [&]() {
            if (alloc_len == 1) {
                info->num_1block++;
            } else if (alloc_len == 2) {
                info->num_2block++;
            }
            if (alloc_len > info->max_block) {
                info->max_block = alloc_len;
            }
            alloc_len = 0;
        };
        for (size_t block = 0; block < limit; block++) {
            uint8_t kind = atb_get(area, block);
            if (kind == AT_FREE) {
                finish_alloc();
                info->free += BYTES_PER_BLOCK;
                if (++free_run > info->max_free) {
                    info->max_free = free_run;
                }
                continue;
            }
            free_run = 0;
            info->used += BYTES_PER_BLOCK;
            if (kind == AT_TAIL) {
                alloc_len++;
            } else {
                finish_alloc();
                alloc_len = 1;
            }
        }
        finish_alloc();
    }
    info->max_new_split = gc_get_max_new_split();
}

void gc_set_auto_collect_enabled(bool enabled) {
    KY_STATE_MEM(gc_auto_collect_enabled) = enabled ? 1 : 0;
}

bool gc_auto_collect_is_enabled(void) {
    return KY_STATE_MEM(gc_auto_collect_enabled) != 0;
}

size_t gc_mem_alloc_value(void) {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

size_t gc_mem_free_value(void) {
    gc_info_t info;
    gc_info(&info);
    return info.free + info.max_new_split;
}

void tarnwick_free_obj(void *obj) {
    if (obj == nullptr || (uintptr_t)obj == (uintptr_t)ky_const_none) {
        return;
    }
    if (gc_ptr_on_heap(obj)) {
        gc_free(obj);
    } else {
        port_free(obj);
    }
}
