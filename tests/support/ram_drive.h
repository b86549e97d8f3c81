// A FAT volume in host memory, mounted as the interpreter's "/" and made its
// current directory: for host programs (unit tests, benchmarks) that want
// the firmware's own file system without a flash chip. The interpreter
// instance must be running; ky_init forgets the mount again.
#pragma once

#include <stddef.h>

// Formats a fresh volume of n_blocks 512-byte blocks and mounts it. Returns
// false when the volume cannot be made.
bool ram_drive_mount(size_t n_blocks);

// Writes a file onto the mounted volume (directories on its path are made as
// needed). Returns false on any file-system error.
bool ram_drive_write(const char *path, const void *data, size_t len);
