// The zlib module: decompress() for DEFLATE data in its zlib, gzip and raw
// wrappings, through the platform's inflater.

#include "lib/inflate/inflate.h"
#include "py/builtin.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"

// The output grows by half its size whenever it fills, so that a large
// result is moved only a few times. Short of memory for that, it grows by
// the least whole number of 256-byte steps that makes the room asked for;
// when even that fails, the decoder gives up and the caller measures
// instead.
static bool zlib_grow(tw_inflate_t *s, size_t needed) {
    size_t least = s->out_cap;
    while (least - s->out_len < needed) {
        if (__builtin_add_overflow(least, (size_t)256, &least)) {
            return false;
        }
    }
    size_t cap;
    if (__builtin_add_overflow(s->out_cap, s->out_cap / 2, &cap) || cap < least) {
        cap = least;
    }
    uint8_t *out = static_cast<uint8_t *>(m_realloc_maybe(s->out, cap, true));
    if (out == nullptr && cap > least) {
        cap = least;
        out = static_cast<uint8_t *>(m_realloc_maybe(s->out, cap, true));
    }
    if (out == nullptr) {
        return false;
    }
    s->out = out;
    s->out_cap = cap;
    return true;
}

// A first guess at the result's length, so that the output seldom has to
// grow: a gzip member's trailer holds its length (modulo 2^32), believed
// when DEFLATE could expand the input that far (at most 1032 to 1);
// otherwise four times the input, a common ratio for text, but no more than
// 16 KiB beyond the input, so that a guess never takes much memory it may
// not need.
static size_t zlib_guess_length(const uint8_t *in, size_t len, tw_inflate_wrap_t wrap) {
    if (wrap == TW_INFLATE_GZIP && len >= 18) {
        const uint8_t *p = in + len - 4;
        size_t isize = (size_t)p[0] | (size_t)p[1] << 8 | (size_t)p[2] << 16 | (size_t)p[3] << 24;
        if (isize / 1032 <= len) {
            return isize;
        }
    }
    size_t most = len + 16384;
    return len < most / 4 ? len * 4 : most < len ? len : most;
}

// Decodes into a fresh buffer of cap bytes (no pointers in it, so the
// collector need not scan it), or of at least bytes when cap cannot be had.
static int zlib_run(tw_inflate_t *s, const uint8_t *in, size_t len, tw_inflate_wrap_t wrap, size_t cap,
                    size_t least, tw_inflate_grow_t grow) {
    s->in = in;
    s->in_end = in + len;
    s->out = cap > least ? static_cast<uint8_t *>(m_malloc_maybe_without_collect(cap)) : nullptr;
    if (s->out == nullptr) {
        cap = least;
        s->out = static_cast<uint8_t *>(m_malloc_without_collect(cap));
    }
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
    // The output starts at the guessed length, or, short of memory for
    // that, at the input's length rounded up to 16 bytes.
    size_t least = (bufinfo.len + 15) & ~(size_t)15;
    if (least == 0) {
        least = 16;
    }
    int err = zlib_run(s, in, bufinfo.len, wrap, zlib_guess_length(in, bufinfo.len, wrap), least, zlib_grow);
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
            size_t exact = s->out_len > 0 ? s->out_len : 1;
            err = zlib_run(s, in, bufinfo.len, wrap, exact, exact, nullptr);
        }
    }
    uint8_t *data = s->out;
    size_t len = s->out_len;
    size_t cap = s->out_cap;
    m_free(s);
    if (err != TW_INFLATE_OK) {
        m_free(data);
        ky_raise_type_arg(&ky_type_ValueError, ky_obj_new_small_int(err));
    }
    if (cap > len) {
        // Trimmed in place: the spare end is free at once, next to whatever
        // free space follows, and the bytes need not be copied. An empty
        // result keeps one byte (a size of 0 would free the block).
        uint8_t *trimmed = static_cast<uint8_t *>(m_realloc_maybe(data, len > 0 ? len : 1, false));
        if (trimmed != nullptr) {
            data = trimmed;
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
