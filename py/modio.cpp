// The io module and its in-memory streams StringIO (text) and BytesIO
// (binary). Both keep their bytes in a growable buffer; one built from a str
// or bytes borrows that object's storage until the first write.
#include <string.h>

#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/runtime.h"
#include "py/stream.h"

// Implements one seekable in-memory stream behind both the text and the binary type. The
// constructor either borrows the initialiser's bytes or fills an owned buffer, and the protocol
// records then hand read, write and ioctl to the generic stream layer. Those functions share the
// buffer and a single position, which may lie past the end of the data. A null buffer pointer
// means closed, and every operation that touches the contents checks for it first. While ref_obj
// is set the bytes belong to another object and must be neither modified nor freed.
struct ky_obj_stringio_t {
    ky_obj_base_t base;
    vstr_t *vstr;      // null once closed
    ky_uint_t pos;
    ky_obj_t ref_obj;  // the str or bytes whose storage vstr borrows, or null
};

extern const ky_obj_type_t ky_type_stringio;
extern const ky_obj_type_t ky_type_bytesio;

// Raises ValueError on a closed stream, so callers can use vstr without a null check of their own.
static ky_obj_stringio_t *stringio_open(ky_obj_t self_in) {
    ky_obj_stringio_t *self = ky_obj_to_ptr<ky_obj_stringio_t>(self_in);
    if (self->vstr == nullptr) {
        ky_raise_ValueError(KY_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// Gives the object a private growable copy of borrowed storage.
static void stringio_copy_on_write(ky_obj_stringio_t *self) {
    // An owned buffer is already writable; without this return every write would copy the whole
    // contents again.
    if (self->ref_obj == KY_OBJ_NULL) {
        return;
    }
    // The copy is complete before either field changes, so an allocation that raises leaves the
    // stream on its borrowed data. The 16 spare bytes give small writes room before the buffer has
    // to grow.
    vstr_t *copy = m_new(vstr_t, 1);
    vstr_init(copy, self->vstr->len + 16);
    vstr_add_strn(copy, self->vstr->buf, self->vstr->len);
    self->vstr = copy;
    // From here on the buffer counts as owned: writes go in place and close frees it.
    self->ref_obj = KY_OBJ_NULL;
}

// Copies what is left after pos, up to size. With 10 bytes and pos 7, a request for 8 copies 3 and
// moves pos to 10; the next read returns 0, meaning end of file.
static ky_uint_t stringio_read(ky_obj_t self_in, void *buf, ky_uint_t size, int *errcode) {
    (void)errcode;
    ky_obj_stringio_t *self = stringio_open(self_in);
    size_t len = self->vstr->len;
    // Must come before the subtraction: a seek can leave pos beyond len, and the unsigned
    // difference would wrap to a huge count.
    if (self->pos >= len) {
        return 0;
    }
    size_t n = len - self->pos;
    if (n > size) {
        n = size;
    }
    memcpy(buf, self->vstr->buf + self->pos, n);
    self->pos += n;
    return n;
}

// Overwrites from pos and extends the buffer if the data ends past the old length. With 5 bytes
// and pos 8, writing 2 gives new_end 10: the buffer grows by 5, bytes 5 to 7 are zeroed and the
// data lands in 8 and 9.
static ky_uint_t stringio_write(ky_obj_t self_in, const void *buf, ky_uint_t size, int *errcode) {
    ky_obj_stringio_t *self = stringio_open(self_in);
    ky_uint_t new_end;
    if (__builtin_add_overflow(self->pos, size, &new_end)) {
        *errcode = KY_EFBIG;
        return KY_STREAM_ERROR;
    }
    // Comes before v is taken, because it may replace self->vstr, and before any store, because
    // borrowed bytes belong to an immutable object.
    stringio_copy_on_write(self);
    vstr_t *v = self->vstr;
    // Saved because growing the buffer changes len, while the gap is measured from the old end.
    size_t old_len = v->len;
    if (new_end > old_len) {
        vstr_add_len(v, new_end - old_len);
        if (self->pos > old_len) {
            // Writing past the end: the gap reads back as zero bytes.
            memset(v->buf + old_len, 0, self->pos - old_len);
        }
    }
    memcpy(v->buf + self->pos, buf, size);
    self->pos = new_end;
    return size;
}

// Close is handled before the open check, so closing twice succeeds. Seek works through the struct
// whose address is in arg: it reads whence and offset, then writes the resulting absolute position
// back into offset.
static ky_uint_t stringio_ioctl(ky_obj_t self_in, ky_uint_t request, uintptr_t arg, int *errcode) {
    ky_obj_stringio_t *self = ky_obj_to_ptr<ky_obj_stringio_t>(self_in);
    if (request == KY_STREAM_CLOSE) {
        // Borrowed storage is still in use by its str or bytes object, so only an owned buffer is
        // freed.
        if (self->vstr != nullptr && self->ref_obj == KY_OBJ_NULL) {
            vstr_free(self->vstr);
        }
        self->vstr = nullptr;
        self->ref_obj = KY_OBJ_NULL;
        return 0;
    }
    stringio_open(self_in);
    switch (request) {
        case KY_STREAM_SEEK: {
            ky_stream_seek_t *s = reinterpret_cast<ky_stream_seek_t *>(arg);
            ky_uint_t ref;
            switch (s->whence) {
                case 0: ref = 0; break;
                case 1: ref = self->pos; break;
                case 2: ref = self->vstr->len; break;
                default:
                    *errcode = KY_EINVAL;
                    return KY_STREAM_ERROR;
            }
            ky_uint_t new_pos;
            if (s->offset < 0) {
                // Negated as unsigned, since negating the most negative ky_int_t would overflow.
                ky_uint_t back = (ky_uint_t)0 - (ky_uint_t)s->offset;
                if (back > ref) {
                    // A negative absolute position is an error, but a relative one is clamped:
                    // with pos 3, whence 1 and offset -5 the result is 0.
                    if (s->whence == 0) {
                        *errcode = KY_EINVAL;
                        return KY_STREAM_ERROR;
                    }
                    back = ref;  // relative seeks stop at the start
                }
                new_pos = ref - back;
            } else if (__builtin_add_overflow(ref, (ky_uint_t)s->offset, &new_pos) ||
                       new_pos > (ky_uint_t)INTPTR_MAX) {
                // A position the caller could not be told as an int.
                *errcode = KY_EINVAL;
                return KY_STREAM_ERROR;
            }
            // The length is not a limit here; it is the next write that fills any gap.
            self->pos = new_pos;
            s->offset = (ky_int_t)new_pos;
            return 0;
        }
        case KY_STREAM_FLUSH:
            return 0;
        default:
            *errcode = KY_EINVAL;
            return KY_STREAM_ERROR;
    }
}

static void stringio_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "<io.%q 0x%x>", ky_obj_get_type_qstr(self_in), (unsigned)self_in);
}

static ky_obj_t stringio_getvalue(ky_obj_t self_in) {
    ky_obj_stringio_t *self = stringio_open(self_in);
    const ky_obj_type_t *type = ky_obj_get_type(self_in);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(self->vstr->buf);
    return ky_obj_new_str_of_type(type == &ky_type_stringio ? &ky_type_str : &ky_type_bytes, data, self->vstr->len);
}
static KY_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// A small int argument is only a capacity hint and a str or bytes is borrowed. None or no argument
// gives an empty stream, and anything else must offer a readable buffer.
static ky_obj_t stringio_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(0, 1, false));
    ky_obj_stringio_t *o = ky_obj_malloc(ky_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = KY_OBJ_NULL;
    size_t capacity = 16;
    ky_obj_t init = n_args > 0 ? args[0] : ky_const_none;
    if (ky_obj_is_small_int(init)) {
        ky_int_t n = ky_obj_small_int_value(init);
        capacity = n > 0 ? (size_t)n : 16;
        init = ky_const_none;
    }
    if (ky_obj_is_str(init) || ky_obj_is_type(init, &ky_type_bytes)) {
        // Borrow the immutable storage; the first write makes a copy.
        size_t len;
        const char *data = ky_obj_str_get_data(init, &len);
        o->vstr = m_new(vstr_t, 1);
        vstr_init_fixed_buf(o->vstr, len, const_cast<char *>(data));
        // The bytes are already in place, so the length is set directly instead of by appending.
        o->vstr->len = len;
        // Besides marking the loan, this keeps the source object reachable for the garbage
        // collector.
        o->ref_obj = init;
        return ky_obj_from_ptr(o);
    }
    o->vstr = vstr_new(capacity);
    if (init != ky_const_none) {
        ky_buffer_info_t bufinfo;
        ky_get_buffer(init, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
        // Copied rather than borrowed, because such an object may be mutable and its later changes
        // must not show up in the stream.
        vstr_add_strn(o->vstr, static_cast<const char *>(bufinfo.buf), bufinfo.len);
    }
    return ky_obj_from_ptr(o);
}

static const ky_rom_map_elem_t stringio_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_read), KY_ROM_PTR(&ky_stream_read_obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&ky_stream_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_readline), KY_ROM_PTR(&ky_stream_unbuffered_readline_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&ky_stream_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_seek), KY_ROM_PTR(&ky_stream_seek_obj)},
    {KY_ROM_QSTR(KY_QSTR_tell), KY_ROM_PTR(&ky_stream_tell_obj)},
    {KY_ROM_QSTR(KY_QSTR_flush), KY_ROM_PTR(&ky_stream_flush_obj)},
    {KY_ROM_QSTR(KY_QSTR_close), KY_ROM_PTR(&ky_stream_close_obj)},
    {KY_ROM_QSTR(KY_QSTR_getvalue), KY_ROM_PTR(&stringio_getvalue_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&ky_stream___exit___obj)},
};
static KY_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

static constexpr ky_stream_p_t stringio_stream_p = {
    KY_STREAM_PROTOCOL_NAME, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0,
};
static constexpr ky_stream_p_t bytesio_stream_p = {
    KY_STREAM_PROTOCOL_NAME, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0,
};

KY_DEFINE_CONST_OBJ_TYPE(ky_type_stringio, KY_QSTR_StringIO, KY_TYPE_FLAG_ITER_IS_STREAM,
    KY_SLOT(make_new, stringio_make_new),
    KY_SLOT(print, stringio_print),
    KY_SLOT(protocol, &stringio_stream_p),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&stringio_locals_dict));

KY_DEFINE_CONST_OBJ_TYPE(ky_type_bytesio, KY_QSTR_BytesIO, KY_TYPE_FLAG_ITER_IS_STREAM,
    KY_SLOT(make_new, stringio_make_new),
    KY_SLOT(print, stringio_print),
    KY_SLOT(protocol, &bytesio_stream_p),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&stringio_locals_dict));

static const ky_rom_map_elem_t io_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_io)},
    {KY_ROM_QSTR(KY_QSTR_open), KY_ROM_PTR(&ky_builtin_open_obj)},
    {KY_ROM_QSTR(KY_QSTR_StringIO), KY_ROM_PTR(&ky_type_stringio)},
    {KY_ROM_QSTR(KY_QSTR_BytesIO), KY_ROM_PTR(&ky_type_bytesio)},
};
static KY_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

constinit const ky_obj_module_t ky_module_io = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&io_module_globals)};
