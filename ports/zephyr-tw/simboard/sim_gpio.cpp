// The simulated GPIO controller. One host mutex guards the pin records, the
// edge queue and the trace; firmware calls and host drives both take it
// briefly. The firmware's callback list is touched only on the simulated CPU
// (thread or interrupt context), as the driver's list would be.
#include "simboard/sim_gpio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "os/gpio.h"
#include "os/kernel.h"
#include "simboard/sim_device.h"
#include "simboard/sim_kernel.h"

namespace {

// Models a bank of pins whose levels follow from their configuration, output latch and outside
// drive. Firmware calls and host drives change one of these inputs and then call update_locked,
// which traces a level change, queues a wanted edge and tells the caller whether to raise the
// interrupt. The caller raises it after releasing the mutex. gpio_isr then drains the queue and
// runs the callbacks without the mutex, so that a handler can itself call the GPIO functions.
constexpr uint32_t ALL_PINS = (1u << SIM_GPIO_PIN_COUNT) - 1;
constexpr size_t TRACE_SIZE = 8192;
constexpr size_t EDGE_QUEUE_SIZE = 256;
const char ENV_GPIO_DRIVES[] = "TARNWICK_SIM_GPIO_DRIVES";

struct Pin {
    uint32_t flags = 0;
    uint32_t irq_mode = 0;
    // Physical level: set_physical has already applied GPIO_ACTIVE_LOW when it stores this.
    bool latch = false;
    int8_t external = SIM_LEVEL_FLOAT;
    int8_t level = SIM_LEVEL_FLOAT;
};

struct Controller {
    std::mutex mx;
    std::condition_variable delivered;
    Pin pins[SIM_GPIO_PIN_COUNT];
    bool ready = true;
    // Edges waiting for the interrupt handler: one pin mask per edge.
    uint32_t edges[EDGE_QUEUE_SIZE];
    size_t edge_head = 0;
    size_t edge_count = 0;
    // True while an edge taken off the queue may still be in its callbacks; an empty queue alone
    // does not mean that delivery has finished.
    bool dispatching = false;
    // The trace, a ring of the latest changes.
    sim_gpio_event trace[TRACE_SIZE];
    // The slot the next event goes into; the oldest event lies trace_count slots behind it.
    size_t trace_next = 0;
    size_t trace_count = 0;
    bool drives_loaded = false;
};

Controller g_gpio;

// Guarded by the CPU token.
gpio_callback *g_callbacks = nullptr;
bool g_irq_connected = false;

bool is_output(const Pin &p) { return (p.flags & GPIO_OUTPUT) != 0; }
// Compares with the whole mask, so a pin with only some of its bits set does not count as open
// drain.
bool is_open_drain(const Pin &p) { return (p.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN; }

// An open-drain output with its latch high lets go of the pad, leaving the level to the outside
// drive or the pulls.
bool chip_drives(const Pin &p) { return is_output(p) && (!is_open_drain(p) || !p.latch); }

// The order of the tests is the order of strength: chip, outside, pull, floating. An open-drain
// output with latch high and a pull-up reads low while the outside drives 0, and high again once
// that drive is released.
int8_t compute_level(const Pin &p) {
    if (chip_drives(p)) {
        // The chip's driver wins over whatever the outside does.
        return p.latch ? SIM_LEVEL_HIGH : SIM_LEVEL_LOW;
    }
    if (p.external != SIM_LEVEL_FLOAT) {
        return p.external;
    }
    if (p.flags & GPIO_PULL_UP) {
        return SIM_LEVEL_HIGH;
    }
    if (p.flags & GPIO_PULL_DOWN) {
        return SIM_LEVEL_LOW;
    }
    return SIM_LEVEL_FLOAT;
}

// Needs both the enable and the edge flag, so a level-triggered configuration never queues
// anything. A mode may select both directions.
bool edge_wanted(uint32_t mode, bool rising) {
    if (!(mode & GPIO_INT_ENABLE) || !(mode & GPIO_INT_EDGE)) {
        return false;
    }
    return rising ? (mode & GPIO_INT_HIGH_1) != 0 : (mode & GPIO_INT_LOW_0) != 0;
}

// Reads of a floating pin give low.
bool reads_high(int8_t level) { return level == SIM_LEVEL_HIGH; }

// Recomputes one pin's level with the lock held; records a change and queues
// an edge. Returns true when the interrupt must be raised.
bool update_locked(Controller &c, int n) {
    Pin &p = c.pins[n];
    int8_t level = compute_level(p);
    if (level == p.level) {
        return false;
    }
    // Floating and low both read as low, so a move between them is traced but makes no edge.
    bool was_high = reads_high(p.level);
    p.level = level;
    sim_gpio_event &e = c.trace[c.trace_next];
    e.ticks = k_uptime_ticks();
    e.pin = (uint8_t)n;
    e.level = level;
    c.trace_next = (c.trace_next + 1) % TRACE_SIZE;
    if (c.trace_count < TRACE_SIZE) {
        c.trace_count++;
    }
    bool high = reads_high(level);
    if (high == was_high || !edge_wanted(p.irq_mode, high)) {
        return false;
    }
    if (c.edge_count < EDGE_QUEUE_SIZE) {
        // The first free slot lies edge_count past the head, wrapping at the end: with head 250
        // and 10 edges queued, the new one goes to slot 260 % 256 = 4.
        c.edges[(c.edge_head + c.edge_count) % EDGE_QUEUE_SIZE] = 1u << n;
        c.edge_count++;
    } else {
        // A full queue merges the edge into the newest entry, as a pending
        // bit would on the chip.
        c.edges[(c.edge_head + c.edge_count - 1) % EDGE_QUEUE_SIZE] |= 1u << n;
    }
    return true;
}

// Takes over the outside world's drives from before a warm reboot.
void load_drives_locked(Controller &c) {
    if (c.drives_loaded) {
        return;
    }
    c.drives_loaded = true;
    const char *saved = getenv(ENV_GPIO_DRIVES);
    if (saved == nullptr) {
        return;
    }
    // "PIN=LEVEL" items separated by commas.
    const char *s = saved;
    while (*s) {
        char *end = nullptr;
        long pin = strtol(s, &end, 10);
        // Parsing stops at the first malformed item or pin out of range; the items before it stay
        // applied.
        if (end == s || *end != '=' || (end[1] != '0' && end[1] != '1') || pin < 0 || pin >= SIM_GPIO_PIN_COUNT) {
            break;
        }
        c.pins[pin].external = (int8_t)(end[1] - '0');
        // Set directly instead of through update_locked, so a drive carried over a reboot leaves
        // no trace entry and raises no edge.
        c.pins[pin].level = compute_level(c.pins[pin]);
        // strtol stopped at the '=', so two characters further is past the level digit. For
        // "5=1,7=0" this lands on the comma, which is skipped next.
        s = end + 2;
        if (*s == ',') {
            s++;
        }
    }
    unsetenv(ENV_GPIO_DRIVES);
}

// Loads the saved drives before handing out the lock, so the first caller to look at the pins
// already finds them held. The mutex is not recursive: code holding this lock must not call
// another function that takes it.
std::unique_lock<std::mutex> lock_controller() {
    std::unique_lock<std::mutex> lock(g_gpio.mx);
    load_drives_locked(g_gpio);
    return lock;
}

// The GPIO interrupt: hands each queued edge to the callbacks listening to
// its pins, one edge at a time so that each sees the levels of its moment
// as nearly as the host's pace allows.
void gpio_isr(void *) {
    Controller &c = g_gpio;
    for (;;) {
        uint32_t pins;
        {
            std::lock_guard<std::mutex> lock(c.mx);
            if (c.edge_count == 0) {
                // Cleared under the same lock that found the queue empty, so a waiter sees
                // delivery as finished only after the last callbacks have returned.
                c.dispatching = false;
                c.delivered.notify_all();
                return;
            }
            pins = c.edges[c.edge_head];
            c.edge_head = (c.edge_head + 1) % EDGE_QUEUE_SIZE;
            c.edge_count--;
            c.dispatching = true;
        }
        for (gpio_callback *cb = g_callbacks; cb != nullptr;) {
            // The handler may remove its own record.
            gpio_callback *next = cb->next;
            if (cb->pin_mask & pins) {
                // Each callback gets only the pins it asked for: a merged entry 0x28 (pins 3 and
                // 5) reaches a callback with mask 0x20 as 0x20.
                cb->handler(&os_gpio_port0, cb, cb->pin_mask & pins);
            }
            cb = next;
        }
    }
}

// Connects the handler on the first use of pin interrupts or callbacks; later calls do nothing.
void connect_irq() {
    if (!g_irq_connected) {
        g_irq_connected = true;
        sim_irq_connect(SIM_IRQ_GPIO, gpio_isr, nullptr);
    }
}

bool gpio_ready(const device *) {
    std::lock_guard<std::mutex> lock(g_gpio.mx);
    return g_gpio.ready;
}

bool valid(const device *port, gpio_pin_t pin) { return port == &os_gpio_port0 && pin < SIM_GPIO_PIN_COUNT; }

// The constructor registers the port during static initialization, so no explicit setup call is
// needed. Only the port's address is used, as its definition comes further down.
struct Registration {
    Registration() { sim_device_register(&os_gpio_port0); }
};
Registration g_registration;

}  // namespace

const device os_gpio_port0 = {"gpio-port@0", nullptr, nullptr, gpio_ready};

// ---- os/gpio.h ----

int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!valid(port, pin)) {
        return -KY_OS_EINVAL;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -KY_OS_ENOTSUP;
    }
    bool raise;
    {
        auto lock = lock_controller();
        if (!g_gpio.ready) {
            return -KY_OS_ENODEV;
        }
        Pin &p = g_gpio.pins[pin];
        // The latch and the interrupt mode are left as they were, so a pin that becomes an output
        // drives the level last set on it.
        p.flags = flags;
        raise = update_locked(g_gpio, pin);
    }
    if (raise) {
        sim_irq_raise(SIM_IRQ_GPIO);
    }
    return 0;
}

// Translates logical levels to physical ones: setting an active-low pin puts its latch low. The
// latch is stored for inputs too and takes effect once the pin becomes an output. Each pin with a
// wanted edge gets its own queue entry in ascending pin order, and a single raise is enough
// because gpio_isr runs until the queue is empty. Bits beyond the last pin are ignored.
static int set_physical(const device *port, gpio_port_pins_t pins, bool logical_high) {
    if (port != &os_gpio_port0) {
        return -KY_OS_EINVAL;
    }
    bool raise = false;
    {
        auto lock = lock_controller();
        if (!g_gpio.ready) {
            return -KY_OS_ENODEV;
        }
        for (int n = 0; n < SIM_GPIO_PIN_COUNT; n++) {
            if (pins & (1u << n)) {
                Pin &p = g_gpio.pins[n];
                p.latch = (p.flags & GPIO_ACTIVE_LOW) ? !logical_high : logical_high;
                raise |= update_locked(g_gpio, n);
            }
        }
    }
    if (raise) {
        sim_irq_raise(SIM_IRQ_GPIO);
    }
    return 0;
}

int gpio_port_set_bits(const device *port, gpio_port_pins_t pins) { return set_physical(port, pins, true); }

int gpio_port_clear_bits(const device *port, gpio_port_pins_t pins) { return set_physical(port, pins, false); }

int gpio_port_get(const device *port, gpio_port_value_t *value) {
    if (port != &os_gpio_port0) {
        return -KY_OS_EINVAL;
    }
    auto lock = lock_controller();
    if (!g_gpio.ready) {
        return -KY_OS_ENODEV;
    }
    uint32_t v = 0;
    for (int n = 0; n < SIM_GPIO_PIN_COUNT; n++) {
        const Pin &p = g_gpio.pins[n];
        bool high = reads_high(p.level);
        // Returns logical values, so a floating active-low pin, which is physically low, reads as
        // 1.
        if (p.flags & GPIO_ACTIVE_LOW) {
            high = !high;
        }
        v |= (uint32_t)high << n;
    }
    *value = v;
    return 0;
}

int gpio_pin_interrupt_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!valid(port, pin)) {
        return -KY_OS_EINVAL;
    }
    connect_irq();
    auto lock = lock_controller();
    if (!g_gpio.ready) {
        return -KY_OS_ENODEV;
    }
    // GPIO_INT_DISABLE wins over other flags given with it. The new mode applies to later level
    // changes; edges already queued are still delivered.
    g_gpio.pins[pin].irq_mode = (flags & GPIO_INT_DISABLE) ? 0 : flags;
    return 0;
}

void gpio_init_callback(gpio_callback *callback, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    callback->next = nullptr;
    callback->handler = handler;
    callback->pin_mask = pin_mask;
}

int gpio_add_callback(const device *port, gpio_callback *callback) {
    if (port != &os_gpio_port0 || callback == nullptr) {
        return -KY_OS_EINVAL;
    }
    connect_irq();
    // Added again: moved to the front, never listed twice.
    gpio_remove_callback(port, callback);
    callback->next = g_callbacks;
    g_callbacks = callback;
    return 0;
}

int gpio_remove_callback(const device *port, gpio_callback *callback) {
    if (port != &os_gpio_port0) {
        return -KY_OS_EINVAL;
    }
    // Follows the address of each link, so the head and later records are unlinked the same way. A
    // record that is not listed gives -KY_OS_EINVAL.
    for (gpio_callback **link = &g_callbacks; *link != nullptr; link = &(*link)->next) {
        if (*link == callback) {
            *link = callback->next;
            callback->next = nullptr;
            return 0;
        }
    }
    return -KY_OS_EINVAL;
}

// ---- The host's side ----

sim_gpio_pin_info sim_gpio_pin(int pin) {
    sim_gpio_pin_info info = {};
    if (pin < 0 || pin >= SIM_GPIO_PIN_COUNT) {
        return info;
    }
    auto lock = lock_controller();
    const Pin &p = g_gpio.pins[pin];
    info.flags = p.flags;
    info.level = p.level;
    info.external = p.external;
    info.latch = p.latch;
    // When the chip drives, p.level is the chip's own level, so this is true for an output held
    // low while the outside drives high, and false when both agree.
    info.contention = chip_drives(p) && p.external != SIM_LEVEL_FLOAT && p.external != p.level;
    info.irq_mode = p.irq_mode;
    return info;
}

void sim_gpio_drive(int pin, int8_t level) {
    if (pin < 0 || pin >= SIM_GPIO_PIN_COUNT) {
        return;
    }
    // Values other than low and high release the pin.
    if (level != SIM_LEVEL_LOW && level != SIM_LEVEL_HIGH) {
        level = SIM_LEVEL_FLOAT;
    }
    bool raise;
    {
        auto lock = lock_controller();
        g_gpio.pins[pin].external = level;
        raise = update_locked(g_gpio, pin);
    }
    if (raise) {
        sim_irq_raise(SIM_IRQ_GPIO);
    }
}

bool sim_gpio_wait_delivered(int timeout_ms) {
    std::unique_lock<std::mutex> lock(g_gpio.mx);
    // The predicate is checked before waiting and again at the time-out, so this returns at once
    // when nothing is pending. The firmware must be able to run meanwhile for the queue to drain.
    return g_gpio.delivered.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                     [] { return g_gpio.edge_count == 0 && !g_gpio.dispatching; });
}

std::vector<sim_gpio_event> sim_gpio_trace(uint32_t mask, int64_t since_ticks) {
    std::vector<sim_gpio_event> out;
    auto lock = lock_controller();
    const Controller &c = g_gpio;
    // Finds the oldest event. With 5 events in a fresh ring, (5 + 8192 - 5) % 8192 = 0; in a full
    // ring with trace_next at 10, it is slot 10, the next to be overwritten. Adding TRACE_SIZE
    // first keeps the unsigned subtraction from wrapping.
    size_t first = (c.trace_next + TRACE_SIZE - c.trace_count) % TRACE_SIZE;
    for (size_t i = 0; i < c.trace_count; i++) {
        const sim_gpio_event &e = c.trace[(first + i) % TRACE_SIZE];
        if ((mask & (1u << e.pin)) && e.ticks >= since_ticks) {
            out.push_back(e);
        }
    }
    return out;
}

void sim_gpio_trace_clear(void) {
    auto lock = lock_controller();
    g_gpio.trace_count = 0;
    g_gpio.trace_next = 0;
}

void sim_gpio_set_ready(bool ready) {
    auto lock = lock_controller();
    g_gpio.ready = ready;
}

void sim_gpio_reset_for_test(void) {
    // Taking this lock has already consumed any saved drives, so they are wiped with the rest and
    // cannot reappear later. The firmware's callbacks and the interrupt connection stay.
    auto lock = lock_controller();
    for (Pin &p : g_gpio.pins) {
        p = Pin();
    }
    g_gpio.ready = true;
    g_gpio.edge_count = 0;
    g_gpio.edge_head = 0;
    g_gpio.trace_count = 0;
    g_gpio.trace_next = 0;
    g_gpio.delivered.notify_all();
}

void sim_gpio_save_for_reboot(void) {
    // An item such as ",29=1" takes at most 5 characters, so 6 per pin plus the terminator always
    // fits.
    char buf[SIM_GPIO_PIN_COUNT * 6 + 1];
    size_t len = 0;
    {
        auto lock = lock_controller();
        for (int n = 0; n < SIM_GPIO_PIN_COUNT; n++) {
            int8_t e = g_gpio.pins[n].external;
            if (e != SIM_LEVEL_FLOAT) {
                len += (size_t)snprintf(buf + len, sizeof(buf) - len, "%s%d=%d", len ? "," : "", n, e);
            }
        }
    }
    buf[len] = '\0';
    if (len > 0) {
        // The environment carries over when the process image is replaced; load_drives_locked
        // reads the variable back in the new one.
        setenv(ENV_GPIO_DRIVES, buf, 1);
    } else {
        unsetenv(ENV_GPIO_DRIVES);
    }
}

static_assert(ALL_PINS == 0x3FFFFFFFu);

// The RTOS's busy-wait: real time passes, the simulated CPU is kept.
void k_busy_wait(uint32_t usec) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative and the sum still comes out right: from 1.9 s
        // to 2.1 s gives 1000000 - 800000 = 200000 microseconds.
        int64_t elapsed = (int64_t)(now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000;
        if (elapsed >= (int64_t)usec) {
            return;
        }
    }
}
