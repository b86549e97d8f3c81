// Background callback queue: queueing rules, run order, re-queueing and the
// teardown filter that drops anything tied to the GC heap.
#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

#include "py/gc.h"
#include "simboard/sim_kernel.h"
#include "supervisor/background_callback.h"

namespace {

// Shared log of callback runs, in run order. SetUp empties it only after draining leftovers, so
// entries from earlier tests never count.
std::vector<int> g_runs;

// The data pointer carries a plain number and is never dereferenced: queueing with (void *)3
// appends 3.
void record_run(void *data) {
    g_runs.push_back((int)(intptr_t)data);
}

// At file scope because requeue_self has to name the very record it is being run from.
background_callback_t g_requeue_cb;
int g_requeue_count;

// Relinks the record with the function already stored in it, so the first queueing must go through
// background_callback_add, which sets that function.
void requeue_self(void *data) {
    (void)data;
    g_requeue_count++;
    background_callback_add_core(&g_requeue_cb);
}

class BackgroundCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_kernel_init_for_test();
        sim_clock_set_manual(true);
        // Whatever earlier tests left queued runs now, out of the way.
        background_callback_run_all();
        g_runs.clear();
    }
    void TearDown() override {
        background_callback_run_all();
        sim_clock_set_manual(false);
    }
};

TEST_F(BackgroundCallbackTest, QueuedTwiceRunsOnceAndInOrder) {
    // These records are on the stack and get linked into the queue themselves, so the queue must
    // be empty before the test returns.
    background_callback_t a = {}, b = {}, c = {};
    background_callback_add(&a, record_run, (void *)1);
    background_callback_add(&b, record_run, (void *)2);
    background_callback_add(&a, record_run, (void *)1);  // already queued: no effect
    background_callback_add(&c, record_run, (void *)3);
    background_callback_add(&c, record_run, (void *)3);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    // Five adds give three runs, and the second add of a does not move it behind b.
    EXPECT_EQ(g_runs, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(background_callback_pending());
    // Once run, a record may be queued again.
    background_callback_run_all();
    background_callback_add(&b, record_run, (void *)2);
    background_callback_run_all();
    EXPECT_EQ(g_runs, (std::vector<int>{1, 2, 3, 2}));
}

TEST_F(BackgroundCallbackTest, SelfRequeueRunsOnTheNextRun) {
    g_requeue_count = 0;
    background_callback_add(&g_requeue_cb, requeue_self, nullptr);
    // This call must leave alone what is queued while it runs; otherwise a callback that requeues
    // itself would keep it from returning.
    background_callback_run_all();
    EXPECT_EQ(g_requeue_count, 1);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(g_requeue_count, 2);
    // Stop the cycle.
    g_requeue_cb.fun = nullptr;
    // The second run left the record queued again. With a null function it is unlinked without a
    // call, which leaves the queue empty.
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
}

alignas(16) uint8_t g_heap[8192];

TEST_F(BackgroundCallbackTest, ResetDropsRecordsTiedToTheHeapAndKeepsTheRest) {
    gc_init(g_heap, g_heap + sizeof(g_heap));
    static background_callback_t keep1, drop_data, keep2;
    void *heap_data = gc_alloc(16, 0);
    auto *heap_record = (background_callback_t *)gc_alloc(sizeof(background_callback_t), 0);
    ASSERT_NE(heap_data, nullptr);
    ASSERT_NE(heap_record, nullptr);
    ASSERT_TRUE(gc_ptr_on_heap(heap_record));
    *heap_record = {};

    background_callback_add(&keep1, record_run, (void *)1);
    background_callback_add(&drop_data, record_run, heap_data);
    background_callback_add(heap_record, record_run, (void *)9);
    background_callback_add(&keep2, record_run, (void *)2);
    // Reset comes before gc_deinit so that no queued record still points into the heap when it is
    // torn down.
    background_callback_reset();
    gc_deinit();

    background_callback_run_all();
    // Neither the 9 from the heap record nor a number made from heap_data's address may appear.
    EXPECT_EQ(g_runs, (std::vector<int>{1, 2}));
    // A dropped static record is no longer linked: it can be queued again.
    background_callback_add(&drop_data, record_run, (void *)5);
    background_callback_run_all();
    EXPECT_EQ(g_runs, (std::vector<int>{1, 2, 5}));
}

TEST_F(BackgroundCallbackTest, QueuedDataIsACollectorRoot) {
    gc_init(g_heap, g_heap + sizeof(g_heap));
    static background_callback_t cb;
    void *queued = gc_alloc(32, 0);
    // The control: unless this block is freed, the survival of the queued one proves nothing.
    void *unqueued = gc_alloc(32, 0);
    ASSERT_NE(queued, nullptr);
    ASSERT_NE(unqueued, nullptr);
    background_callback_add(&cb, record_run, queued);
    // The state-record roots and the queue only (no conservative stack scan).
    gc_collect_start();
    background_callback_gc_collect();
    gc_collect_end();
    EXPECT_NE(gc_nbytes(queued), 0u);
    EXPECT_EQ(gc_nbytes(unqueued), 0u);
    // The callback never ran, so its record is still queued with heap data; reset drops it before
    // the heap goes.
    background_callback_reset();
    gc_deinit();
    EXPECT_FALSE(background_callback_pending());
}

void collect_now(void *data) {
    (void)data;
    gc_collect_start();
    background_callback_gc_collect();
    gc_collect_end();
}

void check_still_allocated(void *data) {
    g_runs.push_back(gc_nbytes(data) != 0 ? 1 : 0);
}

TEST_F(BackgroundCallbackTest, CollectionInsideACallbackKeepsTheDataOfLaterOnes) {
    gc_init(g_heap, g_heap + sizeof(g_heap));
    static background_callback_t first, second;
    void *data = gc_alloc(32, 0);
    ASSERT_NE(data, nullptr);
    background_callback_add(&first, collect_now, nullptr);
    background_callback_add(&second, check_still_allocated, data);
    // While first runs, second must still be visible to the collector. If the batch were hidden
    // from it, data would be swept and the log would read {0}.
    background_callback_run_all();
    EXPECT_EQ(g_runs, (std::vector<int>{1}));
    gc_deinit();
}

}  // namespace
