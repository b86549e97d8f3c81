// The generic stream methods, written against the stream protocol record.
#include <string.h>

#include "py/objstr.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"

// Moves bytes between script objects and the native read, write and ioctl functions in an object's
// stream record. Methods first fetch the record through ky_get_stream_raise, which checks that the
// functions they need exist. Sized transfers then loop in ky_stream_rw, while reading to the end
// and reading lines call the record's read directly. A transfer of 0 bytes means the end of the
// stream, whereas EAGAIN means that nothing is ready now; the latter usually becomes None, unless
// some bytes had already arrived. Text streams give str and the others bytes, through
// stream_result.
const ky_stream_p_t *ky_get_stream(ky_const_obj_t obj) {
    return static_cast<const ky_stream_p_t *>(ky_proto_get(KY_STREAM_PROTOCOL_NAME, obj));
}

// The null test comes first, so the slots are only looked at when there is a record. Slots not
// named in flags may still be null in the returned record, so callers must use just the operations
// they asked for.
const ky_stream_p_t *ky_get_stream_raise(ky_obj_t obj, int flags) {
    const ky_stream_p_t *s = ky_get_stream(obj);
    if (s == nullptr || ((flags & KY_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & KY_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & KY_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        ky_raise_OSError_msg(KY_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// Looks the record up without checking it, so the caller must already have made sure that obj has
// the read or write function used here. A size of 0 returns 0 with *errcode 0 and never reaches
// the stream.
ky_uint_t ky_stream_rw(ky_obj_t obj, void *buf_in, ky_uint_t size, int *errcode, uint8_t flags) {
    const ky_stream_p_t *s = ky_get_stream(obj);
    uint8_t *buf = static_cast<uint8_t *>(buf_in);
    ky_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        ky_uint_t n = (flags & KY_STREAM_RW_WRITE) ? s->write(obj, buf, size, errcode)
                                                   : s->read(obj, buf, size, errcode);
        // The error value is the largest unsigned number, so it has to be caught before the clamp
        // below, which would otherwise turn it into a full transfer.
        if (n == KY_STREAM_ERROR) {
            if (*errcode == KY_EAGAIN && done > 0) {
                // What arrived so far is the result; the next call will see
                // the condition again.
                *errcode = 0;
            }
            // For errors other than EAGAIN, *errcode stays set even when some bytes were moved, so
            // callers have to test it before they use the count.
            return done;
        }
        if (n == 0) {
            // The end of the stream.
            return done;
        }
        // A misbehaving stream never moves us past the buffer.
        if (n > size) {
            n = size;
        }
        buf += n;
        done += n;
        size -= n;
        // With the ONCE flag a short transfer is a complete result: asking for 100 bytes when 7
        // are waiting returns 7 instead of calling the stream again for the other 93.
        if (flags & KY_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

ky_obj_t ky_stream_write(ky_obj_t obj, const void *buf, size_t len, uint8_t flags) {
    ky_get_stream_raise(obj, KY_STREAM_OP_WRITE);
    int errcode;
    // The const_cast only serves the shared signature: the write flag is always added here, and
    // that branch hands buf to a function taking const data. ky_stream_rw sets errcode itself, so
    // it needs no initial value.
    ky_uint_t n = ky_stream_rw(obj, const_cast<void *>(buf), len, &errcode, (uint8_t)(flags | KY_STREAM_RW_WRITE));
    if (errcode != 0) {
        // EAGAIN gets this far only when no byte was written; after a partial write ky_stream_rw
        // clears it and the count is returned.
        if (errcode == KY_EAGAIN) {
            return ky_const_none;
        }
        ky_raise_OSError(errcode);
    }
    return ky_obj_new_int_from_uint(n);
}

void ky_stream_write_adaptor(void *data, const char *buf, size_t len) {
    ky_stream_write(reinterpret_cast<ky_obj_t>(data), buf, len, KY_STREAM_RW_WRITE);
}

ky_int_t ky_stream_seek(ky_obj_t obj, ky_int_t offset, int whence, int *errcode) {
    const ky_stream_p_t *s = ky_get_stream_raise(obj, KY_STREAM_OP_IOCTL);
    // The request carries its argument and its result in the same record: the ioctl replaces
    // offset with the new position, which is what is returned below.
    ky_stream_seek_t seek = {offset, whence};
    if (s->ioctl(obj, KY_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek), errcode) == KY_STREAM_ERROR) {
        return (ky_int_t)KY_STREAM_ERROR;
    }
    return seek.offset;
}

static ky_obj_t stream_ioctl_simple(ky_obj_t obj, ky_uint_t request) {
    const ky_stream_p_t *s = ky_get_stream_raise(obj, KY_STREAM_OP_IOCTL);
    int errcode;
    // Here errcode is read only after a failure, so the ioctl has to set it whenever it returns
    // KY_STREAM_ERROR.
    if (s->ioctl(obj, request, 0, &errcode) == KY_STREAM_ERROR) {
        ky_raise_OSError(errcode);
    }
    return ky_const_none;
}

ky_obj_t ky_stream_close(ky_obj_t obj) {
    return stream_ioctl_simple(obj, KY_STREAM_CLOSE);
}

ky_obj_t ky_stream_flush(ky_obj_t obj) {
    return stream_ioctl_simple(obj, KY_STREAM_FLUSH);
}

// ---- read ----

// A str (text streams) or bytes over what was read; takes the vstr's buffer.
static ky_obj_t stream_result(const ky_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? ky_obj_new_str_from_vstr(vstr) : ky_obj_new_bytes_from_vstr(vstr);
}

// A read that reported an error: "would block" (EAGAIN) ends the read with
// what arrived, or with None when nothing did (true, the buffer freed); any
// other error frees the buffer and raises.
static bool read_error_leaves_nothing(vstr_t *vstr, int errcode) {
    if (errcode != KY_EAGAIN) {
        // The buffer is released before raising because the raise leaves by a non-local exit, and
        // no caller gets another chance to free it.
        vstr_clear(vstr);
        ky_raise_OSError(errcode);
    }
    if (vstr->len == 0) {
        vstr_clear(vstr);
        return true;
    }
    return false;
}

// Reads to the end of the stream, growing the buffer by 256 bytes whenever
// it fills up.
static ky_obj_t stream_readall(ky_obj_t self, const ky_stream_p_t *s) {
    const size_t chunk = 256;
    vstr_t vstr;
    vstr_init(&vstr, chunk);
    // The loop keeps p at the first unused byte of the buffer and room at the number of bytes free
    // from there on.
    size_t room = chunk;
    char *p = vstr.buf;
    for (;;) {
        int errcode;
        ky_uint_t n = s->read(self, p, room, &errcode);
        if (n == KY_STREAM_ERROR) {
            if (read_error_leaves_nothing(&vstr, errcode)) {
                return ky_const_none;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        // Limits the count to the space offered, so that room, which is unsigned, cannot wrap
        // around in the subtraction below.
        if (n > room) {
            n = room;
        }
        vstr.len += n;
        room -= n;
        p += n;
        if (room == 0) {
            // Growing may move the buffer, so p is taken from the result. If a stream delivers 600
            // bytes as 256, 256 and 88, the buffer is extended twice and the next read, returning
            // 0, ends the loop.
            p = vstr_extend(&vstr, chunk);
            room = chunk;
        }
    }
    return stream_result(s, &vstr);
}

// How many bytes a UTF-8 character still owes after its lead byte.
static size_t utf8_continuations(uint8_t lead) {
    // The tests run from the highest range down, so the first match decides: 0xe2 gives 2 and 0xc3
    // gives 1. ASCII and continuation bytes owe nothing.
    if (lead >= 0xf0) {
        return 3;
    }
    if (lead >= 0xe0) {
        return 2;
    }
    if (lead >= 0xc0) {
        return 1;
    }
    return 0;
}

// read(size) on a text stream: size counts characters, so the read goes on
// until that many complete UTF-8 characters have arrived.
static ky_obj_t stream_read_text(ky_obj_t self, size_t n_chars) {
    vstr_t vstr;
    vstr_init(&vstr, n_chars);
    // Bytes still owed: one per character asked for, plus the continuation
    // bytes that the lead bytes read so far announce.
    size_t more = n_chars;
    // For read(2) on the bytes c3 a9 e2 82 ac, the first pass takes c3 a9 and c3 adds 1 to more.
    // The next pass takes e2, which adds 2, and the last one takes 82 ac. That makes five bytes
    // for two characters, with nothing read beyond them.
    while (more > 0) {
        char *p = vstr_add_len(&vstr, more);
        int errcode;
        ky_uint_t n = ky_stream_rw(self, p, more, &errcode, KY_STREAM_RW_ONCE);
        // The length was raised by the full request before reading, so the part that did not
        // arrive is taken off again. This must precede the error check, which uses the length to
        // tell whether anything was read.
        vstr.len -= more - n;
        if (errcode != 0) {
            if (read_error_leaves_nothing(&vstr, errcode)) {
                return ky_const_none;
            }
            break;
        }
        if (n == 0) {
            break;  // the end of the stream may cut the last character short
        }
        more -= n;
        // Looks only at the bytes that just arrived; earlier lead bytes have already been added to
        // more and must not count twice.
        for (size_t i = vstr.len - n; i < vstr.len; ++i) {
            uint8_t c = (uint8_t)vstr.buf[i];
            if ((c & 0xc0) != 0x80) {
                more += utf8_continuations(c);
            }
        }
    }
    return ky_obj_new_str_from_vstr(&vstr);
}

static ky_obj_t stream_read(size_t n_args, const ky_obj_t *args) {
    ky_obj_t self = args[0];
    const ky_stream_p_t *s = ky_get_stream_raise(self, KY_STREAM_OP_READ);
    ky_int_t size = -1;
    // None counts as no size given, and like any negative size it reads to the end of the stream.
    if (n_args > 1 && args[1] != ky_const_none) {
        size = ky_obj_get_int(args[1]);
    }
    if (size < 0) {
        return stream_readall(self, s);
    }
    // Text has its own path because size counts characters there, while the code below counts
    // bytes.
    if (s->is_text) {
        return stream_read_text(self, (size_t)size);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)size);
    int errcode;
    // Normally repeats until size bytes or the end of the stream; a record with the read
    // compatibility flag gets one transfer and returns what it delivered.
    ky_uint_t n = ky_stream_rw(self, vstr.buf, (ky_uint_t)size, &errcode,
                               s->pyserial_read_compatibility ? KY_STREAM_RW_ONCE : KY_STREAM_RW_READ);
    if (errcode != 0) {
        vstr_clear(&vstr);
        if (errcode == KY_EAGAIN) {
            return s->pyserial_dont_return_none_compatibility ? ky_const_empty_bytes : ky_const_none;
        }
        ky_raise_OSError(errcode);
    }
    // Cuts the length, set to the full size at the start, down to the bytes that really arrived.
    vstr.len = n;
    return stream_result(s, &vstr);
}
// The argument limits include the object itself, so 1 to 2 means read() or read(size).
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_stream_read_obj, 1, 2, stream_read);

static ky_obj_t stream_readinto(size_t n_args, const ky_obj_t *args) {
    ky_obj_t self = args[0];
    const ky_stream_p_t *s = ky_get_stream_raise(self, KY_STREAM_OP_READ);
    ky_buffer_info_t bufinfo;
    ky_get_buffer(args[1], &bufinfo, KY_BUFFER_WRITE | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        ky_int_t max = ky_obj_get_int(args[2]);
        // The limit can only shorten the transfer: a negative one is ignored, and one larger than
        // the buffer leaves the buffer's length in force.
        if (max >= 0 && (size_t)max < len) {
            len = (size_t)max;
        }
    }
    int errcode;
    ky_uint_t n = ky_stream_rw(self, bufinfo.buf, len, &errcode,
                               s->pyserial_readinto_compatibility ? KY_STREAM_RW_ONCE : KY_STREAM_RW_READ);
    if (errcode != 0) {
        if (errcode == KY_EAGAIN) {
            return s->pyserial_dont_return_none_compatibility ? ky_obj_new_small_int(0) : ky_const_none;
        }
        ky_raise_OSError(errcode);
    }
    return ky_obj_new_int_from_uint(n);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_stream_readinto_obj, 2, 3, stream_readinto);

// ---- readline ----

// One line (newline kept), at most max_len bytes (negative: no limit); an
// empty result at the end of the stream; null for EAGAIN before any byte.
static ky_obj_t stream_readline_impl(ky_obj_t self, ky_int_t max_len) {
    const ky_stream_p_t *s = ky_get_stream_raise(self, KY_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    // A limit of 0 skips the loop and gives an empty result without touching the stream.
    while (max_len < 0 || vstr.len < (size_t)max_len) {
        // The byte is counted before it is read, so each path below on which none arrives takes it
        // off again.
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        // Reads a single byte at a time, because anything taken beyond the newline could not be
        // given back to the stream.
        ky_uint_t n = s->read(self, p, 1, &errcode);
        if (n == KY_STREAM_ERROR) {
            vstr.len -= 1;
            if (errcode == KY_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return KY_OBJ_NULL;
                }
                break;
            }
            vstr_clear(&vstr);
            ky_raise_OSError(errcode);
        }
        if (n == 0) {
            vstr.len -= 1;
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(s, &vstr);
}

static ky_obj_t stream_readline(size_t n_args, const ky_obj_t *args) {
    ky_int_t max_len = -1;
    if (n_args > 1 && args[1] != ky_const_none) {
        max_len = ky_obj_get_int(args[1]);
    }
    ky_obj_t line = stream_readline_impl(args[0], max_len);
    return line == KY_OBJ_NULL ? ky_const_none : line;
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_stream_unbuffered_readline_obj, 1, 2, stream_readline);

static bool line_is_empty(ky_obj_t line) {
    size_t len;
    ky_obj_str_get_data(line, &len);
    return len == 0;
}

static ky_obj_t stream_readlines(ky_obj_t self) {
    ky_obj_t lines = ky_obj_new_list(0, nullptr);
    for (;;) {
        ky_obj_t line = stream_readline_impl(self, -1);
        // A blank line still holds its newline, so a length of 0 can only mean the end of the
        // stream. EAGAIN before any byte of a line also ends the list, keeping the lines read so
        // far.
        if (line == KY_OBJ_NULL || line_is_empty(line)) {
            break;
        }
        ky_obj_list_append(lines, line);
    }
    return lines;
}
KY_DEFINE_CONST_FUN_OBJ_1(ky_stream_unbuffered_readlines_obj, stream_readlines);

ky_obj_t ky_stream_unbuffered_iter(ky_obj_t self) {
    ky_obj_t line = stream_readline_impl(self, -1);
    // Iteration has just one end signal, so the end of the stream and EAGAIN with no data both
    // give null.
    if (line == KY_OBJ_NULL || line_is_empty(line)) {
        return KY_OBJ_NULL;
    }
    return line;
}

// ---- write ----

// write(buf), write(buf, max_len) or write(buf, offset, max_len).
static ky_obj_t stream_write_method(size_t n_args, const ky_obj_t *args) {
    ky_buffer_info_t bufinfo;
    ky_get_buffer(args[1], &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t offset = 0;
    size_t len = bufinfo.len;
    // n_args counts the object too, so 3 means a buffer and a maximum, and 4 means a buffer, an
    // offset and a maximum.
    if (n_args == 3) {
        ky_int_t max = ky_obj_get_int(args[2]);
        if (max >= 0 && (size_t)max < len) {
            len = (size_t)max;
        }
    } else if (n_args == 4) {
        ky_int_t off = ky_obj_get_int(args[2]);
        offset = off < 0 ? 0 : (size_t)off;
        // The offset is held within the buffer so that the subtraction below cannot wrap. With 10
        // bytes, offset 4 and maximum 20 write the last 6, while offset 12 becomes 10 and writes
        // nothing.
        if (offset > bufinfo.len) {
            offset = bufinfo.len;
        }
        len = bufinfo.len - offset;
        ky_int_t max = ky_obj_get_int(args[3]);
        if (max >= 0 && (size_t)max < len) {
            len = (size_t)max;
        }
    }
    return ky_stream_write(args[0], static_cast<const uint8_t *>(bufinfo.buf) + offset, len, KY_STREAM_RW_WRITE);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_stream_write_obj, 2, 4, stream_write_method);

// ---- seek, tell, flush, close, context manager ----

static ky_obj_t stream_seek_method(size_t n_args, const ky_obj_t *args) {
    ky_int_t offset = ky_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)ky_obj_get_int(args[2]) : 0;
    // An absolute position cannot be negative; with another whence the offset is relative, so a
    // negative one is passed on to the stream.
    if (whence == 0 && offset < 0) {
        ky_raise_OSError(KY_EINVAL);
    }
    int errcode;
    ky_int_t pos = ky_stream_seek(args[0], offset, whence, &errcode);
    if (pos == (ky_int_t)KY_STREAM_ERROR) {
        ky_raise_OSError(errcode);
    }
    return ky_obj_new_int_from_uint((ky_uint_t)pos);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_stream_seek_obj, 2, 3, stream_seek_method);

static ky_obj_t stream_tell(ky_obj_t self) {
    int errcode;
    // Moving by 0 from the current position (whence 1) leaves the stream where it is and reports
    // that position.
    ky_int_t pos = ky_stream_seek(self, 0, 1, &errcode);
    if (pos == (ky_int_t)KY_STREAM_ERROR) {
        ky_raise_OSError(errcode);
    }
    return ky_obj_new_int_from_uint((ky_uint_t)pos);
}
KY_DEFINE_CONST_FUN_OBJ_1(ky_stream_tell_obj, stream_tell);

KY_DEFINE_CONST_FUN_OBJ_1(ky_stream_flush_obj, ky_stream_flush);
KY_DEFINE_CONST_FUN_OBJ_1(ky_stream_close_obj, ky_stream_close);

static ky_obj_t stream___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    // The three exception arguments are ignored. Close returns None, which counts as false, so an
    // exception from the with body goes on after the stream is closed.
    return ky_stream_close(args[0]);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_stream___exit___obj, 4, 4, stream___exit__);
