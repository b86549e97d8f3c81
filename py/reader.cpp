// The memory reader: a byte source over a buffer already in memory.
#include "py/misc.h"
#include "py/reader.h"

// Walks a cursor through a buffer, one byte per call, until it meets the end. The state made by
// ky_reader_new_mem is on the heap and close frees it, so the reader can't be used after that.
static ky_uint_t mem_readbyte(void *data) {
    ky_reader_mem_t *m = static_cast<ky_reader_mem_t *>(data);
    if (m->cur < m->end) {
        return *m->cur++;
    }
    return KY_READER_EOF;
}

static void mem_close(void *data) {
    ky_reader_mem_t *m = static_cast<ky_reader_mem_t *>(data);
    if (m->free_len != KY_READER_MEM_NO_FREE && m->free_len != KY_READER_MEM_READ_ONLY) {
        m_free(const_cast<uint8_t *>(m->beg));
    }
    m_free(m);
}

void ky_reader_new_mem(ky_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ky_reader_mem_t *m = m_new(ky_reader_mem_t, 1);
    m->free_len = free_len;
    m->beg = buf;
    m->cur = buf;
    // One past the last byte, so an empty buffer gives KY_READER_EOF at the first read.
    m->end = buf + len;
    reader->data = m;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
