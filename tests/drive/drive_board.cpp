// drive-board: a simulated board whose only firmware is a test disk behind
// the USB mass-storage class, served by the drive server. Tests drive it
// with the host's NBD tools, and control it through standard input, one
// command a line, each answered by one line on standard output:
//
//   wp on|off           the disk answers write-protected (or not)
//   nomedia on|off      the disk answers "no media"
//   fail on|off         reads and writes fail (-EIO)
//   program on|off      a program on the board's main thread reads and
//                       checks sectors without pause, as the interpreter
//                       would while the host writes
//   usb off|on          the device leaves the bus, or comes back
//   stats               counts of the disk's calls and of faults seen
//   usb-view            what the host enumerates, lines ending in "end"
//   reboot              a warm reboot (the process starts again; it prints
//                       "drive:" and "ready" again, and the socket stays)
//   quit
//
// The disk has 13,297 sectors of 512 bytes (the board's drive) in RAM, or
// the sectors of an image file given with --image.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "os/disk_access.h"
#include "os/kernel.h"
#include "os/usbd.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_usb.h"

namespace {

constexpr uint32_t SECTOR = 512;
uint32_t g_sectors = 13297;
std::vector<uint8_t> g_image;  // guarded by g_disk_lock (on the simulated CPU)
int g_image_fd = -1;
k_mutex g_disk_lock;

// Switched from the control thread.
std::atomic<bool> g_wp{false}, g_nomedia{false}, g_fail{false}, g_program{false}, g_usb_on{true};
// Counters and fault checks.
std::atomic<long> n_init{0}, n_status{0}, n_read{0}, n_write{0}, n_sync{0}, n_program_reads{0};
std::atomic<long> n_unasked{0};     // a read or write not preceded by a status
std::atomic<long> n_unsynced{0};    // a write that followed another with no sync between
std::atomic<long> n_bad_range{0};   // a call outside the disk
std::atomic<long> n_torn{0};        // the program saw a sector change while it held the lock
std::atomic<long> max_count{0};     // most sectors in one call
// State of the mass-storage thread's calls (that thread only).
bool t_status_seen = false;
bool t_write_pending = false;

bool range_ok(uint32_t start, uint32_t count) { return count > 0 && start <= g_sectors && count <= g_sectors - start; }

void note_transfer(uint32_t count) {
    if (!t_status_seen) {
        n_unasked++;
    }
    t_status_seen = false;
    long c = count;
    long m = max_count.load();
    while (c > m && !max_count.compare_exchange_weak(m, c)) {
    }
}

int d_init(disk_info *) {
    n_init++;
    return 0;
}

int d_status(disk_info *) {
    n_status++;
    t_status_seen = true;
    if (g_nomedia.load()) {
        return DISK_STATUS_NOMEDIA;
    }
    return g_wp.load() ? DISK_STATUS_WR_PROTECT : DISK_STATUS_OK;
}

int d_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    n_read++;
    note_transfer(count);
    if (!range_ok(start, count)) {
        n_bad_range++;
        return -KY_OS_EIO;
    }
    if (g_fail.load()) {
        return -KY_OS_EIO;
    }
    k_mutex_lock(&g_disk_lock, K_FOREVER);
    if (g_image_fd >= 0) {
        ssize_t r = pread(g_image_fd, buf, (size_t)count * SECTOR, (off_t)start * SECTOR);
        (void)r;
    } else {
        memcpy(buf, g_image.data() + (size_t)start * SECTOR, (size_t)count * SECTOR);
    }
    k_mutex_unlock(&g_disk_lock);
    return 0;
}

int d_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    n_write++;
    note_transfer(count);
    if (t_write_pending) {
        n_unsynced++;
    }
    t_write_pending = true;
    if (!range_ok(start, count)) {
        n_bad_range++;
        return -KY_OS_EIO;
    }
    if (g_wp.load()) {
        n_bad_range++;  // a write the status had refused
        return -KY_OS_EIO;
    }
    if (g_fail.load()) {
        return -KY_OS_EIO;
    }
    k_mutex_lock(&g_disk_lock, K_FOREVER);
    // Sector by sector with switch points in between, as a flash layer
    // would, so a concurrent reader that did not take the lock would see
    // a half-written request.
    for (uint32_t i = 0; i < count; i++) {
        if (g_image_fd >= 0) {
            ssize_t r = pwrite(g_image_fd, buf + (size_t)i * SECTOR, SECTOR, (off_t)(start + i) * SECTOR);
            (void)r;
        } else {
            memcpy(g_image.data() + (size_t)(start + i) * SECTOR, buf + (size_t)i * SECTOR, SECTOR);
        }
        k_yield();
    }
    k_mutex_unlock(&g_disk_lock);
    return 0;
}

int d_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            *(uint32_t *)buf = g_sectors;
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *(uint32_t *)buf = SECTOR;
            return 0;
        case DISK_IOCTL_CTRL_SYNC:
            n_sync++;
            t_write_pending = false;
            if (g_image_fd >= 0) {
                fdatasync(g_image_fd);
            }
            return 0;
        default:
            return -KY_OS_ENOTSUP;
    }
}

const disk_operations DISK_OPS = {d_init, d_status, d_read, d_write, d_ioctl};
disk_info g_disk = {"TARNWICK", &DISK_OPS, nullptr};

// The USB configuration the firmware sets up, written against the same OS
// calls.
USBD_DEVICE_DEFINE(test_usbd, 0x1209, 0x000C);
USBD_DESC_LANG_DEFINE(test_lang);
USBD_DESC_MANUFACTURER_DEFINE(test_mfr, "Brakmoor Industries LLC");
USBD_DESC_PRODUCT_DEFINE(test_product, "Sprig RP2040");
USBD_CONFIGURATION_DEFINE(test_fs_config, 0, 200);
USBD_DEFINE_MSC_LUN(tarnwick, "TARNWICK", "Zephyr", "FlashDisk", "0.00");

void check(int rc, const char *what) {
    if (rc != 0) {
        fprintf(stderr, "drive-board: %s failed (%d)\n", what, rc);
        sim_exit(1);
    }
}

void usb_setup() {
    check(usbd_add_descriptor(&test_usbd, &test_lang), "language descriptor");
    check(usbd_add_descriptor(&test_usbd, &test_mfr), "manufacturer descriptor");
    check(usbd_add_descriptor(&test_usbd, &test_product), "product descriptor");
    check(disk_access_register(&g_disk), "disk registration");
    check(usbd_msc_register_lun(&usbd_msc_lun_tarnwick), "logical unit");
    check(usbd_add_configuration(&test_usbd, USBD_SPEED_FS, &test_fs_config), "configuration");
    check(usbd_register_class(&test_usbd, "cdc_acm_0", USBD_SPEED_FS, 1), "cdc_acm_0");
    check(usbd_register_class(&test_usbd, "msc_0", USBD_SPEED_FS, 1), "msc_0");
    check(usbd_device_set_code_triple(&test_usbd, USBD_SPEED_FS, USB_BCC_MISCELLANEOUS, USB_MISC_SUBCLASS_COMMON,
                                      USB_MISC_PROTOCOL_IAD),
          "code triple");
    check(usbd_config_attrib_self(&test_usbd, USBD_SPEED_FS, 1, false), "bus powered");
    check(usbd_init(&test_usbd), "usbd_init");
    if (!usbd_can_detect_vbus(&test_usbd)) {
        check(usbd_enable(&test_usbd), "usbd_enable");
    }
}

// The program: reads every sector in turn, holding the disk lock for each
// one, and checks that a sector does not change under it.
void program_step() {
    static uint32_t next = 0;
    static uint8_t a[SECTOR], b[SECTOR];
    k_mutex_lock(&g_disk_lock, K_FOREVER);
    for (int pass = 0; pass < 2; pass++) {
        uint8_t *dst = pass ? b : a;
        if (g_image_fd >= 0) {
            ssize_t r = pread(g_image_fd, dst, SECTOR, (off_t)next * SECTOR);
            (void)r;
        } else {
            memcpy(dst, g_image.data() + (size_t)next * SECTOR, SECTOR);
        }
        k_yield();
    }
    k_mutex_unlock(&g_disk_lock);
    if (memcmp(a, b, SECTOR) != 0) {
        n_torn++;
    }
    next = (next + 1) % g_sectors;
    n_program_reads++;
}

void board_main(void *) {
    k_mutex_init(&g_disk_lock);
    usb_setup();
    printf("ready\n");
    fflush(stdout);
    bool usb_on = true;
    for (;;) {
        if (g_usb_on.load() != usb_on) {
            usb_on = !usb_on;
            usb_on ? usbd_enable(&test_usbd) : usbd_disable(&test_usbd);
        }
        if (g_program.load()) {
            program_step();
            sim_switch_point();
        } else {
            k_sleep(K_MSEC(2));
        }
    }
}

#ifdef TARNWICK_TSAN
alignas(4096) char g_main_stack[4 * 1024 * 1024];
#else
alignas(4096) char g_main_stack[256 * 1024];
#endif

bool on_off(const char *arg, std::atomic<bool> &flag) {
    if (strcmp(arg, "on") == 0) {
        flag.store(true);
    } else if (strcmp(arg, "off") == 0) {
        flag.store(false);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *drive = nullptr;
    const char *image = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--drive") == 0) {
            drive = argv[i + 1];
        } else if (strcmp(argv[i], "--image") == 0) {
            image = argv[i + 1];
        } else if (strcmp(argv[i], "--log") == 0) {
            sim_log_open(argv[i + 1], true);
        } else {
            fprintf(stderr, "usage: drive-board [--drive PATH] [--image FILE] [--log FILE]\n");
            return 2;
        }
    }
    if (image) {
        g_image_fd = open(image, O_RDWR | O_CLOEXEC);
        struct stat st;
        if (g_image_fd < 0 || fstat(g_image_fd, &st) != 0 || st.st_size < (off_t)SECTOR) {
            fprintf(stderr, "drive-board: cannot use %s: %s\n", image, strerror(errno));
            return 2;
        }
        g_sectors = (uint32_t)(st.st_size / SECTOR);
    } else {
        g_image.assign((size_t)g_sectors * SECTOR, 0);
    }
    sim_board_boot(argc, argv);
    sim_kernel_start();
    sim_drive_start(drive, stdout);
    sim_thread_create_with_stack(board_main, nullptr, 14, g_main_stack, sizeof(g_main_stack));

    char line[128];
    while (fgets(line, sizeof(line), stdin)) {
        char cmd[32] = "", arg[32] = "";
        if (sscanf(line, "%31s %31s", cmd, arg) < 1) {
            continue;
        }
        bool ok = true;
        if (strcmp(cmd, "wp") == 0) {
            ok = on_off(arg, g_wp);
        } else if (strcmp(cmd, "nomedia") == 0) {
            ok = on_off(arg, g_nomedia);
        } else if (strcmp(cmd, "fail") == 0) {
            ok = on_off(arg, g_fail);
        } else if (strcmp(cmd, "program") == 0) {
            ok = on_off(arg, g_program);
        } else if (strcmp(cmd, "usb") == 0) {
            ok = on_off(arg, g_usb_on);
            // Wait until the board has acted on it.
            while (ok && sim_msc_online() != g_usb_on.load()) {
                usleep(1000);
            }
        } else if (strcmp(cmd, "stats") == 0) {
            printf("stats init=%ld status=%ld read=%ld write=%ld sync=%ld unasked=%ld unsynced=%ld bad=%ld "
                   "max_count=%ld program_reads=%ld torn=%ld attached=%d\n",
                   n_init.load(), n_status.load(), n_read.load(), n_write.load(), n_sync.load(), n_unasked.load(),
                   n_unsynced.load(), n_bad_range.load(), max_count.load(), n_program_reads.load(), n_torn.load(),
                   sim_drive_host_attached() ? 1 : 0);
            fflush(stdout);
            continue;
        } else if (strcmp(cmd, "usb-view") == 0) {
            printf("%send\n", sim_usb_describe().c_str());
            fflush(stdout);
            continue;
        } else if (strcmp(cmd, "reboot") == 0) {
            sys_reboot(0);
        } else if (strcmp(cmd, "quit") == 0) {
            sim_exit(0);
        } else {
            ok = false;
        }
        printf(ok ? "ok\n" : "bad command\n");
        fflush(stdout);
    }
    sim_exit(0);
}
