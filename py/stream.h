// The stream protocol: one record of native read, write and control
// functions behind every object that moves bytes (files, the console, serial
// ports, in-memory buffers), and the generic Python methods written once
// against it.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// The name field of a stream protocol record.
#define KY_STREAM_PROTOCOL_NAME ((uint16_t)0)

// The failure result of read, write and ioctl; *errcode then holds the
// error number.
#define KY_STREAM_ERROR ((ky_uint_t)-1)

// Error numbers the stream layer uses.
enum : int {
    KY_EPERM = 1,
    KY_EAGAIN = 11,
    KY_EINVAL = 22,
    KY_EFBIG = 27,
};

// ioctl requests.
enum : ky_uint_t {
    KY_STREAM_FLUSH = 1,
    KY_STREAM_SEEK = 2,
    KY_STREAM_POLL = 3,
    KY_STREAM_CLOSE = 4,
};

// Poll events.
enum : ky_uint_t {
    KY_STREAM_POLL_RD = 0x0001,
    KY_STREAM_POLL_WR = 0x0004,
    KY_STREAM_POLL_ERR = 0x0008,
    KY_STREAM_POLL_HUP = 0x0010,
};

// The argument of KY_STREAM_SEEK: updated in place with the new position.
struct ky_stream_seek_t {
    ky_int_t offset;
    int whence;
};

struct ky_stream_p_t {
    uint16_t name;
    // Bytes read, 0 at the end of the stream, or KY_STREAM_ERROR.
    ky_uint_t (*read)(ky_obj_t obj, void *buf, ky_uint_t size, int *errcode);
    // Bytes written, or KY_STREAM_ERROR.
    ky_uint_t (*write)(ky_obj_t obj, const void *buf, ky_uint_t size, int *errcode);
    ky_uint_t (*ioctl)(ky_obj_t obj, ky_uint_t request, uintptr_t arg, int *errcode);
    // Reads return str.
    uint8_t is_text : 1;
    // Serial ports: readinto without a size reads what is waiting, read
    // without a size reads what is waiting, and a timeout returns an empty
    // result instead of None.
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// Flags of ky_get_stream_raise and ky_stream_rw.
enum : int {
    KY_STREAM_OP_READ = 1,
    KY_STREAM_OP_WRITE = 2,
    KY_STREAM_OP_IOCTL = 4,
};
// ky_stream_rw: flag 1 returns after the first transfer that moved bytes,
// flag 2 writes instead of reading.
enum : uint8_t {
    KY_STREAM_RW_READ = 0,
    KY_STREAM_RW_WRITE = 2,
    KY_STREAM_RW_ONCE = 1,
};

// The stream record of obj, or null.
const ky_stream_p_t *ky_get_stream(ky_const_obj_t obj);
// The same, raising OSError "stream operation not supported" when obj has
// no stream record or lacks one of the operations in flags.
const ky_stream_p_t *ky_get_stream_raise(ky_obj_t obj, int flags);

// Reads or writes until size bytes are done (or the end of the stream);
// returns the count. An EAGAIN after some bytes is forgotten and the partial
// count returned; other errors leave *errcode set.
ky_uint_t ky_stream_rw(ky_obj_t obj, void *buf, ky_uint_t size, int *errcode, uint8_t flags);
inline ky_uint_t ky_stream_write_exactly(ky_obj_t obj, const void *buf, ky_uint_t size, int *errcode) {
    return ky_stream_rw(obj, const_cast<void *>(buf), size, errcode, KY_STREAM_RW_WRITE);
}
inline ky_uint_t ky_stream_read_exactly(ky_obj_t obj, void *buf, ky_uint_t size, int *errcode) {
    return ky_stream_rw(obj, buf, size, errcode, KY_STREAM_RW_READ);
}

// The Python result of a write: the count, None on EAGAIN; other errors
// raise OSError.
ky_obj_t ky_stream_write(ky_obj_t obj, const void *buf, size_t len, uint8_t flags);
// The printer hook for print(file=...): data is the stream object. Errors
// raise OSError.
void ky_stream_write_adaptor(void *data, const char *buf, size_t len);
// Seeks and returns the new position, or KY_STREAM_ERROR with *errcode.
ky_int_t ky_stream_seek(ky_obj_t obj, ky_int_t offset, int whence, int *errcode);
// Both raise OSError with the error number.
ky_obj_t ky_stream_close(ky_obj_t obj);
ky_obj_t ky_stream_flush(ky_obj_t obj);

// The line reader behind KY_TYPE_FLAG_ITER_IS_STREAM: the next line, or
// null at the end of the stream.
ky_obj_t ky_stream_unbuffered_iter(ky_obj_t self);

// The generic methods, for the method tables of stream types.
extern const ky_obj_fun_builtin_var_t ky_stream_read_obj;
extern const ky_obj_fun_builtin_var_t ky_stream_readinto_obj;
extern const ky_obj_fun_builtin_var_t ky_stream_unbuffered_readline_obj;
extern const ky_obj_fun_builtin_fixed_t ky_stream_unbuffered_readlines_obj;
extern const ky_obj_fun_builtin_var_t ky_stream_write_obj;
extern const ky_obj_fun_builtin_var_t ky_stream_seek_obj;
extern const ky_obj_fun_builtin_fixed_t ky_stream_tell_obj;
extern const ky_obj_fun_builtin_fixed_t ky_stream_flush_obj;
extern const ky_obj_fun_builtin_fixed_t ky_stream_close_obj;
extern const ky_obj_fun_builtin_var_t ky_stream___exit___obj;
