// A RAM disk for the FAT engine's tests: sparse 512-byte sectors (sectors
// never written read as zeros), optional partition table, fault injection
// and call counting, reached through a per-volume disk-layer table.
#pragma once

#include <stdint.h>
#include <string.h>

#include <array>
#include <ostream>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/fatfs/ff.h"

struct RamDisk {
    uint32_t sectors = 0;
    std::unordered_map<uint32_t, std::array<uint8_t, 512>> data;
    bool protect = false;           // status reports write protection
    bool wrprt_result = false;      // writes answer RES_WRPRT
    long fail_writes_after = -1;    // writes fail (RES_ERROR) once this many have succeeded
    long fail_reads_after = -1;
    long reads = 0, writes = 0, syncs = 0;
    long max_calls = -1;            // a call beyond this fails the test's loop bound
    bool over_budget = false;

    explicit RamDisk(uint32_t n) : sectors(n) {}

    const uint8_t *sector(uint32_t s) const {
        static const std::array<uint8_t, 512> zero{};
        auto it = data.find(s);
        return it == data.end() ? zero.data() : it->second.data();
    }
    uint8_t *sector_w(uint32_t s) { return data[s].data(); }

    // A partition table in sector 0 with one type-0x06 entry from `start`
    // over `count` sectors, as the board's flash device presents it.
    void make_partition(uint32_t start, uint32_t count) {
        uint8_t *b = sector_w(0);
        memset(b, 0, 512);
        uint8_t *e = b + 446;
        e[1] = e[2] = e[3] = 0xFF;
        e[4] = 0x06;
        e[5] = e[6] = e[7] = 0xFF;
        for (int i = 0; i < 4; i++) {
            e[8 + i] = (uint8_t)(start >> (8 * i));
            e[12 + i] = (uint8_t)(count >> (8 * i));
        }
        b[510] = 0x55;
        b[511] = 0xAA;
    }

    bool budget() {
        if (max_calls >= 0 && reads + writes > max_calls) {
            over_budget = true;
            return false;
        }
        return true;
    }

    std::vector<uint8_t> image(uint32_t first = 0, uint32_t count = 0) const {
        if (count == 0) count = sectors - first;
        std::vector<uint8_t> out((size_t)count * 512);
        for (uint32_t i = 0; i < count; i++) memcpy(&out[(size_t)i * 512], sector(first + i), 512);
        return out;
    }
    void load(const std::vector<uint8_t> &img, uint32_t first = 0) {
        for (size_t i = 0; i * 512 < img.size(); i++) {
            uint8_t *b = sector_w((uint32_t)(first + i));
            memset(b, 0, 512);
            memcpy(b, &img[i * 512], std::min<size_t>(512, img.size() - i * 512));
        }
    }
    bool save(const std::string &path) const {
        std::vector<uint8_t> img = image();
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = fwrite(img.data(), 1, img.size(), f) == img.size();
        return fclose(f) == 0 && ok;
    }
};

namespace ramdisk_io {
inline DSTATUS init(void *drv) { return static_cast<RamDisk *>(drv)->protect ? STA_PROTECT : 0; }
inline DSTATUS status(void *drv) { return init(drv); }
inline DRESULT read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    RamDisk *d = static_cast<RamDisk *>(drv);
    d->reads++;
    if (!d->budget()) return RES_ERROR;
    if (d->fail_reads_after >= 0 && d->reads > d->fail_reads_after) return RES_ERROR;
    if (sector >= d->sectors || count > d->sectors - sector) return RES_PARERR;
    for (UINT i = 0; i < count; i++) memcpy(buff + 512 * i, d->sector(sector + i), 512);
    return RES_OK;
}
inline DRESULT write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    RamDisk *d = static_cast<RamDisk *>(drv);
    d->writes++;
    if (!d->budget()) return RES_ERROR;
    if (d->wrprt_result) return RES_WRPRT;
    if (d->fail_writes_after >= 0 && d->writes > d->fail_writes_after) return RES_ERROR;
    if (sector >= d->sectors || count > d->sectors - sector) return RES_PARERR;
    for (UINT i = 0; i < count; i++) memcpy(d->sector_w(sector + i), buff + 512 * i, 512);
    return RES_OK;
}
inline DRESULT ioctl(void *drv, BYTE cmd, void *buff) {
    RamDisk *d = static_cast<RamDisk *>(drv);
    switch (cmd) {
        case CTRL_SYNC: d->syncs++; return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<LBA_t *>(buff) = d->sectors; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD *>(buff) = 512; return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD *>(buff) = 1; return RES_OK;
        default: return RES_PARERR;
    }
}
// 2016-09-01 16:43:34, the board's fixed stamp.
inline DWORD fattime() { return 1226933617u; }
inline DWORD volid() { return 0x1234ABCDu; }
inline const FF_DISKIO table = {init, status, read, write, ioctl, fattime, volid};
}  // namespace ramdisk_io

// A FATFS bound to a RAM disk (the FATFS is large: keep it off the stack).
struct Volume {
    RamDisk disk;
    FATFS fs;
    Volume(uint32_t sectors) : disk(sectors) {
        memset(&fs, 0, sizeof fs);
        fs.drv = &disk;
        fs.io = &ramdisk_io::table;
    }
};

// Results print as numbers in test failures.
inline void PrintTo(FRESULT r, std::ostream *os) { *os << "FRESULT " << (int)r; }

// Compares two byte strings, reporting the first difference only.
inline bool same_bytes(const std::string &a, const std::string &b, std::string *why) {
    if (a == b) return true;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    *why = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i);
    return false;
}
