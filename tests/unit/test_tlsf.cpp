// The TLSF allocator on its own: invariants after every operation, contents
// of live blocks, size-class honesty, exhaustion, pools, corruption checks.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

constexpr size_t kRegion = 217720;  // the board's free RAM
// 0x42000 is 270336 bytes, more than kRegion, so this limit does not cap the pool that fresh()
// builds; PoolLimitAndMaximumSize passes a smaller limit to see the cap at work.
constexpr size_t kMaxPool = 0x42000;

// Static storage shared by the tests. Building a new allocator over a region invalidates the
// handles and pointers of the one before it.
alignas(16) uint8_t region_a[kRegion + 64];
alignas(16) uint8_t region_b[64 * 1024];

// Despite its name this stops the calling function at the first fault, because it uses ASSERT_EQ.
// It therefore works only in functions that return void, such as test bodies.
#define EXPECT_SOUND(t)                                   \
    do {                                                  \
        const char *fault_ = nullptr;                     \
        int n_ = tlsf_check((t), &fault_);                \
        ASSERT_EQ(n_, 0) << (fault_ ? fault_ : "");       \
    } while (0)

struct walk_stats {
    size_t blocks = 0;
    size_t free_blocks = 0;
    size_t used_blocks = 0;
    size_t free_bytes = 0;
    size_t largest_free = 0;
};

// tlsf_walk calls this once per block; user must point to a walk_stats. Only free blocks add to
// the byte totals, so a full heap leaves largest_free at 0.
void count_block(void *, size_t size, bool used, void *user) {
    walk_stats *s = static_cast<walk_stats *>(user);
    s->blocks++;
    if (used) {
        s->used_blocks++;
    } else {
        s->free_blocks++;
        s->free_bytes += size;
        s->largest_free = std::max(s->largest_free, size);
    }
}

// Gives the tests a count made block by block, to hold against what tlsf_largest_free_block
// reports. Blocks of all pools go into the same totals.
walk_stats walk(tlsf_t t) {
    walk_stats s;
    tlsf_walk(t, count_block, &s);
    return s;
}

// A live block of the reference model: its contents are a pattern derived
// from its id, so a block overlapping another shows up as damaged contents.
struct live_block {
    uint8_t *ptr;
    // The requested size, which can be less than tlsf_block_size; the pattern covers only these
    // bytes.
    size_t size;
    uint32_t id;
};

// The id picks a base byte and the index varies it. For id 1 the product's top byte is 0x9E, so
// byte 0 is 0x9E and byte 1 is 0x9E ^ 0x1F = 0x81. i * 31 alone repeats every 256 bytes; adding i
// >> 8 makes byte 256 0x9F instead, so contents shifted by 256 bytes are noticed too.
uint8_t pattern_byte(uint32_t id, size_t i) { return (uint8_t)((id * 2654435761u) >> 24) ^ (uint8_t)(i * 31 + (i >> 8)); }

void fill(const live_block &b) {
    for (size_t i = 0; i < b.size; i++) {
        b.ptr[i] = pattern_byte(b.id, i);
    }
}

// Compares the first upto bytes, but never more than the block's recorded size, so a caller may
// pass a larger new size after a growth.
bool intact(const live_block &b, size_t upto) {
    for (size_t i = 0; i < std::min(upto, b.size); i++) {
        if (b.ptr[i] != pattern_byte(b.id, i)) {
            return false;
        }
    }
    return true;
}

// Favours small requests: 60% are below 64 bytes, 30% below 1 KiB, 8% below 16 KiB and 2% below 64
// KiB. Each branch can return 0, so callers must cope with size 0.
size_t random_size(std::mt19937 &rng) {
    uint32_t kind = rng() % 100;
    if (kind < 60) {
        return rng() % 64;
    }
    if (kind < 90) {
        return rng() % 1024;
    }
    if (kind < 98) {
        return rng() % 16384;
    }
    return rng() % 65536;
}

tlsf_t fresh(size_t bytes = kRegion) {
    // The non-zero fill wipes out the previous test's heap and shows up an allocator that counts
    // on zeroed memory.
    memset(region_a, 0xA5, sizeof(region_a));
    tlsf_t t = tlsf_create_with_pool(region_a, bytes, kMaxPool);
    // ASSERT_NE cannot be used in a function that returns a value, so a failure is recorded here
    // and the handle is still returned.
    EXPECT_NE(t, nullptr);
    return t;
}

// Blocks of the model must not overlap and must lie in a pool.
void expect_disjoint(tlsf_t t, const std::vector<live_block> &live) {
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (const live_block &b : live) {
        EXPECT_TRUE(tlsf_owns(t, b.ptr));
        // Uses the size the allocator granted, not the one requested, so an overlap in the
        // rounding at a block's end counts as well.
        spans.push_back({reinterpret_cast<uintptr_t>(b.ptr), reinterpret_cast<uintptr_t>(b.ptr) + tlsf_block_size(b.ptr)});
    }
    std::sort(spans.begin(), spans.end());
    // After sorting by start address, comparing neighbours is enough: if each span ends before the
    // next begins, no two spans overlap.
    for (size_t i = 1; i < spans.size(); i++) {
        EXPECT_LE(spans[i - 1].second, spans[i].first);
    }
}

}  // namespace

TEST(Tlsf, CreateGivesOneFreeBlock) {
    tlsf_t t = fresh();
    EXPECT_SOUND(t);
    walk_stats s = walk(t);
    EXPECT_EQ(s.blocks, 1u);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(tlsf_largest_free_block(t), s.largest_free);
    // Only the control record and the pool's overhead are lost.
    EXPECT_GE(s.largest_free + tlsf_size(kMaxPool) + tlsf_pool_overhead(), kRegion);
    EXPECT_LT(tlsf_size(kMaxPool), 2048u);
    EXPECT_EQ(tlsf_pool_count(t), 1u);
}

TEST(Tlsf, RejectsRegionsTooSmall) {
    EXPECT_EQ(tlsf_create_with_pool(region_a, 64, kMaxPool), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(nullptr, kRegion, kMaxPool), nullptr);
    // The region is ample here; it is the maximum pool size of 8 bytes that must be refused.
    EXPECT_EQ(tlsf_create(region_a, kRegion, 8), nullptr);
}

TEST(Tlsf, PayloadsAreSixteenByteAligned) {
    tlsf_t t = fresh();
    std::vector<void *> ptrs;
    // All blocks stay allocated. The requests add up to 179700 bytes, which leaves room in kRegion
    // for headers and rounding.
    for (size_t size = 0; size < 600; size++) {
        void *p = tlsf_malloc(t, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        // With the next line this bounds the rounding: a request for 100 bytes must get 100 to
        // 123, and a request for 0 still gets a real block.
        EXPECT_GE(tlsf_block_size(p), std::max<size_t>(size, 1));
        EXPECT_LT(tlsf_block_size(p), size + 16 + 8);
        ptrs.push_back(p);
    }
    EXPECT_SOUND(t);
    // Misaligned region starts still give aligned payloads.
    for (size_t skew = 1; skew < 16; skew++) {
        // This builds over the memory of t, so t and its pointers must not be used from here on.
        tlsf_t u = tlsf_create_with_pool(region_a + skew, 8192, 8192);
        ASSERT_NE(u, nullptr);
        void *p = tlsf_malloc(u, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_SOUND(u);
    }
}

TEST(Tlsf, FreeCoalescesBothNeighbours) {
    tlsf_t t = fresh();
    void *a = tlsf_malloc(t, 100);
    void *b = tlsf_malloc(t, 200);
    void *c = tlsf_malloc(t, 300);
    void *d = tlsf_malloc(t, 400);
    ASSERT_TRUE(a && b && c && d);
    // Four used blocks and the free tail.
    EXPECT_EQ(walk(t).blocks, 5u);
    tlsf_free(t, b);
    EXPECT_SOUND(t);
    tlsf_free(t, d);  // joins the tail
    EXPECT_SOUND(t);
    // Freeing b merged nothing, since a and c are in use; freeing d joined it to the tail. That
    // leaves a, free b, c and the tail.
    EXPECT_EQ(walk(t).blocks, 4u);
    tlsf_free(t, c);  // joins b's block and the tail
    EXPECT_SOUND(t);
    EXPECT_EQ(walk(t).blocks, 2u);
    tlsf_free(t, a);
    EXPECT_SOUND(t);
    EXPECT_EQ(walk(t).blocks, 1u);
    tlsf_free(t, nullptr);
}

TEST(Tlsf, ReallocInPlace) {
    tlsf_t t = fresh();
    uint8_t *a = static_cast<uint8_t *>(tlsf_malloc(t, 1000));
    // b lies directly behind a and stays in use, so a can grow back into the space it gave up but
    // not beyond it.
    uint8_t *b = static_cast<uint8_t *>(tlsf_malloc(t, 1000));
    ASSERT_TRUE(a && b);
    memset(a, 0x11, 1000);
    // Shrinking stays in place and gives the tail back.
    size_t before = walk(t).free_bytes;
    EXPECT_EQ(tlsf_realloc(t, a, 200), a);
    EXPECT_SOUND(t);
    EXPECT_GT(walk(t).free_bytes, before);
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(a[i], 0x11);
    }
    // Growing into the freed tail stays in place too.
    EXPECT_EQ(tlsf_realloc(t, a, 900), a);
    EXPECT_SOUND(t);
    // The last block grows into the free rest of the pool.
    EXPECT_EQ(tlsf_realloc(t, b, 50000), b);
    EXPECT_GE(tlsf_block_size(b), 50000u);
    EXPECT_SOUND(t);
    // Growing past a used neighbour moves the block and keeps its contents.
    memset(a, 0x22, 900);
    uint8_t *m = static_cast<uint8_t *>(tlsf_realloc(t, a, 5000));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, a);
    for (int i = 0; i < 900; i++) {
        ASSERT_EQ(m[i], 0x22);
    }
    EXPECT_SOUND(t);
    // A growth that cannot be met leaves the block as it was.
    EXPECT_EQ(tlsf_realloc(t, m, kRegion), nullptr);
    // A failed realloc must not free the old block: the caller still holds m and has to free it
    // later.
    EXPECT_TRUE(tlsf_owns(t, m));
    EXPECT_EQ(m[899], 0x22);
    EXPECT_SOUND(t);
    // NULL allocates; size 0 frees.
    void *n = tlsf_realloc(t, nullptr, 10);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(tlsf_realloc(t, n, 0), nullptr);
    tlsf_free(t, m);
    tlsf_free(t, b);
    EXPECT_SOUND(t);
    // A single block shows that the move released a's old place and that the realloc to size 0
    // freed n.
    EXPECT_EQ(walk(t).blocks, 1u);
}

TEST(Tlsf, FitSizeIsHonestForEveryFreeBlockSize) {
    // A free block of each size, made as the only large free block: the fit
    // size is always allocatable, never more than the block and at most one
    // class width (1/32) below it.
    for (size_t x = 0; x < 70000; x = x < 2048 ? x + 8 : x + 997) {
        // Sizes rise in steps of 8 up to 2048, then of 997, which also reaches sizes that are not
        // multiples of 8. Each size starts from an unused heap.
        tlsf_t t = fresh();
        void *p = tlsf_malloc(t, x);
        ASSERT_NE(p, nullptr);
        void *rest = tlsf_malloc(t, tlsf_fit_size(t, tlsf_largest_free_block(t)));
        ASSERT_NE(rest, nullptr);
        tlsf_free(t, p);
        // The size is read back instead of taken to be x, because the block is rounded up and a
        // remainder left behind rest can be the larger free block.
        size_t largest = tlsf_largest_free_block(t);
        EXPECT_EQ(largest, walk(t).largest_free);
        size_t fit = tlsf_fit_size(t, largest);
        EXPECT_LE(fit, largest);
        // For a largest block of 3200 bytes the class width is 3200 / 32 = 100, so with 16 bytes
        // for rounding the fit must be at least 3084.
        EXPECT_GE(fit + largest / 32 + 16, largest) << largest;
        if (largest < 500) {
            EXPECT_EQ(fit, largest);
        }
        // The real proof: an answer that was too optimistic would make this allocation fail.
        void *q = tlsf_malloc(t, fit);
        ASSERT_NE(q, nullptr) << "largest " << largest << " fit " << fit;
        EXPECT_SOUND(t);
    }
}

TEST(Tlsf, FitSizeIsMonotonic) {
    tlsf_t t = fresh();
    size_t last = 0;
    // Runs past the size of this pool, up to the configured limit. The upper bound on fit also
    // forces a result of 0 for size 0.
    for (size_t s = 0; s < kMaxPool; s += 8) {
        size_t fit = tlsf_fit_size(t, s);
        EXPECT_GE(fit, last);
        EXPECT_LE(fit, s);
        last = fit;
    }
}

TEST(Tlsf, RandomisedAgainstReferenceModel) {
    // Fixed seeds make a failing run repeatable, and the trace adds the seed to the failure
    // message.
    for (uint32_t seed : {1u, 2u, 3u, 20261220u}) {
        SCOPED_TRACE(seed);
        tlsf_t t = fresh();
        std::mt19937 rng(seed);
        std::vector<live_block> live;
        uint32_t next_id = 1;
        size_t failures = 0;
        for (int op = 0; op < 4000; op++) {
            uint32_t what = rng() % 100;
            // Of 100 draws, 45 allocate, 35 free and 20 reallocate; with nothing live, an
            // allocation is the only possible step.
            if (what < 45 || live.empty()) {
                live_block b{nullptr, random_size(rng), next_id++};
                b.ptr = static_cast<uint8_t *>(tlsf_malloc(t, b.size));
                if (b.ptr == nullptr) {
                    failures++;
                    // A failure is only allowed when no class could serve it.
                    EXPECT_LT(tlsf_fit_size(t, tlsf_largest_free_block(t)), b.size);
                } else {
                    ASSERT_EQ(reinterpret_cast<uintptr_t>(b.ptr) % 16, 0u);
                    ASSERT_GE(tlsf_block_size(b.ptr), b.size);
                    fill(b);
                    live.push_back(b);
                }
            } else if (what < 80) {
                size_t i = rng() % live.size();
                // The last chance to see damage to this block, which leaves the model right after.
                ASSERT_TRUE(intact(live[i], live[i].size)) << "block " << live[i].id;
                tlsf_free(t, live[i].ptr);
                // Removes entry i without shifting the rest. The order of live carries no meaning,
                // as entries are picked at random.
                live[i] = live.back();
                live.pop_back();
            } else {
                size_t i = rng() % live.size();
                live_block &b = live[i];
                size_t size = random_size(rng);
                uint8_t *p = static_cast<uint8_t *>(tlsf_realloc(t, b.ptr, size));
                // Must come before the null test: here null means the block was freed, while for
                // any other size it means failure and the old block stays live.
                if (size == 0) {
                    EXPECT_EQ(p, nullptr);
                    live[i] = live.back();
                    live.pop_back();
                } else if (p == nullptr) {
                    failures++;
                    ASSERT_TRUE(intact(b, b.size));
                } else {
                    // New address with the old size and id, so the check covers the smaller of
                    // both sizes: 100 bytes whether a block grows from 100 to 300 or shrinks from
                    // 300 to 100.
                    live_block moved{p, b.size, b.id};
                    ASSERT_TRUE(intact(moved, size)) << "realloc lost contents";
                    // A new id changes the pattern, so contents left over from before the realloc
                    // cannot pass as the new ones.
                    b = live_block{p, size, next_id++};
                    fill(b);
                }
            }
            EXPECT_SOUND(t);
            // The full comparison visits every live block, so it runs on every 97th operation
            // only, 42 times per seed.
            if (op % 97 == 0) {
                expect_disjoint(t, live);
                for (const live_block &b : live) {
                    ASSERT_TRUE(intact(b, b.size)) << "block " << b.id;
                }
                walk_stats s = walk(t);
                // A leaked block would make the used count larger than the model, a lost one
                // smaller.
                EXPECT_EQ(s.used_blocks, live.size());
                EXPECT_EQ(tlsf_largest_free_block(t), s.largest_free);
                // Honest largest size, even when fragmented.
                size_t fit = tlsf_fit_size(t, tlsf_largest_free_block(t));
                if (fit > 0) {
                    void *p = tlsf_malloc(t, fit);
                    ASSERT_NE(p, nullptr);
                    // This block is not in the model, so it has to go back before the next
                    // operation.
                    tlsf_free(t, p);
                }
            }
        }
        std::shuffle(live.begin(), live.end(), rng);
        for (const live_block &b : live) {
            ASSERT_TRUE(intact(b, b.size));
            tlsf_free(t, b.ptr);
        }
        EXPECT_SOUND(t);
        EXPECT_EQ(walk(t).blocks, 1u);
    }
}

TEST(Tlsf, ExhaustionThenEverythingFreeAgain) {
    tlsf_t t = fresh();
    // Kept to show at the end that no byte was lost for good.
    size_t whole = tlsf_largest_free_block(t);
    std::mt19937 rng(7);
    std::vector<void *> ptrs;
    // Random sizes until a request fails, then ever smaller ones until not
    // even the smallest block is left.
    for (;;) {
        void *p = tlsf_malloc(t, random_size(rng));
        if (p == nullptr) {
            break;
        }
        ptrs.push_back(p);
    }
    // Halves from 4096 down to 1; the division then gives 0 and ends the loop. Each size is used
    // until it fails.
    for (size_t size = 4096; size > 0; size /= 2) {
        while (void *p = tlsf_malloc(t, size)) {
            ptrs.push_back(p);
        }
    }
    // Even a request for 0 bytes needs a block, so it fails too.
    EXPECT_EQ(tlsf_malloc(t, 0), nullptr);
    EXPECT_EQ(tlsf_largest_free_block(t), 0u);
    EXPECT_EQ(tlsf_fit_size(t, tlsf_largest_free_block(t)), 0u);
    EXPECT_SOUND(t);
    walk_stats full = walk(t);
    EXPECT_EQ(full.free_blocks, 0u);
    EXPECT_GT(ptrs.size(), 100u);
    std::shuffle(ptrs.begin(), ptrs.end(), rng);
    for (void *p : ptrs) {
        tlsf_free(t, p);
    }
    EXPECT_SOUND(t);
    walk_stats s = walk(t);
    EXPECT_EQ(s.blocks, 1u);
    EXPECT_EQ(s.free_blocks, 1u);
    EXPECT_EQ(tlsf_largest_free_block(t), whole);
}

TEST(Tlsf, RequestsLargerThanAnyBlockFail) {
    tlsf_t t = fresh();
    EXPECT_EQ(tlsf_malloc(t, kRegion), nullptr);
    EXPECT_EQ(tlsf_malloc(t, kMaxPool), nullptr);
    // Adding a header or rounding up would wrap these sizes round to small ones: SIZE_MAX + 15 is
    // 14. The request must fail before such a sum is used.
    EXPECT_EQ(tlsf_malloc(t, SIZE_MAX), nullptr);
    EXPECT_EQ(tlsf_malloc(t, SIZE_MAX - 4), nullptr);
    size_t fit = tlsf_fit_size(t, tlsf_largest_free_block(t));
    void *p = tlsf_malloc(t, fit);
    ASSERT_NE(p, nullptr);
    EXPECT_SOUND(t);
}

TEST(Tlsf, FurtherPoolsAndOwnership) {
    tlsf_t t = fresh(32 * 1024);
    ASSERT_NE(t, nullptr);
    uint8_t outside = 0;
    EXPECT_FALSE(tlsf_owns(t, &outside));
    tlsf_pool_t pool = tlsf_add_pool(t, region_b, sizeof(region_b));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(tlsf_pool_count(t), 2u);
    EXPECT_EQ(tlsf_get_pool(t, 1), pool);
    EXPECT_EQ(tlsf_get_pool(t, 2), nullptr);
    EXPECT_SOUND(t);
    // An overlapping pool is refused.
    EXPECT_EQ(tlsf_add_pool(t, region_b + 1024, 4096), nullptr);
    EXPECT_EQ(tlsf_add_pool(t, region_a + 100, 4096), nullptr);
    // 40 KiB only fits in the second pool.
    void *big = tlsf_malloc(t, 40 * 1024);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(tlsf_owns(t, big));
    // The address has to lie in region_b, since the first pool has only 32 KiB in all.
    EXPECT_TRUE(reinterpret_cast<uint8_t *>(big) >= region_b && reinterpret_cast<uint8_t *>(big) < region_b + sizeof(region_b));
    void *small = tlsf_malloc(t, 100);
    EXPECT_TRUE(tlsf_owns(t, small));
    // Still inside the array region_a, but 16 bytes past the 32 KiB handed to fresh(): ownership
    // follows the pool's bounds, not the array's.
    EXPECT_FALSE(tlsf_owns(t, region_a + 32 * 1024 + 16));
    EXPECT_FALSE(tlsf_owns(t, region_b + sizeof(region_b)));
    EXPECT_SOUND(t);
    tlsf_free(t, big);
    tlsf_free(t, small);
    EXPECT_SOUND(t);
    // One free block per pool; blocks of different pools are not merged.
    EXPECT_EQ(walk(t).blocks, 2u);
}

TEST(Tlsf, PoolLimitAndMaximumSize) {
    // A region larger than the maximum pool size is used up to that size.
    tlsf_t t = tlsf_create_with_pool(region_a, kRegion, 64 * 1024);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(tlsf_largest_free_block(t), 64u * 1024);
    EXPECT_GT(tlsf_largest_free_block(t), 60u * 1024);
    EXPECT_SOUND(t);
    // Up to TLSF_MAX_POOLS pools.
    tlsf_t u = tlsf_create(region_b, 2048, 4096);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(tlsf_malloc(u, 1), nullptr);  // no pool yet
    // The control record takes the first 2048 bytes of region_b, so the pools start clear of it.
    uint8_t *base = region_b + 4096;
    for (int i = 0; i < TLSF_MAX_POOLS; i++) {
        // These pools touch but do not overlap, which must be allowed.
        EXPECT_NE(tlsf_add_pool(u, base + i * 4096, 4096), nullptr) << i;
    }
    // This range overlaps no pool either, so only the limit on their number can refuse it.
    EXPECT_EQ(tlsf_add_pool(u, base + TLSF_MAX_POOLS * 4096, 4096), nullptr);
    EXPECT_SOUND(u);
}

TEST(Tlsf, CheckFindsCorruption) {
    tlsf_t t = fresh();
    uint8_t *a = static_cast<uint8_t *>(tlsf_malloc(t, 100));
    uint8_t *b = static_cast<uint8_t *>(tlsf_malloc(t, 100));
    uint8_t *c = static_cast<uint8_t *>(tlsf_malloc(t, 100));
    ASSERT_TRUE(a && b && c);
    // b becomes a free block between two used ones, so its payload now starts with a list link
    // that can be damaged below.
    tlsf_free(t, b);
    EXPECT_SOUND(t);
    const char *fault = nullptr;
    // Overrunning a's payload into b's header.
    uint32_t saved[2];
    memcpy(saved, b - 8, 8);
    memset(b - 8, 0x5A, 8);
    EXPECT_GT(tlsf_check(t, &fault), 0);
    EXPECT_NE(fault, nullptr);
    // Each kind of damage is undone before the next, so that every check has only one fault to
    // find.
    memcpy(b - 8, saved, 8);
    EXPECT_SOUND(t);
    // A used block whose free bit is set (it is on no list).
    uint32_t size_word;
    // The four bytes before a payload hold the block's size word, with the free flag in its lowest
    // bit.
    memcpy(&size_word, c - 4, 4);
    uint32_t damaged = size_word | 1u;
    memcpy(c - 4, &damaged, 4);
    EXPECT_GT(tlsf_check(t, &fault), 0);
    memcpy(c - 4, &size_word, 4);
    // A damaged free-list link.
    uint32_t link;
    memcpy(&link, b, 4);
    uint32_t bad = 0x12345678;
    memcpy(b, &bad, 4);
    EXPECT_GT(tlsf_check(t, &fault), 0);
    memcpy(b, &link, 4);
    EXPECT_SOUND(t);
}

TEST(TlsfDeathTest, DoubleFreeAndForeignPointersStop) {
    // In this style the child process runs the test again from the start, so it builds its own
    // heap before the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tlsf_t t = fresh();
    void *p = tlsf_malloc(t, 64);
    tlsf_free(t, p);
    // The second free happens only in the child process, and the empty pattern accepts any
    // message.
    EXPECT_DEATH(tlsf_free(t, p), "");
    static uint8_t elsewhere[64];
    // Starting 16 bytes in keeps the place where a header would be read inside the array.
    EXPECT_DEATH(tlsf_free(t, elsewhere + 16), "");
}
