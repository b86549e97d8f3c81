// The garbage-collected heap and the allocation wrappers.
//
// The collector scans the machine stack conservatively, so a test that wants
// a block to die must make sure no stale copy of its address is left on the
// stack or in a register: such blocks are allocated in noinline helpers that
// hand back only the complemented address (never a valid pointer), and the
// stack below the test body is zero-filled before collecting. A block that
// must survive is reachable from a root field of the state record only.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "py/gc.h"
#include "py/kystate.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "simboard/sim_memory.h"
#include "supervisor/port_heap.h"

// Finalisers of the test objects go to a hook the tests control: the objects
// have a type whose `__del__` calls it, found by the runtime's finaliser.
namespace {
void (*finaliser_probe)(void *obj) = nullptr;

ky_obj_t fake_del(ky_obj_t self) {
    if (finaliser_probe != nullptr) {
        finaliser_probe(KY_OBJ_TO_PTR(self));
    }
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_1(fake_del_obj, fake_del);
const ky_rom_map_elem_t fake_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&fake_del_obj)},
};
KY_DEFINE_CONST_DICT(fake_locals_dict, fake_locals_dict_table);
KY_DEFINE_CONST_OBJ_TYPE(fake_type, KY_QSTR_object, KY_TYPE_FLAG_NONE,
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&fake_locals_dict)));
}  // namespace

namespace {

constexpr size_t kHeapSize = 8192;

// A type word for objects that want their finaliser run (the collector skips
// finalisers of blocks whose type word is still 0).
const ky_obj_type_t *const kFakeType = &fake_type;

// Hidden references: the complement of an address is never a 16-byte
// aligned word, so it keeps nothing alive.
inline uintptr_t hide(const void *p) { return ~reinterpret_cast<uintptr_t>(p); }
inline void *reveal(uintptr_t h) { return reinterpret_cast<void *>(~h); }

[[gnu::noinline]] uintptr_t alloc_hidden(size_t n, unsigned int flags = 0) {
    return hide(gc_alloc(n, flags));
}

// A finaliser object that only the returned hidden word refers to.
[[gnu::noinline]] uintptr_t alloc_hidden_finaliser(const ky_obj_type_t *type) {
    void *p = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    *static_cast<const ky_obj_type_t **>(p) = type;
    return hide(p);
}

// Only these helpers ever turn a hidden word back into a pointer while the
// block may still have to die: their frames are dead once they return, and
// the caller's callee-saved registers are restored to its own values.
// (alive_hidden reads the allocation table itself: passing the address to a
// function would leave it in an argument slot on the stack.)
[[gnu::noinline]] bool alive_hidden(uintptr_t h) {
    for (const ky_state_mem_area_t *a = &KY_STATE_MEM(area); a != nullptr; a = a->next) {
        uintptr_t offset = ~h - reinterpret_cast<uintptr_t>(a->gc_pool_start);
        if (offset < static_cast<uintptr_t>(a->gc_pool_end - a->gc_pool_start)) {
            size_t block = offset / 16;
            return ((a->gc_alloc_table_start[block / 4] >> (2 * (block % 4))) & 3) == 1;
        }
    }
    return false;
}
[[gnu::noinline]] void store_hidden(void **slot, uintptr_t h, size_t offset = 0) {
    *slot = static_cast<uint8_t *>(reveal(h)) + offset;
}

// Overwrites the dead frames below the caller with zeros. Call it from the
// test body itself, right before whatever collects: the padding of any frame
// in between would keep its stale words. The zeroing runs below the stack
// pointer, so no frame of its own (with the sanitizer's red zones) is left
// unwritten.
[[gnu::noinline]] void scrub_stack() {
#if defined(__i386__)
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "subl $16384, %%edi\n\t"
        "movl $4096, %%ecx\n\t"
        "xorl %%eax, %%eax\n\t"
        "cld\n\t"
        "rep stosl\n\t"
        :
        :
        : "eax", "ecx", "edi", "memory", "cc");
#else
    char buf[16384];
    memset(buf, 0, sizeof(buf));
    __asm__ volatile("" : : "r"(buf) : "memory");
#endif
}

[[gnu::always_inline]] inline void collect_clean() {
    scrub_stack();
    gc_collect();
}

// A test whose blocks must die runs its steps in a frame of their own that
// starts out zeroed: every test gets its heap at the same addresses and its
// body at the same stack depth, so an unwritten slot of the body's frame
// could still hold an address from an earlier test.
#define GC_TEST_IN_CLEAN_FRAME(fixture, name) \
    [[gnu::noinline]] void name##_steps(); \
    TEST_F(fixture, name) { \
        scrub_stack(); \
        name##_steps(); \
    } \
    void name##_steps()

void **roots() { return reinterpret_cast<void **>(KY_STATE_ROOT_FIRST); }
[[gnu::noinline]] void root_hidden(size_t i, uintptr_t h, size_t offset = 0) { store_hidden(&roots()[i], h, offset); }

char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

size_t area_count() {
    size_t n = 0;
    for (ky_state_mem_area_t *a = &KY_STATE_MEM(area); a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

// Runs fn under a handler; returns the raised exception object or null.
[[gnu::noinline]] ky_obj_t catch_raise(void (*fn)(void *), void *arg) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        fn(arg);
        nlr_pop();
        return KY_OBJ_NULL;
    }
    return reinterpret_cast<ky_obj_t>(buf.ret_val);
}

std::string exception_message(ky_obj_t exc) {
    size_t len = 0;
    const char *text = ky_obj_exception_get_message(exc, &len);
    return text == nullptr ? std::string() : std::string(text, len);
}

uint8_t *test_heap = nullptr;
bool alive(const void *p) { return gc_nbytes(p) != 0; }

// Each test gets a fresh port heap, an 8 KiB collected heap from it, empty
// roots, the real stack top and a recursion limit; the state record is
// restored afterwards.
class Gc : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ky_state_ctx;
        sim_memory_reset();
        memset(&KY_STATE_THREAD(dict_locals), 0, KY_STATE_ROOT_WORDS * sizeof(void *));
        KY_STATE_VM(qstr_last_chunk) = nullptr;
        KY_STATE_VM(qstr_last_alloc) = 0;
        KY_STATE_VM(qstr_last_used) = 0;
        KY_STATE_THREAD(pystack_start) = nullptr;
        KY_STATE_THREAD(pystack_cur) = nullptr;
        KY_STATE_THREAD(nlr_top) = nullptr;
        KY_STATE_THREAD(stack_top) = thread_stack_top();
        // Finalisers are called through the checked call path.
        KY_STATE_THREAD(stack_limit) = 256 * 1024;
        KY_GC_STRESS = false;
        finaliser_probe = nullptr;
        test_heap = static_cast<uint8_t *>(port_malloc(kHeapSize, false));
        ASSERT_NE(test_heap, nullptr);
        gc_init(test_heap, test_heap + kHeapSize);
    }
    void TearDown() override {
        finaliser_probe = nullptr;
        KY_GC_STRESS = false;
        if (KY_STATE_MEM(gc_last_free_area) != nullptr) {
            gc_deinit();
        }
        port_free(test_heap);
        ky_state_ctx = saved_;
    }

    ky_state_ctx_t saved_;
};

// --- layout -----------------------------------------------------------------

struct LayoutCase {
    size_t offset;  // start of the region past a 16-byte aligned base
    size_t end;     // end of the region past the base
    size_t atb;     // expected ATB bytes (4 blocks each)
    size_t ftb;     // expected FTB (= CTB) bytes
};

TEST_F(Gc, AreaLayoutFollowsTheTableFormula) {
    alignas(16) static uint8_t region[10000];
    const LayoutCase cases[] = {
        // T = 992 (end rounded down): A = (991 * 8) / 528 = 15, F = 67 / 8 = 8.
        {0, 1000, 15, 8},
        // T = 8192: A = 8191 * 8 / 528 = 124, F = 503 / 8 = 62.
        {0, 8192, 124, 62},
        // T = 80 - 4 = 76: A = 1, F = 1; tables 4 bytes, pool at 16.
        {4, 80, 1, 1},
        // T = 67 with an odd start: A = 1 would put the CTB one byte into the
        // pool, so the area gets no blocks instead.
        {13, 80, 0, 0},
        // T = 66: A = 0.
        {14, 80, 0, 0},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " end " << c.end);
        memset(region, 0xA5, sizeof(region));
        gc_init(region + c.offset, region + c.end);
        const ky_state_mem_area_t &a = KY_STATE_MEM(area);
        uint8_t *start = region + c.offset;
        uint8_t *end = region + (c.end & ~size_t(15));
        EXPECT_EQ(a.gc_alloc_table_byte_len, c.atb);
        EXPECT_EQ(a.next, nullptr);
        EXPECT_EQ(a.gc_last_free_atb_index, 0u);
        EXPECT_EQ(a.gc_last_used_block, 0u);
        EXPECT_EQ(gc_alloc_possible(), c.atb != 0);
        if (c.atb == 0) {
            EXPECT_EQ(a.gc_pool_start, a.gc_pool_end);
            // Nothing written anywhere.
            for (uint8_t b : region) {
                ASSERT_EQ(b, 0xA5);
            }
            continue;
        }
        EXPECT_EQ(a.gc_alloc_table_start, start);
        EXPECT_EQ(a.gc_finaliser_table_start, start + c.atb + 1);
        EXPECT_EQ(a.gc_collect_table_start, start + c.atb + 1 + c.ftb);
        EXPECT_EQ(a.gc_pool_start, end - 64 * c.atb);
        EXPECT_EQ(a.gc_pool_end, end);
        EXPECT_LE(a.gc_collect_table_start + c.ftb, a.gc_pool_start);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.gc_pool_start) % 16, 0u);
        // Tables and gap byte zeroed, nothing after them touched.
        for (uint8_t *p = start; p < start + c.atb + 1 + 2 * c.ftb; p++) {
            ASSERT_EQ(*p, 0) << "table byte " << (p - start);
        }
        EXPECT_EQ(start[c.atb + 1 + 2 * c.ftb], 0xA5);
        if (c.offset > 0) {
            EXPECT_EQ(region[c.offset - 1], 0xA5);
        }
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

TEST_F(Gc, ComputeHeapSizeRoundsBlocksAndResult) {
    // B = 4: 64 + 1 + 2 + 68 = 135 -> 128; B = 500: 8000 + 125 + 126 + 68 = 8319 -> 8304.
    EXPECT_EQ(gc_compute_heap_size(1), 128u);
    EXPECT_EQ(gc_compute_heap_size(4), 128u);
    EXPECT_EQ(gc_compute_heap_size(497), 8304u);
    EXPECT_EQ(gc_compute_heap_size(500), 8304u);
    // Sizes far beyond any RAM saturate instead of wrapping to a small size.
    EXPECT_GT(gc_compute_heap_size(SIZE_MAX / 16), SIZE_MAX / 2);
    // An area of that size, as gc_add lays it out, holds the blocks.
    for (size_t blocks : {1u, 7u, 64u, 333u, 1000u}) {
        size_t size = gc_compute_heap_size(blocks);
        uint8_t *mem = static_cast<uint8_t *>(port_malloc(size, false));
        ASSERT_NE(mem, nullptr);
        ASSERT_TRUE(gc_add(mem, mem + size));
        ky_state_mem_area_t *added = KY_STATE_MEM(area).next;
        ASSERT_NE(added, nullptr);
        EXPECT_GE(added->gc_alloc_table_byte_len * 4, blocks) << blocks;
        KY_STATE_MEM(area).next = nullptr;
        port_free(mem);
    }
}

TEST_F(Gc, TooSmallRegionsAreRefusedOrGetNoBlocks) {
    alignas(16) static uint8_t region[256];
    memset(region, 0x5A, sizeof(region));
    // The end rounds down below the start.
    gc_init(region + 8, region + 12);
    EXPECT_FALSE(gc_alloc_possible());
    gc_init(region + 16, region + 16);
    EXPECT_FALSE(gc_alloc_possible());
    gc_init(region + 32, region + 16);
    EXPECT_FALSE(gc_alloc_possible());
    for (uint8_t b : region) {
        ASSERT_EQ(b, 0x5A);
    }
    // A heap without blocks still serves allocations by growing.
    void *p = gc_alloc(100, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(p));
    EXPECT_EQ(area_count(), 2u);
    gc_deinit();
    EXPECT_EQ(area_count(), 1u);

    // gc_add refuses regions without room for the record and one block, and
    // misaligned records, leaving the chain as it was.
    gc_init(test_heap, test_heap + kHeapSize);
    alignas(16) static uint8_t extra[256];
    EXPECT_FALSE(gc_add(extra, extra + sizeof(ky_state_mem_area_t)));
    EXPECT_FALSE(gc_add(extra, extra + sizeof(ky_state_mem_area_t) + 60));
    EXPECT_FALSE(gc_add(extra + 64, extra + 32));
    EXPECT_FALSE(gc_add(extra + 1, extra + 256));
    EXPECT_EQ(area_count(), 1u);
}

// --- allocation, free, realloc ------------------------------------------------

TEST_F(Gc, ZeroSizedRequestsGiveNullWithoutRaising) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    // No handler is registered: a raise here would not come back.
    EXPECT_EQ(m_malloc(0), nullptr);
    EXPECT_EQ(m_malloc_without_collect(0), nullptr);
    EXPECT_EQ(m_realloc(nullptr, 0), nullptr);
    gc_free(nullptr);
    m_free(nullptr);
}

TEST_F(Gc, AllocationsAreZeroedAlignedAndSizedInBlocks) {
    uint8_t *a = static_cast<uint8_t *>(gc_alloc(1, 0));
    uint8_t *b = static_cast<uint8_t *>(gc_alloc(17, 0));
    uint8_t *c = static_cast<uint8_t *>(gc_alloc(48, 0));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(gc_nbytes(a), 16u);
    EXPECT_EQ(gc_nbytes(b), 32u);
    EXPECT_EQ(gc_nbytes(c), 48u);
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(c, b + 32);
    // Not the start of an allocation.
    EXPECT_EQ(gc_nbytes(b + 16), 0u);
    EXPECT_EQ(gc_nbytes(b + 4), 0u);
    EXPECT_EQ(gc_nbytes(&a), 0u);

    // Freed memory comes back zeroed.
    memset(b, 0xEE, 32);
    gc_free(b);
    EXPECT_EQ(gc_nbytes(b), 0u);
    uint8_t *d = static_cast<uint8_t *>(gc_alloc(32, 0));
    EXPECT_EQ(d, b);
    for (size_t i = 0; i < 32; i++) {
        ASSERT_EQ(d[i], 0);
    }
    // A freed single block is found again at once (the hint moves back).
    gc_free(a);
    EXPECT_EQ(gc_alloc(16, 0), a);
}

TEST_F(Gc, AllocationTakesTheFirstRunOfFreeBlocksThatFits) {
    // Holes of these lengths, one used block after each, behind a used
    // prefix whose length moves the holes across the table's bytes.
    static const size_t kHoles[] = {1, 2, 1, 3, 2, 4, 1, 3, 5, 2, 7, 6, 9, 17};
    for (size_t lead = 1; lead <= 4; lead++) {
        for (size_t n = 1; n <= 18; n++) {
            SCOPED_TRACE(testing::Message() << "lead " << lead << ", " << n << " blocks");
            gc_init(test_heap, test_heap + kHeapSize);
            std::vector<void *> blocks;
            std::vector<bool> in_hole;
            for (size_t i = 0; i < lead; i++) {
                in_hole.push_back(false);
            }
            size_t expected = SIZE_MAX;
            for (size_t len : kHoles) {
                if (len >= n && expected == SIZE_MAX) {
                    expected = in_hole.size();
                }
                in_hole.insert(in_hole.end(), len, true);
                in_hole.push_back(false);
            }
            if (expected == SIZE_MAX) {
                expected = in_hole.size();  // right after the last used block
            }
            for (size_t i = 0; i < in_hole.size(); i++) {
                blocks.push_back(gc_alloc(16, 0));
            }
            for (size_t i = 0; i < in_hole.size(); i++) {
                if (in_hole[i]) {
                    gc_free(blocks[i]);
                }
            }
            uint8_t *p = static_cast<uint8_t *>(gc_alloc(n * 16, 0));
            EXPECT_EQ(p, KY_STATE_MEM(area).gc_pool_start + expected * 16);
            EXPECT_EQ(gc_nbytes(p), n * 16);
            gc_deinit();
        }
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

// First fit worked out from the allocation table alone: the start of the
// first run of n free blocks of the area from its hint on, or null.
uint8_t *first_fit_from_hint(const ky_state_mem_area_t *a, size_t n) {
    size_t blocks = a->gc_alloc_table_byte_len * 4;
    size_t run = 0;
    for (size_t b = a->gc_last_free_atb_index * 4; b < blocks; b++) {
        unsigned kind = (a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
        run = kind == 0 ? run + 1 : 0;
        if (run == n) {
            return a->gc_pool_start + (b + 1 - n) * 16;
        }
    }
    return nullptr;
}

TEST_F(Gc, MixedAllocationsFreesAndShrinksAlwaysTakeTheFirstFit) {
    // Searches for larger runs remember how far earlier ones found nothing;
    // a long mixed sequence checks every placement against a plain scan of
    // the table, so a remembered position that a free or a shrink should
    // have dropped shows up as a wrong address. Allocations that would not
    // fit are left out, so no collection or growth ever runs.
    const ky_state_mem_area_t *a = &KY_STATE_MEM(area);
    std::vector<void *> live;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    size_t checked = 0;
    for (int step = 0; step < 20000; step++) {
        uint32_t op = next(10);
        if (op < 5 || live.empty()) {
            // Mostly runs of three to eight blocks, some of one and two.
            static const size_t kSizes[] = {1, 2, 3, 3, 4, 4, 5, 6, 7, 8};
            size_t n = kSizes[next(KY_ARRAY_SIZE(kSizes))];
            uint8_t *expected = first_fit_from_hint(a, n);
            if (expected == nullptr) {
                continue;
            }
            void *p = gc_alloc(n * 16 - next(16), next(2) ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0);
            ASSERT_EQ(p, expected) << "step " << step << ", " << n << " blocks";
            live.push_back(p);
            checked++;
        } else if (op < 9) {
            size_t i = next((uint32_t)live.size());
            gc_free(live[i]);
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = next((uint32_t)live.size());
            size_t blocks = gc_nbytes(live[i]) / 16;
            if (blocks > 1) {
                size_t keep = 1 + next((uint32_t)(blocks - 1));
                ASSERT_EQ(gc_realloc(live[i], keep * 16, false), live[i]);
                EXPECT_EQ(gc_nbytes(live[i]), keep * 16);
            }
        }
    }
    EXPECT_GT(checked, 5000u);
    for (void *p : live) {
        gc_free(p);
    }
}

TEST_F(Gc, ReallocShrinksInPlaceAndFreesTheSurplus) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(80, 0));
    uint8_t *after = static_cast<uint8_t *>(gc_alloc(16, 0));
    ASSERT_EQ(after, p + 80);
    p[0] = 42;
    EXPECT_EQ(gc_realloc(p, 20, true), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(p[0], 42);
    EXPECT_EQ(gc_realloc(p, 32, false), p);  // same block count
    // The three freed blocks are found by the next search.
    EXPECT_EQ(gc_alloc(48, 0), p + 32);
}

TEST_F(Gc, ReallocGrowsInPlaceWhenFreeBlocksFollow) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *q = static_cast<uint8_t *>(gc_alloc(48, 0));
    gc_alloc(16, 0);  // a neighbour after q's blocks
    memset(q, 0xCC, 48);
    gc_free(q);  // three free blocks after p, holding old bytes
    memset(p, 0x11, 16);
    EXPECT_EQ(gc_realloc(p, 64, false), p);
    EXPECT_EQ(gc_nbytes(p), 64u);
    EXPECT_EQ(p[15], 0x11);
    for (size_t i = 16; i < 64; i++) {
        ASSERT_EQ(p[i], 0) << i;  // the added part is zeroed
    }
    // Not enough room any more: without moving it fails and nothing changes.
    EXPECT_EQ(gc_realloc(p, 80, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 64u);
}

TEST_F(Gc, GrowInPlaceTakesWhatTheFreeBlocksAfterItGive) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *q = static_cast<uint8_t *>(gc_alloc(16 * 9, 0));
    void *after = gc_alloc(16, 0);  // a neighbour after q's blocks
    memset(q, 0xCC, 16 * 9);
    gc_free(q);  // nine free blocks after p, holding old bytes
    memset(p, 0x11, 16);
    struct Case {
        size_t min_bytes, max_bytes, result;
    };
    for (Case c : {Case{200, 400, 0},      // the nine free blocks do not make 200 bytes
                   Case{16, 400, 16},      // already large enough: unchanged
                   Case{17, 40, 32},       // as much as asked, in whole blocks not above max
                   Case{33, 1000, 160}}) { // as far as the free blocks reach
        SCOPED_TRACE(c.min_bytes);
        EXPECT_EQ(gc_grow_in_place(p, c.min_bytes, c.max_bytes), c.result);
        EXPECT_EQ(gc_nbytes(p), c.result == 0 ? 16u : c.result);
    }
    EXPECT_EQ(p[15], 0x11);
    for (size_t i = 16; i < 160; i++) {
        ASSERT_EQ(p[i], 0) << i;  // the added part is zeroed
    }
    EXPECT_EQ(gc_nbytes(after), 16u);
    gc_free(after);
    gc_lock();  // a locked heap refuses, room or not
    EXPECT_EQ(gc_grow_in_place(p, 176, 176), 0u);
    gc_unlock();
    EXPECT_EQ(gc_grow_in_place(p, 176, 176), 176u);
}

TEST_F(Gc, ReallocMovesCopyingContentsAndFlags) {
    struct Case {
        unsigned int flags;
    };
    for (Case c : {Case{0}, Case{GC_ALLOC_FLAG_DO_NOT_COLLECT}, Case{GC_ALLOC_FLAG_HAS_FINALISER},
                   Case{GC_ALLOC_FLAG_HAS_FINALISER | GC_ALLOC_FLAG_DO_NOT_COLLECT}}) {
        SCOPED_TRACE(c.flags);
        gc_init(test_heap, test_heap + kHeapSize);
        uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, c.flags));
        gc_alloc(16, 0);  // blocks growth in place
        // Word 0 stays 0: a finaliser block with a type word would be finalised.
        for (int i = 4; i < 32; i++) {
            p[i] = static_cast<uint8_t>(i + 1);
        }
        uint8_t *m = static_cast<uint8_t *>(gc_realloc(p, 100, true));
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m, p);
        EXPECT_EQ(gc_nbytes(p), 0u);
        EXPECT_EQ(gc_nbytes(m), 112u);
        for (int i = 4; i < 32; i++) {
            ASSERT_EQ(m[i], i + 1);
        }
        for (int i = 32; i < 112; i++) {
            ASSERT_EQ(m[i], 0);
        }
        ky_state_mem_area_t &a = KY_STATE_MEM(area);
        size_t block = static_cast<size_t>(m - a.gc_pool_start) / 16;
        auto bit = [&](const uint8_t *table) { return (table[block / 8] >> (block % 8)) & 1; };
        EXPECT_EQ(bit(a.gc_finaliser_table_start), (c.flags & GC_ALLOC_FLAG_HAS_FINALISER) ? 1 : 0);
        EXPECT_EQ(bit(a.gc_collect_table_start), (c.flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? 0 : 1);
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

TEST_F(Gc, ReallocEdgeCases) {
    void *p = gc_realloc(nullptr, 20, false);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(p), 0u);
    p = gc_alloc(16, 0);
    gc_lock();
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_unlock();
    EXPECT_EQ(gc_nbytes(p), 16u);
}

TEST_F(Gc, LockRefusesAllocationsAndIgnoresFrees) {
    void *p = gc_alloc(16, 0);
    EXPECT_FALSE(gc_is_locked());
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 16u);
    gc_unlock();
    EXPECT_TRUE(gc_is_locked());
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST_F(Gc, FreeObjGoesToTheOwningHeap) {
    void *g = gc_alloc(16, 0);
    size_t used = port_heap_tlsf_used();
    void *q = port_malloc(64, false);
    ASSERT_GT(port_heap_tlsf_used(), used);
    tarnwick_free_obj(reinterpret_cast<void *>(ky_const_none));
    tarnwick_free_obj(nullptr);
    tarnwick_free_obj(q);
    EXPECT_EQ(port_heap_tlsf_used(), used);
    tarnwick_free_obj(g);
    EXPECT_EQ(gc_nbytes(g), 0u);
}

using GcDeathTest = Gc;

TEST_F(GcDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, 0));
    EXPECT_DEATH(gc_free(p + 16), "");
    EXPECT_DEATH(gc_free(p + 4), "");
    EXPECT_DEATH(gc_realloc(p + 16, 64, true), "");
    static uint8_t outside[32];
    EXPECT_DEATH(gc_free(outside), "");
    EXPECT_DEATH((gc_collect_start(), gc_collect_start()), "");
}

TEST_F(GcDeathTest, AllocationAfterTeardownLeavesTheInterpreter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gc_deinit();
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_FALSE(gc_ptr_on_heap(test_heap + kHeapSize - 16));
    // Reset into safe mode: the call does not come back.
    EXPECT_EXIT(gc_alloc(16, 0), [](int) { return true; }, "");
}

// --- collection ------------------------------------------------------------

GC_TEST_IN_CLEAN_FRAME(Gc, OnlyExactRootPointersKeepBlocksAlive) {
    // Kept by a root at the block's start; a pointer into the middle, an
    // unaligned one or no pointer at all lets the block die.
    uintptr_t exact = alloc_hidden(48);
    uintptr_t middle = alloc_hidden(48);
    uintptr_t unaligned = alloc_hidden(48);
    uintptr_t unrooted = alloc_hidden(48);
    root_hidden(0, exact);
    root_hidden(1, middle, 16);
    root_hidden(KY_STATE_ROOT_WORDS - 1, unaligned, 4);
    collect_clean();
    EXPECT_TRUE(alive_hidden(exact));
    EXPECT_FALSE(alive_hidden(middle));
    EXPECT_FALSE(alive_hidden(unaligned));
    EXPECT_FALSE(alive_hidden(unrooted));
    // The last word of the root run counts, and so do the three after it.
    root_hidden(KY_STATE_ROOT_WORDS - 1, exact);
    roots()[0] = roots()[1] = nullptr;
    collect_clean();
    EXPECT_TRUE(alive_hidden(exact));
    roots()[KY_STATE_ROOT_WORDS - 1] = nullptr;
    store_hidden(reinterpret_cast<void **>(&KY_STATE_VM(qstr_last_chunk)), exact);
    collect_clean();
    EXPECT_TRUE(alive_hidden(exact));
    KY_STATE_VM(qstr_last_chunk) = nullptr;
    collect_clean();
    EXPECT_FALSE(alive_hidden(exact));
}

GC_TEST_IN_CLEAN_FRAME(Gc, PystackUpToItsCurrentPositionIsARoot) {
    alignas(16) static void *pystack[8];
    uintptr_t below = alloc_hidden(16);
    uintptr_t above = alloc_hidden(16);
    store_hidden(&pystack[0], below);
    store_hidden(&pystack[4], above);
    KY_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(&pystack[0]);
    KY_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(&pystack[4]);
    collect_clean();
    EXPECT_TRUE(alive_hidden(below));
    EXPECT_FALSE(alive_hidden(above));
    pystack[0] = nullptr;
    pystack[4] = nullptr;
}

// Builds, from the root, an array of `fan` pointers each leading to a chain
// of `depth` one-block nodes; all hidden except through the root.
[[gnu::noinline]] void build_fan(size_t fan, size_t depth) {
    void **array = static_cast<void **>(gc_alloc(fan * sizeof(void *), 0));
    roots()[2] = array;
    for (size_t i = 0; i < fan; i++) {
        void **prev = nullptr;
        for (size_t d = 0; d < depth; d++) {
            void **node = static_cast<void **>(gc_alloc(16, 0));
            node[1] = reinterpret_cast<void *>(static_cast<uintptr_t>(d));
            if (prev == nullptr) {
                array[i] = node;
            } else {
                prev[0] = node;
            }
            prev = node;
        }
    }
}

size_t count_fan_alive(size_t fan, size_t depth) {
    void **array = static_cast<void **>(roots()[2]);
    size_t n = 0;
    for (size_t i = 0; i < fan; i++) {
        void **node = static_cast<void **>(array[i]);
        for (size_t d = 0; d < depth && node != nullptr; d++) {
            n += gc_nbytes(node) == 16;
            node = static_cast<void **>(node[0]);
        }
    }
    return n;
}

GC_TEST_IN_CLEAN_FRAME(Gc, StructuresWiderAndDeeperThanTheMarkStackSurvive) {
    // 150 children overflow the 64-entry stack at once; each child leads on to
    // grandchildren that only the overflow rescan finds. A 300-long chain is
    // far deeper than the stack.
    struct Case {
        size_t fan, depth;
    };
    for (Case c : {Case{150, 3}, Case{1, 300}}) {
        SCOPED_TRACE(testing::Message() << c.fan << "x" << c.depth);
        gc_init(test_heap, test_heap + kHeapSize);
        build_fan(c.fan, c.depth);
        uintptr_t garbage = alloc_hidden(16);
        collect_clean();
        EXPECT_FALSE(alive_hidden(garbage));
        EXPECT_EQ(count_fan_alive(c.fan, c.depth), c.fan * c.depth);
        EXPECT_EQ(KY_STATE_MEM(gc_stack_overflow), 0);
        // The live structure is intact: nothing of it was handed out again.
        for (int i = 0; i < 20; i++) {
            gc_alloc(16, 0);
        }
        EXPECT_EQ(count_fan_alive(c.fan, c.depth), c.fan * c.depth);
        roots()[2] = nullptr;
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

GC_TEST_IN_CLEAN_FRAME(Gc, ContentsOfDoNotCollectBlocksAreNotTraced) {
    for (unsigned int flags : {0u, unsigned(GC_ALLOC_FLAG_DO_NOT_COLLECT)}) {
        SCOPED_TRACE(flags);
        void **holder = static_cast<void **>(gc_alloc(32, flags));
        uintptr_t child = alloc_hidden(16);
        store_hidden(&holder[3], child);
        roots()[0] = holder;
        collect_clean();
        EXPECT_TRUE(alive(holder));
        EXPECT_EQ(alive_hidden(child), flags == 0);
        roots()[0] = nullptr;
    }
}

GC_TEST_IN_CLEAN_FRAME(Gc, CollectionResetsSearchHintsAndUsedBound) {
    uintptr_t a = alloc_hidden(16);
    for (int i = 0; i < 9; i++) {
        alloc_hidden(16);
    }
    EXPECT_GE(KY_STATE_MEM(area).gc_last_used_block, 9u);
    EXPECT_GT(KY_STATE_MEM(area).gc_last_free_atb_index, 0u);
    collect_clean();
    EXPECT_EQ(KY_STATE_MEM(area).gc_last_free_atb_index, 0u);
    EXPECT_EQ(KY_STATE_MEM(area).gc_last_used_block, 0u);
    EXPECT_EQ(gc_alloc(16, 0), reveal(a));
    EXPECT_FALSE(gc_is_locked());
}

// Allocations of many lengths, laid end to end so that they start and end at
// every position of the allocation table's bytes and words, some kept (from
// a rooted table) and the others garbage. Returns the hidden garbage.
[[gnu::noinline]] std::vector<uintptr_t> fill_kept_and_garbage(void **table, size_t table_len,
                                                               std::vector<std::pair<void *, size_t>> &kept) {
    static const size_t kLengths[] = {1, 2, 3, 1, 4, 5, 6, 7, 8, 9, 17, 1, 37, 2, 16, 3};
    std::vector<uintptr_t> garbage;
    const size_t pool_blocks = KY_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    size_t used = (table_len * sizeof(void *) + 15) / 16;
    for (size_t k = 0; kept.size() < table_len; k++) {
        size_t len = kLengths[k % (sizeof(kLengths) / sizeof(kLengths[0]))];
        if (used + len + 8 > pool_blocks) {
            break;
        }
        used += len;
        if (k % 3 == 1) {
            void *p = gc_alloc(len * 16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
            table[kept.size()] = p;
            kept.emplace_back(p, len);
        } else {
            garbage.push_back(alloc_hidden(len * 16, GC_ALLOC_FLAG_DO_NOT_COLLECT));
        }
    }
    return garbage;
}

GC_TEST_IN_CLEAN_FRAME(Gc, SweepFreesAndKeepsAllocationsOfEveryLengthAndPlace) {
    // The tables start at each offset from a word boundary.
    for (size_t offset : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(offset);
        gc_init(test_heap + offset, test_heap + kHeapSize);
        const size_t table_len = 64;
        void **table = static_cast<void **>(gc_alloc(table_len * sizeof(void *), 0));
        roots()[0] = table;
        std::vector<std::pair<void *, size_t>> kept;
        std::vector<uintptr_t> garbage = fill_kept_and_garbage(table, table_len, kept);
        ASSERT_GT(kept.size(), 20u);
        collect_clean();

        const ky_state_mem_area_t &a = KY_STATE_MEM(area);
        size_t live_blocks = (table_len * sizeof(void *) + 15) / 16;
        size_t last_block = live_blocks - 1;
        for (const auto &[p, len] : kept) {
            EXPECT_EQ(gc_nbytes(p), len * 16) << p;
            live_blocks += len;
            last_block = std::max(last_block, (size_t)(static_cast<uint8_t *>(p) - a.gc_pool_start) / 16 + len - 1);
        }
        for (uintptr_t h : garbage) {
            EXPECT_FALSE(alive_hidden(h));
        }
        EXPECT_EQ(a.gc_last_used_block, last_block);
        gc_info_t info;
        gc_info(&info);
        EXPECT_EQ(info.used, live_blocks * 16);
        EXPECT_EQ(info.free, info.total - live_blocks * 16);
        roots()[0] = nullptr;
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

GC_TEST_IN_CLEAN_FRAME(Gc, StressModeCollectsBeforeEveryAllocation) {
    // Without stress, garbage stays until the heap runs full.
    uintptr_t garbage = alloc_hidden(16);
    scrub_stack();
    uintptr_t plain = alloc_hidden(16);
    EXPECT_TRUE(alive_hidden(garbage));
    EXPECT_NE(plain, garbage);
    // With it, the allocation first frees both and so gets the first block.
    scrub_stack();
    KY_GC_STRESS = true;
    uintptr_t next = alloc_hidden(32);
    KY_GC_STRESS = false;
    EXPECT_EQ(next, garbage);
    EXPECT_FALSE(alive_hidden(plain));
}

// --- finalisers ------------------------------------------------------------

struct FinaliserLog {
    std::vector<void *> objs;
    bool all_blocks_still_allocated = true;
    bool locked_every_time = true;
    bool alloc_refused = true;
    ky_obj_t raised = KY_OBJ_NULL;
};
FinaliserLog *flog;

void raise_alloc(void *) { m_malloc(16); }

void record_finaliser(void *obj) {
    flog->objs.push_back(obj);
    flog->all_blocks_still_allocated &= gc_nbytes(obj) != 0;
    flog->locked_every_time &= (KY_STATE_THREAD(gc_lock_depth) & 1) != 0;
    flog->alloc_refused &= gc_alloc(16, 0) == nullptr && m_malloc_maybe(16) == nullptr;
    flog->raised = catch_raise(raise_alloc, nullptr);
}

class GcFinaliser : public Gc {
protected:
    void SetUp() override {
        Gc::SetUp();
        flog = &log_;
        finaliser_probe = record_finaliser;
    }
    void TearDown() override {
        Gc::TearDown();
        flog = nullptr;
    }
    FinaliserLog log_;
};

GC_TEST_IN_CLEAN_FRAME(GcFinaliser, UnreachableFinaliserBlocksAreFinalisedBeforeBeingFreed) {
    uintptr_t dead = alloc_hidden_finaliser(kFakeType);
    uintptr_t untyped = alloc_hidden_finaliser(nullptr);  // type word still 0
    uintptr_t plain = alloc_hidden(16);                   // no finaliser
    uintptr_t live = alloc_hidden_finaliser(kFakeType);
    root_hidden(0, live);
    collect_clean();

    ASSERT_EQ(flog->objs.size(), 1u);
    EXPECT_EQ(hide(flog->objs[0]), dead);
    EXPECT_TRUE(flog->all_blocks_still_allocated);
    EXPECT_TRUE(flog->locked_every_time);
    EXPECT_TRUE(flog->alloc_refused);
    ASSERT_NE(flog->raised, KY_OBJ_NULL);
    EXPECT_TRUE(ky_obj_exception_match(flog->raised, &ky_type_MemoryError));
    EXPECT_FALSE(alive_hidden(dead));
    EXPECT_FALSE(alive_hidden(untyped));
    EXPECT_FALSE(alive_hidden(plain));
    EXPECT_TRUE(alive_hidden(live));
    EXPECT_FALSE(gc_is_locked());
    flog->objs.clear();

    // Once dead, the survivor is finalised, exactly once.
    collect_clean();
    EXPECT_TRUE(flog->objs.empty());
    roots()[0] = nullptr;
    collect_clean();
    collect_clean();
    ASSERT_EQ(flog->objs.size(), 1u);
    EXPECT_EQ(hide(flog->objs[0]), live);
}

// A finaliser runs inside the allocation that started the collection, and
// may let go of memory that the interrupted code still holds (a dict being
// rehashed that its __del__ clears): that free waits for the next
// collection, which takes the block once nothing refers to it.
uintptr_t g_freed_by_finaliser;
void free_in_finaliser(void *) { gc_free(reveal(g_freed_by_finaliser)); }

GC_TEST_IN_CLEAN_FRAME(GcFinaliser, FreesFromAFinaliserWaitForTheNextCollection) {
    finaliser_probe = free_in_finaliser;
    uintptr_t held = alloc_hidden(64);
    root_hidden(0, held);
    g_freed_by_finaliser = held;
    alloc_hidden_finaliser(kFakeType);
    collect_clean();
    EXPECT_TRUE(alive_hidden(held));
    roots()[0] = nullptr;
    collect_clean();
    EXPECT_FALSE(alive_hidden(held));
}

TEST_F(GcFinaliser, TeardownFinalisesEverythingStillAllocated) {
    // A freed finaliser block reused without a finaliser is not finalised.
    void *freed = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    gc_free(freed);
    void *reused = gc_alloc(16, 0);
    ASSERT_EQ(reused, freed);
    *static_cast<const ky_obj_type_t **>(reused) = kFakeType;
    void *kept = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    *static_cast<const ky_obj_type_t **>(kept) = kFakeType;
    void *moved = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    *static_cast<const ky_obj_type_t **>(moved) = kFakeType;
    gc_alloc(16, 0);
    moved = gc_realloc(moved, 64, true);  // keeps its finaliser
    roots()[0] = kept;
    roots()[1] = moved;
    gc_deinit();  // reachable or not, everything goes
    ASSERT_EQ(log_.objs.size(), 2u);
    EXPECT_EQ(log_.objs[0], kept);
    EXPECT_EQ(log_.objs[1], moved);
    roots()[0] = roots()[1] = nullptr;
}

// --- growth and statistics ---------------------------------------------------

// Allocates rooted one-block nodes (a list from roots()[3]) until the heap
// has grown to `areas` areas.
[[gnu::noinline]] size_t fill_rooted_until(size_t areas) {
    size_t n = 0;
    while (area_count() < areas) {
        void **node = static_cast<void **>(gc_alloc(16, 0));
        if (node == nullptr) {
            break;
        }
        node[0] = roots()[3];
        roots()[3] = node;
        n++;
    }
    return n;
}

GC_TEST_IN_CLEAN_FRAME(Gc, FailedAllocationGrowsTheHeapByAboutItsSize) {
    const size_t first_blocks = KY_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    size_t n = fill_rooted_until(2);
    EXPECT_GE(n, first_blocks);
    ky_state_mem_area_t *added = KY_STATE_MEM(area).next;
    ASSERT_NE(added, nullptr);
    // The new area is as large as the whole heap was (within a table byte).
    size_t added_blocks = added->gc_alloc_table_byte_len * 4;
    EXPECT_GE(added_blocks, first_blocks);
    EXPECT_LE(added_blocks, first_blocks + 4);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, (first_blocks + added_blocks) * 16);

    // Everything in the heap dies: the added area goes back to the port heap.
    size_t tlsf_used = port_heap_tlsf_used();
    roots()[3] = nullptr;
    collect_clean();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_LT(port_heap_tlsf_used(), tlsf_used);
    EXPECT_EQ(KY_STATE_MEM(gc_last_free_area), &KY_STATE_MEM(area));
}

GC_TEST_IN_CLEAN_FRAME(Gc, AreaStaysWhileAnythingInItLives) {
    fill_rooted_until(2);
    // The newest node (the list head) lives in the added area; cut the list
    // after it so that everything in the first area dies.
    void **head = static_cast<void **>(roots()[3]);
    ASSERT_GE(reinterpret_cast<uint8_t *>(head), KY_STATE_MEM(area).next->gc_pool_start);
    head[0] = nullptr;
    collect_clean();
    EXPECT_EQ(area_count(), 2u);
    EXPECT_TRUE(alive(head));
    roots()[3] = nullptr;
}

GC_TEST_IN_CLEAN_FRAME(Gc, AddedAreaStaysWhileOneBlockAnywhereInItLives) {
    for (size_t before : {0u, 2u, 6u, 15u, 16u, 40u, 123u, 300u}) {
        SCOPED_TRACE(before);
        gc_init(test_heap, test_heap + kHeapSize);
        // Garbage fills the first area and grows the heap; more garbage
        // goes into the added area around the one block that lives.
        gc_set_auto_collect_enabled(false);
        while (area_count() < 2) {
            alloc_hidden(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        }
        for (size_t i = 0; i < before; i++) {
            alloc_hidden(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        }
        uintptr_t live = alloc_hidden(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        root_hidden(0, live);
        for (size_t i = 0; i < 40; i++) {
            alloc_hidden(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        }
        const ky_state_mem_area_t *added = KY_STATE_MEM(area).next;
        ASSERT_NE(added, nullptr);
        ASSERT_LT(~live - reinterpret_cast<uintptr_t>(added->gc_pool_start),
                  static_cast<uintptr_t>(added->gc_pool_end - added->gc_pool_start));
        gc_set_auto_collect_enabled(true);
        collect_clean();
        EXPECT_EQ(area_count(), 2u);
        EXPECT_TRUE(alive_hidden(live));
        roots()[0] = nullptr;
        collect_clean();
        EXPECT_EQ(area_count(), 1u);
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

GC_TEST_IN_CLEAN_FRAME(Gc, GrowthWithoutCollectingWhenAutoCollectIsOff) {
    struct Case {
        bool auto_collect;
        size_t areas_after;
    };
    for (Case c : {Case{true, 1}, Case{false, 2}}) {
        SCOPED_TRACE(c.auto_collect);
        gc_init(test_heap, test_heap + kHeapSize);
        gc_set_auto_collect_enabled(c.auto_collect);
        EXPECT_EQ(gc_auto_collect_is_enabled(), c.auto_collect);
        // Fill the first area completely with garbage.
        size_t blocks = KY_STATE_MEM(area).gc_alloc_table_byte_len * 4;
        for (size_t i = 0; i < blocks; i++) {
            alloc_hidden(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        }
        ASSERT_EQ(area_count(), 1u);
        gc_info_t info;
        gc_info(&info);
        ASSERT_EQ(info.free, 0u);
        scrub_stack();
        EXPECT_NE(alloc_hidden(16), hide(nullptr));
        EXPECT_EQ(area_count(), c.areas_after);
        gc_info(&info);
        // Without a collection the garbage is all still there.
        EXPECT_EQ(info.used >= blocks * 16, !c.auto_collect);
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

TEST_F(Gc, GrowthFailsWhenThePortHeapCannotGive) {
    // More than the port heap can hold at all.
    EXPECT_EQ(gc_alloc(300 * 1024, 0), nullptr);
    EXPECT_EQ(area_count(), 1u);
    // The port heap refuses: the request fails, nothing is added.
    port_heap_fail_after(0, -1);
    EXPECT_EQ(gc_alloc(kHeapSize, 0), nullptr);
    EXPECT_EQ(area_count(), 1u);
    port_heap_fail_after(-1, 0);
    void *big = gc_alloc(kHeapSize, 0);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(area_count(), 2u);
}

// A loop of large allocations that die at once, beside live data filling
// most of the heap: every allocation finds the heap full, and a collection
// frees only the garbage of the last few. The heap grows instead (as long
// as the port heap keeps several times the heap's size free) until a
// collection serves several allocations; when the port heap cannot give, it collects
// for each one as before. Each collection is counted by the finaliser of a
// garbage sentinel, renewed after each one.
GC_TEST_IN_CLEAN_FRAME(GcFinaliser, LargeShortLivedAllocationsDoNotCollectForEach) {
    struct Case {
        bool port_heap_gives;
        size_t max_collections;
    };
    for (Case c : {Case{true, 60}, Case{false, 200}}) {
        SCOPED_TRACE(c.port_heap_gives);
        gc_init(test_heap, test_heap + kHeapSize);
        flog->objs.clear();
        roots()[0] = gc_alloc(5000, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        ASSERT_NE(roots()[0], nullptr);
        if (!c.port_heap_gives) {
            port_heap_fail_after(0, -1);
        }
        size_t seen = 0;
        alloc_hidden_finaliser(kFakeType);
        for (int i = 0; i < 200; i++) {
            ASSERT_NE(alloc_hidden(2500, GC_ALLOC_FLAG_DO_NOT_COLLECT), hide(nullptr)) << i;
            if (flog->objs.size() != seen) {
                seen = flog->objs.size();
                alloc_hidden_finaliser(kFakeType);
            }
        }
        port_heap_fail_after(-1, 0);
        EXPECT_LE(seen, c.max_collections);
        EXPECT_GE(seen, 1u);
        gc_info_t info;
        gc_info(&info);
        EXPECT_GE(info.max_new_split, info.total);
        roots()[0] = nullptr;
        gc_deinit();
    }
    gc_init(test_heap, test_heap + kHeapSize);
}

TEST_F(Gc, InfoFigures) {
    const size_t blocks = KY_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    void *one = gc_alloc(16, 0);
    gc_alloc(32, 0);
    gc_alloc(32, 0);
    void *five = gc_alloc(80, 0);
    gc_alloc(16, 0);
    gc_free(one);
    gc_free(five);  // a run of 5 free blocks in the middle
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, blocks * 16);
    EXPECT_EQ(info.used, (2 + 2 + 1) * 16u);
    EXPECT_EQ(info.free, (blocks - 5) * 16);
    EXPECT_EQ(info.max_free, blocks - 5 - 1 - 5);  // the run at the end
    EXPECT_EQ(info.num_1block, 1u);
    EXPECT_EQ(info.num_2block, 2u);
    EXPECT_EQ(info.max_block, 2u);
    EXPECT_EQ(info.max_new_split, port_heap_get_largest_free_size());
    EXPECT_EQ(gc_mem_alloc_value(), info.used);
    EXPECT_EQ(gc_mem_free_value(), info.free + info.max_new_split);
    void *big = gc_alloc(16 * 40, 0);
    gc_info(&info);
    EXPECT_EQ(info.max_block, 40u);
    gc_free(big);
}

// --- wrappers ---------------------------------------------------------------

void malloc_huge(void *) { m_malloc(300 * 1024); }
void realloc_huge(void *p) { m_realloc(p, 300 * 1024); }
void malloc_locked(void *) {
    gc_lock();
    m_malloc(16);
}
void mul_overflow(void *) { ky_checked_mul_size(SIZE_MAX / 4, 8); }

TEST_F(Gc, WrappersRaiseMemoryError) {
    struct Case {
        void (*fn)(void *);
        const char *message;  // null: the message needs memory the heap will not give
    };
    void *p = gc_alloc(16, 0);
    const Case cases[] = {
        {malloc_huge, "memory allocation failed, allocating 307200 bytes"},
        {realloc_huge, "memory allocation failed, allocating 307200 bytes"},
        {mul_overflow, "memory allocation failed, allocating 4294967295 bytes"},
        {malloc_locked, nullptr},
    };
    for (const Case &c : cases) {
        ky_obj_t exc = catch_raise(c.fn, p);
        while (gc_is_locked()) {
            gc_unlock();
        }
        ASSERT_NE(exc, KY_OBJ_NULL);
        EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_MemoryError));
        if (c.message != nullptr) {
            EXPECT_EQ(exception_message(exc), c.message);
        }
    }
    EXPECT_EQ(gc_nbytes(p), 16u);  // a failed m_realloc leaves the block
    EXPECT_EQ(ky_checked_mul_size(1000, 12), 12000u);
    EXPECT_EQ(m_malloc_maybe(300 * 1024), nullptr);
    EXPECT_EQ(m_realloc_maybe(p, 300 * 1024, true), nullptr);
}

TEST_F(Gc, WrapperFlagsSelectScanningAndFinaliser) {
    ky_state_mem_area_t &a = KY_STATE_MEM(area);
    auto bits = [&](void *p) {
        size_t block = static_cast<size_t>(static_cast<uint8_t *>(p) - a.gc_pool_start) / 16;
        int ftb = (a.gc_finaliser_table_start[block / 8] >> (block % 8)) & 1;
        int ctb = (a.gc_collect_table_start[block / 8] >> (block % 8)) & 1;
        return ftb * 10 + ctb;
    };
    EXPECT_EQ(bits(m_malloc(16)), 1);
    EXPECT_EQ(bits(m_malloc_maybe(16)), 1);
    EXPECT_EQ(bits(m_malloc_without_collect(16)), 0);
    EXPECT_EQ(bits(m_malloc_maybe_without_collect(16)), 0);
    EXPECT_EQ(bits(m_malloc_with_finaliser(16)), 11);
    ky_obj_base_t *o = static_cast<ky_obj_base_t *>(ky_obj_malloc_helper(8, kFakeType));
    EXPECT_EQ(o->type, kFakeType);
    EXPECT_EQ(bits(o), 1);
    o = static_cast<ky_obj_base_t *>(ky_obj_malloc_with_finaliser_helper(24, kFakeType));
    EXPECT_EQ(o->type, kFakeType);
    EXPECT_EQ(bits(o), 11);
    EXPECT_EQ(gc_nbytes(o), 32u);
}

}  // namespace
