// The FAT engine on damaged and hostile images: broken boot sectors, cyclic
// and out-of-range chains, directories that point at themselves or their
// parents, garbage long-name entries, sizes beyond the chain, and random
// corruption of valid images (seeded). Every operation must end with a
// result, within a bounded number of disk accesses, without touching
// memory it does not own (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fatfs_ramdisk.h"

namespace {

// Counted from the moment exercise() starts. RandomDamageAlwaysEnds then checks that the disk did
// not pass the limit.
constexpr long kCallBudget = 400000;  // disk calls allowed per image

// sectors is the size of the volume itself; base_volume adds one more sector when partitioned is
// set. label ends up in the test name, so it must be unique and alphanumeric.
struct Base {
    const char *label;
    uint32_t sectors;
    BYTE opt;
    bool partitioned;
};
const Base kBases[] = {{"FAT12", 2048, FM_FAT, false}, {"FAT16", 13296, FM_ANY, true}, {"FAT32", 70000, FM_FAT32, false}};

// A failed ASSERT leaves put() but not its caller, so base_volume carries on with the remaining
// files. n = 0 creates an empty file.
void put(FATFS *fs, const char *path, size_t n, char fill) {
    FIL f;
    ASSERT_EQ(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
    std::string d(n, fill);
    UINT bw;
    ASSERT_EQ(f_write(&f, d.data(), (UINT)d.size(), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
}

// A valid volume with a small tree: files of several sizes, long names,
// nested directories, a directory of several clusters.
std::unique_ptr<Volume> base_volume(const Base &b) {
    // The extra sector holds the partition table, so the partition can start at sector 1 and still
    // have b.sectors sectors.
    auto v = std::make_unique<Volume>(b.sectors + (b.partitioned ? 1 : 0));
    if (b.partitioned) {
        v->disk.make_partition(1, b.sectors);
        v->fs.part = 1;
    }
    BYTE work[512];
    EXPECT_EQ(f_mkfs(&v->fs, b.opt, 0, work, sizeof work), FR_OK);
    EXPECT_EQ(f_mount(&v->fs), FR_OK);
    FATFS *fs = &v->fs;
    EXPECT_EQ(f_setlabel(fs, "HOSTILE"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/lib"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/lib/deeper dir"), FR_OK);
    put(fs, "/code.py", 22, 'c');
    put(fs, "/boot_out.txt", 700, 'b');
    put(fs, "/settings.toml", 0, 0);
    put(fs, "/lib/A long module name.py", 5000, 'm');
    put(fs, "/lib/deeper dir/font.bdf", 3000, 'f');
    // Forty entries of at least 32 bytes are 1280 bytes or more, so listing /lib has to cross
    // sector boundaries.
    for (int i = 0; i < 40; i++) put(fs, ("/lib/m" + std::to_string(i) + ".py").c_str(), 100 + i, 'x');
    return v;
}

// Runs every operation of the engine on the volume; results are not
// judged, only that each call returns.
struct Outcome {
    // files counts successful opens, not names listed. failed_reads grows by at most one per file,
    // because the read loop stops at the first error.
    int mounted = 0, unmountable = 0, files = 0, failed_reads = 0;
};

void exercise(Volume *v, Outcome *out) {
    FATFS *fs = &v->fs;
    // The disk's counters keep running, so the limit is the count so far plus the budget.
    v->disk.max_calls = v->disk.reads + v->disk.writes + kCallBudget;
    if (f_mount(fs) != FR_OK) {
        out->unmountable++;
        BYTE work[512];
        f_mkfs(fs, FM_ANY, 0, work, sizeof work);  // the host may format the disk anew
        return;
    }
    out->mounted++;
    DWORD n;
    f_getfree(fs, &n);
    char label[12];
    DWORD vsn;
    f_getlabel(fs, label, &vsn);
    auto fi = std::make_unique<FILINFO>();
    std::vector<std::string> files, dirs;
    // Damaged directories can contain themselves, so the recursion is cut by depth and by the
    // number of directories found. The second limit is soft: a listing in progress still adds its
    // remaining children to dirs after it is passed.
    std::function<void(const std::string &, int)> walk = [&](const std::string &path, int depth) {
        if (depth > 5 || dirs.size() > 50) return;
        FF_DIR d;
        if (f_opendir(fs, &d, path.c_str()) != FR_OK) return;
        // Children are collected first and visited after the handle is closed, because all levels
        // of the recursion share the one fi buffer.
        std::vector<std::string> children;
        // The fixed count ends the listing even when a looping cluster chain keeps delivering
        // entries.
        for (int i = 0; i < 300; i++) {
            if (f_readdir(&d, fi.get()) != FR_OK || fi->fname[0] == 0) break;
            // The root contributes an empty prefix, which gives "/lib" and not "//lib".
            std::string child = (path == "/" ? "" : path) + "/" + fi->fname;
            if (fi->fattrib & AM_DIR) {
                children.push_back(child);
            } else if (files.size() < 200) {
                files.push_back(child);
            }
        }
        f_closedir(&d);
        for (const std::string &c : children) {
            dirs.push_back(c);
            walk(c, depth + 1);
        }
    };
    walk("/", 0);
    std::vector<char> buf(4096);
    for (auto &p : files) {
        f_stat(fs, p.c_str(), fi.get());
        FIL f;
        if (f_open(fs, &f, p.c_str(), FA_READ) == FR_OK) {
            DWORD map[9];
            UINT needed;
            f_linkmap(&f, map, 4, &needed);
            UINT br;
            out->files++;
            // At most 64 * 4096 bytes = 256 KiB are read per file, so a huge damaged size field
            // cannot use up the disk budget here.
            for (int i = 0; i < 64; i++) {
                FRESULT r = f_read(&f, buf.data(), (UINT)buf.size(), &br);
                if (r != FR_OK) out->failed_reads++;
                if (r != FR_OK || br == 0) break;
            }
            // The size comes from the damaged entry, so its half may lie far behind the real end
            // of the chain. The read follows whether or not the seek worked.
            f_lseek(&f, f_size(&f) / 2);
            f_read(&f, buf.data(), 100, &br);
            f_close(&f);
        }
    }
    char cwd[97];
    for (auto &d : dirs) {
        if (f_chdir(fs, d.c_str()) == FR_OK) {
            f_getcwd(fs, cwd, sizeof cwd);
            f_stat(fs, "..", fi.get());
        }
    }
    // Back to the root, so that the renames and unlinks below do not work on the current
    // directory.
    f_chdir(fs, "/");
    // Changes.
    FIL f;
    if (f_open(fs, &f, "/new file.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        std::string d(9000, 'n');
        UINT bw;
        f_write(&f, d.data(), (UINT)d.size(), &bw);
        // Grows the file by a seek from 9000 to 20000 bytes, then goes back to 100 so that
        // f_truncate has a long chain tail to release.
        f_lseek(&f, 20000);
        f_lseek(&f, 100);
        f_truncate(&f);
        f_close(&f);
    }
    // The index picks the change: of 20 files, 7 are appended to, 7 renamed and 6 removed. After a
    // successful rename or unlink, f_utime gets the old path and so also covers a name that is
    // gone.
    for (size_t i = 0; i < files.size() && i < 20; i++) {
        FIL g;
        if (i % 3 == 0 && f_open(fs, &g, files[i].c_str(), FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
            UINT bw;
            f_write(&g, "appended", 8, &bw);
            f_close(&g);
        }
        if (i % 3 == 1) f_rename(fs, files[i].c_str(), ("/renamed " + std::to_string(i)).c_str());
        if (i % 3 == 2) f_unlink(fs, files[i].c_str());
        f_utime(fs, files[i].c_str(), 0x5021, 0x1234);
    }
    // The new "sub" gives the rename a target inside the directory being moved, and leaves the
    // directory non-empty for the unlink after it.
    for (auto &d : dirs) {
        f_mkdir(fs, (d + "/sub").c_str());
        f_rename(fs, d.c_str(), (d + "/sub/into itself").c_str());
        f_unlink(fs, d.c_str());
    }
    f_mkdir(fs, "/a new dir");
    f_setlabel(fs, "CHANGED");
    f_getfree(fs, &n);
    // The free count is asked for again after the caches are dropped, so it cannot rest on what
    // the calls above left in memory.
    f_forget_caches(fs);
    f_getfree(fs, &n);
    f_unmount(fs);
    f_mount(fs);
}

// FAT entry c of the image (first FAT), written around the engine.
void poke_fat(Volume *v, DWORD c, DWORD val) {
    // The position of the FAT is taken from v->fs, which must therefore describe this volume
    // already. The engine does not notice the write: callers drop its caches or mount again
    // afterwards.
    FATFS *fs = &v->fs;
    // All FAT copies get the same value, so the damage does not depend on which copy is read.
    for (DWORD copy = 0; copy < fs->n_fats; copy++) {
        LBA_t base = fs->fatbase + copy * fs->fsize;
        if (fs->fs_type == FS_FAT12) {
            // Entries are 12 bits, so entry c starts at byte c * 1.5. Entry 341 starts at byte 511
            // and ends in the next sector, which is why both bytes are located separately.
            DWORD bo = c + c / 2;
            uint8_t *p0 = v->disk.sector_w(base + bo / 512) + bo % 512;
            uint8_t *p1 = v->disk.sector_w(base + (bo + 1) / 512) + (bo + 1) % 512;
            // An odd entry begins in the upper half of its first byte, an even one ends in the
            // lower half of its second. The other half belongs to a neighbour and is kept.
            if (c & 1) {
                *p0 = (uint8_t)((*p0 & 0x0F) | ((val & 0x0F) << 4));
                *p1 = (uint8_t)(val >> 4);
            } else {
                *p0 = (uint8_t)val;
                *p1 = (uint8_t)((*p1 & 0xF0) | ((val >> 8) & 0x0F));
            }
        } else if (fs->fs_type == FS_FAT16) {
            uint8_t *p = v->disk.sector_w(base + c / 256) + (c % 256) * 2;
            p[0] = (uint8_t)val;
            p[1] = (uint8_t)(val >> 8);
        } else {
            // All 32 bits are replaced, including the top four that FAT32 reserves.
            uint8_t *p = v->disk.sector_w(base + c / 128) + (c % 128) * 4;
            for (int i = 0; i < 4; i++) p[i] = (uint8_t)(val >> (8 * i));
        }
    }
}

// The short directory entry of a path, in the image.
uint8_t *entry_of(Volume *v, const char *path) {
    // Works for files, whose open object records where the entry lies. The result points into the
    // disk image, so writing through it damages the volume directly.
    FIL f;
    if (f_open(&v->fs, &f, path, FA_READ) == FR_OK) {
        uint8_t *e = v->disk.sector_w(f.dir_sect) + f.dir_ofs;
        f_close(&f);
        return e;
    }
    // A directory: find it through its parent's listing.
    std::string p(path);
    // The path must be absolute. "/lib" splits into an empty parent, replaced by "/" below, and
    // the name "lib".
    std::string parent = p.substr(0, p.rfind('/'));
    std::string name = p.substr(p.rfind('/') + 1);
    FF_DIR d;
    if (f_opendir(&v->fs, &d, parent.empty() ? "/" : parent.c_str()) != FR_OK) return nullptr;
    auto fi = std::make_unique<FILINFO>();
    while (f_readdir(&d, fi.get()) == FR_OK && fi->fname[0]) {
        if (name == fi->fname) {
            // After f_readdir the position is already behind the returned entry, so the entry
            // starts 32 bytes earlier: dptr 96 means offset 64. At a multiple of 512 the sector in
            // d may no longer be the entry's.
            LBA_t s = d.sect;
            DWORD ofs = (d.dptr - 32) % 512;
            if (d.dptr % 512 == 0) return nullptr;  // entry was the last of its sector; not needed here
            return v->disk.sector_w(s) + ofs;
        }
    }
    return nullptr;
}

// The cluster number is split: low half at bytes 26 and 27, high half at 20 and 21. The high half
// counts on FAT32 alone, so it is left out for the other types.
DWORD clust_of(const Volume *v, const uint8_t *e) {
    DWORD c = e[26] | e[27] << 8;
    if (v->fs.fs_type == FS_FAT32) c |= (DWORD)(e[20] | e[21] << 8) << 16;
    return c;
}
// Writes both halves whatever the FAT type; clust_of ignores the upper one on FAT12 and FAT16.
void set_clust(uint8_t *e, DWORD c) {
    e[26] = (uint8_t)c;
    e[27] = (uint8_t)(c >> 8);
    e[20] = (uint8_t)(c >> 16);
    e[21] = (uint8_t)(c >> 24);
}

class Hostile : public ::testing::TestWithParam<Base> {};

// Specific damage with a known answer.
TEST_P(Hostile, DamageWithKnownResults) {
    const Base &b = GetParam();
    std::string why;
    {  // Broken boot-sector fields: no file system.
        // Each row overwrites len bytes at ofs, low byte first. The values break rules of the
        // format: a cluster of 3 sectors is no power of two, and a FAT of 0x7000 = 28672 sectors
        // is larger than the whole FAT12 or FAT16 volume here.
        struct Poke {
            int ofs;
            int len;
            uint32_t val;
        } pokes[] = {{11, 2, 1024}, {11, 2, 0}, {13, 1, 0}, {13, 1, 3}, {14, 2, 0}, {16, 1, 0}, {16, 1, 3},
                     {22, 2, 0x7000}, {510, 1, 0}, {19, 2, 7}, {32, 4, 0xFFFFFFF0u}};
        for (const Poke &p : pokes) {
            // A new volume for each row keeps the damage from adding up, so a refusal is due to
            // this one field.
            auto v = base_volume(b);
            // On the partitioned volume the boot sector is not sector 0 of the disk, so its place
            // is taken from the mounted volume.
            LBA_t bs = v->fs.volbase;
            bool fat32 = v->fs.fs_type == FS_FAT32;
            // FAT32 keeps its FAT size in the 32-bit field at offset 36, which is damaged
            // separately below.
            if (p.ofs == 22 && fat32) continue;
            if (p.ofs == 19 && fat32) continue;
            // The 32-bit sector count at offset 32 matters when the 16-bit one at 19 is zero.
            // Otherwise the damage would go unread and the mount would succeed.
            if (p.ofs == 32 && !fat32 && (v->disk.sector(bs)[19] | v->disk.sector(bs)[20]) != 0) continue;
            uint8_t *s = v->disk.sector_w(bs);
            for (int i = 0; i < p.len; i++) s[p.ofs + i] = (uint8_t)(p.val >> (8 * i));
            EXPECT_EQ(f_mount(&v->fs), FR_NO_FILESYSTEM) << "offset " << p.ofs;
        }
        auto v = base_volume(b);
        if (v->fs.fs_type == FS_FAT32) {
            uint8_t *s = v->disk.sector_w(v->fs.volbase);
            s[36] = s[37] = s[38] = s[39] = 0;  // FAT size 0
            EXPECT_EQ(f_mount(&v->fs), FR_NO_FILESYSTEM);
            v = base_volume(b);
            // Fetched again because assigning v destroyed the old volume and the image s pointed
            // into.
            s = v->disk.sector_w(v->fs.volbase);
            // Stored low byte first, this is cluster 0x7F7F7FFF, far more than 70000 sectors can
            // hold.
            s[44] = 0xFF;
            s[45] = s[46] = s[47] = 0x7F;  // root cluster out of range
            EXPECT_EQ(f_mount(&v->fs), FR_NO_FILESYSTEM);
        }
    }
    {  // A cyclic chain: reads and link maps stop with FR_INT_ERR; unlink frees what it can.
        auto v = base_volume(b);
        FATFS *fs = &v->fs;
        uint8_t *e = entry_of(v.get(), "/lib/A long module name.py");
        ASSERT_TRUE(e);
        DWORD c = clust_of(v.get(), e);
        // With a size of 0xFFFFFFF0 the end of the file cannot stop a read early; the engine has
        // to notice the loop in the chain.
        e[28] = 0xF0;
        e[29] = e[30] = e[31] = 0xFF;  // size near 4 GiB, far beyond the chain
        poke_fat(v.get(), c, c);       // and the chain loops on itself
        f_forget_caches(fs);
        FIL f;
        ASSERT_EQ(f_open(fs, &f, "/lib/A long module name.py", FA_READ), FR_OK);
        DWORD map[64];
        UINT needed;
        EXPECT_EQ(f_linkmap(&f, map, 30, &needed), FR_INT_ERR);
        std::vector<char> buf(1 << 20);
        UINT br;
        FRESULT r = FR_OK;
        // 200 reads of 1 MiB are ample: the largest volume has 70000 sectors, about 34 MiB, so an
        // intact chain would end long before.
        for (int i = 0; i < 200 && r == FR_OK; i++) r = f_read(&f, buf.data(), (UINT)buf.size(), &br);
        EXPECT_EQ(r, FR_INT_ERR);
        f_close(&f);
        EXPECT_EQ(f_lseek(&f, 5), FR_INVALID_OBJECT);
        ASSERT_EQ(f_open(fs, &f, "/lib/A long module name.py", FA_READ), FR_OK);
        // The target is below the damaged size of 0xFFFFFFF0, so it is not cut back to the file's
        // end and the seek must follow the looping chain.
        EXPECT_EQ(f_lseek(&f, 0xF0000000u), FR_INT_ERR);
        f_close(&f);
        EXPECT_EQ(f_unlink(fs, "/lib/A long module name.py"), FR_OK);
        DWORD n;
        EXPECT_EQ(f_getfree(fs, &n), FR_OK);
    }
    {  // Out-of-range clusters in the FAT and in a directory entry.
        auto v = base_volume(b);
        FATFS *fs = &v->fs;
        uint8_t *e = entry_of(v.get(), "/boot_out.txt");
        ASSERT_TRUE(e);
        DWORD c = clust_of(v.get(), e);
        // n_fatent is the first number past the valid clusters. In FAT12 a value above 0xFF0 could
        // be taken for a reserved or end mark, so the invalid link 1 is used there.
        poke_fat(v.get(), c, fs->n_fatent + 5 > 0xFF0 && fs->fs_type == FS_FAT12 ? 1 : fs->n_fatent + 5);
        e = entry_of(v.get(), "/code.py");
        set_clust(e, fs->n_fatent + 100);
        f_forget_caches(fs);
        std::string s;
        FIL f;
        // A bad first cluster already fails the open. /boot_out.txt has a good first cluster and a
        // bad link after it, so its open succeeds.
        EXPECT_EQ(f_open(fs, &f, "/code.py", FA_READ), FR_INT_ERR);
        ASSERT_EQ(f_open(fs, &f, "/boot_out.txt", FA_READ), FR_OK);
        std::vector<char> buf(700);
        UINT br;
        // 700 bytes need two sectors. With more than one sector per cluster they fit in the first
        // cluster and the bad link is not followed; with one, the second sector needs it.
        EXPECT_EQ(f_read(&f, buf.data(), 700, &br), fs->csize > 1 ? FR_OK : FR_INT_ERR);
        f_close(&f);
    }
    {  // A directory pointing at itself, and one at its parent.
        auto v = base_volume(b);
        FATFS *fs = &v->fs;
        uint8_t *e = entry_of(v.get(), "/lib/deeper dir");
        ASSERT_TRUE(e);
        uint8_t *lib = entry_of(v.get(), "/lib");
        ASSERT_TRUE(lib);
        DWORD libc = clust_of(v.get(), lib);
        set_clust(e, libc);  // "deeper dir" is now /lib itself
        f_forget_caches(fs);
        FILINFO *fi = new FILINFO();
        // Each "deeper dir" step leads back to /lib, so m3.py is found however often the step is
        // repeated.
        EXPECT_EQ(f_stat(fs, "/lib/deeper dir/deeper dir/deeper dir/m3.py", fi), FR_OK);
        ASSERT_EQ(f_chdir(fs, "/lib/deeper dir/deeper dir"), FR_OK);
        char cwd[97];
        EXPECT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        f_chdir(fs, "/");
        EXPECT_EQ(f_unlink(fs, "/lib/deeper dir"), FR_DENIED);  // not empty: it shows /lib's files
        // The target lies below /lib by its path and, through the loop, is /lib itself.
        EXPECT_EQ(f_rename(fs, "/lib", "/lib/deeper dir/x"), FR_INVALID_NAME);
        delete fi;
    }
}

// Seeded random damage: BPB fields, FAT entries, directory bytes, long-name
// entries, whole sectors.
TEST_P(Hostile, RandomDamageAlwaysEnds) {
    const Base &b = GetParam();
    auto pristine = base_volume(b);
    // Keeps the geometry of the undamaged volume, so edits can be aimed correctly although v is
    // not mounted yet.
    FATFS ref = pristine->fs;
    // FATFS_HOSTILE_IMAGES=N runs a longer campaign by hand.
    const char *env = getenv("FATFS_HOSTILE_IMAGES");
    const int kImages = env ? atoi(env) : 400;
    auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    for (int seed = 0; seed < kImages; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The seed fixes the whole image, and the trace above prints it on failure, so one bad
        // image can be rebuilt alone. Adding the sector count gives each FAT type its own
        // sequence.
        std::mt19937 rng(seed * 7919 + b.sectors);
        auto v = std::make_unique<Volume>(pristine->disk.sectors);
        v->fs.part = pristine->fs.part;
        // Copying the finished image spares a format and a file tree per seed.
        v->disk.data = pristine->disk.data;
        // Gives 0 to n - 1, and 0 for n = 0, where the modulo would be undefined.
        auto rnd = [&](uint32_t n) { return n ? rng() % n : 0; };
        // One kind of damage per image, in turn, applied 1 to 8 times.
        int kind = seed % 6;
        int edits = 1 + rnd(8);
        for (int i = 0; i < edits; i++) {
            switch (kind) {
                case 0: {  // boot sector fields
                    uint8_t *s = v->disk.sector_w(ref.volbase);
                    s[11 + rnd(80)] = (uint8_t)rng();
                    break;
                }
                case 1: {  // FAT entries: loops, out of range, free, bad
                    // Low cluster numbers, 2 to 201 at most, are where the small tree is likely to
                    // lie. Among the values, c makes a loop of one, c - 1 a link backwards, and
                    // the last a random valid cluster that may belong to another file.
                    DWORD c = 2 + rnd(std::min<DWORD>(ref.n_fatent - 2, 200));
                    DWORD vals[] = {c, c - 1, 0, ref.n_fatent, ref.n_fatent + rnd(1000), 1, 0xFFFFFFF7, 2 + rnd(ref.n_fatent - 2)};
                    // poke_fat needs the geometry; this copy is discarded before the volume is
                    // used.
                    v->fs = ref;
                    poke_fat(v.get(), c, vals[rnd(8)]);
                    break;
                }
                case 2: {  // directory entries: random bytes in the root or /lib
                    // dirbase is a cluster number on FAT32 and a sector number otherwise. Clusters
                    // count from 2, so root cluster 2 is the first data sector.
                    DWORD sect = ref.fs_type == FS_FAT32 ? ref.database + (ref.dirbase - 2) * ref.csize : ref.dirbase;
                    if (rnd(2)) sect = ref.database + rnd(6) * ref.csize;
                    uint8_t *s = v->disk.sector_w(sect + rnd(ref.csize));
                    UINT e = rnd(16) * 32;
                    s[e + rnd(32)] = (uint8_t)rng();
                    break;
                }
                case 3: {  // garbage long-name entries
                    DWORD sect = ref.fs_type == FS_FAT32 ? ref.database + (ref.dirbase - 2) * ref.csize : ref.dirbase;
                    uint8_t *s = v->disk.sector_w(sect + rnd(2));
                    uint8_t *e = s + rnd(16) * 32;
                    for (int k = 0; k < 32; k++) e[k] = (uint8_t)rng();
                    // Attribute 0x0F marks the entry as part of a long name, so the noise reaches
                    // the long-name code.
                    e[11] = 0x0F;
                    // 0x40 flags the last piece of a name. The piece number goes up to 63, while a
                    // name of 255 characters at 13 per entry needs just 20.
                    if (rnd(2)) e[0] = (uint8_t)(0x40 | rnd(64));
                    break;
                }
                case 4: {  // cluster fields and sizes of entries
                    DWORD sect = ref.fs_type == FS_FAT32 ? ref.database + (ref.dirbase - 2) * ref.csize : ref.dirbase;
                    uint8_t *s = v->disk.sector_w(sect + rnd(2));
                    uint8_t *e = s + rnd(16) * 32;
                    // One time in three a tiny number, 0 to 3, around the lowest valid cluster 2;
                    // otherwise any 32-bit value, mostly far out of range.
                    if (rnd(2)) set_clust(e, rnd(3) == 0 ? rnd(4) : rng());
                    else for (int k = 28; k < 32; k++) e[k] = (uint8_t)rng();
                    if (rnd(3) == 0) e[11] ^= 0x10;  // file <-> directory
                    break;
                }
                default: {  // a whole sector of noise anywhere in the system area or early data
                    // Covers everything from the boot sector up to the first 16 data clusters.
                    DWORD sect = ref.volbase + rnd(ref.database - ref.volbase + 16 * ref.csize);
                    uint8_t *s = v->disk.sector_w(sect);
                    for (int k = 0; k < 512; k++) s[k] = (uint8_t)rng();
                    break;
                }
            }
        }
        // Starts from an empty object, so that the mount learns the geometry from the damaged
        // image and not from ref. The disk, its I/O table and the partition number have to be set
        // again.
        v->fs = FATFS();
        v->fs.drv = &v->disk;
        v->fs.io = &ramdisk_io::table;
        v->fs.part = pristine->fs.part;
        auto t0 = std::chrono::steady_clock::now();
        exercise(v.get(), &outcome);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(v->disk.over_budget) << "more than " << kCallBudget << " disk calls";
        // Catches time spent in memory alone, which the count of disk calls does not show.
        EXPECT_LT(secs, 10.0);
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(total, 10.0 * kImages);
    printf("%d images: %d mounted, %d without a file system; %d files opened, %d reads failed\n", kImages,
           outcome.mounted, outcome.unmountable, outcome.files, outcome.failed_reads);
}

INSTANTIATE_TEST_SUITE_P(Fat, Hostile, ::testing::ValuesIn(kBases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
