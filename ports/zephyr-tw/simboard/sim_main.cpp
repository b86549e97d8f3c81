// tarnwick-sim: the simulated board's power-on. Parses the options, brings up
// the kernel and the console, and runs the firmware on the board's main
// thread; the process exit status is the firmware's result.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "simboard/sim_bus.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_usb.h"
#include "simboard/sim_workbench.h"

// Until the firmware provides a way to run one file.
__attribute__((weak)) int tarnwick_run_file(const char *path) {
    fprintf(stderr, "tarnwick-sim: --run %s: running a single file is not available in this build\n", path);
    return 1;
}

namespace {

// The main thread's stack: a static array, so its addresses lie low like the
// board's RAM. Sanitizer frames are much larger. Below it lies a guard page
// that nothing may touch, so that running past the end of the stack is a
// clean fault instead of silently overwriting whatever lies below.
#ifdef TARNWICK_SANITIZE
constexpr size_t MAIN_STACK_SIZE = 192 * 1024;
#else
constexpr size_t MAIN_STACK_SIZE = 32 * 1024;
#endif
constexpr size_t GUARD_SIZE = 4096;
alignas(4096) char g_main_stack[GUARD_SIZE + MAIN_STACK_SIZE];

// The RTOS's default priority for its main thread; the firmware lowers it.
constexpr int MAIN_THREAD_PRIORITY = 0;

int g_result = 0;

void main_thread(void *) {
    g_result = sim_options.run_file ? tarnwick_run_file(sim_options.run_file) : tarnwick_main();
}

}  // namespace

int main(int argc, char **argv) {
    int status = sim_parse_options(argc, argv, &sim_options);
    if (status >= 0) {
        return status;
    }
    sim_board_boot(argc, argv);

    const char *log = sim_options.log_path ? sim_options.log_path : getenv("TARNWICK_SIM_LOG");
    if (log && *log) {
        // A warm reboot continues the log of the same session.
        sim_log_open(log, sim_board_reboot_count() == 0);
    }

    sim_kernel_start();
    sim_console_start(0, 1);
    // Host-facing lines go beside the console's own line when that is a
    // pseudo-terminal; otherwise stdout is the console, so they go to stderr.
    FILE *host_lines = strcmp(sim_options.console_mode, "pty") == 0 ? stdout : stderr;
    if (!sim_options.run_file) {
        sim_data_port_start(host_lines);
    }
    if (sim_options.control_path) {
        if (!sim_workbench_start(sim_options.control_path)) {
            sim_exit(SIM_EXIT_USAGE);
        }
        fprintf(host_lines, "control: %s\n", sim_options.control_path);
        fflush(host_lines);
    }
    if (!sim_options.run_file) {
        // The drive's socket is there from power-on; hosts plug in once the
        // firmware has brought the USB device up.
        sim_drive_start(sim_options.drive_path, host_lines);
    }
    if (!sim_bus_start()) {
        sim_exit(SIM_EXIT_USAGE);
    }
    if (mprotect(g_main_stack, GUARD_SIZE, PROT_NONE) != 0) {
        perror("tarnwick-sim: guard page");
        return 1;
    }
    k_tid_t t = sim_thread_create_with_stack(main_thread, nullptr, MAIN_THREAD_PRIORITY, g_main_stack + GUARD_SIZE,
                                             MAIN_STACK_SIZE);
    sim_thread_host_join(t);
    sim_exit(g_result);
}
