// File access the compiler's file reader needs. The virtual file system
// provides these; until it is present, the weak defaults in reader_file.cpp
// answer every open with OSError ENOENT.
#pragma once

#include "py/obj.h"

// What read and ioctl return on failure, with the error number in *errcode.
#define KY_READER_FILE_ERROR ((ky_uint_t)-1)

// The stream control request that asks for the preferred buffer size.
#define KY_READER_FILE_IOCTL_BUFFER_SIZE (11)

// Opens path for reading in binary mode ("rb") and returns the file object;
// raises OSError when it cannot.
ky_obj_t ky_reader_file_open(const char *path);
// Reads up to size bytes into buf: the count (0 at the end of the file), or
// KY_READER_FILE_ERROR.
ky_uint_t ky_reader_file_read(ky_obj_t file, void *buf, ky_uint_t size, int *errcode);
// A stream control request on the file: its answer, or KY_READER_FILE_ERROR.
ky_uint_t ky_reader_file_ioctl(ky_obj_t file, ky_uint_t request, ky_uint_t arg, int *errcode);
// Closes the file. Errors are ignored: the compiler only read from it.
void ky_reader_file_close(ky_obj_t file);
