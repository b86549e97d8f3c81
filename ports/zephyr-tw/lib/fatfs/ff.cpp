// FAT12/16/32 engine; the interface and its conventions are in ff.h.
//
// Layout of a volume (all little-endian): the boot sector with the BIOS
// parameter block, further reserved sectors (FAT32: FSInfo and a backup boot
// sector), one or two copies of the FAT, the fixed root directory (FAT12/16
// only), then the data area of clusters 2 to n_fatent - 1. A directory is an
// array of 32-byte entries; a long name precedes its short entry as up to 20
// entries of 13 UTF-16 units each, last part first, each carrying the short
// name's checksum.
//
// Caching: fs->win holds one FAT, directory or boot sector (dirty when
// wflag is set; with two FATs a FAT sector is written to both); every open
// file has its own data sector in fp->buf. Nothing read from the disk is
// trusted: cluster numbers are checked before use and every walk is bounded.
#include "lib/fatfs/ff.h"

#include <string.h>

#include <type_traits>

// Fallback disk layer: a program without one still links (see ff.h).
__attribute__((weak)) DSTATUS disk_initialize(void *) { return STA_NOINIT | STA_NODISK; }
// With these defaults a mount stops at once: the initialise call reports STA_NOINIT, which f_mount
// turns into FR_NOT_READY. Being weak symbols, they give way at link time to functions of the same
// names.
__attribute__((weak)) DSTATUS disk_status(void *) { return STA_NOINIT | STA_NODISK; }
__attribute__((weak)) DRESULT disk_read(void *, BYTE *, LBA_t, UINT) { return RES_NOTRDY; }
__attribute__((weak)) DRESULT disk_write(void *, const BYTE *, LBA_t, UINT) { return RES_NOTRDY; }
__attribute__((weak)) DRESULT disk_ioctl(void *, BYTE, void *) { return RES_PARERR; }
// Packed FAT time has the years since 1980 from bit 25, the month from bit 21, the day from bit 16
// and the time of day below. This value is 1 January 1980, 00:00.
__attribute__((weak)) DWORD get_fattime(void) { return (DWORD)((0u << 25) | (1u << 21) | (1u << 16)); }
__attribute__((weak)) DWORD make_volid(void) { return 0; }

// Callers keep these in frames that a non-local exit may unwind.
static_assert(std::is_trivially_destructible<FATFS>::value, "FATFS must be plain data");
static_assert(std::is_trivially_destructible<FIL>::value, "FIL must be plain data");
static_assert(std::is_trivially_destructible<FF_DIR>::value, "FF_DIR must be plain data");
static_assert(std::is_trivially_destructible<FILINFO>::value, "FILINFO must be plain data");

namespace {

// Serves as several marks: no sector in the window, an unknown free count or allocation hint, a
// malformed character and a text that does not fit.
constexpr DWORD NONE = 0xFFFFFFFF;
constexpr DWORD EOC = 0x0FFFFFFF;       // end of chain, as written on FAT32 (masked per type)
constexpr DWORD MAX_DIR_BYTES = 65536u * 32u;  // a directory holds at most 65536 entries
constexpr UINT SZDIRE = 32;

// Directory entry fields.
constexpr UINT DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14,
               DIR_CrtDate = 16, DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_WrtTime = 22,
               DIR_WrtDate = 24, DIR_FstClusLO = 26, DIR_FileSize = 28;
constexpr UINT LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26;
constexpr BYTE LLEF = 0x40;             // last (first stored) long-name entry
constexpr BYTE DDEM = 0xE5;             // deleted entry
constexpr BYTE NT_LOWER_BODY = 0x08, NT_LOWER_EXT = 0x10;
// Byte offsets of the 13 UTF-16 units inside a 32-byte long-name entry. The jumps from 9 to 14 and
// from 24 to 28 step over the attribute, type, checksum and cluster fields.
constexpr BYTE LFN_OFS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// FIL flag bits beyond the open mode.
constexpr BYTE FA_SEEKEND = 0x20;       // open mode bit: start at the end
constexpr BYTE FA_MODIFIED = 0x40;      // the directory entry needs updating
constexpr BYTE FA_DIRTY = 0x80;         // buf holds unwritten data

// Name flags from parsing a path component.
constexpr BYTE NS_LOSS = 0x01;          // the short form is not the name: a numeric tail is needed
constexpr BYTE NS_LFN = 0x02;           // long-name entries are needed
constexpr BYTE NS_DOT = 0x20;           // "." or ".."
constexpr BYTE NS_LAST = 0x04;          // the last component of the path

// Source of mount ids. Files and directories copy the id when opened, so handles from before a
// remount fail the comparison when used.
WORD mount_counter;

// Assembled byte by byte, so fields may lie at odd offsets and the processor's byte order does not
// matter.
inline WORD ld16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline void st16(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// ---- disk layer ----

DSTATUS dio_init(FATFS *fs) { return fs->io ? fs->io->initialize(fs->drv) : disk_initialize(fs->drv); }
DSTATUS dio_status(FATFS *fs) { return fs->io ? fs->io->status(fs->drv) : disk_status(fs->drv); }
DRESULT dio_read(FATFS *fs, BYTE *b, LBA_t s, UINT n) {
    return fs->io ? fs->io->read(fs->drv, b, s, n) : disk_read(fs->drv, b, s, n);
}
DRESULT dio_write(FATFS *fs, const BYTE *b, LBA_t s, UINT n) {
    return fs->io ? fs->io->write(fs->drv, b, s, n) : disk_write(fs->drv, b, s, n);
}
DRESULT dio_ioctl(FATFS *fs, BYTE cmd, void *buf) {
    return fs->io ? fs->io->ioctl(fs->drv, cmd, buf) : disk_ioctl(fs->drv, cmd, buf);
}
DWORD fattime(FATFS *fs) { return fs->io && fs->io->fattime ? fs->io->fattime() : get_fattime(); }
DWORD volid(FATFS *fs) { return fs->io && fs->io->volid ? fs->io->volid() : make_volid(); }

inline FRESULT read_err(DRESULT) { return FR_DISK_ERR; }
inline FRESULT write_err(DRESULT r) { return r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR; }

FRESULT disk_read_s(FATFS *fs, BYTE *b, LBA_t s, UINT n) {
    DRESULT r = dio_read(fs, b, s, n);
    return r == RES_OK ? FR_OK : read_err(r);
}
FRESULT disk_write_s(FATFS *fs, const BYTE *b, LBA_t s, UINT n) {
    DRESULT r = dio_write(fs, b, s, n);
    return r == RES_OK ? FR_OK : write_err(r);
}

// Before any change to the volume: the disk must accept writes.
FRESULT check_writable(FATFS *fs) {
    DSTATUS st = dio_status(fs);
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    return FR_OK;
}

// ---- the sector window ----

FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    FRESULT res = disk_write_s(fs, fs->win, fs->winsect, 1);
    if (res != FR_OK) {
        return res;
    }
    // Only sectors inside the first FAT have a mirror. With fatbase 1 and fsize 6, sector 3 is
    // written again at 9, while a directory sector at 20 is written once.
    if (fs->n_fats == 2 && fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        // The second FAT is a mirror; a failure there leaves the first one valid.
        res = disk_write_s(fs, fs->win, fs->winsect + fs->fsize, 1);
        if (res != FR_OK) {
            return res;
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

// The usual way into the shared sector buffer: a dirty sector is written out before another
// replaces it. Pointers into fs->win are valid only until a call that may load a different sector,
// and changes made through them need wflag set before that.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    res = disk_read_s(fs, fs->win, sect, 1);
    if (res != FR_OK) {
        // The buffer may hold part of the failed read, so it is marked empty; otherwise a request
        // for the old sector would be answered from it.
        fs->winsect = NONE;
        return res;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Writes back the window, the FSInfo sector when it changed, then asks the
// disk to finish.
FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // Bit 0 of fsi_flag means the counts changed, bit 7 that no valid FSInfo sector was found at
    // mount. Only the first without the second leads to a write, so an unrecognised sector is not
    // overwritten.
    if (fs->fs_type == FS_FAT32 && (fs->fsi_flag & 0x81) == 0x01 && fs->fsi_sect) {
        memset(fs->win, 0, FF_SS);
        st32(fs->win + 0, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        // The sector is rebuilt without being read, which is possible because sync_window has just
        // saved what the window held. winsect must name the new sector for later users.
        fs->winsect = fs->fsi_sect;
        fs->wflag = 1;
        res = sync_window(fs);
        if (res != FR_OK) {
            return res;
        }
        fs->fsi_flag &= (BYTE)~0x01;
    }
    return dio_ioctl(fs, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---- clusters and the FAT ----

inline bool clst_ok(const FATFS *fs, DWORD c) { return c >= 2 && c < fs->n_fatent; }
// Cluster numbers start at 2: with database 100 and csize 4, cluster 5 begins at 100 + 3 * 4 =
// 112. The number must pass clst_ok first, or the subtraction wraps for 0 and 1.
inline LBA_t clst2sect(const FATFS *fs, DWORD c) { return fs->database + (LBA_t)(c - 2) * fs->csize; }
inline DWORD bytes_per_clst(const FATFS *fs) { return (DWORD)fs->csize * FF_SS; }

// Reads the FAT entry of cluster c (in range) into *val, with end-of-chain
// marks turned into EOC and FAT12/16 values widened.
FRESULT get_fat(FATFS *fs, DWORD c, DWORD *val) {
    FRESULT res;
    DWORD v;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // A FAT12 entry takes one and a half bytes, so entry c starts at byte c + c / 2. Entry
            // 341 starts at byte 511 and, with 512-byte sectors, continues in the next one; that
            // is why the second byte has its own move_window.
            DWORD bo = c + (c >> 1);
            res = move_window(fs, fs->fatbase + bo / FF_SS);
            if (res != FR_OK) {
                return res;
            }
            v = fs->win[bo % FF_SS];
            bo++;
            res = move_window(fs, fs->fatbase + bo / FF_SS);
            if (res != FR_OK) {
                return res;
            }
            v |= (DWORD)fs->win[bo % FF_SS] << 8;
            // Neighbouring entries share a byte: an even one owns the low 12 of the 16 bits, an
            // odd one the high 12. For c = 5 the bytes are 7 and 8, and the shift drops the nibble
            // of entry 4.
            v = (c & 1) ? (v >> 4) : (v & 0xFFF);
            // The bad-cluster mark is widened to its FAT32 form and the values above it become
            // EOC, so callers need not know the FAT type.
            if (v >= 0xFF7) {
                v = v == 0xFF7 ? 0x0FFFFFF7 : EOC;
            }
            break;
        }
        case FS_FAT16:
            res = move_window(fs, fs->fatbase + c / (FF_SS / 2));
            if (res != FR_OK) {
                return res;
            }
            v = ld16(fs->win + (c % (FF_SS / 2)) * 2);
            if (v >= 0xFFF7) {
                v = v == 0xFFF7 ? 0x0FFFFFF7 : EOC;
            }
            break;
        default:
            res = move_window(fs, fs->fatbase + c / (FF_SS / 4));
            if (res != FR_OK) {
                return res;
            }
            v = ld32(fs->win + (c % (FF_SS / 4)) * 4) & 0x0FFFFFFF;
            if (v >= 0x0FFFFFF8) {
                v = EOC;
            }
            break;
    }
    *val = v;
    return FR_OK;
}

FRESULT put_fat(FATFS *fs, DWORD c, DWORD val) {
    if (!clst_ok(fs, c)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            val &= 0xFFF;
            DWORD bo = c + (c >> 1);
            res = move_window(fs, fs->fatbase + bo / FF_SS);
            if (res != FR_OK) {
                return res;
            }
            // One nibble belongs to the neighbouring entry and is preserved. Storing 0xABC for c =
            // 5 puts 0xC into the high nibble of byte 7 and 0xAB into byte 8.
            BYTE *p = fs->win + bo % FF_SS;
            *p = (c & 1) ? (BYTE)((*p & 0x0F) | ((val & 0x0F) << 4)) : (BYTE)val;
            // Must be set before the second move_window, which writes this half out if the entry
            // crosses into another sector. p is taken again for the same reason.
            fs->wflag = 1;
            bo++;
            res = move_window(fs, fs->fatbase + bo / FF_SS);
            if (res != FR_OK) {
                return res;
            }
            p = fs->win + bo % FF_SS;
            *p = (c & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = move_window(fs, fs->fatbase + c / (FF_SS / 2));
            if (res != FR_OK) {
                return res;
            }
            st16(fs->win + (c % (FF_SS / 2)) * 2, (WORD)val);
            fs->wflag = 1;
            return FR_OK;
        default: {
            res = move_window(fs, fs->fatbase + c / (FF_SS / 4));
            if (res != FR_OK) {
                return res;
            }
            BYTE *p = fs->win + (c % (FF_SS / 4)) * 4;
            st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
            fs->wflag = 1;
            return FR_OK;
        }
    }
}

// Follows one link: *next = the following cluster, or 0 at the end of the
// chain. A free, reserved, bad or out-of-range link is FR_INT_ERR.
FRESULT next_cluster(FATFS *fs, DWORD c, DWORD *next) {
    if (!clst_ok(fs, c)) {
        return FR_INT_ERR;
    }
    DWORD v;
    FRESULT res = get_fat(fs, c, &v);
    if (res != FR_OK) {
        return res;
    }
    if (v == EOC) {
        *next = 0;
        return FR_OK;
    }
    if (!clst_ok(fs, v)) {
        return FR_INT_ERR;
    }
    *next = v;
    return FR_OK;
}

// An unknown count stays unknown. A sum above the number of clusters shows that the stored count
// was wrong, so it becomes NONE and f_getfree counts afresh.
void note_freed(FATFS *fs, DWORD n) {
    if (fs->free_clst != NONE) {
        fs->free_clst += n;
        if (fs->free_clst > fs->n_fatent - 2) {
            fs->free_clst = NONE;
        }
    }
    fs->fsi_flag |= 0x01;
}

// Frees the chain starting at c; with prev != 0 first ends the chain at prev.
FRESULT remove_chain(FATFS *fs, DWORD c, DWORD prev) {
    FRESULT res;
    if (prev) {
        res = put_fat(fs, prev, EOC);
        if (res != FR_OK) {
            return res;
        }
    }
    for (DWORD steps = 0; c != 0; steps++) {
        if (!clst_ok(fs, c) || steps >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        DWORD v;
        // The link is read before the entry is cleared, since clearing destroys the way onward. In
        // a cyclic chain the walk returns to an entry it has set to 0 and stops there; the step
        // count is a second bound.
        res = get_fat(fs, c, &v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            return FR_INT_ERR;  // a free cluster inside a chain (or a cycle already freed)
        }
        res = put_fat(fs, c, 0);
        if (res != FR_OK) {
            return res;
        }
        note_freed(fs, 1);
        if (v == EOC) {
            break;
        }
        if (!clst_ok(fs, v)) {
            return FR_INT_ERR;
        }
        c = v;
    }
    return FR_OK;
}

// Allocates a free cluster and links it after prev (0: a new chain).
// *out = the new cluster, or 0 when the volume is full.
FRESULT create_chain(FATFS *fs, DWORD prev, DWORD *out) {
    *out = 0;
    // The FAT itself is searched even when the free count says 0: a count
    // read from the disk may be wrong.
    DWORD total = fs->n_fatent - 2;
    // Searching starts behind prev, so a growing file tends to get adjacent clusters, and
    // otherwise behind the last allocation. Without a usable hint start is 1, which makes 2 the
    // first cluster tried.
    DWORD start = prev ? prev : fs->last_clst;
    if (!clst_ok(fs, start)) {
        start = 1;
    }
    DWORD c = start;
    DWORD found = 0;
    // The wrap-around visits each cluster once. With n_fatent 6 and start 4 the order is 5, 2, 3,
    // 4.
    for (DWORD i = 0; i < total; i++) {
        c++;
        if (c >= fs->n_fatent) {
            c = 2;
        }
        DWORD v;
        FRESULT res = get_fat(fs, c, &v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            found = c;
            break;
        }
    }
    if (!found) {
        // The whole FAT was searched, so 0 is now an exact count. The caller sees FR_OK with an
        // output of 0 and must test for it.
        fs->free_clst = 0;
        fs->fsi_flag |= 0x01;
        return FR_OK;
    }
    // The new cluster is marked as an end before prev is linked to it; the other order could leave
    // a chain leading into a free cluster. If linking fails, the mark is taken back.
    FRESULT res = put_fat(fs, found, EOC);
    if (res != FR_OK) {
        return res;
    }
    if (prev) {
        res = put_fat(fs, prev, found);
        if (res != FR_OK) {
            put_fat(fs, found, 0);
            return res;
        }
    }
    fs->last_clst = found;
    if (fs->free_clst != NONE) {
        // A cluster was found although the count said 0, so the count becomes unknown instead of
        // wrapping below zero.
        fs->free_clst = fs->free_clst ? fs->free_clst - 1 : NONE;
    }
    fs->fsi_flag |= 0x01;
    *out = found;
    return FR_OK;
}

// Fills the sectors of cluster c with zeros, through the window.
FRESULT zero_cluster(FATFS *fs, DWORD c) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    memset(fs->win, 0, FF_SS);
    LBA_t s = clst2sect(fs, c);
    for (UINT i = 0; i < fs->csize; i++) {
        // Set without a read because the whole sector is replaced. Each round gives the same
        // zeroed buffer the next sector number, so the window ends up holding the last sector of
        // the cluster.
        fs->winsect = s + i;
        fs->wflag = 1;
        res = sync_window(fs);
        if (res != FR_OK) {
            fs->winsect = NONE;
            fs->wflag = 0;
            return res;
        }
    }
    return FR_OK;
}

// ---- directories ----

DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD c = ld16(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) {
        c |= (DWORD)ld16(dir + DIR_FstClusHI) << 16;
    }
    return c;
}

void st_clust(const FATFS *fs, BYTE *dir, DWORD c) {
    st16(dir + DIR_FstClusLO, (WORD)c);
    if (fs->fs_type == FS_FAT32) {
        st16(dir + DIR_FstClusHI, (WORD)(c >> 16));
    }
}

// A directory's start cluster as kept in FF_DIR and fs->cdir: 0 for the root
// on every FAT type (a FAT32 ".." entry may name the root by its cluster).
DWORD dir_key(const FATFS *fs, DWORD c) {
    return (fs->fs_type == FS_FAT32 && c == fs->dirbase) ? 0 : c;
}

// Positions dp at byte offset ofs of its directory.
FRESULT dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->fs;
    if (ofs >= MAX_DIR_BYTES || (ofs % SZDIRE)) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD c = dp->sclust;
    if (c == 0 && fs->fs_type == FS_FAT32) {
        c = fs->dirbase;
    }
    // Still 0 only for the fixed root of FAT12/16, which is a run of sectors limited by n_rootdir
    // and not a chain. Storing clust = 0 tells dir_next which case it is in.
    if (c == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / FF_SS;
        return FR_OK;
    }
    DWORD bpc = bytes_per_clst(fs);
    // Links lead forward only, so positioning walks from the start. With 2048-byte clusters and
    // 512-byte sectors, offset 5120 skips 2 links and lands in sector 1024 / 512 = 2, counted from
    // 0, of the third cluster.
    for (DWORD skip = ofs / bpc; skip > 0; skip--) {
        DWORD n;
        FRESULT res = next_cluster(fs, c, &n);
        if (res != FR_OK) {
            return res;
        }
        if (n == 0) {
            return FR_INT_ERR;
        }
        c = n;
    }
    if (!clst_ok(fs, c)) {
        return FR_INT_ERR;
    }
    dp->clust = c;
    dp->sect = clst2sect(fs, c) + (ofs % bpc) / FF_SS;
    return FR_OK;
}

// Moves to the next entry. At the end of the directory: FR_NO_FILE, or with
// stretch the directory grows by a zeroed cluster (FR_DENIED when it cannot).
FRESULT dir_next(FF_DIR *dp, bool stretch) {
    FATFS *fs = dp->fs;
    // The position in dp changes only once the step is sure to succeed, so after an error or
    // FR_NO_FILE dp still points at the entry it had.
    DWORD ofs = dp->dptr + SZDIRE;
    if (ofs >= MAX_DIR_BYTES) {
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % FF_SS == 0) {
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dp->sect++;
        } else if ((ofs / FF_SS) % fs->csize == 0) {
            DWORD n;
            FRESULT res = next_cluster(fs, dp->clust, &n);
            if (res != FR_OK) {
                return res;
            }
            if (n == 0) {
                if (!stretch) {
                    return FR_NO_FILE;
                }
                res = create_chain(fs, dp->clust, &n);
                if (res != FR_OK) {
                    return res;
                }
                if (n == 0) {
                    return FR_DENIED;
                }
                // A first byte of 0 marks the end of a directory. Without the clearing, whatever a
                // reused cluster held before would be read as entries.
                res = zero_cluster(fs, n);
                if (res != FR_OK) {
                    return res;
                }
            }
            dp->clust = n;
            dp->sect = clst2sect(fs, n);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// The entry dp points at, loaded into the window.
FRESULT dir_entry(FF_DIR *dp, BYTE **ent) {
    FRESULT res = move_window(dp->fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    *ent = dp->fs->win + dp->dptr % FF_SS;
    return FR_OK;
}

// ---- names ----

WORD upcase(WORD c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') ? (WORD)(c - 0x20) : c;
    }
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A)) {
        return (WORD)(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if (c >= 0x450 && c <= 0x45F) {
        return (WORD)(c - 0x50);
    }
    if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A: mostly upper/lower pairs on even/odd code points,
        // shifted by one in 0x139-0x148 and 0x179-0x17E.
        bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (shifted ? (c & 1) == 0 : (c & 1) == 1) {
            return (WORD)(c - 1);
        }
    }
    return c;
}

// Decodes one UTF-8 character from *pp (advancing it): the code point, or
// 0xFFFFFFFF for a malformed sequence.
DWORD utf8_next(const char **pp) {
    const BYTE *p = (const BYTE *)*pp;
    DWORD c = *p++;
    UINT more;
    DWORD min;
    if (c < 0x80) {
        more = 0;
        min = 0;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        more = 1;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        more = 2;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        more = 3;
        min = 0x10000;
    } else {
        return NONE;
    }
    for (; more; more--) {
        // The terminating NUL is not a continuation byte, so a sequence cut off by the end of the
        // string stops here and nothing behind it is read.
        if ((*p & 0xC0) != 0x80) {
            return NONE;
        }
        c = (c << 6) | (*p++ & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return NONE;
    }
    *pp = (const char *)p;
    return c;
}

// Writes the UTF-16 string u[0..n) as UTF-8 into out (room for cap bytes
// plus a terminating NUL); unpaired surrogates become U+FFFD. Returns the
// byte length, or NONE when it does not fit.
DWORD utf16_to_utf8(const WORD *u, UINT n, char *out, UINT cap) {
    UINT len = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        BYTE b[4];
        UINT k;
        if (c < 0x80) {
            b[0] = (BYTE)c;
            k = 1;
        } else if (c < 0x800) {
            b[0] = (BYTE)(0xC0 | (c >> 6));
            b[1] = (BYTE)(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = (BYTE)(0xE0 | (c >> 12));
            b[1] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
            b[2] = (BYTE)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = (BYTE)(0xF0 | (c >> 18));
            b[1] = (BYTE)(0x80 | ((c >> 12) & 0x3F));
            b[2] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
            b[3] = (BYTE)(0x80 | (c & 0x3F));
            k = 4;
        }
        // Tested per whole character, so text is not cut inside one. After NONE the buffer may
        // hold a beginning without a terminator.
        if (len + k > cap) {
            return NONE;
        }
        if (out) {
            memcpy(out + len, b, k);
        }
        len += k;
    }
    if (out) {
        out[len] = 0;
    }
    return len;
}

// Rotates the sum right by one bit and adds the next of the 11 name bytes, modulo 256. Long-name
// entries store the result, which shows whether they still belong to the short entry behind them.
BYTE sfn_sum(const BYTE *sfn) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) {
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    }
    return sum;
}

// Short names of other systems may hold bytes above 0x7F in the DOS code
// page: 0x80-0xA5 (the accented letters, alike in code pages 437 and 850;
// 850's letters at 0x9B, 0x9D, 0x9E) are decoded, higher bytes are taken as
// the Latin-1 character of the same value. The engine itself writes none.
constexpr WORD OEM_HIGH[0xA6 - 0x80] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1};

WORD sfn_char(BYTE b) { return b >= 0x80 && b < 0xA6 ? OEM_HIGH[b - 0x80] : b; }

// The short name of an entry as UTF-16 "NAME.EXT", with the lower-case
// bits of the entry applied. Returns the length.
UINT sfn_to_utf16(const BYTE *dir, WORD *out, bool apply_case) {
    UINT n = 0;
    BYTE nt = apply_case ? dir[DIR_NTres] : 0;
    for (UINT i = 0; i < 8 && dir[i] != ' '; i++) {
        // A first byte that is really 0xE5 is stored as 0x05, because 0xE5 there marks a deleted
        // entry; the swap is undone before decoding.
        BYTE b = (i == 0 && dir[0] == 0x05) ? DDEM : dir[i];
        WORD c = sfn_char(b);
        if ((nt & NT_LOWER_BODY) && c >= 'A' && c <= 'Z') {
            c = (WORD)(c + 0x20);
        }
        out[n++] = c;
    }
    if (dir[8] != ' ') {
        out[n++] = '.';
        for (UINT i = 8; i < 11 && dir[i] != ' '; i++) {
            WORD c = sfn_char(dir[i]);
            if ((nt & NT_LOWER_EXT) && c >= 'A' && c <= 'Z') {
                c = (WORD)(c + 0x20);
            }
            out[n++] = c;
        }
    }
    return n;
}

bool sfn_legal(WORD c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // The lower bound also keeps 0 away from strchr, which would find the string's terminator and
    // report a match.
    return c < 0x80 && c > 0x20 && strchr("!#$%&'()-@^_`{}~", (char)c) != nullptr;
}

// A parsed path component: the long form in fs->namebuf[0..len), the short
// form in sfn and what the entry needs.
struct Name {
    UINT len;
    BYTE sfn[11];
    BYTE flags;
};

// Copies u[from, to) into sfn[pos, end) as short-name characters: upper
// case, illegal ones as '_', blanks (and dots in the body) left out. Sets
// NS_LOSS in *flags where the long name does not survive, and *lower when a
// lower-case letter was seen. Returns the position after the last one.
static UINT sfn_part(const WORD *u, UINT from, UINT to, bool drop_dots, BYTE *sfn, UINT pos, UINT end,
                     BYTE *flags, bool *lower) {
    for (UINT k = from; k < to; k++) {
        WORD c = u[k];
        if (c == ' ' || (drop_dots && c == '.')) {
            *flags |= NS_LOSS;
            continue;
        }
        if (pos >= end) {
            *flags |= NS_LOSS;
            break;
        }
        if (c >= 'a' && c <= 'z') {
            *lower = true;
            c = (WORD)(c - 0x20);
        }
        if (!sfn_legal(c)) {
            *flags |= NS_LOSS;
            c = '_';
        }
        sfn[pos++] = (BYTE)c;
    }
    return pos;
}

// Parses the component at *path (advancing past it and any following
// slashes) into nm. FR_INVALID_NAME for names that cannot exist.
FRESULT create_name(FATFS *fs, const char **path, Name *nm) {
    const char *p = *path;
    WORD *u = fs->namebuf;
    UINT n = 0;
    while (*p && *p != '/') {
        DWORD c = utf8_next(&p);
        if (c == NONE || c < 0x20 || (c < 0x80 && strchr("\"*:<>?\\|", (int)c))) {
            return FR_INVALID_NAME;
        }
        if (c >= 0x10000) {
            if (n + 2 > FF_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            c -= 0x10000;
            // Characters above 0xFFFF take two units: 0x1F600 less 0x10000 is 0xF600, which splits
            // into 0x3D and 0x200 and gives D83D DE00.
            u[n++] = (WORD)(0xD800 + (c >> 10));
            u[n++] = (WORD)(0xDC00 + (c & 0x3FF));
        } else {
            if (n + 1 > FF_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            u[n++] = (WORD)c;
        }
    }
    while (*p == '/') {
        p++;
    }
    *path = p;
    nm->flags = *p ? 0 : NS_LAST;
    memset(nm->sfn, ' ', 11);
    if ((n == 1 && u[0] == '.') || (n == 2 && u[0] == '.' && u[1] == '.')) {
        nm->sfn[0] = '.';
        if (n == 2) {
            nm->sfn[1] = '.';
        }
        nm->len = n;
        nm->flags |= NS_DOT;
        return FR_OK;
    }
    // Trailing dots and blanks do not count, so such spellings reach the same file. A name made of
    // nothing else is invalid.
    while (n > 0 && (u[n - 1] == ' ' || u[n - 1] == '.')) {
        n--;
    }
    if (n == 0) {
        return FR_INVALID_NAME;
    }
    nm->len = n;
    u[n] = 0;

    // The short form.
    UINT i = 0;
    BYTE flags = 0;
    while (i < n && (u[i] == ' ' || u[i] == '.')) {
        i++;
        flags |= NS_LOSS;
    }
    UINT dot = n;
    // The last dot separates the extension. Without one dot stays n, and the second sfn_part call
    // gets an empty range and leaves the extension blank.
    for (UINT k = n; k > i; k--) {
        if (u[k - 1] == '.') {
            dot = k - 1;
            break;
        }
    }
    bool lower = false;
    // Two traces: readme.txt becomes README.TXT with only NS_LFN set, since case is its sole
    // change. Read me.txt also becomes README.TXT, but the dropped blank sets NS_LOSS, and
    // dir_register will first try README~1.TXT.
    UINT b = sfn_part(u, i, dot, true, nm->sfn, 0, 8, &flags, &lower);
    UINT e = sfn_part(u, dot + 1, n, false, nm->sfn, 8, 11, &flags, &lower);
    if (b == 0) {
        flags |= NS_LOSS;
        if (e == 8) {
            nm->sfn[0] = '_';
        } else {
            // A name that is all extension: the extension becomes the body.
            memcpy(nm->sfn, nm->sfn + 8, 3);
            memset(nm->sfn + 3, ' ', 8);
            nm->sfn[0] = nm->sfn[0] == ' ' ? '_' : nm->sfn[0];
        }
    }
    if ((flags & NS_LOSS) || lower) {
        flags |= NS_LFN;
    }
    nm->flags |= flags;
    return FR_OK;
}

// Reads forward from dp's position to the next item: dp ends at its short
// entry (blk_ofs at its first long-name entry) and *lfn_len is the length
// of its long name in fs->lfnbuf (0: none or a damaged one). Volume labels
// are returned only when labels is set, and then nothing else is.
// FR_NO_FILE at the end of the directory.
FRESULT dir_read(FF_DIR *dp, bool labels, UINT *lfn_len) {
    FATFS *fs = dp->fs;
    UINT expect = 0, len = 0;   // next long-name entry expected, and the name's length
    BYTE sum = 0;
    bool in_lfn = false;
    DWORD first = dp->dptr;
    for (;;) {
        BYTE *ent;
        FRESULT res = dir_entry(dp, &ent);
        if (res != FR_OK) {
            return res;
        }
        BYTE b0 = ent[DIR_Name];
        if (b0 == 0) {
            return FR_NO_FILE;
        }
        BYTE attr = ent[DIR_Attr] & 0x3F;
        if (b0 == DDEM) {
            in_lfn = false;
        } else if (attr == AM_LFN) {
            BYTE ord = ent[LDIR_Ord];
            UINT k = ord & 0x3F;
            bool ok = k >= 1 && k <= 20;
            // A long name is stored back to front. The entry with LLEF comes first and fixes the
            // count, the checksum and the largest possible length; each later one must have the
            // next lower number and the same checksum, or the long name is dropped.
            if (ok && (ord & LLEF)) {
                in_lfn = true;
                first = dp->dptr;
                sum = ent[LDIR_Chksum];
                len = k * 13;
                expect = k;
            } else if (!(ok && in_lfn && k == expect && ent[LDIR_Chksum] == sum)) {
                in_lfn = false;
            }
            if (in_lfn) {
                bool last = (ord & LLEF) != 0;
                for (UINT j = 0; j < 13; j++) {
                    WORD c = ld16(ent + LFN_OFS[j]);
                    UINT idx = (k - 1) * 13 + j;
                    // The first 0 in the last part ends the name. For 15 characters k is 2 and len
                    // starts at 26; the 0 at j = 2 gives 13 + 2 = 15. A multiple of 13 has no 0
                    // and keeps k * 13.
                    if (last && c == 0 && idx < len) {
                        len = idx;
                    }
                    if (idx < len) {
                        // A 0 in an earlier part contradicts the length found, and 20 entries
                        // could describe 260 units; both are treated as damage. The second test
                        // bounds the index into lfnbuf.
                        if (c == 0 || idx >= FF_MAX_LFN) {
                            in_lfn = false;
                            break;
                        }
                        fs->lfnbuf[idx] = c;
                    }
                }
                expect = k - 1;
                if (in_lfn && last && len == 0) {
                    in_lfn = false;
                }
            }
        } else {
            // A label has AM_VOL without AM_DIR. Passing over an unwanted item also drops the long
            // name gathered so far, which can only belong to the entry directly behind it.
            bool is_label = (attr & AM_VOL) != 0 && !(attr & AM_DIR);
            if (is_label == labels) {
                *lfn_len = (in_lfn && expect == 0 && sum == sfn_sum(ent)) ? len : 0;
                // dir_remove deletes from blk_ofs onward, so long-name entries are included only
                // when they belong to this short entry.
                dp->blk_ofs = *lfn_len ? first : dp->dptr;
                return FR_OK;
            }
            in_lfn = false;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

bool same_lfn(FATFS *fs, UINT n, UINT m) {
    if (n != m) {
        return false;
    }
    for (UINT i = 0; i < n; i++) {
        if (upcase(fs->lfnbuf[i]) != upcase(fs->namebuf[i])) {
            return false;
        }
    }
    return true;
}

// Finds nm in the directory dp->sclust; dp is left at its short entry.
FRESULT dir_find(FF_DIR *dp, const Name *nm) {
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    // An entry matches by its long name or by its 11 short bytes. The second test is skipped with
    // NS_LOSS, because the altered form could hit another file: Read me.txt must not find
    // README.TXT. A typed alias such as README~1.TXT has no loss and matches directly.
    for (;;) {
        UINT lfn_len;
        res = dir_read(dp, false, &lfn_len);
        if (res != FR_OK) {
            return res;
        }
        BYTE *ent;
        res = dir_entry(dp, &ent);
        if (res != FR_OK) {
            return res;
        }
        if (nm->flags & NS_DOT) {
            if (memcmp(ent, nm->sfn, 11) == 0) {
                return FR_OK;
            }
        } else if ((lfn_len && same_lfn(dp->fs, lfn_len, nm->len)) ||
                   (!(nm->flags & NS_LOSS) && memcmp(ent, nm->sfn, 11) == 0)) {
            return FR_OK;
        } else if (!lfn_len && (nm->flags & NS_LOSS) && nm->len <= 12) {
            // A short name only, holding characters the engine would not
            // put in one: compare it as it reads.
            UINT n = sfn_to_utf16(ent, dp->fs->lfnbuf, false);
            if (same_lfn(dp->fs, n, nm->len)) {
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Whether a short entry with this 11-byte name exists in the directory.
FRESULT sfn_taken(FF_DIR *dp, const BYTE *sfn, bool *taken) {
    *taken = false;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        BYTE *ent;
        res = dir_entry(dp, &ent);
        if (res != FR_OK || ent[0] == 0) {
            break;
        }
        if (ent[0] != DDEM && (ent[DIR_Attr] & 0x3F) != AM_LFN && memcmp(ent, sfn, 11) == 0) {
            *taken = true;
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE || res == FR_OK ? FR_OK : res;
}

// Puts "~n" into the short name base, shortening the body to make room.
void make_alias(BYTE *out, const BYTE *base, DWORD n) {
    char digits[8];
    UINT nd = 0;
    do {
        digits[nd++] = (char)('0' + n % 10);
        n /= 10;
    } while (n && nd < 7);
    memcpy(out, base, 11);
    UINT body = 0;
    while (body < 8 && base[body] != ' ') {
        body++;
    }
    // The body gives way so that body, tilde and digits fit in 8. README with 1 needs 6 + 1 + 1 =
    // 8 and stays whole; with 12345 it would need 12, so 8 - 1 - 5 = 2 letters remain: RE~12345.
    UINT keep = body + 1 + nd > 8 ? 8 - 1 - nd : body;
    UINT i = keep;
    out[i++] = '~';
    while (nd) {
        out[i++] = (BYTE)digits[--nd];
    }
    while (i < 8) {
        out[i++] = ' ';
    }
}

// Finds nent free consecutive entries (growing the directory when needed)
// and leaves dp at the first.
FRESULT dir_alloc(FF_DIR *dp, UINT nent) {
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    UINT count = 0;
    DWORD first = 0;
    bool past_end = false;
    for (;;) {
        BYTE *ent;
        res = dir_entry(dp, &ent);
        if (res != FR_OK) {
            return res;
        }
        // The first entry with a 0 byte ends the directory, so those behind it count as free
        // whatever they contain.
        if (ent[0] == 0) {
            past_end = true;
        }
        // The entries must be adjacent, because a long name and its short entry are read as one
        // run; a used entry restarts the count.
        if (past_end || ent[0] == DDEM) {
            if (count == 0) {
                first = dp->dptr;
            }
            if (++count == nent) {
                return dir_sdi(dp, first);
            }
        } else {
            count = 0;
        }
        res = dir_next(dp, true);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Makes an entry for nm in the directory dp->sclust (which must not hold
// the name yet). dp is left at the new short entry.
FRESULT dir_register(FF_DIR *dp, Name *nm, BYTE attr, DWORD clust, const BYTE *copy_from) {
    FATFS *fs = dp->fs;
    FRESULT res;
    if (nm->flags & NS_LOSS) {
        BYTE base[11];
        memcpy(base, nm->sfn, 11);
        // Tails 1 to 4 are tried in order, then numbers from 5 to 999994 derived from a hash of
        // the long name. Scattering them saves tries among similar names, each of which may scan
        // the whole directory. Six digits and the tilde still leave one letter of the body.
        DWORD h = 0;
        for (UINT i = 0; i < nm->len; i++) {
            h = h * 31 + fs->namebuf[i];
        }
        bool done = false;
        for (DWORD attempt = 1; attempt <= 200 && !done; attempt++) {
            DWORD n = attempt <= 4 ? attempt : 5 + (h + attempt * 7919u) % 999990u;
            make_alias(nm->sfn, base, n);
            bool taken;
            res = sfn_taken(dp, nm->sfn, &taken);
            if (res != FR_OK) {
                return res;
            }
            done = !taken;
        }
        if (!done) {
            return FR_DENIED;
        }
    }
    // An entry holds 13 units, so 15 characters need (15 + 12) / 13 = 2 long-name entries; the
    // short entry adds one more.
    UINT nlfn = (nm->flags & NS_LFN) ? (nm->len + 12) / 13 : 0;
    res = dir_alloc(dp, nlfn + 1);
    if (res != FR_OK) {
        return res;
    }
    DWORD first = dp->dptr;
    // Taken after the alias is settled, since the checksum must cover the short name that is
    // finally stored.
    BYTE sum = sfn_sum(nm->sfn);
    for (UINT k = nlfn; k >= 1; k--) {
        BYTE *ent;
        res = dir_entry(dp, &ent);
        if (res != FR_OK) {
            return res;
        }
        memset(ent, 0, SZDIRE);
        ent[LDIR_Ord] = (BYTE)(k | (k == nlfn ? LLEF : 0));
        ent[LDIR_Attr] = AM_LFN;
        ent[LDIR_Type] = 0;
        ent[LDIR_Chksum] = sum;
        st16(ent + LDIR_FstClusLO, 0);
        for (UINT j = 0; j < 13; j++) {
            UINT idx = (k - 1) * 13 + j;
            // The name is followed by one 0 and then 0xFFFF as filling; a name that ends exactly
            // with an entry gets neither.
            WORD c = idx < nm->len ? fs->namebuf[idx] : (idx == nm->len ? 0 : 0xFFFF);
            st16(ent + LFN_OFS[j], c);
        }
        fs->wflag = 1;
        res = dir_next(dp, false);
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    BYTE *ent;
    res = dir_entry(dp, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (copy_from) {
        // A rename keeps attributes, times, start cluster and size of the old entry; the first 11
        // bytes, the name, are written below.
        memcpy(ent + 11, copy_from, SZDIRE - 11);
    } else {
        memset(ent, 0, SZDIRE);
        DWORD t = fattime(fs);
        ent[DIR_Attr] = attr;
        // One 32-bit store fills the time field and the date field behind it, because t has the
        // date in its upper half.
        st32(ent + DIR_CrtTime, t);
        st32(ent + DIR_WrtTime, t);
        st16(ent + DIR_LstAccDate, (WORD)(t >> 16));
        st_clust(fs, ent, clust);
    }
    memcpy(ent, nm->sfn, 11);
    // Lower case is kept in the long name, so the case bits, possibly copied from another entry,
    // are cleared.
    ent[DIR_NTres] = 0;
    fs->wflag = 1;
    dp->blk_ofs = first;
    return FR_OK;
}

// Deletes the item dp points at (its long-name entries and short entry).
FRESULT dir_remove(FF_DIR *dp) {
    // Saved before dir_sdi overwrites it. Deletion runs from blk_ofs up to and including this
    // offset, so dp must come from a search or a registration that set both.
    DWORD end = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        BYTE *ent;
        res = dir_entry(dp, &ent);
        if (res != FR_OK) {
            break;
        }
        ent[0] = DDEM;
        dp->fs->wflag = 1;
        if (dp->dptr >= end) {
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// ---- paths ----

struct Lookup {
    FF_DIR d;   // the directory searched last; at the found entry on FR_OK without self
    Name nm;    // the last component
    bool self;  // the path names the directory d.sclust itself (no entry of its own)
};

// The start cluster of the parent of directory c (not the root).
FRESULT parent_of(FATFS *fs, DWORD c, DWORD *parent) {
    // A directory records its parent only in its own .. entry, so c itself is searched. A missing
    // entry is damage and not a missing file, hence FR_INT_ERR.
    FF_DIR d = {};
    d.fs = fs;
    d.sclust = c;
    Name dotdot;
    memset(dotdot.sfn, ' ', 11);
    dotdot.sfn[0] = dotdot.sfn[1] = '.';
    dotdot.flags = NS_DOT;
    dotdot.len = 2;
    FRESULT res = dir_find(&d, &dotdot);
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    BYTE *ent;
    res = dir_entry(&d, &ent);
    if (res != FR_OK) {
        return res;
    }
    DWORD p = dir_key(fs, ld_clust(fs, ent));
    if (p != 0 && !clst_ok(fs, p)) {
        return FR_INT_ERR;
    }
    *parent = p;
    return FR_OK;
}

// Callers rely on three results. FR_OK with self set means a directory without an entry at hand;
// FR_OK without self leaves d at the entry; FR_NO_FILE means that only the last name is missing
// and d.sclust is the place to create it. That name stays in fs->namebuf for dir_register, so no
// other path may be parsed in between.
FRESULT follow_path(FATFS *fs, const char *path, Lookup *lk) {
    memset(lk, 0, sizeof *lk);
    lk->d.fs = fs;
    lk->d.id = fs->id;
    if (*path == '/') {
        lk->d.sclust = 0;
        while (*path == '/') {
            path++;
        }
    } else {
        lk->d.sclust = fs->cdir;
    }
    if (*path == 0) {
        lk->self = true;
        return dir_sdi(&lk->d, 0);
    }
    for (;;) {
        FRESULT res = create_name(fs, &path, &lk->nm);
        if (res != FR_OK) {
            return res;
        }
        bool last = (lk->nm.flags & NS_LAST) != 0;
        if (lk->nm.flags & NS_DOT) {
            // The root has no parent entry, so .. stays in the root; a single dot changes nothing.
            if (lk->nm.len == 2 && lk->d.sclust != 0) {
                res = parent_of(fs, lk->d.sclust, &lk->d.sclust);
                if (res != FR_OK) {
                    return res;
                }
            }
            if (last) {
                lk->self = true;
                return dir_sdi(&lk->d, 0);
            }
            continue;
        }
        res = dir_find(&lk->d, &lk->nm);
        if (res == FR_NO_FILE) {
            // Only a missing last name may lead to creation; a missing directory on the way is
            // FR_NO_PATH.
            return last ? FR_NO_FILE : FR_NO_PATH;
        }
        if (res != FR_OK || last) {
            return res;
        }
        BYTE *ent;
        res = dir_entry(&lk->d, &ent);
        if (res != FR_OK) {
            return res;
        }
        if (!(ent[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        DWORD c = dir_key(fs, ld_clust(fs, ent));
        if (c != 0 && !clst_ok(fs, c)) {
            return FR_INT_ERR;
        }
        lk->d.sclust = c;
    }
}

void get_fileinfo(FF_DIR *dp, const BYTE *ent, UINT lfn_len, FILINFO *fno) {
    FATFS *fs = dp->fs;
    WORD tmp[13];
    UINT n = sfn_to_utf16(ent, tmp, false);
    // Twelve characters can exceed 12 bytes, because a decoded accented letter takes more than one
    // in UTF-8. The fallback keeps one byte per character, with ? for those above ASCII.
    if (utf16_to_utf8(tmp, n, fno->altname, 12) == NONE) {
        for (UINT i = 0; i < n; i++) {
            fno->altname[i] = tmp[i] < 0x80 ? (char)tmp[i] : '?';
        }
        fno->altname[n] = 0;
    }
    // Reads lfnbuf, so it must run before another dir_read replaces the long name. Without a
    // fitting long name the short one is used, this time with its lower-case bits.
    if (lfn_len == 0 || utf16_to_utf8(fs->lfnbuf, lfn_len, fno->fname, sizeof fno->fname - 1) == NONE) {
        n = sfn_to_utf16(ent, tmp, true);
        utf16_to_utf8(tmp, n, fno->fname, sizeof fno->fname - 1);
    }
    fno->fattrib = ent[DIR_Attr] & 0x3F;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(ent + DIR_FileSize);
    fno->ftime = ld16(ent + DIR_WrtTime);
    fno->fdate = ld16(ent + DIR_WrtDate);
}

FRESULT check_fs(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    if (fs->fs_type == 0) {
        return FR_NOT_ENABLED;
    }
    return FR_OK;
}

}  // namespace

// ---- mounting ----

namespace {

// Partition tables carry the 0xAA55 signature too, so the first byte must also be a jump and the
// sector size must match. This tells a bare volume from a partitioned disk.
bool looks_like_boot(const BYTE *b) {
    return ld16(b + 510) == 0xAA55 && (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) &&
           ld16(b + 11) == FF_SS;
}

bool looks_like_mbr(const BYTE *b) {
    if (ld16(b + 510) != 0xAA55) {
        return false;
    }
    for (UINT i = 0; i < 4; i++) {
        BYTE boot = b[446 + 16 * i];
        if (boot != 0 && boot != 0x80) {
            return false;
        }
    }
    return true;
}

// Where the volume lies: from the partition table in sector 0 or the whole
// disk. *limit = its size in sectors when known (0 = unknown).
FRESULT locate_volume(FATFS *fs, bool need_boot, LBA_t *base, LBA_t *limit) {
    LBA_t disk_count = 0;
    if (dio_ioctl(fs, GET_SECTOR_COUNT, &disk_count) != RES_OK) {
        disk_count = 0;
    }
    FRESULT res = move_window(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    UINT entry;
    // Partition 0 means automatic: a boot sector in sector 0 makes the whole disk the volume,
    // otherwise the first table entry is used. With need_boot false, as for formatting, the whole
    // disk is taken.
    if (fs->part == 0) {
        if (!need_boot || looks_like_boot(fs->win)) {
            *base = 0;
            *limit = disk_count;
            return FR_OK;
        }
        entry = 0;
    } else if (fs->part <= 4) {
        entry = fs->part - 1;
    } else {
        return FR_INVALID_PARAMETER;
    }
    if (!looks_like_mbr(fs->win)) {
        return FR_NO_FILESYSTEM;
    }
    const BYTE *pe = fs->win + 446 + 16 * entry;
    LBA_t start = ld32(pe + 8), size = ld32(pe + 12);
    // Type 0 is an unused entry. The size is compared with disk_count - start because start + size
    // could wrap around.
    if (pe[4] == 0 || start == 0 || size == 0 ||
        (disk_count && (start >= disk_count || size > disk_count - start))) {
        return FR_NO_FILESYSTEM;
    }
    *base = start;
    *limit = size;
    return FR_OK;
}

bool pow2(DWORD v) { return v && !(v & (v - 1)); }

}  // namespace

FRESULT f_mount(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    // The type stays 0 until the last step, so a mount that fails leaves the object unmounted. The
    // caller must have set drv, io and part, which are read here but not written.
    fs->fs_type = 0;
    fs->winsect = NONE;
    fs->wflag = 0;
    if (dio_init(fs) & STA_NOINIT) {
        return FR_NOT_READY;
    }
    WORD ss = FF_SS;
    if (dio_ioctl(fs, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    LBA_t base = 0, limit = 0;
    FRESULT res = locate_volume(fs, true, &base, &limit);
    if (res != FR_OK) {
        return res;
    }
    res = move_window(fs, base);
    if (res != FR_OK) {
        return res;
    }
    const BYTE *b = fs->win;
    if (!looks_like_boot(b)) {
        return FR_NO_FILESYSTEM;
    }
    DWORD csize = b[13];
    DWORD rsvd = ld16(b + 14);
    DWORD nfats = b[16];
    DWORD nroot = ld16(b + 17);
    DWORD tot = ld16(b + 19);
    if (tot == 0) {
        tot = ld32(b + 32);
    }
    DWORD fatsz = ld16(b + 22);
    // FAT32 leaves the 16-bit FAT size at 0. This is only a claim about the type, checked against
    // the cluster count below.
    bool fat32_bpb = fatsz == 0;
    if (fat32_bpb) {
        fatsz = ld32(b + 36);
    }
    // The FAT needs at least the boot sector in front of it, and the root entries must fill whole
    // sectors. FAT32 has no fixed root, while the other types need one.
    if (!pow2(csize) || rsvd == 0 || (nfats != 1 && nfats != 2) || tot == 0 || fatsz == 0 ||
        nroot % (FF_SS / SZDIRE) != 0 || (fat32_bpb && nroot != 0) || (!fat32_bpb && nroot == 0)) {
        return FR_NO_FILESYSTEM;
    }
    if ((limit && tot > limit) || fatsz > tot) {
        return FR_NO_FILESYSTEM;
    }
    DWORD rootsecs = nroot * SZDIRE / FF_SS;
    // Computed in 64 bits, because twice a 32-bit FAT size from the disk could wrap and pass the
    // comparison.
    uint64_t sysect = (uint64_t)rsvd + (uint64_t)nfats * fatsz + rootsecs;
    if (sysect >= tot) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (DWORD)((tot - sysect) / csize);
    // The upper limit keeps n_fatent at or below 0x0FFFFFF7, so the bad-cluster mark fails clst_ok
    // even on the largest volume.
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the type; a boot sector whose layout says otherwise is
    // refused in the next step.
    BYTE type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    if ((type == FS_FAT32) != fat32_bpb) {
        return FR_NO_FILESYSTEM;
    }
    // Bytes for nclst + 2 entries of 1.5, 2 or 4 bytes. For FAT12 with 2009 clusters that is (2011
    // * 3 + 1) / 2 = 3017 bytes, or 6 sectors of 512. Refusing a shorter FAT ensures that a number
    // passing clst_ok has its entry inside the FAT.
    uint64_t need = type == FS_FAT12 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2
                    : type == FS_FAT16 ? (uint64_t)(nclst + 2) * 2
                                       : (uint64_t)(nclst + 2) * 4;
    if ((need + FF_SS - 1) / FF_SS > fatsz) {
        return FR_NO_FILESYSTEM;
    }
    DWORD root_clst = 0;
    WORD extflags = 0;
    DWORD fsi = 0;
    if (type == FS_FAT32) {
        if (ld16(b + 42) != 0) {
            return FR_NO_FILESYSTEM;
        }
        root_clst = ld32(b + 44);
        if (root_clst < 2 || root_clst >= nclst + 2) {
            return FR_NO_FILESYSTEM;
        }
        extflags = ld16(b + 40);
        fsi = ld16(b + 48);
    }
    // The boot-sector fields needed from here on are in locals, because the FSInfo read below
    // replaces the window that b points into.
    fs->fs_type = 0;
    fs->csize = (WORD)csize;
    fs->n_fats = (BYTE)nfats;
    fs->n_rootdir = (WORD)nroot;
    fs->n_fatent = nclst + 2;
    fs->fsize = fatsz;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + rsvd;
    if ((extflags & 0x80) && (extflags & 0x0F) < nfats) {
        // Mirroring off: only the active FAT is used and kept.
        fs->fatbase += (extflags & 0x0F) * fatsz;
        fs->n_fats = 1;
    }
    // Holds a cluster number on FAT32 but a sector number on FAT12/16. The sector is computed with
    // nfats from the disk, since n_fats may have been reduced while the unused copy still takes up
    // room.
    fs->dirbase = type == FS_FAT32 ? root_clst : base + rsvd + nfats * fatsz;
    fs->database = base + (LBA_t)sysect;
    fs->last_clst = fs->free_clst = NONE;
    // Starts as having no usable FSInfo, which is revoked when all three signatures match. The
    // counts are only hints, so values out of range are ignored and a failed read does not stop
    // the mount.
    fs->fsi_flag = 0x80;
    fs->fsi_sect = 0;
    fs->cdir = 0;
    if (type == FS_FAT32 && fsi >= 1 && fsi < rsvd) {
        fs->fsi_sect = base + fsi;
        if (move_window(fs, fs->fsi_sect) == FR_OK && ld32(fs->win) == 0x41615252 &&
            ld32(fs->win + 484) == 0x61417272 && ld32(fs->win + 508) == 0xAA550000) {
            fs->fsi_flag = 0;
            DWORD fc = ld32(fs->win + 488), nx = ld32(fs->win + 492);
            if (fc <= nclst) {
                fs->free_clst = fc;
            }
            if (nx >= 2 && nx < nclst + 2) {
                fs->last_clst = nx;
            }
        }
    }
    if (++mount_counter == 0) {
        ++mount_counter;  // 0 never names a mount
    }
    fs->id = mount_counter;
    fs->fs_type = type;
    return FR_OK;
}

// Writes nothing: a dirty window is discarded, so files must be closed or synced first. Handles
// still open are refused afterwards.
void f_unmount(FATFS *fs) {
    if (fs) {
        fs->fs_type = 0;
        fs->winsect = NONE;
        fs->wflag = 0;
    }
}

// Later accesses read the disk again, and the free count has to be counted anew. Unsaved window
// data is dropped. The mount id stays, so open files remain valid, but their own sector buffers
// are not refreshed.
void f_forget_caches(FATFS *fs) {
    fs->winsect = NONE;
    fs->wflag = 0;
    fs->free_clst = NONE;
    fs->last_clst = NONE;
    fs->fsi_flag &= (BYTE)~0x01;
}

// ---- files ----

namespace {

// The id test rejects a file opened before the volume was mounted again, since its cluster numbers
// may belong to other data by now.
FRESULT validate(const FIL *fp) {
    if (!fp || !fp->fs || fp->fs->fs_type == 0 || fp->id != fp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

FRESULT flush_buf(FIL *fp) {
    if (fp->flag & FA_DIRTY) {
        FRESULT res = disk_write_s(fp->fs, fp->buf, fp->sect, 1);
        if (res != FR_OK) {
            return res;
        }
        fp->flag &= (BYTE)~FA_DIRTY;
    }
    return FR_OK;
}

// The cluster of the link map for cluster index idx of the file, or 0.
DWORD map_lookup(const FIL *fp, DWORD idx) {
    // The map is a list of pairs, run length and first cluster, ended by a 0. With 3, 10, 2, 40, 0
    // and idx 4, the first run leaves 4 - 3 = 1 and the second gives 40 + 1 = 41.
    const DWORD *m = fp->cltbl;
    for (UINT i = 0; m[i] != 0; i += 2) {
        if (idx < m[i]) {
            return m[i + 1] + idx;
        }
        idx -= m[i];
    }
    return 0;
}

// At a cluster boundary: the cluster holding byte fptr, allocated when
// alloc is set and the chain ends. *out = 0: the volume is full.
FRESULT enter_cluster(FIL *fp, bool alloc, DWORD *out) {
    FATFS *fs = fp->fs;
    DWORD c;
    FRESULT res;
    if (fp->fptr / bytes_per_clst(fs) >= fs->n_fatent - 2) {
        return FR_INT_ERR;  // longer than the volume: a damaged entry or chain
    }
    if (fp->cltbl) {
        c = map_lookup(fp, fp->fptr / bytes_per_clst(fs));
    } else if (fp->fptr == 0) {
        c = fp->sclust;
        if (c == 0 && alloc) {
            res = create_chain(fs, 0, &c);
            if (res != FR_OK) {
                return res;
            }
            fp->sclust = c;
            fp->flag |= FA_MODIFIED;
        }
    } else {
        res = next_cluster(fs, fp->clust, &c);
        if (res != FR_OK) {
            return res;
        }
        if (c == 0 && alloc) {
            res = create_chain(fs, fp->clust, &c);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    if (c == 0) {
        if (!alloc) {
            return FR_INT_ERR;  // the chain is shorter than the file
        }
    } else if (!clst_ok(fs, c)) {
        return FR_INT_ERR;
    }
    *out = c;
    return FR_OK;
}

// Damage and disk errors are latched, so later reads, writes and seeks return the same error
// instead of working from a doubtful position. Write protection, for one, is not latched and may
// be retried.
FRESULT fail(FIL *fp, FRESULT res) {
    if (res == FR_INT_ERR || res == FR_DISK_ERR) {
        fp->err = res;
    }
    return res;
}

const BYTE zeros[FF_SS] = {};

}  // namespace

FRESULT f_open(FATFS *fs, FIL *fp, const char *path, BYTE mode) {
    if (!fp || !path) {
        return FR_INVALID_OBJECT;
    }
    // Cleared first, so that validate refuses the file after a failed open.
    fp->fs = nullptr;
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
    bool creating = (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) != 0;
    if (creating || (mode & FA_WRITE)) {
        res = check_writable(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    Lookup lk;
    res = follow_path(fs, path, &lk);
    if (res == FR_OK && lk.self) {
        return FR_DENIED;
    }
    BYTE flag = mode & (FA_READ | FA_WRITE);
    if (creating) {
        if (res == FR_NO_FILE) {
            res = dir_register(&lk.d, &lk.nm, AM_ARC, 0, nullptr);
            if (res != FR_OK) {
                return res;
            }
            flag |= FA_MODIFIED;
        } else if (res != FR_OK) {
            return res;
        } else {
            if (mode & FA_CREATE_NEW) {
                return FR_EXIST;
            }
            BYTE *ent;
            res = dir_entry(&lk.d, &ent);
            if (res != FR_OK) {
                return res;
            }
            if (ent[DIR_Attr] & (AM_DIR | AM_RDO)) {
                return FR_DENIED;
            }
            if (mode & FA_CREATE_ALWAYS) {
                DWORD cl = ld_clust(fs, ent);
                DWORD t = fattime(fs);
                // The entry is emptied before its chain is freed, so it does not lead to free
                // clusters. The old start cluster had to be saved first.
                st_clust(fs, ent, 0);
                st32(ent + DIR_FileSize, 0);
                st32(ent + DIR_WrtTime, t);
                ent[DIR_Attr] |= AM_ARC;
                fs->wflag = 1;
                if (clst_ok(fs, cl)) {
                    // Freeing works through the same window, so the sector of the entry is
                    // remembered and loaded again afterwards.
                    LBA_t keep = lk.d.sect;
                    res = remove_chain(fs, cl, 0);
                    // A damaged chain is freed as far as it goes; what is left is lost space only.
                    if (res != FR_OK && res != FR_INT_ERR) {
                        return res;
                    }
                    res = move_window(fs, keep);
                    if (res != FR_OK) {
                        return res;
                    }
                }
            }
        }
    } else {
        if (res != FR_OK) {
            return res;
        }
    }
    BYTE *ent;
    res = dir_entry(&lk.d, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (ent[DIR_Attr] & AM_DIR) {
        return FR_DENIED;
    }
    if ((mode & FA_WRITE) && (ent[DIR_Attr] & AM_RDO)) {
        return FR_DENIED;
    }
    DWORD sc = ld_clust(fs, ent);
    if (sc != 0 && !clst_ok(fs, sc)) {
        return FR_INT_ERR;
    }
    fp->sclust = sc;
    fp->obj_size = ld32(ent + DIR_FileSize);
    // The place of the entry is kept so that f_sync can update it without a search. It holds only
    // while the entry is neither moved nor deleted.
    fp->dir_sect = lk.d.sect;
    fp->dir_ofs = lk.d.dptr % FF_SS;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->cltbl = nullptr;
    fp->err = 0;
    fp->flag = flag;
    fp->fs = fs;
    fp->id = fs->id;
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->obj_size) {
        res = f_lseek(fp, fp->obj_size);
        if (res != FR_OK) {
            fp->fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    UINT dummy;
    if (!br) {
        br = &dummy;
    }
    *br = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->fs;
    DWORD bpc = bytes_per_clst(fs);
    BYTE *out = (BYTE *)buff;
    if (fp->fptr >= fp->obj_size) {
        return FR_OK;
    }
    if (btr > fp->obj_size - fp->fptr) {
        btr = fp->obj_size - fp->fptr;
    }
    while (btr) {
        UINT so = fp->fptr % FF_SS;
        // The next link is followed only at a cluster boundary. Inside a cluster, clust is already
        // right, set by an earlier round or by f_lseek.
        if (fp->fptr % bpc == 0) {
            DWORD c;
            res = enter_cluster(fp, false, &c);
            if (res != FR_OK) {
                return fail(fp, res);
            }
            fp->clust = c;
        }
        UINT csect = (fp->fptr % bpc) / FF_SS;
        LBA_t sect = clst2sect(fs, fp->clust) + csect;
        if (so == 0 && btr >= FF_SS) {
            // Whole sectors go straight to the caller's memory, up to the end of the cluster. With
            // 4 sectors of 512 bytes per cluster, fptr 512 and 3000 bytes wanted, n is 5, cut to
            // 3, and 1536 bytes move at once.
            UINT n = btr / FF_SS;
            if (n > fs->csize - csect) {
                n = fs->csize - csect;
            }
            // This read bypasses fp->buf, so newer data waiting there must reach the disk first if
            // its sector is in the range.
            if ((fp->flag & FA_DIRTY) && fp->sect >= sect && fp->sect < sect + n) {
                res = flush_buf(fp);
                if (res != FR_OK) {
                    return fail(fp, res);
                }
            }
            res = disk_read_s(fs, out, sect, n);
            if (res != FR_OK) {
                return fail(fp, res);
            }
            UINT k = n * FF_SS;
            out += k;
            btr -= k;
            *br += k;
            fp->fptr += k;
            continue;
        }
        if (fp->sect != sect) {
            res = flush_buf(fp);
            if (res != FR_OK) {
                return fail(fp, res);
            }
            res = disk_read_s(fs, fp->buf, sect, 1);
            if (res != FR_OK) {
                // Sector 0 holds no file data, so 0 marks the buffer as empty after a failed read.
                fp->sect = 0;
                return fail(fp, res);
            }
            fp->sect = sect;
        }
        UINT k = FF_SS - so;
        if (k > btr) {
            k = btr;
        }
        memcpy(out, fp->buf + so, k);
        out += k;
        btr -= k;
        *br += k;
        fp->fptr += k;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    UINT dummy;
    if (!bw) {
        bw = &dummy;
    }
    *bw = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->fs;
    res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    // The size field has 32 bits, so a file ends at 4 GiB - 1. A longer request is shortened,
    // which the count returned shows.
    if (btw > 0xFFFFFFFFu - fp->fptr) {
        btw = 0xFFFFFFFFu - fp->fptr;
    }
    DWORD bpc = bytes_per_clst(fs);
    const BYTE *in = (const BYTE *)buff;
    while (btw) {
        UINT so = fp->fptr % FF_SS;
        if (fp->fptr % bpc == 0) {
            DWORD c;
            res = enter_cluster(fp, true, &c);
            if (res != FR_OK) {
                return fail(fp, res);
            }
            // A full volume is not an error here: the result is FR_OK with fewer bytes written
            // than asked, and the caller must compare the two.
            if (c == 0) {
                break;  // the volume is full
            }
            fp->clust = c;
        }
        UINT csect = (fp->fptr % bpc) / FF_SS;
        LBA_t sect = clst2sect(fs, fp->clust) + csect;
        UINT k;
        if (so == 0 && btw >= FF_SS) {
            UINT n = btw / FF_SS;
            if (n > fs->csize - csect) {
                n = fs->csize - csect;
            }
            // The buffered sector is about to be replaced as a whole. Keeping it would let a later
            // flush put old data over the new, or a later read return it.
            if (fp->sect >= sect && fp->sect < sect + n) {
                fp->flag &= (BYTE)~FA_DIRTY;  // overwritten below
                fp->sect = 0;
            }
            res = disk_write_s(fs, in, sect, n);
            if (res != FR_OK) {
                return fail(fp, res);
            }
            k = n * FF_SS;
        } else {
            if (fp->sect != sect) {
                res = flush_buf(fp);
                if (res != FR_OK) {
                    return fail(fp, res);
                }
                // fptr - so is the first byte of the sector. If the file reaches past it, the old
                // contents are needed around the new bytes; otherwise the buffer is zeroed, so
                // that leftovers from another sector do not reach the disk.
                if (fp->fptr - so < fp->obj_size) {
                    res = disk_read_s(fs, fp->buf, sect, 1);
                    if (res != FR_OK) {
                        fp->sect = 0;
                        return fail(fp, res);
                    }
                } else {
                    memset(fp->buf, 0, FF_SS);
                }
                fp->sect = sect;
            }
            k = FF_SS - so;
            if (k > btw) {
                k = btw;
            }
            memcpy(fp->buf + so, in, k);
            fp->flag |= FA_DIRTY;
        }
        in += k;
        btw -= k;
        *bw += k;
        fp->fptr += k;
        if (fp->fptr > fp->obj_size) {
            fp->obj_size = fp->fptr;
        }
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    FATFS *fs = fp->fs;
    DWORD bpc = bytes_per_clst(fs);
    FSIZE_t target = ofs;
    // The move has two parts: first along the chain, no further than the end of the file, then, if
    // it is open for writing, on to target by writing zeros. Otherwise it stops at the end.
    if (ofs > fp->obj_size) {
        if (!(fp->flag & FA_WRITE)) {
            target = ofs = fp->obj_size;
        } else {
            ofs = fp->obj_size;
        }
    }
    if (ofs == 0) {
        fp->fptr = 0;
        fp->clust = 0;
    } else if (fp->cltbl) {
        DWORD c = map_lookup(fp, (ofs - 1) / bpc);
        if (!clst_ok(fs, c)) {
            return fail(fp, FR_INT_ERR);
        }
        fp->fptr = ofs;
        fp->clust = c;
    } else {
        // Looks for the cluster of byte ofs - 1, as clust means elsewhere. With 2048-byte
        // clusters, offset 2048 gives index 0, and the following read or write takes the next link
        // itself.
        DWORD idx = (ofs - 1) / bpc;
        DWORD c, steps;
        // Going forward continues from the current cluster; going back has to begin at sclust,
        // since links lead only forward.
        if (fp->fptr > 0 && idx >= (fp->fptr - 1) / bpc) {
            c = fp->clust;
            steps = idx - (fp->fptr - 1) / bpc;
        } else {
            c = fp->sclust;
            steps = idx;
        }
        if (idx >= fs->n_fatent - 2 || !clst_ok(fs, c)) {
            return fail(fp, FR_INT_ERR);
        }
        for (; steps; steps--) {
            DWORD n;
            res = next_cluster(fs, c, &n);
            if (res != FR_OK) {
                return fail(fp, res);
            }
            if (n == 0) {
                return fail(fp, FR_INT_ERR);
            }
            c = n;
        }
        fp->fptr = ofs;
        fp->clust = c;
    }
    // Beyond the end of a file open for writing: the gap is filled with zeros.
    while (fp->fptr < target) {
        FSIZE_t gap = target - fp->fptr;
        UINT chunk = FF_SS - fp->fptr % FF_SS;
        if (chunk > gap) {
            chunk = gap;
        }
        UINT bw;
        res = f_write(fp, zeros, chunk, &bw);
        if (res != FR_OK) {
            return res;
        }
        if (bw < chunk) {
            // The zeros written so far stay in the file, and fptr stands at its new end.
            return FR_DENIED;
        }
    }
    return FR_OK;
}

FRESULT f_truncate(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->fs;
    res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->fptr >= fp->obj_size) {
        return FR_OK;
    }
    // Part of the buffered sector may lie before fptr and is kept, so it is written before the
    // buffer is dropped below.
    res = flush_buf(fp);
    if (res != FR_OK) {
        return fail(fp, res);
    }
    if (fp->fptr == 0) {
        res = fp->sclust ? remove_chain(fs, fp->sclust, 0) : FR_OK;
        fp->sclust = 0;
    } else {
        DWORD n;
        // clust holds byte fptr - 1, so its successor is the first cluster no longer needed;
        // remove_chain ends the chain at clust before it frees the rest.
        res = next_cluster(fs, fp->clust, &n);
        if (res == FR_OK && n) {
            res = remove_chain(fs, n, fp->clust);
        }
    }
    fp->obj_size = fp->fptr;
    fp->flag |= FA_MODIFIED;
    fp->sect = 0;  // the buffered sector may lie in a freed cluster
    return res == FR_OK ? FR_OK : fail(fp, res);
}

FRESULT f_sync(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_OK;
    }
    FATFS *fs = fp->fs;
    // File data goes first, then size and start cluster into the directory entry, then the window,
    // FSInfo and the disk's own pending writes through sync_fs.
    res = flush_buf(fp);
    if (res != FR_OK) {
        return fail(fp, res);
    }
    if (fp->flag & FA_MODIFIED) {
        res = move_window(fs, fp->dir_sect);
        if (res != FR_OK) {
            return fail(fp, res);
        }
        BYTE *ent = fs->win + fp->dir_ofs;
        DWORD t = fattime(fs);
        ent[DIR_Attr] |= AM_ARC;
        st_clust(fs, ent, fp->sclust);
        st32(ent + DIR_FileSize, fp->obj_size);
        st32(ent + DIR_WrtTime, t);
        st16(ent + DIR_LstAccDate, (WORD)(t >> 16));
        fs->wflag = 1;
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return sync_fs(fs);
}

FRESULT f_close(FIL *fp) {
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    // After a latched error nothing more is written and the close reports FR_OK, as the error was
    // returned when it occurred. The handle is released even if the sync fails.
    res = fp->err ? FR_OK : f_sync(fp);
    fp->fs = nullptr;
    return res;
}

FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
FSIZE_t f_size(const FIL *fp) { return fp->obj_size; }

// Builds the table that map_lookup reads, so seeking needs no FAT access. The array needs 2 *
// max_runs + 1 places, the last for the closing 0. A null map gives FR_NOT_ENOUGH_CORE but still
// sets the number of runs needed. The file keeps the pointer, so the array must live as long as it
// is used.
FRESULT f_linkmap(FIL *fp, DWORD *map, UINT max_runs, UINT *needed) {
    UINT dummy;
    if (!needed) {
        needed = &dummy;
    }
    *needed = 0;
    FRESULT res = validate(fp);
    if (res != FR_OK) {
        return res;
    }
    // Refused for writable files, since the map would not follow clusters added or freed later.
    if (fp->flag & FA_WRITE) {
        return FR_DENIED;
    }
    FATFS *fs = fp->fs;
    DWORD bpc = bytes_per_clst(fs);
    DWORD nclst = fp->obj_size / bpc + (fp->obj_size % bpc != 0);
    if (nclst > fs->n_fatent - 2) {
        return FR_INT_ERR;
    }
    UINT runs = 0;
    DWORD start = 0, len = 0, c = fp->sclust;
    for (DWORD i = 0; i < nclst; i++) {
        if (i > 0) {
            DWORD n;
            res = next_cluster(fs, c, &n);
            if (res != FR_OK) {
                return res;
            }
            if (n == 0) {
                return FR_INT_ERR;
            }
            c = n;
        } else if (!clst_ok(fs, c)) {
            return FR_INT_ERR;
        }
        // A cluster directly behind the run extends it, any other starts a new one: the chain 10,
        // 11, 12, 40, 41 becomes 3, 10, 2, 40, 0. Runs beyond max_runs are counted but not stored.
        if (len && c == start + len) {
            len++;
        } else {
            if (len) {
                if (map && runs < max_runs) {
                    map[2 * runs] = len;
                    map[2 * runs + 1] = start;
                }
                runs++;
            }
            start = c;
            len = 1;
        }
    }
    if (len) {
        if (map && runs < max_runs) {
            map[2 * runs] = len;
            map[2 * runs + 1] = start;
        }
        runs++;
    }
    *needed = runs;
    if (!map || runs > max_runs) {
        return FR_NOT_ENOUGH_CORE;
    }
    map[2 * runs] = 0;
    fp->cltbl = map;
    return FR_OK;
}

// ---- directories and names ----

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const char *path) {
    if (!dp || !path) {
        return FR_INVALID_OBJECT;
    }
    dp->fs = nullptr;
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    Lookup lk;
    res = follow_path(fs, path, &lk);
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    // With self set, d.sclust is already the directory; otherwise it is the parent, and the entry
    // found supplies the cluster.
    if (!lk.self) {
        BYTE *ent;
        res = dir_entry(&lk.d, &ent);
        if (res != FR_OK) {
            return res;
        }
        if (!(ent[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        DWORD c = dir_key(fs, ld_clust(fs, ent));
        if (c != 0 && !clst_ok(fs, c)) {
            return FR_INT_ERR;
        }
        lk.d.sclust = c;
    }
    *dp = lk.d;
    dp->id = fs->id;
    res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        dp->fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    if (!dp || !dp->fs || dp->fs->fs_type == 0 || dp->id != dp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    if (!fno) {
        return dir_sdi(dp, 0);  // rewind
    }
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    // sect = 0 means the end was reached, as sector 0 holds no directory. Further calls return
    // FR_OK with an empty fname, the caller's sign to stop, until a rewind sets sect again.
    if (dp->sect == 0) {
        return FR_OK;
    }
    for (;;) {
        UINT lfn_len;
        FRESULT res = dir_read(dp, false, &lfn_len);
        if (res == FR_NO_FILE) {
            dp->sect = 0;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        BYTE *ent;
        res = dir_entry(dp, &ent);
        if (res != FR_OK) {
            return res;
        }
        bool dot = ent[0] == '.';
        if (!dot) {
            // Must come before dir_next, which may load another sector, while ent still points
            // into the window.
            get_fileinfo(dp, ent, lfn_len, fno);
        }
        // Advancing now lets the next call begin behind this item. Reaching the end is only noted,
        // because the item in fno still has to be returned.
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) {
            dp->sect = 0;
        } else if (res != FR_OK) {
            return res;
        }
        if (!dot) {
            return FR_OK;
        }
        if (dp->sect == 0) {
            return FR_OK;
        }
    }
}

FRESULT f_closedir(FF_DIR *dp) {
    if (!dp || !dp->fs || dp->fs->fs_type == 0 || dp->id != dp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    dp->fs = nullptr;
    return FR_OK;
}

FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    Lookup lk;
    res = follow_path(fs, path, &lk);
    if (res != FR_OK) {
        return res;
    }
    if (lk.self) {
        return FR_INVALID_NAME;
    }
    // The long name of the entry: read the item again from its first entry.
    res = dir_sdi(&lk.d, lk.d.blk_ofs);
    if (res != FR_OK) {
        return res;
    }
    UINT lfn_len;
    res = dir_read(&lk.d, false, &lfn_len);
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    BYTE *ent;
    res = dir_entry(&lk.d, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (fno) {
        get_fileinfo(&lk.d, ent, lfn_len, fno);
    }
    return FR_OK;
}

namespace {

// Whether directory c holds anything besides "." and "..".
FRESULT dir_is_empty(FATFS *fs, DWORD c, bool *empty) {
    FF_DIR d = {};
    d.fs = fs;
    d.sclust = c;
    *empty = true;
    FRESULT res = dir_sdi(&d, 0);
    for (;;) {
        if (res != FR_OK) {
            return res;
        }
        UINT lfn_len;
        res = dir_read(&d, false, &lfn_len);
        if (res == FR_NO_FILE) {
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        BYTE *ent;
        res = dir_entry(&d, &ent);
        if (res != FR_OK) {
            return res;
        }
        // create_name does not produce short names that begin with a dot, so a leading dot
        // identifies the two fixed entries.
        if (ent[0] != '.') {
            *empty = false;
            return FR_OK;
        }
        res = dir_next(&d, false);
        if (res == FR_NO_FILE) {
            return FR_OK;
        }
    }
}

// Opens the path for a change: it must name an entry (not a directory
// itself). Returns the entry in *ent.
FRESULT find_entry_for_change(FATFS *fs, const char *path, Lookup *lk, BYTE **ent) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    res = follow_path(fs, path, lk);
    if (res != FR_OK) {
        return res;
    }
    if (lk->self) {
        return FR_INVALID_NAME;
    }
    return dir_entry(&lk->d, ent);
}

}  // namespace

FRESULT f_unlink(FATFS *fs, const char *path) {
    Lookup lk;
    BYTE *ent;
    FRESULT res = find_entry_for_change(fs, path, &lk, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (ent[DIR_Attr] & AM_RDO) {
        return FR_DENIED;
    }
    DWORD c = ld_clust(fs, ent);
    if (ent[DIR_Attr] & AM_DIR) {
        c = dir_key(fs, c);
        // The root and the current directory cannot be deleted; removing the current one would
        // leave fs->cdir pointing at a free cluster.
        if (c == 0 || !clst_ok(fs, c) || c == fs->cdir) {
            return c == fs->cdir || c == 0 ? FR_DENIED : FR_INT_ERR;
        }
        bool empty;
        res = dir_is_empty(fs, c, &empty);
        if (res != FR_OK) {
            return res;
        }
        if (!empty) {
            return FR_DENIED;
        }
    }
    // The entry goes first, so a later failure leaves unused clusters marked as taken and not an
    // entry leading to free ones. An empty file has cluster 0 and skips the freeing.
    res = dir_remove(&lk.d);
    if (res != FR_OK) {
        return res;
    }
    if (clst_ok(fs, c)) {
        res = remove_chain(fs, c, 0);
        if (res != FR_OK && res != FR_INT_ERR) {
            return res;
        }
    }
    return sync_fs(fs);
}

FRESULT f_mkdir(FATFS *fs, const char *path) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    Lookup lk;
    res = follow_path(fs, path, &lk);
    if (res == FR_OK) {
        return lk.self ? FR_INVALID_NAME : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    DWORD c;
    res = create_chain(fs, 0, &c);
    if (res != FR_OK) {
        return res;
    }
    if (c == 0) {
        return FR_DENIED;
    }
    // The cluster is fully prepared before its entry is registered, so no entry refers to a
    // directory with old contents.
    res = zero_cluster(fs, c);
    if (res == FR_OK) {
        // "." and ".." at the start of the new cluster.
        res = move_window(fs, clst2sect(fs, c));
    }
    if (res == FR_OK) {
        DWORD t = fattime(fs);
        BYTE *e = fs->win;
        memset(e, ' ', 11);
        e[0] = '.';
        e[DIR_Attr] = AM_DIR;
        st32(e + DIR_CrtTime, t);
        st32(e + DIR_WrtTime, t);
        st16(e + DIR_LstAccDate, (WORD)(t >> 16));
        st_clust(fs, e, c);
        // The second entry starts as a copy of the first; only its second dot and its cluster
        // differ. A parent of 0 stands for the root.
        memcpy(e + SZDIRE, e, SZDIRE);
        e[SZDIRE + 1] = '.';
        st_clust(fs, e + SZDIRE, lk.d.sclust);
        fs->wflag = 1;
        res = dir_register(&lk.d, &lk.nm, AM_DIR, c, nullptr);
    }
    if (res != FR_OK) {
        // Nothing refers to the new cluster when a step failed, so it is given back; the first
        // error is returned whatever the clean-up yields.
        remove_chain(fs, c, 0);
        sync_window(fs);
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new) {
    Lookup old;
    BYTE *ent;
    FRESULT res = find_entry_for_change(fs, path_old, &old, &ent);
    if (res != FR_OK) {
        return res;
    }
    BYTE saved[SZDIRE];
    // ent points into the window, which the search for the new path reuses, so the entry is copied
    // first.
    memcpy(saved, ent, SZDIRE);
    bool is_dir = (saved[DIR_Attr] & AM_DIR) != 0;
    DWORD moved = dir_key(fs, ld_clust(fs, saved));
    Lookup nw;
    res = follow_path(fs, path_new, &nw);
    bool same_entry = false;
    if (res == FR_OK) {
        if (nw.self) {
            return FR_EXIST;
        }
        // The same directory and offset mean that the new name found the old entry, as with a
        // change of case; any other hit is an existing item.
        same_entry = nw.d.sclust == old.d.sclust && nw.d.dptr == old.d.dptr;
        if (!same_entry) {
            return FR_EXIST;
        }
    } else if (res != FR_NO_FILE) {
        return res;
    }
    if (is_dir && nw.d.sclust != old.d.sclust) {
        // A directory cannot move into itself or below itself.
        DWORD c = nw.d.sclust;
        // Climbs from the target directory to the root. Meeting the moved directory on the way
        // means the move would cut it off from the tree. The depth limit ends the climb if damaged
        // parent links form a cycle.
        for (DWORD depth = 0; c != 0; depth++) {
            if (c == moved || depth >= fs->n_fatent) {
                return FR_INVALID_NAME;
            }
            res = parent_of(fs, c, &c);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    if (same_entry) {
        // A change of case only: the old entries go first, or the new short
        // name would clash with the old one.
        res = dir_remove(&old.d);
        if (res != FR_OK) {
            return res;
        }
        res = dir_register(&nw.d, &nw.nm, 0, 0, saved + 11);
        if (res != FR_OK) {
            return res;
        }
        return sync_fs(fs);
    }
    // The new entry is made before the old one is removed, so the item keeps its old name if this
    // fails, for instance in a full directory.
    res = dir_register(&nw.d, &nw.nm, 0, 0, saved + 11);
    if (res != FR_OK) {
        return res;
    }
    if (is_dir && nw.d.sclust != old.d.sclust && clst_ok(fs, moved)) {
        res = move_window(fs, clst2sect(fs, moved));
        if (res != FR_OK) {
            return res;
        }
        // The moved directory's second entry is its parent link; it must name the new parent, or
        // .. would lead to the old place.
        BYTE *dd = fs->win + SZDIRE;
        if (dd[0] == '.' && dd[1] == '.') {
            st_clust(fs, dd, nw.d.sclust);
            fs->wflag = 1;
        }
    }
    res = dir_remove(&old.d);
    if (res != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_chdir(FATFS *fs, const char *path) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    Lookup lk;
    res = follow_path(fs, path, &lk);
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    if (lk.self) {
        fs->cdir = lk.d.sclust;
        return FR_OK;
    }
    BYTE *ent;
    res = dir_entry(&lk.d, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (!(ent[DIR_Attr] & AM_DIR)) {
        return FR_NO_PATH;
    }
    DWORD c = dir_key(fs, ld_clust(fs, ent));
    if (c != 0 && !clst_ok(fs, c)) {
        return FR_INT_ERR;
    }
    fs->cdir = c;
    return FR_OK;
}

FRESULT f_getcwd(FATFS *fs, char *buff, UINT len) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    if (!buff || len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    // Built from the end of the buffer: each step finds the current
    // directory's name in its parent.
    UINT pos = len - 1;
    buff[pos] = 0;
    DWORD c = fs->cdir;
    for (DWORD depth = 0; c != 0; depth++) {
        if (depth >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        DWORD parent;
        res = parent_of(fs, c, &parent);
        if (res != FR_OK) {
            return res;
        }
        FF_DIR d = {};
        d.fs = fs;
        d.sclust = parent;
        res = dir_sdi(&d, 0);
        bool found = false;
        while (res == FR_OK) {
            UINT lfn_len;
            res = dir_read(&d, false, &lfn_len);
            if (res != FR_OK) {
                break;
            }
            BYTE *ent;
            res = dir_entry(&d, &ent);
            if (res != FR_OK) {
                break;
            }
            // A directory does not record its own name, so the parent is scanned for the
            // subdirectory that starts at cluster c.
            if (ent[0] != '.' && (ent[DIR_Attr] & AM_DIR) && dir_key(fs, ld_clust(fs, ent)) == c) {
                WORD tmp[13];
                const WORD *u = fs->lfnbuf;
                UINT n = lfn_len;
                if (n == 0) {
                    n = sfn_to_utf16(ent, tmp, true);
                    u = tmp;
                }
                DWORD k = utf16_to_utf8(u, n, nullptr, 0xFFFF);
                // Room is needed for k bytes of name and a slash. With len 16 and the directory
                // /a/bc, pos goes from 15 to 12 for /bc and to 10 for /a, and the final memmove
                // shifts 16 - 10 = 6 bytes to the front.
                if (k == NONE || k + 1 > pos) {
                    return FR_NOT_ENOUGH_CORE;
                }
                pos -= k;
                // utf16_to_utf8 adds a terminator, which would overwrite the slash of the part
                // already placed behind it, so that byte is saved and restored.
                char keep = buff[pos + k];
                utf16_to_utf8(u, n, buff + pos, k);
                buff[pos + k] = keep;
                buff[--pos] = '/';
                found = true;
                break;
            }
            res = dir_next(&d, false);
        }
        if (!found) {
            return res == FR_OK || res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        c = parent;
    }
    if (pos == len - 1) {
        buff[--pos] = '/';
    }
    memmove(buff, buff + pos, len - pos);
    return FR_OK;
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    // Also true for NONE, so an unknown or impossible count leads to a full scan. The result is
    // kept and marked for FSInfo, and later calls answer from it.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = 0;
        if (fs->fs_type == FS_FAT12) {
            for (DWORD c = 2; c < fs->n_fatent; c++) {
                DWORD v;
                res = get_fat(fs, c, &v);
                if (res != FR_OK) {
                    return res;
                }
                n += v == 0;
            }
        } else {
            // FAT16 and FAT32 entries lie whole inside a sector and are tested directly in the
            // window; FAT12 entries may cross a boundary and go through get_fat.
            UINT per = fs->fs_type == FS_FAT16 ? FF_SS / 2 : FF_SS / 4;
            for (DWORD c = 2; c < fs->n_fatent; c++) {
                res = move_window(fs, fs->fatbase + c / per);
                if (res != FR_OK) {
                    return res;
                }
                UINT i = c % per;
                bool zero = fs->fs_type == FS_FAT16 ? ld16(fs->win + i * 2) == 0
                                                    : (ld32(fs->win + i * 4) & 0x0FFFFFFF) == 0;
                n += zero;
            }
        }
        fs->free_clst = n;
        fs->fsi_flag |= 0x01;
    }
    if (nclst) {
        *nclst = fs->free_clst;
    }
    return FR_OK;
}

FRESULT f_utime(FATFS *fs, const char *path, WORD fdate, WORD ftime) {
    Lookup lk;
    BYTE *ent;
    FRESULT res = find_entry_for_change(fs, path, &lk, &ent);
    if (res != FR_OK) {
        return res;
    }
    st16(ent + DIR_WrtTime, ftime);
    st16(ent + DIR_WrtDate, fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}

// ---- volume label ----

namespace {

// The label entry of the root directory, if any (*found).
FRESULT find_label(FATFS *fs, FF_DIR *d, bool *found) {
    memset(d, 0, sizeof *d);
    d->fs = fs;
    d->sclust = 0;
    *found = false;
    FRESULT res = dir_sdi(d, 0);
    if (res != FR_OK) {
        return res;
    }
    UINT lfn_len;
    res = dir_read(d, true, &lfn_len);
    if (res == FR_NO_FILE) {
        return FR_OK;
    }
    *found = res == FR_OK;
    return res;
}

}  // namespace

FRESULT f_getlabel(FATFS *fs, char *label, DWORD *vsn) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        FF_DIR d;
        bool found;
        res = find_label(fs, &d, &found);
        if (res != FR_OK) {
            return res;
        }
        label[0] = 0;
        if (found) {
            BYTE *ent;
            res = dir_entry(&d, &ent);
            if (res != FR_OK) {
                return res;
            }
            // The label fills 11 bytes padded with blanks, so the caller's buffer needs 12 to hold
            // a full one and its terminator.
            UINT n = 11;
            while (n > 0 && ent[n - 1] == ' ') {
                n--;
            }
            for (UINT i = 0; i < n; i++) {
                BYTE b = (i == 0 && ent[0] == 0x05) ? DDEM : ent[i];
                label[i] = b < 0x80 && b >= 0x20 ? (char)b : '?';
            }
            label[n] = 0;
        }
    }
    if (vsn) {
        // The serial number is read from the boot sector, at byte 67 on FAT32 and 39 otherwise,
        // matching where f_mkfs writes it.
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) {
            return res;
        }
        *vsn = ld32(fs->win + (fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

FRESULT f_setlabel(FATFS *fs, const char *label) {
    FRESULT res = check_fs(fs);
    if (res != FR_OK) {
        return res;
    }
    res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    // The label is converted and checked completely before anything on the volume changes. Blanks
    // are allowed inside; an empty or all-blank label gives n = 0 and removes the existing one.
    BYTE name[11];
    memset(name, ' ', 11);
    UINT n = 0;
    for (const char *p = label; *p; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z') {
            c = (char)(c - 0x20);
        }
        if (n >= 11 || !(sfn_legal((BYTE)c) || c == ' ')) {
            return FR_INVALID_NAME;
        }
        name[n++] = (BYTE)c;
    }
    while (n > 0 && name[n - 1] == ' ') {
        n--;
    }
    FF_DIR d;
    bool found;
    res = find_label(fs, &d, &found);
    if (res != FR_OK) {
        return res;
    }
    BYTE *ent;
    if (n == 0) {
        if (found) {
            res = dir_entry(&d, &ent);
            if (res != FR_OK) {
                return res;
            }
            ent[0] = DDEM;
            fs->wflag = 1;
        }
    } else {
        if (!found) {
            res = dir_alloc(&d, 1);
            if (res != FR_OK) {
                return res;
            }
        }
        res = dir_entry(&d, &ent);
        if (res != FR_OK) {
            return res;
        }
        memset(ent, 0, SZDIRE);
        memcpy(ent, name, 11);
        ent[DIR_Attr] = AM_VOL | AM_ARC;
        st32(ent + DIR_WrtTime, fattime(fs));
        fs->wflag = 1;
    }
    // The boot sector keeps a copy ("NO NAME" when there is no label); the
    // FAT32 backup boot sector too.
    for (UINT i = 0; i < 2; i++) {
        // Sector 6 is where f_mkfs puts the FAT32 backup. It is used only if it lies before the
        // FAT, and a sector that does not look like a boot sector is left alone.
        LBA_t s = fs->volbase + (i ? 6 : 0);
        if (i && (fs->fs_type != FS_FAT32 || s >= fs->fatbase)) {
            break;
        }
        res = move_window(fs, s);
        if (res != FR_OK) {
            return res;
        }
        if (!looks_like_boot(fs->win)) {
            continue;
        }
        UINT off = fs->fs_type == FS_FAT32 ? 71 : 43;
        // 0x29 five bytes before the label, at 66 on FAT32 and 38 otherwise, shows that the serial
        // number and label fields are present.
        if (fs->win[off - 5] == 0x29) {
            memcpy(fs->win + off, n ? name : (const BYTE *)"NO NAME    ", 11);
            fs->wflag = 1;
        }
    }
    return sync_fs(fs);
}

// ---- formatting ----

namespace {

// A format plan in sectors and counts: the two plan functions choose the other fields, from which
// fit_fat works out fatsz and nclst.
struct Layout {
    BYTE type;
    DWORD csize, rsvd, nfats, nroot, fatsz, nclst;
};

// Sizes the FAT for the volume: the smallest FAT that maps every cluster
// left once the FAT itself is placed. false when no cluster is left.
bool fit_fat(DWORD tot, Layout *l, UINT bits) {
    DWORD rootsecs = l->nroot * SZDIRE / FF_SS;
    DWORD fatsz = 1;
    // FAT size and cluster count depend on each other, so the size is raised until it suffices.
    // For 2048 sectors of 512 bytes, 1 reserved, 32 for the root, csize 1, one FAT and 16 bits, 1
    // FAT sector leaves 2014 clusters, which need 8; 8 leave 2007, which still need 8, and the
    // search ends.
    for (UINT guard = 0; guard < 64; guard++) {
        uint64_t sys = (uint64_t)l->rsvd + (uint64_t)l->nfats * fatsz + rootsecs;
        if (sys >= tot) {
            return false;
        }
        DWORD nclst = (DWORD)((tot - sys) / l->csize);
        if (nclst == 0) {
            return false;
        }
        DWORD need = (DWORD)(((uint64_t)(nclst + 2) * bits + 8 * FF_SS - 1) / (8 * FF_SS));
        if (need <= fatsz) {
            l->fatsz = fatsz;
            l->nclst = nclst;
            return true;
        }
        fatsz = need;
    }
    return false;
}

bool plan_fat(DWORD tot, DWORD au, Layout *l) {
    l->rsvd = 1;
    l->nroot = tot >= 1024 ? 512 : 64;
    l->nfats = tot < 131072 ? 1 : 2;  // flash-sized volumes keep one FAT
    DWORD cs = au;
    if (!cs) {
        cs = tot <= 32768 ? 1 : tot <= 262144 ? 4 : tot <= 524288 ? 8 : tot <= 1048576 ? 16 : tot <= 2097152 ? 32 : 64;
    }
    // Larger clusters mean fewer of them, so csize doubles until the count is below the FAT32
    // range. A size given by the caller is tried once and not changed.
    for (; cs <= 64; cs *= 2) {
        l->csize = cs;
        if (fit_fat(tot, l, 16) && l->nclst < 65525) {
            l->type = FS_FAT16;
            if (l->nclst < 4085) {
                l->type = FS_FAT12;
                // 12-bit entries need a smaller FAT and free sectors for data: the 2048-sector
                // example goes from 8 FAT sectors to 6 and reaches 2009 clusters. If the gain
                // would lift the count to 4085, the first plan stays, with a FAT larger than
                // needed.
                Layout t = *l;
                if (fit_fat(tot, &t, 12) && t.nclst < 4085) {
                    *l = t;
                }
            }
            return true;
        }
        if (au) {
            break;
        }
    }
    return false;
}

bool plan_fat32(DWORD tot, DWORD au, Layout *l) {
    l->rsvd = 32;
    l->nroot = 0;
    l->nfats = 2;
    l->type = FS_FAT32;
    DWORD cs = au;
    if (!cs) {
        cs = tot <= 532480 ? 1 : tot <= 16777216 ? 8 : tot <= 33554432 ? 16 : tot <= 67108864 ? 32 : 64;
    }
    // Fewer than 65525 clusters would be taken for FAT16 at mount, so smaller clusters are tried
    // until there are enough.
    for (; cs >= 1; cs /= 2) {
        l->csize = cs;
        if (fit_fat(tot, l, 32) && l->nclst >= 65525 && l->nclst <= 0x0FFFFFF5) {
            return true;
        }
        if (au) {
            break;
        }
    }
    return false;
}

// Clears the work area first, so callers must have written out or copied what it held. A count of
// 0 only does the clearing.
FRESULT write_fill(FATFS *fs, BYTE *work, UINT batch, LBA_t sect, DWORD count) {
    memset(work, 0, (size_t)batch * FF_SS);
    while (count) {
        UINT n = count < batch ? count : batch;
        FRESULT res = disk_write_s(fs, work, sect, n);
        if (res != FR_OK) {
            return res;
        }
        sect += n;
        count -= n;
    }
    return FR_OK;
}

}  // namespace

FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    if (!fs || !work || len < FF_SS || (opt & FM_ANY) == 0) {
        return FR_INVALID_PARAMETER;
    }
    if (au && (!pow2(au) || au < FF_SS || au > 128 * FF_SS)) {
        return FR_INVALID_PARAMETER;
    }
    // The volume counts as unmounted from here on and is not mounted by formatting, so f_mount has
    // to follow.
    fs->fs_type = 0;
    fs->winsect = NONE;
    fs->wflag = 0;
    DSTATUS st = dio_init(fs);
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    WORD ss = FF_SS;
    if (dio_ioctl(fs, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) {
        return FR_INVALID_PARAMETER;
    }
    LBA_t base = 0, tot = 0;
    FRESULT res = locate_volume(fs, false, &base, &tot);
    // Formatting writes to the disk without the window, so the sector that locate_volume loaded
    // would become stale.
    fs->winsect = NONE;
    if (res == FR_NO_FILESYSTEM) {
        return FR_MKFS_ABORTED;  // no such partition
    }
    if (res != FR_OK) {
        return res;
    }
    if (tot == 0) {
        return FR_INVALID_PARAMETER;  // the disk's size is unknown
    }
    DWORD aus = au / FF_SS;
    Layout l = {};
    bool ok = false;
    bool fat = (opt & FM_FAT) != 0, fat32 = (opt & FM_FAT32) != 0;
    bool big = tot >= 1048576;
    // When both kinds are allowed, FAT32 is tried first from 1048576 sectors up and FAT12/16 below
    // that; the other is the fallback.
    if (fat32 && (!fat || big)) {
        ok = plan_fat32(tot, aus, &l) || (fat && plan_fat(tot, aus, &l));
    } else if (fat) {
        ok = plan_fat(tot, aus, &l) || (fat32 && plan_fat32(tot, aus, &l));
    }
    if (!ok) {
        return FR_MKFS_ABORTED;
    }

    BYTE *w = (BYTE *)work;
    UINT batch = len / FF_SS;
    DWORD vsn = volid(fs);
    DWORD rootsecs = l.nroot * SZDIRE / FF_SS;

    // Boot sector.
    memset(w, 0, FF_SS);
    w[0] = 0xEB;
    // The jump leads over the parameter fields to the boot code: 2 + 0x58 = 90 on FAT32 and 2 +
    // 0x3C = 62 otherwise, equal to ext + 26 with ext 64 or 36.
    w[1] = l.type == FS_FAT32 ? 0x58 : 0x3C;
    w[2] = 0x90;
    memcpy(w + 3, "MSWIN4.1", 8);
    st16(w + 11, FF_SS);
    w[13] = (BYTE)l.csize;
    st16(w + 14, (WORD)l.rsvd);
    w[16] = (BYTE)l.nfats;
    st16(w + 17, (WORD)l.nroot);
    // Only one of the two total fields is set; f_mount reads the 32-bit one when the 16-bit one is
    // 0.
    if (l.type != FS_FAT32 && tot < 0x10000) {
        st16(w + 19, (WORD)tot);
    } else {
        st32(w + 32, tot);
    }
    w[21] = 0xF8;
    st16(w + 24, 63);
    st16(w + 26, 255);
    st32(w + 28, base);
    UINT ext;
    if (l.type == FS_FAT32) {
        st32(w + 36, l.fatsz);
        st16(w + 40, 0);
        st16(w + 42, 0);
        st32(w + 44, 2);
        st16(w + 48, 1);
        st16(w + 50, 6);
        ext = 64;
    } else {
        st16(w + 22, (WORD)l.fatsz);
        ext = 36;
    }
    w[ext] = 0x80;
    w[ext + 2] = 0x29;
    st32(w + ext + 3, vsn);
    memcpy(w + ext + 7, "NO NAME    ", 11);
    memcpy(w + ext + 18, l.type == FS_FAT12 ? "FAT12   " : l.type == FS_FAT16 ? "FAT16   " : "FAT32   ", 8);
    // Boot code for a machine that tries to start from the volume: halt.
    UINT code = ext + 26;
    w[code] = 0xF4;
    w[code + 1] = 0xEB;
    w[code + 2] = 0xFD;
    st16(w + 510, 0xAA55);

    // Reserved area: zeros, then the boot sector (and FAT32's FSInfo and backups).
    if (l.type == FS_FAT32) {
        // write_fill clears w, so the boot sector is copied aside before the reserved area is
        // zeroed.
        BYTE boot[FF_SS];
        memcpy(boot, w, FF_SS);
        res = write_fill(fs, w, batch, base + 1, l.rsvd - 1);
        if (res == FR_OK) {
            res = disk_write_s(fs, boot, base, 1);
        }
        if (res == FR_OK) {
            res = disk_write_s(fs, boot, base + 6, 1);
        }
        if (res != FR_OK) {
            return res;
        }
        memset(w, 0, FF_SS);
        st32(w + 0, 0x41615252);
        st32(w + 484, 0x61417272);
        // The root directory already takes cluster 2, hence nclst - 1; the hint of 2 makes the
        // first search begin at 3.
        st32(w + 488, l.nclst - 1);
        st32(w + 492, 2);
        st32(w + 508, 0xAA550000);
        res = disk_write_s(fs, w, base + 1, 1);
        if (res == FR_OK) {
            // The backup set starts at sector 6, so its FSInfo copy goes to 7.
            res = disk_write_s(fs, w, base + 7, 1);
        }
    } else {
        res = disk_write_s(fs, w, base, 1);
    }
    if (res != FR_OK) {
        return res;
    }

    // The FATs: the media byte and end marks in the first sector, zeros after.
    LBA_t sect = base + l.rsvd;
    for (DWORD i = 0; i < l.nfats; i++) {
        // The first sector is left out and written afterwards, because w is cleared here and then
        // filled with the reserved entries.
        res = write_fill(fs, w, batch, sect + 1, l.fatsz - 1);
        if (res != FR_OK) {
            return res;
        }
        memset(w, 0, FF_SS);
        if (l.type == FS_FAT12) {
            st32(w, 0x00FFFFF8);
        } else if (l.type == FS_FAT16) {
            st32(w, 0xFFFFFFF8);
        } else {
            st32(w, 0x0FFFFFF8);
            st32(w + 4, 0x0FFFFFFF);
            // Entry 2 is the end mark of the root directory's chain of one cluster.
            st32(w + 8, 0x0FFFFFFF);
        }
        res = disk_write_s(fs, w, sect, 1);
        if (res != FR_OK) {
            return res;
        }
        // After the last FAT, sect is the first sector of the fixed root or, on FAT32, of cluster
        // 2, where the clearing below begins.
        sect += l.fatsz;
    }
    // The root directory, empty.
    res = write_fill(fs, w, batch, sect, l.type == FS_FAT32 ? l.csize : rootsecs);
    if (res != FR_OK) {
        return res;
    }
    return dio_ioctl(fs, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
