// Services of the simulated board that the port layer calls directly: the
// saved word, the processor's unique id, the command-line options, the
// simulated CPU's switch point and thread creation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "os/kernel.h"

// Options of tarnwick-sim. Sizes are bytes, -1 when not given (the firmware
// applies its own defaults and clamps what it is given).
struct sim_options_t {
    long heap_size;
    long pystack_size;
    const char *run_file;     // --run FILE: run one host file and exit
    const char *log_path;     // --log FILE ("-" = stderr); NULL: log discarded
    long max_reboots;         // consecutive warm reboots allowed
    bool exit_on_idle;        // the idle loop ends the process (status 3)
    const char *console_mode; // "stdio"
    uint8_t unique_id[8];
    const char *flash_path;   // --flash FILE; NULL: the per-user default file
    bool flash_erase;         // --flash-erase: start with an erased chip
    long flash_cut;           // --flash-cut N: power cut at the Nth erase/program (0: none)
    long flash_fail_erase;    // --flash-fail-erase N: the Nth erase fails (0: none)
    long flash_fail_write;    // --flash-fail-write N: the Nth program fails (0: none)
    const char *flash_stats;  // --flash-stats FILE: counters written at exit
    long flash_hide_area;     // --flash-hide-area ID: that flash area cannot be opened (-1: none)
    const char *drive_path;   // --drive PATH: the drive's socket; NULL: a per-run path
    const char *control_path; // --control PATH: the workbench socket, or NULL
    const char *data_mode;    // --data MODE: "none" or "pty" (the USB data port)
    const char *devices[16];  // --device DESC: peripherals on the buses
    int device_count;
    const char *uart_mode;    // --uart MODE: "none", "pty" or "loopback"
};
extern sim_options_t sim_options;

// Exit statuses of tarnwick-sim besides the firmware's own 0 and 1.
#define SIM_EXIT_USAGE (2)
#define SIM_EXIT_IDLE_HALT (3)
#define SIM_EXIT_REBOOT_LIMIT (4)
#define SIM_EXIT_REBOOT_UNAVAILABLE (5)
#define SIM_EXIT_POWER_CUT (6)
#define SIM_EXIT_ABORT (134)

// The word that survives a warm reboot (it lives in the environment of the
// re-executed process). A cold start reads 0.
uint32_t sim_saved_word_get(void);
void sim_saved_word_set(uint32_t value);

// The chip's reset cause, in the numbering of microcontroller.ResetReason.
// A start of the simulator is a power-on; a warm reboot the firmware asks
// for is a software reset unless the workbench set another cause first (the
// reset button, a brown-out).
enum : uint8_t { SIM_RESET_POWER_ON = 0, SIM_RESET_BROWNOUT = 1, SIM_RESET_SOFTWARE = 2, SIM_RESET_PIN = 4 };
uint8_t sim_reset_cause(void);
void sim_set_next_reset_cause(uint8_t cause);
// The power supply, from the workbench: a cut ends the board process at once
// (exit status 6, like a power cut during a flash operation); a cycle boots
// the board afresh as from power-on (RAM and the saved word lost, the flash
// and the host's ends kept).
[[noreturn]] void sim_power_cut(void);
[[noreturn]] void sim_power_cycle(void);

// Copies up to `len` bytes of the 8-byte unique id; returns the count copied.
size_t sim_unique_id(uint8_t *buf, size_t len);

// Lets pending interrupts and higher-priority threads run. Called between
// bytecodes, so the common case is one relaxed load of the attention word.
extern uint32_t sim_attention;
void sim_switch_point_slow(void);
static inline void sim_switch_point(void) {
    if (__atomic_load_n(&sim_attention, __ATOMIC_RELAXED) != 0) {
        sim_switch_point_slow();
    }
}

// Creates a firmware thread on the simulated CPU. It first runs when it gets
// the CPU: at the creator's next blocking call, or at its next switch point if
// its priority is higher (a lower number, as on the RTOS).
k_tid_t sim_thread_create(void (*fn)(void *arg), void *arg, int priority, size_t stack_size);

// Provided by the firmware: the board's life, and one host file run in a fresh
// interpreter instance (0 for a clean end, 1 for an uncaught exception).
int tarnwick_main(void);
int tarnwick_run_file(const char *path);
