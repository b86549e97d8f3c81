// Port hooks the supervisor calls: start-up, time base, sleeping and waking.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "supervisor/shared/safe_mode.h"

safe_mode_t port_init(void);
void reset_port(void);
void reset_board(void);
void board_init(void);
void port_boot_info(void);

// Time base: 1024 port ticks per second, each split into 32 sub-ticks.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick(void);
void port_disable_tick(void);
// Arms a wake-up after `ticks` port ticks (keeps the earliest one armed).
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps until a wake-up, an armed time-out or a scheduled keyboard interrupt.
void port_idle_until_interrupt(void);
void port_wake_main_task(void);
void port_background_task(void);
void port_background_tick(void);
void port_start_background_tick(void);
void port_finish_background_tick(void);

// The saved word survives a warm reboot and carries a safe-mode reason.
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);
[[noreturn]] void port_reset(void);
// A second word that survives a warm reboot: consecutive crash boots.
uint32_t port_get_crash_count(void);
void port_set_crash_count(uint32_t value);


// Bounds of the main thread's stack, for the recursion check and the
// collector's stack scan.
void port_get_stack_bounds(char **start, size_t *size, size_t *reserved);

// The processor's unique id.
size_t port_get_unique_id(uint8_t *buf, size_t len);

// Region sizes given on the simulated board's command line (-1 when none).
long port_heap_size_override(void);
long port_pystack_size_override(void);
// True when a single host file run (the simulated board's --run) should
// find the board's drive mounted.
bool port_run_file_with_drive(void);

// Appends the contents of a file of the host that started the simulated
// board to `out`; false when it cannot be read. Boards without a host say
// false.
struct vstr_t;
bool port_host_file_read(const char *path, vstr_t *out);
