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

// Bit 0 of gc_lock_depth: a collection is running. gc_lock counts in twos
// above it.
constexpr uint16_t LOCK_COLLECTING = 1;
constexpr uint16_t LOCK_STEP = 2;

inline ky_state_mem_area_t *first_area() { return &KY_STATE_MEM(area); }

inline size_t area_blocks(const ky_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

inline uint8_t atb_get(const ky_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

inline void atb_set(ky_state_mem_area_t *area, size_t block, uint8_t kind) {
    uint8_t *b = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *b = (uint8_t)((*b & ~(3u << shift)) | ((unsigned)kind << shift));
}

inline bool bit_get(const uint8_t *table, size_t block) { return (table[block / 8] >> (block % 8)) & 1; }
inline void bit_set(uint8_t *table, size_t block) { table[block / 8] = (uint8_t)(table[block / 8] | (1u << (block % 8))); }
inline void bit_clear(uint8_t *table, size_t block) { table[block / 8] = (uint8_t)(table[block / 8] & ~(1u << (block % 8))); }

inline uint8_t *block_addr(const ky_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}

inline size_t block_of(const ky_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / BYTES_PER_BLOCK;
}

// The area whose pool holds ptr, or null.
ky_state_mem_area_t *area_of(const void *ptr) {
    const uint8_t *p = (const uint8_t *)ptr;
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

// Number of blocks of the allocation whose head is `block`.
size_t alloc_length(const ky_state_mem_area_t *area, size_t block) {
    size_t limit = area_blocks(area);
    size_t n = 1;
    while (block + n < limit && atb_get(area, block + n) == AT_TAIL) {
        n++;
    }
    return n;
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

// Marks ptr's block if ptr is exactly the head of an unmarked allocation.
// Returns its area (and block) when it was marked now, else null.
inline ky_state_mem_area_t *mark_if_unmarked_head(const void *ptr, size_t *block_out) {
    if (((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    ky_state_mem_area_t *area = area_of(ptr);
    if (area == nullptr) {
        return nullptr;
    }
    size_t block = block_of(area, ptr);
    if (atb_get(area, block) != AT_HEAD) {
        return nullptr;
    }
    atb_set(area, block, AT_MARK);
    *block_out = block;
    return area;
}

// Traces everything reachable from a block that has just been marked.
void gc_mark_subtree(ky_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        size_t n = alloc_length(area, block);
        KY_ASSERT(block_addr(area, block + n) <= area->gc_pool_end);
        if (bit_get(area->gc_collect_table_start, block)) {
            void *const *words = (void *const *)block_addr(area, block);
            for (size_t i = 0; i < n * WORDS_PER_BLOCK; i++) {
                size_t child_block;
                ky_state_mem_area_t *child_area = mark_if_unmarked_head(words[i], &child_block);
                if (child_area == nullptr) {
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
        for (size_t block = 0; block <= area->gc_last_used_block; block++) {
            if (block % 8 == 0 && area->gc_finaliser_table_start[block / 8] == 0) {
                // Eight blocks without a finaliser.
                block += 7;
                continue;
            }
            if (!bit_get(area->gc_finaliser_table_start, block) || atb_get(area, block) != AT_HEAD) {
                continue;
            }
            void *obj = block_addr(area, block);
            // Clear first: a finaliser that frees its own object or that is
            // entered again must not run twice.
            bit_clear(area->gc_finaliser_table_start, block);
            if (*(void **)obj != nullptr) {
                gc_run_finaliser(obj);
            }
        }
    }
}

// Frees every unmarked allocation and unmarks the others. Added areas left
// without any allocation are unlinked and given back to the port heap.
void gc_sweep(void) {
    // Freed memory may come back as new maps: lookup caches that compare
    // map addresses must not take one for a map they knew.
    ky_map_keys_version++;
    ky_state_mem_area_t *prev = nullptr;
    ky_state_mem_area_t *area = first_area();
    while (area != nullptr) {
        ky_state_mem_area_t *next = area->next;
        bool in_use = false;
        size_t last_used = 0;
        if (area->gc_alloc_table_byte_len > 0) {
            bool freeing = false;
            for (size_t block = 0; block <= area->gc_last_used_block; block++) {
                if (block % BLOCKS_PER_ATB == 0 && area->gc_alloc_table_start[block / BLOCKS_PER_ATB] == 0) {
                    // A byte of free blocks: each only ends a run being freed.
                    freeing = false;
                    block += BLOCKS_PER_ATB - 1;
                    continue;
                }
                switch (atb_get(area, block)) {
                    case AT_HEAD:
                        freeing = true;
                        bit_clear(area->gc_finaliser_table_start, block);
                        atb_set(area, block, AT_FREE);
                        break;
                    case AT_TAIL:
                        if (freeing) {
                            atb_set(area, block, AT_FREE);
                        } else {
                            last_used = block;
                        }
                        break;
                    case AT_MARK:
                        freeing = false;
                        atb_set(area, block, AT_HEAD);
                        in_use = true;
                        last_used = block;
                        break;
                    default:
                        freeing = false;
                        break;
                }
            }
        }
        area->gc_last_used_block = last_used;
        if (!in_use && area != first_area()) {
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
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
}

// Marks from a run of words that may hold anything, including the poisoned
// gaps of stack frames: a plain loop in a function the sanitizer leaves
// alone.
GC_NO_SANITIZE_ADDRESS void gc_collect_root_words(void *const *words, size_t len) {
    for (size_t i = 0; i < len; i++) {
        void *w = words[i];
        size_t block;
        ky_state_mem_area_t *area = mark_if_unmarked_head(w, &block);
        if (area != nullptr) {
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

// Grows the heap by a new area from the port heap that can hold n_blocks,
// roughly doubling the heap within what the port heap can give.
bool gc_try_add_heap(size_t n_blocks) {
    size_t need = gc_compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < need) {
        return false;
    }
    size_t total_blocks = 0;
    for (ky_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        total_blocks += area_blocks(area);
    }
    size_t size = gc_compute_heap_size(total_blocks);
    if (size < need) {
        size = need;
    }
    if (size > avail) {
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

// Searches the areas for n free blocks in a row and allocates them.
void *gc_try_alloc_blocks(size_t n, unsigned int alloc_flags) {
    for (ky_state_mem_area_t *area = KY_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        size_t count = 0;
        const uint8_t *atb = area->gc_alloc_table_start;
        for (size_t i = area->gc_last_free_atb_index; i < area->gc_alloc_table_byte_len; i++) {
            uint8_t a = atb[i];
            // Whole bytes first: four used blocks end the run, four free
            // ones extend it unless the run completes inside this byte.
            if (((a | (a >> 1)) & 0x55) == 0x55) {
                count = 0;
                continue;
            }
            if (a == 0 && count + BLOCKS_PER_ATB < n) {
                count += BLOCKS_PER_ATB;
                continue;
            }
            for (size_t j = 0; j < BLOCKS_PER_ATB; j++, a = (uint8_t)(a >> 2)) {
                if ((a & 3) != AT_FREE) {
                    count = 0;
                    continue;
                }
                if (++count < n) {
                    continue;
                }
                size_t end_block = i * BLOCKS_PER_ATB + j;
                size_t start_block = end_block + 1 - n;
                if (n == 1) {
                    KY_STATE_MEM(gc_last_free_area) = area;
                    area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
                }
                if (end_block > area->gc_last_used_block) {
                    area->gc_last_used_block = end_block;
                }
                atb_set(area, start_block, AT_HEAD);
                for (size_t b = start_block + 1; b <= end_block; b++) {
                    atb_set(area, b, AT_TAIL);
                }
                void *ret = block_addr(area, start_block);
                // Most allocations are one or two blocks: cleared with
                // fixed-size stores instead of a call.
                if (n == 1) {
                    memset(ret, 0, BYTES_PER_BLOCK);
                } else if (n == 2) {
                    memset(ret, 0, 2 * BYTES_PER_BLOCK);
                } else {
                    memset(ret, 0, n * BYTES_PER_BLOCK);
                }
                if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
                    bit_set(area->gc_finaliser_table_start, start_block);
                } else {
                    bit_clear(area->gc_finaliser_table_start, start_block);
                }
                if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
                    bit_clear(area->gc_collect_table_start, start_block);
                } else {
                    bit_set(area->gc_collect_table_start, start_block);
                }
                return ret;
            }
        }
    }
    return nullptr;
}

// The area holding the allocation that starts at ptr; a pointer that is not
// the head of an allocation is a fault in the caller.
ky_state_mem_area_t *area_of_head(const void *ptr, size_t *block_out, bool allow_marked) {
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
    return true;
}

void gc_deinit(void) {
    gc_sweep_all();
    memset(first_area(), 0, sizeof(ky_state_mem_area_t));
    // Any allocation from now on happens outside an interpreter instance.
    KY_STATE_MEM(gc_last_free_area) = nullptr;
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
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
    bool collected = false;
    bool added = false;
    if (KY_GC_STRESS) {
        gc_collect();
        collected = true;
    }
    for (;;) {
        void *ret = gc_try_alloc_blocks(n, alloc_flags);
        if (ret != nullptr) {
            return ret;
        }
        if (KY_STATE_MEM(gc_auto_collect_enabled) && !collected) {
            gc_collect();
            collected = true;
        } else if (!added) {
            if (!gc_try_add_heap(n)) {
                return nullptr;
            }
            added = true;
        } else {
            return nullptr;
        }
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || KY_STATE_THREAD(gc_lock_depth) >= LOCK_STEP) {
        return;
    }
    size_t block;
    ky_state_mem_area_t *area =
        area_of_head(ptr, &block, (KY_STATE_THREAD(gc_lock_depth) & LOCK_COLLECTING) != 0);
    bit_clear(area->gc_finaliser_table_start, block);
    note_blocks_freed(area, block);
    size_t n = alloc_length(area, block);
    for (size_t b = block; b < block + n; b++) {
        atb_set(area, b, AT_FREE);
    }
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

    size_t limit = area_blocks(area);
    size_t n_blocks = alloc_length(area, block);
    size_t n_free = 0;
    while (n_blocks + n_free < new_blocks && block + n_blocks + n_free < limit &&
           atb_get(area, block + n_blocks + n_free) == AT_FREE) {
        n_free++;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; b++) {
            atb_set(area, b, AT_FREE);
        }
        note_blocks_freed(area, block + new_blocks);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks) {
        for (size_t b = block + n_blocks; b < block + new_blocks; b++) {
            atb_set(area, b, AT_TAIL);
        }
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        memset(block_addr(area, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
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
    ky_state_mem_area_t *area = mark_if_unmarked_head(ptr, &block);
    if (area != nullptr) {
        gc_mark_subtree(area, block);
    }
}

void gc_collect_end(void) {
    gc_finish_collection();
}

void gc_collect(void) {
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
