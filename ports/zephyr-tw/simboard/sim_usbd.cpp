// The USB device stack of the simulated board and its mass-storage class.
//
// The stack records the configuration the firmware builds (descriptors,
// configuration, class instances), so that tests can see what a host would
// enumerate. Once the device is enabled with "msc_0" registered, the
// mass-storage class thread runs: a firmware thread that executes the host's
// block commands through the disk access layer, one at a time.
//
// A host command comes from a host thread (the drive server). It is left in
// a one-command slot under a host lock, and the USB interrupt wakes the
// class thread, which takes it, runs the disk's operations (firmware code,
// on the simulated CPU) and marks it done. The host thread waits for that;
// the command's buffer stays valid until then.
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "os/disk_access.h"
#include "os/kernel.h"
#include "os/usbd.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_usb.h"

namespace {

// The board's class instances, with their interface strings.
struct ClassInstance {
    const char *name;
    const char *label;
};
// The position in this table is also the class's bit in usbd_context::classes and its place in the
// published interface list, so reordering the entries changes both.
constexpr ClassInstance CLASSES[] = {
    {"cdc_acm_0", "Tarnwick Console"},
    {"cdc_acm_1", "Tarnwick Data"},
    {"msc_0", nullptr},
};
constexpr int CLASS_COUNT = sizeof(CLASSES) / sizeof(CLASSES[0]);
// Index of "msc_0" in CLASSES. Its bit in a context's class mask is 1u << 2 = 0x4, and it must
// follow the entry if the table is reordered.
constexpr int MSC_CLASS = 2;
static_assert(CLASS_COUNT <= (int)(sizeof(sim_usb_host_view::interfaces) / sizeof(sim_usb_interface)),
              "the host view has room for every class instance");

// publish_view puts these in place of identification strings that the logical unit leaves NULL.
constexpr const char *DEFAULT_VENDOR = "Zephyr";
constexpr const char *DEFAULT_PRODUCT = "FlashDisk";
constexpr const char *DEFAULT_REVISION = "0.00";

// The class thread runs above the firmware's main thread (priority 14), so
// host commands are served while a program runs.
constexpr int MSC_THREAD_PRIORITY = 7;
constexpr size_t MSC_THREAD_STACK = 16 * 1024;

// Guarded by the CPU token.
usbd_context *g_ctx = nullptr;  // the initialised device
// The registered logical unit, kept by address and not copied, so the firmware's structure must
// outlive its registration.
const usbd_msc_lun *g_lun = nullptr;
// Created by the first enable that has the mass-storage class, then kept: neither disabling nor
// the test reset ends the thread.
k_tid_t g_msc_thread = nullptr;
k_sem g_msc_wake;

// Shared with host threads, under g_hmx.
enum SlotState { SLOT_EMPTY, SLOT_QUEUED, SLOT_RUNNING, SLOT_DONE };
std::mutex g_hmx;
// One condition variable serves three waits: for a free slot, for a finished command and for the
// device coming online. Each change therefore wakes all waiters, and each rechecks its own
// condition.
std::condition_variable g_hcv;
bool g_online = false;
// Points at the waiting host thread's own command. Non-null means the slot is taken, even after
// the command is done, until that host thread clears it.
sim_msc_command *g_slot = nullptr;
// The host thread moves the slot from EMPTY to QUEUED, the class thread to RUNNING and DONE, and
// the host thread back to EMPTY. Going offline lets a QUEUED command return straight to EMPTY.
SlotState g_slot_state = SLOT_EMPTY;
bool g_have_view = false;
sim_usb_host_view g_view;

// Returns -1 for an unknown name and also for NULL, which the loop condition catches before
// strcmp.
int class_index(const char *name) {
    for (int i = 0; name && i < CLASS_COUNT; i++) {
        if (strcmp(CLASSES[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// The first descriptor with this usage wins. The result points at the node's own text.
const char *string_of(const usbd_context *ctx, usbd_desc_usage usage) {
    for (const usbd_desc_node *d = ctx->descs; d; d = d->next) {
        if (d->usage == usage) {
            return d->text;
        }
    }
    return nullptr;
}

// Copies what the host would see into the shared view (firmware thread).
void publish_view(const usbd_context *ctx) {
    // The view is built in a local and copied under the lock at the end, so a host thread cannot
    // see it half filled. Only pointers to the strings are copied, so the texts must stay valid
    // while the view is in use.
    sim_usb_host_view v;
    memset(&v, 0, sizeof(v));
    v.enabled = ctx->enabled;
    v.vid = ctx->vid;
    v.pid = ctx->pid;
    v.bcd_usb = ctx->bcd_usb;
    v.bcd_device = ctx->bcd_device;
    v.mps0 = ctx->mps0;
    v.dev_class = ctx->dev_class;
    v.dev_subclass = ctx->dev_subclass;
    v.dev_protocol = ctx->dev_protocol;
    // Unlike the strings below, the last language descriptor in the list wins.
    for (const usbd_desc_node *d = ctx->descs; d; d = d->next) {
        if (d->usage == USBD_DUT_STRING_LANG) {
            v.langid = d->langid;
        }
    }
    v.manufacturer = string_of(ctx, USBD_DUT_STRING_MANUFACTURER);
    v.product = string_of(ctx, USBD_DUT_STRING_PRODUCT);
    v.serial_number = string_of(ctx, USBD_DUT_STRING_SERIAL_NUMBER);
    if (const usbd_config_node *c = ctx->fs_configs) {
        v.config_value = c->value;
        // USB requires bit 7 of bmAttributes to be set, so stored attributes of 0x40 are shown as
        // 0xc0.
        v.config_attributes = (uint8_t)(0x80 | c->attributes);
        v.max_power_ma = c->max_power_ma;
    }
    // Registered classes are packed without gaps: a mask of 0x5 gives cdc_acm_0 in entry 0 and
    // msc_0 in entry 1.
    for (int i = 0; i < CLASS_COUNT; i++) {
        if (ctx->classes & (1u << i)) {
            v.interfaces[v.interface_count++] = sim_usb_interface{CLASSES[i].name, CLASSES[i].label};
        }
    }
    // A logical unit is visible only if the class is registered as well; otherwise msc_disk stays
    // NULL from the memset.
    if (g_lun && (ctx->classes & (1u << MSC_CLASS))) {
        v.msc_disk = g_lun->disk;
        v.msc_vendor = g_lun->vendor ? g_lun->vendor : DEFAULT_VENDOR;
        v.msc_product = g_lun->product ? g_lun->product : DEFAULT_PRODUCT;
        v.msc_revision = g_lun->revision ? g_lun->revision : DEFAULT_REVISION;
    }
    std::lock_guard<std::mutex> lock(g_hmx);
    g_view = v;
    g_have_view = true;
}

usbd_config_node *find_config(usbd_context *ctx, uint8_t value) {
    for (usbd_config_node *c = ctx->fs_configs; c; c = c->next) {
        if (c->value == value) {
            return c;
        }
    }
    return nullptr;
}

// ---- The mass-storage class thread ----

bool in_range(uint32_t lba, uint32_t count, uint32_t total) {
    // Written as a subtraction because lba + count could wrap around: lba 0xffffffff with count 2
    // would give 1. With a total of 100 and lba 98, a count of 2 passes and 3 fails.
    return count > 0 && lba <= total && count <= total - lba;
}

// Runs one host command through the disk (on the class thread).
sim_msc_result run_command(sim_msc_command *c) {
    const char *disk = g_lun ? g_lun->disk : nullptr;
    if (!disk) {
        return SIM_MSC_NO_MEDIA;
    }
    int st = disk_access_status(disk);
    // A write-protected disk still counts as present, so capacity and reads go on working; only
    // writes are refused further down.
    c->write_protected = st == DISK_STATUS_WR_PROTECT;
    if (st != DISK_STATUS_OK && st != DISK_STATUS_WR_PROTECT) {
        return SIM_MSC_NO_MEDIA;
    }
    uint32_t total = 0;
    switch (c->op) {
        case SIM_MSC_STATUS:
            return SIM_MSC_OK;
        case SIM_MSC_CAPACITY: {
            uint32_t size = 0;
            // The sector size must be a power of two from 512 to 4096. 520 fails because 520 & 519
            // is 512, not 0. The results are stored only when both queries and this check succeed.
            if (disk_access_ioctl(disk, DISK_IOCTL_GET_SECTOR_COUNT, &total) != 0 ||
                disk_access_ioctl(disk, DISK_IOCTL_GET_SECTOR_SIZE, &size) != 0 || size < 512 || size > 4096 ||
                (size & (size - 1)) != 0) {
                return SIM_MSC_IO_ERROR;
            }
            c->sectors = total;
            c->sector_size = size;
            return SIM_MSC_OK;
        }
        case SIM_MSC_READ:
        case SIM_MSC_WRITE:
            if (c->op == SIM_MSC_WRITE && c->write_protected) {
                return SIM_MSC_WRITE_PROTECTED;
            }
            // The sector count is asked anew for each transfer, so the range check uses the disk's
            // present size.
            if (disk_access_ioctl(disk, DISK_IOCTL_GET_SECTOR_COUNT, &total) != 0) {
                return SIM_MSC_IO_ERROR;
            }
            if (!in_range(c->lba, c->count, total) || c->count > SIM_MSC_MAX_SECTORS) {
                return SIM_MSC_OUT_OF_RANGE;
            }
            if (c->op == SIM_MSC_READ) {
                return disk_access_read(disk, c->buf, c->lba, c->count) == 0 ? SIM_MSC_OK : SIM_MSC_IO_ERROR;
            } else {
                // The sync ends every write command, also a failed one, so
                // whatever the write started (auto-reload suspension
                // included) is always finished.
                int rc = disk_access_write(disk, c->buf, c->lba, c->count);
                int src = disk_access_ioctl(disk, DISK_IOCTL_CTRL_SYNC, nullptr);
                return rc == 0 && src == 0 ? SIM_MSC_OK : SIM_MSC_IO_ERROR;
            }
        case SIM_MSC_SYNC:
            return disk_access_ioctl(disk, DISK_IOCTL_CTRL_SYNC, nullptr) == 0 ? SIM_MSC_OK : SIM_MSC_IO_ERROR;
    }
    // Reached only when op holds none of the enumerated values.
    return SIM_MSC_IO_ERROR;
}

// The interrupt only wakes the class thread, so the disk code runs in a thread and not in the
// interrupt handler.
void msc_isr(void *) { k_sem_give(&g_msc_wake); }

// The logical unit whose disk was initialised last.
const usbd_msc_lun *g_inited_lun = nullptr;

// Initialises the disk once per registered unit, recognised by its address. sim_usb_reset_for_test
// clears that memory, so the same unit registered again is initialised again.
void init_disk() {
    if (g_lun && g_lun != g_inited_lun) {
        g_inited_lun = g_lun;
        disk_access_init(g_lun->disk);
    }
}

void msc_thread(void *) {
    init_disk();
    for (;;) {
        k_sem_take(&g_msc_wake, K_FOREVER);
        // The thread outlives a test reset, so another unit may have been registered since the
        // last command; its disk must be initialised before use.
        init_disk();
        sim_msc_command *c = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_hmx);
            if (g_slot && g_slot_state == SLOT_QUEUED) {
                // From here on the host thread can no longer withdraw the command if the device
                // goes offline.
                g_slot_state = SLOT_RUNNING;
                c = g_slot;
            }
        }
        // The command may have been withdrawn between the interrupt and this point.
        if (!c) {
            continue;
        }
        // Runs without g_hmx, so other threads can still query the state or take the device
        // offline meanwhile. The command stays valid because its owner waits for SLOT_DONE.
        sim_msc_result r = run_command(c);
        std::lock_guard<std::mutex> lock(g_hmx);
        // The result must be in place before the state turns DONE. Once the lock is released the
        // owner may return and its command may be gone, so c is not touched after that.
        c->result = r;
        g_slot_state = SLOT_DONE;
        g_hcv.notify_all();
    }
}

void set_online(bool online) {
    std::lock_guard<std::mutex> lock(g_hmx);
    g_online = online;
    g_hcv.notify_all();
}

// Shared gate of the setup calls: 0 while the context may still be changed, an error for NULL or
// once usbd_init has succeeded.
int check_setup(usbd_context *ctx) {
    if (!ctx) {
        return -KY_OS_EINVAL;
    }
    return ctx->initialized ? -KY_OS_EPERM : 0;
}

}  // namespace

// ---- os/usbd.h ----

int usbd_msc_register_lun(const usbd_msc_lun *lun) {
    if (!lun || !lun->disk) {
        return -KY_OS_EINVAL;
    }
    // Only one unit can be registered. Repeating the same one gives EALREADY, a different one
    // ENOMEM.
    if (g_lun == lun) {
        return -KY_OS_EALREADY;
    }
    if (g_lun) {
        return -KY_OS_ENOMEM;
    }
    g_lun = lun;
    return 0;
}

int usbd_add_descriptor(usbd_context *ctx, usbd_desc_node *desc) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    // A language descriptor carries a langid instead of text, so only the other kinds need a text.
    if (!desc || (desc->usage != USBD_DUT_STRING_LANG && !desc->text)) {
        return -KY_OS_EINVAL;
    }
    uint8_t index = 0;
    // Walking the links rather than the nodes makes an empty list and an append the same case. The
    // duplicate check also keeps a node from being linked to itself in a loop.
    usbd_desc_node **tail = &ctx->descs;
    for (; *tail; tail = &(*tail)->next) {
        if (*tail == desc) {
            return -KY_OS_EALREADY;
        }
        index++;
    }
    desc->index = index;
    desc->next = nullptr;
    *tail = desc;
    return 0;
}

int usbd_add_configuration(usbd_context *ctx, usbd_speed speed, usbd_config_node *cfg) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    if (!cfg || speed != USBD_SPEED_FS) {
        return -KY_OS_EINVAL;  // the board's controller is full-speed only
    }
    // Configurations are numbered from 1 in the order added, since USB uses 0 for the unconfigured
    // state.
    uint8_t value = 1;
    usbd_config_node **tail = &ctx->fs_configs;
    for (; *tail; tail = &(*tail)->next) {
        if (*tail == cfg) {
            return -KY_OS_EALREADY;
        }
        value++;
    }
    cfg->value = value;
    cfg->next = nullptr;
    *tail = cfg;
    return 0;
}

int usbd_register_class(usbd_context *ctx, const char *name, usbd_speed speed, uint8_t cfg) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    int i = class_index(name);
    if (i < 0) {
        return -KY_OS_ENODEV;
    }
    // The configuration must have been added first. Its number is only checked here; the class bit
    // is kept for the whole context.
    if (speed != USBD_SPEED_FS || !find_config(ctx, cfg)) {
        return -KY_OS_ENOENT;
    }
    if (ctx->classes & (1u << i)) {
        return -KY_OS_EALREADY;
    }
    ctx->classes |= 1u << i;
    return 0;
}

int usbd_device_set_code_triple(usbd_context *ctx, usbd_speed speed, uint8_t base_class, uint8_t subclass,
                                uint8_t protocol) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    if (speed != USBD_SPEED_FS) {
        return -KY_OS_EINVAL;
    }
    ctx->dev_class = base_class;
    ctx->dev_subclass = subclass;
    ctx->dev_protocol = protocol;
    return 0;
}

int usbd_device_set_vid(usbd_context *ctx, uint16_t vid) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    ctx->vid = vid;
    return 0;
}

int usbd_device_set_pid(usbd_context *ctx, uint16_t pid) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    ctx->pid = pid;
    return 0;
}

int usbd_device_set_bcd_usb(usbd_context *ctx, usbd_speed speed, uint16_t bcd) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    if (speed != USBD_SPEED_FS) {
        return -KY_OS_EINVAL;
    }
    ctx->bcd_usb = bcd;
    return 0;
}

int usbd_device_set_bcd_device(usbd_context *ctx, uint16_t bcd) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    ctx->bcd_device = bcd;
    return 0;
}

int usbd_config_attrib_self(usbd_context *ctx, usbd_speed speed, uint8_t cfg, bool self) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    // A speed other than full speed is reported like a missing configuration.
    usbd_config_node *c = speed == USBD_SPEED_FS ? find_config(ctx, cfg) : nullptr;
    if (!c) {
        return -KY_OS_ENOENT;
    }
    c->attributes = (uint8_t)(self ? (c->attributes | USB_SCD_SELF_POWERED) : (c->attributes & ~USB_SCD_SELF_POWERED));
    return 0;
}

int usbd_msg_register_cb(usbd_context *ctx, usbd_msg_cb_t cb) {
    if (int rc = check_setup(ctx)) {
        return rc;
    }
    ctx->msg_cb = cb;
    return 0;
}

int usbd_init(usbd_context *ctx) {
    if (!ctx) {
        return -KY_OS_EINVAL;
    }
    if (ctx->initialized) {
        return -KY_OS_EALREADY;
    }
    // At least one configuration is required, and only one context can be the board's device at a
    // time.
    if (!ctx->fs_configs || (g_ctx && g_ctx != ctx)) {
        return -KY_OS_ENODEV;
    }
    ctx->initialized = true;
    g_ctx = ctx;
    publish_view(ctx);
    return 0;
}

int usbd_enable(usbd_context *ctx) {
    if (!ctx || !ctx->initialized) {
        return -KY_OS_EPERM;
    }
    if (ctx->enabled) {
        return -KY_OS_EALREADY;
    }
    ctx->enabled = true;
    if ((ctx->classes & (1u << MSC_CLASS)) && !g_msc_thread) {
        // The semaphore must be ready before the interrupt that gives it is connected and the
        // thread that takes it starts. A limit of 1 is enough because there is only one command
        // slot.
        k_sem_init(&g_msc_wake, 0, 1);
        sim_irq_connect(SIM_IRQ_USB_MSC, msc_isr, nullptr);
        g_msc_thread = sim_thread_create(msc_thread, nullptr, MSC_THREAD_PRIORITY, MSC_THREAD_STACK);
    }
    // Published before going online, so a host thread released by sim_msc_wait_online already
    // finds the device attached in the view.
    publish_view(ctx);
    if (g_msc_thread) {
        set_online(true);
    }
    return 0;
}

int usbd_disable(usbd_context *ctx) {
    if (!ctx || !ctx->enabled) {
        return -KY_OS_EALREADY;
    }
    ctx->enabled = false;
    // Withdraws a command that is still queued; one already running completes and returns its own
    // result.
    set_online(false);
    publish_view(ctx);
    return 0;
}

bool usbd_can_detect_vbus(usbd_context *ctx) {
    (void)ctx;
    return false;
}

// ---- Simulator interfaces ----

bool sim_usb_host_view_get(sim_usb_host_view *out) {
    // When no view exists, the caller's structure is left untouched.
    std::lock_guard<std::mutex> lock(g_hmx);
    if (g_have_view) {
        *out = g_view;
    }
    return g_have_view;
}

std::string sim_usb_describe(void) {
    sim_usb_host_view v;
    if (!sim_usb_host_view_get(&v)) {
        return "no device\n";
    }
    std::string s;
    char line[160];
    auto add = [&](const char *fmt, auto... args) {
        snprintf(line, sizeof(line), fmt, args...);
        s += line;
    };
    // Stands in for absent strings, since passing NULL to %s is undefined.
    auto text = [](const char *t) { return t ? t : "(none)"; };
    add("state %s\n", v.enabled ? "attached" : "detached");
    add("bcdUSB 0x%04x\n", v.bcd_usb);
    add("bDeviceClass 0x%02x\nbDeviceSubClass 0x%02x\nbDeviceProtocol 0x%02x\n", v.dev_class, v.dev_subclass,
        v.dev_protocol);
    add("bMaxPacketSize0 %u\n", v.mps0);
    add("idVendor 0x%04x\nidProduct 0x%04x\nbcdDevice 0x%04x\n", v.vid, v.pid, v.bcd_device);
    add("language 0x%04x\n", v.langid);
    add("iManufacturer %s\niProduct %s\niSerial %s\n", text(v.manufacturer), text(v.product),
        text(v.serial_number));
    add("bConfigurationValue %u\nbmAttributes 0x%02x\nMaxPower %umA\n", v.config_value, v.config_attributes,
        v.max_power_ma);
    for (int i = 0; i < v.interface_count; i++) {
        add("interface %s %s\n", v.interfaces[i].class_name, text(v.interfaces[i].label));
    }
    if (v.msc_disk) {
        add("msc lun 0 disk %s vendor %s product %s revision %s\n", v.msc_disk, v.msc_vendor, v.msc_product,
            v.msc_revision);
    }
    return s;
}

void sim_usb_reset_for_test(void) {
    // Disabling first takes the device offline while g_ctx is still known, so later host commands
    // return SIM_MSC_OFFLINE.
    if (g_ctx && g_ctx->enabled) {
        usbd_disable(g_ctx);
    }
    g_ctx = nullptr;
    g_lun = nullptr;
    g_inited_lun = nullptr;
    std::lock_guard<std::mutex> lock(g_hmx);
    g_have_view = false;
}

bool sim_msc_online(void) {
    std::lock_guard<std::mutex> lock(g_hmx);
    return g_online;
}

bool sim_msc_wait_online(int ms) {
    std::unique_lock<std::mutex> lock(g_hmx);
    if (ms < 0) {
        g_hcv.wait(lock, [] { return g_online; });
        return true;
    }
    // With ms 0 this just reports the present state.
    return g_hcv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_online; });
}

sim_msc_result sim_msc_execute(sim_msc_command *cmd) {
    std::unique_lock<std::mutex> lock(g_hmx);
    // One command at a time, as on the bus.
    g_hcv.wait(lock, [] { return g_slot == nullptr || !g_online; });
    // Being offline takes precedence over a free slot. Another thread's command may still occupy
    // the slot here, so it is left alone.
    if (!g_online) {
        cmd->result = SIM_MSC_OFFLINE;
        return cmd->result;
    }
    // run_command can return before it sets this flag, when there is no disk, so a value from an
    // earlier use must not remain.
    cmd->write_protected = false;
    g_slot = cmd;
    g_slot_state = SLOT_QUEUED;
    // The command is queued before the interrupt is raised, so the class thread finds it on
    // waking. The lock is released because that thread needs it to take the command.
    lock.unlock();
    sim_irq_raise(SIM_IRQ_USB_MSC);
    lock.lock();
    // A command the class thread has taken runs to its end; one still queued
    // when the device goes off the bus is withdrawn.
    g_hcv.wait(lock, [] { return g_slot_state == SLOT_DONE || (!g_online && g_slot_state == SLOT_QUEUED); });
    if (g_slot_state != SLOT_DONE) {
        cmd->result = SIM_MSC_OFFLINE;
    }
    // Cleared under the same lock as the check above, so the class thread cannot pick up a
    // withdrawn command after its owner returns.
    g_slot = nullptr;
    g_slot_state = SLOT_EMPTY;
    // Lets the next host thread waiting for the slot proceed.
    g_hcv.notify_all();
    return cmd->result;
}
