// Byte sources for the compiler: a reader hands out the source one byte at a
// time and is closed when the compiler is done with it (or gives up).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// What a reader's readbyte returns past the last byte.
#define KY_READER_EOF ((ky_uint_t)-1)

// A reader is three words: its state, the function that returns the next
// byte (or KY_READER_EOF), and the function that releases the state. The
// raw REPL builds one of these by hand around the console.
struct ky_reader_t {
    void *data;
    ky_uint_t (*readbyte)(void *data);
    void (*close)(void *data);
};
static_assert(sizeof(ky_reader_t) == 3 * sizeof(void *), "a reader is three words");

// Memory reader state. free_len 0: the buffer is borrowed and left alone;
// free_len all ones: the buffer is read-only data; anything else: the buffer
// belongs to the reader, is that many bytes, and is freed on close.
#define KY_READER_MEM_NO_FREE ((size_t)0)
#define KY_READER_MEM_READ_ONLY ((size_t)-1)
struct ky_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// Fills *reader with a reader over buf[0..len).
void ky_reader_new_mem(ky_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Fills *reader with a buffered reader over the file at filename. Raises
// OSError when the file cannot be opened or its first read fails.
void ky_reader_new_file(ky_reader_t *reader, const char *filename);
