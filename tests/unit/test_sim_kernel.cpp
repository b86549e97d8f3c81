// The simulated board's kernel, OS log and console device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/kernel.h"
#include "os/uart.h"
#include "simboard/sim_kernel.h"

namespace {

// Runs `body` on a new firmware thread of the given priority; it starts when
// it gets the CPU.
struct Helper {
    // Held here because the thread gets just the Helper's address; the object must therefore stay
    // in place until the thread has ended.
    std::function<void()> body;
    k_tid_t tid = nullptr;
    static void entry(void *arg) { static_cast<Helper *>(arg)->body(); }
    // body is filled in before the thread is created, because a thread of higher priority than its
    // creator can run at once, even before tid is assigned.
    Helper(int prio, std::function<void()> fn) : body(std::move(fn)) {
        tid = sim_thread_create(entry, this, prio, 64 * 1024);
    }
    // Clearing tid makes a second call harmless, so a test may join early and still leave the
    // destructor to run.
    void join() {
        if (tid) {
            sim_thread_join(tid);
            tid = nullptr;
        }
    }
    // Waits for body to return. Declare a Helper after the variables its body captures by
    // reference: they are then destroyed after this join, never while the thread still uses them.
    ~Helper() { join(); }
};

// The gtest thread is a firmware thread of priority 0 holding the CPU.
class SimKernel : public ::testing::Test {
protected:
    void SetUp() override {
        sim_kernel_init_for_test();
        // Priority 0 is the reference for the helpers: a smaller number runs ahead of the test
        // thread, a larger one gets the CPU when the test thread blocks.
        k_thread_priority_set(k_current_get(), 0);
        // With the manual clock, time moves through sim_clock_advance_ms, which lets the tests
        // compare exact tick counts.
        sim_clock_set_manual(true);
    }
    void TearDown() override { sim_clock_set_manual(false); }
};

TEST_F(SimKernel, EventWaitEndsOnTimeoutOnlyWhenTheClockReachesIt) {
    k_event ev;
    k_event_init(&ev);
    const int64_t t0 = k_uptime_ticks();
    bool returned_early = true;
    bool done = false;
    // Priority 5 is below the test thread, so this body starts once the wait below has blocked. It
    // stops at 9 ms to look at done, then adds the millisecond that completes the 10 ms time-out.
    Helper h(5, [&] {
        sim_clock_advance_ms(9);
        returned_early = done;
        sim_clock_advance_ms(1);
    });
    EXPECT_EQ(k_event_wait(&ev, 0x2, false, K_MSEC(10)), 0u);
    done = true;
    EXPECT_FALSE(returned_early);
    // 10 ms are 100 ticks, so one tick is 0.1 ms; the other tick values in these tests follow from
    // that.
    EXPECT_EQ(k_uptime_ticks() - t0, 100);
    h.join();
}

TEST_F(SimKernel, EventWaitReturnsTheMatchingBitsWhenPosted) {
    k_event ev;
    k_event_init(&ev);
    const int64_t t0 = k_uptime_ticks();
    Helper h(5, [&] {
        sim_clock_advance_ms(3);
        k_event_post(&ev, 0x1);  // not awaited: the wait goes on
        sim_clock_advance_ms(1);
        k_event_post(&ev, 0x6);
    });
    // The second post carries 0x6, but the wait returns just the part that was asked for, 0x2. It
    // ends after 3 + 1 ms, hence the 40 ticks below.
    EXPECT_EQ(k_event_wait(&ev, 0x2, false, K_MSEC(10)), 0x2u);
    EXPECT_EQ(k_uptime_ticks() - t0, 40);
    h.join();

    // Bits stay set after a wait; `reset` forgets them before waiting; an
    // absolute time-out in the past does not wait.
    EXPECT_EQ(k_event_wait(&ev, 0x7, false, K_NO_WAIT), 0x7u);
    // Up to here the event held 0x1 | 0x6 = 0x7, as neither wait had consumed any bits.
    EXPECT_EQ(k_event_wait(&ev, 0x7, true, K_NO_WAIT), 0u);
    k_event_post(&ev, 0x4);
    EXPECT_EQ(k_event_wait(&ev, 0x4, false, K_TIMEOUT_ABS_TICKS(0)), 0x4u);
    k_event_clear(&ev, 0x4);
    // An expired time-out still looks at the bits once: the call before the clear found 0x4, this
    // one finds nothing and returns 0 at once.
    EXPECT_EQ(k_event_wait(&ev, 0x4, false, K_TIMEOUT_ABS_TICKS(0)), 0u);
}

TEST_F(SimKernel, SemaphoreCountsToItsLimitAndTimesOut) {
    k_sem sem;
    k_sem_init(&sem, 0, 2);
    // A take that may not wait fails with -KY_OS_EBUSY, while one whose time-out runs out fails
    // with -KY_OS_EAGAIN, as shown below.
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), -KY_OS_EBUSY);
    k_sem_give(&sem);
    k_sem_give(&sem);
    // The third give exceeds the limit of 2 and leaves the count where it was.
    k_sem_give(&sem);
    EXPECT_EQ(k_sem_count_get(&sem), 2u);
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), 0);
    EXPECT_EQ(k_sem_take(&sem, K_FOREVER), 0);

    {
        // The helper advances the clock only after the take has blocked, and 2 ms reach the
        // time-out exactly. The enclosing scope joins it before the next part starts.
        Helper h(5, [] { sim_clock_advance_ms(2); });
        EXPECT_EQ(k_sem_take(&sem, K_MSEC(2)), -KY_OS_EAGAIN);
    }
    {
        Helper h(5, [&] {
            sim_clock_advance_ms(1);
            k_sem_give(&sem);
        });
        EXPECT_EQ(k_sem_take(&sem, K_MSEC(2)), 0);
        // The count from the give is used up by the waiting take, so none is left for a later one.
        EXPECT_EQ(k_sem_count_get(&sem), 0u);
    }
    k_sem_give(&sem);
    k_sem_reset(&sem);
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), -KY_OS_EBUSY);
}

TEST_F(SimKernel, MutexIsOwnerRecursiveAndFreedByTheLastUnlock) {
    k_mutex m;
    k_mutex_init(&m);
    // Unlocking a mutex nobody holds is -KY_OS_EINVAL; unlocking one held by another thread is
    // -KY_OS_EPERM, which the helper checks.
    EXPECT_EQ(k_mutex_unlock(&m), -KY_OS_EINVAL);
    ASSERT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);  // the owner's try succeeds and counts

    // The start value 1 is none of the expected results, so a call that never ran cannot pass for
    // a success or an error.
    int try_result = 1, foreign_unlock = 1, timed = 1;
    bool got = false;
    // With the same priority as the test thread, the helper runs when the test thread yields or
    // blocks, which fixes the order of the steps below.
    Helper h(0, [&] {
        try_result = k_mutex_lock(&m, K_NO_WAIT);
        foreign_unlock = k_mutex_unlock(&m);
        timed = k_mutex_lock(&m, K_MSEC(1));  // main advances the clock
        if (k_mutex_lock(&m, K_FOREVER) == 0) {
            got = true;
            k_mutex_unlock(&m);
        }
    });
    k_yield();  // the helper runs until it blocks
    sim_clock_advance_ms(1);
    k_yield();  // its timed lock fails, it blocks for ever
    EXPECT_EQ(try_result, -KY_OS_EBUSY);
    EXPECT_EQ(foreign_unlock, -KY_OS_EPERM);
    EXPECT_EQ(timed, -KY_OS_EAGAIN);

    // Two locks need two unlocks. After this one the test thread is still the owner, so the helper
    // stays blocked in its endless lock.
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    k_yield();
    EXPECT_FALSE(got);  // still held once
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    h.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(m.owner, nullptr);
}

TEST_F(SimKernel, MessageQueueKeepsOrderAcrossWrapFullAndPurge) {
    // Room for three messages of two bytes, matching the sizes passed to k_msgq_init; the queue
    // works inside this buffer, so both must agree.
    uint8_t buf[3 * 2];
    k_msgq q;
    k_msgq_init(&q, buf, 2, 3);
    uint8_t out[2];
    int next_in = 0, next_out = 0;
    // Numbers the messages: next_in moves on only when a message was accepted, so a refused put
    // leaves no gap in the expected order. The second byte, 0xA0 plus the number, shows that whole
    // messages are carried and not just their first byte.
    auto put = [&](k_timeout_t t) {
        uint8_t m[2] = {(uint8_t)next_in, (uint8_t)(0xA0 + next_in)};
        int r = k_msgq_put(&q, m, t);
        if (r == 0) {
            next_in++;
        }
        return r;
    };
    // Two rounds so the ring wraps.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(put(K_NO_WAIT), 0);
        }
        EXPECT_EQ(put(K_NO_WAIT), -KY_OS_ENOMSG);
        EXPECT_EQ(k_msgq_num_used_get(&q), 3u);
        // Round 0 removes two of its three messages, then adds one and removes the last two. Four
        // messages have then passed through three slots, so round 1 starts at slot 4 mod 3 = 1 and
        // has to wrap to hold its three.
        for (int i = 0; i < (round == 0 ? 2 : 3); i++) {
            ASSERT_EQ(k_msgq_get(&q, out, K_NO_WAIT), 0);
            EXPECT_EQ(out[0], next_out);
            EXPECT_EQ(out[1], 0xA0 + next_out);
            next_out++;
        }
        if (round == 0) {
            ASSERT_EQ(put(K_NO_WAIT), 0);
            ASSERT_EQ(k_msgq_get(&q, out, K_NO_WAIT), 0);
            ASSERT_EQ(k_msgq_get(&q, out, K_NO_WAIT), 0);
            // These two receives bypass the content check, so the expected number is moved on by
            // hand to stay in step with next_in.
            next_out += 2;
        }
    }
    EXPECT_EQ(k_msgq_get(&q, out, K_NO_WAIT), -KY_OS_ENOMSG);

    // A sender blocked on a full queue is let in by a receive.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(put(K_NO_WAIT), 0);
    }
    // Stays 1 for as long as the helper's put has not returned, which is how the check after the
    // yield recognises a blocked sender.
    int blocked_put = 1;
    Helper h(0, [&] { blocked_put = put(K_FOREVER); });
    k_yield();
    EXPECT_EQ(blocked_put, 1);
    // Frees one slot, which the blocked sender fills at once; that is why the queue holds three
    // again after the join.
    ASSERT_EQ(k_msgq_get(&q, out, K_NO_WAIT), 0);
    h.join();
    EXPECT_EQ(blocked_put, 0);
    EXPECT_EQ(k_msgq_num_used_get(&q), 3u);

    k_msgq_purge(&q);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
    {
        Helper t(5, [] { sim_clock_advance_ms(5); });
        // An empty queue gives -KY_OS_EAGAIN after a timed wait, but -KY_OS_ENOMSG when no wait
        // was allowed.
        EXPECT_EQ(k_msgq_get(&q, out, K_MSEC(5)), -KY_OS_EAGAIN);
    }
    // After the purge a new message must be the first one out, with none of the old ones ahead of
    // it.
    uint8_t m[2] = {7, 8};
    ASSERT_EQ(k_msgq_put(&q, m, K_NO_WAIT), 0);
    ASSERT_EQ(k_msgq_get(&q, out, K_NO_WAIT), 0);
    EXPECT_EQ(out[0], 7);
}

// What the timer callbacks saw: fired holds letter and absolute tick in the order of expiry,
// in_isr has the matching entry at the same index, and stops counts stop calls.
struct TimerLog {
    std::vector<std::pair<char, int64_t>> fired;
    std::vector<bool> in_isr;
    int stops = 0;
};
// Global because the callbacks receive nothing but the timer; the test that uses it clears it
// first.
TimerLog g_tlog;

// Takes the timer's letter from user_data, which must be set before the timer is started, since it
// is dereferenced at each expiry.
void record_expiry(k_timer *t) {
    g_tlog.fired.push_back({*(const char *)t->user_data, k_uptime_ticks()});
    g_tlog.in_isr.push_back(k_is_in_isr());
}
void record_stop(k_timer *) { g_tlog.stops++; }

TEST_F(SimKernel, ManualClockFiresTimersInTimeOrder) {
    g_tlog = TimerLog();
    static const char A = 'A', B = 'B', C = 'C';
    k_timer a, b, c;
    k_timer_init(&a, record_expiry, record_stop);
    k_timer_init(&b, record_expiry, record_stop);
    k_timer_init(&c, record_expiry, record_stop);
    a.user_data = (void *)&A;
    b.user_data = (void *)&B;
    c.user_data = (void *)&C;
    const int64_t t0 = k_uptime_ticks();
    // Started in a different order than they expire, so the expected sequence can only come from
    // sorting by time.
    k_timer_start(&c, K_MSEC(7), K_NO_WAIT);
    k_timer_start(&b, K_MSEC(3), K_MSEC(3));
    k_timer_start(&a, K_MSEC(5), K_NO_WAIT);
    sim_clock_advance_ms(10);
    // Ticks after t0, ten to the millisecond: B at 3, 6 and 9 ms, A at 5, C at 7. The next B would
    // come at 12 ms, beyond the 10 ms advanced.
    std::vector<std::pair<char, int64_t>> want = {{'B', 30}, {'A', 50}, {'B', 60}, {'C', 70}, {'B', 90}};
    ASSERT_EQ(g_tlog.fired.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(g_tlog.fired[i].first, want[i].first) << i;
        EXPECT_EQ(g_tlog.fired[i].second - t0, want[i].second) << i;
        EXPECT_TRUE(g_tlog.in_isr[i]) << i;
    }
    EXPECT_FALSE(k_is_in_isr());
    // Expiring does not count as being stopped, not even for the one-shot timers A and C.
    EXPECT_EQ(g_tlog.stops, 0);

    // Stopping a running timer calls its stop function; a one-shot that has
    // expired is not running any more.
    k_timer_stop(&b);
    k_timer_stop(&a);
    EXPECT_EQ(g_tlog.stops, 1);
    sim_clock_advance_ms(10);
    // Had B kept its period, this second stretch would have added expiries at 12, 15 and 18 ms.
    EXPECT_EQ(g_tlog.fired.size(), want.size());

    // A restart replaces the old schedule.
    k_timer_start(&a, K_MSEC(4), K_NO_WAIT);
    k_timer_start(&a, K_MSEC(2), K_NO_WAIT);
    sim_clock_advance_ms(5);
    ASSERT_EQ(g_tlog.fired.size(), want.size() + 1);
    // The two advances of 10 ms make the restart happen at tick 200, so 2 ms later is 220. The
    // replaced schedule would have fired at 240, still within the 5 ms, and the size check rules
    // that out.
    EXPECT_EQ(g_tlog.fired.back().second - t0, 220);
}

TEST_F(SimKernel, TimerExpiryWakesAWaitingThreadInRealtime) {
    sim_clock_set_manual(false);
    // Static so that the expiry lambda can reach it without a capture; a lambda with captures
    // would not convert to the plain function pointer the timer takes.
    static k_sem sem;
    k_sem_init(&sem, 0, 10);
    k_timer t;
    k_timer_init(&t, [](k_timer *) { k_sem_give(&sem); }, nullptr);
    k_timer_start(&t, K_MSEC(1), K_MSEC(1));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(k_sem_take(&sem, K_FOREVER), 0);
    }
    k_timer_stop(&t);
    // A timed wait in realtime lasts at least its time-out.
    const int64_t t0 = k_uptime_ticks();
    k_event ev;
    k_event_init(&ev);
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_MSEC(20)), 0u);
    // 200 ticks are the 20 ms asked for. There is no upper bound, because the host may run this
    // thread later than that.
    EXPECT_GE(k_uptime_ticks() - t0, 200);
}

struct IrqProbe {
    int calls = 0;
    bool in_isr = false;
    k_sem *sem = nullptr;
};
// Counts the call and notes its context; it gives the semaphore only if the test supplied one.
void probe_handler(void *arg) {
    IrqProbe *p = (IrqProbe *)arg;
    p->calls++;
    p->in_isr = k_is_in_isr();
    if (p->sem) {
        k_sem_give(p->sem);
    }
}

constexpr int TEST_IRQ = SIM_IRQ_COUNT - 1;

TEST_F(SimKernel, InterruptsRunAtSwitchPointsUnlessMasked) {
    IrqProbe p;
    sim_irq_connect(TEST_IRQ, probe_handler, &p);
    // Raising an interrupt just makes it pending; the handler runs on a firmware thread at the
    // next switch point.
    sim_irq_raise(TEST_IRQ);
    EXPECT_EQ(p.calls, 0);  // nothing runs between switch points
    sim_switch_point();
    EXPECT_EQ(p.calls, 1);
    EXPECT_TRUE(p.in_isr);
    EXPECT_FALSE(k_is_in_isr());

    // Each key restores the state from before its own lock. Unlocking inner therefore leaves
    // interrupts masked and calls at 1, and the pending interrupt is handled within
    // irq_unlock(outer). Swapping the two keys would break this.
    unsigned int outer = irq_lock();
    unsigned int inner = irq_lock();
    sim_irq_raise(TEST_IRQ);
    sim_switch_point();
    k_event ev;
    k_event_init(&ev);
    k_event_post(&ev, 1);  // a kernel call is a switch point too
    irq_unlock(inner);
    EXPECT_EQ(p.calls, 1);
    irq_unlock(outer);
    EXPECT_EQ(p.calls, 2);

    // The scheduler lock does not mask interrupts.
    k_sched_lock();
    sim_irq_raise(TEST_IRQ);
    sim_switch_point();
    EXPECT_EQ(p.calls, 3);
    k_sched_unlock();
    // Disconnected because the handler's argument points at p, which ends with this test.
    sim_irq_connect(TEST_IRQ, nullptr, nullptr);
}

TEST_F(SimKernel, InterruptFromADeviceThreadWakesAWaitingThread) {
    k_sem sem;
    k_sem_init(&sem, 0, 1);
    IrqProbe p;
    p.sem = &sem;
    sim_irq_connect(TEST_IRQ, probe_handler, &p);
    // A plain host thread, unknown to the scheduler, so its sleep runs in host time although the
    // firmware clock is manual. The delay gives the take below time to block.
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim_irq_raise(TEST_IRQ);
    });
    EXPECT_EQ(k_sem_take(&sem, K_FOREVER), 0);
    device.join();
    EXPECT_EQ(p.calls, 1);
    EXPECT_TRUE(p.in_isr);
    sim_irq_connect(TEST_IRQ, nullptr, nullptr);
}

TEST_F(SimKernel, HigherPriorityThreadPreemptsAtTheNextSwitchPoint) {
    k_sem go;
    k_sem_init(&go, 0, 2);
    std::vector<char> order;
    Helper high(-1, [&] {
        k_sem_take(&go, K_FOREVER);
        order.push_back('H');
    });
    Helper low(3, [&] {
        k_sem_take(&go, K_FOREVER);
        order.push_back('L');
    });
    // `high` ran at once and now waits; `low` has not run yet.
    k_yield();
    // Wakes high, which preempts here and pushes its H before the next line pushes m. The second
    // give finds nobody waiting and stays in the count until low takes it.
    k_sem_give(&go);
    order.push_back('m');
    k_sem_give(&go);
    order.push_back('m');
    high.join();
    low.join();  // `low` runs only now that this thread blocks
    EXPECT_EQ(std::string(order.begin(), order.end()), "Hmm" "L");
}

// Its address and size are known to the test, so the bounds reported by the thread can be compared
// exactly.
alignas(64) char g_test_stack[80 * 1024];

TEST_F(SimKernel, ThreadStackBoundsDescribeTheThreadsOwnStack) {
    char *start = nullptr;
    size_t size = 0, reserved = 0;
    char *local = nullptr;
    // Packs four result addresses into the single argument a thread gets. The lambda picks them
    // out by index, so the order here must match its casts.
    void *out[] = {&start, &size, &reserved, &local};
    k_tid_t t = sim_thread_create_with_stack(
        [](void *arg) {
            void **o = (void **)arg;
            k_thread_stack_bounds((char **)o[0], (size_t *)o[1], (size_t *)o[2]);
            *(char **)o[3] = (char *)__builtin_frame_address(0);
        },
        out, 0, g_test_stack, sizeof(g_test_stack));
    // The results are read after this join, as the thread writes them into locals of this
    // function.
    sim_thread_join(t);
    EXPECT_EQ(start, g_test_stack);
    EXPECT_EQ(size, sizeof(g_test_stack));
    EXPECT_GT(reserved, 0u);
    EXPECT_LT(reserved, size / 2);
    EXPECT_GT(local, start);
    // The thread's frame lies below the reserved part, which is therefore taken from the high end
    // of the stack.
    EXPECT_LT(local, start + size - reserved);
    EXPECT_EQ(sim_thread_priority(k_current_get()), 0);
}

TEST(SimLog, KeepsExactLinesAndTheUnfinishedOne) {
    sim_log_clear();
    printk("Reason: %d\n", 5);
    printk("Current safe mode: %d\n", 9);
    // With no newline the line stays open, so the next printk continues it: the 300 x's end up on
    // the same entry in want.
    printk("Failed to initialize language descriptor (%d)", -5);
    std::string longer(300, 'x');
    printk("%s\n", longer.c_str());
    std::vector<std::string> want = {"Reason: 5", "Current safe mode: 9", "Failed to initialize language descriptor (-5)" + longer};
    EXPECT_EQ(sim_log_lines(), want);
}

TEST(SimLogDeath, AbortIdleAndRebootEndTheProcessVisibly) {
    // In this style the child re-executes the test binary instead of just forking, which suits a
    // process that already has threads. The expected text is matched against the child's stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(os_abort(), ::testing::ExitedWithCode(SIM_EXIT_ABORT), "abort\\(\\)");
    EXPECT_EXIT(
        {
            setenv("TARNWICK_SIM_EXIT_ON_IDLE", "1", 1);
            os_idle_forever();
        },
        ::testing::ExitedWithCode(SIM_EXIT_IDLE_HALT), "halted in the idle loop");
    EXPECT_EXIT(
        {
            sim_saved_word_set(0x1234AB00u);
            sys_reboot(0);
        },
        ::testing::ExitedWithCode(SIM_EXIT_REBOOT_UNAVAILABLE), "saved word 0x1234ab00");
}

// Warm reboot re-executes the program with the same arguments; here the
// program is this test binary, and the arguments select the test below, which
// reports what it was handed.
TEST(SimRebootChild, DISABLED_ReportsTheHandOver) {
    static char *argv[] = {nullptr};
    sim_board_boot(0, argv);
    fprintf(stderr, "saved=0x%08x reboots=%ld\n", (unsigned)sim_saved_word_get(), sim_board_reboot_count());
    fflush(stderr);
    // Leaves at once with a code of its own, without gtest's summary or exit status, so the parent
    // test can tell that this body was reached.
    _exit(42);
}

TEST(SimRebootDeath, SavedWordAndRebootCountSurviveAndTheLoopIsBounded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static char exe[] = "unit_tests";
    static char filter[] = "--gtest_filter=SimRebootChild.*";
    static char disabled[] = "--gtest_also_run_disabled_tests";
    // The arguments for the re-executed program: the filter picks the child test above, and the
    // last flag makes it run despite its DISABLED_ prefix. The count passed along is 3, without
    // the closing null.
    static char *argv[] = {exe, filter, disabled, nullptr};
    // The variable that carries the count is removed first, so a single reboot is reported as
    // reboots=1 together with the saved word.
    EXPECT_EXIT(
        {
            unsetenv("TARNWICK_SIM_REBOOTS");
            sim_board_boot(3, argv);
            sim_saved_word_set(0x1234AB00u);
            sys_reboot(0);
        },
        ::testing::ExitedWithCode(42), "saved=0x1234ab00 reboots=1");
    // Starting from a count of 8, this reboot would be the ninth, which ends the process instead
    // of running the program again.
    EXPECT_EXIT(
        {
            setenv("TARNWICK_SIM_REBOOTS", "8", 1);
            sim_board_boot(3, argv);
            sys_reboot(0);
        },
        ::testing::ExitedWithCode(SIM_EXIT_REBOOT_LIMIT), "rebooted 9 times in a row");
}

TEST(SimOptions, SizesAreDigitsWithAnOptionalK) {
    struct Case {
        const char *text;
        bool ok;
        long value;
    } cases[] = {
        {"0", true, 0},          {"8192", true, 8192},   {"12k", true, 12288}, {"2K", true, 2048},
        {"2147483647", true, 2147483647L},                {"2097152k", false, 0}, {"", false, 0},
        {"k", false, 0},         {"-1", false, 0},       {"+5", false, 0},     {" 5", false, 0},
        {"5 ", false, 0},        {"1.5k", false, 0},     {"12kb", false, 0},   {"0x10", false, 0},
        {"99999999999999", false, 0},
    };
    // The suffix multiplies by 1024, so 12k is 12288. 2097152k would be 2147483648, one more than
    // the largest value accepted here, and is refused instead of wrapping.
    for (const Case &c : cases) {
        long v = -7;
        EXPECT_EQ(sim_parse_size(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The console with pipes standing in for the host's terminal.
class SimConsole : public SimKernel {
protected:
    int host_in[2] = {-1, -1};   // host writes [1], board reads [0]
    int host_out[2] = {-1, -1};  // board writes [1], host reads [0]
    const device *dev = nullptr;
    // Given once for each run of rx_callback, not for each byte, so a take says that something
    // arrived but not how much.
    k_sem got;
    std::vector<uint8_t> received;

    // Empties the FIFO in pieces of up to 16 bytes before it signals, so everything read is in
    // received by the time the waiting thread wakes.
    static void rx_callback(const device *d, void *user) {
        SimConsole *self = (SimConsole *)user;
        EXPECT_TRUE(k_is_in_isr());
        uart_irq_update(d);
        while (uart_irq_rx_ready(d)) {
            uint8_t b[16];
            int n = uart_fifo_read(d, b, sizeof(b));
            self->received.insert(self->received.end(), b, b + n);
        }
        k_sem_give(&self->got);
    }

    void SetUp() override {
        SimKernel::SetUp();
        ASSERT_EQ(pipe(host_in), 0);
        ASSERT_EQ(pipe(host_out), 0);
        // The board gets the read end of one pipe and the write end of the other; the test keeps
        // the opposite ends and plays the host.
        sim_console_start(host_in[0], host_out[1]);
        dev = device_get_binding("cdc_acm_0");
        ASSERT_NE(dev, nullptr);
        k_sem_init(&got, 0, 1000);
        // Reception is not enabled here; each test chooses when to do that, as two of them depend
        // on it being off at first.
        ASSERT_EQ(uart_irq_callback_user_data_set(dev, rx_callback, this), 0);
    }
    void TearDown() override {
        // The console is stopped before its descriptors are closed, so it no longer uses them at
        // that point.
        sim_console_stop();
        for (int fd : {host_in[0], host_in[1], host_out[0], host_out[1]}) {
            // -1 marks an end that was never opened or that the test has already closed.
            if (fd >= 0) {
                close(fd);
            }
        }
        SimKernel::TearDown();
    }
    // Waits for at least n bytes in total, counting those from earlier calls. Checking the size in
    // a loop copes with one signal for many bytes and with signals left over.
    void receive(size_t n) {
        while (received.size() < n) {
            ASSERT_EQ(k_sem_take(&got, K_FOREVER), 0);
        }
    }
    // Polls in host time for up to about 10 s, 1000 times 10 ms, for conditions that no semaphore
    // announces. The last evaluation decides the result.
    static bool eventually(const std::function<bool()> &cond) {
        for (int i = 0; i < 1000 && !cond(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }
};

TEST_F(SimConsole, HostBytesArriveInOrderWithBackPressureNotLoss) {
    EXPECT_EQ(device_get_binding("uart@nowhere"), nullptr);
    std::string data;
    for (int i = 0; i < 200; i++) {
        data.push_back((char)(i == 50 ? 3 : 'A' + i % 26));  // no wanted byte: Ctrl-C is just a byte
    }
    ASSERT_EQ(write(host_in[1], data.data(), data.size()), (ssize_t)data.size());
    // With reception off the FIFO fills up and the rest stays with the host.
    ASSERT_TRUE(eventually([] { return sim_console_fifo_level() == SIM_CONSOLE_FIFO_SIZE; }));
    int left = 0;
    ASSERT_EQ(ioctl(host_in[0], FIONREAD, &left), 0);
    // Of the 200 bytes written, those beyond the FIFO's size are still in the pipe, so nothing was
    // taken from the host that could not be stored.
    EXPECT_EQ(left, 200 - SIM_CONSOLE_FIFO_SIZE);
    EXPECT_TRUE(received.empty());

    uart_irq_rx_enable(dev);
    receive(data.size());
    EXPECT_EQ(std::string(received.begin(), received.end()), data);
}

TEST_F(SimConsole, AnInterruptCharacterGetsThroughWhileReceptionIsOff) {
    std::string data(100, 'x');
    data[30] = 3;
    data[40] = 3;
    // Set before the write, so the bytes are already checked against the wanted character as they
    // come in.
    uart_irq_rx_wanted_char_set(dev, 3);
    ASSERT_EQ(write(host_in[1], data.data(), data.size()), (ssize_t)data.size());
    // Each Ctrl-C in turn moves to the head, what was before it goes, and
    // only the Ctrl-C bytes are handed out.
    receive(2);
    EXPECT_EQ(received, (std::vector<uint8_t>{3, 3}));
    // Then reception on: the rest, in order.
    uart_irq_rx_enable(dev);
    // The 30 x's before the first 3 and the 9 between the two are dropped. With both 3s that makes
    // 41 of the 100 bytes, leaving 59.
    receive(2 + 59);
    EXPECT_EQ(std::string(received.begin() + 2, received.end()), std::string(59, 'x'));
}

TEST_F(SimConsole, OutputReachesTheHostAndHostEofIsRecorded) {
    for (char c : std::string("ok\r\n")) {
        uart_poll_out(dev, (unsigned char)c);
    }
    char buf[8] = {};
    // A single read expects all four bytes, so the output must have reached the pipe by the time
    // uart_poll_out returns. The zeroed buffer ends the string.
    ASSERT_EQ(read(host_out[0], buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "ok\r\n");

    uart_irq_rx_enable(dev);
    ASSERT_EQ(write(host_in[1], "z", 1), 1);
    receive(1);
    EXPECT_FALSE(sim_console_host_gone());
    close(host_in[1]);
    // Keeps TearDown from closing the same descriptor number a second time.
    host_in[1] = -1;
    EXPECT_TRUE(eventually([] { return sim_console_host_gone(); }));
    // The board goes on: output to a host that still reads keeps working.
    uart_poll_out(dev, 'x');
    ASSERT_EQ(read(host_out[0], buf, 1), 1);
    EXPECT_EQ(buf[0], 'x');
}

}  // namespace
