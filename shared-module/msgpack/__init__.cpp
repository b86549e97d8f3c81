// MessagePack encoding with a fixed choice of forms, and decoding of every
// form. Decoded containers and byte strings grow as their items arrive, so
// a count in the input never decides an allocation by itself, and every
// nested container checks the C stack.
#include <string.h>

#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/__init__.h"

// ---- Stream access ----

static void write_bytes(ky_obj_t stream, const void *buf, size_t len) {
    const ky_stream_p_t *s = ky_get_stream(stream);
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    // A stream may take fewer bytes than offered, so the loop goes on from where the last write
    // stopped. A write of 0 bytes raises EOFError instead of looping forever.
    while (len > 0) {
        int errcode;
        ky_uint_t n = s->write(stream, p, len, &errcode);
        if (n == KY_STREAM_ERROR) {
            ky_raise_OSError(errcode);
        }
        if (n == 0) {
            nlr_raise(ky_obj_new_exception(&ky_type_EOFError));
        }
        p += n;
        len -= n;
    }
}

static void read_bytes(ky_obj_t stream, void *buf, size_t len) {
    const ky_stream_p_t *s = ky_get_stream(stream);
    uint8_t *p = static_cast<uint8_t *>(buf);
    size_t got = 0;
    while (got < len) {
        int errcode;
        ky_uint_t n = s->read(stream, p + got, len - got, &errcode);
        if (n == KY_STREAM_ERROR) {
            ky_raise_OSError(errcode);
        }
        if (n == 0) {
            // Nothing read at all raises EOFError, while an end partway through this request
            // raises ValueError. The count covers this call only, so a stream that ends between a
            // head byte and its length also gives EOFError.
            if (got == 0) {
                nlr_raise(ky_obj_new_exception(&ky_type_EOFError));
            }
            ky_raise_ValueError(KY_ERROR_TEXT("short read"));
        }
        got += n;
    }
}

// ---- Packing ----

static void write_head(ky_obj_t stream, uint8_t code, uint32_t value, size_t size) {
    uint8_t buf[5];
    buf[0] = code;
    // The value goes out big-endian, as MessagePack requires: 0x1234 with size 2 is shifted by 8
    // and then by 0, giving 12 34. With size 0 only the code byte is written.
    for (size_t i = 0; i < size; ++i) {
        buf[1 + i] = (uint8_t)(value >> (8 * (size - 1 - i)));
    }
    write_bytes(stream, buf, 1 + size);
}

// A length-prefixed form: the one-byte form for short lengths (fix_code |
// len when len <= fix_max), else the 8-bit (when code8 is not 0), 16-bit or
// 32-bit length form.
static void write_size(ky_obj_t stream, size_t len, uint8_t fix_code, size_t fix_max, uint8_t code8, uint8_t code16,
                       uint8_t code32) {
    // A fix_code of 0 turns the one-byte form off. With the array codes, 3 items give 93, and 16
    // items give dc 00 10 because arrays have no 8-bit form.
    if (fix_code != 0 && len <= fix_max) {
        write_head(stream, (uint8_t)(fix_code | len), 0, 0);
    } else if (code8 != 0 && len < 256) {
        write_head(stream, code8, (uint32_t)len, 1);
    } else if (len <= 0xffff) {
        write_head(stream, code16, (uint32_t)len, 2);
    } else {
        write_head(stream, code32, (uint32_t)len, 4);
    }
}

static void pack(ky_obj_t obj, ky_obj_t stream, ky_obj_t handler) {
    // Containers call pack again for their items, so this check bounds the nesting, including that
    // of a list that contains itself.
    ky_cstack_check();
    if (ky_obj_is_small_int(obj)) {
        ky_int_t v = ky_obj_small_int_value(obj);
        if (v >= -31 && v <= 127) {
            // The low byte of the value is the whole encoding: 5 becomes 05 and -1 becomes ff. -32
            // falls to the next form and is written as d0 e0.
            write_head(stream, (uint8_t)v, 0, 0);
        } else if (v >= -128 && v <= 127) {
            write_head(stream, 0xd0, (uint32_t)v, 1);
        } else if (v >= -32768 && v <= 32767) {
            // Values from 128 up land here too, since the 8-bit form is signed: 128 becomes d1 00
            // 80.
            write_head(stream, 0xd1, (uint32_t)v, 2);
        } else {
            write_head(stream, 0xd2, (uint32_t)v, 4);
        }
    } else if (ky_obj_is_str(obj)) {
        size_t len;
        const char *data = ky_obj_str_get_data(obj, &len);
        // Up to 31 bytes the length shares the head byte, so "abc" is a3 61 62 63. The length
        // counts bytes, not characters.
        if (len <= 31) {
            write_head(stream, (uint8_t)(0xa0 | len), 0, 0);
        } else {
            write_size(stream, len, 0, 0, 0xd9, 0xda, 0xdb);
        }
        write_bytes(stream, data, len);
    } else if (ky_obj_is_float(obj)) {
        float f = ky_obj_float_get(obj);
        uint32_t bits;
        // The bits are copied out as an integer so that write_head can put them in big-endian
        // order whatever the machine's own order is.
        memcpy(&bits, &f, sizeof(bits));
        write_head(stream, 0xca, bits, 4);
    } else if (obj == ky_const_none) {
        write_head(stream, 0xc0, 0, 0);
    } else if (obj == ky_const_false) {
        write_head(stream, 0xc2, 0, 0);
    } else if (obj == ky_const_true) {
        write_head(stream, 0xc3, 0, 0);
    } else if (ky_obj_is_type(obj, &ky_type_tuple) || ky_obj_is_type(obj, &ky_type_list)) {
        size_t len;
        ky_obj_t *items;
        ky_obj_get_array(obj, &len, &items);
        write_size(stream, len, 0x90, 15, 0, 0xdc, 0xdd);
        // A list may change while its items are packed (a default handler
        // can run Python code): read it afresh at each step.
        for (size_t i = 0;; ++i) {
            ky_obj_get_array(obj, &len, &items);
            if (i >= len) {
                break;
            }
            pack(items[i], stream, handler);
        }
    } else if (ky_obj_is_type(obj, &ky_type_dict)) {
        ky_map_t *map = ky_obj_dict_get_map(obj);
        write_size(stream, map->used, 0x80, 15, 0, 0xde, 0xdf);
        for (size_t i = 0; i < map->alloc; ++i) {
            ky_map_elem_t *e = &map->table[i];
            // Unused and deleted slots of the hash table are skipped; map->used in the head does
            // not count them.
            if (e->key != KY_OBJ_NULL && e->key != KY_OBJ_SENTINEL) {
                // The value is fetched before the key is packed, because packing the key may run
                // Python code through the default handler.
                ky_obj_t value = e->value;
                pack(e->key, stream, handler);
                pack(value, stream, handler);
            }
        }
    } else if (ky_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        const mod_msgpack_extype_obj_t *ext = ky_obj_to_ptr<const mod_msgpack_extype_obj_t>(obj);
        ky_buffer_info_t bufinfo;
        ky_get_buffer(ext->data, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
        size_t len = bufinfo.len;
        // Data of 1, 2, 4, 8 or 16 bytes has a head that implies its length. Other sizes, 0
        // included, carry a length, so 3 bytes start with c7 03. In both cases the type code
        // follows the head and comes before the data.
        switch (len) {
            case 1: write_head(stream, 0xd4, 0, 0); break;
            case 2: write_head(stream, 0xd5, 0, 0); break;
            case 4: write_head(stream, 0xd6, 0, 0); break;
            case 8: write_head(stream, 0xd7, 0, 0); break;
            case 16: write_head(stream, 0xd8, 0, 0); break;
            default: write_size(stream, len, 0, 0, 0xc7, 0xc8, 0xc9); break;
        }
        uint8_t code = (uint8_t)ext->code;
        write_bytes(stream, &code, 1);
        write_bytes(stream, bufinfo.buf, len);
    } else {
        ky_buffer_info_t bufinfo;
        // Without the raise flag, an object that has no buffer gives false here, which leaves the
        // handler its chance.
        if (ky_get_buffer(obj, &bufinfo, KY_BUFFER_READ)) {
            write_size(stream, bufinfo.len, 0, 0, 0xc4, 0xc5, 0xc6);
            write_bytes(stream, bufinfo.buf, bufinfo.len);
        } else if (handler != KY_OBJ_NULL) {
            // The handler's result is packed with no handler, so an unsupported result, or an
            // unsupported item inside it, raises ValueError instead of calling the handler again
            // and perhaps never ending.
            pack(ky_call_function_1(handler, obj), stream, KY_OBJ_NULL);
        } else {
            ky_raise_ValueError(KY_ERROR_TEXT("no default packer"));
        }
    }
}

void common_hal_msgpack_pack(ky_obj_t obj, ky_obj_t stream, ky_obj_t default_handler) {
    // Bytes reach the stream as they are produced, so an exception partway leaves the earlier part
    // already written.
    pack(obj, stream, default_handler);
}

// ---- Unpacking ----

static uint32_t read_uint(ky_obj_t stream, size_t size) {
    // size must be at most 4, the room in this buffer; 64-bit values go through read_uint64.
    uint8_t buf[4];
    read_bytes(stream, buf, size);
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = v << 8 | buf[i];
    }
    return v;
}

static uint64_t read_uint64(ky_obj_t stream) {
    // The high half is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated.
    uint64_t hi = read_uint(stream, 4);
    return hi << 32 | read_uint(stream, 4);
}

// len bytes from the stream, read in pieces of at most 256 bytes into a
// buffer that grows as they arrive.
static void read_piecewise(ky_obj_t stream, size_t len, vstr_t *out) {
    vstr_init(out, len < 256 ? len + 1 : 257);
    while (len > 0) {
        size_t n = len < 256 ? len : 256;
        // The destination is fetched again for each piece, since growing the buffer can move it. A
        // length of 600 is read as 256, 256 and 88 bytes.
        char *dest = vstr_add_len(out, n);
        read_bytes(stream, dest, n);
        len -= n;
    }
}

static ky_obj_t unpack(ky_obj_t stream, ky_obj_t ext_hook, bool use_list);

static ky_obj_t unpack_array(ky_obj_t stream, size_t n, ky_obj_t ext_hook, bool use_list) {
    ky_cstack_check();
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; ++i) {
        ky_obj_list_append(list, unpack(stream, ext_hook, use_list));
    }
    // A tuple is built by copying the finished list. Unlike a list, a tuple can be hashed, which
    // matters when an array is used as a map key.
    if (use_list) {
        return list;
    }
    size_t len;
    ky_obj_t *items;
    ky_obj_list_get(list, &len, &items);
    return ky_obj_new_tuple(len, items);
}

static ky_obj_t unpack_map(ky_obj_t stream, size_t n, ky_obj_t ext_hook, bool use_list) {
    ky_cstack_check();
    ky_obj_t dict = ky_obj_new_dict(0);
    for (size_t i = 0; i < n; ++i) {
        // Key and value are read in separate statements to keep their order in the stream. When a
        // key comes twice, the later value replaces the earlier one.
        ky_obj_t key = unpack(stream, ext_hook, use_list);
        ky_obj_t value = unpack(stream, ext_hook, use_list);
        ky_obj_dict_store(dict, key, value);
    }
    return dict;
}

static ky_obj_t unpack_ext(ky_obj_t stream, size_t len, ky_obj_t ext_hook) {
    uint8_t code;
    // The caller has already taken the length, so the next byte is the type code. It is signed: ff
    // means -1.
    read_bytes(stream, &code, 1);
    vstr_t data;
    read_piecewise(stream, len, &data);
    ky_obj_t bytes = ky_obj_new_bytes_from_vstr(&data);
    // With a hook, whatever it returns stands in for the extension object in the result.
    if (ext_hook != KY_OBJ_NULL) {
        return ky_call_function_2(ext_hook, ky_obj_new_small_int((int8_t)code), bytes);
    }
    mod_msgpack_extype_obj_t *ext = ky_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    ext->code = (int8_t)code;
    ext->data = bytes;
    return ky_obj_from_ptr(ext);
}

static ky_obj_t unpack(ky_obj_t stream, ky_obj_t ext_hook, bool use_list) {
    uint8_t code;
    read_bytes(stream, &code, 1);
    // Both one-byte integer ranges come out of the signed cast: 7f gives 127, e0 gives -32 and ff
    // gives -1.
    if (code <= 0x7f || code >= 0xe0) {
        return ky_obj_new_small_int((int8_t)code);
    }
    if ((code & 0xf0) == 0x80) {
        return unpack_map(stream, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xf0) == 0x90) {
        return unpack_array(stream, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xe0) == 0xa0 || (code >= 0xd9 && code <= 0xdb) || (code >= 0xc4 && code <= 0xc6)) {
        size_t len;
        bool is_str = true;
        if ((code & 0xe0) == 0xa0) {
            len = code & 0x1f;
        } else if (code >= 0xd9) {
            // The three codes in a row select 1, 2 or 4 length bytes: da gives 1 << 1 = 2. The
            // byte string codes below work the same way.
            len = read_uint(stream, (size_t)1 << (code - 0xd9));
        } else {
            len = read_uint(stream, (size_t)1 << (code - 0xc4));
            is_str = false;
        }
        vstr_t data;
        read_piecewise(stream, len, &data);
        // str validates the UTF-8.
        return is_str ? ky_obj_new_str_from_vstr(&data) : ky_obj_new_bytes_from_vstr(&data);
    }
    switch (code) {
        case 0xc0: return ky_const_none;
        case 0xc2: return ky_const_false;
        case 0xc3: return ky_const_true;
        case 0xc7:
        case 0xc8:
        case 0xc9: return unpack_ext(stream, read_uint(stream, (size_t)1 << (code - 0xc7)), ext_hook);
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        // Here the shift gives the data length itself: d6 means 1 << 2 = 4 bytes.
        case 0xd8: return unpack_ext(stream, (size_t)1 << (code - 0xd4), ext_hook);
        case 0xca: {
            uint32_t bits = read_uint(stream, 4);
            float f;
            memcpy(&f, &bits, sizeof(f));
            return ky_obj_new_float(f);
        }
        case 0xcb: {
            uint64_t bits = read_uint64(stream);
            double d;
            memcpy(&d, &bits, sizeof(d));
            // A 64-bit float is narrowed to single precision, so digits beyond that are lost.
            return ky_obj_new_float((float)d);
        }
        case 0xcc: return ky_obj_new_small_int((ky_int_t)read_uint(stream, 1));
        case 0xcd: return ky_obj_new_small_int((ky_int_t)read_uint(stream, 2));
        // Values up to 65535 fit a small int, but a 32-bit one may not, so this and the wider
        // forms use constructors that can make a big int.
        case 0xce: return ky_obj_new_int_from_uint(read_uint(stream, 4));
        case 0xcf: return ky_obj_new_int_from_ull(read_uint64(stream));
        // The narrowing cast restores the sign: 80 becomes -128.
        case 0xd0: return ky_obj_new_small_int((int8_t)read_uint(stream, 1));
        case 0xd1: return ky_obj_new_small_int((int16_t)read_uint(stream, 2));
        case 0xd2: return ky_obj_new_int((int32_t)read_uint(stream, 4));
        case 0xd3: return ky_obj_new_int_from_ll((long long)read_uint64(stream));
        case 0xdc: return unpack_array(stream, read_uint(stream, 2), ext_hook, use_list);
        case 0xdd: return unpack_array(stream, read_uint(stream, 4), ext_hook, use_list);
        case 0xde: return unpack_map(stream, read_uint(stream, 2), ext_hook, use_list);
        case 0xdf: return unpack_map(stream, read_uint(stream, 4), ext_hook, use_list);
        default: break;  // 0xc1
    }
    ky_raise_ValueError(KY_ERROR_TEXT("Invalid format"));
}

ky_obj_t common_hal_msgpack_unpack(ky_obj_t stream, ky_obj_t ext_hook, bool use_list) {
    // Exactly one object is consumed, so later calls can read the objects that follow it in the
    // stream.
    return unpack(stream, ext_hook, use_list);
}
