// Port hooks of the supervisor on the RTOS: start-up, the time base, the
// tick timer, sleeping and waking the main thread, and the saved word.

#include "supervisor/port.h"

#include "boards/board_hw.h"
#include "os/kernel.h"
#include "ports/zephyr-tw/supervisor/port_internal.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/tick.h"

// The main thread runs below the USB stack's threads.
#define MAIN_THREAD_PRIORITY (14)
// The supervisor tick: 1 ms at 10,000 OS ticks per second.
#define TICK_PERIOD_OS_TICKS (10)
// The time base: 1024 port ticks per second, 32 sub-ticks each.
#define SUBTICKS_PER_SEC (32768)
#define SUBTICK_BITS (5)
#define PORT_TICKS_PER_SEC (1024)

#define MAIN_NEEDED_WAKE (1u)
#define ALL_EVENTS (0xFFFFFFFFu)

static k_timer tick_timer;
static bool tick_timer_prepared;

static k_event main_needed;
// The earliest requested wake-up, as an absolute OS tick count.
static bool have_timepoint;
static int64_t next_timeout;
// Counts wake requests. The idle wait compares it with the count it saw when
// the previous wait ended, so that a wake-up posted after its caller last
// looked for work (and before the wait cleared old events) still ends the
// wait instead of being cleared away.
static volatile uint32_t wake_sequence;
static uint32_t wake_sequence_seen;

static void _tick_function(k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

static void prepare_tick_timer(void) {
    if (!tick_timer_prepared) {
        k_timer_init(&tick_timer, _tick_function, nullptr);
        tick_timer_prepared = true;
    }
}

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    k_event_init(&main_needed);
    prepare_tick_timer();
    // A reset because the supply dipped: running the program again would
    // likely dip it again.
    if (common_hal_mcu_processor_get_reset_reason() == RESET_REASON_BROWNOUT) {
        return SAFE_MODE_BROWNOUT;
    }
    return SAFE_MODE_NONE;
}

void reset_port(void) {}

void reset_board(void) {}

void board_init(void) {}

void port_boot_info(void) {}

uint64_t port_get_raw_subticks(void) {
    // 64-bit throughout: the product overflows 32 bits after a few minutes.
    uint64_t os_ticks = (uint64_t)k_uptime_ticks();
    return os_ticks * SUBTICKS_PER_SEC / KY_OS_TICKS_PER_SEC;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t units = port_get_raw_subticks();
    if (subticks != nullptr) {
        *subticks = (uint8_t)(units & ((1u << SUBTICK_BITS) - 1));
    }
    return units >> SUBTICK_BITS;
}

void port_enable_tick(void) {
    prepare_tick_timer();
    k_timer_start(&tick_timer, K_TICKS(TICK_PERIOD_OS_TICKS), K_TICKS(TICK_PERIOD_OS_TICKS));
}

void port_disable_tick(void) {
    prepare_tick_timer();
    k_timer_stop(&tick_timer);
}

// Keeps the earlier of the stored wake-up and `when` (absolute OS ticks).
static void request_wake_at(int64_t when) {
    if (!have_timepoint || when < next_timeout) {
        next_timeout = when;
        have_timepoint = true;
    }
}

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t delta = (int64_t)ticks * KY_OS_TICKS_PER_SEC / PORT_TICKS_PER_SEC;
    request_wake_at(k_uptime_ticks() + delta);
}

void port_interrupt_at_subticks(uint64_t deadline) {
    // Round up, so that the clock has reached the deadline when the wait ends.
    uint64_t os_ticks = (deadline * KY_OS_TICKS_PER_SEC + SUBTICKS_PER_SEC - 1) / SUBTICKS_PER_SEC;
    request_wake_at((int64_t)os_ticks);
}

void port_idle_until_interrupt(void) {
    k_event_clear(&main_needed, ALL_EVENTS);
    // Read after the clear: a wake-up counted before this read is seen here,
    // one counted after it has posted its event after the clear.
    if (wake_sequence == wake_sequence_seen) {
        k_event_wait(&main_needed, ALL_EVENTS, false,
            have_timepoint ? K_TIMEOUT_ABS_TICKS(next_timeout) : K_FOREVER);
    }
    wake_sequence_seen = wake_sequence;
    have_timepoint = false;
}

void port_wake_main_task(void) {
    // The count first, then the event (see port_idle_until_interrupt).
    common_hal_mcu_disable_interrupts();
    wake_sequence = wake_sequence + 1;
    common_hal_mcu_enable_interrupts();
    k_event_post(&main_needed, MAIN_NEEDED_WAKE);
}

void port_background_task(void) {}

void port_background_tick(void) {}

void port_start_background_tick(void) {}

void port_finish_background_tick(void) {}

uint32_t port_get_saved_word(void) {
    return board_saved_word_read();
}

void port_set_saved_word(uint32_t value) {
    board_saved_word_write(value);
}

void port_reset(void) {
    sys_reboot(0);
}

void port_get_stack_bounds(char **start, size_t *size, size_t *reserved) {
    k_thread_stack_bounds(start, size, reserved);
}

size_t port_get_unique_id(uint8_t *buf, size_t len) {
    return board_unique_id_read(buf, len);
}
