// The board's 8 MiB NOR flash, kept in a host file so that the drive and the
// non-volatile memory survive reboots of the simulator, with the flash map of
// the board's partition table (area 2 "nvm", area 3 "tarnwick").
//
// NOR rules are enforced: erasing sets whole 4 KiB pages to 0xFF and
// programming can only clear bits. Programming a byte that is not erased to a
// different value stores what real flash would (the AND of both) and is
// reported on stderr as a violation. Tests can make the Nth erase or program
// fail, or cut the power at the Nth flash operation: that operation is left
// torn (half done) and the process ends at once, with nothing flushed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/flash.h"
#include "simboard/sim_kernel.h"

struct device;

namespace {

constexpr uint32_t FLASH_SIZE = 8u * 1024 * 1024;
constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t PAGE_COUNT = FLASH_SIZE / PAGE_SIZE;
constexpr uint8_t ERASE_VALUE = 0xFF;

const device *const FLASH_DEV = reinterpret_cast<const device *>(&FLASH_SIZE);

flash_area g_areas[] = {
    {FLASH_AREA_ID_NVM, 0x180000, 0x1000, FLASH_DEV},
    {FLASH_AREA_ID_TARNWICK, 0x181000, 0x67F000, FLASH_DEV},
};
const flash_parameters g_params = {1, ERASE_VALUE};

uint8_t *g_image = nullptr;
bool g_open_failed = false;

struct counters_t {
    unsigned long erases;
    unsigned long programs;
    unsigned long long bytes_programmed;
    unsigned long long bytes_read;
    unsigned long violations;
    unsigned long ops;  // erases + programs, the count power cuts refer to
    unsigned page_erases[PAGE_COUNT];
};
counters_t g_count;

std::string default_path() {
    const char *state = getenv("XDG_STATE_HOME");
    std::string dir;
    if (state && *state) {
        dir = state;
    } else {
        const char *home = getenv("HOME");
        dir = std::string(home && *home ? home : "/tmp") + "/.local/state";
    }
    return dir + "/tarnwick-sim/flash.img";
}

bool make_dirs(const std::string &path) {
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/') {
            std::string d = path.substr(0, i);
            if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// Maps the image on first use. A new or short file reads as erased flash.
bool open_image() {
    if (g_image || g_open_failed) {
        return g_image != nullptr;
    }
    g_open_failed = true;
    std::string path = sim_options.flash_path ? sim_options.flash_path : default_path();
    if (!sim_options.flash_path && !make_dirs(path)) {
        fprintf(stderr, "tarnwick-sim: flash: cannot create the folder of %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        fprintf(stderr, "tarnwick-sim: flash: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    off_t old_size = st.st_size;
    if (old_size < (off_t)FLASH_SIZE && ftruncate(fd, FLASH_SIZE) != 0) {
        fprintf(stderr, "tarnwick-sim: flash: cannot size %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    void *m = mmap(nullptr, FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) {
        fprintf(stderr, "tarnwick-sim: flash: cannot map %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    g_image = static_cast<uint8_t *>(m);
    if (sim_options.flash_erase && sim_board_reboot_count() == 0) {
        // Erased at power-on only: a warm reboot keeps the flash.
        memset(g_image, ERASE_VALUE, FLASH_SIZE);
    } else if (old_size < (off_t)FLASH_SIZE) {
        // The new part of the file is a chip fresh from the factory.
        memset(g_image + old_size, ERASE_VALUE, FLASH_SIZE - (size_t)old_size);
    }
    g_open_failed = false;
    sim_flash_write_stats();
    return true;
}

bool area_range(const flash_area *area, uint32_t off, size_t len) {
    return area && off <= area->fa_size && len <= area->fa_size - off;
}

[[noreturn]] void power_cut() {
    fprintf(stderr, "tarnwick-sim: power cut at flash operation %lu\n", g_count.ops);
    sim_flash_write_stats();
    // No flush of anything: the board loses power here.
    _exit(SIM_EXIT_POWER_CUT);
}

// Counts one erase or program and applies the injected faults. Returns the
// error to report, 0 to go on, or 1 when the power goes during this one.
int next_op(bool erase) {
    g_count.ops++;
    if (erase) {
        g_count.erases++;
        if (sim_options.flash_fail_erase > 0 && g_count.erases == (unsigned long)sim_options.flash_fail_erase) {
            return -KY_OS_EIO;
        }
    } else {
        g_count.programs++;
        if (sim_options.flash_fail_write > 0 && g_count.programs == (unsigned long)sim_options.flash_fail_write) {
            return -KY_OS_EIO;
        }
    }
    if (sim_options.flash_cut > 0 && g_count.ops == (unsigned long)sim_options.flash_cut) {
        return 1;
    }
    return 0;
}

void program(uint32_t abs, const uint8_t *src, size_t len) {
    bool reported = false;
    for (size_t i = 0; i < len; i++) {
        uint8_t old = g_image[abs + i];
        uint8_t now = old & src[i];
        if (now != src[i]) {
            g_count.violations++;
            if (!reported) {
                fprintf(stderr,
                        "tarnwick-sim: flash: programming 0x%02x over 0x%02x at 0x%06x (not erased); "
                        "NOR flash keeps 0x%02x\n",
                        src[i], old, (unsigned)(abs + i), now);
                reported = true;
            }
        }
        g_image[abs + i] = now;
    }
    g_count.bytes_programmed += len;
}

}  // namespace

int flash_area_open(uint8_t id, const flash_area **area) {
    if (sim_options.flash_hide_area == id || !open_image()) {
        return -KY_OS_ENOENT;
    }
    for (const flash_area &a : g_areas) {
        if (a.fa_id == id) {
            *area = &a;
            return 0;
        }
    }
    return -KY_OS_ENOENT;
}

void flash_area_close(const flash_area *area) { (void)area; }

int flash_area_read(const flash_area *area, uint32_t off, void *dst, size_t len) {
    if (!g_image || !area_range(area, off, len)) {
        return -KY_OS_EINVAL;
    }
    memcpy(dst, g_image + area->fa_off + off, len);
    g_count.bytes_read += len;
    return 0;
}

int flash_area_write(const flash_area *area, uint32_t off, const void *src, size_t len) {
    if (!g_image || !area_range(area, off, len)) {
        return -KY_OS_EINVAL;
    }
    int r = next_op(false);
    if (r < 0) {
        return r;
    }
    uint32_t abs = area->fa_off + off;
    if (r == 1) {
        program(abs, static_cast<const uint8_t *>(src), len / 2);
        power_cut();
    }
    program(abs, static_cast<const uint8_t *>(src), len);
    // Kept current after every operation: a board that is killed, rather
    // than stopped, still leaves its figures.
    sim_flash_write_stats();
    return 0;
}

int flash_area_erase(const flash_area *area, uint32_t off, size_t len) {
    if (!g_image || !area_range(area, off, len)) {
        return -KY_OS_EINVAL;
    }
    uint32_t abs = area->fa_off + off;
    if (abs % PAGE_SIZE != 0 || len % PAGE_SIZE != 0) {
        return -KY_OS_EINVAL;
    }
    int r = next_op(true);
    if (r < 0) {
        return r;
    }
    if (r == 1) {
        memset(g_image + abs, ERASE_VALUE, len / 2);
        power_cut();
    }
    memset(g_image + abs, ERASE_VALUE, len);
    for (uint32_t p = abs / PAGE_SIZE; p < (abs + len) / PAGE_SIZE; p++) {
        g_count.page_erases[p]++;
    }
    sim_flash_write_stats();
    return 0;
}

const flash_parameters *flash_get_parameters(const device *dev) {
    (void)dev;
    return &g_params;
}

int flash_get_page_info_by_offs(const device *dev, uint32_t offset, flash_pages_info *info) {
    if (dev != FLASH_DEV || offset >= FLASH_SIZE) {
        return -KY_OS_EINVAL;
    }
    info->index = offset / PAGE_SIZE;
    info->start_offset = info->index * PAGE_SIZE;
    info->size = PAGE_SIZE;
    return 0;
}

void sim_flash_write_stats(void) {
    if (!sim_options.flash_stats) {
        return;
    }
    // Written whole under another name and renamed, so a reader never sees
    // half a file.
    std::string tmp = std::string(sim_options.flash_stats) + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        return;
    }
    unsigned max_page = 0;
    for (unsigned p = 0; p < PAGE_COUNT; p++) {
        if (g_count.page_erases[p] > max_page) {
            max_page = g_count.page_erases[p];
        }
    }
    fprintf(f,
            "{\"erases\": %lu, \"programs\": %lu, \"bytes_programmed\": %llu, \"bytes_read\": %llu, "
            "\"violations\": %lu, \"ops\": %lu, \"max_page_erases\": %u, \"page_erases\": {",
            g_count.erases, g_count.programs, g_count.bytes_programmed, g_count.bytes_read, g_count.violations,
            g_count.ops, max_page);
    bool first = true;
    for (unsigned p = 0; p < PAGE_COUNT; p++) {
        if (g_count.page_erases[p]) {
            fprintf(f, "%s\"%u\": %u", first ? "" : ", ", p, g_count.page_erases[p]);
            first = false;
        }
    }
    fprintf(f, "}}\n");
    fclose(f);
    rename(tmp.c_str(), sim_options.flash_stats);
}
