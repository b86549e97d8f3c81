// The zlib module: decompress() for DEFLATE data in its zlib, gzip and raw
// wrappings, through the platform's inflater.
#include <string.h>

#include "lib/inflate/inflate.h"
#include "py/builtin.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"

// The output grows 256 bytes at a time; the collector's heap can often
// extend the block in place. When it cannot and no larger block is free,
// the decoder gives up and the caller measures instead.
static bool zlib_grow(tw_inflate_t *s, size_t needed) {
    size_t cap = s->out_cap;
    while (cap - s->out_len < needed) {
        if (__builtin_add_overflow(cap, (size_t)256, &cap)) {
            return false;
        }
    }
    uint8_t *out = static_cast<uint8_t *>(m_realloc_maybe(s->out, cap, true));
    if (out == nullptr) {
        return false;
    }
    s->out = out;
    s->out_cap = cap;
    return true;
}

static int zlib_run(tw_inflate_t *s, const uint8_t *in, size_t len, tw_inflate_wrap_t wrap, size_t cap,
                    tw_inflate_grow_t grow) {
    s->in = in;
    s->in_end = in + len;
    s->out = static_cast<uint8_t *>(m_malloc(cap));
    s->out_len = 0;
    s->out_cap = cap;
    s->grow = grow;
    s->user = nullptr;
    s->count_only = false;
    return tw_inflate(s, wrap);
}

static ky_obj_t zlib_decompress(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_data, ARG_wbits };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_data, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_wbits, KY_ARG_INT, {.u_int = 0}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_buffer_info_t bufinfo;
    ky_get_buffer(vals[ARG_data].u_obj, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    ky_int_t wbits = vals[ARG_wbits].u_int;
    tw_inflate_wrap_t wrap = wbits >= 16 ? TW_INFLATE_GZIP : wbits < 0 ? TW_INFLATE_RAW : TW_INFLATE_ZLIB;
    const uint8_t *in = static_cast<const uint8_t *>(bufinfo.buf);

    tw_inflate_t *s = m_new(tw_inflate_t, 1);
    // The output starts at the input's length rounded up to 16 bytes.
    size_t cap = (bufinfo.len + 15) & ~(size_t)15;
    int err = zlib_run(s, in, bufinfo.len, wrap, cap == 0 ? 16 : cap, zlib_grow);
    if (err == TW_INFLATE_ERR_MEMORY) {
        // Growing needs the old and the new block at once, and the steps
        // leave holes behind: a large result can fail that way with enough
        // memory for itself. Measure the stream without writing, then
        // decode again into a block of exactly that size.
        m_free(s->out);
        s->in = in;
        s->out = nullptr;
        s->out_len = 0;
        s->out_cap = 0;
        s->count_only = true;
        err = tw_inflate(s, wrap);
        if (err == TW_INFLATE_OK) {
            err = zlib_run(s, in, bufinfo.len, wrap, s->out_len > 0 ? s->out_len : 1, nullptr);
        }
    }
    uint8_t *data = s->out;
    size_t len = s->out_len;
    cap = s->out_cap;
    m_free(s);
    if (err != TW_INFLATE_OK) {
        m_free(data);
        ky_raise_type_arg(&ky_type_ValueError, ky_obj_new_small_int(err));
    }
    if (len > 0 && cap > len) {
        // The result moves to a block of exactly its size and the growing
        // buffer is freed at once, so its space stays in one piece for the
        // next large block (the buffer ends wherever its last move put it).
        // Short of memory for that copy, the result keeps the buffer
        // itself, trimmed.
        uint8_t *exact = static_cast<uint8_t *>(m_malloc_maybe(len));
        if (exact != nullptr) {
            memcpy(exact, data, len);
            m_free(data);
            data = exact;
        } else {
            uint8_t *trimmed = static_cast<uint8_t *>(m_realloc_maybe(data, len, false));
            if (trimmed != nullptr) {
                data = trimmed;
            }
        }
    }
    return ky_obj_new_bytearray_by_ref(len, data);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(zlib_decompress_obj, 0, zlib_decompress);

static const ky_rom_map_elem_t zlib_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_zlib)},
    {KY_ROM_QSTR(KY_QSTR_decompress), KY_ROM_PTR(&zlib_decompress_obj)},
};
static KY_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

constinit const ky_obj_module_t ky_module_zlib = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&zlib_module_globals)};
