// sdcardio.SDCard and its operations. Block functions return 0 or a
// negative errno.
#pragma once

#include "shared-module/sdcardio/SDCard.h"

extern const ky_obj_type_t sdcardio_sdcard_type;

// Starts the card; raises OSError with the reason when it does not answer.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, ky_obj_t cs,
                                          int baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t count);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           uint32_t count);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);
