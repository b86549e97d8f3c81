// Safe mode: the reasons, how a reason crosses a reset in the saved word,
// the reset window at power-up and the messages shown while waiting.
#include "supervisor/shared/safe_mode.h"

#include "os/kernel.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "supervisor/port.h"
#include "supervisor/serial.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

// A safe-mode request in the saved word: this pattern with the reason in
// bits 8-15.
static constexpr uint32_t SAFE_MODE_GUARD = 0x5afe0042u;
// Leaves out the reason byte, so a saved word matches whatever reason it carries: reason 4 is
// stored as 0x5afe0442, and masking that gives 0x5afe0042 again.
static constexpr uint32_t SAFE_MODE_GUARD_MASK = 0xffff00ffu;
// The pattern must be zero in bits 8-15. A bit set there would be ORed into the stored reason, and
// the masked comparison could not match.
static_assert((SAFE_MODE_GUARD & ~SAFE_MODE_GUARD_MASK) == 0);

static safe_mode_t _safe_mode;

safe_mode_t get_safe_mode(void) {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t safe_mode) {
    _safe_mode = safe_mode;
}

// Leaves *reason untouched when the pattern does not match, so callers may use it only after a
// true result.
static bool saved_word_request(uint32_t word, safe_mode_t *reason) {
    if ((word & SAFE_MODE_GUARD_MASK) != SAFE_MODE_GUARD) {
        return false;
    }
    *reason = (safe_mode_t)((word >> 8) & 0xff);
    return *reason != SAFE_MODE_NONE;
}

// Only records the request; the caller resets, or waits for a reset. The reason must fit in 8
// bits, as higher bits would spill into the pattern and spoil the match.
void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_GUARD | ((uint32_t)reason << 8));
}

bool port_boot_button_pressed(void) {
    return false;
}

safe_mode_t wait_for_safe_mode_reset(void) {
    // Kept so that the word can be put back if the window passes without a reset.
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t reason;
    if (saved_word_request(reset_state, &reason)) {
        // Clears the reason byte, so that the next reset does not enter safe mode again for the
        // same reason.
        port_set_saved_word(SAFE_MODE_GUARD);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    // No window after a brown-out, a wake from deep sleep, the watchdog or a
    // debugger's rescue: only when a person may be at the reset button.
    mcu_reset_reason_t cause = common_hal_mcu_processor_get_reset_reason();
    if (cause != RESET_REASON_POWER_ON && cause != RESET_REASON_SOFTWARE && cause != RESET_REASON_RESET_PIN &&
        cause != RESET_REASON_UNKNOWN) {
        return SAFE_MODE_NONE;
    }
    // Stored before the wait begins: a reset during the window starts this function afresh, and it
    // then finds the user request in the saved word.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    uint64_t diff = 0;
    bool button_pressed = false;
    while (diff < 1000) {
        // Lit for 125 ms and dark for 125 ms, four times in the window: at 130 ms the LED is dark,
        // at 260 ms (10 ms into the second period) it is lit.
        new_status_color((diff % 250) < 125 ? SAFE_MODE_COLOR : BLACK);
        if (port_boot_button_pressed()) {
            button_pressed = true;
            break;
        }
        // Bounds the idle below, so the loop gets to update the LED and check the time even if no
        // other interrupt comes.
        port_interrupt_after_ticks(10);
        port_idle_until_interrupt();
        diff = supervisor_ticks_ms64() - start;
    }
    new_status_color(BLACK);
    status_led_deinit();
    if (button_pressed) {
        return SAFE_MODE_USER;
    }
    // The window is over: withdraws the user request, so a later reset is an ordinary one, and
    // restores whatever the word held before.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // Safe mode did not help: stop here instead of resetting for ever.
        printk("Already in safe mode\n");
        printk("Reason: %d\n", reason);
        printk("Current safe mode: %d\n", _safe_mode);
        os_idle_forever();
    }
    // The reason has to be in the saved word before the reset, since that word is what carries it
    // to the next start.
    safe_mode_on_next_reset(reason);
    port_reset();
}

// Indexed by reason minus 2, so the order must follow the reason numbers and the unused places
// need their filler: reason 9 takes entry 7, the heap text.
static const ky_rom_error_text_t crash_texts[] = {
    KY_ERROR_TEXT("Failed to write internal flash."),                 // 2
    KY_ERROR_TEXT("Heap allocation when VM not running."),            // 3
    KY_ERROR_TEXT("Hard fault: memory access or instruction error."), // 4
    KY_ERROR_TEXT("Interrupt error."),                                // 5
    KY_ERROR_TEXT("Unknown reason."),                                 // 6
    KY_ERROR_TEXT("NLR jump failed. Likely memory corruption."),      // 7
    KY_ERROR_TEXT("Unknown reason."),                                 // 8 (not a crash)
    KY_ERROR_TEXT("Unable to allocate to the heap."),                 // 9
    KY_ERROR_TEXT("Unknown reason."),                                 // 10 (not a crash)
    KY_ERROR_TEXT("Unknown reason."),                                 // 11
    KY_ERROR_TEXT("Third-party firmware fatal error."),               // 12
};

#define TARNWICK_ISSUE_TRACKER "https://tarnwick.invalid/issues"

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(KY_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    ky_rom_error_text_t direct = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT: direct = KY_ERROR_TEXT("Power dipped. Make sure you are providing enough power."); break;
        case SAFE_MODE_NO_TARNWICK: direct = KY_ERROR_TEXT("TARNWICK drive could not be found or created."); break;
        case SAFE_MODE_PROGRAMMATIC: direct = KY_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode."); break;
        case SAFE_MODE_STACK_OVERFLOW: direct = KY_ERROR_TEXT("Stack overflow. Increase stack size."); break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO: direct = KY_ERROR_TEXT("Boot device must be first (interface #0)."); break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS: direct = KY_ERROR_TEXT("USB devices need more endpoints than are available."); break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES: direct = KY_ERROR_TEXT("USB devices specify too many interface names."); break;
        case SAFE_MODE_USER: direct = KY_ERROR_TEXT("You pressed the reset button during boot."); break;
        case SAFE_MODE_WATCHDOG: direct = KY_ERROR_TEXT("Internal watchdog timer expired."); break;
        default: break;
    }
    if (direct != nullptr) {
        serial_write_compressed(direct);
    } else {
        serial_write_compressed(KY_ERROR_TEXT("Tarnwick core code crashed hard. Whoops!\r\n"));
        // Wraps to a huge index for a reason below 2, which is why the next line tests the reason
        // as well as the index. Reason 13 gives 11, one past the last entry, and falls back to the
        // unknown text.
        size_t i = (size_t)reason - 2;
        ky_rom_error_text_t text = (reason >= 2 && i < KY_ARRAY_SIZE(crash_texts)) ? crash_texts[i]
                                                                                  : KY_ERROR_TEXT("Unknown reason.");
        serial_write_compressed(text);
        serial_write_compressed(KY_ERROR_TEXT("\r\nPlease file an issue with your program at " TARNWICK_ISSUE_TRACKER "."));
    }
    serial_write_compressed(KY_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}
