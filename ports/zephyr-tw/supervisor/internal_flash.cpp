// The drive's block device on the board's program flash. Flash is erased a
// 4 KiB page at a time and programmed only from the erased state, so a block
// written over old data goes into a RAM copy of its page (the page cache)
// and the whole page is erased and rewritten at the next flush. Writes to
// blocks that are still erased go straight to flash. When the cache cannot be
// had, the last page of the area serves as the staging area (the scratch
// page) instead.
//
// The main thread (through the FAT engine) and the USB mass-storage thread
// both come here; every operation holds the device's mutex.
#include <string.h>

#include "os/flash.h"
#include "os/kernel.h"
#include "supervisor/internal_flash.h"
#include "supervisor/port_heap.h"

enum : uint8_t {
    ROW_VALID = 1,   // the block's contents are in the cache (or the scratch row)
    ROW_DIRTY = 2,   // written since the last flush
    ROW_ERASED = 4,  // the cached contents are all erase value
};

static bool _initialised;
static const flash_area *filesystem_area;
static uint8_t _erase_value;
static uint32_t _page_size;
static uint32_t _blocks_per_page;
static uint32_t _page_mask;
static uint32_t _scratch_page_address;
static uint8_t *_row_flags;
static int32_t _current_page_address = -1;
static uint8_t **flash_cache_table;
static k_mutex _mutex;

void supervisor_flash_lock(void) {
    k_mutex_lock(&_mutex, K_FOREVER);
}

void supervisor_flash_unlock(void) {
    k_mutex_unlock(&_mutex);
}

void supervisor_flash_init(void) {
    if (_initialised) {
        return;
    }
    _initialised = true;
    k_mutex_init(&_mutex);
    int err = flash_area_open(FLASH_AREA_ID_TARNWICK, &filesystem_area);
    if (err != 0) {
        printk("Unable to open TARNWICK flash area: %d\n", err);
        filesystem_area = nullptr;
    }
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    const flash_parameters *params = flash_get_parameters(filesystem_area->fa_dev);
    _erase_value = params->erase_value;
    flash_pages_info first, last;
    if (flash_get_page_info_by_offs(filesystem_area->fa_dev, filesystem_area->fa_off, &first) != 0 ||
        flash_get_page_info_by_offs(filesystem_area->fa_dev,
                                    filesystem_area->fa_off + filesystem_area->fa_size - FLASH_BLOCK_SIZE,
                                    &last) != 0) {
        printk("no flash found for filesystem\n");
        filesystem_area = nullptr;
        return;
    }
    _page_size = first.size < FLASH_BLOCK_SIZE ? FLASH_BLOCK_SIZE : (uint32_t)first.size;
    printk("  erase page size %d\n", (int)_page_size);
    _blocks_per_page = _page_size / FLASH_BLOCK_SIZE;
    printk("  blocks per page %d\n", (int)_blocks_per_page);
    _page_mask = ~(_page_size - 1);
    _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _scratch_page_address = last.start_offset - filesystem_area->fa_off;
    _current_page_address = -1;
}

uint32_t supervisor_flash_get_block_size(void) {
    return FLASH_BLOCK_SIZE;
}

uint32_t supervisor_flash_get_block_count(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    return _scratch_page_address / FLASH_BLOCK_SIZE;
}

static bool flash_read(uint32_t address, void *buf, size_t len) {
    int err = flash_area_read(filesystem_area, address, buf, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", (unsigned)address, (int)len);
        return false;
    }
    return true;
}

static bool flash_write(uint32_t address, const void *buf, size_t len) {
    int err = flash_area_write(filesystem_area, address, buf, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", (unsigned)address, (int)len);
        return false;
    }
    return true;
}

static bool flash_erase_page(uint32_t address) {
    int err = flash_area_erase(filesystem_area, address, _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", (int)address, err);
        return false;
    }
    return true;
}

static bool is_erased(const uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (buf[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// True when the block at `address` still holds erase value throughout, so it
// can be programmed without a page cycle.
static bool block_is_erased(uint32_t address) {
    uint8_t buf[FLASH_BLOCK_SIZE];
    if (!flash_read(address, buf, 4) || !is_erased(buf, 4)) {
        return false;
    }
    return flash_read(address, buf, sizeof(buf)) && is_erased(buf, sizeof(buf));
}

static void free_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

static bool allocate_cache(void) {
    flash_cache_table = (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)port_malloc(FLASH_BLOCK_SIZE, false);
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            free_cache();
            return false;
        }
    }
    return true;
}

// Writes the current page back. A failed erase or write leaves the dirty
// marks (and the data they stand for) in place and reports the failure, so
// the caller can tell the file system and the host, and a later flush tries
// again.
static bool flush_cached_page(void) {
    bool any_dirty = false;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        any_dirty = any_dirty || (_row_flags[i] & ROW_DIRTY);
    }
    if (!any_dirty) {
        return true;
    }
    uint32_t page = (uint32_t)_current_page_address;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_VALID)) {
            if (!flash_read(page + i * FLASH_BLOCK_SIZE, flash_cache_table[i], FLASH_BLOCK_SIZE)) {
                return false;
            }
            _row_flags[i] |= ROW_VALID;
            if (is_erased(flash_cache_table[i], FLASH_BLOCK_SIZE)) {
                _row_flags[i] |= ROW_ERASED;
            }
        }
    }
    if (!flash_erase_page(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED) &&
            !flash_write(page + i * FLASH_BLOCK_SIZE, flash_cache_table[i], FLASH_BLOCK_SIZE)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    return true;
}

// Without a cache the page's new contents are assembled in the scratch page:
// the rows not written in this cycle are copied there, the page is erased,
// and the scratch page is copied back. The cycle then ends, so that no
// scratch row is ever programmed twice between two erases.
static bool flush_scratch_page(void) {
    uint32_t page = (uint32_t)_current_page_address;
    uint8_t buf[FLASH_BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_VALID)) {
            if (!flash_read(page + i * FLASH_BLOCK_SIZE, buf, sizeof(buf)) ||
                !flash_write(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf, sizeof(buf))) {
                return false;
            }
            _row_flags[i] |= ROW_VALID;
        }
    }
    if (!flash_erase_page(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!flash_read(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf, sizeof(buf))) {
            return false;
        }
        if (!is_erased(buf, sizeof(buf)) && !flash_write(page + i * FLASH_BLOCK_SIZE, buf, sizeof(buf))) {
            return false;
        }
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = -1;
    return true;
}

static bool _flush_keep_cache(bool keep_cache) {
    if (filesystem_area == nullptr || _current_page_address < 0) {
        return true;
    }
    if (flash_cache_table == nullptr) {
        return flush_scratch_page();
    }
    if (!flush_cached_page()) {
        return false;
    }
    if (!keep_cache) {
        free_cache();
        _current_page_address = -1;
        memset(_row_flags, 0, _blocks_per_page);
    }
    return true;
}

bool port_internal_flash_flush(void) {
    supervisor_flash_lock();
    bool ok = _flush_keep_cache(true);
    supervisor_flash_unlock();
    return ok;
}

bool supervisor_flash_release_cache(void) {
    supervisor_flash_lock();
    bool ok = _flush_keep_cache(false);
    supervisor_flash_unlock();
    return ok;
}

int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    supervisor_flash_lock();
    int result = 0;
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < num_blocks; i++, block++, dest += FLASH_BLOCK_SIZE) {
        if (block >= count) {
            printk("error reading block %04d\n", (int)block);
            result = 1;
            break;
        }
        uint32_t address = block * FLASH_BLOCK_SIZE;
        uint32_t row = (address & ~_page_mask) / FLASH_BLOCK_SIZE;
        if (_current_page_address >= 0 && (address & _page_mask) == (uint32_t)_current_page_address &&
            (_row_flags[row] & ROW_VALID)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[row], FLASH_BLOCK_SIZE);
                continue;
            }
            address = _scratch_page_address + row * FLASH_BLOCK_SIZE;
        }
        if (!flash_read(address, dest, FLASH_BLOCK_SIZE)) {
            result = 1;
            break;
        }
    }
    supervisor_flash_unlock();
    return result;
}

// Makes `page` the page being modified.
static bool start_page_cycle(uint32_t page) {
    if (_current_page_address >= 0 && !_flush_keep_cache(true)) {
        // The old page's data is not on flash yet: it must not be dropped.
        return false;
    }
    if (flash_cache_table == nullptr && !allocate_cache()) {
        if (!flash_erase_page(_scratch_page_address)) {
            return false;
        }
    }
    _current_page_address = (int32_t)page;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    supervisor_flash_lock();
    int result = 0;
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < num_blocks; i++, block++, src += FLASH_BLOCK_SIZE) {
        if (block >= count) {
            printk("error writing block %04d\n", (int)block);
            result = 1;
            break;
        }
        uint32_t address = block * FLASH_BLOCK_SIZE;
        uint32_t page = address & _page_mask;
        uint32_t row = (address - page) / FLASH_BLOCK_SIZE;
        if (_current_page_address < 0 || page != (uint32_t)_current_page_address) {
            if (block_is_erased(address)) {
                // Nothing to erase first: no page cycle needed.
                if (!flash_write(address, src, FLASH_BLOCK_SIZE)) {
                    result = 1;
                    break;
                }
                continue;
            }
            if (!start_page_cycle(page)) {
                printk("error writing block %04d\n", (int)block);
                result = 1;
                break;
            }
        }
        if (flash_cache_table == nullptr && (_row_flags[row] & ROW_VALID)) {
            // The scratch row already holds data of this cycle: finish the
            // cycle and start a new one for the same page.
            if (!flush_scratch_page() || !start_page_cycle(page)) {
                printk("error writing block %04d\n", (int)block);
                result = 1;
                break;
            }
        }
        if (flash_cache_table != nullptr) {
            memcpy(flash_cache_table[row], src, FLASH_BLOCK_SIZE);
        } else if (!flash_write(_scratch_page_address + row * FLASH_BLOCK_SIZE, src, FLASH_BLOCK_SIZE)) {
            printk("error writing block %04d\n", (int)block);
            result = 1;
            break;
        }
        _row_flags[row] = ROW_VALID | ROW_DIRTY;
    }
    supervisor_flash_unlock();
    return result;
}
