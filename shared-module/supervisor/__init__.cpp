// The supervisor module's work: the next-code configuration in the port
// heap, the stored traceback, the program-facing tick counter.
#include <string.h>

#include "py/builtin.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared-bindings/supervisor/__init__.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/main_loop.h"
#include "supervisor/shared/tick.h"

// The file, looked up as the main loop will run it: below the working
// directory when one is given and the name is relative.
static bool next_code_file_exists(const char *filename, size_t filename_len, const char *dir, size_t dir_len) {
    if (dir == nullptr || filename[0] == '/') {
        return ky_vfs_import_stat(filename) == KY_IMPORT_STAT_FILE;
    }
    vstr_t path;
    vstr_init(&path, dir_len + filename_len + 2);
    vstr_add_strn(&path, dir, dir_len);
    if (dir_len == 0 || dir[dir_len - 1] != '/') {
        vstr_add_byte(&path, '/');
    }
    vstr_add_strn(&path, filename, filename_len);
    bool exists = ky_vfs_import_stat(vstr_null_terminated_str(&path)) == KY_IMPORT_STAT_FILE;
    vstr_clear(&path);
    return exists;
}

// The root always exists; other directories are looked up without their
// trailing slashes.
static bool directory_exists(const char *dir, size_t len) {
    while (len > 0 && dir[len - 1] == '/') {
        len--;
    }
    if (len == 0) {
        return dir[0] == '/';
    }
    vstr_t path;
    vstr_init(&path, len + 1);
    vstr_add_strn(&path, dir, len);
    bool exists = ky_vfs_import_stat(vstr_null_terminated_str(&path)) == KY_IMPORT_STAT_DIR;
    vstr_clear(&path);
    return exists;
}

void shared_module_supervisor_set_next_code_file(ky_obj_t filename_obj, ky_obj_t working_directory_obj,
                                                 uint8_t options) {
    size_t filename_len = 0;
    const char *filename = "";
    if (filename_obj != ky_const_none) {
        filename = ky_obj_str_get_data(filename_obj, &filename_len);
    }
    size_t dir_len = 0;
    const char *dir = nullptr;
    if (working_directory_obj != ky_const_none) {
        dir = ky_obj_str_get_data(working_directory_obj, &dir_len);
    }
    // Names with a NUL inside would be cut short in the stored record.
    if (strlen(filename) != filename_len || (dir != nullptr && strlen(dir) != dir_len)) {
        ky_raise_ValueError(KY_ERROR_TEXT("File not found"));
    }
    // The directory first: a relative file name is looked up inside it.
    if (dir != nullptr && !directory_exists(dir, dir_len)) {
        ky_arg_error_invalid(KY_QSTR_working_directory);
    }
    if (filename_len > 0 && !next_code_file_exists(filename, filename_len, dir, dir_len)) {
        ky_raise_ValueError(KY_ERROR_TEXT("File not found"));
    }

    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    if (options == 0 && filename_len == 0) {
        return;
    }
    size_t size = sizeof(supervisor_next_code_info_t) + filename_len + 1 + (dir != nullptr ? dir_len + 1 : 0);
    char *block = (char *)port_malloc(size, false);
    if (block == nullptr) {
        m_malloc_fail(size);
    }
    supervisor_next_code_info_t *info = (supervisor_next_code_info_t *)block;
    char *name_copy = block + sizeof(supervisor_next_code_info_t);
    memcpy(name_copy, filename, filename_len);
    name_copy[filename_len] = '\0';
    info->filename = name_copy;
    info->working_directory = nullptr;
    if (dir != nullptr) {
        char *dir_copy = name_copy + filename_len + 1;
        memcpy(dir_copy, dir, dir_len);
        dir_copy[dir_len] = '\0';
        info->working_directory = dir_copy;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
}

ky_obj_t shared_module_supervisor_get_previous_traceback(void) {
    const char *text = prev_traceback_string;
    if (text == nullptr || text[0] == '\0') {
        return ky_const_none;
    }
    return ky_obj_new_str(text, strlen(text));
}

uint32_t shared_module_supervisor_ticks_ms(void) {
    return (uint32_t)((supervisor_ticks_ms64() - 65536) & 0x1fffffff);
}

__attribute__((weak)) void supervisor_reset_terminal(uint16_t width_px, uint16_t height_px) {
    (void)width_px;
    (void)height_px;
}
