// The errno module: the error numbers the system raises OSError with, by
// name, and `errorcode`, the table from number to name. The numbers are
// those of the board's C library.
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/runtime.h"

namespace {

// One row per error: number and name (spelt out for the interned-string
// scan), in the order of the numbers.
#define TW_ERRNO_LIST(X) \
    X(1, KY_QSTR_EPERM) \
    X(2, KY_QSTR_ENOENT) \
    X(5, KY_QSTR_EIO) \
    X(9, KY_QSTR_EBADF) \
    X(11, KY_QSTR_EAGAIN) \
    X(12, KY_QSTR_ENOMEM) \
    X(13, KY_QSTR_EACCES) \
    X(16, KY_QSTR_EBUSY) \
    X(17, KY_QSTR_EEXIST) \
    X(19, KY_QSTR_ENODEV) \
    X(20, KY_QSTR_ENOTDIR) \
    X(21, KY_QSTR_EISDIR) \
    X(22, KY_QSTR_EINVAL) \
    X(24, KY_QSTR_EMFILE) \
    X(27, KY_QSTR_EFBIG) \
    X(28, KY_QSTR_ENOSPC) \
    X(30, KY_QSTR_EROFS) \
    X(95, KY_QSTR_EOPNOTSUPP) \
    X(104, KY_QSTR_ECONNRESET) \
    X(105, KY_QSTR_ENOBUFS) \
    X(111, KY_QSTR_ECONNREFUSED) \
    X(112, KY_QSTR_EADDRINUSE) \
    X(113, KY_QSTR_ECONNABORTED) \
    X(116, KY_QSTR_ETIMEDOUT) \
    X(118, KY_QSTR_EHOSTUNREACH) \
    X(119, KY_QSTR_EINPROGRESS) \
    X(120, KY_QSTR_EALREADY) \
    X(128, KY_QSTR_ENOTCONN)

#define TW_ERRNO_CODE_ENTRY(num, name) {KY_ROM_INT(num), KY_ROM_QSTR(name)},
#define TW_ERRNO_NAME_ENTRY(num, name) {KY_ROM_QSTR(name), KY_ROM_INT(num)},

const ky_rom_map_elem_t errorcode_table[] = {TW_ERRNO_LIST(TW_ERRNO_CODE_ENTRY)};
// Read-only and ordered like any constant dict, but its keys are ints.
constinit const ky_obj_dict_t errorcode_dict = {
    {&ky_type_dict},
    {0, 1, 1, KY_ARRAY_SIZE(errorcode_table), KY_ARRAY_SIZE(errorcode_table), (ky_map_elem_t *)(errorcode_table)}};

const ky_rom_map_elem_t errno_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_errno)},
    {KY_ROM_QSTR(KY_QSTR_errorcode), KY_ROM_PTR(&errorcode_dict)},
    TW_ERRNO_LIST(TW_ERRNO_NAME_ENTRY)};
KY_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);

// The symbolic name of an error number, for the text of an OSError.
qstr errno_name(ky_int_t code) {
    for (const ky_rom_map_elem_t &e : errorcode_table) {
        if (e.key == ky_obj_new_small_int(code)) {
            return ky_obj_qstr_value(e.value);
        }
    }
    return 0;
}

struct errno_name_hook_installer {
    errno_name_hook_installer() {
        ky_errno_name_hook = errno_name;
    }
};
errno_name_hook_installer install_errno_name_hook;

}  // namespace

constinit const ky_obj_module_t ky_module_errno = {{&ky_type_module},
                                                   const_cast<ky_obj_dict_t *>(&errno_module_globals)};
