// microcontroller.nvm on this board: the flash partition with id 2 ("nvm",
// 4096 bytes), opened on first use. Writes go erase page by erase page: the
// page is read into a GC-heap buffer, patched, erased and programmed again.
// A page whose bytes would not change is left alone, which spares the flash.
#include "shared-bindings/nvm/ByteArray.h"

#include <string.h>

#include "os/flash.h"
#include "py/misc.h"

static const flash_area *nvm_area;
static uint32_t nvm_page_size;  // read once, with the area

static bool nvm_open(void) {
    if (nvm_area != nullptr) {
        return true;
    }
    const flash_area *area;
    if (flash_area_open(FLASH_AREA_ID_NVM, &area) != 0) {
        return false;
    }
    flash_pages_info info;
    if (flash_get_page_info_by_offs(area->fa_dev, area->fa_off, &info) != 0 || info.size == 0) {
        flash_area_close(area);
        return false;
    }
    nvm_page_size = (uint32_t)info.size;
    nvm_area = area;
    return true;
}

uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self) {
    (void)self;
    return nvm_open() ? nvm_area->fa_size : 0;
}

bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, uint32_t len,
                                        uint8_t *values) {
    (void)self;
    return nvm_open() && flash_area_read(nvm_area, start_index, values, len) == 0;
}

bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index,
                                        const uint8_t *values, uint32_t len) {
    (void)self;
    if (!nvm_open() || start_index > nvm_area->fa_size || len > nvm_area->fa_size - start_index) {
        return false;
    }
    // Area offsets of pages: the area starts on a page boundary.
    uint8_t *page = (uint8_t *)m_malloc_maybe(nvm_page_size);
    if (page == nullptr) {
        return false;
    }
    bool ok = true;
    uint32_t end = start_index + len;
    for (uint32_t page_start = start_index - start_index % nvm_page_size; ok && page_start < end;
         page_start += nvm_page_size) {
        uint32_t from = start_index > page_start ? start_index : page_start;
        uint32_t to = end < page_start + nvm_page_size ? end : page_start + nvm_page_size;
        if (flash_area_read(nvm_area, page_start, page, nvm_page_size) != 0) {
            ok = false;
            break;
        }
        if (memcmp(page + (from - page_start), values + (from - start_index), to - from) == 0) {
            continue;
        }
        memcpy(page + (from - page_start), values + (from - start_index), to - from);
        ok = flash_area_erase(nvm_area, page_start, nvm_page_size) == 0 &&
             flash_area_write(nvm_area, page_start, page, nvm_page_size) == 0;
    }
    m_free(page);
    return ok;
}
