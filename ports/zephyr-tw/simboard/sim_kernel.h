// Internals of the simulated board shared by its own files and its unit
// tests: interrupt sources, the manual clock, thread helpers, the OS log's
// test hooks, the console's host side and the process life cycle.
//
// The board has one simulated CPU. A firmware thread runs firmware code only
// while it holds the CPU token; kernel objects are plain records guarded by
// the token. Simulated devices live on host threads that never run firmware
// code: they raise an interrupt, and its handler runs on the token holder at
// the next switch point where interrupts are not masked (or on a waiting
// thread that wakes up for it when the CPU is idle).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "os/kernel.h"
#include "simboard/sim_board.h"

// Interrupt sources (bit numbers of the attention word).
enum : int {
    SIM_IRQ_TIMER = 0,
    SIM_IRQ_CONSOLE = 1,
    SIM_IRQ_USB_MSC = 2,
    SIM_IRQ_FIRST_FREE = 3,
    SIM_IRQ_COUNT = 31,
};
// The attention word's top bit: a thread of higher priority than the running
// one is waiting for the CPU.
#define SIM_ATTN_PREEMPT (0x80000000u)

typedef void (*sim_irq_handler_t)(void *arg);
// Installs the handler of an interrupt source (from a firmware thread).
void sim_irq_connect(int irq, sim_irq_handler_t handler, void *arg);
// Marks an interrupt pending. Safe from any host thread.
void sim_irq_raise(int irq);

// Starts the kernel (idempotent): boot time, the timer thread.
void sim_kernel_start(void);
// For unit tests: starts the kernel and makes the calling thread a firmware
// thread that holds the CPU.
void sim_kernel_init_for_test(void);

// Clock. In manual mode the uptime stands still until advanced; advancing
// fires the due timers in time order (in interrupt context) and ends the timed
// waits whose deadline has passed. Call with interrupts enabled.
void sim_clock_set_manual(bool manual);
bool sim_clock_is_manual(void);
void sim_clock_advance_ticks(int64_t ticks);
void sim_clock_advance_ms(int64_t ms);

// A firmware thread with a caller-supplied stack (the board's main thread).
k_tid_t sim_thread_create_with_stack(void (*fn)(void *arg), void *arg, int priority, char *stack,
                                     size_t stack_size);
// Waits (as a kernel wait, releasing the CPU) until a thread made by
// sim_thread_create has ended, then frees it.
void sim_thread_join(k_tid_t thread);
// From a host thread: waits for a firmware thread's host thread to end.
void sim_thread_host_join(k_tid_t thread);
int sim_thread_priority(k_tid_t thread);

// Ends the process: restores the terminal, flushes the log, exits.
[[noreturn]] void sim_exit(int status);

// The OS log.
void sim_log_open(const char *path, bool truncate);
void sim_log_write(const char *text, size_t len);
// The most recent log lines, oldest first, without their line ends; a line
// still being written comes last.
std::vector<std::string> sim_log_lines(void);
void sim_log_clear(void);
void sim_log_close(void);
bool sim_log_to_stderr(void);

// The console device "cdc_acm_0". Its host side is a pair of file
// descriptors: stdin and stdout for tarnwick-sim, pipes in tests.
#define SIM_CONSOLE_FIFO_SIZE (64)
void sim_console_start(int in_fd, int out_fd);
void sim_console_stop(void);
// True once the host closed its end (EOF or an error on either side).
bool sim_console_host_gone(void);
// Bytes waiting in the device FIFO.
size_t sim_console_fifo_level(void);
// Puts the terminal back the way it was (safe from a signal handler).
void sim_console_restore_terminal(void);

// The USB data port "cdc_acm_1": the same kind of device as the console.
// With --data pty its host end is a pseudo-terminal, printed as
// "data: PATH" on `host_lines` (kept across a warm reboot like the
// console's); otherwise it has no host end, is never ready, and drops its
// output. Its receive interrupt comes below the pins' numbers.
#define SIM_IRQ_DATA_PORT (28)
void sim_data_port_start(FILE *host_lines);
// The slave side of the console's or the data port's pseudo-terminal, or
// NULL when that port has none.
const char *sim_serial_pty_path(bool data_port);

// The simulated flash's counters (erases, bytes programmed, NOR violations,
// erases per page) as JSON to the --flash-stats file, if one was given.
void sim_flash_write_stats(void);

// Process start-up for tarnwick-sim: records the arguments for the re-exec of
// a warm reboot and takes the saved word and reboot count over from the
// environment.
void sim_board_boot(int argc, char **argv);
long sim_board_reboot_count(void);

// Option parsing. Returns -1 to go on, or the exit status after printing
// (--help: 0; a bad option or value: SIM_EXIT_USAGE).
int sim_parse_options(int argc, char **argv, sim_options_t *options);
// A size: decimal digits with an optional k/K suffix (times 1024). False for
// anything else, or a value beyond LONG_MAX.
bool sim_parse_size(const char *text, long *out);
