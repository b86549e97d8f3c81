// The board's whole life: boot, boot.py, the program, the wait after it,
// the REPL, soft reboots. Every run gets a fresh interpreter instance whose
// heap and Python stack come from the port heap and go back to it after the
// run; only the stored traceback text and the next-code configuration
// survive from one instance to the next.
#include <string.h>

#include "os/kernel.h"
#include "py/gc.h"
#include "py/kyhal.h"
#include "py/kyprint.h"
#include "py/kyversion.h"
#include "py/kystate.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/background_callback.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/serial.h"
#include "supervisor/shared/main_loop.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_reason.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/supervisor.h"

// Brings the board up once, then alternates between the user's program and the REPL until an exit
// code ends the loop. tarnwick_main picks each step from run_repl's exit code and run_code_py's
// answer. Both bracket their work with start_ky and cleanup_after_vm, which create and free the
// two memory regions, so whatever must outlast a run has to be in the port heap before the
// cleanup. _exec_result carries a program's outcome from maybe_run_list to the wait, the LED and
// the status bar. tarnwick_run_file is a shorter path that runs one file and returns an exit
// status.
#define TARNWICK_BOARD_NAME "Sprig RP2040"
#define TARNWICK_CHIP_NAME "rp2040"
#define TARNWICK_BOARD_ID "brakmoor_sprig_rp2040_zephyr"

const char tarnwick_version[] = TARNWICK_VERSION;
const char tarnwick_version_line[] =
    "Brakmoor Tarnwick " TARNWICK_VERSION " on " TARNWICK_BUILD_DATE "; " TARNWICK_BOARD_NAME " with " TARNWICK_CHIP_NAME;

// Erases the current terminal line and moves the cursor to its start, so the next text replaces
// what stood there.
static const char line_clear[] = "\033[2K\033[0G";

// Holds the outcome of the latest maybe_run_list call. Its exception refers to an object in the VM
// heap, so it is usable only until cleanup_after_vm frees that heap.
static pyexec_result_t _exec_result;
static const char *_current_executing_filename = nullptr;
// A port heap block owned by this code. cleanup_after_vm frees it before storing the next one;
// null means that no text is held.
char *prev_traceback_string = nullptr;
static char *_heap = nullptr;
static char *_pystack = nullptr;
static bool _vm_is_running = false;
// A port heap block, or null when no next file has been configured. run_code_py frees it once its
// options give no reason to keep it.
supervisor_next_code_info_t *next_code_configuration = nullptr;

// Smallest regions that give a working instance; smaller settings (or
// command-line sizes) are raised to these so the heap tables always fit.
static constexpr size_t MIN_HEAP_SIZE = 1024;
static constexpr size_t MIN_PYSTACK_SIZE = 256;
static constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
static constexpr size_t DEFAULT_HEAP_SIZE = 8192;

bool vm_is_running(void) {
    return _vm_is_running;
}

const char *supervisor_current_executing_filename(void) {
    return _current_executing_filename;
}

const char *supervisor_get_previous_traceback(void) {
    return prev_traceback_string;
}

// Reached when an exception is raised with no handler in place. There is nothing to jump back to,
// so the board restarts in safe mode.
void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

void ky_fatal_error(const char *what, const char *file, int line) {
    // printk writes to the kernel's console and so does not need a working interpreter.
    printk("fatal error: %s at %s:%d\n", what, file, line);
    os_abort();
}

// Picks a region's size: the setting when it is a positive integer and not
// in safe mode, else the default; a size given on the simulated board's
// command line overrides both. Sizes are clamped to what works.
static size_t region_size(const char *key, size_t default_size, size_t min_size, long override_size,
                          safe_mode_t safe_mode) {
    // For the heap, a setting of 1000 is raised to 1024, one of 2050 is rounded up to 2064, and 0
    // or a negative one leaves the default of 8192. The override is tested first and therefore
    // counts in safe mode too.
    size_t size = default_size;
    int32_t setting;
    if (override_size > 0) {
        size = (size_t)override_size;
    } else if (safe_mode == SAFE_MODE_NONE && settings_get_int(key, &setting) == SETTINGS_OK && setting > 0) {
        size = (size_t)setting;
    }
    if (size < min_size) {
        size = min_size;
    }
    return KY_ALIGN_UP(size, 16);
}

// size is both input and output: when the wanted size cannot be had, the default is tried and
// written back. The caller must compute the region's end from the updated value, or the
// interpreter would run past the block.
static char *allocate_region(size_t *size, size_t default_size) {
    char *block = (char *)port_malloc(*size, false);
    if (block == nullptr) {
        *size = default_size;
        block = (char *)port_malloc(*size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

// Builds a new interpreter instance, to be paired with cleanup_after_vm. The order matters: stack
// limits first, then the two regions, then ky_init, and only after it the steps that need a live
// interpreter, such as mounting the root and building sys.path.
void start_ky(safe_mode_t safe_mode) {
    supervisor_workflow_reset();

    ky_stack_ctrl_init();
    char *stack_start;
    size_t stack_size, stack_reserved;
    port_get_stack_bounds(&stack_start, &stack_size, &stack_reserved);
    // The top excludes the reserved part of the stack. The limit leaves out KY_CSTACK_RESERVE as
    // well, so that a recursion error is raised while there is still stack left to handle it.
    ky_stack_set_top(stack_start + stack_size - stack_reserved);
    ky_stack_set_limit(stack_size - stack_reserved - KY_CSTACK_RESERVE);

    filesystem_flush();
    readline_init0();

    size_t pystack_size = region_size("TARNWICK_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, MIN_PYSTACK_SIZE,
                                      port_pystack_size_override(), safe_mode);
    _pystack = allocate_region(&pystack_size, DEFAULT_PYSTACK_SIZE);
    ky_pystack_init(_pystack, _pystack + pystack_size);

    size_t heap_size = region_size("TARNWICK_HEAP_START_SIZE", DEFAULT_HEAP_SIZE, MIN_HEAP_SIZE,
                                   port_heap_size_override(), safe_mode);
    _heap = allocate_region(&heap_size, DEFAULT_HEAP_SIZE);
    gc_init(_heap, _heap + heap_size);

    ky_init();
    filesystem_attach_root();
    supervisor_set_sys_path();
    common_hal_os_chdir("/");
    _vm_is_running = true;
}

// Prints the exception that ended the run into the port heap, for the status
// bar and supervisor.get_previous_traceback(). Printing runs the program's
// own __str__ and __repr__, so both passes run under a handler, and the
// second pass writes through a printer that can never go past the block.
struct bounded_buf_t {
    char *buf;
    size_t alloc;
    // Never exceeds alloc, which keeps the room computed in bounded_strn from wrapping below zero.
    size_t len;
};

static void bounded_strn(void *data, const char *str, size_t len) {
    bounded_buf_t *b = (bounded_buf_t *)data;
    size_t room = b->alloc - b->len;
    if (len > room) {
        // Text that does not fit is dropped silently; once the buffer is full, further calls copy
        // nothing.
        len = room;
    }
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}

// The first pass only counts characters, the second fills a block of that size. Must run while the
// VM heap is alive, since the exception and the code that prints it live there.
static void store_traceback(ky_obj_t exception) {
    ky_print_t counter;
    ky_print_counter_t count;
    ky_print_counter_init(&counter, &count);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_obj_print_exception(&counter, exception);
        nlr_pop();
    } else {
        // Printing itself raised, so the length is unknown and no text is stored.
        return;
    }
    char *text = (char *)port_malloc(count.count + 1, false);
    if (text == nullptr) {
        return;
    }
    // alloc leaves out the extra byte reserved for the terminator. If __str__ returns 50
    // characters in the first pass and 80 in the second, the surplus is cut off.
    bounded_buf_t b = {text, count.count, 0};
    ky_print_t print = {&b, bounded_strn};
    if (nlr_push(&nlr) == 0) {
        ky_obj_print_exception(&print, exception);
        nlr_pop();
    }
    // Also reached when the second pass raised; whatever was printed up to then is kept as the
    // traceback.
    text[b.len] = '\0';
    prev_traceback_string = text;
}

// The argument decides what happens to the stored traceback: KY_OBJ_SENTINEL leaves the old one
// alone, KY_OBJ_NULL or the reload exception only clears it, and any other exception replaces it.
void cleanup_after_vm(ky_obj_t exception) {
    if (exception != KY_OBJ_SENTINEL) {
        if (prev_traceback_string != nullptr) {
            port_free(prev_traceback_string);
            prev_traceback_string = nullptr;
        }
        if (exception != KY_OBJ_NULL && exception != ky_obj_from_ptr(&KY_STATE_VM(ky_reload_exception))) {
            store_traceback(exception);
        }
    }

    reset_displays();
    reset_port();
    reset_board();
    filesystem_flush();

    _vm_is_running = false;

    // Done while the VM heap still exists, because gc_deinit and the frees below take away the
    // memory behind those mounts.
    filesystem_unmount_heap_mounts();

    background_callback_reset();
    // Finalisers still alive run inside gc_deinit and may look up names or
    // use string constants, so the interned strings go only after them.
    gc_deinit();
    qstr_reset();

    // The regions can go back only now: the finalisers run by gc_deinit still needed both the heap
    // and the Python stack.
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;

    reset_all_pins();
    supervisor_workflow_reset();
}

// Runs the first name in the list that exists as a file, and no other. The return value says
// whether a file was found, not whether it succeeded; the outcome is in _exec_result.
static bool maybe_run_list(const char *const *filenames, size_t n) {
    // Reset before the search, so when no file is found the result reads as a clean run with code
    // 0 and not as the previous program's.
    _exec_result.return_code = 0;
    _exec_result.exception = KY_OBJ_NULL;
    _exec_result.exception_line = 0;
    _exec_result.exception_filename[0] = '\0';
    _current_executing_filename = nullptr;
    for (size_t i = 0; i < n; i++) {
        if (filesystem_is_file(filenames[i])) {
            _current_executing_filename = filenames[i];
            break;
        }
    }
    if (_current_executing_filename == nullptr) {
        return false;
    }
    serial_write(line_clear);
    ky_hal_stdout_tx_str(_current_executing_filename);
    ky_hal_stdout_tx_str(" output:\r\n");
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    _current_executing_filename = nullptr;
    // With the filename cleared but the exception still alive, this update can show the error's
    // line, file and type.
    supervisor_status_bar_update();
    return true;
}

static const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
// The order is the priority: with both code.txt and code.py on the drive, code.txt runs.
static const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only after the plain names have failed, and a match brings a warning.
static const char *const double_extension_filenames[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};
static const char *const repl_filenames[] = {"repl.py"};

static void print_code_py_status_message(safe_mode_t safe_mode) {
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            KY_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        serial_write_compressed(KY_ERROR_TEXT("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(KY_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
    }
}

static void run_boot_py(safe_mode_t safe_mode) {
    // allocate_region resets into this mode when no region can be had, so boot does not try to
    // start an instance again.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    // Even when this is false an instance is started and cleaned up below, because the USB
    // defaults are set between the two.
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE && !filesystem_mount_table_empty();
    start_ky(safe_mode);
    usb_set_defaults();

    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t boot_text;
        // While boot_output points here, console output is collected for boot_out.txt. The text
        // must be compared and written before cleanup_after_vm ends this instance.
        vstr_init(&boot_text, 512);
        boot_output = &boot_text;
        filesystem_set_ignore_write_protection_for_boot(true);
        ky_printf(&ky_plat_print, "%s\nBoard ID:%s\n", tarnwick_version_line, TARNWICK_BOARD_ID);
        uint8_t uid[32];
        size_t uid_len = port_get_unique_id(uid, sizeof(uid));
        ky_print_str(&ky_plat_print, "UID:");
        for (size_t i = 0; i < uid_len; i++) {
            ky_printf(&ky_plat_print, "%02X", uid[i]);
        }
        ky_print_str(&ky_plat_print, "\n");
        port_boot_info();
        maybe_run_list(boot_py_filenames, KY_ARRAY_SIZE(boot_py_filenames));
        // boot_text is a local variable, so the global pointer must be cleared before this
        // function returns. Doing it here also keeps later output out of the file.
        boot_output = nullptr;
        supervisor_status_bar_resume();

        // Rewrite boot_out.txt only when its bytes differ: read one byte
        // more than was collected so that a longer file shows as different.
        size_t collected = boot_text.len;
        char *stored = (char *)m_malloc_maybe(collected + 1);
        // Stays false if the comparison buffer cannot be had, so the file is then written without
        // a comparison.
        bool same = false;
        if (stored != nullptr) {
            long n = filesystem_read_file("/boot_out.txt", stored, collected + 1);
            same = n == (long)collected && memcmp(stored, boot_text.buf, collected) == 0;
            m_free(stored);
        }
        if (!same) {
            ky_hal_delay_ms(1000);
            filesystem_write_file("/boot_out.txt", boot_text.buf, collected);
            filesystem_flush();
        }
        // Left on until after the write above, so that boot_out.txt is covered by it as well as
        // boot.py.
        filesystem_set_ignore_write_protection_for_boot(false);
    }

    cleanup_after_vm(_exec_result.exception);
    // The object went away with the heap, and supervisor_execution_status would otherwise read it.
    _exec_result.exception = KY_OBJ_NULL;
}

// Runs the program if allowed, then waits for a key, a reload or nothing at all. Returns true when
// the caller should skip the REPL and go straight to the next run.
static bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;
    // situation collects the option bits that justify keeping the next-code configuration. If no
    // program runs, one that is newly set still has to survive until it has had its turn.
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    uint8_t next_code_options = 0;
    bool ran_code = false;

    filesystem_flush();
    // With a reload already pending the program is not started; the wait below lasts until the
    // reload is ready and the caller then comes back here.
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        ran_code = true;
        start_ky(SAFE_MODE_NONE);
        usb_setup_with_vm();

        bool found = false;
        if (next_code_configuration != nullptr) {
            // Clearing the bit marks the configuration as used. If the program sets a new one
            // during its run, the bit is back afterwards and tells the two apart.
            next_code_configuration->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            // Copied now because the program may replace the configuration, while the reload
            // options that count after the run are those it was started with.
            next_code_options = next_code_configuration->options;
            if (next_code_configuration->filename[0] != '\0') {
                if (next_code_configuration->working_directory != nullptr) {
                    common_hal_os_chdir(next_code_configuration->working_directory);
                }
                const char *const list[] = {next_code_configuration->filename};
                found = maybe_run_list(list, 1);
                if (!found) {
                    serial_write(next_code_configuration->filename);
                    serial_write(" not found.\r\n");
                }
            }
        }
        if (!found) {
            // Also the fallback when a configured file is missing, so a wrong name does not leave
            // the board without a program.
            found = maybe_run_list(supported_filenames, KY_ARRAY_SIZE(supported_filenames));
            if (!found) {
                found = maybe_run_list(double_extension_filenames, KY_ARRAY_SIZE(double_extension_filenames));
                if (found) {
                    serial_write_compressed(KY_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
                }
            }
        }

        if ((_exec_result.return_code & PYEXEC_RESULT_RELOAD) &&
            supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(KY_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
        } else {
            serial_write_compressed(KY_ERROR_TEXT("\r\nCode done running.\r\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = KY_OBJ_NULL;

        if (_exec_result.return_code & PYEXEC_RESULT_RELOAD) {
            situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            // An auto-reload still goes through the wait, which lasts until the files have
            // settled. Other reload requests skip both the wait and the REPL.
            skip_repl = skip_wait = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (_exec_result.return_code == 0) {
            situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            skip_repl = skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        } else {
            situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            skip_repl = skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
        }
        // Comes last to override the choices above: an exit request goes to the REPL at once,
        // whatever the reload options say.
        if (_exec_result.return_code & PYEXEC_RESULT_EXIT) {
            skip_wait = true;
            skip_repl = false;
        }
    }
    (void)ran_code;

    // The wait.
    uint32_t color;
    uint8_t blink_count;
    // Codes 1 and 130 count as an error ending and win over the safe mode colour.
    if (_exec_result.return_code == 1 || _exec_result.return_code == 130) {
        color = EXCEPTION;
        blink_count = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = SAFE_MODE_COLOR;
        blink_count = 3;
    } else {
        color = ALL_DONE;
        blink_count = 1;
    }
    if (!skip_wait) {
        bool printed_press_any_key = false;
        bool led_on = false;
        // The nonzero start forces a first refresh attempt. After that it holds the time until the
        // next attempt, and 0 ends the attempts.
        uint32_t epaper_wait = 1;
        uint64_t period_start = supervisor_ticks_ms64();
        uint32_t host_changes = serial_connection_changes();
        status_led_init();
        new_status_color(BLACK);
        for (;;) {
            background_callback_run_all();
            if (autoreload_ready()) {
                // Added to the bits already set, so a configuration kept because of the run's own
                // result is not lost through the reload.
                situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                autoreload_reset();
                skip_repl = true;
                break;
            }
            // Keys are left unread while a reload is pending, so typing cannot break off a reload
            // that is about to happen.
            if (serial_connected() && serial_bytes_available() && !autoreload_pending()) {
                char c = serial_read();
                // 4 is CTRL-D: it skips the REPL and reruns the program. Any other key is consumed
                // here and opens the REPL.
                if (c == 4) {
                    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                    skip_repl = true;
                } else {
                    skip_repl = false;
                }
                break;
            }
            // A host that left and came back between two looks sees the
            // status again.
            if (serial_connection_changes() != host_changes) {
                host_changes = serial_connection_changes();
                printed_press_any_key = false;
            }
            if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
                serial_write(line_clear);
                print_code_py_status_message(safe_mode);
                print_safe_mode_message(safe_mode);
                serial_write("\r\n");
                serial_write_compressed(KY_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
                printed_press_any_key = true;
            }
            // Forgets the message once the host is gone, so that the next connection gets it
            // again.
            printed_press_any_key = printed_press_any_key && serial_connected();
            if (epaper_wait != 0 && !autoreload_pending()) {
                epaper_wait = maybe_refresh_epaperdisplay();
            }

            uint64_t now = supervisor_ticks_ms64();
            uint64_t elapsed = now - period_start;
            // One period is blink_count slots of 400 ms, lit for the first 100 ms of each, then
            // 5000 ms of darkness. With 2 blinks the LED is lit at 0-100 and 400-500 and the
            // period ends at 5800. At 450 ms the phase is 50, so the next change is 50 ms away.
            uint64_t blink_time = (uint64_t)blink_count * 400;
            uint64_t time_to_next_change;
            if (elapsed < blink_time) {
                uint64_t phase = elapsed % 400;
                if (phase < 100) {
                    if (!led_on) {
                        new_status_color(color);
                        led_on = true;
                    }
                    time_to_next_change = 100 - phase;
                } else {
                    if (led_on) {
                        new_status_color(BLACK);
                        led_on = false;
                    }
                    time_to_next_change = 400 - phase;
                }
            } else if (elapsed <= blink_time + 5000) {
                if (led_on) {
                    new_status_color(BLACK);
                    led_on = false;
                }
                time_to_next_change = period_start + blink_time + 5000 - now;
            } else {
                period_start = now;
                // Starts over without sleeping, so the first blink of the new period begins at
                // once.
                continue;
            }
            if (epaper_wait != 0 && epaper_wait < time_to_next_change) {
                time_to_next_change = epaper_wait;
            }
            // A pending reload restarts the program once its quiet time is
            // over; sleep no longer than that (a suspended one is woken by
            // the write that resumes it).
            uint32_t reload_wait = autoreload_ms_until_ready();
            if (autoreload_pending() && reload_wait < time_to_next_change) {
                // A wait of 0 would skip the idle below and make the loop spin, so at least 1 is
                // used.
                time_to_next_change = reload_wait != 0 ? reload_wait : 1;
            }
            if (time_to_next_change > 0) {
                // The millisecond figure is used as the tick count as it is.
                port_interrupt_after_ticks((uint32_t)time_to_next_change);
                port_idle_until_interrupt();
            }
        }
        new_status_color(BLACK);
        status_led_deinit();
    }

    // Example: a configuration with only the reload-on-success option ends a successful run with
    // no bit in common with situation, so it is freed and the next run uses the standard names.
    if (next_code_configuration != nullptr && (next_code_configuration->options & situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    return skip_repl;
}

// Runs one REPL session in an instance of its own and returns its exit code, which tarnwick_main
// uses to choose the next step. Auto-reload is suspended for the whole session and resumed only
// after the cleanup.
static int run_repl(safe_mode_t safe_mode) {
    int exit_code;
    filesystem_flush();
    start_ky(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    // repl.py is the user's code, so safe mode leaves it out like the main program.
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(repl_filenames, KY_ARRAY_SIZE(repl_filenames));
    }
    status_led_init();
    new_status_color(REPL_RUNNING);
    status_led_deinit();
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel keeps the program's stored traceback, so using the REPL does not erase the
    // error that led there.
    cleanup_after_vm(KY_OBJ_SENTINEL);
    new_status_color(BLACK);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code == 1 || _exec_result.return_code == 130) && _exec_result.exception_line > 0 &&
               _exec_result.exception != KY_OBJ_NULL) {
        char buf[80];
        // One byte is held back for the terminator, so a long filename is cut at 79 characters
        // instead of overrunning the buffer.
        bounded_buf_t b = {buf, sizeof(buf) - 1, 0};
        ky_print_t print = {&b, bounded_strn};
        ky_printf(&print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  ky_obj_get_type_qstr(_exec_result.exception));
        buf[b.len] = '\0';
        serial_write(buf);
    } else {
        serial_write("Done");
    }
}

int tarnwick_main(void) {
    set_safe_mode(port_init());

    reset_all_pins();
    // Needed before the first instance, whose heap and Python stack come from it.
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();

    serial_write(line_clear);

    // The wait for a user's safe mode request is pointless if the port has already reported a
    // reason, and could overwrite that reason.
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }

    ky_stack_ctrl_init();
    supervisor_status_bar_init();

    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        // Without a filesystem there is no code to run, so startup goes on in safe mode, where the
        // REPL can still be reached.
        set_safe_mode(SAFE_MODE_NO_TARNWICK);
    }

    reset_port();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    serial_write(line_clear);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }

    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    run_boot_py(get_safe_mode());

    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    // These start values make the first pass behave like a reboot, so the program runs before any
    // REPL; first_run merely suppresses the message.
    int exit_code = PYEXEC_RESULT_EXIT;
    bool skip_repl = true;
    bool first_run = true;
    for (;;) {
        // An exit or reload code leads to the program, or straight to the REPL in raw mode. A code
        // of 0 matches neither branch and starts another REPL session, which is how a switch
        // between raw and friendly mode takes effect. Other codes end the loop.
        if (exit_code & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!first_run) {
                serial_write_compressed(KY_ERROR_TEXT("soft reboot\r\n"));
            }
            first_run = false;
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                skip_repl = false;
            } else {
                skip_repl = run_code_py(get_safe_mode());
            }
        } else if (exit_code != 0) {
            break;
        }
        if (skip_repl) {
            // exit_code is unchanged here, so the next pass takes the reboot branch again and
            // reruns the program.
            continue;
        }
        exit_code = run_repl(get_safe_mode());
        skip_repl = false;
    }
    ky_deinit();
    return 0;
}

// Needs a live heap, since it allocates the list and its strings. The list belongs to the current
// instance, so start_ky builds a new one each time and changes made by a program do not carry
// over.
void supervisor_set_sys_path(void) {
    ky_obj_t items[3] = {ky_obj_new_qstr(KY_QSTR_), ky_obj_new_str("/", 1), ky_obj_new_str("/lib", 4)};
    KY_STATE_VM(sys_mutable_path) = ky_obj_new_list(3, items);
}

// Runs a single file without boot.py, the wait or the REPL, and returns the process exit status.
int tarnwick_run_file(const char *path) {
    set_safe_mode(port_init());
    port_heap_init();
    serial_early_init();
    usb_cdc_console_without_usb();
    serial_init();
    if (port_run_file_with_drive()) {
        // The board's drive, as the program would find it on the board; the
        // program may write to it.
        filesystem_init(true, false);
    }
    start_ky(SAFE_MODE_NONE);
    pyexec_result_t result = {};
    int code = pyexec_host_file(path, &result);
    // The result is already in code, so no traceback is stored for a later run.
    cleanup_after_vm(KY_OBJ_SENTINEL);
    // A program that ends by sys.exit(n) exits with n; any other uncaught
    // exception ends with 1.
    if (code & PYEXEC_RESULT_EXIT) {
        return code & 0xff;
    }
    return code == 0 ? 0 : 1;
}
