// Files of a FAT volume: FileIO (binary) and TextIOWrapper (text) objects
// over the engine's open-file state, with the stream protocol behind the
// generic stream methods.
#include <string.h>

#include "extmod/reader_file.h"
#include "extmod/vfs_fat.h"
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// Opens files on a mounted FAT volume and carries reads, writes, seeks, flushes and closes to the
// engine. fat_vfs_open builds the object after checking mode, write access and path; from then on
// the generic stream methods in the locals table reach file_read, file_write and file_ioctl
// through the protocol tables. Binary and text objects run the same code and differ in their type
// and one protocol field. A null fp.fs marks an object with no open file, on which flush and close
// do nothing. The reader functions at the end go through the same protocol to load source.
struct ky_obj_vfs_fat_file_t {
    ky_obj_base_t base;
    FIL fp;
    DWORD *linkmap;  // the fast-seek map of a file opened read-only, or null
};

static ky_obj_vfs_fat_file_t *as_file(ky_obj_t self_in) {
    return ky_obj_to_ptr<ky_obj_vfs_fat_file_t>(self_in);
}

FIL *ky_vfs_fat_get_fil(ky_obj_t file) {
    return &as_file(file)->fp;
}

static void file_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    // The name comes from the object's type, so one printer serves both types.
    ky_printf(print, "<io.%q %p>", ky_obj_get_type_qstr(self_in), ky_obj_to_ptr<void>(self_in));
}

static ky_uint_t file_read(ky_obj_t self_in, void *buf, ky_uint_t size, int *errcode) {
    ky_obj_vfs_fat_file_t *self = as_file(self_in);
    UINT n;
    // n is the count really moved, so a read near the end returns fewer bytes than asked and a
    // read at the end returns 0, neither being an error.
    FRESULT res = fat_call_obj(&self->fp, f_read, buf, size, &n);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return KY_STREAM_ERROR;
    }
    return n;
}

static ky_uint_t file_write(ky_obj_t self_in, const void *buf, ky_uint_t size, int *errcode) {
    ky_obj_vfs_fat_file_t *self = as_file(self_in);
    UINT n;
    FRESULT res = fat_call_obj(&self->fp, f_write, buf, size, &n);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return KY_STREAM_ERROR;
    }
    // f_write still returns FR_OK when the volume fills up part way and shows it through n alone.
    // With size 512 and n 200 the caller gets KY_ENOSPC, although 200 bytes have been accepted.
    if (n != size) {
        *errcode = KY_ENOSPC;
        return KY_STREAM_ERROR;
    }
    return n;
}

// Seek and the buffer size query return from inside the switch; flush and close leave their engine
// result in res for the shared check at the bottom.
static ky_uint_t file_ioctl(ky_obj_t self_in, ky_uint_t request, uintptr_t arg, int *errcode) {
    ky_obj_vfs_fat_file_t *self = as_file(self_in);
    FRESULT res;
    switch (request) {
        case KY_STREAM_SEEK: {
            ky_stream_seek_t *s = reinterpret_cast<ky_stream_seek_t *>(arg);
            // whence 1 counts from the current position, 2 from the end, other values from the
            // start. The sum is held in 64 bits so that it can go negative without wrapping: at
            // position 10, offset -30 with whence 1 gives -20, which is then raised to 0.
            int64_t base = s->whence == 1 ? (int64_t)fat_call_obj(&self->fp, f_tell)
                           : s->whence == 2 ? (int64_t)fat_call_obj(&self->fp, f_size)
                                            : 0;
            int64_t pos = base + s->offset;
            if (pos < 0) {
                pos = 0;
            }
            // The highest target accepted is 4294967295. A larger one fails before f_lseek is
            // called, so the position stays where it was.
            if (pos > 0xFFFFFFFFll) {
                *errcode = KY_EINVAL;
                return KY_STREAM_ERROR;
            }
            res = fat_call_obj(&self->fp, f_lseek, (FSIZE_t)pos);
            if (res != FR_OK) {
                *errcode = fresult_to_errno(res);
                return KY_STREAM_ERROR;
            }
            // f_lseek can stop short of the target, for instance at the end of a file opened for
            // reading only, so the caller is given the position actually reached.
            s->offset = (ky_int_t)fat_call_obj(&self->fp, f_tell);
            return 0;
        }
        case KY_STREAM_FLUSH:
            if (self->fp.fs == nullptr) {
                return 0;
            }
            res = fat_call_obj(&self->fp, f_sync);
            break;
        case KY_STREAM_CLOSE:
            if (self->fp.fs == nullptr) {
                // Closing a closed file succeeds.
                return 0;
            }
            res = fat_call_obj(&self->fp, f_close);
            // Cleared even if f_close failed, so a later close, such as the finaliser's after an
            // explicit one, takes the early return. The failure itself is still reported through
            // res.
            self->fp.fs = nullptr;
            self->linkmap = nullptr;
            break;
        case KY_READER_FILE_IOCTL_BUFFER_SIZE:
            return FF_SS;
        default:
            *errcode = KY_EINVAL;
            return KY_STREAM_ERROR;
    }
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return KY_STREAM_ERROR;
    }
    return 0;
}

// The mode string: exactly one of r, w, x, a; at most one +; at most one of
// b and t.
static bool parse_mode(const char *mode, BYTE *fat_mode, bool *text) {
    // Counting each kind of letter leaves their order free: "rb+" and "r+b" give the same result.
    // The final test turns down "" and "b" with primary at 0, and "rw" with primary at 2.
    int primary = 0, plus = 0, bt = 0;
    *fat_mode = 0;
    *text = true;
    for (const char *c = mode; *c; c++) {
        switch (*c) {
            case 'r': *fat_mode |= FA_READ; primary++; break;
            case 'w': *fat_mode |= FA_WRITE | FA_CREATE_ALWAYS; primary++; break;
            case 'x': *fat_mode |= FA_WRITE | FA_CREATE_NEW; primary++; break;
            case 'a': *fat_mode |= FA_WRITE | FA_OPEN_APPEND; primary++; break;
            // Adds access without touching the creation flags, so "r+" needs an existing file
            // while "w+" still empties it.
            case '+': *fat_mode |= FA_READ | FA_WRITE; plus++; break;
            case 'b': *text = false; bt++; break;
            case 't': *text = true; bt++; break;
            default: return false;
        }
    }
    return primary == 1 && plus <= 1 && bt <= 1;
}

ky_obj_t fat_vfs_open(ky_obj_t vfs_in, ky_obj_t path_in, ky_obj_t mode_in) {
    fs_user_mount_t *vfs = ky_obj_to_ptr<fs_user_mount_t>(vfs_in);
    const char *mode = ky_obj_str_get_str(mode_in);
    BYTE fat_mode;
    bool text;
    if (!parse_mode(mode, &fat_mode, &text)) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("Invalid %q"), (qstr)KY_QSTR_mode);
    }
    // This also catches "r+", whose write flag comes from the plus sign alone.
    if ((fat_mode & FA_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        ky_raise_OSError(KY_EROFS);
    }
    size_t len;
    const char *path = ky_obj_str_get_data(path_in, &len);
    // The engine takes a C string, so a path with an embedded NUL would be cut short there and
    // could open a different file.
    if (strlen(path) != len) {
        ky_raise_OSError(KY_EINVAL);
    }
    ky_obj_vfs_fat_file_t *o = ky_obj_malloc_with_finaliser(
        ky_obj_vfs_fat_file_t, text ? &ky_type_vfs_fat_textio : &ky_type_vfs_fat_fileio);
    // The object has a finaliser that closes it. With fs null from the start, that close does
    // nothing if the open below never succeeds.
    o->fp.fs = nullptr;
    o->linkmap = nullptr;
    FRESULT res = fat_call(&vfs->fatfs, f_open, &o->fp, path, fat_mode);
    if (res != FR_OK) {
        o->fp.fs = nullptr;
        ky_raise_OSError_errno_str(fresult_to_errno(res), path_in);
    }
    // FatFs cannot extend a file in fast-seek mode, so files that may grow get no map.
    if (!(fat_mode & FA_WRITE)) {
        // A read-only file gets a link map for fast seeks, if memory allows.
        DWORD probe[2 * 2 + 1];
        UINT needed = 0;
        // This first call, with a small table on the stack, is made to learn how many entries the
        // file needs; the real table is then sized from needed.
        FRESULT r = fat_call_obj(&o->fp, f_linkmap, probe, 2, &needed);
        if (r == FR_NOT_ENOUGH_CORE || r == FR_OK) {
            // With 4-byte DWORDs this gives two per entry plus two spare: needed = 3 takes 32
            // bytes, or 8 DWORDs.
            DWORD *map = (DWORD *)m_malloc_maybe((needed + 1) * 8);
            if (map != nullptr && fat_call_obj(&o->fp, f_linkmap, map, needed, &needed) == FR_OK) {
                o->linkmap = map;
            } else {
                // The map is optional. Clearing cltbl puts the engine back to ordinary seeks and
                // keeps it from using a table that is about to be freed.
                o->fp.cltbl = nullptr;
                m_free(map);
            }
        }
    }
    return ky_obj_from_ptr(o);
}

// __del__ is the same function as close, so collecting a dropped object closes its file.
static const ky_rom_map_elem_t file_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_read), KY_ROM_PTR(&ky_stream_read_obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&ky_stream_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_readline), KY_ROM_PTR(&ky_stream_unbuffered_readline_obj)},
    {KY_ROM_QSTR(KY_QSTR_readlines), KY_ROM_PTR(&ky_stream_unbuffered_readlines_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&ky_stream_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_flush), KY_ROM_PTR(&ky_stream_flush_obj)},
    {KY_ROM_QSTR(KY_QSTR_close), KY_ROM_PTR(&ky_stream_close_obj)},
    {KY_ROM_QSTR(KY_QSTR_seek), KY_ROM_PTR(&ky_stream_seek_obj)},
    {KY_ROM_QSTR(KY_QSTR_tell), KY_ROM_PTR(&ky_stream_tell_obj)},
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&ky_stream_close_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&ky_stream___exit___obj)},
};
static KY_DEFINE_CONST_DICT(file_locals, file_locals_table);

static constexpr ky_stream_p_t fileio_stream_p = {KY_STREAM_PROTOCOL_NAME, file_read, file_write, file_ioctl, 0, 0, 0, 0};
// The 1 is the sole difference from the table above and marks the stream as text.
static constexpr ky_stream_p_t textio_stream_p = {KY_STREAM_PROTOCOL_NAME, file_read, file_write, file_ioctl, 1, 0, 0, 0};

KY_DEFINE_CONST_OBJ_TYPE(ky_type_vfs_fat_fileio, KY_QSTR_FileIO, KY_TYPE_FLAG_ITER_IS_STREAM,
    KY_SLOT(print, file_print),
    KY_SLOT(protocol, &fileio_stream_p),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&file_locals));

KY_DEFINE_CONST_OBJ_TYPE(ky_type_vfs_fat_textio, KY_QSTR_TextIOWrapper, KY_TYPE_FLAG_ITER_IS_STREAM,
    KY_SLOT(print, file_print),
    KY_SLOT(protocol, &textio_stream_p),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&file_locals));

// ---- The compiler's file reader ----

ky_obj_t ky_reader_file_open(const char *path) {
    // Binary mode hands over the raw bytes of the source. On a FAT volume it also means read-only,
    // so fat_vfs_open tries for a link map.
    ky_obj_t args[2] = {ky_obj_new_str(path, strlen(path)), KY_ROM_QSTR(KY_QSTR_rb)};
    return ky_vfs_open(2, args, nullptr);
}

ky_uint_t ky_reader_file_read(ky_obj_t file, void *buf, ky_uint_t size, int *errcode) {
    // The functions are looked up on the object, so the reader does not depend on the file being
    // one of the FAT types above.
    const ky_stream_p_t *s = ky_get_stream(file);
    return s->read(file, buf, size, errcode);
}

ky_uint_t ky_reader_file_ioctl(ky_obj_t file, ky_uint_t request, ky_uint_t arg, int *errcode) {
    const ky_stream_p_t *s = ky_get_stream(file);
    return s->ioctl(file, request, arg, errcode);
}

void ky_reader_file_close(ky_obj_t file) {
    const ky_stream_p_t *s = ky_get_stream(file);
    // The ioctl needs somewhere to put an error, but this function has no way to report one, so a
    // failed close goes unnoticed by the caller.
    int errcode;
    s->ioctl(file, KY_STREAM_CLOSE, 0, &errcode);
}
