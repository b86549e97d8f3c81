// The board's USB device: a composite device with the console (and the
// data port when boot.py enables it) and a mass-storage interface that shows
// the internal drive to the host. The OS's USB stack runs the protocol; the
// disk call-backs below run in its mass-storage thread, concurrently with
// the interpreter, and decide what the host may do with the drive.
#include <string.h>

#include "extmod/vfs_fat.h"
#include "os/disk_access.h"
#include "os/kernel.h"
#include "os/uart.h"
#include "os/usbd.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/port_heap.h"
#include "supervisor/filesystem.h"
#include "supervisor/internal_flash.h"
#include "supervisor/serial.h"
#include "supervisor/shared/reload.h"
#include "supervisor/supervisor.h"

USBD_DEVICE_DEFINE(main_usbd, 0x1209, 0x000C);
USBD_DESC_LANG_DEFINE(main_lang);
USBD_DESC_MANUFACTURER_DEFINE(main_mfr, "Brakmoor Industries LLC");
USBD_DESC_PRODUCT_DEFINE(main_product, "Sprig RP2040");
USBD_CONFIGURATION_DEFINE(main_fs_config, 0, 200);
USBD_DEFINE_MSC_LUN(tarnwick, "TARNWICK", "Zephyr", "FlashDisk", "0.00");

// The host has been granted write access (it took the drive's lock).
static volatile bool locked;
// The host wrote at or after the first FAT since the last sync.
static volatile bool content_write;
// The drive is being re-created: the host sees no medium.
static volatile bool ejected;
static bool usb_started;

// The console and data flags boot.py may change.
static bool usb_cdc_console_enabled = true;
static bool usb_cdc_data_enabled = false;

void usb_cdc_set_defaults(void) {
    usb_cdc_console_enabled = true;
    usb_cdc_data_enabled = false;
}

void usb_cdc_enable(bool console, bool data) {
    usb_cdc_console_enabled = console;
    usb_cdc_data_enabled = data;
}

bool usb_cdc_console_is_enabled(void) {
    return usb_cdc_console_enabled;
}

bool usb_cdc_data_is_enabled(void) {
    return usb_cdc_data_enabled;
}

// The two USB serial ports, made once per boot when the USB device starts
// (the console also when a single file runs without USB), each over its
// CDC-ACM UART device with a 128-byte receive queue. The console's queue is
// static RAM, so the program's heap is the same whether or not the board
// has USB; the data port's comes from the port heap when boot.py asks for
// the port.
#define USB_CDC_RX_QUEUE_SIZE 128
static usb_cdc_serial_obj_t usb_cdc_console_obj;
static usb_cdc_serial_obj_t usb_cdc_data_obj;
static uint8_t usb_cdc_console_rx_buf[USB_CDC_RX_QUEUE_SIZE];
static bool usb_cdc_console_made;
static bool usb_cdc_data_made;

static bool make_serial(usb_cdc_serial_obj_t *self, const char *device_name, uint8_t *buf, bool console) {
    const device *dev = device_get_binding(device_name);
    if (dev == nullptr || buf == nullptr) {
        return false;
    }
    self->base.type = &usb_cdc_serial_type;
    self->interrupt_char = console;
    // A full queue holds the host back (USB is flow-controlled): nothing
    // the host sends is lost while a program is slow to read.
    self->hold_back = true;
    common_hal_busio_uart_construct_from_device(self, dev, USB_CDC_RX_QUEUE_SIZE, buf);
    return true;
}

static bool make_console(void) {
    return make_serial(&usb_cdc_console_obj, "cdc_acm_0", usb_cdc_console_rx_buf, true);
}

static bool make_data(void) {
    uint8_t *buf = (uint8_t *)port_malloc(USB_CDC_RX_QUEUE_SIZE, true);
    if (!make_serial(&usb_cdc_data_obj, "cdc_acm_1", buf, false)) {
        port_free(buf);
        return false;
    }
    return true;
}

void usb_cdc_console_without_usb(void) {
    if (!usb_cdc_console_made && usb_cdc_console_enabled) {
        usb_cdc_console_made = make_console();
    }
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_console(void) {
    return usb_cdc_console_made && usb_cdc_console_enabled ? &usb_cdc_console_obj : nullptr;
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_data(void) {
    return usb_cdc_data_made ? &usb_cdc_data_obj : nullptr;
}

void usb_set_defaults(void) {
    usb_cdc_set_defaults();
}

void usb_setup_with_vm(void) {}

bool usb_connected(void) {
    return false;
}

void usb_disconnect(void) {}

bool usb_drive_started(void) {
    return usb_started;
}

void usb_drive_eject(void) {
    ejected = true;
}

// ---- Disk call-backs (the mass-storage thread) ----

static int _zephyr_disk_init(disk_info *disk) {
    (void)disk;
    printk("Initializing disk\n");
    return 0;
}

// Before each host command: resumes an auto-reload suspension left by a
// write command that never got its sync.
static int _zephyr_disk_status(disk_info *disk) {
    (void)disk;
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (vfs == nullptr || ejected) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (filesystem_is_writable_by_usb(vfs)) {
        if (locked || blockdev_lock(vfs)) {
            locked = true;
            return DISK_STATUS_OK;
        }
        printk("Status: Locked\n");
        return DISK_STATUS_WR_PROTECT;
    }
    printk("Status: Read-only\n");
    return DISK_STATUS_WR_PROTECT;
}

static bool in_range(fs_user_mount_t *vfs, uint32_t start, uint32_t count) {
    LBA_t sectors = 0;
    if (disk_ioctl(vfs, GET_SECTOR_COUNT, &sectors) != RES_OK) {
        return false;
    }
    return (uint64_t)start + count <= sectors;
}

static int _zephyr_disk_read(disk_info *disk, uint8_t *buf, uint32_t start, uint32_t count) {
    (void)disk;
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (vfs == nullptr || ejected || !in_range(vfs, start, count)) {
        return -KY_OS_EIO;
    }
    return disk_read(vfs, buf, start, count) == RES_OK ? 0 : -KY_OS_EIO;
}

static int _zephyr_disk_write(disk_info *disk, const uint8_t *buf, uint32_t start, uint32_t count) {
    (void)disk;
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (vfs == nullptr || ejected) {
        return -KY_OS_EIO;
    }
    // The status answer is advice the host may ignore: the write itself is
    // refused when the host may not write.
    if (!filesystem_is_writable_by_usb(vfs) || !locked) {
        return -KY_OS_EROFS;
    }
    if (!in_range(vfs, start, count)) {
        return -KY_OS_EIO;
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    // Under the drive's lock the interpreter is not inside the FAT engine,
    // so its cached sector can be brought in step with what the host wrote.
    supervisor_flash_lock();
    DRESULT res = disk_write(vfs, buf, start, count);
    FATFS *fs = &vfs->fatfs;
    if (res == RES_OK) {
        if (fs->winsect != 0xFFFFFFFF && fs->winsect >= start && fs->winsect - start < count) {
            memcpy(fs->win, buf + (size_t)(fs->winsect - start) * 512, 512);
            fs->wflag = 0;
        }
        // The host may have changed the FAT: the free count and the
        // allocation hint are guesses no more.
        fs->free_clst = 0xFFFFFFFF;
        fs->last_clst = 0xFFFFFFFF;
        if ((uint64_t)start + count > fs->fatbase) {
            content_write = true;
        }
    }
    supervisor_flash_unlock();
    if (res != RES_OK) {
        autoreload_resume(AUTORELOAD_SUSPEND_USB);
        return -KY_OS_EIO;
    }
    return 0;
}

static int _zephyr_disk_ioctl(disk_info *disk, uint8_t cmd, void *buf) {
    (void)disk;
    fs_user_mount_t *vfs = filesystem_tarnwick();
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT: {
            LBA_t sectors = 0;
            if (vfs == nullptr || disk_ioctl(vfs, GET_SECTOR_COUNT, &sectors) != RES_OK) {
                return -KY_OS_EIO;
            }
            *static_cast<uint32_t *>(buf) = sectors;
            return 0;
        }
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *static_cast<uint32_t *>(buf) = 512;
            return 0;
        case DISK_IOCTL_CTRL_SYNC: {
            DRESULT res = vfs == nullptr ? RES_ERROR : disk_ioctl(vfs, CTRL_SYNC, nullptr);
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_write) {
                content_write = false;
                autoreload_trigger();
            }
            // A failed write-back is the host's failed synchronize, not a
            // silent loss.
            return res == RES_OK ? 0 : -KY_OS_EIO;
        }
        default:
            printk("Unsupported disk ioctl %02x\n", cmd);
            return -KY_OS_ENOTSUP;
    }
}

static const disk_operations tarnwick_disk_ops = {
    _zephyr_disk_init, _zephyr_disk_status, _zephyr_disk_read, _zephyr_disk_write, _zephyr_disk_ioctl,
};
static disk_info tarnwick_disk = {"TARNWICK", &tarnwick_disk_ops, nullptr};

static void _msg_cb(usbd_context *const ctx, const usbd_msg *const msg) {
    if (!usbd_can_detect_vbus(ctx)) {
        return;
    }
    if (msg->type == USBD_MSG_VBUS_READY) {
        if (usbd_enable(ctx) != 0) {
            printk("Failed to enable device support\n");
        }
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        if (usbd_disable(ctx) != 0) {
            printk("Failed to disable device support\n");
        }
    }
}

void usb_init(void) {
    int err;
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    if ((err = usbd_add_descriptor(&main_usbd, &main_lang)) != 0) {
        printk("Failed to initialize language descriptor (%d)", err);
        return;
    }
    if ((err = usbd_add_descriptor(&main_usbd, &main_mfr)) != 0) {
        printk("Failed to initialize manufacturer descriptor (%d)", err);
        return;
    }
    if ((err = usbd_add_descriptor(&main_usbd, &main_product)) != 0) {
        printk("Failed to initialize product descriptor (%d)", err);
        return;
    }
    if ((err = disk_access_register(&tarnwick_disk)) != 0) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&main_usbd, USBD_SPEED_FS, &main_fs_config) != 0) {
        printk("Failed to add Full-Speed configuration");
        return;
    }
    if (usb_cdc_console_enabled && !usb_cdc_console_made) {
        usb_cdc_console_made = make_console();
    }
    if (usb_cdc_data_enabled && !usb_cdc_data_made) {
        usb_cdc_data_made = make_data();
    }
    if (usb_cdc_console_enabled) {
        printk("Registering Full-Speed cdc_acm class\n");
        if (usbd_register_class(&main_usbd, "cdc_acm_0", USBD_SPEED_FS, 1) != 0) {
            printk("Failed to add register classes\n");
            return;
        }
    }
    if (usb_cdc_data_enabled) {
        printk("Registering Full-Speed cdc_acm class\n");
        if (usbd_register_class(&main_usbd, "cdc_acm_1", USBD_SPEED_FS, 1) != 0) {
            printk("Failed to add register classes\n");
            return;
        }
    }
    if ((err = usbd_msc_register_lun(&usbd_msc_lun_tarnwick)) != 0 ||
        (err = usbd_register_class(&main_usbd, "msc_0", USBD_SPEED_FS, 1)) != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return;
    }
    usbd_device_set_code_triple(&main_usbd, USBD_SPEED_FS, USB_BCC_MISCELLANEOUS, USB_MISC_SUBCLASS_COMMON,
                                USB_MISC_PROTOCOL_IAD);
    printk("Setting self powered\n");
    usbd_config_attrib_self(&main_usbd, USBD_SPEED_FS, 1, false);
    printk("Registering callback\n");
    if (usbd_msg_register_cb(&main_usbd, _msg_cb) != 0) {
        printk("Failed to register message callback");
        return;
    }
    printk("usbd_init\n");
    if (usbd_init(&main_usbd) != 0) {
        printk("Failed to initialize device support");
        return;
    }
    printk("USB initialized\n");
    usb_started = true;
    if (usbd_can_detect_vbus(&main_usbd)) {
        return;
    }
    if (usbd_enable(&main_usbd) != 0) {
        printk("Failed to enable device support");
        return;
    }
    printk("usbd enabled\n");
}

void supervisor_workflow_start(void) {
    usb_init();
    serial_init();
}
