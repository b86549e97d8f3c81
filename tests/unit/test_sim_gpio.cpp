// The simulated GPIO controller and the quadrature decoder.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "os/gpio.h"
#include "os/kernel.h"
#include "os/uart.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"
#include "simboard/sim_gpio.h"
#include "simboard/sim_kernel.h"

namespace {

// Exercises the simulated GPIO port through the driver calls firmware uses, with sim_gpio_drive
// standing for the outside world and sim_gpio_pin showing the resulting pad. Every SimGpio test
// starts from a fresh kernel and a reset controller, because they all share the one port. In the
// interrupt tests an edge travels from a host thread's drive, through a switch point on the test
// thread, to record, which notes the pin mask and the level it reads back. The Quadrature tests
// need neither kernel nor port: they feed pin states straight into the decoder's step function and
// check its counters.
const device *port = &os_gpio_port0;

class SimGpio : public ::testing::Test {
protected:
    void SetUp() override {
        sim_kernel_init_for_test();
        sim_gpio_reset_for_test();
    }
    void TearDown() override { sim_gpio_reset_for_test(); }
};

// One row of the pad's truth table: flags, latch and external go in, level and contention are
// expected back. Both external and level may be 0, 1 or SIM_LEVEL_FLOAT.
struct LevelCase {
    gpio_flags_t flags;
    bool latch;
    int8_t external;
    int8_t level;
    // True where the pin itself drives one level while the outside drives the other; an open-drain
    // pin with its latch set drives nothing, so it cannot conflict.
    bool contention;
};

TEST_F(SimGpio, PadLevelFollowsDriverPullsAndTheOutside) {
    const int8_t F = SIM_LEVEL_FLOAT;
    const LevelCase cases[] = {
        {GPIO_INPUT, false, F, F, false},
        {GPIO_INPUT, false, 0, 0, false},
        {GPIO_INPUT, false, 1, 1, false},
        {GPIO_INPUT | GPIO_PULL_UP, false, F, 1, false},
        {GPIO_INPUT | GPIO_PULL_UP, false, 0, 0, false},
        {GPIO_INPUT | GPIO_PULL_DOWN, false, F, 0, false},
        {GPIO_INPUT | GPIO_PULL_DOWN, false, 1, 1, false},
        {GPIO_OUTPUT, true, F, 1, false},
        {GPIO_OUTPUT, false, F, 0, false},
        {GPIO_OUTPUT, true, 0, 1, true},
        {GPIO_OUTPUT, false, 0, 0, false},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, true, F, F, false},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, true, 0, 0, false},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, true, 1, 1, false},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, false, 1, 0, true},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, true, F, 1, false},
    };
    for (const LevelCase &c : cases) {
        // All rows use pin 9, so the latch, flags and outside drive of the row before must not
        // carry over.
        sim_gpio_reset_for_test();
        const gpio_pin_t pin = 9;
        // The latch is written while the pin is not yet an output, so the row's level is already
        // in place when the flags take effect.
        ASSERT_EQ(0, c.latch ? gpio_port_set_bits(port, 1u << pin) : gpio_port_clear_bits(port, 1u << pin));
        ASSERT_EQ(0, gpio_pin_configure(port, pin, c.flags));
        sim_gpio_drive(pin, c.external);
        sim_gpio_pin_info info = sim_gpio_pin(pin);
        EXPECT_EQ(c.level, info.level) << "flags " << std::hex << c.flags << " latch " << c.latch << " ext "
                                       << (int)c.external;
        EXPECT_EQ(c.contention, info.contention) << "flags " << std::hex << c.flags;
        gpio_port_value_t v = 0;
        ASSERT_EQ(0, gpio_port_get(port, &v));
        // Floating reads low.
        EXPECT_EQ(c.level == 1, ((v >> pin) & 1) != 0);
    }
}

TEST_F(SimGpio, ActiveLowInvertsSetsAndReads) {
    ASSERT_EQ(0, gpio_pin_configure(port, 4, GPIO_OUTPUT | GPIO_ACTIVE_LOW));
    // For an active-low pin a set bit means active, so the pad goes to 0. The port read inverts
    // once more, so bit 4 still reads back as 1.
    gpio_port_set_bits(port, 1u << 4);
    EXPECT_EQ(0, sim_gpio_pin(4).level);
    gpio_port_value_t v = 0;
    gpio_port_get(port, &v);
    EXPECT_TRUE(v & (1u << 4));
}

TEST_F(SimGpio, BadArgumentsAndAControllerThatIsNotReady) {
    EXPECT_EQ(-KY_OS_EINVAL, gpio_pin_configure(port, 30, GPIO_INPUT));
    // Asking for both pulls is refused with a different error than the pin number above, which
    // lies outside the port.
    EXPECT_EQ(-KY_OS_ENOTSUP, gpio_pin_configure(port, 1, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN));
    EXPECT_EQ(port, device_get_binding("gpio-port@0"));
    EXPECT_TRUE(device_is_ready(port));
    // Readiness is separate from being found by name: while it is off, configuring, reading and
    // setting all return -KY_OS_ENODEV, and turning it on again is enough for configuring to
    // succeed.
    sim_gpio_set_ready(false);
    EXPECT_FALSE(device_is_ready(port));
    EXPECT_EQ(-KY_OS_ENODEV, gpio_pin_configure(port, 1, GPIO_INPUT));
    gpio_port_value_t v;
    EXPECT_EQ(-KY_OS_ENODEV, gpio_port_get(port, &v));
    EXPECT_EQ(-KY_OS_ENODEV, gpio_port_set_bits(port, 1));
    sim_gpio_set_ready(true);
    EXPECT_EQ(0, gpio_pin_configure(port, 1, GPIO_INPUT));
}

struct Recorder {
    // Has to stay the first member: record receives just this pointer and casts it back to the
    // Recorder around it.
    gpio_callback cb;
    std::vector<uint32_t> seen;
    std::vector<int> levels;
    int pin = 0;
};

void record(const device *, gpio_callback *cb, gpio_port_pins_t pins) {
    Recorder *r = reinterpret_cast<Recorder *>(cb);
    EXPECT_TRUE(k_is_in_isr());
    gpio_port_value_t v = 0;
    gpio_port_get(&os_gpio_port0, &v);
    r->seen.push_back(pins);
    r->levels.push_back((v >> r->pin) & 1);
}

// Drives a pin from a host thread, then lets the test's firmware thread take
// the interrupt.
void drive_from_host(int pin, int8_t level) {
    std::thread t([&] { sim_gpio_drive(pin, level); });
    // Joining first means the drive is complete before the switch point, so the edge is already
    // pending when the interrupt gets its chance to run.
    t.join();
    sim_switch_point();
}

TEST_F(SimGpio, EdgesReachTheCallbacksInInterruptContext) {
    Recorder r;
    r.pin = 7;
    gpio_init_callback(&r.cb, record, 1u << 7);
    ASSERT_EQ(0, gpio_add_callback(port, &r.cb));
    ASSERT_EQ(0, gpio_add_callback(port, &r.cb));  // added twice: listed once
    // The pull-up rests the pin at 1 before edges are enabled, which makes the first drive to 0 a
    // real falling edge.
    ASSERT_EQ(0, gpio_pin_configure(port, 7, GPIO_INPUT | GPIO_PULL_UP));
    ASSERT_EQ(0, gpio_pin_interrupt_configure(port, 7, GPIO_INT_EDGE_BOTH));

    drive_from_host(7, 0);
    drive_from_host(7, SIM_LEVEL_FLOAT);  // back up through the pull-up
    drive_from_host(7, 1);                // no change: no edge
    // Two entries for two edges also confirm the double add: a callback listed twice would have
    // left four.
    EXPECT_EQ((std::vector<uint32_t>{1u << 7, 1u << 7}), r.seen);
    EXPECT_EQ((std::vector<int>{0, 1}), r.levels);
    EXPECT_TRUE(sim_gpio_wait_delivered(100));

    // Falling edges only.
    r.seen.clear();
    // The pin was left at 1, so the drives to 0 and 1 make one falling and one rising edge, of
    // which the first alone is recorded.
    ASSERT_EQ(0, gpio_pin_interrupt_configure(port, 7, GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0));
    drive_from_host(7, 0);
    drive_from_host(7, 1);
    EXPECT_EQ(1u, r.seen.size());

    // Edges on pins the callback does not listen to, and after removal or
    // with interrupts off, reach nobody.
    r.seen.clear();
    ASSERT_EQ(0, gpio_pin_configure(port, 8, GPIO_INPUT));
    // Edges are enabled on pin 8 too, so it is the callback's mask, 1u << 7, that keeps this one
    // out of seen.
    ASSERT_EQ(0, gpio_pin_interrupt_configure(port, 8, GPIO_INT_EDGE_BOTH));
    drive_from_host(8, 1);
    ASSERT_EQ(0, gpio_pin_interrupt_configure(port, 7, GPIO_INT_DISABLE));
    drive_from_host(7, 0);
    // Interrupts go back on before the removal, so that the last drive tests the missing callback
    // and not a disabled pin.
    ASSERT_EQ(0, gpio_pin_interrupt_configure(port, 7, GPIO_INT_EDGE_BOTH));
    ASSERT_EQ(0, gpio_remove_callback(port, &r.cb));
    // Removing a callback that is no longer listed is an error, whereas adding one twice is not.
    EXPECT_EQ(-KY_OS_EINVAL, gpio_remove_callback(port, &r.cb));
    drive_from_host(7, 1);
    EXPECT_TRUE(r.seen.empty());
}

TEST_F(SimGpio, EdgesWaitWhileInterruptsAreMasked) {
    Recorder r;
    r.pin = 3;
    gpio_init_callback(&r.cb, record, 1u << 3);
    gpio_add_callback(port, &r.cb);
    gpio_pin_configure(port, 3, GPIO_INPUT | GPIO_PULL_DOWN);
    gpio_pin_interrupt_configure(port, 3, GPIO_INT_EDGE_BOTH);
    // The lock holds back delivery, not the edges: drive_from_host passes its switch points
    // without a call to record, and both edges stay pending until irq_unlock.
    unsigned key = irq_lock();
    drive_from_host(3, 1);
    drive_from_host(3, 0);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_FALSE(sim_gpio_wait_delivered(10));
    irq_unlock(key);
    sim_switch_point();
    // Both edges, in order, each handled on its own.
    EXPECT_EQ(2u, r.seen.size());
    EXPECT_TRUE(sim_gpio_wait_delivered(100));
    gpio_remove_callback(port, &r.cb);
}

TEST_F(SimGpio, TraceRecordsEveryLevelChangeInOrder) {
    int64_t t0 = k_uptime_ticks();
    gpio_pin_configure(port, 13, GPIO_OUTPUT);  // floating -> low
    gpio_port_set_bits(port, 1u << 13);
    gpio_port_set_bits(port, 1u << 13);  // no change
    gpio_port_clear_bits(port, 1u << 13);
    gpio_pin_configure(port, 13, GPIO_INPUT);  // released: floating
    sim_gpio_drive(5, 1);
    // The mask leaves out the event on pin 5. The second argument is a starting tick; 0 takes the
    // whole trace.
    std::vector<sim_gpio_event> led = sim_gpio_trace(1u << 13, 0);
    ASSERT_EQ(4u, led.size());
    const int8_t want[] = {0, 1, 0, SIM_LEVEL_FLOAT};
    for (size_t i = 0; i < led.size(); i++) {
        EXPECT_EQ(13, led[i].pin);
        EXPECT_EQ(want[i], led[i].level);
        EXPECT_GE(led[i].ticks, t0);
        if (i > 0) {
            // Equal ticks are allowed, since several changes can fall within one tick.
            EXPECT_GE(led[i].ticks, led[i - 1].ticks);
        }
    }
    EXPECT_EQ(5u, sim_gpio_trace(0x3FFFFFFF, 0).size());
    EXPECT_TRUE(sim_gpio_trace(1u << 13, led.back().ticks + 1).empty());
    sim_gpio_trace_clear();
    EXPECT_TRUE(sim_gpio_trace(0x3FFFFFFF, 0).empty());
}

// ---- The quadrature decoder ----

rotaryio_incrementalencoder_obj_t encoder_at(uint8_t state, int8_t divisor) {
    rotaryio_incrementalencoder_obj_t e = {};
    e.state = state;
    e.divisor = divisor;
    return e;
}

void feed(rotaryio_incrementalencoder_obj_t *e, const std::vector<uint8_t> &states) {
    for (uint8_t s : states) {
        shared_module_rotaryio_incrementalencoder_step(e, s);
    }
}

TEST(Quadrature, DetentsCountWithEachDivisorBothWays) {
    // Forward from the resting state 3: 1, 0, 2, 3.
    const std::vector<uint8_t> fwd = {1, 0, 2, 3};
    // The same ring walked the other way. Neighbouring states differ in one bit in both sequences,
    // as the two pins of a quadrature pair change in turn.
    const std::vector<uint8_t> back = {2, 0, 1, 3};
    // One pass through seq is four steps, so position is turns * 4 / divisor, negative for back:
    // three turns back with divisor 2 are 12 / 2, giving -6.
    struct Case {
        int8_t divisor;
        const std::vector<uint8_t> *seq;
        int turns;
        ky_int_t position;
    } cases[] = {
        {4, &fwd, 1, 1}, {4, &fwd, 3, 3}, {4, &back, 2, -2}, {2, &fwd, 1, 2},
        {2, &back, 3, -6}, {1, &fwd, 1, 4}, {1, &back, 1, -4},
    };
    for (const Case &c : cases) {
        rotaryio_incrementalencoder_obj_t e = encoder_at(3, c.divisor);
        for (int i = 0; i < c.turns; i++) {
            feed(&e, *c.seq);
        }
        EXPECT_EQ(c.position, e.position) << "divisor " << (int)c.divisor << " turns " << c.turns;
        // Whole turns divide evenly by each divisor used, so no partial count may be left over.
        EXPECT_EQ(0, e.sub_count);
        EXPECT_EQ(3, e.state);
    }
}

TEST(Quadrature, BouncesAndJumpsDoNotCount) {
    rotaryio_incrementalencoder_obj_t e = encoder_at(3, 4);
    // Contact bounce: back and forth over one edge.
    feed(&e, {1, 3, 1, 3, 1, 3});
    EXPECT_EQ(0, e.position);
    EXPECT_EQ(0, e.sub_count);
    // A jump over a state (both pins changed at once) has no direction.
    feed(&e, {0, 3});
    EXPECT_EQ(0, e.position);
    EXPECT_EQ(0, e.sub_count);
    // Three quarters forward, then back: nothing counted.
    feed(&e, {1, 0, 2, 0, 1, 3});
    // Three steps out stay one short of the divisor 4, and three steps back undo them.
    EXPECT_EQ(0, e.position);
    // A repeated state is no step.
    feed(&e, {3, 3, 1, 1, 0, 0, 2, 2, 3});
    // Without the repeats the states are 1, 0, 2, 3: one forward turn, which is one count at
    // divisor 4.
    EXPECT_EQ(1, e.position);
}

}  // namespace
