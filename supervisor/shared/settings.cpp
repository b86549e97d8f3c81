// The settings file reader. The file is scanned from the start for every
// lookup, a few bytes at a time, so that nothing is cached and an edited
// file takes effect at once. The reader never raises by itself: it returns a
// result code, and only the callers that own a console report errors.
#include "supervisor/shared/settings.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/kyprint.h"
#include "py/nlr.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "supervisor/filesystem.h"

namespace {

// The open settings file with a small read-ahead. End of file and a read
// error both read as byte 0.
struct settings_file_t {
    FIL fp;
    uint8_t buf[32];
    UINT pos;
    UINT len;
};

uint8_t next_byte(settings_file_t *f) {
    if (f->pos == f->len) {
        f->pos = 0;
        f->len = 0;
        if (fat_call_obj(&f->fp, f_read, f->buf, (UINT)sizeof(f->buf), &f->len) != FR_OK) {
            f->len = 0;
        }
        if (f->len == 0) {
            return 0;
        }
    }
    return f->buf[f->pos++];
}

// Where the value goes: a growable string, or a fixed buffer that, once
// full, only counts the bytes that did not fit.
struct settings_sink_t {
    vstr_t *vstr;
    char *buf;
    size_t size;
    size_t len;
};

void sink_add(settings_sink_t *s, uint8_t b) {
    if (s->vstr != nullptr) {
        vstr_add_byte(s->vstr, b);
    } else if (s->len < s->size) {
        s->buf[s->len] = (char)b;
    }
    s->len++;
}

bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r';
}

int hex_value(uint8_t c) {
    return unichar_isxdigit(c) ? unichar_xdigit_value(c) : -1;
}

// A basic string, after its opening quote.
settings_err_t read_quoted(settings_file_t *f, settings_sink_t *s) {
    for (;;) {
        uint8_t c = next_byte(f);
        if (c == '"') {
            break;
        }
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '\\') {
            c = next_byte(f);
            int digits = 0;
            switch (c) {
                case 'b': c = 8; break;
                case 'f': c = 12; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'v': c = 11; break;
                case 'u': digits = 4; break;
                case 'U': digits = 8; break;
                case '\n':
                case 0: return SETTINGS_ERR_BAD_VALUE;
                default: break;
            }
            if (digits != 0) {
                uint32_t cp = 0;
                for (int i = 0; i < digits; i++) {
                    int v = hex_value(next_byte(f));
                    if (v < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    cp = cp << 4 | (uint32_t)v;
                }
                if (cp >= 0x110000) {
                    return SETTINGS_ERR_UNICODE;
                }
                uint8_t utf8[4];
                size_t n = utf8_encode(cp, utf8);
                for (size_t i = 0; i < n; i++) {
                    sink_add(s, utf8[i]);
                }
                continue;
            }
        }
        sink_add(s, c);
    }
    // Only blanks and a comment may follow the closing quote.
    uint8_t c = next_byte(f);
    while (is_blank(c)) {
        c = next_byte(f);
    }
    if (c != '\n' && c != 0 && c != '#') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// Any other value: the text up to the end of the line or a comment, without
// trailing blanks (dropped afterwards: both sinks can be cut back).
void read_raw(settings_file_t *f, settings_sink_t *s, uint8_t c) {
    size_t start = s->len;
    size_t keep = start;
    while (c != '\n' && c != 0 && c != '#') {
        sink_add(s, c);
        if (!is_blank(c)) {
            keep = s->len;
        }
        c = next_byte(f);
    }
    if (s->vstr != nullptr) {
        s->vstr->len -= s->len - keep;
    }
    s->len = keep;
}

// The scan: finds the key's line before the first table header and reads its
// value into the sink.
settings_err_t scan(settings_file_t *f, const char *key, settings_sink_t *s, bool *quoted) {
    size_t key_len = strlen(key);
    for (;;) {
        uint8_t c = next_byte(f);
        while (c == ' ' || c == '\t') {
            c = next_byte(f);
        }
        if (c == '[' || c == 0) {
            return SETTINGS_ERR_NOT_FOUND;
        }
        size_t i = 0;
        while (i < key_len && c == (uint8_t)key[i]) {
            c = next_byte(f);
            i++;
        }
        if (i == key_len) {
            while (c == ' ' || c == '\t') {
                c = next_byte(f);
            }
            if (c == '=') {
                c = next_byte(f);
                while (is_blank(c)) {
                    c = next_byte(f);
                }
                if (c == '\n' || c == 0) {
                    return SETTINGS_ERR_BAD_VALUE;
                }
                if (c == '"') {
                    *quoted = true;
                    return read_quoted(f, s);
                }
                *quoted = false;
                read_raw(f, s, c);
                return SETTINGS_OK;
            }
        }
        while (c != '\n' && c != 0) {
            c = next_byte(f);
        }
        if (c == 0) {
            return SETTINGS_ERR_NOT_FOUND;
        }
    }
}

// Opens the file, scans it and closes it again. A growable sink may raise
// while it grows: the file is closed before the exception goes on.
settings_err_t lookup(const char *key, settings_sink_t *s, bool *quoted) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (vfs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    settings_file_t f;
    f.pos = 0;
    f.len = 0;
    if (fat_call(&vfs->fatfs, f_open, &f.fp, "/settings.toml", (BYTE)FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    *quoted = false;
    settings_err_t result;
    if (s->vstr != nullptr) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            result = scan(&f, key, s, quoted);
            nlr_pop();
        } else {
            fat_call_obj(&f.fp, f_close);
            nlr_jump(nlr.ret_val);
        }
    } else {
        result = scan(&f, key, s, quoted);
    }
    fat_call_obj(&f.fp, f_close);
    return result;
}

void report(const char *key, settings_err_t result) {
    ky_rom_error_text_t what;
    switch (result) {
        case SETTINGS_ERR_UNICODE: what = KY_ERROR_TEXT("Invalid unicode escape"); break;
        case SETTINGS_ERR_BAD_VALUE: what = KY_ERROR_TEXT("Invalid format"); break;
        case SETTINGS_ERR_LENGTH: what = KY_ERROR_TEXT("Internal error"); break;
        default: return;
    }
    ky_cprintf(&ky_plat_print, KY_ERROR_TEXT("An error occurred while retrieving '%s':\r\n"), key);
    ky_cprintf(&ky_plat_print, what);
    ky_print_str(&ky_plat_print, "\n");
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool parse_float(const char *text, size_t len, float *value) {
    size_t i = 0;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        i++;
    }
    const char *rest = text + i;
    size_t n = len - i;
    if (n == 3 && (memcmp(rest, "inf", 3) == 0 || memcmp(rest, "nan", 3) == 0)) {
        float v = rest[0] == 'i' ? __builtin_inff() : __builtin_nanf("");
        *value = neg ? -v : v;
        return true;
    }
    // Only the characters of a decimal float, with at least one digit; the
    // interpreter's own reader then decides.
    bool digit = false;
    for (size_t k = 0; k < n; k++) {
        char c = rest[k];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
            return false;
        }
    }
    if (!digit || !ky_parse_float_maybe(rest, n, value)) {
        return false;
    }
    if (neg) {
        *value = -*value;
    }
    return true;
}

}  // namespace

bool settings_parse_bool(const char *text, size_t len, bool *value) {
    if (len == 4 && memcmp(text, "true", 4) == 0) {
        *value = true;
        return true;
    }
    if (len == 5 && memcmp(text, "false", 5) == 0) {
        *value = false;
        return true;
    }
    return false;
}

bool settings_parse_int(const char *text, size_t len, int64_t *value) {
    while (len > 0 && is_space(text[len - 1])) {
        len--;
    }
    size_t i = 0;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        i++;
    }
    if (i == len) {
        return false;
    }
    unsigned base = 10;
    if (text[i] == '0' && i + 1 < len) {
        if (text[i + 1] == 'x' || text[i + 1] == 'X') {
            base = 16;
            i += 2;
            if (i == len) {
                return false;
            }
        } else {
            base = 8;
            i++;
        }
    }
    // At most 15 characters reach here, so the value cannot overflow; the
    // limit still stands guard for longer texts.
    uint64_t v = 0;
    for (; i < len; i++) {
        char c = text[i];
        int d = hex_value((uint8_t)c);
        if (d < 0 || (unsigned)d >= base) {
            return false;
        }
        if (v > (UINT64_MAX >> 4)) {
            return false;
        }
        v = v * base + (unsigned)d;
    }
    if (v > (uint64_t)INT64_MAX) {
        return false;
    }
    *value = neg ? -(int64_t)v : (int64_t)v;
    return true;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    settings_sink_t s = {vstr, nullptr, 0, 0};
    size_t start = vstr->len;
    settings_err_t result = lookup(key, &s, quoted);
    if (result == SETTINGS_OK && !utf8_check((const uint8_t *)vstr->buf + start, vstr->len - start)) {
        result = SETTINGS_ERR_UNICODE;
    }
    if (result != SETTINGS_OK) {
        vstr->len = start;
    }
    return result;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t size, bool *quoted) {
    if (size == 0) {
        return SETTINGS_ERR_LENGTH;
    }
    settings_sink_t s = {nullptr, buf, size, 0};
    settings_err_t result = lookup(key, &s, quoted);
    if (s.len + 1 > size) {
        buf[size - 1] = '\0';
        return result == SETTINGS_OK ? SETTINGS_ERR_LENGTH : result;
    }
    buf[s.len] = '\0';
    if (result == SETTINGS_OK && !utf8_check((const uint8_t *)buf, s.len)) {
        result = SETTINGS_ERR_UNICODE;
    }
    return result;
}

settings_err_t settings_get_str(const char *key, char *buf, size_t size) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buf, size, &quoted);
    if (result == SETTINGS_OK && !quoted) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, result);
    return result;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    char buf[16];
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (result == SETTINGS_OK) {
        int64_t v;
        if (quoted || !settings_parse_int(buf, strlen(buf), &v) || v < INT32_MIN || v > INT32_MAX) {
            result = SETTINGS_ERR_BAD_VALUE;
        } else {
            *value = (int32_t)v;
        }
    }
    report(key, result);
    return result;
}

settings_err_t settings_get_obj(const char *key, ky_obj_t *value) {
    vstr_t v;
    vstr_init(&v, 32);
    bool quoted;
    settings_err_t result = settings_get_vstr(key, &v, &quoted);
    if (result != SETTINGS_OK) {
        vstr_clear(&v);
        return result;
    }
    if (quoted) {
        *value = ky_obj_new_str_from_vstr(&v);
        return SETTINGS_OK;
    }
    bool b;
    int64_t i;
    float f;
    if (settings_parse_bool(v.buf, v.len, &b)) {
        *value = ky_obj_new_bool(b);
    } else if (v.len < 16 && settings_parse_int(v.buf, v.len, &i)) {
        *value = ky_obj_new_int_from_ll(i);
    } else if (v.len < 48 && parse_float(v.buf, v.len, &f)) {
        *value = ky_obj_new_float(f);
    } else {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    vstr_clear(&v);
    return result;
}
