// A FAT file-system engine: FAT12, FAT16 and FAT32 volumes of 512-byte
// sectors, with long file names (VFAT), volume labels, fast-seek link maps
// and formatting.
//
// The engine allocates nothing: the caller owns every FATFS, FIL and FF_DIR
// (plain structs, trivially destructible, so a non-local exit may unwind past
// them). It takes no locks: one thread calls it. Everything it reads from the
// disk is treated as untrusted: boot sectors are validated at mount, every
// cluster number is range-checked and every walk along a chain or through a
// directory is bounded by the volume's cluster count, so a damaged or hostile
// image yields FR_NO_FILESYSTEM or FR_INT_ERR rather than a hang or a stray
// memory access.
//
// The disk layer. By default the engine reaches the disk through the global
// functions disk_initialize, disk_status, disk_read, disk_write and
// disk_ioctl (and get_fattime/make_volid for time stamps and serial
// numbers), which the firmware defines. ff.cpp carries weak fallbacks of all
// seven (no disk, a fixed 1980-01-01 time stamp, serial 0), so a program that
// links the engine without a disk layer still links; the firmware's ordinary
// (strong) definitions replace them. Because a weak definition is already
// present, the linker does not pull an archive member in just to resolve
// these names: define them in a translation unit that is linked for other
// reasons anyway (the one holding the FAT file-system type, for example).
// A volume may instead carry its own table of disk functions (FATFS::io,
// set before f_mount/f_mkfs): the engine then calls those and never the
// globals for that volume. The unit tests use that for their RAM disks.
#pragma once

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef DWORD LBA_t;
typedef DWORD FSIZE_t;

enum FRESULT : uint8_t {
    FR_OK = 0,
    FR_DISK_ERR,             // the disk layer reported an error
    FR_INT_ERR,              // the volume's structures are inconsistent
    FR_NOT_READY,            // the disk could not be initialised
    FR_NO_FILE,              // no such file
    FR_NO_PATH,              // a directory on the path does not exist
    FR_INVALID_NAME,         // the path is not a valid name
    FR_DENIED,               // read-only file, non-empty directory, full directory, wrong open mode
    FR_EXIST,                // the name exists already
    FR_INVALID_OBJECT,       // closed or stale FIL/FF_DIR, or no volume mounted
    FR_WRITE_PROTECTED,      // the disk refuses writes
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,          // the FATFS was never mounted
    FR_NO_FILESYSTEM,        // no valid FAT volume found
    FR_MKFS_ABORTED,         // the requested format does not fit the volume
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,      // a caller-supplied table is too small
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
};

// Disk layer.
typedef BYTE DSTATUS;
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

enum DRESULT : uint8_t { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR };

#define CTRL_SYNC 0         // finish pending writes
#define GET_SECTOR_COUNT 1  // LBA_t *: sectors on the drive
#define GET_SECTOR_SIZE 2   // WORD *: bytes per sector (only 512 is supported)
#define GET_BLOCK_SIZE 3    // DWORD *: erase block, in sectors
#define CTRL_TRIM 4         // LBA_t[2]: first and last sector no longer in use

DSTATUS disk_initialize(void *drv);
DSTATUS disk_status(void *drv);
DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff);
DWORD get_fattime(void);  // FAT date << 16 | FAT time
DWORD make_volid(void);   // volume serial number for f_mkfs

// A per-volume disk layer (see the top of this file). fattime and volid may
// be null: the global get_fattime/make_volid are used then.
struct FF_DISKIO {
    DSTATUS (*initialize)(void *drv);
    DSTATUS (*status)(void *drv);
    DRESULT (*read)(void *drv, BYTE *buff, LBA_t sector, UINT count);
    DRESULT (*write)(void *drv, const BYTE *buff, LBA_t sector, UINT count);
    DRESULT (*ioctl)(void *drv, BYTE cmd, void *buff);
    DWORD (*fattime)(void);
    DWORD (*volid)(void);
};

#define FF_SS 512       // the only sector size
#define FF_MAX_LFN 255  // UTF-16 units in a long name

#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// One mounted volume. The caller sets drv and part (and io, or null) before
// f_mount; everything else is the engine's.
struct FATFS {
    void *drv;        // passed to every disk call
    BYTE part;        // 0: the volume starts at sector 0 (or, if sector 0 holds a partition table
                      //    and no boot sector, in the table's first partition);
                      // n >= 1: partition n of the table in sector 0
    BYTE fs_type;     // 0 not mounted, FS_FAT12, FS_FAT16, FS_FAT32
    BYTE n_fats;      // number of FAT copies (1 or 2)
    BYTE wflag;       // 1: win holds changes not yet written
    BYTE fsi_flag;    // bit 0: FSInfo needs writing; bit 7: the volume has no usable FSInfo
    WORD id;          // mount id, invalidates FIL/FF_DIR objects of an earlier mount
    WORD n_rootdir;   // root directory entries (FAT12/16; 0 on FAT32)
    WORD csize;       // sectors per cluster
    DWORD last_clst;  // allocation hint: the cluster allocated last (0xFFFFFFFF = unknown)
    DWORD free_clst;  // free clusters (0xFFFFFFFF = unknown)
    DWORD cdir;       // current directory's start cluster (0 = root)
    DWORD n_fatent;   // number of FAT entries = clusters + 2
    DWORD fsize;      // sectors per FAT
    LBA_t volbase;    // first sector of the volume (its boot sector)
    LBA_t fatbase;    // first sector of the first FAT
    LBA_t dirbase;    // first sector of the root directory (FAT12/16), or its cluster (FAT32)
    LBA_t database;   // first sector of cluster 2
    LBA_t winsect;    // sector held in win (0xFFFFFFFF = none)
    alignas(4) BYTE win[FF_SS];  // the sector window: FAT, directory and boot-sector access

    const FF_DISKIO *io;  // per-volume disk layer, or null for the global disk_* functions
    LBA_t volsize;        // sectors in the volume
    LBA_t fsi_sect;       // FSInfo sector (FAT32; 0 = none)
    WORD lfnbuf[FF_MAX_LFN + 1];  // scratch: a long name being read from a directory
    WORD namebuf[FF_MAX_LFN + 1]; // scratch: the path component being looked up
};

// An open file.
struct FIL {
    FATFS *fs;        // the volume, or null when closed
    WORD id;          // fs->id when the file was opened
    BYTE flag;        // open mode and state bits (FA_READ, FA_WRITE, internal bits)
    BYTE err;         // sticky error: a file that hit FR_INT_ERR/FR_DISK_ERR stays failed
    FSIZE_t fptr;     // read/write position
    FSIZE_t obj_size; // file size
    DWORD sclust;     // first cluster (0 = no data yet)
    DWORD clust;      // cluster holding the position (0 when fptr is 0)
    LBA_t sect;       // sector held in buf (0 = none)
    LBA_t dir_sect;   // sector of the file's directory entry
    UINT dir_ofs;     // offset of the entry in that sector
    DWORD *cltbl;     // fast-seek link map (f_linkmap) or null
    alignas(4) BYTE buf[FF_SS];  // the file's own sector buffer
};

// An open directory.
struct FF_DIR {
    FATFS *fs;        // the volume, or null when closed
    WORD id;          // fs->id when the directory was opened
    DWORD sclust;     // first cluster (0 = the fixed root directory of FAT12/16)
    DWORD clust;      // cluster being read
    LBA_t sect;       // sector being read (0 = end of directory)
    DWORD dptr;       // byte offset of the next entry in the directory
    DWORD blk_ofs;    // offset of the first entry of the item last read (long-name entries included)
};

struct FILINFO {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    char altname[13];  // the 8.3 name, "NAME.EXT"
    char fname[766];   // the name (UTF-8, up to 255 UTF-16 units)
};

// Attribute bits.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_DIR 0x10
#define AM_ARC 0x20

// Open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Format options.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_ANY 0x07
#define FM_SFD 0x08

// Paths are UTF-8, "/"-separated, absolute ("/a/b") or relative to the
// volume's current directory; "." and ".." work; names match without regard
// to case. Names holding "*/:<>?\\| or control characters, empty names, names
// longer than 255 UTF-16 units and names of dots and spaces only are
// FR_INVALID_NAME (trailing dots and spaces of a name are dropped, as
// desktop systems do).

FRESULT f_mount(FATFS *fs);   // reads and validates the volume; FR_NO_FILESYSTEM when there is none
void f_unmount(FATFS *fs);    // forgets it (fs_type = 0), writing nothing
// A directory (or the root) opened as a file is FR_DENIED, as is writing a
// read-only file.
FRESULT f_open(FATFS *fs, FIL *fp, const char *path, BYTE mode);
FRESULT f_close(FIL *fp);     // syncs a written file; a closed file gives FR_INVALID_OBJECT
// Reads past a damaged chain (shorter than the size, or longer than the
// volume has clusters) are FR_INT_ERR; the file then stays failed.
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);  // *bw < btw when the volume is full
// Past the end of a file open for writing: extends it with zeros (FR_DENIED
// when the volume fills first); past the end of a read-only file: the end.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);  // cuts the file at the current position
FRESULT f_sync(FIL *fp);      // writes the file's data and entry, then disk_ioctl(CTRL_SYNC)
FSIZE_t f_tell(const FIL *fp);
FSIZE_t f_size(const FIL *fp);
// Fast-seek link map for a file open read-only: fills map with (run length
// in clusters, first cluster) pairs plus a terminating 0 and attaches it to
// fp (later seeks and reads use it without walking the FAT). The map needs
// 2 * runs + 1 words. When max_runs is too small: FR_NOT_ENOUGH_CORE with
// *needed = runs, nothing attached. *needed is always set on FR_OK too.
FRESULT f_linkmap(FIL *fp, DWORD *map, UINT max_runs, UINT *needed);
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const char *path);
// Next entry; fno->fname[0] == 0 at the end. Skips ".", "..", volume labels
// and deleted entries.
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);
FRESULT f_closedir(FF_DIR *dp);
FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno);  // the root itself is FR_INVALID_NAME
FRESULT f_unlink(FATFS *fs, const char *path);  // file or empty directory (FR_DENIED when not empty or read-only)
FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new);  // FR_EXIST when the target exists
FRESULT f_mkdir(FATFS *fs, const char *path);
FRESULT f_chdir(FATFS *fs, const char *path);
FRESULT f_getcwd(FATFS *fs, char *buff, UINT len);  // "/" or "/lib/sub"; FR_NOT_ENOUGH_CORE when len is too small
FRESULT f_getfree(FATFS *fs, DWORD *nclst);  // counts the FAT when unknown; trusts a sane FSInfo on FAT32
FRESULT f_setlabel(FATFS *fs, const char *label);  // "" removes the label
FRESULT f_getlabel(FATFS *fs, char *label /* 12 bytes */, DWORD *vsn);  // either may be null
FRESULT f_utime(FATFS *fs, const char *path, WORD fdate, WORD ftime);
// Formats the volume where fs->drv/fs->part place it (part >= 1: inside that
// entry of the partition table in sector 0; part 0: the whole disk from
// sector 0, no partition table). opt: FM_FAT (FAT12 or FAT16 by size),
// FM_FAT32, FM_ANY (the engine picks), FM_SFD accepted. au = cluster size in
// bytes, 0 = automatic. work = a work buffer of at least 512 bytes.
// FR_MKFS_ABORTED when the chosen type cannot fit the volume. The volume is
// left unmounted; the partition table is not touched.
// Automatic choices: FM_ANY takes FAT32 from 512 MiB up, FAT12/16 below
// (FAT12 when under 4085 clusters). FAT12/16 clusters: 512 bytes up to
// 16 MiB, 2 KiB to 128 MiB, doubling per size step to 32 KiB at 2 GiB;
// root directory of 512 entries (64 under 512 KiB). FAT32 clusters: 512
// bytes up to 260 MiB, 4 KiB to 8 GiB, 8 KiB to 16 GiB, 16 KiB to 32 GiB,
// 32 KiB above. One FAT below 64 MiB (flash-sized volumes: half the FAT
// writes), two from 64 MiB up.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);

// Drops the cached sector window (without writing it back: the disk's
// contents win, for example after the USB host wrote the drive) and the
// free-count and allocation hints, so the next access rereads from disk.
void f_forget_caches(FATFS *fs);
