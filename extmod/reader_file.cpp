// The file reader: a byte source over a file of the virtual file system,
// read in blocks of the stream's preferred size.
#include <stddef.h>

#include "extmod/reader_file.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/runtime.h"

// The record is the file, three byte-sized counters and the buffer itself,
// all in one allocation of 7 + bufsize bytes.
struct ky_reader_vfs_t {
    ky_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
};
static_assert(offsetof(ky_reader_vfs_t, buf) == 7, "the reader record is 7 bytes before its buffer");

// Buffer sizes: the default when the stream has no preference, and the range
// a preference is clamped to (the counters are bytes).
enum : ky_uint_t { READER_FILE_DEFAULT_BUF = 25, READER_FILE_MIN_BUF = 9, READER_FILE_MAX_BUF = 255 };

enum : int { READER_FILE_ENOENT = 2 };

// Stand-ins until the virtual file system supplies the real ones: there are
// no files, so nothing can be opened and the other three are never reached.
__attribute__((weak)) ky_obj_t ky_reader_file_open(const char *path) {
    (void)path;
    ky_raise_OSError(READER_FILE_ENOENT);
}

__attribute__((weak)) ky_uint_t ky_reader_file_read(ky_obj_t file, void *buf, ky_uint_t size, int *errcode) {
    (void)file;
    (void)buf;
    (void)size;
    *errcode = READER_FILE_ENOENT;
    return KY_READER_FILE_ERROR;
}

__attribute__((weak)) ky_uint_t ky_reader_file_ioctl(ky_obj_t file, ky_uint_t request, ky_uint_t arg, int *errcode) {
    (void)file;
    (void)request;
    (void)arg;
    *errcode = READER_FILE_ENOENT;
    return KY_READER_FILE_ERROR;
}

__attribute__((weak)) void ky_reader_file_close(ky_obj_t file) {
    (void)file;
}

static ky_uint_t file_readbyte(void *data) {
    ky_reader_vfs_t *r = static_cast<ky_reader_vfs_t *>(data);
    if (r->bufpos >= r->buflen) {
        if (r->buflen < r->bufsize) {
            // The last read was short: that was the end of the file.
            return KY_READER_EOF;
        }
        int errcode = 0;
        ky_uint_t n = ky_reader_file_read(r->file, r->buf, r->bufsize, &errcode);
        if (n == KY_READER_FILE_ERROR) {
            // A failing medium must not pass for the end of the file: that
            // would compile and run a silently truncated program.
            ky_raise_OSError(errcode);
        }
        if (n == 0) {
            return KY_READER_EOF;
        }
        r->buflen = (uint8_t)(n < r->bufsize ? n : r->bufsize);
        r->bufpos = 0;
    }
    return r->buf[r->bufpos++];
}

static void file_close(void *data) {
    ky_reader_vfs_t *r = static_cast<ky_reader_vfs_t *>(data);
    ky_reader_file_close(r->file);
    m_free(r);
}

void ky_reader_new_file(ky_reader_t *reader, const char *filename) {
    ky_obj_t file = ky_reader_file_open(filename);

    int errcode = 0;
    ky_uint_t bufsize = ky_reader_file_ioctl(file, KY_READER_FILE_IOCTL_BUFFER_SIZE, 0, &errcode);
    if (bufsize == KY_READER_FILE_ERROR || bufsize == 0) {
        bufsize = READER_FILE_DEFAULT_BUF;
    } else if (bufsize < READER_FILE_MIN_BUF) {
        bufsize = READER_FILE_MIN_BUF;
    } else if (bufsize > READER_FILE_MAX_BUF) {
        bufsize = READER_FILE_MAX_BUF;
    }

    size_t record_size = offsetof(ky_reader_vfs_t, buf) + bufsize;
    ky_reader_vfs_t *r = static_cast<ky_reader_vfs_t *>(m_malloc_maybe(record_size));
    if (r == nullptr) {
        // Out of memory must not leave the file open.
        ky_reader_file_close(file);
        m_malloc_fail(record_size);
    }
    r->file = file;
    r->bufsize = (uint8_t)bufsize;
    r->bufpos = 0;
    r->buflen = 0;

    ky_uint_t n = ky_reader_file_read(file, r->buf, bufsize, &errcode);
    if (n == KY_READER_FILE_ERROR) {
        file_close(r);
        ky_raise_OSError(errcode);
    }
    r->buflen = (uint8_t)(n < bufsize ? n : bufsize);

    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
