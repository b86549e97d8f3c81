// The flash map and flash driver calls the port layer makes: fixed areas of
// the board's flash found by id, read, program and erase within an area, the
// driver's parameters and its erase-page layout. Results are 0 or a negative
// error number of the target.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;

// Area ids of the board's partition table.
#define FLASH_AREA_ID_NVM (2)
#define FLASH_AREA_ID_TARNWICK (3)

#define KY_OS_EIO (5)
#define KY_OS_ENOENT (2)

struct flash_area {
    uint8_t fa_id;
    uint32_t fa_off;   // offset of the area in the flash device
    uint32_t fa_size;  // bytes
    const device *fa_dev;
};

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};

struct flash_pages_info {
    uint32_t start_offset;  // device offset of the page
    size_t size;
    uint32_t index;
};

int flash_area_open(uint8_t id, const flash_area **area);
void flash_area_close(const flash_area *area);
// Offsets are relative to the start of the area.
int flash_area_read(const flash_area *area, uint32_t off, void *dst, size_t len);
// Programming can only clear bits: the bytes must have been erased first.
int flash_area_write(const flash_area *area, uint32_t off, const void *src, size_t len);
// Erases whole pages: off and len must be page-aligned.
int flash_area_erase(const flash_area *area, uint32_t off, size_t len);

const flash_parameters *flash_get_parameters(const device *dev);
// The erase page holding the device offset `offset`.
int flash_get_page_info_by_offs(const device *dev, uint32_t offset, flash_pages_info *info);
