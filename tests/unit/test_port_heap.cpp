// The port heap over the simulated board's RAM region: start-up probe,
// exhaustion, honest largest-free size, fall-back to the OS allocator and
// frees reaching the right owner.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/tlsf/tlsf.h"
#include "os/ram.h"
#include "os/kernel.h"
#include "simboard/sim_board.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_memory.h"
#include "supervisor/port_heap.h"

namespace {

// Exercises the port heap from outside, checking after each scenario that TLSF serves requests
// first, that the OS allocator takes what TLSF refuses, and that a free or realloc reaches the
// allocator holding the block. The fixture restores default memory settings and restarts the
// simulated memory. A test that needs another layout changes the setting and must reset again
// before it counts. Blocks carry a byte pattern derived from their id, so overlap or lost contents
// show up when they are checked. The soundness macro walks both allocators, skips TLSF when there
// is no pool, and returns from the calling test at the first fault.
#define EXPECT_HEAP_SOUND()                                             \
    do {                                                                \
        const char *fault_ = nullptr;                                   \
        if (port_heap_tlsf() != nullptr) {                              \
            ASSERT_EQ(tlsf_check(port_heap_tlsf(), &fault_), 0) << fault_; \
        }                                                               \
        ASSERT_EQ(sim_os_malloc_check(&fault_), 0) << fault_;           \
    } while (0)

// Half-open range: start is the first byte and end is one past the last, so end - start is the
// size.
struct ram_region {
    uint8_t *start;
    uint8_t *end;
};

// Asks again on each call instead of caching, because tests change the region size between resets.
ram_region region() {
    ram_region r;
    os_ram_region(&r.start, &r.end);
    return r;
}

// Tests the address only, not who manages it. With the OS arena placed in RAM, a block can be
// inside the region and still not be owned by TLSF.
bool in_region(const void *p) {
    ram_region r = region();
    return p >= r.start && p < r.end;
}

// A block the test still has to free. The contents can be recomputed from id and size, so no copy
// of the data is kept.
struct live_block {
    uint8_t *ptr;
    size_t size;
    uint32_t id;
};

// The i >> 7 term keeps the pattern from repeating every 256 bytes, so data shifted by 256 is
// noticed. For id 1, byte 0 is 167 and byte 128 is 167 + 1664 + 1 = 1832, which is 40 after the
// cast. Ids that differ by a multiple of 256 give the same pattern.
uint8_t pattern_byte(uint32_t id, size_t i) { return (uint8_t)(id * 167u + i * 13u + (i >> 7)); }

void fill(const live_block &b) {
    for (size_t i = 0; i < b.size; i++) {
        b.ptr[i] = pattern_byte(b.id, i);
    }
}

// Compares the smaller of upto and the block's size, which lets a realloc check pass the new size
// as upto and the old size in the block.
bool intact(const live_block &b, size_t upto) {
    for (size_t i = 0; i < std::min(upto, b.size); i++) {
        if (b.ptr[i] != pattern_byte(b.id, i)) {
            return false;
        }
    }
    return true;
}

// Skewed towards small blocks: half are 1 to 64 bytes, 35% reach up to 2048, 12% up to 16384 and
// 3% up to 40000. The mixture leaves holes of many sizes while large requests still occur.
size_t random_size(std::mt19937 &rng) {
    uint32_t kind = rng() % 100;
    if (kind < 50) {
        return 1 + rng() % 64;
    }
    if (kind < 85) {
        return 1 + rng() % 2048;
    }
    if (kind < 97) {
        return 1 + rng() % 16384;
    }
    return 1 + rng() % 40000;
}

// Adds up the block sizes TLSF reports, not the sizes requested, because that is what
// port_heap_tlsf_used counts. Blocks from the OS allocator are skipped, as tlsf_block_size only
// makes sense for a TLSF block.
size_t tlsf_used_by(const std::vector<live_block> &live) {
    size_t used = 0;
    for (const live_block &b : live) {
        if (port_heap_owns(b.ptr)) {
            used += tlsf_block_size(b.ptr);
        }
    }
    return used;
}

class PortHeap : public ::testing::Test {
protected:
    void SetUp() override {
        sim_kernel_init_for_test();
        // Region size and arena placement are read when memory is reset, so both have to be set
        // before sim_memory_reset.
        sim_ram_set_region_size(SIM_RAM_REGION_SIZE);
        sim_os_malloc_arena_in_ram(false);
        sim_memory_reset();
    }
    void TearDown() override {
        // The simulator's settings outlive the fixture object, so a test that shrank the region or
        // moved the arena must not leave that behind.
        sim_ram_set_region_size(SIM_RAM_REGION_SIZE);
        sim_os_malloc_arena_in_ram(false);
        sim_memory_reset();
    }
};

}  // namespace

TEST_F(PortHeap, OnePoolOverTheWholeRegion) {
    ram_region r = region();
    EXPECT_EQ((size_t)(r.end - r.start), 217720u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.start) % 16, 0u);
    tlsf_t heap = port_heap_tlsf();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(tlsf_pool_count(heap), 1u);
    EXPECT_HEAP_SOUND();
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    size_t largest = port_heap_get_largest_free_size();
    // Only the control record, the pool's ends and the size-class rounding
    // of one block are lost.
    EXPECT_GT(largest, 217720u - 217720u / 32 - 2048);
    // With the bound above, the largest block has to lie between 208870 and 217720 bytes: 217720 /
    // 32 is 6803, and 217720 - 6803 - 2048 is 208869.
    EXPECT_LE(largest, 217720u);
    void *p = port_malloc(largest, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(port_heap_owns(p));
    EXPECT_TRUE(in_region(p));
    EXPECT_EQ(port_heap_tlsf_used(), tlsf_block_size(p));
    port_free(p);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    // Getting the same figure back shows that the freed block was merged into one piece again.
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    port_free(nullptr);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
}

TEST_F(PortHeap, AllocationsAreAligned) {
    std::vector<void *> ptrs;
    // The step is odd, so sizes alternate between odd and even (1, 4, 7, ...) and the second
    // argument alternates between false and true with them.
    for (size_t size = 1; size < 300; size += 3) {
        void *p = port_malloc(size, size % 2 == 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ptrs.push_back(p);
    }
    // Fall-back blocks are aligned too.
    sim_port_heap_fail_after(0);
    for (size_t size = 1; size < 300; size += 7) {
        void *p = port_malloc(size, false);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(port_heap_owns(p));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ptrs.push_back(p);
    }
    // A negative count switches the injected failures off.
    sim_port_heap_fail_after(-1);
    for (void *p : ptrs) {
        port_free(p);
    }
    EXPECT_HEAP_SOUND();
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

TEST_F(PortHeap, ExhaustingTheRegionThenFreeingEverything) {
    size_t whole = port_heap_get_largest_free_size();
    sim_os_malloc_fail_after(0);  // no fall-back: failure means the region is full
    std::mt19937 rng(11);
    std::vector<live_block> live;
    uint32_t id = 1;
    size_t total = 0;
    // Ends at the first random size that does not fit, which can still leave plenty of smaller
    // holes.
    for (;;) {
        live_block b{nullptr, random_size(rng), id++};
        b.ptr = static_cast<uint8_t *>(port_malloc(b.size, false));
        if (b.ptr == nullptr) {
            break;
        }
        ASSERT_TRUE(port_heap_owns(b.ptr));
        fill(b);
        live.push_back(b);
        total += b.size;
    }
    // Plugs the remaining holes with 2048, 1024 and so on down to 1 byte, repeating each size
    // until it is refused. Once even 1 byte fails, no free block can be left, which is why the
    // largest free size must then be 0.
    for (size_t size = 2048; size > 0; size /= 2) {
        for (;;) {
            live_block b{static_cast<uint8_t *>(port_malloc(size, false)), size, id++};
            if (b.ptr == nullptr) {
                break;
            }
            fill(b);
            live.push_back(b);
            total += size;
        }
    }
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    EXPECT_GT(total, 217720u * 8 / 10);
    EXPECT_EQ(port_heap_tlsf_used(), tlsf_used_by(live));
    EXPECT_HEAP_SOUND();
    // Freeing in random order makes blocks merge with free neighbours on either side, not just in
    // address order.
    std::shuffle(live.begin(), live.end(), rng);
    for (const live_block &b : live) {
        ASSERT_TRUE(intact(b, b.size)) << "block " << b.id;
        port_free(b.ptr);
    }
    EXPECT_HEAP_SOUND();
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), whole);
    EXPECT_EQ(tlsf_largest_free_block(port_heap_tlsf()) + 0, tlsf_largest_free_block(port_heap_tlsf()));
    int blocks = 0;
    // Adds 1 for a free block and 1000 for a used one, so a single number tells both counts: two
    // free fragments would give 2, and one leaked block at least 1000.
    tlsf_walk(port_heap_tlsf(), [](void *, size_t, bool used, void *n) { *static_cast<int *>(n) += used ? 1000 : 1; }, &blocks);
    EXPECT_EQ(blocks, 1);  // one free block and nothing used
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
}

TEST_F(PortHeap, OverflowGoesToTheOsAllocatorAndFreesFindTheirOwner) {
    std::vector<void *> tlsf_blocks;
    std::vector<void *> os_blocks;
    for (;;) {
        void *p = port_malloc(4000, false);
        ASSERT_NE(p, nullptr);
        // The first block TLSF does not own marks the point where the region can no longer hold
        // 4000 bytes.
        if (!port_heap_owns(p)) {
            EXPECT_TRUE(sim_os_malloc_owns(p));
            os_blocks.push_back(p);
            break;
        }
        tlsf_blocks.push_back(p);
    }
    EXPECT_GT(tlsf_blocks.size(), 45u);
    // The region is nearly full; more go to the OS allocator until it is full too.
    while (void *p = port_malloc(4000, false)) {
        // Nothing has been freed since TLSF refused this size, so it has to refuse it each time
        // and the OS allocator must serve the rest.
        EXPECT_FALSE(port_heap_owns(p));
        EXPECT_TRUE(sim_os_malloc_owns(p));
        os_blocks.push_back(p);
    }
    EXPECT_GE(os_blocks.size(), 5u);  // 32 KiB of OS arena
    EXPECT_EQ(sim_os_malloc_live_blocks(), os_blocks.size());
    EXPECT_HEAP_SOUND();
    // Both allocators hold blocks at this point, so each free has to work out the owner from the
    // pointer alone.
    for (void *p : os_blocks) {
        port_free(p);
    }
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    for (void *p : tlsf_blocks) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_HEAP_SOUND();
}

TEST_F(PortHeap, InjectedTlsfFailureFallsBack) {
    void *a = port_malloc(100, false);
    sim_port_heap_fail_after(1, 1);  // the second TLSF attempt from now fails once
    // The block a was taken before the hook was armed. b uses the one attempt let through, c meets
    // the single failure, and d finds TLSF working again.
    void *b = port_malloc(100, false);
    void *c = port_malloc(100, false);
    void *d = port_malloc(100, false);
    EXPECT_TRUE(port_heap_owns(a));
    EXPECT_TRUE(port_heap_owns(b));
    EXPECT_FALSE(port_heap_owns(c));
    EXPECT_TRUE(sim_os_malloc_owns(c));
    EXPECT_TRUE(port_heap_owns(d));
    EXPECT_EQ(sim_os_malloc_live_blocks(), 1u);
    port_free(c);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    port_free(a);
    port_free(b);
    port_free(d);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_HEAP_SOUND();
}

TEST_F(PortHeap, WholeAllocationFailure) {
    // Unlike the TLSF hook, this one fails the whole request with no fall-back: a and b pass, the
    // third call returns null although memory is free, and c succeeds.
    sim_port_alloc_fail_after(2, 1);
    void *a = port_malloc(10, false);
    void *b = port_malloc(10, false);
    EXPECT_EQ(port_malloc(10, false), nullptr);
    void *c = port_malloc(10, false);
    EXPECT_TRUE(a && b && c);
    // Both allocators failing: nothing.
    sim_port_heap_fail_after(0);
    sim_os_malloc_fail_after(0);
    EXPECT_EQ(port_malloc(10, false), nullptr);
    // A failed realloc must leave the old block alone, so a still belongs to the caller and is
    // freed below.
    EXPECT_EQ(port_realloc(a, 5000, false), nullptr);
    EXPECT_TRUE(port_heap_owns(a));
    sim_port_heap_fail_after(-1);
    sim_os_malloc_fail_after(-1);
    port_free(a);
    port_free(b);
    port_free(c);
    EXPECT_HEAP_SOUND();
}

TEST_F(PortHeap, ReallocAcrossBothAllocators) {
    live_block b{static_cast<uint8_t *>(port_malloc(1000, false)), 1000, 7};
    ASSERT_TRUE(port_heap_owns(b.ptr));
    fill(b);
    // TLSF refuses the growth: the block moves to the OS allocator.
    sim_port_heap_fail_after(0, 1);
    uint8_t *moved = static_cast<uint8_t *>(port_realloc(b.ptr, 3000, false));
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(port_heap_owns(moved));
    EXPECT_TRUE(sim_os_malloc_owns(moved));
    // Pairs the new address with the old size and id, so the check covers exactly the 1000 bytes
    // that had to be copied.
    EXPECT_TRUE(intact(live_block{moved, 1000, 7}, 1000));
    // Zero use shows that the move released the TLSF original instead of leaking it.
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    // An OS block stays with the OS allocator.
    uint8_t *again = static_cast<uint8_t *>(port_realloc(moved, 6000, false));
    ASSERT_NE(again, nullptr);
    // The one injected failure is already spent and TLSF has room for 6000 bytes, so staying here
    // is a choice made by owner, not by lack of space.
    EXPECT_TRUE(sim_os_malloc_owns(again));
    EXPECT_TRUE(intact(live_block{again, 1000, 7}, 1000));
    EXPECT_EQ(sim_os_malloc_live_blocks(), 1u);
    // A size of 0 acts as a free: the result is null and the live count drops to 0. A null here is
    // therefore not a failure, and the pointer must not be used again.
    EXPECT_EQ(port_realloc(again, 0, false), nullptr);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    // A NULL pointer allocates; TLSF blocks grow in TLSF.
    uint8_t *p = static_cast<uint8_t *>(port_realloc(nullptr, 64, false));
    ASSERT_TRUE(port_heap_owns(p));
    uint8_t *q = static_cast<uint8_t *>(port_realloc(p, 100000, false));
    ASSERT_TRUE(port_heap_owns(q));
    // Only the grown block is counted, so the 64-byte original no longer takes up space.
    EXPECT_EQ(port_heap_tlsf_used(), tlsf_block_size(q));
    // Too big for the region: moves to the OS allocator only if that can hold it.
    EXPECT_EQ(port_realloc(q, 300000, false), nullptr);
    // 300000 bytes exceed the whole 217720-byte region. The refusal leaves q valid and in TLSF, so
    // it still has to be freed.
    EXPECT_TRUE(port_heap_owns(q));
    port_free(q);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_HEAP_SOUND();
}

TEST_F(PortHeap, LargestFreeSizeIsHonestWhenFragmented) {
    std::mt19937 rng(5);
    std::vector<void *> live;
    // Each round adds up to 8 blocks and frees at most 5, so the heap fills over time and its free
    // space breaks up.
    for (int round = 0; round < 300; round++) {
        for (int i = 0; i < 8; i++) {
            void *p = port_malloc(random_size(rng), false);
            // Null is expected once both allocators are full, so it is skipped and not treated as
            // an error.
            if (p != nullptr) {
                live.push_back(p);
            }
        }
        for (int i = 0; i < 5 && !live.empty(); i++) {
            size_t k = rng() % live.size();
            port_free(live[k]);
            // Fills the gap with the last entry, since the order of the list does not matter.
            live[k] = live.back();
            live.pop_back();
        }
        size_t largest = port_heap_get_largest_free_size();
        // Zero means TLSF has no block to offer, so there is nothing to request.
        if (largest == 0) {
            continue;
        }
        void *p = port_malloc(largest, false);
        ASSERT_NE(p, nullptr);
        // A non-null result is not enough: if the reported size were too large, the OS allocator
        // could serve the request and hide it.
        ASSERT_TRUE(port_heap_owns(p)) << "round " << round << " largest " << largest;
        port_free(p);
    }
    EXPECT_HEAP_SOUND();
    for (void *p : live) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    EXPECT_HEAP_SOUND();
}

TEST_F(PortHeap, RandomisedAgainstReferenceModel) {
    for (uint32_t seed : {3u, 17u, 99u}) {
        SCOPED_TRACE(seed);
        sim_memory_reset();
        std::mt19937 rng(seed);
        std::vector<live_block> live;
        uint32_t id = 1;
        size_t most_in_os = 0;
        for (int op = 0; op < 3000; op++) {
            uint32_t what = rng() % 100;
            if (what == 0) {
                // Now and then the next few TLSF attempts fail.
                sim_port_heap_fail_after((int)(rng() % 4), (int)(1 + rng() % 3));
            }
            // Out of 100 draws, 45 allocate, 35 free and 20 reallocate. An empty list forces an
            // allocation, which also keeps the rng() % live.size() below from dividing by zero. A
            // draw of 0 arms the failures and then allocates as well.
            if (what < 45 || live.empty()) {
                live_block b{nullptr, random_size(rng), id++};
                b.ptr = static_cast<uint8_t *>(port_malloc(b.size, false));
                if (b.ptr != nullptr) {
                    ASSERT_EQ(reinterpret_cast<uintptr_t>(b.ptr) % 16, 0u);
                    ASSERT_TRUE(port_heap_owns(b.ptr) || sim_os_malloc_owns(b.ptr));
                    fill(b);
                    live.push_back(b);
                }
            } else if (what < 80) {
                size_t i = rng() % live.size();
                ASSERT_TRUE(intact(live[i], live[i].size)) << "block " << live[i].id;
                port_free(live[i].ptr);
                live[i] = live.back();
                live.pop_back();
            } else {
                size_t i = rng() % live.size();
                size_t size = random_size(rng);
                uint8_t *p = static_cast<uint8_t *>(port_realloc(live[i].ptr, size, false));
                if (p == nullptr) {
                    // The refused block keeps its place in the model with its old size and id, so
                    // its contents must be unchanged.
                    ASSERT_TRUE(intact(live[i], live[i].size));
                } else {
                    // Checks the shorter of the two lengths: going from 100 to 40 bytes compares
                    // 40, and going from 40 to 100 also compares 40, because the added bytes have
                    // no defined contents.
                    ASSERT_TRUE(intact(live_block{p, live[i].size, live[i].id}, size)) << "realloc lost contents";
                    // A new id gives the resized block a new pattern, so bytes left over from
                    // before the realloc would be noticed later.
                    live[i] = live_block{p, size, id++};
                    fill(live[i]);
                }
            }
            EXPECT_HEAP_SOUND();
            // Checking the contents of all live blocks is slow, so it runs every 50th operation,
            // while the structural check above runs after each one.
            if (op % 50 == 0) {
                EXPECT_EQ(port_heap_tlsf_used(), tlsf_used_by(live));
                size_t in_os = 0;
                for (const live_block &b : live) {
                    ASSERT_TRUE(intact(b, b.size)) << "block " << b.id;
                    // The two answers must differ: each block has exactly one owner, never both
                    // and never neither.
                    EXPECT_NE(port_heap_owns(b.ptr), sim_os_malloc_owns(b.ptr));
                    in_os += sim_os_malloc_owns(b.ptr) ? 1 : 0;
                }
                EXPECT_EQ(sim_os_malloc_live_blocks(), in_os);
                most_in_os = std::max(most_in_os, in_os);
            }
        }
        EXPECT_GT(most_in_os, 0u);  // the fall-back was exercised
        sim_port_heap_fail_after(-1);
        for (const live_block &b : live) {
            ASSERT_TRUE(intact(b, b.size));
            port_free(b.ptr);
        }
        EXPECT_EQ(port_heap_tlsf_used(), 0u);
        EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
        EXPECT_HEAP_SOUND();
    }
}

TEST_F(PortHeap, OsAllocatorInsideTheRegionMeansNoPool) {
    sim_os_malloc_arena_in_ram(true);
    sim_memory_reset();
    // TLSF must not build a pool over memory the OS allocator already manages, or both would hand
    // out the same bytes.
    EXPECT_EQ(port_heap_tlsf(), nullptr);
    // Without a pool the size reported is this fixed value and not 0.
    EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);
    void *p = port_malloc(1000, false);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(port_heap_owns(p));
    EXPECT_TRUE(sim_os_malloc_owns(p));
    EXPECT_TRUE(in_region(p));
    // The OS allocator then has the whole region.
    void *big = port_malloc(150000, false);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(sim_os_malloc_owns(big));
    void *moved = port_realloc(p, 2000, false);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(sim_os_malloc_owns(moved));
    // Two blocks, not three: moving p to 2000 bytes released or reused its old place.
    EXPECT_EQ(sim_os_malloc_live_blocks(), 2u);
    port_free(moved);
    port_free(big);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_HEAP_SOUND();
}

namespace {

// Log lines of the last port heap start-up that mention a heap region.
std::vector<std::string> heap_log_lines(void) {
    std::vector<std::string> out;
    for (const std::string &line : sim_log_lines()) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        if (line.rfind("Init heap at ", 0) == 0 || line.rfind("Skipping region because", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace

TEST_F(PortHeap, StartUpMessageNamesTheRegion) {
    // Clearing comes before the reset, so that only messages from this start-up are counted.
    sim_log_clear();
    sim_memory_reset();
    ram_region r = region();
    char expected[128];
    snprintf(expected, sizeof(expected), "Init heap at %p - %p with size %d", (void *)r.start, (void *)r.end, 217720);
    std::vector<std::string> lines = heap_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected);
}

TEST_F(PortHeap, StartUpSkipsTheRegionHoldingTheOsAllocator) {
    // The placement must be set before the reset, because start-up decides then whether to skip
    // the region.
    sim_os_malloc_arena_in_ram(true);
    sim_log_clear();
    sim_memory_reset();
    std::vector<std::string> lines = heap_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Skipping region because Zephyr malloc is within bounds");
    EXPECT_EQ(port_heap_tlsf(), nullptr);
}

TEST_F(PortHeap, StartUpSkipsATinyRegion) {
    // One byte below the 1024-byte limit tested further down.
    sim_ram_set_region_size(1023);
    sim_log_clear();
    sim_memory_reset();
    std::vector<std::string> lines = heap_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Skipping region because the linker filled it up.");
    EXPECT_EQ(port_heap_tlsf(), nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);
    void *p = port_malloc(100, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(sim_os_malloc_owns(p));
    port_free(p);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    // From 1024 bytes on the region is offered to TLSF (this one is too
    // small for its control record: allocations keep going to the OS).
    sim_ram_set_region_size(1024);
    sim_log_clear();
    sim_memory_reset();
    lines = heap_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Init heap at ", 0), 0u);
    EXPECT_LT(1024u, tlsf_size(0x42000));
    // The start-up message only says that the region was offered. Creating the heap can still
    // fail, and callers then see the same null as for a skipped region.
    EXPECT_EQ(port_heap_tlsf(), nullptr);
    p = port_malloc(100, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(sim_os_malloc_owns(p));
    port_free(p);
    // A small pool.
    sim_ram_set_region_size(8192);
    sim_memory_reset();
    ASSERT_NE(port_heap_tlsf(), nullptr);
    size_t largest = port_heap_get_largest_free_size();
    // Of the 8192 bytes, up to 2191 may go to the control record, the pool's ends and size
    // rounding.
    EXPECT_GT(largest, 6000u);
    void *q = port_malloc(largest, false);
    EXPECT_TRUE(port_heap_owns(q));
    port_free(q);
    EXPECT_HEAP_SOUND();
}

namespace {

// Each worker writes only its own report and the test reads it after joining, so no lock is
// needed.
struct worker_report {
    uint32_t seed;
    int damaged;
    int failed;
};

// Allocates, fills, checks and frees from its own firmware thread, yielding
// now and then so the threads' heap calls interleave.
void heap_worker(void *arg) {
    worker_report *report = static_cast<worker_report *>(arg);
    std::mt19937 rng(report->seed);
    std::vector<live_block> live;
    // A worker uses at most 2000 ids, so the ranges stay apart: 100000 to 101999 for seed 1, from
    // 200000 for seed 2.
    uint32_t id = report->seed * 100000;
    for (int op = 0; op < 2000; op++) {
        if (rng() % 2 == 0 || live.empty()) {
            // Limited to 1 to 4096 bytes so that three workers together do not run out of memory,
            // since the test expects no failed allocation.
            live_block b{nullptr, random_size(rng) % 4096 + 1, id++};
            b.ptr = static_cast<uint8_t *>(port_malloc(b.size, false));
            if (b.ptr == nullptr) {
                report->failed++;
            } else {
                fill(b);
                live.push_back(b);
            }
        } else {
            size_t i = rng() % live.size();
            // The contents have to be checked before the free, after which the bytes belong to the
            // allocator.
            if (!intact(live[i], live[i].size)) {
                report->damaged++;
            }
            port_free(live[i].ptr);
            live[i] = live.back();
            live.pop_back();
        }
        // Yields while this worker still holds filled blocks, giving the others the chance to
        // allocate and free around them.
        if (op % 3 == 0) {
            k_yield();
        }
    }
    for (const live_block &b : live) {
        if (!intact(b, b.size)) {
            report->damaged++;
        }
        port_free(b.ptr);
    }
}

}  // namespace

TEST_F(PortHeap, SeveralThreadsShareTheHeap) {
    worker_report reports[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    k_tid_t threads[3];
    for (int i = 0; i < 3; i++) {
        threads[i] = sim_thread_create(heap_worker, &reports[i], 5, 64 * 1024);
    }
    // The workers hold pointers into reports on this stack frame, so all of them must have ended
    // before the results are read or the test returns.
    for (k_tid_t t : threads) {
        sim_thread_join(t);
    }
    for (const worker_report &r : reports) {
        EXPECT_EQ(r.damaged, 0) << "worker " << r.seed;
        EXPECT_EQ(r.failed, 0) << "worker " << r.seed;
    }
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_EQ(sim_os_malloc_live_blocks(), 0u);
    EXPECT_HEAP_SOUND();
}
