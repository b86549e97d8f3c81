// The supervisor tick, the time base, delays, auto-reload and interrupt
// nesting, on the simulated kernel's manual clock.
#include <gtest/gtest.h>

#include <stdint.h>
#include <atomic>
#include <thread>

#include "py/kyhal.h"
#include "py/kystate.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "simboard/sim_kernel.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

namespace {

ky_obj_t reload_exception() {
    return KY_OBJ_FROM_PTR(&KY_STATE_VM(ky_reload_exception));
}

ky_obj_t kbd_exception() {
    return KY_OBJ_FROM_PTR(&KY_STATE_VM(ky_kbd_exception));
}

class SupervisorTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_kernel_init_for_test();
        sim_clock_set_manual(true);
        saved_priority_ = sim_thread_priority(k_current_get());
        port_init();
        // Start on a whole second, where the 1024 Hz time base and the
        // millisecond count agree exactly.
        int64_t now = k_uptime_ticks();
        sim_clock_advance_ticks((KY_OS_TICKS_PER_SEC - now % KY_OS_TICKS_PER_SEC) % KY_OS_TICKS_PER_SEC);
        background_callback_run_all();
        KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    }
    void TearDown() override {
        KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
        autoreload_disable();
        background_callback_run_all();
        k_thread_priority_set(k_current_get(), saved_priority_);
        sim_clock_set_manual(false);
    }
    int saved_priority_ = 0;
    // Advances the clock and reports whether a background tick got queued.
    static bool tick_ran_during(uint64_t ms) {
        background_callback_run_all();
        sim_clock_advance_ms(ms);
        bool ran = background_callback_pending();
        background_callback_run_all();
        return ran;
    }
};

// ---- Tick --------------------------------------------------------------

TEST_F(SupervisorTimeTest, TickRunsWhileAnyUserHasItEnabled) {
    EXPECT_FALSE(tick_ran_during(5));
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_TRUE(tick_ran_during(2));
    supervisor_disable_tick();
    EXPECT_TRUE(tick_ran_during(2));
    supervisor_disable_tick();
    EXPECT_FALSE(tick_ran_during(5));
    // A surplus disable does not drive the count below zero: one enable
    // still starts the timer and one disable stops it.
    supervisor_disable_tick();
    supervisor_enable_tick();
    EXPECT_TRUE(tick_ran_during(2));
    supervisor_disable_tick();
    EXPECT_FALSE(tick_ran_during(5));
}

TEST_F(SupervisorTimeTest, TickTimerFirstFiresAfterOneMillisecond) {
    supervisor_enable_tick();
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
    sim_clock_advance_ms(1);
    EXPECT_TRUE(background_callback_pending());
    supervisor_disable_tick();
    background_callback_run_all();
}

// ---- Time base ------------------------------------------------------------

TEST_F(SupervisorTimeTest, TimeBaseIn1024thsAndMilliseconds) {
    uint64_t ms0 = supervisor_ticks_ms64();
    uint8_t sub = 0xff;
    uint64_t t0 = port_get_raw_ticks(&sub);
    sim_clock_advance_ms(1000);
    EXPECT_EQ(port_get_raw_ticks(&sub) - t0, 1024u);
    EXPECT_EQ(sub, 0u);
    EXPECT_EQ(supervisor_ticks_ms64() - ms0, 1000u);
    // One OS tick is 3.2768 units of 1/32768 s: sub-ticks only.
    sim_clock_advance_ticks(1);
    EXPECT_EQ(port_get_raw_ticks(&sub) - t0, 1024u);
    EXPECT_EQ(sub, 3u);
    // Ten days: far past where 32-bit intermediate products overflow.
    sim_clock_advance_ms(864000000ll);
    EXPECT_EQ(supervisor_ticks_ms64() - ms0, 864001000u);  // the OS tick above is below 1 ms
    EXPECT_EQ(supervisor_ticks_ms32(), (uint32_t)supervisor_ticks_ms64());
}

// ---- Delays -----------------------------------------------------------------

// A callback that moves the clock forward each time it runs and queues itself
// again, standing in for time passing while the delay sleeps.
background_callback_t g_clock_cb;
uint64_t g_step_ms;
uint64_t g_interrupt_at_ms;  // 0: never
int g_clock_runs;

void advance_clock(void *data) {
    (void)data;
    g_clock_runs++;
    sim_clock_advance_ms(g_step_ms);
    if (g_interrupt_at_ms != 0 && supervisor_ticks_ms64() >= g_interrupt_at_ms) {
        KY_STATE_THREAD(ky_pending_exception) = kbd_exception();
        return;
    }
    background_callback_add_core(&g_clock_cb);
}

void start_clock_steps(uint64_t step_ms, uint64_t interrupt_at_ms) {
    g_step_ms = step_ms;
    g_interrupt_at_ms = interrupt_at_ms;
    g_clock_runs = 0;
    background_callback_add(&g_clock_cb, advance_clock, nullptr);
}

void stop_clock_steps() {
    g_clock_cb.fun = nullptr;
    background_callback_run_all();
}

TEST_F(SupervisorTimeTest, DelayEndsEarlyWhenAnExceptionBecomesPending) {
    uint64_t start = supervisor_ticks_ms64();
    start_clock_steps(10, start + 50);
    ky_hal_delay_ms(10000);
    uint64_t elapsed = supervisor_ticks_ms64() - start;
    EXPECT_TRUE(ky_hal_is_interrupted());
    EXPECT_GE(elapsed, 50u);
    EXPECT_LT(elapsed, 70u);
    stop_clock_steps();
    // Already pending: the delay returns at once without sleeping.
    uint64_t before = supervisor_ticks_ms64();
    ky_hal_delay_ms(1000);
    EXPECT_EQ(supervisor_ticks_ms64(), before);
}

TEST_F(SupervisorTimeTest, LongDelayUsesA64BitDeadline) {
    // 200 s: ms × 32768 no longer fits in 32 bits.
    uint64_t start = supervisor_ticks_ms64();
    start_clock_steps(1000, 0);
    ky_hal_delay_ms(200000);
    uint64_t elapsed = supervisor_ticks_ms64() - start;
    stop_clock_steps();
    // (The millisecond count trails the 1024 Hz time base by up to 1 ms.)
    EXPECT_GE(elapsed, 199999u);
    EXPECT_LE(elapsed, 201000u);
    EXPECT_FALSE(ky_hal_is_interrupted());
}

// A spare interrupt source standing in for the console's receive interrupt.
constexpr int TEST_IRQ = SIM_IRQ_COUNT - 1;
std::atomic<int> g_irq_runs;
bool g_irq_schedules_ctrl_c;

void test_irq_handler(void *arg) {
    (void)arg;
    g_irq_runs++;
    if (g_irq_schedules_ctrl_c) {
        ky_sched_keyboard_interrupt();
    } else {
        port_wake_main_task();
    }
}

TEST_F(SupervisorTimeTest, KeyboardInterruptFromAnInterruptWakesASleep) {
    sim_irq_connect(TEST_IRQ, test_irq_handler, nullptr);
    g_irq_schedules_ctrl_c = true;
    g_irq_runs = 0;
    // Nothing advances the clock: only the wake-up can end this sleep.
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim_irq_raise(TEST_IRQ);
    });
    ky_hal_delay_ms(10000);
    device.join();
    EXPECT_EQ(g_irq_runs.load(), 1);
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), kbd_exception());
    g_irq_schedules_ctrl_c = false;
}

TEST_F(SupervisorTimeTest, WakeUpJustBeforeTheIdleWaitIsNotLost) {
    sim_irq_connect(TEST_IRQ, test_irq_handler, nullptr);
    g_irq_schedules_ctrl_c = false;
    g_irq_runs = 0;
    // A rescue, in case the wait sleeps in spite of the wake-up.
    std::thread rescue([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim_irq_raise(TEST_IRQ);
    });
    // Work arrives after the caller last looked for it but before it idles.
    port_wake_main_task();
    port_idle_until_interrupt();
    EXPECT_EQ(g_irq_runs.load(), 0);
    rescue.join();
    k_yield();
    EXPECT_EQ(g_irq_runs.load(), 1);
}

// ---- Auto-reload --------------------------------------------------------------

class AutoreloadTest : public SupervisorTimeTest {
protected:
    void SetUp() override {
        SupervisorTimeTest::SetUp();
        // Keep clear of time 0, which has a test of its own.
        sim_clock_advance_ms(5000);
        autoreload_enable();
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
};

TEST_F(AutoreloadTest, ThreeWritesReloadOnce750MsAfterTheLast) {
    autoreload_trigger();
    // The first trigger stops the running program at once.
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), reload_exception());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_TRUE(autoreload_pending());
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    for (int i = 0; i < 2; i++) {
        sim_clock_advance_ms(300);
        EXPECT_FALSE(autoreload_ready());
        autoreload_trigger();
    }
    // Later triggers only extend the wait.
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), KY_OBJ_NULL);
    // Milliseconds come from the 1024 Hz time base, so "more than 750 ms"
    // shows between 751 and 752 ms of real time.
    sim_clock_advance_ms(750);
    EXPECT_FALSE(autoreload_ready());
    sim_clock_advance_ms(2);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(AutoreloadTest, SuspendedOrDisabledTriggersAreIgnored) {
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    EXPECT_FALSE(autoreload_pending());

    autoreload_disable();
    EXPECT_FALSE(autoreload_is_enabled());
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), KY_OBJ_NULL);
    autoreload_enable();

    // A suspension that starts after the trigger holds the restart back.
    autoreload_trigger();
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    sim_clock_advance_ms(2000);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(AutoreloadTest, QuietTimeSpansTheWrapOfThe32BitClock) {
    // Move the clock to 100 ms before the 32-bit millisecond wrap.
    uint32_t now = supervisor_ticks_ms32();
    sim_clock_advance_ms((int64_t)(uint32_t)(0u - 100u - now));
    ASSERT_GE(supervisor_ticks_ms32(), 0xFFFFFFFFu - 101u);
    autoreload_trigger();
    sim_clock_advance_ms(750);
    EXPECT_LT(supervisor_ticks_ms32(), 1000u);
    EXPECT_FALSE(autoreload_ready());
    sim_clock_advance_ms(2);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(AutoreloadTest, TriggerAtTimeZeroIsStillATrigger) {
    // Move the clock to where the 32-bit millisecond count reads 0: close to
    // it in whole milliseconds, then in OS ticks.
    uint32_t now = supervisor_ticks_ms32();
    sim_clock_advance_ms((int64_t)(uint32_t)(0u - now) - 3);
    for (int i = 0; i < 100 && supervisor_ticks_ms32() != 0; i++) {
        sim_clock_advance_ticks(1);
    }
    ASSERT_EQ(supervisor_ticks_ms32(), 0u);
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    // The second trigger sees the first one: no second reload request.
    autoreload_trigger();
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), KY_OBJ_NULL);
    sim_clock_advance_ms(753);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(AutoreloadTest, TriggerBetweenReadyAndResetIsKept) {
    autoreload_trigger();
    sim_clock_advance_ms(800);
    ASSERT_TRUE(autoreload_ready());
    // The host writes again before the main loop resets the trigger.
    autoreload_trigger();
    autoreload_reset();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    sim_clock_advance_ms(752);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());

    // The one-step form.
    autoreload_trigger();
    EXPECT_FALSE(autoreload_take_ready());
    sim_clock_advance_ms(752);
    EXPECT_TRUE(autoreload_take_ready());
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(AutoreloadTest, ReloadInitiateRequestsAReloadWithItsReason) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), reload_exception());
    // A sleep in progress ends at once.
    uint64_t before = supervisor_ticks_ms64();
    ky_hal_delay_ms(5000);
    EXPECT_EQ(supervisor_ticks_ms64(), before);
}

// ---- Interrupt nesting -----------------------------------------------------

TEST(InterruptNesting, OnlyTheOutermostEnableUnmasks) {
    sim_kernel_init_for_test();
    sim_irq_connect(TEST_IRQ, test_irq_handler, nullptr);
    g_irq_schedules_ctrl_c = false;
    g_irq_runs = 0;
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    sim_irq_raise(TEST_IRQ);
    k_yield();
    EXPECT_EQ(g_irq_runs.load(), 0);
    common_hal_mcu_enable_interrupts();
    k_yield();
    EXPECT_EQ(g_irq_runs.load(), 0);
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(g_irq_runs.load(), 1);
}

TEST(InterruptNestingDeathTest, UnbalancedEnableResetsIntoSafeMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a test process the reset ends the process instead of rebooting.
    EXPECT_EXIT(common_hal_mcu_enable_interrupts(), ::testing::ExitedWithCode(SIM_EXIT_REBOOT_UNAVAILABLE),
                "warm reboot requested");
}

}  // namespace
