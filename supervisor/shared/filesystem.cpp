// The internal drive: mounting it at boot (formatting a blank chip), what a
// fresh drive holds, the flags that decide whether the USB host or the
// program may write, the lazy flush, and the supervisor's own file access.
#include "supervisor/filesystem.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "os/kernel.h"
#include "py/gc.h"
#include "py/kystate.h"
#include "py/runtime.h"
#include "supervisor/internal_flash.h"
#include "supervisor/port.h"
#include "supervisor/supervisor.h"

static fs_user_mount_t _tarnwick_usermount;
static ky_vfs_mount_t _tarnwick_vfs;

// The lazy flush: a countdown in supervisor ticks (milliseconds) and the
// request it raises for the main thread.
static volatile uint32_t filesystem_flush_interval_ms = 1000;
static volatile bool filesystem_flush_requested = false;

bool filesystem_present(void) {
    return _tarnwick_vfs.len != 0;
}

fs_user_mount_t *filesystem_tarnwick(void) {
    return filesystem_present() ? &_tarnwick_usermount : nullptr;
}

static void make_empty_file(FATFS *fs, const char *path) {
    FIL fp;
    if (fat_call(fs, f_open, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        fat_call_obj(&fp, f_close);
    }
}

static void make_sample_file(FATFS *fs, const char *path, const char *text) {
    FIL fp;
    if (fat_call(fs, f_open, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        UINT n;
        fat_call_obj(&fp, f_write, text, strlen(text), &n);
        fat_call_obj(&fp, f_close);
    }
}

// True when the drive's whole area still holds erase value: only such a
// chip is formatted without being asked. A drive that holds anything else
// (a damaged boot sector, a power cut in the middle of rewriting the first
// page, another file system) is left alone for the user to rescue.
static bool area_is_blank(void) {
    uint8_t buf[FLASH_BLOCK_SIZE];
    uint32_t count = supervisor_flash_get_block_count();
    if (count == 0) {
        return false;
    }
    for (uint32_t b = 0; b < count; b++) {
        if (supervisor_flash_read_blocks(buf, b, 1) != 0) {
            return false;
        }
        for (size_t i = 0; i < sizeof(buf); i++) {
            if (buf[i] != 0xFF) {
                return false;
            }
        }
    }
    return true;
}

static bool format_drive(FATFS *fs) {
    uint8_t work[FF_SS];
    if (fat_call(fs, f_mkfs, FM_ANY, 0, work, sizeof(work)) != FR_OK) {
        return false;
    }
    if (fat_call(fs, f_mount) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (fat_call(fs, f_setlabel, "TARNWICK") != FR_OK || fat_call(fs, f_mkdir, "/.fseventsd") != FR_OK) {
        return false;
    }
    make_empty_file(fs, "/.fseventsd/no_log");
    make_empty_file(fs, "/.metadata_never_index");
    make_empty_file(fs, "/.Trashes");
    make_empty_file(fs, "/.Trash-1000");
    fat_call(fs, f_mkdir, "/sd");
    make_sample_file(fs, "/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n");
    make_empty_file(fs, "/settings.toml");
    make_sample_file(fs, "/code.py", "print(\"Hello World!\")\n");
    if (fat_call(fs, f_mkdir, "/lib") != FR_OK) {
        return false;
    }
    return supervisor_flash_flush();
}

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_tarnwick_usermount;
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    _tarnwick_vfs.len = 0;
    FRESULT res = fat_call(&vfs->fatfs, f_mount);
    if (res == FR_NO_FILESYSTEM) {
        if (!force_create && !(create_allowed && area_is_blank())) {
            return false;
        }
    } else if (res != FR_OK && !force_create) {
        return false;
    }
    if (res != FR_OK || force_create) {
        if (!format_drive(&vfs->fatfs)) {
            return false;
        }
    }
    _tarnwick_vfs.str = "/";
    _tarnwick_vfs.len = 1;
    _tarnwick_vfs.obj = ky_obj_from_ptr(vfs);
    _tarnwick_vfs.next = nullptr;
    filesystem_attach_root();
    return true;
}

void filesystem_attach_root(void) {
    if (!filesystem_present()) {
        return;
    }
    // The root mount always sits at the end of the table.
    ky_vfs_mount_t **link = &KY_STATE_VM(vfs_mount_table);
    while (*link != nullptr && *link != &_tarnwick_vfs) {
        link = &(*link)->next;
    }
    _tarnwick_vfs.next = nullptr;
    *link = &_tarnwick_vfs;
    KY_STATE_VM(vfs_cur) = &_tarnwick_vfs;
}

// ---- Flush ----

void filesystem_tick(void) {
    uint32_t n = filesystem_flush_interval_ms;
    if (n == 0) {
        return;
    }
    if (n == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = 1000;
    } else {
        filesystem_flush_interval_ms = n - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = 1000;
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = 1000;
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

// ---- Who may write ----

static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_tarnwick_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tarnwick_usermount, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection_for_boot(bool ignore) {
    filesystem_set_ignore_write_protection(&_tarnwick_usermount, ignore);
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    bool taken = false;
    unsigned int key = irq_lock();
    if (!(vfs->blockdev.flags & BLOCKDEV_FLAG_LOCKED)) {
        vfs->blockdev.flags |= BLOCKDEV_FLAG_LOCKED;
        taken = true;
    }
    irq_unlock(key);
    return taken;
}

void blockdev_unlock(fs_user_mount_t *vfs) {
    unsigned int key = irq_lock();
    vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_FLAG_LOCKED;
    irq_unlock(key);
}

// ---- Paths ----

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    ky_vfs_mount_t *vfs = ky_vfs_lookup_path(path, path_under_mount);
    if (vfs == VFS_LOOKUP_NONE) {
        *path_under_mount = path;
        return filesystem_tarnwick();
    }
    if (vfs == VFS_LOOKUP_ROOT) {
        // The bare root is a virtual folder of mounts, unless a volume is
        // mounted at "/" itself: then that volume serves it.
        for (vfs = KY_STATE_VM(vfs_mount_table); vfs != nullptr && vfs->len != 1; vfs = vfs->next) {
        }
        if (vfs == nullptr) {
            return nullptr;
        }
        *path_under_mount = "/";
    }
    if (!ky_obj_is_type(vfs->obj, &ky_type_vfs_fat)) {
        return nullptr;
    }
    return ky_obj_to_ptr<fs_user_mount_t>(vfs->obj);
}

bool filesystem_mount_table_empty(void) {
    return KY_STATE_VM(vfs_mount_table) == nullptr;
}

// Unmounts one entry; when the volume's own umount fails the entry still
// leaves the table.
static void unmount_entry(ky_vfs_mount_t *found) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_vfs_umount(found->obj);
        nlr_pop();
        return;
    }
    ky_vfs_mount_t **link = &KY_STATE_VM(vfs_mount_table);
    while (*link != nullptr && *link != found) {
        link = &(*link)->next;
    }
    if (*link != nullptr) {
        *link = found->next;
    }
}

void filesystem_unmount_heap_mounts(void) {
    for (;;) {
        ky_vfs_mount_t *found = nullptr;
        for (ky_vfs_mount_t *vfs = KY_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
            if (gc_ptr_on_heap(vfs)) {
                found = vfs;
                break;
            }
        }
        if (found == nullptr) {
            break;
        }
        unmount_entry(found);
    }
    ky_vfs_mount_t *last = KY_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    KY_STATE_VM(vfs_cur) = last;
}

// ---- The supervisor's own reads and writes ----

static FATFS *drive_fs(void) {
    return filesystem_present() ? &_tarnwick_usermount.fatfs : nullptr;
}

bool filesystem_is_file(const char *path) {
    return ky_vfs_import_stat(path) == KY_IMPORT_STAT_FILE;
}

long filesystem_read_file(const char *path, char *buf, size_t len) {
    FATFS *fs = drive_fs();
    FIL fp;
    if (fs == nullptr || fat_call(fs, f_open, &fp, path, FA_READ) != FR_OK) {
        return -1;
    }
    UINT n = 0;
    FRESULT res = fat_call_obj(&fp, f_read, buf, (UINT)len, &n);
    fat_call_obj(&fp, f_close);
    return res == FR_OK ? (long)n : -1;
}

bool filesystem_write_file(const char *path, const char *buf, size_t len) {
    FATFS *fs = drive_fs();
    FIL fp;
    if (fs == nullptr || !filesystem_is_writable_by_python(&_tarnwick_usermount) ||
        fat_call(fs, f_open, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT n = 0;
    FRESULT res = fat_call_obj(&fp, f_write, buf, (UINT)len, &n);
    FRESULT cres = fat_call_obj(&fp, f_close);
    return res == FR_OK && cres == FR_OK && n == len;
}

// ---- What the FAT engine asks of the board ----

// The board has no clock for files: every time stamp is 2016-09-01 16:43:34.
DWORD get_fattime(void) {
    return 1226933617;
}

// No random source on this board: the serial number is the first four bytes
// of the processor's unique id.
DWORD make_volid(void) {
    uint8_t id[4] = {0, 0, 0, 0};
    port_get_unique_id(id, sizeof(id));
    return (DWORD)id[0] | (DWORD)id[1] << 8 | (DWORD)id[2] << 16 | (DWORD)id[3] << 24;
}

// ---- The drive lock ----
//
// The internal drive's engine state is shared with the USB thread (which
// keeps the engine's sector window in step with what the host writes): the
// flash device's own lock, which that thread takes for every block, is held
// across each engine call.

void fat_vfs_lock(FATFS *fs) {
    if (fs == &_tarnwick_usermount.fatfs) {
        supervisor_flash_lock();
        _tarnwick_usermount.lock_count++;
    }
}

void fat_vfs_unlock(FATFS *fs) {
    if (fs == &_tarnwick_usermount.fatfs) {
        _tarnwick_usermount.lock_count--;
        supervisor_flash_unlock();
    }
}
