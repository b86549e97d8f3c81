// The internal flash as 512-byte blocks: the port's block device under the
// drive. Block numbers here are flash blocks (the drive's block 0, its
// partition table, is made up by the layer above).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FLASH_BLOCK_SIZE (512)

// Opens the flash area and sizes everything; later calls do nothing.
void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
// Blocks of the drive's area that the volume may use (0 without an area).
uint32_t supervisor_flash_get_block_count(void);
// 0 on success, 1 on an error (the block is out of range or flash failed).
int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the page being modified back to flash and keeps the RAM cache;
// false when an erase or a write-back failed (the unwritten data is kept).
bool port_internal_flash_flush(void);
// Writes back and frees the RAM cache; false as above (the cache is then
// kept).
bool supervisor_flash_release_cache(void);

// The device's lock: every call above takes it. It may be taken again by its
// holder, so the layer above can make a longer step atomic against the other
// thread that reads and writes the drive.
void supervisor_flash_lock(void);
void supervisor_flash_unlock(void);
