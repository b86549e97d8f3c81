// An SD or SDHC memory card in SPI mode, as a block device of 512-byte
// blocks.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

struct sdcardio_sdcard_obj_t {
    ky_obj_base_t base;
    busio_spi_obj_t *bus;  // NULL once deinitialised
    digitalio_digitalinout_obj_t *cs;
    int cdv;  // block number to address argument: 512 (byte-addressed) or 1
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;
    bool in_cmd25;
    bool persistent_mount;
    bool own_cs;
};
