// Non-local exits, jump callbacks, the recursion check and the interpreter
// stack.
//
// Local variables of a test that change between nlr_push and the jump are
// volatile: after the jump the others may hold stale register copies. The
// helpers that a jump crosses are noinline, so that their records really lie
// in deeper frames, and hold only trivially destructible objects.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "py/gc.h"
#include "py/kystate.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

int marker_a;
int marker_b;

// Saves the thread-state fields these tests change, gives every test an
// empty handler list and a fresh interpreter stack, and restores them.
class Nlr : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ky_state_ctx.thread;
        KY_STATE_THREAD(nlr_top) = nullptr;
        KY_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        ky_pystack_init(pystack_, pystack_ + sizeof(pystack_));
    }
    void TearDown() override { ky_state_ctx.thread = saved_; }

    alignas(8) static inline uint8_t pystack_[512];
    ky_state_thread_t saved_;
};

[[gnu::noinline]] void raise_from_deeper_frame(void *val) {
    nlr_jump(val);
}

// Registers a handler in its own (deeper) frame, runs fn under it and reports
// whether something was raised; the raised value goes to *caught.
[[gnu::noinline]] bool run_protected(void (*fn)(void *), void *arg, void **caught) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        fn(arg);
        nlr_pop();
        return false;
    }
    *caught = buf.ret_val;
    return true;
}

// --- handlers --------------------------------------------------------------

TEST_F(Nlr, InnerHandlerCatchesAndReRaisesToOuter) {
    volatile int stage = 0;
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            EXPECT_EQ(KY_STATE_THREAD(nlr_top), &inner);
            EXPECT_EQ(inner.prev, &outer);
            stage = 1;
            raise_from_deeper_frame(&marker_a);
        } else {
            // The jump itself popped the inner handler.
            EXPECT_EQ(stage, 1);
            EXPECT_EQ(inner.ret_val, &marker_a);
            EXPECT_EQ(KY_STATE_THREAD(nlr_top), &outer);
            stage = 2;
            nlr_jump(inner.ret_val);
        }
        ADD_FAILURE() << "the re-raise returned";
        nlr_pop();
    } else {
        EXPECT_EQ(stage, 2);
        EXPECT_EQ(outer.ret_val, &marker_a);
        EXPECT_EQ(KY_STATE_THREAD(nlr_top), nullptr);
    }
}

TEST_F(Nlr, PoppedInnerHandlerLeavesRaiseToOuter) {
    volatile bool outer_caught = false;
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        void *caught = nullptr;
        // Left normally: the inner handler is gone again afterwards.
        EXPECT_FALSE(run_protected([](void *) {}, nullptr, &caught));
        EXPECT_EQ(KY_STATE_THREAD(nlr_top), &outer);
        // A raise under a handler that was left normally goes to the outer one.
        EXPECT_TRUE(run_protected(raise_from_deeper_frame, &marker_b, &caught));
        EXPECT_EQ(caught, &marker_b);
        EXPECT_EQ(KY_STATE_THREAD(nlr_top), &outer);
        nlr_jump(&marker_a);
    } else {
        outer_caught = true;
        EXPECT_EQ(outer.ret_val, &marker_a);
    }
    EXPECT_TRUE(outer_caught);
    EXPECT_EQ(KY_STATE_THREAD(nlr_top), nullptr);
}

// --- the interpreter stack across a raise ----------------------------------

// Takes an activation-record-sized block at each level and raises at the
// bottom, as a chain of bytecode calls would.
[[gnu::noinline]] void descend_allocating(int depth) {
    uint8_t *rec = static_cast<uint8_t *>(ky_pystack_alloc(40));
    memset(rec, depth, 40);
    if (depth > 0) {
        descend_allocating(depth - 1);
    } else if (depth == 0) {
        nlr_jump(&marker_a);
    }
    ky_pystack_free(rec);
}

void descend_five(void *) { descend_allocating(5); }

TEST_F(Nlr, RaiseReleasesInterpreterStackAllocatedSinceRegistration) {
    void *before = ky_pystack_alloc(16);
    uint8_t *at_outer = KY_STATE_THREAD(pystack_cur);
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        ky_pystack_alloc(24);
        uint8_t *at_inner = KY_STATE_THREAD(pystack_cur);
        void *caught = nullptr;
        // Six records of 40 bytes are live when the raise happens; the inner
        // handler rewinds to its own registration point, not further.
        EXPECT_TRUE(run_protected(descend_five, nullptr, &caught));
        EXPECT_EQ(caught, &marker_a);
        EXPECT_EQ(KY_STATE_THREAD(pystack_cur), at_inner);
        descend_allocating(3);
        ADD_FAILURE() << "descend_allocating returned";
        nlr_pop();
    } else {
        EXPECT_EQ(KY_STATE_THREAD(pystack_cur), at_outer);
    }
    // What was allocated before either handler is still in place.
    EXPECT_EQ(ky_pystack_usage(), 16u);
    EXPECT_EQ(before, static_cast<void *>(pystack_));
}

// --- jump callbacks --------------------------------------------------------

// A callback record as users embed it: the node first, the data after it.
struct counting_cb_t {
    nlr_jump_callback_node_t node;
    int *count;
    int *order_log;
    int id;
};

void counting_cb(nlr_jump_callback_node_t *node) {
    counting_cb_t *cb = reinterpret_cast<counting_cb_t *>(node);
    ++*cb->count;
    if (cb->order_log != nullptr) {
        *cb->order_log = *cb->order_log * 10 + cb->id;
    }
}

struct callback_case_t {
    int count;
    int order;
};

[[gnu::noinline]] void guarded_inner(void *arg) {
    callback_case_t *c = static_cast<callback_case_t *>(arg);
    counting_cb_t cb{{}, &c->count, &c->order, 2};
    nlr_push_jump_callback(&cb.node, counting_cb);
    nlr_jump(&marker_a);
}

// Two nested guarded frames; the raise happens in the inner one.
[[gnu::noinline]] void guarded_outer(void *arg) {
    callback_case_t *c = static_cast<callback_case_t *>(arg);
    counting_cb_t cb{{}, &c->count, &c->order, 1};
    nlr_push_jump_callback(&cb.node, counting_cb);
    guarded_inner(arg);
    nlr_pop_jump_callback(false);
}

[[gnu::noinline]] void guarded_left_normally(void *arg) {
    callback_case_t *c = static_cast<callback_case_t *>(arg);
    counting_cb_t cb{{}, &c->count, nullptr, 0};
    nlr_push_jump_callback(&cb.node, counting_cb);
    nlr_pop_jump_callback(c->order != 0);
}

TEST_F(Nlr, JumpCallbacksRunOnceInnermostFirstWhenRaiseLeavesRegion) {
    callback_case_t c{0, 0};
    void *caught = nullptr;
    EXPECT_TRUE(run_protected(guarded_outer, &c, &caught));
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.order, 21);
    EXPECT_EQ(KY_STATE_THREAD(nlr_jump_callback_top), nullptr);

    // A later raise under a new handler does not run them again.
    EXPECT_TRUE(run_protected(raise_from_deeper_frame, &marker_b, &caught));
    EXPECT_EQ(c.count, 2);
}

TEST_F(Nlr, JumpCallbackPoppedWithoutRunningNeverRuns) {
    callback_case_t c{0, 0};  // order 0: pop without running
    void *caught = nullptr;
    EXPECT_FALSE(run_protected(guarded_left_normally, &c, &caught));
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(KY_STATE_THREAD(nlr_jump_callback_top), nullptr);
    EXPECT_TRUE(run_protected(raise_from_deeper_frame, &marker_a, &caught));
    EXPECT_EQ(c.count, 0);

    c.order = 1;  // pop and run
    EXPECT_FALSE(run_protected(guarded_left_normally, &c, &caught));
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(KY_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(Nlr, JumpCallbackRegisteredOutsideHandlerRegionIsNotRun) {
    int outer_count = 0;
    counting_cb_t outer{{}, &outer_count, nullptr, 0};
    nlr_push_jump_callback(&outer.node, counting_cb);

    // The handler lives in a deeper frame than the outer node: only the
    // callbacks registered beneath it run.
    callback_case_t c{0, 0};
    void *caught = nullptr;
    EXPECT_TRUE(run_protected(guarded_inner, &c, &caught));
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(outer_count, 0);
    EXPECT_EQ(KY_STATE_THREAD(nlr_jump_callback_top), &outer.node);

    nlr_pop_jump_callback(false);
    EXPECT_EQ(outer_count, 0);
    EXPECT_EQ(KY_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

// --- the interpreter stack -------------------------------------------------

TEST_F(Nlr, PystackRoundsToEightAndFreesEverythingAfterAPointer) {
    EXPECT_EQ(ky_pystack_limit(), sizeof(pystack_));
    uint8_t *a = static_cast<uint8_t *>(ky_pystack_alloc(1));
    EXPECT_EQ(a, pystack_);
    EXPECT_EQ(ky_pystack_usage(), 8u);
    uint8_t *b = static_cast<uint8_t *>(ky_pystack_alloc(8));
    EXPECT_EQ(b, a + 8);
    uint8_t *c = static_cast<uint8_t *>(ky_pystack_alloc(9));
    EXPECT_EQ(c, b + 8);
    EXPECT_EQ(ky_pystack_usage(), 32u);

    // Freeing b releases c as well; the next allocation reuses b's address,
    // as the argument-array growth of starred calls relies on.
    ky_pystack_free(b);
    EXPECT_EQ(ky_pystack_usage(), 8u);
    EXPECT_EQ(ky_pystack_alloc(64), static_cast<void *>(b));

    // Freeing at the current position is allowed and changes nothing.
    ky_pystack_free(KY_STATE_THREAD(pystack_cur));
    EXPECT_EQ(ky_pystack_usage(), 72u);

    ky_pystack_free_all();
    EXPECT_EQ(ky_pystack_usage(), 0u);

    // The whole block can be used, to the last byte.
    EXPECT_EQ(ky_pystack_alloc(sizeof(pystack_)), static_cast<void *>(pystack_));
    EXPECT_EQ(KY_STATE_THREAD(pystack_cur), KY_STATE_THREAD(pystack_end));
}

TEST_F(Nlr, PystackFreeOutsideLiveRangeIsFatal) {
    // The binary may have other threads running: re-run the test in the child
    // rather than forking the current state.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ky_pystack_alloc(16);
    auto at = [](ptrdiff_t offset) {
        return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(pystack_) + offset);
    };
    // Below the block, above the current position (already released), and
    // past the end.
    EXPECT_DEATH(ky_pystack_free(at(-8)), "abort\\(\\)");
    EXPECT_DEATH(ky_pystack_free(at(24)), "abort\\(\\)");
    EXPECT_DEATH(ky_pystack_free(at(sizeof(pystack_) + 8)), "abort\\(\\)");
    EXPECT_EQ(ky_pystack_usage(), 16u);
    GTEST_FLAG_SET(death_test_style, style);
}

// --- tests that need exception objects --------------------------------------

// A small collected heap and the interned strings, for the exception objects
// the raise helpers make.
class NlrRaise : public Nlr {
protected:
    void SetUp() override {
        Nlr::SetUp();
        saved_pool_ = KY_STATE_VM(last_pool);
        saved_chunk_ = KY_STATE_VM(qstr_last_chunk);
        saved_alloc_ = KY_STATE_VM(qstr_last_alloc);
        saved_used_ = KY_STATE_VM(qstr_last_used);
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
        KY_STATE_VM(last_pool) = saved_pool_;
        KY_STATE_VM(qstr_last_chunk) = saved_chunk_;
        KY_STATE_VM(qstr_last_alloc) = saved_alloc_;
        KY_STATE_VM(qstr_last_used) = saved_used_;
        Nlr::TearDown();
    }

    static bool is_runtime_error(void *exc, const char *msg) {
        ky_obj_t o = reinterpret_cast<ky_obj_t>(exc);
        if (!ky_obj_exception_match(o, &ky_type_RuntimeError)) {
            return false;
        }
        size_t len = 0;
        const char *text = ky_obj_exception_get_message(o, &len);
        return text != nullptr && len == strlen(msg) && memcmp(text, msg, len) == 0;
    }

    alignas(16) static inline uint8_t heap_[16384];
    const qstr_pool_t *saved_pool_;
    char *saved_chunk_;
    size_t saved_alloc_;
    size_t saved_used_;
};

// Allocates n bytes under a handler; returns what was raised, or null.
[[gnu::noinline]] void *try_pystack_alloc(size_t n) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        ky_pystack_alloc(n);
        nlr_pop();
        return nullptr;
    }
    return buf.ret_val;
}

TEST_F(NlrRaise, PystackExhaustionRaisesAndLeavesStackUnchanged) {
    ky_pystack_alloc(sizeof(pystack_) - 16);
    uint8_t *cur = KY_STATE_THREAD(pystack_cur);

    // 16 bytes are left. Requests near SIZE_MAX must not wrap to a small
    // size when rounded up.
    for (size_t n : {size_t(17), size_t(24), SIZE_MAX, SIZE_MAX - 6}) {
        void *exc = try_pystack_alloc(n);
        ASSERT_NE(exc, nullptr) << "allocating " << n << " bytes succeeded";
        EXPECT_TRUE(is_runtime_error(exc, "pystack exhausted")) << n;
        EXPECT_EQ(KY_STATE_THREAD(pystack_cur), cur) << n;
    }

    // 9 bytes round to 16, which still fits; then even 1 byte does not.
    EXPECT_EQ(ky_pystack_alloc(9), static_cast<void *>(cur));
    void *exc = try_pystack_alloc(1);
    EXPECT_TRUE(exc != nullptr && is_runtime_error(exc, "pystack exhausted"));
    EXPECT_EQ(KY_STATE_THREAD(pystack_cur), KY_STATE_THREAD(pystack_end));

    // A block whose size is not a multiple of 8: a request that fits
    // unrounded but not rounded up is refused too.
    ky_pystack_init(pystack_, pystack_ + 20);
    exc = try_pystack_alloc(17);
    EXPECT_TRUE(exc != nullptr && is_runtime_error(exc, "pystack exhausted"));
    EXPECT_EQ(ky_pystack_usage(), 0u);
    EXPECT_EQ(ky_pystack_alloc(16), static_cast<void *>(pystack_));
}

// A runaway recursion that checks the machine stack at each level, as every
// bytecode call does. Only a missing check lets it reach its far bound.
constexpr int RUNAWAY_BOUND = 100000;

[[gnu::noinline]] int recurse_checked(int depth, int *deepest, size_t *usage_at_deepest) {
    volatile char frame_pad[128];
    frame_pad[0] = static_cast<char>(depth);
    ky_cstack_check();
    *deepest = depth;
    *usage_at_deepest = ky_stack_usage();
    if (depth == RUNAWAY_BOUND) {
        return 0;
    }
    return recurse_checked(depth + 1, deepest, usage_at_deepest) + frame_pad[0];
}

[[gnu::noinline]] int recurse_bounded(int depth) {
    volatile char frame_pad[128];
    frame_pad[0] = static_cast<char>(depth);
    ky_cstack_check();
    return depth == 0 ? 0 : recurse_bounded(depth - 1) + frame_pad[0];
}

// Runs the runaway recursion under a handler; the deepest level that passed
// the check goes to *deepest.
[[gnu::noinline]] void *run_runaway(int *deepest) {
    size_t usage = 0;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        recurse_checked(1, deepest, &usage);
        nlr_pop();
        return nullptr;
    }
    // The levels that passed were below the limit.
    EXPECT_LT(usage, KY_STATE_THREAD(stack_limit));
    return buf.ret_val;
}

TEST_F(NlrRaise, RecursionCheckRaisesPastLimitAndRecovers) {
    ky_stack_ctrl_init();
    ky_stack_set_limit(8192);

    int deepest = 0;
    void *exc = run_runaway(&deepest);
    ASSERT_NE(exc, nullptr);
    EXPECT_TRUE(is_runtime_error(exc, "maximum recursion depth exceeded"));
    // Each level takes at least its 128-byte pad, so the check stopped the
    // recursion no deeper than the limit allows.
    EXPECT_GE(deepest, 2);
    EXPECT_LE(deepest, 8192 / 128);
    EXPECT_EQ(KY_STATE_THREAD(nlr_top), nullptr);

    // Afterwards everything works: shallow recursion passes the check, and a
    // second runaway stops at the same depth.
    EXPECT_EQ(recurse_bounded(deepest / 2), (deepest / 2) * (deepest / 2 + 1) / 2);
    int again = 0;
    exc = run_runaway(&again);
    EXPECT_TRUE(is_runtime_error(exc, "maximum recursion depth exceeded"));
    EXPECT_EQ(again, deepest);

    // With a larger limit the same recursion goes deeper.
    ky_stack_set_limit(16384);
    int deeper = 0;
    run_runaway(&deeper);
    EXPECT_GT(deeper, deepest);
}

}  // namespace
