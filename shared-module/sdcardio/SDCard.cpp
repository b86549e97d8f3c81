// The SD card driver: SPI-mode commands with their CRC, start-up of
// version 1, version 2 and high-capacity cards, single- and multi-block
// reads, and multi-block writes kept open while they continue.
//
// Every wait on the card is bounded: a card that is absent, stuck busy or
// silent gives an error, never a hang, and a reply the card did not send
// is never taken for success.
#include <string.h>

#include "py/gc.h"
#include "py/kyhal.h"
#include "py/runtime.h"
#include "shared-bindings/sdcardio/SDCard.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr int SD_EIO = 5;
constexpr int SD_ETIMEDOUT = 116;
constexpr int SD_EAGAIN = 11;
constexpr int BLOCK = 512;
constexpr uint32_t READY_TIMEOUT_MS = 300;
constexpr uint32_t RESPONSE_TIMEOUT_MS = 500;
constexpr uint32_t LOCK_TIMEOUT_MS = 250;
constexpr int INIT_BAUDRATE = 250000;

constexpr uint8_t TOKEN_DATA = 0xFE;
constexpr uint8_t TOKEN_MULTI_WRITE = 0xFC;
constexpr uint8_t TOKEN_STOP_TRAN = 0xFD;

void spi_out(sdcardio_sdcard_obj_t *self, const uint8_t *buf, size_t len) {
    common_hal_busio_spi_write(self->bus, buf, len);
}

bool spi_in(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    return common_hal_busio_spi_read(self->bus, buf, len, 0xFF);
}

uint8_t read_byte(sdcardio_sdcard_obj_t *self) {
    uint8_t b = 0xFF;
    if (!spi_in(self, &b, 1)) {
        return 0xFF;
    }
    return b;
}

// Reads single bytes until (byte & mask) == value (or != value with
// not_match); the byte, or -1 after the timeout.
int wait_for_masked_response(sdcardio_sdcard_obj_t *self, uint8_t mask, uint8_t value, bool not_match,
                             uint32_t timeout_ms) {
    uint64_t start = supervisor_ticks_ms64();
    do {
        uint8_t b = read_byte(self);
        if (((b & mask) == value) != not_match) {
            return b;
        }
    } while (supervisor_ticks_ms64() - start < timeout_ms);
    return -1;
}

bool wait_for_ready(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms) {
    return wait_for_masked_response(self, 0xFF, 0xFF, false, timeout_ms) >= 0;
}

uint8_t crc7(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t d = data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc <<= 1;
            if ((d ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            d <<= 1;
        }
    }
    return crc & 0x7F;
}

// Closes an open multi-block write: the stop token, then the card's busy
// signal.
int stop_multi_write(sdcardio_sdcard_obj_t *self) {
    self->in_cmd25 = false;
    const uint8_t stop[2] = {TOKEN_STOP_TRAN, 0xFF};
    spi_out(self, stop, sizeof(stop));
    if (wait_for_masked_response(self, 0xFF, 0x00, false, RESPONSE_TIMEOUT_MS) < 0) {
        return -SD_EIO;
    }
    return 0;
}

// One command; the R1 answer (>= 0) or a negative errno.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t command, uint32_t arg, uint8_t *response, size_t response_len,
        bool data_block = false, bool wait = true) {
    if (self->in_cmd25 && stop_multi_write(self) != 0) {
        return -SD_EIO;
    }
    uint8_t frame[6] = {
        (uint8_t)(0x40 | command), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8), (uint8_t)arg, 0,
    };
    frame[5] = (uint8_t)(crc7(frame, 5) << 1 | 1);
    if (wait && !wait_for_ready(self, READY_TIMEOUT_MS)) {
        return -SD_ETIMEDOUT;
    }
    spi_out(self, frame, sizeof(frame));
    int r1 = wait_for_masked_response(self, 0x80, 0x00, false, RESPONSE_TIMEOUT_MS);
    if (r1 < 0) {
        return -SD_EIO;
    }
    if (response == nullptr) {
        return r1;
    }
    if (data_block && wait_for_masked_response(self, 0xFF, TOKEN_DATA, false, RESPONSE_TIMEOUT_MS) < 0) {
        return -SD_EIO;
    }
    if (!spi_in(self, response, response_len)) {
        return -SD_EIO;
    }
    if (data_block) {
        uint8_t crc[2];
        if (!spi_in(self, crc, sizeof(crc))) {
            return -SD_EIO;
        }
    }
    return r1;
}

bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return false;
    }
    if (!common_hal_busio_spi_wait_for_lock(self->bus, LOCK_TIMEOUT_MS)) {
        return false;
    }
    if (!gc_alloc_possible() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    common_hal_busio_spi_configure(self->bus, (uint32_t)self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(self->cs, false);
    return true;
}

void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    common_hal_digitalio_digitalinout_set_value(self->cs, true);
    const uint8_t ff = 0xFF;
    spi_out(self, &ff, 1);
    common_hal_busio_spi_unlock(self->bus);
}

// Capacity in blocks from the CSD, computed wide and clamped to 32 bits
// (a card the counter cannot describe is used up to its end).
bool csd_sectors(const uint8_t *csd, uint32_t *sectors) {
    int structure = csd[0] >> 6;
    uint64_t blocks;
    if (structure == 1) {
        uint64_t c_size = (uint64_t)(csd[7] & 0x3F) << 16 | (uint64_t)csd[8] << 8 | csd[9];
        blocks = (c_size + 1) * 1024;
    } else if (structure == 0) {
        uint64_t read_bl_len = csd[5] & 0x0F;
        uint64_t c_size = (uint64_t)(csd[6] & 3) << 10 | (uint64_t)csd[7] << 2 | csd[8] >> 6;
        uint64_t c_size_mult = (uint64_t)(csd[9] & 3) << 1 | csd[10] >> 7;
        blocks = ((c_size + 1) << (c_size_mult + 2) << read_bl_len) / BLOCK;
    } else {
        return false;
    }
    *sectors = blocks > UINT32_MAX ? UINT32_MAX : (uint32_t)blocks;
    return true;
}

// The start-up sequence; nullptr, or the reason it failed.
ky_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    // At least 74 clocks with chip select high, then select the card.
    common_hal_digitalio_digitalinout_set_value(self->cs, true);
    uint8_t ones[10];
    memset(ones, 0xFF, sizeof(ones));
    spi_out(self, ones, sizeof(ones));
    common_hal_digitalio_digitalinout_set_value(self->cs, false);

    bool idle = false;
    for (int i = 0; i < 5 && !idle; i++) {
        idle = cmd(self, 0, 0, nullptr, 0) == 1;
    }
    if (!idle) {
        return KY_ERROR_TEXT("no SD card");
    }

    uint8_t rb7[4];
    int r = cmd(self, 8, 0x1AA, rb7, sizeof(rb7));
    if (r == 1) {
        // Version 2: ask for high capacity until the card leaves idle.
        uint64_t start = supervisor_ticks_ms64();
        bool ready = false;
        while (!ready && supervisor_ticks_ms64() - start < RESPONSE_TIMEOUT_MS) {
            ky_hal_delay_ms(50);
            uint8_t ocr[4];
            cmd(self, 58, 0, ocr, sizeof(ocr));
            cmd(self, 55, 0, nullptr, 0);
            ready = cmd(self, 41, 0x40000000, nullptr, 0) == 0;
        }
        if (!ready) {
            return KY_ERROR_TEXT("timeout waiting for v2 card");
        }
        uint8_t ocr[4];
        if (cmd(self, 58, 0, ocr, sizeof(ocr)) == 0 && (ocr[0] & 0x40)) {
            self->cdv = 1;
        }
    } else if (r == 5) {
        // Version 1: byte-addressed. CMD41 is an application command, so
        // each one goes after CMD55.
        uint64_t start = supervisor_ticks_ms64();
        bool ready = false;
        while (!ready && supervisor_ticks_ms64() - start < RESPONSE_TIMEOUT_MS) {
            cmd(self, 55, 0, nullptr, 0);
            ready = cmd(self, 41, 0, nullptr, 0) == 0;
        }
        if (!ready) {
            return KY_ERROR_TEXT("timeout waiting for v1 card");
        }
    } else {
        return KY_ERROR_TEXT("couldn't determine SD card version");
    }

    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof(csd), true) != 0) {
        return KY_ERROR_TEXT("no response from SD card");
    }
    if (!csd_sectors(csd, &self->sectors)) {
        return KY_ERROR_TEXT("SD card CSD format not supported");
    }
    if (cmd(self, 16, BLOCK, nullptr, 0) != 0) {
        return KY_ERROR_TEXT("can't set 512 block size");
    }
    return nullptr;
}

}  // namespace

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, ky_obj_t cs,
                                          int baudrate) {
    bool use_port = !gc_alloc_possible() || !gc_nbytes(self);
    bool own_cs = false;
    ky_obj_t pin = digitalinout_protocol_from_pin(cs, KY_QSTR_cs, false, use_port, &own_cs);
    self->bus = bus;
    self->cs = ky_obj_to_ptr<digitalio_digitalinout_obj_t>(pin);
    self->own_cs = own_cs;
    self->cdv = 512;
    self->sectors = 0;
    self->next_block = 0;
    self->in_cmd25 = false;
    self->baudrate = INIT_BAUDRATE;
    common_hal_digitalio_digitalinout_switch_to_output(self->cs, true, DRIVE_MODE_PUSH_PULL);

    if (!lock_and_configure_bus(self)) {
        common_hal_sdcardio_sdcard_deinit(self);
        ky_raise_OSError(SD_EAGAIN);
    }
    ky_rom_error_text_t failure = init_card(self);
    extraclock_and_unlock_bus(self);
    if (failure != nullptr) {
        common_hal_sdcardio_sdcard_deinit(self);
        ky_raise_OSError_msg(failure);
    }
    self->baudrate = baudrate;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) { return self->bus == nullptr; }

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    if (self->own_cs && self->cs != nullptr) {
        common_hal_digitalio_digitalinout_deinit(self->cs);
        if (!gc_nbytes(self->cs)) {
            port_free(self->cs);
        }
    }
    self->cs = nullptr;
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) { return self->sectors; }

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t count) {
    if (!lock_and_configure_bus(self)) {
        return -SD_ETIMEDOUT;
    }
    int result = 0;
    uint32_t address = start_block * (uint32_t)self->cdv;
    if (count == 1) {
        int r = cmd(self, 17, address, buf, BLOCK, true);
        result = r < 0 ? r : (r != 0 ? -SD_EIO : 0);
    } else {
        int r = cmd(self, 18, address, nullptr, 0);
        if (r != 0) {
            result = r < 0 ? r : -SD_EIO;
        } else {
            for (uint32_t i = 0; i < count; i++) {
                uint8_t crc[2];
                if (wait_for_masked_response(self, 0xFF, TOKEN_DATA, false, RESPONSE_TIMEOUT_MS) < 0 ||
                    !spi_in(self, buf + (size_t)i * BLOCK, BLOCK) || !spi_in(self, crc, sizeof(crc))) {
                    // Blocks the card did not send are an error, not a short read.
                    result = -SD_EIO;
                    break;
                }
            }
            // Stop the transmission. Until the card's answer is 0, data
            // bytes may still be arriving: a zero byte ends it well, a
            // byte with bit 7 set (nothing more) ends it with the answer.
            int stop = cmd(self, 12, 0, nullptr, 0, false, false);
            uint64_t t0 = supervisor_ticks_ms64();
            while (stop > 0) {
                if (supervisor_ticks_ms64() - t0 >= RESPONSE_TIMEOUT_MS) {
                    stop = -SD_EIO;
                    break;
                }
                uint8_t b = read_byte(self);
                if (b == 0) {
                    stop = 0;
                } else if (b & 0x80) {
                    break;
                }
            }
            if (result == 0 && stop != 0) {
                result = stop < 0 ? stop : -SD_EIO;
            }
        }
    }
    extraclock_and_unlock_bus(self);
    return result;
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           uint32_t count) {
    if (!lock_and_configure_bus(self)) {
        return -SD_ETIMEDOUT;
    }
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r = cmd(self, 25, start_block * (uint32_t)self->cdv, nullptr, 0);
        if (r != 0) {
            extraclock_and_unlock_bus(self);
            return r < 0 ? r : -SD_EIO;
        }
        self->in_cmd25 = true;
    }
    self->next_block = start_block;
    int result = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!wait_for_ready(self, READY_TIMEOUT_MS)) {
            result = -SD_ETIMEDOUT;
            break;
        }
        const uint8_t token = TOKEN_MULTI_WRITE;
        const uint8_t crc[2] = {0xFF, 0xFF};
        spi_out(self, &token, 1);
        spi_out(self, buf + (size_t)i * BLOCK, BLOCK);
        spi_out(self, crc, sizeof(crc));
        // The data response: xxx0sss1, "accepted" is sss = 010. A card
        // that sends none has not taken the block.
        int response = wait_for_masked_response(self, 0x11, 0x01, false, RESPONSE_TIMEOUT_MS);
        if (response < 0 || (response & 0x1F) != 0x05) {
            result = -SD_EIO;
            break;
        }
        // Busy (zeros) while the card programs the block.
        if (wait_for_masked_response(self, 0xFF, 0x00, true, RESPONSE_TIMEOUT_MS) < 0) {
            result = -SD_EIO;
            break;
        }
        self->next_block++;
    }
    if (result != 0) {
        self->in_cmd25 = false;
    }
    extraclock_and_unlock_bus(self);
    return result;
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!self->in_cmd25) {
        return 0;
    }
    if (!lock_and_configure_bus(self)) {
        return -SD_ETIMEDOUT;
    }
    int r = stop_multi_write(self);
    extraclock_and_unlock_bus(self);
    return r;
}
