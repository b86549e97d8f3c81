// Process life cycle of the simulated board: options, the saved word, the
// unique id, warm reboot by re-executing the program, and the exit path.
//
// A warm reboot replaces the process image (same program, same arguments), so
// every static variable starts afresh as RAM does on the board, while the
// flash image and the host's ends (stdin, stdout, open descriptors) stay. The
// saved word and the count of quick successive reboots travel in the
// environment.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "simboard/sim_gpio.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_usb.h"

// Parses the command line into an options struct and manages the passage from one process image to
// the next. sim_parse_options fills the struct it is given, while the reboot and id code read the
// global sim_options, whose initialisers are positional and so must keep the field order of
// sim_options_t. sim_board_boot takes the hand-over out of the environment into the statics below,
// and sys_reboot writes it back just before replacing the process. sim_board_boot has to run
// before a warm reboot can work, because the argument vector it keeps is what sys_reboot restarts
// with. Orderly ends go through sim_exit; sim_power_cut bypasses it on purpose.
sim_options_t sim_options = {
    -1,       // heap_size
    -1,       // pystack_size
    nullptr,  // run_file
    nullptr,  // log_path
    8,        // max_reboots
    false,    // exit_on_idle
    "stdio",  // console_mode
    {0x54, 0x57, 0x53, 0x49, 0x4D, 0x00, 0x00, 0x01},
    nullptr,  // flash_path
    false,    // flash_erase
    0,        // flash_cut
    0,        // flash_fail_erase
    0,        // flash_fail_write
    nullptr,  // flash_stats
    -1,       // flash_hide_area
    nullptr,  // drive_path
    nullptr,  // control_path
    "none",   // data_mode
    {},       // devices
    0,        // device_count
    "none",   // uart_mode
};

namespace {

const char ENV_SAVED_WORD[] = "TARNWICK_SIM_SAVED_WORD";
const char ENV_REBOOTS[] = "TARNWICK_SIM_REBOOTS";
const char ENV_RESET_CAUSE[] = "TARNWICK_SIM_RESET_CAUSE";

// A board that ran this long before rebooting is not in a reboot loop.
constexpr int64_t QUICK_REBOOT_NS = 10LL * 1000 * 1000 * 1000;

// Stays 0 when the environment carries no valid word, which is how a cold start comes to read 0.
uint32_t g_saved_word = 0;
// Why this boot happened (the chip's reset-cause register), and what the
// next reset will report unless something else resets the board first.
uint8_t g_reset_cause = SIM_RESET_POWER_ON;
// A stored cause holds until the process image is replaced; the new image starts from
// SIM_RESET_SOFTWARE again, so one pin reset or brown-out does not colour the reboots after it.
std::atomic<uint8_t> g_next_reset_cause{SIM_RESET_SOFTWARE};
long g_reboots = 0;  // consecutive quick warm reboots before this boot
// Null until sim_board_boot runs, and sys_reboot uses that as its test for having a process to
// restart. The pointer is kept without copying, so the vector must stay valid until the exec.
char **g_argv = nullptr;
int64_t g_boot_ns = 0;

// The monotonic clock is used because the value serves to measure run time: a change of the wall
// clock must not make a long run look short or the reverse.
int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Strict wrapper round strtoul: the whole string must be a number no greater than max, and *out is
// written only on success, so callers can keep their default when it returns false.
bool parse_ulong(const char *text, int base, unsigned long max, unsigned long *out) {
    if (!text || !*text) {
        return false;
    }
    // strtoul reports overflow through errno but does not clear it on success, so a stale error
    // from an earlier call would reject a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, base);
    // strtoul by itself would accept a sign and turn "-1" into the largest unsigned long, hence
    // the test of the first character. The test of *end rejects trailing text such as "12x" as
    // well as input with no digits at all.
    if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ' || v > max) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

uint32_t sim_saved_word_get(void) { return g_saved_word; }

void sim_saved_word_set(uint32_t value) { g_saved_word = value; }

// The count is clamped to the 8 bytes held: len 4 copies 4, len 20 copies 8 and leaves the rest of
// buf untouched, so callers must use the returned count.
size_t sim_unique_id(uint8_t *buf, size_t len) {
    size_t n = len < sizeof(sim_options.unique_id) ? len : sizeof(sim_options.unique_id);
    memcpy(buf, sim_options.unique_id, n);
    return n;
}

// The three values are taken independently: one that is absent or malformed leaves its static at
// the power-on default without affecting the others.
void sim_board_boot(int argc, char **argv) {
    (void)argc;
    g_argv = argv;
    g_boot_ns = mono_ns();
    unsigned long v;
    const char *word = getenv(ENV_SAVED_WORD);
    // Base 16 also accepts the "0x" prefix that sys_reboot writes, so "0x0000002a" comes back as
    // 42. The limit matters where unsigned long is 64 bits wide, as the cast would otherwise drop
    // the upper half.
    if (word && parse_ulong(word, 16, 0xFFFFFFFFul, &v)) {
        g_saved_word = (uint32_t)v;
    }
    const char *cause = getenv(ENV_RESET_CAUSE);
    // A cause above 7 is ignored and the boot then reports a power-on, so any new cause value has
    // to fit this limit.
    if (cause && parse_ulong(cause, 10, 7, &v)) {
        g_reset_cause = (uint8_t)v;
    }
    const char *count = getenv(ENV_REBOOTS);
    // The LONG_MAX limit keeps the cast to long from producing a negative count, which would
    // weaken the reboot limit.
    if (count && parse_ulong(count, 10, LONG_MAX, &v)) {
        g_reboots = (long)v;
    }
    // Programs the firmware might start must not see the hand-over.
    unsetenv(ENV_SAVED_WORD);
    unsetenv(ENV_REBOOTS);
    unsetenv(ENV_RESET_CAUSE);
}

uint8_t sim_reset_cause(void) { return g_reset_cause; }

// The last store before the reboot wins; sim_power_cycle relies on this to replace a cause set
// earlier.
void sim_set_next_reset_cause(uint8_t cause) { g_next_reset_cause.store(cause); }

[[noreturn]] void sim_power_cut(void) {
    // Nothing is flushed or saved: RAM is gone, the flash keeps what was
    // programmed up to now.
    sim_console_restore_terminal();
    // _exit runs no atexit handlers or static destructors and does not flush stdio, so buffered
    // output is dropped. The terminal is put back first because its settings outlive the process.
    _exit(SIM_EXIT_POWER_CUT);
}

[[noreturn]] void sim_power_cycle(void) {
    // Power off and on again: RAM, and with it the saved word, is lost.
    g_saved_word = 0;
    // With the count at 0 and the boot time set to now, sys_reboot computes a count of 1 whatever
    // came before, so earlier quick reboots are not held against a power cycle.
    g_reboots = 0;
    g_boot_ns = mono_ns();
    sim_set_next_reset_cause(SIM_RESET_POWER_ON);
    // From here a power cycle takes the same path as a warm reboot; just the values prepared above
    // make it look like a cold start to the next image.
    sys_reboot(0);
}

// The number handed over by the previous image: 0 after a cold start, but 1, not 0, after a reboot
// that followed a long run.
long sim_board_reboot_count(void) { return g_reboots; }

// The clean-up has to be spelled out here because _exit does none of it. The standard streams in
// particular are flushed by hand, or their buffered text would be lost.
[[noreturn]] void sim_exit(int status) {
    sim_flash_write_stats();
    sim_drive_stop();
    sim_console_restore_terminal();
    fflush(stdout);
    fflush(stderr);
    sim_log_close();
    _exit(status);
}

// Ends in one of three ways: status 5 when no argument vector was kept, status 4 when the reboot
// limit is passed or the exec fails, otherwise a new image in the same process. It can be declared
// noreturn because execv returns only on failure and sim_exit follows.
[[noreturn]] void sys_reboot(int type) {
    (void)type;
    if (!g_argv) {
        // Inside a test process there is no board process to restart.
        fprintf(stderr, "tarnwick-sim: warm reboot requested (saved word 0x%08x)\n", (unsigned)g_saved_word);
        sim_exit(SIM_EXIT_REBOOT_UNAVAILABLE);
    }
    // The reboot now requested is counted in. With g_reboots at 3, a run of 2 s gives 4, while a
    // run of 12 s starts a new series at 1.
    long count = (mono_ns() - g_boot_ns < QUICK_REBOOT_NS) ? g_reboots + 1 : 1;
    // The limit itself is still allowed: with the default of 8, the eighth quick reboot goes ahead
    // and the ninth stops. A limit of 0 refuses even the first.
    if (count > sim_options.max_reboots) {
        fprintf(stderr,
                "tarnwick-sim: the board rebooted %ld times in a row without running for 10 s; stopping "
                "(raise the limit with --max-reboots)\n",
                count);
        sim_exit(SIM_EXIT_REBOOT_LIMIT);
    }
    // One buffer serves all three values, since setenv copies its string. The longest is a 64-bit
    // count of 19 digits plus the terminator, which fits in 24 bytes.
    char buf[24];
    snprintf(buf, sizeof(buf), "0x%08x", (unsigned)g_saved_word);
    // sim_board_boot removed these variables, so they are created anew for each reboot. The
    // formats must match its parsing: hexadecimal for the word, decimal for the count and the
    // cause.
    setenv(ENV_SAVED_WORD, buf, 1);
    snprintf(buf, sizeof(buf), "%ld", count);
    setenv(ENV_REBOOTS, buf, 1);
    snprintf(buf, sizeof(buf), "%u", (unsigned)g_next_reset_cause.load());
    setenv(ENV_RESET_CAUSE, buf, 1);
    // This must come before execv, which discards the memory of this image when it succeeds.
    sim_gpio_save_for_reboot();
    // A successful exec does not pass through sim_exit, so the counters gathered by this image
    // have to be written here.
    sim_flash_write_stats();
    // The new process saves the terminal settings afresh: hand them back.
    sim_console_restore_terminal();
    // Text still in the stdio buffers would vanish with the old image, so both streams are flushed
    // before it is replaced.
    fflush(stdout);
    fflush(stderr);
    // The /proc link names the running executable itself, so the restart does not depend on the
    // working directory or on how argv[0] was typed. execv passes the current environment along,
    // and with it the values set above.
    execv("/proc/self/exe", g_argv);
    fprintf(stderr, "tarnwick-sim: warm reboot failed: %s\n", strerror(errno));
    sim_exit(SIM_EXIT_REBOOT_LIMIT);
}

// ---- Options ----

bool sim_parse_size(const char *text, long *out) {
    // The empty string must be refused before the suffix test, which reads text[len - 1] and would
    // otherwise index before the start.
    if (!text || !*text) {
        return false;
    }
    size_t len = strlen(text);
    long mult = 1;
    // Dropping the suffix from len keeps it out of the digit loop: "64k" is read as 64 and becomes
    // 65536, while a lone "k" is left with length 0 and refused.
    if (text[len - 1] == 'k' || text[len - 1] == 'K') {
        mult = 1024;
        len--;
    }
    // Twelve digits bound the arithmetic: 999999999999 times 1024 is about 1.02e15, far within a
    // long long, so neither the loop nor the multiplication can overflow.
    if (len == 0 || len > 12) {
        return false;
    }
    long long v = 0;
    for (size_t i = 0; i < len; i++) {
        // Signs and spaces are refused too, so an accepted size is never negative and cannot be
        // confused with the -1 that means "not given".
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    v *= mult;
    // Takes effect where long is 32 bits wide; with a 64-bit long no accepted input gets this
    // large.
    if (v > LONG_MAX) {
        return false;
    }
    *out = (long)v;
    return true;
}

namespace {

// An option appears in three places that must be kept in step: this text, the list of known names
// and the chain of branches in sim_parse_options.
const char USAGE[] =
    "Usage: tarnwick-sim [OPTION]...\n"
    "Runs the Tarnwick firmware on a simulated Sprig RP2040 board. The console is\n"
    "this process's standard input and output (a terminal is put in raw mode),\n"
    "or a pseudo-terminal with --console pty.\n"
    "\n"
    "Options (a value may also be given as --option=VALUE):\n"
    "  --help               show this text and exit\n"
    "  --run FILE           run one host file (Python source, or a precompiled\n"
    "                       .kyv file, told apart by its header) in a fresh\n"
    "                       interpreter instance and exit: 0 for a clean end, 1\n"
    "                       for an uncaught exception\n"
    "  --heap-size N        bytes of the interpreter's initial heap (N or Nk)\n"
    "  --pystack-size N     bytes of the Python value stack (N or Nk)\n"
    "  --log FILE           write the OS log to FILE (\"-\" for stderr); the\n"
    "                       environment variable TARNWICK_SIM_LOG does the same;\n"
    "                       without either the log is discarded\n"
    "  --max-reboots N      consecutive quick warm reboots allowed before the\n"
    "                       simulator stops with status 4 (default 8)\n"
    "  --exit-on-idle       exit with status 3 when the board halts in its idle\n"
    "                       loop, instead of hanging (also TARNWICK_SIM_EXIT_ON_IDLE=1)\n"
    "  --unique-id HEX      the processor's 8-byte unique id, as 16 hex digits\n"
    "  --console MODE       where the console goes: \"stdio\" (the default) or\n"
    "                       \"pty\", a pseudo-terminal whose path is printed on\n"
    "                       stdout as \"console: PATH\" before the board boots;\n"
    "                       terminal programs attach to it as to the board's\n"
    "                       USB serial port, and may come and go\n"
    "  --flash FILE         the board's 8 MiB flash (the drive and the NVM area);\n"
    "                       a new file is an erased chip; the default is a file\n"
    "                       of this user's, so the drive survives a restart\n"
    "  --flash-erase        start with the whole chip erased\n"
    "  --flash-stats FILE   write the flash counters (erases, bytes programmed,\n"
    "                       NOR violations, erases per page) to FILE at exit\n"
    "  --flash-fail-erase N make the Nth page erase fail\n"
    "  --flash-fail-write N make the Nth program operation fail\n"
    "  --flash-cut N        cut the power during the Nth erase or program: that\n"
    "                       operation is left half done and the simulator exits\n"
    "                       at once with status 6\n"
    "  --flash-hide-area ID flash area ID (3: the drive, 2: NVM) cannot be opened\n"
    "  --device DESC        attach a peripheral to a bus (repeatable, at most 16):\n"
    "                       i2c:regs@0x48[,size=N]  a register-file sensor\n"
    "                       i2c:eeprom@0x50[,size=N][,file=PATH]  a 24-series EEPROM\n"
    "                       spi:sd@D10,image=PATH[,type=sdhc|sdsc|v1][,busy=N]\n"
    "                       [,readonly][,absent]  an SD card with chip select D10\n"
    "  --uart MODE          the board UART's far end: \"none\" (the default),\n"
    "                       \"pty\" (a pseudo-terminal, printed as \"uart: PATH\")\n"
    "                       or \"loopback\" (TX wired to RX)\n"
    "  --drive PATH         serve the board's USB drive at the Unix socket PATH\n"
    "                       (Network Block Device protocol: nbdinfo, nbdcopy,\n"
    "                       nbdfuse reach it); without it a per-run path; the\n"
    "                       path is printed as \"drive: PATH\" at boot (on stdout\n"
    "                       with --console pty, else on stderr)\n"
    "  --data MODE          the USB data port (when boot.py enables it): \"none\"\n"
    "                       (the default; the port is there but no host end) or\n"
    "                       \"pty\", a pseudo-terminal printed as \"data: PATH\"\n"
    "                       when the port comes up (on stdout with --console\n"
    "                       pty, else on stderr)\n"
    "  --control PATH       listen on the Unix socket PATH for workbench commands\n"
    "                       (drive and read pins, trace their changes, turn an\n"
    "                       encoder, press reset, brown-out, cut the power);\n"
    "                       printed as \"control: PATH\" before the board boots\n"
    "                       (--workbench PATH is the same)\n"
    "\n"
    "Exit status: the program's result (0 or 1 for --run), 2 for a bad command\n"
    "line, 3 halted in the idle loop, 4 reboot limit reached, 6 power cut,\n"
    "134 abort().\n";

// fmt may hold one or two %s. With one, the second argument is simply ignored, which is why b can
// default to an empty string. The status is returned so that callers can report and leave in one
// statement.
int usage_error(const char *fmt, const char *a, const char *b = "") {
    fprintf(stderr, "tarnwick-sim: ");
    fprintf(stderr, fmt, a, b);
    fprintf(stderr, "\nTry 'tarnwick-sim --help' for more information.\n");
    return SIM_EXIT_USAGE;
}

// Returns -1 for anything that is not a hex digit; callers must test for it before shifting the
// result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Returns -1 to carry on, otherwise the status to exit with: 0 after --help, 2 after an error.
// Most text values are stored as pointers into argv, which must therefore outlive *o. A repeated
// option overrides the earlier one, except --device, which adds to a list. On an error, options
// already handled stay applied.
int sim_parse_options(int argc, char **argv, sim_options_t *o) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strncmp(arg, "--", 2) != 0) {
            return usage_error("unexpected argument '%s'", arg);
        }
        // Split "--name=value".
        char name[32];
        const char *value = nullptr;
        const char *eq = strchr(arg, '=');
        // Only the first '=' splits, so "--device=i2c:regs@0x48,size=16" keeps "size=16" within
        // its value.
        size_t nlen = eq ? (size_t)(eq - arg) : strlen(arg);
        // Leaves room for the terminator: names of up to 31 characters fit, and a longer one could
        // not match a known option anyway.
        if (nlen >= sizeof(name)) {
            return usage_error("unknown option '%s'", arg);
        }
        memcpy(name, arg, nlen);
        name[nlen] = '\0';
        if (eq) {
            value = eq + 1;
        }

        bool flag = strcmp(name, "--help") == 0 || strcmp(name, "--exit-on-idle") == 0 ||
                    strcmp(name, "--flash-erase") == 0;
        // Names are checked before a value is fetched, so an unknown option is reported as such
        // and does not consume the next argument. The chain below has no final else: a name listed
        // here without a branch there would be accepted and do nothing.
        bool known = flag || strcmp(name, "--run") == 0 || strcmp(name, "--heap-size") == 0 ||
                     strcmp(name, "--pystack-size") == 0 || strcmp(name, "--log") == 0 ||
                     strcmp(name, "--max-reboots") == 0 || strcmp(name, "--unique-id") == 0 ||
                     strcmp(name, "--console") == 0 || strcmp(name, "--flash") == 0 ||
                     strcmp(name, "--flash-stats") == 0 || strcmp(name, "--flash-cut") == 0 ||
                     strcmp(name, "--flash-fail-erase") == 0 || strcmp(name, "--flash-fail-write") == 0 ||
                     strcmp(name, "--flash-hide-area") == 0 || strcmp(name, "--drive") == 0 ||
                     strcmp(name, "--control") == 0 || strcmp(name, "--workbench") == 0 ||
                     strcmp(name, "--data") == 0 || strcmp(name, "--device") == 0 || strcmp(name, "--uart") == 0;
        if (!known) {
            return usage_error("unknown option '%s'", name);
        }
        if (flag) {
            if (value) {
                return usage_error("option '%s' takes no value", name);
            }
        } else if (!value) {
            if (i + 1 >= argc) {
                return usage_error("option '%s' needs a value", name);
            }
            // The next argument is taken as it stands, even if it starts with "--": "--run --help"
            // runs a file called "--help". Advancing i keeps the loop from reading it again as an
            // option.
            value = argv[++i];
        }

        // Help ends parsing at once, so arguments after it are not examined, while an error before
        // it is still reported first.
        if (strcmp(name, "--help") == 0) {
            fputs(USAGE, stdout);
            return 0;
        } else if (strcmp(name, "--exit-on-idle") == 0) {
            o->exit_on_idle = true;
        } else if (strcmp(name, "--flash-erase") == 0) {
            o->flash_erase = true;
        } else if (strcmp(name, "--flash") == 0 || strcmp(name, "--flash-stats") == 0) {
            // An empty value can arrive as "--flash=" or as an empty argument, and neither counts
            // as missing above.
            if (!*value) {
                return usage_error("option '%s' needs a file name", name);
            }
            (strcmp(name, "--flash") == 0 ? o->flash_path : o->flash_stats) = value;
        } else if (strcmp(name, "--flash-cut") == 0 || strcmp(name, "--flash-fail-erase") == 0 ||
                   strcmp(name, "--flash-fail-write") == 0 || strcmp(name, "--flash-hide-area") == 0) {
            unsigned long v;
            if (!parse_ulong(value, 10, LONG_MAX, &v)) {
                return usage_error("bad count '%s' for %s", value, name);
            }
            // The last arm stands for --flash-hide-area by elimination. A name added to the
            // condition above needs its own arm here, or it would overwrite the hidden area.
            long *field = strcmp(name, "--flash-cut") == 0          ? &o->flash_cut
                          : strcmp(name, "--flash-fail-erase") == 0 ? &o->flash_fail_erase
                          : strcmp(name, "--flash-fail-write") == 0 ? &o->flash_fail_write
                                                                     : &o->flash_hide_area;
            *field = (long)v;
        } else if (strcmp(name, "--run") == 0) {
            if (!*value) {
                return usage_error("option '%s' needs a file name", name);
            }
            o->run_file = value;
        } else if (strcmp(name, "--heap-size") == 0 || strcmp(name, "--pystack-size") == 0) {
            long v;
            if (!sim_parse_size(value, &v)) {
                return usage_error("bad size '%s' for %s (bytes: digits, optionally followed by k)", value, name);
            }
            (strcmp(name, "--heap-size") == 0 ? o->heap_size : o->pystack_size) = v;
        } else if (strcmp(name, "--log") == 0) {
            if (!*value) {
                return usage_error("option '%s' needs a file name", name);
            }
            o->log_path = value;
        } else if (strcmp(name, "--max-reboots") == 0) {
            unsigned long v;
            if (!parse_ulong(value, 10, LONG_MAX, &v)) {
                return usage_error("bad count '%s' for %s", value, name);
            }
            o->max_reboots = (long)v;
        } else if (strcmp(name, "--unique-id") == 0) {
            // The exact length makes the paired reads below stay within the string: k runs from 0
            // to 7, so the highest index is 15.
            if (strlen(value) != 2 * sizeof(o->unique_id)) {
                return usage_error("bad id '%s' for %s (16 hex digits)", value, name);
            }
            // Decoding goes to a local array first, so a bad digit late in the text leaves the id
            // in *o whole instead of half replaced.
            uint8_t id[sizeof(o->unique_id)];
            for (size_t k = 0; k < sizeof(id); k++) {
                int hi = hex_digit(value[2 * k]);
                int lo = hex_digit(value[2 * k + 1]);
                if (hi < 0 || lo < 0) {
                    return usage_error("bad id '%s' for %s (16 hex digits)", value, name);
                }
                // The first digit of a pair is the high half: "5A" gives 5 << 4 | 10, which is
                // 0x5A.
                id[k] = (uint8_t)(hi << 4 | lo);
            }
            memcpy(o->unique_id, id, sizeof(id));
        } else if (strcmp(name, "--drive") == 0) {
            if (!*value) {
                return usage_error("option '%s' needs a socket path", name);
            }
            // A Unix socket address on Linux has 108 bytes for the path, one of which goes to the
            // terminator. Checking here gives a clear message before any socket is opened.
            if (strlen(value) >= 108) {
                return usage_error("socket path '%s' for %s is too long (at most 107 bytes)", value, name);
            }
            o->drive_path = value;
        } else if (strcmp(name, "--control") == 0 || strcmp(name, "--workbench") == 0) {
            if (!*value) {
                return usage_error("option '%s' needs a socket path", name);
            }
            if (strlen(value) >= 108) {
                return usage_error("socket path '%s' for %s is too long (at most 107 bytes)", value, name);
            }
            o->control_path = value;
        } else if (strcmp(name, "--device") == 0) {
            if (!*value) {
                return usage_error("option '%s' needs a device description", name);
            }
            // The bound equals the length of the devices array in sim_options_t and is tested
            // before the store; the two must change together.
            if (o->device_count >= 16) {
                return usage_error("too many %s options (at most 16)", name);
            }
            o->devices[o->device_count++] = value;
        } else if (strcmp(name, "--uart") == 0) {
            // strcmp returns 0 on a match, so the condition holds only when the value differs from
            // all three modes. Matching is exact and case-sensitive.
            if (strcmp(value, "none") != 0 && strcmp(value, "pty") != 0 && strcmp(value, "loopback") != 0) {
                return usage_error("bad value '%s' for %s (none, pty or loopback)", value, name);
            }
            o->uart_mode = value;
        } else if (strcmp(name, "--data") == 0) {
            if (strcmp(value, "none") == 0) {
                o->data_mode = "none";
            } else if (strcmp(value, "pty") == 0) {
                o->data_mode = "pty";
            } else {
                return usage_error("data port mode '%s' is not supported (\"none\" or \"pty\")", value);
            }
        } else if (strcmp(name, "--console") == 0) {
            if (strcmp(value, "stdio") == 0) {
                o->console_mode = "stdio";
            } else if (strcmp(value, "pty") == 0) {
                o->console_mode = "pty";
            } else {
                return usage_error("console mode '%s' is not supported (\"stdio\" or \"pty\")", value);
            }
        }
    }
    // -1 differs from the exit statuses returned above, so the caller can tell "go on and boot"
    // from a --help that ended with 0.
    return -1;
}
