// The struct module: packing values into bytes and back.
//
// A format is an optional byte-order prefix ('@' native with alignment, '<'
// little-endian, '>' or '!' big-endian) and fields, each an optional decimal
// count and a code. For 's' the count is the byte length of one bytes value;
// for 'x' it is a number of zero padding bytes; for the other codes it
// repeats the field. Counts and sizes are checked as they are added up, so
// a format's size is always the true number of bytes it touches, and the
// number of values is checked before anything is written or read.
#include <string.h>

#include "py/binary.h"
#include "py/builtin.h"
#include "py/objint.h"
#include "py/objstrinternal.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

[[noreturn]] void raise_too_long(void) {
    ky_raise_ValueError(KY_ERROR_TEXT("total struct size too long"));
}

size_t add_checked(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        raise_too_long();
    }
    return r;
}

size_t mul_checked(size_t a, size_t b) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        raise_too_long();
    }
    return r;
}

// Walks the fields of a format.
struct fmt_reader_t {
    const char *p;
    const char *end;
    char order;

    explicit fmt_reader_t(ky_obj_t fmt_in) {
        size_t len;
        p = ky_obj_str_get_data(fmt_in, &len);
        end = p + len;
        order = '@';
        if (p < end) {
            switch (*p) {
                case '!': order = '>'; ++p; break;
                case '@':
                case '=':
                case '<':
                case '>': order = *p++; break;
                default: break;
            }
        }
        // '=' is read but has no sizes.
        if (order != '@' && order != '<' && order != '>') {
            ky_raise_ValueError(KY_ERROR_TEXT("bad typecode"));
        }
    }

    // The next field's count and code; false at the end of the format.
    bool next(size_t *count, char *code) {
        if (p >= end) {
            return false;
        }
        size_t n = 1;
        if (*p >= '0' && *p <= '9') {
            n = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                n = add_checked(mul_checked(n, 10), (size_t)(*p++ - '0'));
            }
            if (p >= end) {
                // A count with no code after it.
                ky_raise_ValueError(KY_ERROR_TEXT("bad typecode"));
            }
        }
        *count = n;
        *code = *p++;
        return true;
    }
};

// The byte size of a format and the number of values it packs.
size_t calc_size(fmt_reader_t fmt, size_t *n_values) {
    size_t size = 0;
    size_t values = 0;
    size_t count;
    char code;
    while (fmt.next(&count, &code)) {
        if (code == 's') {
            size = add_checked(size, count);
            values = add_checked(values, 1);
            continue;
        }
        size_t align;
        size_t elem = ky_binary_get_size(fmt.order, code, &align);
        // Sizes (and so alignments) are powers of two.
        size = add_checked(size, (0 - size) & (align - 1));
        size = add_checked(size, mul_checked(count, elem));
        if (code != 'x') {
            values = add_checked(values, count);
        }
    }
    *n_values = values;
    return size;
}

// Writes the values by the format at p (which has room for the format's
// size; the count of values is already checked).
void pack_values(fmt_reader_t fmt, uint8_t *p, const ky_obj_t *values) {
    const uint8_t *base = p;
    size_t count;
    char code;
    while (fmt.next(&count, &code)) {
        if (code == 's') {
            size_t len;
            const uint8_t *data = ky_str_get_buffer_data(*values++, &len);
            size_t n = len < count ? len : count;
            memcpy(p, data, n);
            memset(p + n, 0, count - n);
            p += count;
        } else if (code == 'x') {
            memset(p, 0, count);
            p += count;
        } else {
            for (size_t i = 0; i < count; ++i) {
                ky_binary_set_val(fmt.order, code, *values++, base, &p);
            }
        }
    }
}

// The values packed at p by the format, as a tuple of n_values items.
ky_obj_t unpack_values(fmt_reader_t fmt, const uint8_t *p, size_t n_values) {
    ky_obj_t result = ky_obj_new_tuple(n_values, nullptr);
    ky_obj_t *items = ky_obj_to_ptr<ky_obj_tuple_t>(result)->items;
    const uint8_t *base = p;
    size_t i = 0;
    size_t count;
    char code;
    while (fmt.next(&count, &code)) {
        if (code == 's') {
            items[i++] = ky_obj_new_bytes(p, count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            for (size_t k = 0; k < count; ++k) {
                items[i++] = ky_binary_get_val(fmt.order, code, base, &p);
            }
        }
    }
    return result;
}

void check_value_count(size_t n_given, size_t n_wanted) {
    if (n_given != n_wanted) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q length must be %d"), (qstr)KY_QSTR_values, (int)n_wanted);
    }
}

// An offset into a buffer (negative counts from the end): *start is where
// size bytes at that offset begin; false when they do not fit.
bool at_offset(const ky_buffer_info_t *buf, ky_int_t offset, size_t size, uint8_t **start) {
    if (offset < 0) {
        offset += (ky_int_t)buf->len;
    }
    if (offset < 0 || (size_t)offset > buf->len || buf->len - (size_t)offset < size) {
        return false;
    }
    // An empty buffer may have no storage at all.
    *start = size == 0 ? nullptr : (uint8_t *)buf->buf + offset;
    return true;
}

ky_obj_t struct_calcsize(ky_obj_t fmt_in) {
    size_t n_values;
    return ky_obj_new_int_from_uint(calc_size(fmt_reader_t(fmt_in), &n_values));
}

ky_obj_t struct_pack(size_t n_args, const ky_obj_t *args) {
    fmt_reader_t fmt(args[0]);
    size_t n_values;
    size_t size = calc_size(fmt, &n_values);
    check_value_count(n_args - 1, n_values);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    memset(vstr.buf, 0, size);
    pack_values(fmt, (uint8_t *)vstr.buf, args + 1);
    return ky_obj_new_bytes_from_vstr(&vstr);
}

ky_obj_t struct_pack_into(size_t n_args, const ky_obj_t *args) {
    fmt_reader_t fmt(args[0]);
    size_t n_values;
    size_t size = calc_size(fmt, &n_values);
    check_value_count(n_args - 3, n_values);
    ky_buffer_info_t buf;
    ky_get_buffer(args[1], &buf, KY_BUFFER_WRITE | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    uint8_t *p;
    if (!at_offset(&buf, ky_obj_get_int(args[2]), size, &p)) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("Buffer too small"));
    }
    if (size != 0) {
        memset(p, 0, size);
        pack_values(fmt, p, args + 3);
    }
    return ky_const_none;
}

ky_obj_t struct_unpack(ky_obj_t fmt_in, ky_obj_t data_in) {
    fmt_reader_t fmt(fmt_in);
    size_t n_values;
    size_t size = calc_size(fmt, &n_values);
    ky_buffer_info_t buf;
    ky_get_buffer(data_in, &buf, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    if (buf.len != size) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("buffer size must match format"));
    }
    return unpack_values(fmt, (const uint8_t *)buf.buf, n_values);
}

ky_obj_t struct_unpack_from(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_format, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_offset, KY_ARG_INT, {.u_int = 0}},
    };
    ky_arg_val_t args[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, pos_args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, args);
    fmt_reader_t fmt(args[ARG_format].u_obj);
    size_t n_values;
    size_t size = calc_size(fmt, &n_values);
    ky_buffer_info_t buf;
    ky_get_buffer(args[ARG_buffer].u_obj, &buf, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    uint8_t *p;
    if (!at_offset(&buf, args[ARG_offset].u_int, size, &p)) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("buffer too small"));
    }
    return unpack_values(fmt, p, n_values);
}

KY_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);
KY_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);
KY_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);
KY_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);
KY_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

const ky_rom_map_elem_t struct_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_struct)},
    {KY_ROM_QSTR(KY_QSTR_calcsize), KY_ROM_PTR(&struct_calcsize_obj)},
    {KY_ROM_QSTR(KY_QSTR_pack), KY_ROM_PTR(&struct_pack_obj)},
    {KY_ROM_QSTR(KY_QSTR_pack_into), KY_ROM_PTR(&struct_pack_into_obj)},
    {KY_ROM_QSTR(KY_QSTR_unpack), KY_ROM_PTR(&struct_unpack_obj)},
    {KY_ROM_QSTR(KY_QSTR_unpack_from), KY_ROM_PTR(&struct_unpack_from_obj)},
};

}  // namespace

static KY_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

constinit const ky_obj_module_t ky_module_struct = {{&ky_type_module},
                                                    const_cast<ky_obj_dict_t *>(&struct_module_globals)};
