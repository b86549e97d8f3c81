// The settings file, /settings.toml on the internal drive: a small subset
// of TOML (key = value lines before the first table header). Every lookup
// reads the file afresh, so an edited file counts at the next lookup.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

enum settings_err_t : uint8_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN,       // no drive or no file
    SETTINGS_ERR_UNICODE,    // a \u or \U escape beyond U+10FFFF, or bytes that are not UTF-8
    SETTINGS_ERR_LENGTH,     // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND,
    SETTINGS_ERR_BAD_VALUE,
};

struct vstr_t;

// The value's text appended to `vstr` (a quoted string without its quotes
// and with its escapes applied, anything else as written), and whether it
// was quoted. Growing `vstr` may raise MemoryError.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
// The same without the quoted flag (os.getenv).
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// The value NUL-terminated in `buf`; SETTINGS_ERR_LENGTH when the value and
// its terminator need more than `size` bytes (`buf` then holds a truncated
// copy). Needs no heap, so the supervisor can use it before an interpreter
// instance exists.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t size, bool *quoted);
// A quoted value into `buf`; errors other than a missing file or key are
// reported on the console.
settings_err_t settings_get_str(const char *key, char *buf, size_t size);
// An unquoted integer (decimal, 0x hexadecimal or 0 octal, optionally
// signed) in the 32-bit range; errors other than a missing file or key are
// reported on the console.
settings_err_t settings_get_int(const char *key, int32_t *value);
// The value as a Python object: str when quoted, else True/False, int or
// float, whichever reads it first. Needs a running interpreter instance.
settings_err_t settings_get_obj(const char *key, ky_obj_t *value);

// The typed readers on a value's unquoted text, for tests.
bool settings_parse_bool(const char *text, size_t len, bool *value);
bool settings_parse_int(const char *text, size_t len, int64_t *value);
