// The zlib module: decompress() for DEFLATE data in its zlib, gzip and raw
// wrappings, through the platform's inflater.
#include <string.h>

#include "lib/inflate/inflate.h"
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"

// The output grows 256 bytes at a time; the collector's heap can often
// extend the block in place.
static bool zlib_grow(tw_inflate_t *s, size_t needed) {
    size_t cap = s->out_cap;
    while (cap - s->out_len < needed) {
        if (__builtin_add_overflow(cap, (size_t)256, &cap)) {
            return false;
        }
    }
    s->out = static_cast<uint8_t *>(m_realloc(s->out, cap));
    s->out_cap = cap;
    return true;
}

static ky_obj_t zlib_decompress(size_t n_args, const ky_obj_t *args) {
    ky_buffer_info_t bufinfo;
    ky_get_buffer(args[0], &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    ky_int_t wbits = n_args > 1 ? ky_obj_get_int(args[1]) : 0;
    tw_inflate_wrap_t wrap = wbits >= 16 ? TW_INFLATE_GZIP : wbits < 0 ? TW_INFLATE_RAW : TW_INFLATE_ZLIB;

    tw_inflate_t *s = m_new(tw_inflate_t, 1);
    const uint8_t *in = static_cast<const uint8_t *>(bufinfo.buf);
    s->in = in;
    s->in_end = in + bufinfo.len;
    // The output starts at the input's length rounded up to 16 bytes.
    size_t cap = (bufinfo.len + 15) & ~(size_t)15;
    if (cap == 0) {
        cap = 16;
    }
    s->out = static_cast<uint8_t *>(m_malloc(cap));
    s->out_len = 0;
    s->out_cap = cap;
    s->grow = zlib_grow;
    s->user = nullptr;
    int err = tw_inflate(s, wrap);
    vstr_t out = {s->out_cap, s->out_len, reinterpret_cast<char *>(s->out), false};
    m_free(s);
    if (err != TW_INFLATE_OK) {
        vstr_clear(&out);
        ky_raise_type_arg(&ky_type_ValueError, ky_obj_new_small_int(err));
    }
    ky_obj_t bytes = ky_obj_new_bytes_from_vstr(&out);
    if (&ky_type_bytearray == nullptr) {
        return bytes;
    }
    const ky_obj_type_t *t = &ky_type_bytearray;
    return KY_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, &bytes);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 2, zlib_decompress);

static const ky_rom_map_elem_t zlib_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_zlib)},
    {KY_ROM_QSTR(KY_QSTR_decompress), KY_ROM_PTR(&zlib_decompress_obj)},
};
static KY_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

constinit const ky_obj_module_t ky_module_zlib = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&zlib_module_globals)};
