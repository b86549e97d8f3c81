// VfsFat: a FAT volume as a Python object. Programs reach the internal drive
// through it (mounted at "/" by the supervisor) and can mount more volumes,
// SD cards for example.
#include "extmod/vfs_fat.h"

#include <string.h>

#include "py/gc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Wraps one block device and one FAT engine state in a Python object and turns method calls into
// engine calls. A volume is built first, which also tries to mount it; a device with no file
// system is only flagged, and the mount method may format it later. Paths are checked and
// converted before fat_call takes the volume's lock, and failed results are raised after the lock
// is released. Removing, renaming, making directories and setting the label first ask the
// block-device flags whether Python may write. Directory listings are separate iterator objects
// that hold an open engine directory until they finish or are collected.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) ||
           !((f & BLOCKDEV_FLAG_USB_WRITABLE) && (f & BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED));
}

// With concurrent write protection on, BLOCKDEV_FLAG_USB_WRITABLE picks exactly one writer: set
// means the USB host, clear means Python. Without that protection, or with
// BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, both sides may write.
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) || (f & BLOCKDEV_FLAG_USB_WRITABLE) ||
           !(f & BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED);
}

static fs_user_mount_t *as_vfs(ky_obj_t self_in) {
    return ky_obj_to_ptr<fs_user_mount_t>(self_in);
}

// Called before the engine is asked for a change, so a refused operation leaves the volume as it
// was.
static void require_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        ky_raise_OSError(KY_EROFS);
    }
}

// Raises for everything but FR_OK. It must wrap a finished fat_call, never run inside one, or the
// exception would skip the unlock.
static void check(FRESULT res) {
    if (res != FR_OK) {
        ky_raise_fresult(res);
    }
}

// ---- FAT time stamps ----

static int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of a year.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0
    // to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    // Day of the March-based year. The -3 works by unsigned wrap-around, and the factor 153/5
    // reproduces the pattern of 31- and 30-day months. For 1 January, m becomes 10 and (153 * 10 +
    // 2) / 5 gives 306.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 shifts day 0 to 1 January 1970. For 1
    // January 1980: era 4, yoe 379, doe 138732, so 584388 + 138732 - 719468 = 3652.
    return era * 146097 + (int64_t)doe - 719468;
}

static ky_obj_t fat_time_to_seconds(WORD fdate, WORD ftime) {
    // The date packs years since 1980 above bit 9, the month in four bits and the day in five. For
    // example, 22709 is year 44, month 5, day 21: 21 May 2024.
    int year = 1980 + (fdate >> 9);
    unsigned month = (fdate >> 5) & 15;
    unsigned day = fdate & 31;
    // A blank stamp has month 0 and day 0, which are not valid inputs for the day count. Both
    // become 1, so an all-zero stamp reads as 1 January 1980.
    if (month < 1 || month > 12) {
        month = 1;
    }
    if (day < 1) {
        day = 1;
    }
    // The day count is 64 bits wide, so late dates do not overflow. FAT stores seconds halved: a
    // field of 29 means 58.
    int64_t s = days_from_civil(year, month, day) * 86400 + (ftime >> 11) * 3600 + ((ftime >> 5) & 63) * 60 +
                (ftime & 31) * 2;
    return ky_obj_new_int_from_ll(s);
}

static void seconds_to_fat_time(int64_t s, WORD *fdate, WORD *ftime) {
    // Rounds down for times before 1970 so that rem is never negative: s = -1 gives days = -1 and
    // rem = 86399.
    int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    int64_t rem = s - days * 86400;
    // Civil date from days since 1970 (proleptic Gregorian).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 1460 of an era is the leap day that ends
    // year 3; a plain division would already give 4, while (1460 - 1) / 365 gives 3.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = (int64_t)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index with March as 0, the inverse of the formula in days_from_civil. Day 306 gives mp
    // = 10, so d = 1 and m = 1, which is 1 January.
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based year: January and February belong to the next calendar year.
    y += m <= 2;
    // The year field has seven bits, so only 1980 to 2107 can be stored. Times outside are moved
    // to the nearest end instead of wrapping into a wrong year.
    if (y < 1980) {
        y = 1980, m = 1, d = 1, rem = 0;
    } else if (y > 2107) {
        y = 2107, m = 12, d = 31, rem = 86399;
    }
    *fdate = (WORD)((y - 1980) << 9 | m << 5 | d);
    *ftime = (WORD)((rem / 3600) << 11 | ((rem / 60) % 60) << 5 | (rem % 60) / 2);
}

// ---- Construction and formatting ----

static fs_user_mount_t *new_volume(ky_obj_t bdev) {
    fs_user_mount_t *vfs = ky_obj_malloc(fs_user_mount_t, &ky_type_vfs_fat);
    // The slots and flags must start at zero, because a null first word is what marks an absent
    // method.
    memset(&vfs->blockdev, 0, sizeof(vfs->blockdev));
    memset(&vfs->fatfs, 0, sizeof(vfs->fatfs));
    vfs->lock_count = 0;
    // The engine hands this pointer back to the disk functions, which cast it to the volume to
    // find its block device.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
    // Set before ky_vfs_blockdev_init, which only adds bits; assigning afterwards would wipe the
    // native and ioctl flags.
    vfs->blockdev.flags = BLOCKDEV_FLAG_FREE_OBJ;
    // A starting value that python_rw uses for buffer lengths until the device answers the
    // sector-size request.
    vfs->blockdev.block_size = 512;
    ky_vfs_blockdev_init(&vfs->blockdev, bdev);
    return vfs;
}

static ky_obj_t fat_vfs_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    fs_user_mount_t *vfs = new_volume(args[0]);
    FRESULT res = fat_call(&vfs->fatfs, f_mount);
    // A blank device still gives a usable object, so that mount can format it on request. Other
    // mount failures raise here.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        ky_raise_fresult(res);
    }
    return ky_obj_from_ptr(vfs);
}

// Tries FAT12/16 over the whole device without a partition table first. Only when the engine
// aborts, as it does when the volume's size does not suit that type, does it try FAT32, this time
// with a partition table.
static FRESULT format_volume(fs_user_mount_t *vfs) {
    uint8_t work[FF_SS];
    FRESULT res = fat_call(&vfs->fatfs, f_mkfs, FM_FAT | FM_SFD, 0, work, sizeof(work));
    if (res == FR_MKFS_ABORTED) {
        res = fat_call(&vfs->fatfs, f_mkfs, FM_FAT32, 0, work, sizeof(work));
    }
    return res;
}

// The volume made here only serves the format and is neither mounted nor returned; a program
// constructs its own VfsFat afterwards.
static ky_obj_t fat_vfs_mkfs(ky_obj_t bdev) {
    fs_user_mount_t *vfs = new_volume(bdev);
    check(format_volume(vfs));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// The staticmethod wrapper lets programs call mkfs on the type with just the device, before any
// volume exists.
static constinit const ky_obj_static_class_method_t fat_vfs_mkfs_obj = {{&ky_type_staticmethod},
                                                                         KY_ROM_PTR(&fat_vfs_mkfs_fun_obj)};

static ky_obj_t fat_vfs_open_meth(ky_obj_t self_in, ky_obj_t path, ky_obj_t mode) {
    return fat_vfs_open(self_in, path, mode);
}
static KY_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open_meth);

// ---- Listing ----

struct ky_vfs_fat_ilistdir_it_t {
    ky_obj_base_t base;
    ky_iternext_fun_t iternext;
    // Names come back in the type of the path given: a bytes path yields bytes names, otherwise
    // str.
    bool is_str;
    // True only while dir holds a directory that must still be closed. Both the iteration and the
    // finaliser clear it, so the close happens once.
    bool open;
    FF_DIR dir;
};

static ky_obj_t ilistdir_it_iternext(ky_obj_t self_in) {
    ky_vfs_fat_ilistdir_it_t *self = ky_obj_to_ptr<ky_vfs_fat_ilistdir_it_t>(self_in);
    // Once the listing has ended, further calls keep reporting the end without touching the closed
    // directory.
    if (!self->open) {
        return KY_OBJ_NULL;
    }
    FILINFO fno;
    FRESULT res = fat_call_obj(&self->dir, f_readdir, &fno);
    // The engine marks the end of a directory with an empty name. Closing here frees the directory
    // at once instead of waiting for the collector.
    if (res != FR_OK || fno.fname[0] == '\0') {
        self->open = false;
        fat_call_obj(&self->dir, f_closedir);
        return KY_OBJ_NULL;
    }
    size_t len = strlen(fno.fname);
    // The tuple is name, type, inode and size. 0x4000 and 0x8000 are the POSIX mode bits for a
    // directory and a regular file; FAT has no inode numbers, hence 0.
    ky_obj_t items[4] = {
        self->is_str ? ky_obj_new_str(fno.fname, len) : ky_obj_new_bytes((const uint8_t *)fno.fname, len),
        ky_obj_new_small_int((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        ky_obj_new_small_int(0),
        ky_obj_new_int_from_uint(fno.fsize),
    };
    return ky_obj_new_tuple(4, items);
}

// Runs as the finaliser for a listing that was abandoned halfway, for example by a break out of
// the loop.
static ky_obj_t ilistdir_it_del(ky_obj_t self_in) {
    ky_vfs_fat_ilistdir_it_t *self = ky_obj_to_ptr<ky_vfs_fat_ilistdir_it_t>(self_in);
    if (self->open) {
        self->open = false;
        fat_call_obj(&self->dir, f_closedir);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(ilistdir_it_del_obj, ilistdir_it_del);

static const ky_rom_map_elem_t ilistdir_it_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&ilistdir_it_del_obj)},
};
static KY_DEFINE_CONST_DICT(ilistdir_it_locals, ilistdir_it_locals_table);

static KY_DEFINE_CONST_OBJ_TYPE(ky_type_vfs_fat_ilistdir_it, KY_QSTR_iterator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT_ITERNEXT(ilistdir_it_iternext),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&ilistdir_it_locals));

// Returns a NUL-terminated path for the engine, or raises EINVAL if the name contains a NUL. Bytes
// are copied to add the terminator; a str is used in place.
static const char *path_arg(ky_obj_t path) {
    size_t len;
    if (ky_obj_is_type(path, &ky_type_bytes)) {
        const char *data = ky_obj_str_get_data(path, &len);
        if (memchr(data, '\0', len) != nullptr) {
            ky_raise_OSError(KY_EINVAL);
        }
        char *copy = (char *)m_malloc(len + 1);
        memcpy(copy, data, len);
        copy[len] = '\0';
        return copy;
    }
    const char *s = ky_obj_str_get_data(path, &len);
    if (strlen(s) != len) {
        // An embedded NUL would silently name another file.
        ky_raise_OSError(KY_EINVAL);
    }
    return s;
}

static ky_obj_t fat_vfs_ilistdir(size_t n_args, const ky_obj_t *args) {
    fs_user_mount_t *vfs = as_vfs(args[0]);
    bool is_str = true;
    // Without an argument the empty path lists the volume's current directory.
    const char *path = "";
    if (n_args == 2) {
        is_str = !ky_obj_is_type(args[1], &ky_type_bytes);
        path = path_arg(args[1]);
    }
    ky_vfs_fat_ilistdir_it_t *it =
        ky_obj_malloc_with_finaliser(ky_vfs_fat_ilistdir_it_t, &ky_type_vfs_fat_ilistdir_it);
    it->iternext = ilistdir_it_iternext;
    it->is_str = is_str;
    // Must be false before f_opendir: if that fails, check raises, and the finaliser later meets
    // an object whose dir was never opened.
    it->open = false;
    check(fat_call(&vfs->fatfs, f_opendir, &it->dir, path));
    it->open = true;
    return ky_obj_from_ptr(it);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---- Changes ----

static bool stat_path(fs_user_mount_t *vfs, const char *path, FILINFO *fno, FRESULT *res) {
    *res = fat_call(&vfs->fatfs, f_stat, path, fno);
    return *res == FR_OK;
}

static ky_obj_t fat_vfs_remove_or_rmdir(ky_obj_t self_in, ky_obj_t path_in, bool dir) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    require_writable(vfs);
    const char *path = path_arg(path_in);
    FILINFO fno;
    FRESULT res;
    // f_unlink deletes files and empty directories alike, so the type has to be looked up first to
    // keep remove and rmdir apart. A missing path raises here.
    if (!stat_path(vfs, path, &fno, &res)) {
        ky_raise_fresult(res);
    }
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != dir) {
        // rmdir on a file gives ENOTDIR, and remove on a directory gives EISDIR.
        ky_raise_OSError(dir ? KY_ENOTDIR : KY_EISDIR);
    }
    check(fat_call(&vfs->fatfs, f_unlink, path));
    return ky_const_none;
}

static ky_obj_t fat_vfs_remove(ky_obj_t self_in, ky_obj_t path) {
    return fat_vfs_remove_or_rmdir(self_in, path, false);
}
static KY_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

static ky_obj_t fat_vfs_rmdir(ky_obj_t self_in, ky_obj_t path) {
    return fat_vfs_remove_or_rmdir(self_in, path, true);
}
static KY_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

static ky_obj_t fat_vfs_rename(ky_obj_t self_in, ky_obj_t old_in, ky_obj_t new_in) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    require_writable(vfs);
    const char *old_path = path_arg(old_in);
    const char *new_path = path_arg(new_in);
    FRESULT res = fat_call(&vfs->fatfs, f_rename, old_path, new_path);
    // A plain rename is enough when the target name is free; only a taken name leads to the
    // replacement steps.
    if (res == FR_EXIST) {
        // FAT has no atomic replace: an existing file is removed first. A
        // directory in the way stops the rename with nothing changed.
        FILINFO fno;
        if (stat_path(vfs, new_path, &fno, &res) && (fno.fattrib & AM_DIR)) {
            ky_raise_OSError(KY_EISDIR);
        }
        FILINFO src;
        // Confirms that the source can be found before the target is deleted, so a bad source path
        // does not cost the existing file.
        if (!stat_path(vfs, old_path, &src, &res)) {
            ky_raise_fresult(res);
        }
        check(fat_call(&vfs->fatfs, f_unlink, new_path));
        // This second result goes through the same check as the first one below.
        res = fat_call(&vfs->fatfs, f_rename, old_path, new_path);
    }
    check(res);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

static ky_obj_t fat_vfs_mkdir(ky_obj_t self_in, ky_obj_t path) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    require_writable(vfs);
    // path_arg runs while the arguments are evaluated, before fat_call takes the lock, so a bad
    // path raises with nothing held.
    check(fat_call(&vfs->fatfs, f_mkdir, path_arg(path)));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

static ky_obj_t fat_vfs_chdir(ky_obj_t self_in, ky_obj_t path) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    // The directory is kept in this volume's engine state, where relative paths and getcwd pick it
    // up. It needs no write permission.
    check(fat_call(&vfs->fatfs, f_chdir, path_arg(path)));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

static ky_obj_t fat_vfs_getcwd(ky_obj_t self_in) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    // Room for 96 bytes and the terminator; a longer path raises an error instead of coming back
    // cut short.
    char buf[97];
    check(fat_call(&vfs->fatfs, f_getcwd, buf, sizeof(buf)));
    return ky_obj_new_str(buf, strlen(buf));
}
static KY_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// ---- Information ----

static ky_obj_t fat_vfs_stat(ky_obj_t self_in, ky_obj_t path_in) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    const char *path = path_arg(path_in);
    FILINFO fno;
    // Both spellings of the root are answered here without asking the engine, with a fixed date of
    // 1 January 2000.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        // The root has no directory entry of its own.
        fno.fsize = 0;
        fno.fdate = (WORD)((2000 - 1980) << 9 | 1 << 5 | 1);
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res;
        if (!stat_path(vfs, path, &fno, &res)) {
            ky_raise_fresult(res);
        }
    }
    ky_obj_t t = fat_time_to_seconds(fno.fdate, fno.ftime);
    ky_obj_t zero = ky_obj_new_small_int(0);
    // Laid out like os.stat: mode, five unused fields, size, then access, modification and change
    // time. FAT's one stamp fills all three times.
    ky_obj_t items[10] = {
        ky_obj_new_small_int((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        zero, zero, zero, zero, zero,
        ky_obj_new_int_from_uint(fno.fsize),
        t, t, t,
    };
    return ky_obj_new_tuple(10, items);
}
static KY_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

static ky_obj_t fat_vfs_statvfs(ky_obj_t self_in, ky_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *vfs = as_vfs(self_in);
    DWORD nclst;
    check(fat_call(&vfs->fatfs, f_getfree, &nclst));
    // The block unit is a cluster, the smallest space the engine allocates: csize sectors of FF_SS
    // bytes each.
    ky_obj_t bsize = ky_obj_new_int_from_uint((ky_uint_t)vfs->fatfs.csize * FF_SS);
    ky_obj_t zero = ky_obj_new_small_int(0);
    // The first two entries of a FAT are reserved, so the number of clusters is n_fatent - 2. Free
    // clusters serve as both the free and the available count, and 255 is the longest name.
    ky_obj_t items[10] = {
        bsize, bsize,
        ky_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2),
        ky_obj_new_int_from_uint(nclst),
        ky_obj_new_int_from_uint(nclst),
        zero, zero, zero, zero,
        ky_obj_new_small_int(255),
    };
    return ky_obj_new_tuple(10, items);
}
static KY_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

static ky_obj_t fat_vfs_utime(ky_obj_t self_in, ky_obj_t path_in, ky_obj_t times) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    const char *path = path_arg(path_in);
    if (!ky_obj_is_type(times, &ky_type_tuple)) {
        ky_raise_type_arg(&ky_type_TypeError, times);
    }
    size_t n;
    ky_obj_t *items;
    ky_obj_get_array(times, &n, &items);
    if (n != 2) {
        ky_raise_type_arg(&ky_type_TypeError, times);
    }
    // The first value becomes the file's stamp; the second is only checked to be an int. The
    // stored time loses odd seconds and is held within 1980 to 2107.
    ky_int_t t = ky_arg_validate_type_int(items[0], KY_QSTR_times);
    ky_arg_validate_type_int(items[1], KY_QSTR_times);
    WORD fdate, ftime;
    seconds_to_fat_time(t, &fdate, &ftime);
    check(fat_call(&vfs->fatfs, f_utime, path, fdate, ftime));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// ---- Mounting ----

static ky_obj_t fat_vfs_mount(ky_obj_t self_in, ky_obj_t readonly, ky_obj_t mkfs) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    // readonly is the program's view: it hands the write right to the USB side. It restricts
    // Python only while concurrent write protection is also set.
    if (ky_obj_is_true(readonly)) {
        vfs->blockdev.flags |= BLOCKDEV_FLAG_USB_WRITABLE;
    } else {
        vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_FLAG_USB_WRITABLE;
    }
    // The constructor left this flag on a device with no file system; formatting it needs the
    // caller's explicit mkfs.
    if (vfs->blockdev.flags & BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!ky_obj_is_true(mkfs)) {
            ky_raise_fresult(FR_NO_FILESYSTEM);
        }
        check(format_volume(vfs));
        // Formatting only writes the device, so the engine has to mount again to load the new
        // layout.
        check(fat_call(&vfs->fatfs, f_mount));
    }
    // Reached only on success, so after a failed format the flag stays and a later mount can try
    // again.
    vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_FLAG_NO_FILESYSTEM;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

static ky_obj_t fat_vfs_umount(ky_obj_t self_in) {
    (void)self_in;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

ky_import_stat_t fat_vfs_import_stat(fs_user_mount_t *vfs, const char *path) {
    FILINFO fno;
    // Any failure counts as "does not exist", so this lookup reports a result instead of raising.
    if (fat_call(&vfs->fatfs, f_stat, path, &fno) != FR_OK) {
        return KY_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? KY_IMPORT_STAT_DIR : KY_IMPORT_STAT_FILE;
}

// ---- Properties ----

static void fat_vfs_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    fs_user_mount_t *vfs = as_vfs(self_in);
    // A null dest[0] asks for a load. A sentinel there means a store, or a delete when dest[1] is
    // null.
    if (dest[0] == KY_OBJ_NULL) {
        if (attr == KY_QSTR_readonly) {
            dest[0] = ky_obj_new_bool(!filesystem_is_writable_by_python(vfs));
            return;
        }
        if (attr == KY_QSTR_label) {
            char label[12];
            check(fat_call(&vfs->fatfs, f_getlabel, label, nullptr));
            dest[0] = ky_obj_new_str(label, strlen(label));
            return;
        }
        // Tells the runtime to go on looking in the locals table, which is how the methods are
        // found.
        dest[1] = KY_OBJ_SENTINEL;
        return;
    }
    if (dest[0] == KY_OBJ_SENTINEL && attr == KY_QSTR_label && dest[1] != KY_OBJ_NULL) {
        require_writable(vfs);
        FRESULT res = fat_call(&vfs->fatfs, f_setlabel, ky_obj_str_get_str(dest[1]));
        if (res == FR_WRITE_PROTECTED) {
            ky_raise_OSError_msg(KY_ERROR_TEXT("Read-only filesystem"));
        }
        check(res);
        // Clearing dest[0] reports the store as done. Unknown names and deletes leave the sentinel
        // in place and so count as failed.
        dest[0] = KY_OBJ_NULL;
    }
}

static const ky_rom_map_elem_t fat_vfs_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_mkfs), KY_ROM_PTR(&fat_vfs_mkfs_obj)},
    {KY_ROM_QSTR(KY_QSTR_open), KY_ROM_PTR(&fat_vfs_open_obj)},
    {KY_ROM_QSTR(KY_QSTR_ilistdir), KY_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_mkdir), KY_ROM_PTR(&fat_vfs_mkdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_rmdir), KY_ROM_PTR(&fat_vfs_rmdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_chdir), KY_ROM_PTR(&fat_vfs_chdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_getcwd), KY_ROM_PTR(&fat_vfs_getcwd_obj)},
    {KY_ROM_QSTR(KY_QSTR_remove), KY_ROM_PTR(&fat_vfs_remove_obj)},
    {KY_ROM_QSTR(KY_QSTR_rename), KY_ROM_PTR(&fat_vfs_rename_obj)},
    {KY_ROM_QSTR(KY_QSTR_stat), KY_ROM_PTR(&fat_vfs_stat_obj)},
    {KY_ROM_QSTR(KY_QSTR_statvfs), KY_ROM_PTR(&fat_vfs_statvfs_obj)},
    {KY_ROM_QSTR(KY_QSTR_mount), KY_ROM_PTR(&fat_vfs_mount_obj)},
    {KY_ROM_QSTR(KY_QSTR_umount), KY_ROM_PTR(&fat_vfs_umount_obj)},
    {KY_ROM_QSTR(KY_QSTR_utime), KY_ROM_PTR(&fat_vfs_utime_obj)},
};
static KY_DEFINE_CONST_DICT(fat_vfs_locals, fat_vfs_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_vfs_fat, KY_QSTR_VfsFat, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, fat_vfs_make_new),
    KY_SLOT(attr, fat_vfs_attr),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&fat_vfs_locals));
