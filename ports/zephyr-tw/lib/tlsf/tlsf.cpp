// Two-level segregated-fit allocator; the layout is described in tlsf.h.
#include "lib/tlsf/tlsf.h"

#include <string.h>

// Misuse the allocator can see (freeing a block twice or a foreign pointer)
// stops the program: going on would corrupt the heap.
#ifndef TLSF_ASSERT
#define TLSF_ASSERT(cond)            \
    do {                             \
        if (!(cond)) {               \
            __builtin_trap();        \
        }                            \
    } while (0)
#endif

namespace {

constexpr unsigned ALIGN_LOG2 = 4;
constexpr size_t ALIGN = (size_t)1 << ALIGN_LOG2;
static_assert(ALIGN == TLSF_ALIGN, "payload alignment");

// Second level: 32 classes per power of two.
constexpr unsigned SL_LOG2 = 5;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
// Blocks below SMALL_BLOCK all go to first-level class 0, in 32 classes of
// ALIGN bytes each (exact sizes); from SMALL_BLOCK on, first-level class
// fl holds sizes [2^(fl+8), 2^(fl+9)).
constexpr unsigned FL_SHIFT = SL_LOG2 + ALIGN_LOG2;
// 512 bytes: 32 classes of 16 bytes end here, and it is also the first power of two whose 32 equal
// slices are a full 16 bytes wide (512 / 32).
constexpr size_t SMALL_BLOCK = (size_t)1 << FL_SHIFT;
// Blocks are at most TLSF_MAX_POOL_LIMIT (2^30) bytes: first-level classes
// 0 to 22.
constexpr unsigned FL_MAX = 30 - (FL_SHIFT - 1) + 1;
static_assert(FL_MAX <= 32, "first-level bitmap is one word");

// Size-word flags (sizes are multiples of ALIGN, so the low bits are spare).
constexpr size_t BLOCK_FREE = 1;
constexpr size_t PREV_FREE = 2;
constexpr size_t FLAG_MASK = ALIGN - 1;

// The two link fields overlap the payload, so in a used block they hold the caller's data and must
// not be read as links.
struct block {
    block *prev_phys;   // previous block in the pool (NULL for the first)
    size_t size_bits;   // whole block size, header included, | flags
    block *next_free;   // free-list links, only while free (in the payload)
    block *prev_free;
};

// The header ends where the links begin: 8 bytes with 4-byte pointers, 16 with 8-byte ones.
constexpr size_t HEADER = offsetof(block, next_free);
// Headers sit HEADER_SKEW bytes past an ALIGN boundary, so payloads are aligned.
constexpr size_t HEADER_SKEW = (ALIGN - HEADER % ALIGN) % ALIGN;
// A free block must have room for its links, so this is sizeof(block) rounded up to 16: 16 bytes
// with 4-byte pointers, 32 with 8-byte ones.
constexpr size_t MIN_BLOCK = (sizeof(block) + ALIGN - 1) & ~(ALIGN - 1);

// The address range of one pool. Blocks tile [first, sentinel) without gaps; only the sentinel's
// header exists, so its link fields must not be touched.
struct pool_bounds {
    block *first;
    block *sentinel;
};

}  // namespace

// A bit in sl_bitmap is set exactly when its list has a head, and a bit in fl_bitmap exactly when
// that sl_bitmap word is non-zero. Searches follow the bits without testing the lists, so
// insert_free and remove_free must change lists and bits together.
struct tlsf_control {
    uint32_t fl_count;   // first-level classes in use (depends on max_block)
    uint32_t fl_bitmap;  // bit fl: some second-level list of fl is non-empty
    size_t max_block;    // largest block a pool may hold, header included
    uint32_t pool_count;
    pool_bounds pools[TLSF_MAX_POOLS];
    uint32_t sl_bitmap[FL_MAX];
    // Followed by the list heads: block *lists[fl_count][SL_COUNT].
};

namespace {

// The heads start directly after the record; tlsf_size reserves the room for them.
inline block **lists_of(tlsf_control *t) {
    return reinterpret_cast<block **>(t + 1);
}
inline block *&list_head(tlsf_control *t, unsigned fl, unsigned sl) {
    return lists_of(t)[fl * SL_COUNT + sl];
}

// Index of the highest set bit, for example 9 for 512. x must not be 0, because the
// count-leading-zeros builtin is undefined there; the same holds for the two word helpers below.
inline unsigned fls_size(size_t x) {
    return (unsigned)(sizeof(unsigned long) * 8 - 1) - (unsigned)__builtin_clzl((unsigned long)x);
}
inline unsigned ffs_word(uint32_t x) { return (unsigned)__builtin_ctz(x); }
inline unsigned fls_word(uint32_t x) { return 31u - (unsigned)__builtin_clz(x); }

inline size_t block_size(const block *b) { return b->size_bits & ~FLAG_MASK; }
inline bool block_is_free(const block *b) { return (b->size_bits & BLOCK_FREE) != 0; }
inline bool block_prev_is_free(const block *b) { return (b->size_bits & PREV_FREE) != 0; }
// Keeps both flag bits; size must be a multiple of ALIGN or it would spill into them.
inline void block_set_size(block *b, size_t size) { b->size_bits = size | (b->size_bits & FLAG_MASK); }
inline block *block_at(const void *base, size_t offset) {
    return reinterpret_cast<block *>(reinterpret_cast<uintptr_t>(base) + offset);
}
// Depends on the current size, so any change of size also changes which block counts as next. For
// a sentinel (size 0) it returns the sentinel itself.
inline block *block_next(const block *b) { return block_at(b, block_size(b)); }
inline void *block_payload(const block *b) {
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(b) + HEADER);
}
inline block *block_from_payload(const void *p) {
    return reinterpret_cast<block *>(reinterpret_cast<uintptr_t>(p) - HEADER);
}

// Size class a block of `size` bytes is filed under.
inline void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_BLOCK) {
        *fl = 0;
        *sl = (unsigned)(size >> ALIGN_LOG2);
    } else {
        // The top bit picks the first level and the five bits below it the second; the XOR strips
        // the top bit. For 1040, f is 10, 1040 >> 5 is 33, so sl is 1 after the XOR... and fl is
        // 2.
        unsigned f = fls_size(size);
        *sl = (unsigned)(size >> (f - SL_LOG2)) ^ SL_COUNT;
        *fl = f - (FL_SHIFT - 1);
    }
}

// Smallest class all of whose blocks hold `size` bytes: round up to the
// next class boundary, then file.
inline void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    // Sizes below SMALL_BLOCK have exact classes and need no rounding up.
    if (size >= SMALL_BLOCK) {
        // Adds one less than the class width, so a size already on a boundary stays in its class.
        // With f = 10 the width is 32: 1024 becomes 1055 and keeps class (2, 0), while 1072
        // becomes 1103 and moves to (2, 2), which starts at 1088.
        size += ((size_t)1 << (fls_size(size) - SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

// Smallest block size filed under class (fl, sl).
inline size_t class_lower_bound(unsigned fl, unsigned sl) {
    if (fl == 0) {
        return (size_t)sl << ALIGN_LOG2;
    }
    // Inverse of mapping_insert for the class start: class (2, 2) gives 1024 + 2 * 32 = 1088.
    size_t base = (size_t)1 << (fl + FL_SHIFT - 1);
    return base + sl * (base >> SL_LOG2);
}

// Block size for a request of `size` bytes, or 0 when no block can be that big.
inline size_t adjust_request(const tlsf_control *t, size_t size) {
    // Tested before the addition below, which could wrap round for a huge size and yield a small
    // block.
    if (size > t->max_block) {
        return 0;
    }
    // Adds the header and rounds up to 16. With an 8-byte header, a request of 20 gives 32, which
    // leaves 24 usable bytes.
    size_t b = (size + HEADER + ALIGN - 1) & ~(ALIGN - 1);
    if (b < MIN_BLOCK) {
        b = MIN_BLOCK;
    }
    // The header and rounding can push a size that passed the first test over the limit, so the
    // result is tested again.
    return b > t->max_block ? 0 : b;
}

// Pushes b at the head of its class list in constant time. The class comes from the size in the
// header, so that must be final before the call; the flags and the neighbours' back links are left
// to the caller.
void insert_free(tlsf_control *t, block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block *&head = list_head(t, fl, sl);
    b->next_free = head;
    b->prev_free = nullptr;
    if (head != nullptr) {
        head->prev_free = b;
    }
    head = b;
    t->fl_bitmap |= 1u << fl;
    t->sl_bitmap[fl] |= 1u << sl;
}

// Unlinks b in constant time. The size must still be the one b was filed under: if it had been
// changed first, the wrong list head and bitmap bits could be updated. Callers therefore remove a
// block before they merge it.
void remove_free(tlsf_control *t, block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block *&head = list_head(t, fl, sl);
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        head = b->next_free;
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    // The last block of the list is gone, so its bit is cleared, and the first-level bit too once
    // no list of that level is left.
    if (head == nullptr) {
        t->sl_bitmap[fl] &= ~(1u << sl);
        if (t->sl_bitmap[fl] == 0) {
            t->fl_bitmap &= ~(1u << fl);
        }
    }
}

// `b` is in use and at least `size` bytes: give its tail back as a free
// block (joined with the next block when that one is free) if the tail can
// stand as a block of its own.
void trim_used(tlsf_control *t, block *b, size_t size) {
    size_t whole = block_size(b);
    // A tail too small for a header and links stays in the block as slack. Sizes must be multiples
    // of ALIGN here, as adjust_request produces them.
    if (whole - size < MIN_BLOCK) {
        return;
    }
    block_set_size(b, size);
    block *rest = block_at(b, size);
    rest->prev_phys = b;
    // PREV_FREE stays clear because b, the block before the tail, is in use.
    rest->size_bits = (whole - size) | BLOCK_FREE;
    block *next = block_next(rest);
    // After tlsf_malloc this neighbour is in use, since free blocks do not touch; it can be free
    // when tlsf_realloc shrinks a block. Joining them keeps that rule. A sentinel is not marked
    // free, so the merge stops at the pool's end.
    if (block_is_free(next)) {
        remove_free(t, next);
        rest->size_bits += block_size(next);
        next = block_next(rest);
    }
    // The block after the tail must learn of its new predecessor, or a later free of it would
    // merge with the wrong header.
    next->prev_phys = rest;
    next->size_bits |= PREV_FREE;
    insert_free(t, rest);
}

// Clears the free state in both places that record it: the block's own bit and the next block's
// PREV_FREE. The block must already be off its list and still have its full size, so that
// block_next finds the right neighbour.
void mark_used(block *b) {
    b->size_bits &= ~BLOCK_FREE;
    block_next(b)->size_bits &= ~PREV_FREE;
}

// Tells whether b could be a block header: right alignment and inside a pool, sentinel excluded.
// It does not read b, so tlsf_check can call it on a damaged link before following it.
bool pool_contains_header(const tlsf_control *t, const block *b) {
    uintptr_t a = reinterpret_cast<uintptr_t>(b);
    if (a % ALIGN != HEADER_SKEW) {
        return false;
    }
    for (uint32_t i = 0; i < t->pool_count; i++) {
        if (b >= t->pools[i].first && b < t->pools[i].sentinel) {
            return true;
        }
    }
    return false;
}

inline size_t round_down_align(size_t x) { return x & ~(ALIGN - 1); }

}  // namespace

// Rounds and maps the limit the same way as tlsf_create, so the two agree on the number of list
// heads. For 65536 the top class is fl 8, which takes 9 * 32 = 288 heads.
size_t tlsf_size(size_t max_pool_bytes) {
    if (max_pool_bytes > TLSF_MAX_POOL_LIMIT) {
        max_pool_bytes = TLSF_MAX_POOL_LIMIT;
    }
    size_t max_block = round_down_align(max_pool_bytes);
    unsigned fl = 0, sl = 0;
    if (max_block >= MIN_BLOCK) {
        mapping_insert(max_block, &fl, &sl);
    }
    size_t bytes = sizeof(tlsf_control) + (size_t)(fl + 1) * SL_COUNT * sizeof(block *);
    return (bytes + ALIGN - 1) & ~(ALIGN - 1);
}

size_t tlsf_pool_overhead(void) {
    // Up to ALIGN - 1 bytes to align the first header, the sentinel header,
    // up to ALIGN - 1 bytes below the sentinel, and the first block's header.
    return 2 * (ALIGN - 1) + 2 * HEADER;
}

size_t tlsf_alloc_overhead(void) { return HEADER; }

tlsf_t tlsf_create(void *mem, size_t bytes, size_t max_pool_bytes) {
    if (mem == nullptr) {
        return nullptr;
    }
    if (max_pool_bytes > TLSF_MAX_POOL_LIMIT) {
        max_pool_bytes = TLSF_MAX_POOL_LIMIT;
    }
    size_t max_block = round_down_align(max_pool_bytes);
    if (max_block < MIN_BLOCK) {
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    // mem may have any alignment; the bytes skipped here count against the caller's buffer in the
    // test below.
    uintptr_t aligned = (start + alignof(tlsf_control) - 1) & ~(uintptr_t)(alignof(tlsf_control) - 1);
    size_t need = tlsf_size(max_pool_bytes);
    if (bytes < aligned - start || bytes - (aligned - start) < need) {
        return nullptr;
    }
    tlsf_control *t = reinterpret_cast<tlsf_control *>(aligned);
    // Zeroing makes a valid empty allocator: no pools, all heads null and all bitmap bits clear.
    memset(t, 0, need);
    unsigned fl, sl;
    mapping_insert(max_block, &fl, &sl);
    t->fl_count = fl + 1;
    t->max_block = max_block;
    return t;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes) {
    tlsf_t t = tlsf_create(mem, bytes, max_pool_bytes);
    if (t == nullptr) {
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    uintptr_t pool = reinterpret_cast<uintptr_t>(t) + tlsf_size(max_pool_bytes);
    // The subtraction cannot wrap, because tlsf_create has checked that the skipped bytes and the
    // record fit in the region.
    if (tlsf_add_pool(t, reinterpret_cast<void *>(pool), bytes - (pool - start)) == nullptr) {
        return nullptr;
    }
    return t;
}

tlsf_pool_t tlsf_add_pool(tlsf_t t, void *mem, size_t bytes) {
    if (t == nullptr || mem == nullptr || t->pool_count >= TLSF_MAX_POOLS) {
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    // The first test keeps start + bytes from wrapping round; the second ensures that the
    // alignment losses below leave room for a block.
    if (bytes > UINTPTR_MAX - start || bytes < MIN_BLOCK + tlsf_pool_overhead()) {
        return nullptr;
    }
    uintptr_t end = start + bytes;
    // Moves up to the next address with remainder HEADER_SKEW. With a skew of 8, a start that ends
    // in 4 moves by 4 and one that ends in 12 moves by 12.
    uintptr_t first = start + (HEADER_SKEW + ALIGN - start % ALIGN) % ALIGN;
    uintptr_t sentinel = end - HEADER;
    // Moves down to the same remainder, so the span between the two headers is a multiple of
    // ALIGN, as a block size must be.
    sentinel -= (sentinel % ALIGN + ALIGN - HEADER_SKEW) % ALIGN;
    if (sentinel < first + MIN_BLOCK) {
        return nullptr;
    }
    size_t span = sentinel - first;
    // A larger block could map to a class that has no list head, so the sentinel moves down and
    // the rest of the region stays unused.
    if (span > t->max_block) {
        span = t->max_block;
        sentinel = first + span;
    }
    // Compares half-open ranges that include the sentinel headers. Pools that merely touch are
    // accepted and stay separate, since the sentinel between them stops merging.
    for (uint32_t i = 0; i < t->pool_count; i++) {
        uintptr_t a = reinterpret_cast<uintptr_t>(t->pools[i].first);
        uintptr_t b = reinterpret_cast<uintptr_t>(t->pools[i].sentinel) + HEADER;
        if (first < b && a < sentinel + HEADER) {
            return nullptr;
        }
    }
    block *head = reinterpret_cast<block *>(first);
    block *tail = reinterpret_cast<block *>(sentinel);
    head->prev_phys = nullptr;
    head->size_bits = span | BLOCK_FREE;
    tail->prev_phys = head;
    // Size 0 ends walks and the clear BLOCK_FREE bit ends merging; PREV_FREE is set because the
    // pool starts as one free block.
    tail->size_bits = 0 | PREV_FREE;
    insert_free(t, head);
    t->pools[t->pool_count].first = head;
    t->pools[t->pool_count].sentinel = tail;
    t->pool_count++;
    return head;
}

size_t tlsf_pool_count(tlsf_t t) { return t == nullptr ? 0 : t->pool_count; }

tlsf_pool_t tlsf_get_pool(tlsf_t t, size_t index) {
    if (t == nullptr || index >= t->pool_count) {
        return nullptr;
    }
    return t->pools[index].first;
}

// Takes the first block of the smallest non-empty class whose blocks all fit, so no list is
// searched. A free block in the request's own class may be passed over: with only a 1072-byte
// block free, a need of 1072 searches from 1088 and fails. t must not be NULL.
void *tlsf_malloc(tlsf_t t, size_t size) {
    size_t need = adjust_request(t, size);
    if (need == 0) {
        return nullptr;
    }
    unsigned fl, sl;
    mapping_search(need, &fl, &sl);
    // Rounding up can lead past the last class in use, where there are no list heads.
    if (fl >= t->fl_count) {
        return nullptr;
    }
    // Masks off the classes below sl; if none is left at this level, any block of a higher first
    // level is large enough.
    uint32_t sl_map = t->sl_bitmap[fl] & (~0u << sl);
    if (sl_map == 0) {
        uint32_t fl_map = t->fl_bitmap & (~0u << (fl + 1));
        if (fl_map == 0) {
            return nullptr;
        }
        fl = ffs_word(fl_map);
        sl_map = t->sl_bitmap[fl];
    }
    sl = ffs_word(sl_map);
    block *b = list_head(t, fl, sl);
    remove_free(t, b);
    // Must come before the trim, which expects a used block and sets PREV_FREE again behind the
    // tail it cuts off.
    mark_used(b);
    trim_used(t, b, need);
    return block_payload(b);
}

// Merges b with free neighbours on both sides before filing it. One step each way is enough,
// because no two free blocks touch.
void tlsf_free(tlsf_t t, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    TLSF_ASSERT(tlsf_owns(t, ptr) && reinterpret_cast<uintptr_t>(ptr) % ALIGN == 0);
    block *b = block_from_payload(ptr);
    TLSF_ASSERT(!block_is_free(b));
    // Set before merging, so b's old header keeps the bit even when the previous block absorbs it;
    // a second free of the pointer trips the check above as long as that header has not been
    // overwritten.
    b->size_bits |= BLOCK_FREE;
    if (block_prev_is_free(b)) {
        // prev_phys leads straight to the previous header, and PREV_FREE tells whether it may be
        // merged, without a scan of the pool.
        block *prev = b->prev_phys;
        remove_free(t, prev);
        // Sizes are multiples of ALIGN, so adding one leaves the flag bits of prev as they were.
        prev->size_bits += block_size(b);
        b = prev;
    }
    block *next = block_next(b);
    if (block_is_free(next)) {
        remove_free(t, next);
        b->size_bits += block_size(next);
        next = block_next(b);
    }
    next->prev_phys = b;
    next->size_bits |= PREV_FREE;
    insert_free(t, b);
}

// Tries the cheap ways first: keep or trim the block, then grow into the next one, and only then
// move. A free block in front is not used for growth.
void *tlsf_realloc(tlsf_t t, void *ptr, size_t size) {
    if (ptr == nullptr) {
        return tlsf_malloc(t, size);
    }
    if (size == 0) {
        tlsf_free(t, ptr);
        return nullptr;
    }
    TLSF_ASSERT(tlsf_owns(t, ptr) && reinterpret_cast<uintptr_t>(ptr) % ALIGN == 0);
    block *b = block_from_payload(ptr);
    TLSF_ASSERT(!block_is_free(b));
    size_t need = adjust_request(t, size);
    if (need == 0) {
        return nullptr;
    }
    size_t have = block_size(b);
    if (need <= have) {
        trim_used(t, b, need);
        return ptr;
    }
    block *next = block_next(b);
    if (block_is_free(next) && have + block_size(next) >= need) {
        // Removed while its header still has the filed size; that header then becomes payload of
        // b.
        remove_free(t, next);
        block_set_size(b, have + block_size(next));
        block *after = block_next(b);
        after->prev_phys = b;
        // The block before it is now in use. If trim_used cuts off a tail, it sets the bit again.
        after->size_bits &= ~PREV_FREE;
        trim_used(t, b, need);
        return ptr;
    }
    // The new block is obtained before the old one is freed, so a failure leaves the caller's data
    // in place.
    void *moved = tlsf_malloc(t, size);
    if (moved == nullptr) {
        return nullptr;
    }
    // Copies the whole old payload. It fits, since this point is reached only when need is greater
    // than have.
    memcpy(moved, ptr, have - HEADER);
    tlsf_free(t, ptr);
    return moved;
}

// Reads the size from the header in front of ptr without checking it, so ptr must be a payload
// address from this allocator. Rounding and slack can make the result larger than the request.
size_t tlsf_block_size(const void *ptr) {
    if (ptr == nullptr) {
        return 0;
    }
    return block_size(block_from_payload(ptr)) - HEADER;
}

size_t tlsf_largest_free_block(tlsf_t t) {
    if (t == nullptr || t->fl_bitmap == 0) {
        return 0;
    }
    // The largest block is in the highest non-empty class.
    unsigned fl = fls_word(t->fl_bitmap);
    unsigned sl = fls_word(t->sl_bitmap[fl]);
    size_t largest = 0;
    // Above class 0 a list holds a range of sizes in no order, so the whole list is compared; the
    // time grows with its length.
    for (block *b = list_head(t, fl, sl); b != nullptr; b = b->next_free) {
        if (block_size(b) > largest) {
            largest = block_size(b);
        }
    }
    return largest - HEADER;
}

size_t tlsf_fit_size(tlsf_t t, size_t size) {
    if (t == nullptr || size > t->max_block) {
        size = t == nullptr ? 0 : t->max_block - HEADER;
    }
    size_t whole = round_down_align(size + HEADER);
    if (whole < MIN_BLOCK) {
        return 0;
    }
    // A request is rounded up to a class boundary before the search, so a
    // block of this class is found for requests up to the class's lower
    // bound; the bound is a multiple of ALIGN.
    unsigned fl, sl;
    mapping_insert(whole, &fl, &sl);
    // With an 8-byte header, 1064 usable bytes mean a 1072-byte block in class (2, 1), which
    // starts at 1056. The result is 1048: that request needs exactly 1056 and the search stays in
    // this class.
    return class_lower_bound(fl, sl) - HEADER;
}

// A range test only: true does not mean that ptr is the start of a payload.
bool tlsf_owns(tlsf_t t, const void *ptr) {
    if (t == nullptr) {
        return false;
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    for (uint32_t i = 0; i < t->pool_count; i++) {
        uintptr_t lo = reinterpret_cast<uintptr_t>(t->pools[i].first) + HEADER;
        uintptr_t hi = reinterpret_cast<uintptr_t>(t->pools[i].sentinel);
        if (a >= lo && a < hi) {
            return true;
        }
    }
    return false;
}

// Visits free blocks too, with used set to false. The next header is found after walker returns,
// so walker must not allocate or free in this pool.
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user) {
    if (pool == nullptr || walker == nullptr) {
        return;
    }
    for (block *b = static_cast<block *>(pool); block_size(b) != 0; b = block_next(b)) {
        walker(block_payload(b), block_size(b) - HEADER, !block_is_free(b), user);
    }
}

void tlsf_walk(tlsf_t t, tlsf_walker walker, void *user) {
    for (size_t i = 0; i < tlsf_pool_count(t); i++) {
        tlsf_walk_pool(t->pools[i].first, walker, user);
    }
}

namespace {

// Looks for b by address on the list its size maps to. The step limit ends a looping list, and
// each node is range-checked before its link is read.
bool on_its_list(tlsf_control *t, const block *b, size_t limit) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    if (fl >= t->fl_count) {
        return false;
    }
    size_t steps = 0;
    for (block *n = list_head(t, fl, sl); n != nullptr && steps <= limit; n = n->next_free, steps++) {
        if (n == b) {
            return true;
        }
        if (!pool_contains_header(t, n)) {
            return false;
        }
    }
    return false;
}

}  // namespace

// Reads the heap without changing it. Damage that makes further reading unreliable ends the
// current list or pool, while other faults are counted and the scan goes on, so one error may be
// reported several times.
int tlsf_check(tlsf_t t, const char **first_fault) {
    int faults = 0;
    const char *first = nullptr;
    auto fault = [&](const char *what) {
        if (faults == 0) {
            first = what;
        }
        faults++;
    };
    if (t == nullptr) {
        fault("no allocator");
        if (first_fault != nullptr) {
            *first_fault = first;
        }
        return faults;
    }
    // These counts bound the loops and array accesses below, so nothing else is examined when they
    // are out of range.
    if (t->fl_count == 0 || t->fl_count > FL_MAX || t->pool_count > TLSF_MAX_POOLS) {
        fault("control record is damaged");
        if (first_fault != nullptr) {
            *first_fault = first;
        }
        return faults;
    }
    // An upper bound on the number of blocks, taken from the pools' spans and the smallest block
    // size; a longer list must contain a loop.
    size_t limit = 1;
    for (uint32_t i = 0; i < t->pool_count; i++) {
        limit += (size_t)(t->pools[i].sentinel - t->pools[i].first) * sizeof(block) / MIN_BLOCK;
    }

    // The free lists and the bitmaps.
    size_t listed = 0;
    for (unsigned fl = 0; fl < FL_MAX; fl++) {
        bool fl_bit = (t->fl_bitmap >> fl) & 1u;
        // No list heads exist for these classes, so only their bitmap words can be checked.
        if (fl >= t->fl_count) {
            if (fl_bit || t->sl_bitmap[fl] != 0) {
                fault("bitmap bit set for a class beyond the largest block");
            }
            continue;
        }
        if (fl_bit != (t->sl_bitmap[fl] != 0)) {
            fault("first-level bitmap bit disagrees with the second level");
        }
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            block *head = list_head(t, fl, sl);
            bool sl_bit = (t->sl_bitmap[fl] >> sl) & 1u;
            if ((head != nullptr) != sl_bit) {
                fault("second-level bitmap bit disagrees with its list");
            }
            block *prev = nullptr;
            size_t count = 0;
            for (block *b = head; b != nullptr; b = b->next_free) {
                if (++count > limit) {
                    fault("free list does not end");
                    break;
                }
                if (!pool_contains_header(t, b)) {
                    fault("listed block lies outside every pool");
                    break;
                }
                if (b->prev_free != prev) {
                    fault("free list back link is wrong");
                }
                if (!block_is_free(b)) {
                    fault("listed block is not marked free");
                }
                unsigned bfl, bsl;
                mapping_insert(block_size(b), &bfl, &bsl);
                if (bfl != fl || bsl != sl) {
                    fault("listed block is on the wrong size-class list");
                }
                prev = b;
                listed++;
            }
        }
    }

    // The pools, block by block.
    size_t free_blocks = 0;
    for (uint32_t i = 0; i < t->pool_count; i++) {
        block *sentinel = t->pools[i].sentinel;
        block *prev = nullptr;
        bool prev_free = false;
        for (block *b = t->pools[i].first;; b = block_next(b)) {
            if (reinterpret_cast<uintptr_t>(b) % ALIGN != HEADER_SKEW) {
                fault("block header is misaligned");
                break;
            }
            if (b > sentinel) {
                fault("blocks run past the pool's sentinel");
                break;
            }
            if (b->prev_phys != prev) {
                fault("back link to the previous block is wrong");
            }
            if (block_prev_is_free(b) != prev_free) {
                fault("previous-free bit disagrees with the previous block");
            }
            if ((b->size_bits & FLAG_MASK & ~(BLOCK_FREE | PREV_FREE)) != 0) {
                fault("block header has unknown flag bits");
            }
            if (b == sentinel) {
                if (block_size(b) != 0 || block_is_free(b)) {
                    fault("pool sentinel is damaged");
                }
                break;
            }
            size_t size = block_size(b);
            // Stops here because a size of 0 would make block_next return the same block for ever.
            if (size < MIN_BLOCK) {
                fault("block is smaller than the smallest block");
                break;
            }
            // Ensures that the next header read lies at or before the sentinel.
            if (size > (size_t)(reinterpret_cast<uintptr_t>(sentinel) - reinterpret_cast<uintptr_t>(b))) {
                fault("block runs past the pool's end");
                break;
            }
            if (block_is_free(b)) {
                if (prev_free) {
                    fault("two free blocks touch");
                }
                free_blocks++;
                if (!on_its_list(t, b, limit)) {
                    fault("free block is missing from its size-class list");
                }
            }
            prev = b;
            prev_free = block_is_free(b);
        }
    }
    // Each free block was looked up on its list above; comparing the totals also catches list
    // entries that are no block of a pool walk.
    if (free_blocks != listed) {
        fault("free lists and free blocks do not match");
    }
    if (first_fault != nullptr) {
        *first_fault = first;
    }
    return faults;
}
