// The FAT engine on RAM disks: formatting and mounting FAT12/16/32, files,
// directories, long names and aliases, full volumes, link maps, labels,
// time stamps, disk errors and write protection; and cross-checks against
// dosfstools and mtools (the host's own FAT tools) in both directions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fatfs_ramdisk.h"

namespace {

// A partitioned volume gets one extra sector, since the partition table takes sector 0 and the FAT
// volume starts at sector 1. With part set to 1, both the format and the mount act on that
// partition. Failures are recorded with EXPECT because the ASSERT macros return void and cannot be
// used in a function that returns a value.
std::unique_ptr<Volume> fresh(uint32_t sectors, BYTE opt = FM_ANY, DWORD au = 0, bool partitioned = false) {
    auto v = std::make_unique<Volume>(sectors + (partitioned ? 1 : 0));
    if (partitioned) {
        v->disk.make_partition(1, sectors);
        v->fs.part = 1;
    }
    BYTE work[512];
    EXPECT_EQ(f_mkfs(&v->fs, opt, au, work, sizeof work), FR_OK);
    EXPECT_EQ(f_mount(&v->fs), FR_OK);
    return v;
}

// The first error wins: the file is closed even after a failed write, and the close result is
// returned when the write itself went well. A full disk shows as FR_OK with a short count, so that
// case is turned into FR_DENIED here. With FA_OPEN_APPEND as the mode, the data goes after what
// the file already holds.
FRESULT put(FATFS *fs, const char *path, const std::string &data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, data.data(), (UINT)data.size(), &bw);
    FRESULT c = f_close(&f);
    if (r == FR_OK && bw != data.size()) r = FR_DENIED;
    return r != FR_OK ? r : c;
}

// The buffer takes its size from f_size, so a read that returns fewer bytes is reported as
// FR_INT_ERR. When the open fails, *out is left as it was.
FRESULT get(FATFS *fs, const char *path, std::string *out) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) return r;
    out->assign(f_size(&f), '\0');
    UINT br = 0;
    r = f_read(&f, out->data(), (UINT)out->size(), &br);
    f_close(&f);
    if (r == FR_OK && br != out->size()) r = FR_INT_ERR;
    return r;
}

// A failed read marks the test as failed but does not stop it; the caller then compares whatever
// the string holds.
std::string slurp(FATFS *fs, const char *path) {
    std::string s;
    EXPECT_EQ(get(fs, path, &s), FR_OK) << path;
    return s;
}

// An empty fname marks the end of the directory. Entries are appended to infos in the same order
// as the returned names, and infos is not cleared first, so a caller that reuses a vector has to
// empty it.
std::vector<std::string> names(FATFS *fs, const char *path, std::vector<FILINFO> *infos = nullptr) {
    std::vector<std::string> out;
    FF_DIR d;
    EXPECT_EQ(f_opendir(fs, &d, path), FR_OK) << path;
    auto fi = std::make_unique<FILINFO>();
    for (;;) {
        FRESULT r = f_readdir(&d, fi.get());
        EXPECT_EQ(r, FR_OK);
        if (r != FR_OK || fi->fname[0] == 0) break;
        out.push_back(fi->fname);
        if (infos) infos->push_back(*fi);
    }
    f_closedir(&d);
    return out;
}

// On a mismatch the message is the text that same_bytes puts in why_, not a dump of both strings.
// The do/while wrapper makes the macro one statement, so it also works as the body of an unbraced
// if or for.
#define EXPECT_BYTES(a, b)                               \
    do {                                                 \
        std::string why_;                                \
        EXPECT_TRUE(same_bytes((a), (b), &why_)) << why_; \
    } while (0)

// The standard fixes the output of mt19937, so the same n and seed give the same bytes on each
// run. The bytes can include zeros, so the result has to be handled by length and not as a C
// string.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto &c : s) c = (char)(rng() & 0xFF);
    return s;
}

// Dropping the caches resets the engine's running count, so f_getfree has to count again.
// Comparing the result with an earlier count shows clusters that were lost or freed twice.
DWORD free_recounted(FATFS *fs) {
    f_forget_caches(fs);
    DWORD n = 0;
    EXPECT_EQ(f_getfree(fs, &n), FR_OK);
    return n;
}

// One row of the parameter table: label becomes the test name's suffix, sectors and opt go to
// fresh, and type is the FAT type the mount must then detect.
struct TypeCase {
    const char *label;
    uint32_t sectors;
    BYTE opt;
    BYTE type;
};
// 4 MiB FAT12 needs 4 KiB clusters from au; the rest are automatic.
const TypeCase kTypes[] = {
    {"FAT12", 2048, FM_FAT, FS_FAT12},
    {"FAT16", 13296, FM_ANY, FS_FAT16},
    {"FAT32", 70000, FM_FAT32, FS_FAT32},
};

class FatTypes : public ::testing::TestWithParam<TypeCase> {};

// One volume is carried through all steps, so each step relies on the files left by the one
// before. The free count taken at the start is the reference for the leak checks in the middle and
// at the end.
TEST_P(FatTypes, FilesDirectoriesAndNamesRoundTrip) {
    const TypeCase &tc = GetParam();
    auto v = fresh(tc.sectors, tc.opt);
    FATFS *fs = &v->fs;
    ASSERT_EQ(fs->fs_type, tc.type);
    DWORD free0 = free_recounted(fs);
    // FAT entries 0 and 1 are reserved and stand for no cluster, hence the 2. On FAT32 the root
    // directory is itself a cluster chain and already takes one cluster; on FAT12 and FAT16 it
    // lies in a fixed area outside the clusters.
    EXPECT_EQ(free0, fs->n_fatent - 2 - (tc.type == FS_FAT32 ? 1 : 0));

    // Create, read back, append, overwrite in the middle.
    std::string big = pattern(3 * 512 * fs->csize + 123, 1);
    // The size is three full clusters and 123 bytes, so the file ends inside its fourth cluster.
    // With one-sector clusters that is 1659 bytes, and the append then continues in the middle of
    // a sector.
    ASSERT_EQ(put(fs, "/data.bin", big), FR_OK);
    EXPECT_BYTES(slurp(fs, "data.bin"), big);
    ASSERT_EQ(put(fs, "/data.bin", "tail", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    big += "tail";
    EXPECT_BYTES(slurp(fs, "/DATA.BIN"), big);
    {
        FIL f;
        ASSERT_EQ(f_open(fs, &f, "/data.bin", FA_READ | FA_WRITE), FR_OK);
        // Offset 700 is byte 188 of the second sector, so the write changes part of a sector and
        // has to keep the bytes around it.
        ASSERT_EQ(f_lseek(&f, 700), FR_OK);
        UINT bw;
        ASSERT_EQ(f_write(&f, "XYZ", 3, &bw), FR_OK);
        big.replace(700, 3, "XYZ");
        // Bytes 511 and 512 lie in different sectors, so this two-byte read crosses a boundary.
        // Byte 512 shares its sector with the XYZ just written through the same handle, which has
        // not been closed yet.
        ASSERT_EQ(f_lseek(&f, 511), FR_OK);
        char two[2];
        UINT br;
        ASSERT_EQ(f_read(&f, two, 2, &br), FR_OK);
        EXPECT_EQ(std::string(two, 2), big.substr(511, 2));
        // Truncate at a position inside the second cluster.
        ASSERT_EQ(f_lseek(&f, 512 * fs->csize + 5), FR_OK);
        // The cut is made at the current file position, which is why the seek comes first. What
        // remains is one full cluster plus 5 bytes.
        ASSERT_EQ(f_truncate(&f), FR_OK);
        big.resize(512 * fs->csize + 5);
        EXPECT_EQ(f_size(&f), big.size());
        ASSERT_EQ(f_close(&f), FR_OK);
        // The first close invalidates the object, so a second close is refused instead of acting
        // on a stale handle.
        EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    }
    EXPECT_BYTES(slurp(fs, "/data.bin"), big);
    // The shortened file holds two clusters; the others of its chain must have gone back to the
    // free pool. Its directory entries still fit in the space the root already had.
    EXPECT_EQ(free_recounted(fs), free0 - 2);

    // Long names, case-insensitive matches, aliases.
    ASSERT_EQ(put(fs, "/A long file name.txt", "one"), FR_OK);
    // The name differs in case alone, so this replaces the content of the existing file and adds
    // no second entry. The listing below still expects the spelling used when the file was
    // created.
    ASSERT_EQ(put(fs, "/a LONG file name.TXT", "two", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(slurp(fs, "/A LONG FILE NAME.TXT"), "two");
    ASSERT_EQ(put(fs, "/longfilename1.txt", "1"), FR_OK);
    ASSERT_EQ(put(fs, "/longfilename2.txt", "2"), FR_OK);
    ASSERT_EQ(put(fs, "/lower.py", "3"), FR_OK);
    ASSERT_EQ(put(fs, "/UPPER.PY", "4"), FR_OK);
    ASSERT_EQ(put(fs, "/Ünïcødé 名前 🐍.txt", "5"), FR_OK);
    std::vector<FILINFO> infos;
    std::vector<std::string> root = names(fs, "/", &infos);
    std::set<std::string> want = {"data.bin", "A long file name.txt", "longfilename1.txt", "longfilename2.txt",
                                  "lower.py", "UPPER.PY", "Ünïcødé 名前 🐍.txt"};
    EXPECT_EQ(std::set<std::string>(root.begin(), root.end()), want);
    std::set<std::string> alts;
    for (auto &fi : infos) alts.insert(fi.altname);
    // Both names shorten to the same six letters, LONGFI, so the number after the tilde has to
    // tell them apart. Names that fit 8.3 apart from their case, such as lower.py, get a plain
    // upper-case alias with no number.
    EXPECT_TRUE(alts.count("LONGFI~1.TXT") && alts.count("LONGFI~2.TXT")) << *alts.begin();
    EXPECT_TRUE(alts.count("LOWER.PY") && alts.count("UPPER.PY") && alts.count("DATA.BIN"));
    // An alias opens the same file as the long name does.
    EXPECT_EQ(slurp(fs, "/LONGFI~2.TXT"), "2");
    // Case folding has to reach beyond ASCII here: the ü in the path must match the stored Ü.
    EXPECT_EQ(slurp(fs, "/ünïcødé 名前 🐍.TXT"), "5");
    FILINFO fi;
    ASSERT_EQ(f_stat(fs, "/longfilename1.txt", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "longfilename1.txt");
    EXPECT_EQ(fi.fsize, 1u);
    EXPECT_EQ(fi.fattrib, AM_ARC);
    // The date goes in the upper 16 bits and the time in the lower 16, so one comparison covers
    // both fields.
    EXPECT_EQ(((DWORD)fi.fdate << 16 | fi.ftime), 1226933617u);

    // Directories: nested, a subdirectory spanning several clusters.
    ASSERT_EQ(f_mkdir(fs, "/lib"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/lib/sub dir"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/lib"), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "/nope/x"), FR_NO_PATH);
    // With one-sector clusters this is 40 files with 120 entries of 32 bytes, or 3840 bytes, which
    // makes eight clusters. Scaling by csize keeps the directory several clusters long whatever
    // the cluster size is.
    const int kFiles = 40 * fs->csize;  // 3 entries each: several clusters of directory
    for (int i = 0; i < kFiles; i++) {
        std::string p = "/lib/sub dir/module_number_" + std::to_string(i) + ".py";
        ASSERT_EQ(put(fs, p.c_str(), std::to_string(i)), FR_OK) << p;
    }
    std::vector<std::string> sub = names(fs, "/lib/sub dir");
    // The exact count also shows that f_readdir leaves out the "." and ".." entries of a
    // subdirectory.
    EXPECT_EQ(sub.size(), (size_t)kFiles);
    EXPECT_EQ(slurp(fs, "/lib/sub dir/MODULE_NUMBER_17.PY"), "17");
    // A directory that still has entries cannot be removed.
    EXPECT_EQ(f_unlink(fs, "/lib"), FR_DENIED);
    // From here on, paths without a leading slash start in this directory, and "." and ".." are
    // resolved along the way.
    ASSERT_EQ(f_chdir(fs, "/lib/sub dir"), FR_OK);
    char cwd[97];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib/sub dir");
    EXPECT_EQ(slurp(fs, "module_number_3.py"), "3");
    EXPECT_BYTES(slurp(fs, "../../data.bin"), big);
    EXPECT_EQ(slurp(fs, "./../sub dir/./module_number_4.py"), "4");
    ASSERT_EQ(f_chdir(fs, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/lib");
    // "/lib" needs five bytes with its terminator, so a buffer of four is one short.
    EXPECT_EQ(f_getcwd(fs, cwd, 4), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");

    // Rename: within a directory, across directories (a directory's ".."
    // follows), onto an existing name, into its own subtree.
    ASSERT_EQ(f_rename(fs, "/longfilename1.txt", "/lib/renamed.TXT"), FR_OK);
    EXPECT_EQ(slurp(fs, "/lib/renamed.txt"), "1");
    EXPECT_EQ(f_stat(fs, "/longfilename1.txt", &fi), FR_NO_FILE);
    // The target exists as a different file, so the rename is refused and both files stay.
    EXPECT_EQ(f_rename(fs, "/lib/renamed.txt", "/UPPER.PY"), FR_EXIST);
    // The new name matches the entry being renamed, apart from case. That must not count as a
    // clash with an existing file, and the new spelling has to be stored.
    ASSERT_EQ(f_rename(fs, "/UPPER.PY", "/upper.py"), FR_OK);
    ASSERT_EQ(f_stat(fs, "/UPPER.PY", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "upper.py");
    // Accepting this would make the directory its own descendant and cut the subtree off from the
    // root.
    EXPECT_EQ(f_rename(fs, "/lib", "/lib/sub dir/inside"), FR_INVALID_NAME);
    ASSERT_EQ(f_rename(fs, "/lib/sub dir", "/moved"), FR_OK);
    ASSERT_EQ(f_chdir(fs, "/moved"), FR_OK);
    // If the ".." entry of the moved directory still led to /lib, data.bin would not be found
    // there.
    EXPECT_BYTES(slurp(fs, "../data.bin"), big);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/moved");
    // The current directory goes back to the root before /moved is emptied and deleted.
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);

    // Removal gives every cluster back.
    for (int i = 0; i < kFiles; i++) {
        std::string p = "/moved/module_number_" + std::to_string(i) + ".py";
        ASSERT_EQ(f_unlink(fs, p.c_str()), FR_OK);
    }
    ASSERT_EQ(f_unlink(fs, "/moved"), FR_OK);
    // /lib comes last because it cannot be removed while renamed.TXT is still in it.
    for (const char *p : {"/data.bin", "/A long file name.txt", "/longfilename2.txt", "/lower.py", "/upper.py",
                          "/Ünïcødé 名前 🐍.txt", "/lib/renamed.txt", "/lib"}) {
        ASSERT_EQ(f_unlink(fs, p), FR_OK) << p;
    }
    EXPECT_EQ(names(fs, "/").size(), 0u);
    // Every cluster comes back, except those a FAT32 root grew by (directories keep their size).
    DWORD root_growth = 0;
    if (tc.type == FS_FAT32) {
        // Walks the root's cluster chain directly in the disk image, independent of the engine. A
        // sector holds 128 four-byte entries, so the link for cluster 130 is in FAT sector 1 at
        // byte 8. The top four bits of an entry are reserved and masked off before the compare
        // with the end mark.
        for (DWORD c = fs->dirbase; c != 0x0FFFFFFF; root_growth++) {
            const uint8_t *fat = v->disk.sector(fs->fatbase + c / 128) + (c % 128) * 4;
            c = (fat[0] | fat[1] << 8 | fat[2] << 16 | (DWORD)fat[3] << 24) & 0x0FFFFFFF;
            // A limit on the walk, so that a chain that loops back on itself fails the test
            // instead of hanging it.
            ASSERT_LT(root_growth, 100u);
        }
        // The walk also counted the root's first cluster, which free0 had already left out.
        root_growth--;
    }
    EXPECT_EQ(free_recounted(fs), free0 - root_growth);

    // The volume survives a remount unchanged.
    ASSERT_EQ(put(fs, "/keep.txt", "kept"), FR_OK);
    f_unmount(fs);
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(slurp(fs, "/keep.txt"), "kept");
}

// Fills the volume until a write comes up short, then compares the cached free count, a recount
// and the bytes stored. Deleting the big file must bring back exactly its own clusters.
TEST_P(FatTypes, FullVolumeWritesShortAndLosesNoCluster) {
    const TypeCase &tc = GetParam();
    auto v = fresh(tc.sectors, tc.opt);
    FATFS *fs = &v->fs;
    DWORD free0 = free_recounted(fs);
    DWORD bpc = 512u * fs->csize;
    // One byte still takes a whole cluster, so one less is left for /fill.
    ASSERT_EQ(put(fs, "/small", "x"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "/fill", FA_WRITE | FA_CREATE_NEW), FR_OK);
    // The chunk is not a whole number of clusters, so successive writes start and end at shifting
    // offsets within a cluster.
    std::string chunk = pattern(bpc * 7 + 100, 3);
    uint64_t total = 0;
    for (;;) {
        UINT bw = 0;
        // Running out of space is not an error for f_write: it returns FR_OK and reports through
        // bw how much fitted.
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
        if (bw < chunk.size()) break;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // The last free cluster must be filled to its final byte. The product is computed in 64 bits
    // to match total.
    EXPECT_EQ(total, (uint64_t)(free0 - 1) * bpc);
    DWORD n;
    ASSERT_EQ(f_getfree(fs, &n), FR_OK);
    // First the count the engine kept while writing, then a fresh one; the two have to agree on
    // zero.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(free_recounted(fs), 0u);
    // Nothing more fits: no new file data, no directory growth past its cluster.
    FIL g;
    // The entry itself fits in the root directory's present space, so an empty file can still be
    // created. bw starts at 1 so that the 0 below must come from f_write.
    ASSERT_EQ(f_open(fs, &g, "/more", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw = 1;
    ASSERT_EQ(f_write(&g, "abc", 3, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(&g), FR_OK);
    // A new directory needs a cluster of its own, and none is left.
    EXPECT_EQ(f_mkdir(fs, "/dir"), FR_DENIED);
    std::string back;
    ASSERT_EQ(get(fs, "/fill", &back), FR_OK);
    EXPECT_EQ(back.size(), total);
    EXPECT_BYTES(back.substr(0, chunk.size()), chunk);
    ASSERT_EQ(f_unlink(fs, "/fill"), FR_OK);
    // /small keeps its one cluster. /more is empty and holds none, and the refused mkdir must not
    // have kept one either.
    EXPECT_EQ(free_recounted(fs), free0 - 1);
}

// The label is used as the suffix of each test name; gtest accepts letters, digits and underscores
// there, so a new label must keep to those.
INSTANTIATE_TEST_SUITE_P(Fat, FatTypes, ::testing::ValuesIn(kTypes),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(FatFs, FormatPicksTypeAndClusterSize) {
    // type and csize are expectations for a format that succeeds; rows with an error result leave
    // them at 0 and stop after f_mkfs. au is in bytes and csize in sectors, so 4096 bytes gives 8.
    // The refused 3000 is no power of two.
    struct Case {
        uint32_t sectors;
        BYTE opt;
        DWORD au;
        FRESULT res;
        BYTE type;
        WORD csize;
    } cases[] = {
        {13296, FM_ANY, 0, FR_OK, FS_FAT16, 1},          // the board's drive
        {13296, FM_FAT | FM_SFD, 0, FR_OK, FS_FAT16, 1},
        {13296, FM_FAT32, 0, FR_MKFS_ABORTED, 0, 0},     // too small for FAT32
        {64, FM_ANY, 0, FR_OK, FS_FAT12, 1},             // tiny
        {2048, FM_FAT, 4096, FR_OK, FS_FAT12, 8},
        {8388608, FM_ANY, 0, FR_OK, FS_FAT32, 8},        // 4 GiB
        {8388608, FM_FAT | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0},  // too big for FAT16
        {131072, FM_FAT32, 0, FR_OK, FS_FAT32, 1},        // 64 MiB forced FAT32
        {13296, FM_ANY, 3000, FR_INVALID_PARAMETER, 0, 0},
        {6, FM_ANY, 0, FR_MKFS_ABORTED, 0, 0},
        {16, FM_ANY, 0, FR_OK, FS_FAT12, 1},
    };
    for (const Case &c : cases) {
        auto v = std::make_unique<Volume>(c.sectors);
        BYTE work[1024];
        EXPECT_EQ(f_mkfs(&v->fs, c.opt, c.au, work, sizeof work), c.res) << c.sectors;
        if (c.res != FR_OK) continue;
        ASSERT_EQ(f_mount(&v->fs), FR_OK) << c.sectors;
        EXPECT_EQ(v->fs.fs_type, c.type) << c.sectors;
        EXPECT_EQ(v->fs.csize, c.csize) << c.sectors;
        DWORD vsn;
        char label[12];
        ASSERT_EQ(f_getlabel(&v->fs, label, &vsn), FR_OK);
        EXPECT_STREQ(label, "");
        EXPECT_EQ(vsn, 0x1234ABCDu);
        ASSERT_EQ(put(&v->fs, "/f.txt", "hello"), FR_OK);
        EXPECT_EQ(slurp(&v->fs, "/f.txt"), "hello");
    }
}

TEST(FatFs, PartitionedBoardDriveAndFreeCountHints) {
    auto v = fresh(13296, FM_ANY, 0, true);
    FATFS *fs = &v->fs;
    // Sector 0 holds the partition table, so the volume begins one sector later.
    EXPECT_EQ(fs->volbase, 1u);
    EXPECT_EQ(fs->n_rootdir, 512);
    // The partition table is left as it was.
    EXPECT_EQ(v->disk.sector(0)[450], 0x06);
    // part 0 finds the volume through the table as well.
    FATFS *fs0 = new FATFS();
    fs0->drv = &v->disk;
    fs0->io = &ramdisk_io::table;
    EXPECT_EQ(f_mount(fs0), FR_OK);
    EXPECT_EQ(fs0->volbase, 1u);
    // The table has one partition, so asking for the second finds no volume.
    fs0->part = 2;
    EXPECT_EQ(f_mount(fs0), FR_NO_FILESYSTEM);
    delete fs0;

    // Labels are stored in upper case and padded with spaces to 11 bytes. The check on sector 1
    // looks at the copy in the volume's boot sector, at byte 43, while f_getlabel returns the name
    // without the padding.
    ASSERT_EQ(f_setlabel(fs, "Tarnwick"), FR_OK);
    char label[12];
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TARNWICK");
    EXPECT_EQ(memcmp(v->disk.sector(1) + 43, "TARNWICK   ", 11), 0);
    EXPECT_EQ(f_setlabel(fs, "bad*label"), FR_INVALID_NAME);
    // Twelve characters, one more than a label can hold.
    EXPECT_EQ(f_setlabel(fs, "TWELVE_CHARS"), FR_INVALID_NAME);
    EXPECT_TRUE(names(fs, "/").empty());  // the label is no file
    // An empty string removes the label.
    ASSERT_EQ(f_setlabel(fs, ""), FR_OK);
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");

    // utime, then stat.
    ASSERT_EQ(put(fs, "/t", ""), FR_OK);
    // A FAT date packs years since 1980, month and day into 7, 4 and 5 bits. A FAT time packs
    // hours, minutes and two-second steps into 5, 6 and 5 bits, so 28 stands for 56 seconds.
    ASSERT_EQ(f_utime(fs, "/t", (WORD)((44 << 9) | (3 << 5) | 7), (WORD)((12 << 11) | (34 << 5) | 28)), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(fs, "/t", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, (44 << 9) | (3 << 5) | 7);
    EXPECT_EQ(fi.ftime, (12 << 11) | (34 << 5) | 28);
    EXPECT_EQ(fi.fsize, 0u);
    // The root directory has no entry of its own that could be reported.
    EXPECT_EQ(f_stat(fs, "/", &fi), FR_INVALID_NAME);
    EXPECT_EQ(f_utime(fs, "/none", 0, 0), FR_NO_FILE);

    // A host write behind the engine's back: after f_forget_caches the
    // engine rereads the window and recounts.
    DWORD before;
    // This call makes the engine's free count known, so that the write below can be checked
    // against a count kept in memory.
    ASSERT_EQ(f_getfree(fs, &before), FR_OK);
    ASSERT_EQ(put(fs, "/x", std::string(512, 'x')), FR_OK);
    EXPECT_EQ(fs->free_clst, before - 1);
    f_forget_caches(fs);
    // All ones means "not loaded" for the window and "unknown" for the free count, which makes the
    // next use of each go back to the disk.
    EXPECT_EQ(fs->winsect, 0xFFFFFFFFu);
    EXPECT_EQ(fs->free_clst, 0xFFFFFFFFu);
    DWORD after;
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    EXPECT_EQ(after, before - 1);
}

TEST(FatFs, Fat32FsInfoIsHonouredAndKeptInStep) {
    auto v = fresh(70000, FM_FAT32);
    FATFS *fs = &v->fs;
    DWORD n;
    ASSERT_EQ(f_getfree(fs, &n), FR_OK);
    EXPECT_EQ(n, fs->n_fatent - 3);
    // 2000 bytes need four clusters of 512, which is the 4 subtracted below.
    ASSERT_EQ(put(fs, "/a", std::string(2000, 'a')), FR_OK);
    // The FSInfo sector carries the new count; a remount trusts it without counting.
    const uint8_t *fsi = v->disk.sector(1);
    // The free cluster count is a little-endian 32-bit number at byte 488 of the FSInfo sector.
    DWORD stored = fsi[488] | fsi[489] << 8 | fsi[490] << 16 | (DWORD)fsi[491] << 24;
    EXPECT_EQ(stored, fs->n_fatent - 3 - 4);
    ASSERT_EQ(f_mount(fs), FR_OK);
    // Taken after the mount, so the comparison covers f_getfree alone. Counting through the FAT
    // would raise the number.
    long reads = v->disk.reads;
    ASSERT_EQ(f_getfree(fs, &n), FR_OK);
    EXPECT_EQ(n, stored);
    EXPECT_EQ(v->disk.reads, reads);
    // A count of 0 that the disk got wrong does not stop allocation.
    uint8_t *w = v->disk.sector_w(1);
    // The zero is written straight to the disk image, and the mount that follows makes the engine
    // take it over. An allocator that believed it would report a full disk.
    w[488] = w[489] = w[490] = w[491] = 0;
    ASSERT_EQ(f_mount(fs), FR_OK);
    ASSERT_EQ(put(fs, "/b", std::string(700, 'b')), FR_OK);
    EXPECT_EQ(slurp(fs, "/b"), std::string(700, 'b'));
    // 700 bytes take two clusters. The recount works from the FAT, so the false zero has no part
    // in it.
    EXPECT_EQ(free_recounted(fs), stored - 2);
}

TEST(FatFs, NameRules) {
    auto v = fresh(4096);
    FATFS *fs = &v->fs;
    // Besides the reserved characters and a control character, "..." and a lone space have nothing
    // left once trailing dots and spaces are dropped. The last two are not valid UTF-8: two
    // impossible bytes, and a two-byte sequence cut off after its first byte.
    const char *bad[] = {"/a*b", "/a?b", "/a:b", "/a<b", "/a>b", "/a|b", "/a\"b", "/a\\b", "/tab\there",
                         "/...", "/ ", "/\xff\xfe", "/\xc3"};
    for (const char *p : bad) {
        FIL f;
        EXPECT_EQ(f_open(fs, &f, p, FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME) << p;
    }
    // 255 characters is the longest name that long-name entries can hold, so the pair tests both
    // sides of the limit.
    std::string n255(255, 'n'), n256(256, 'n');
    EXPECT_EQ(put(fs, ("/" + n255).c_str(), "ok"), FR_OK);
    EXPECT_EQ(slurp(fs, ("/" + std::string(255, 'N')).c_str()), "ok");
    EXPECT_EQ(put(fs, ("/" + n256).c_str(), "no"), FR_INVALID_NAME);
    // Trailing dots and spaces are dropped; names with +,;=[] and leading
    // dots get aliases.
    EXPECT_EQ(put(fs, "/trail. . ", "t"), FR_OK);
    EXPECT_EQ(slurp(fs, "/trail"), "t");
    EXPECT_EQ(put(fs, "/.hidden", "h"), FR_OK);
    EXPECT_EQ(put(fs, "/a+b;c=d[e].x", "p"), FR_OK);
    EXPECT_EQ(put(fs, "/x.tar.gz", "g"), FR_OK);
    std::vector<FILINFO> infos;
    names(fs, "/", &infos);
    std::set<std::string> alts, longs;
    for (auto &fi : infos) {
        alts.insert(fi.altname);
        longs.insert(fi.fname);
    }
    EXPECT_TRUE(longs.count(".hidden") && longs.count("a+b;c=d[e].x") && longs.count("trail") && longs.count("x.tar.gz"));
    // Characters not allowed in an alias become underscores, so a+b;c=d[e] is cut to A_B_C_ before
    // its ~1. A leading dot is dropped, and the last dot alone starts the extension, so x.tar.gz
    // becomes XTAR~1.GZ. On failure the lambda lists all aliases found.
    EXPECT_TRUE(alts.count("HIDDEN~1") && alts.count("A_B_C_~1.X") && alts.count("TRAIL") && alts.count("XTAR~1.GZ"))
        << [&] { std::string s; for (auto &a : alts) s += a + " "; return s; }();
    // Many names with one alias base: every alias is unique.
    for (int i = 0; i < 30; i++) {
        // The names differ after their twelfth character, beyond what an eight-character alias
        // base can show.
        ASSERT_EQ(put(fs, ("/same prefix " + std::to_string(i)).c_str(), std::to_string(i)), FR_OK);
    }
    // names appends to the vector, so without this the files listed earlier would appear twice and
    // look like duplicate aliases.
    infos.clear();
    names(fs, "/", &infos);
    std::set<std::string> seen;
    for (auto &fi : infos) EXPECT_TRUE(seen.insert(fi.altname).second) << fi.altname;
    EXPECT_EQ(slurp(fs, "/same prefix 29"), "29");
    // Open-mode rules.
    FIL f;
    EXPECT_EQ(f_open(fs, &f, "/trail", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(f_open(fs, &f, "/absent", FA_READ), FR_NO_FILE);
    // A missing last component gives FR_NO_FILE, but a missing directory on the way gives
    // FR_NO_PATH. A plain file used as a directory, as in /trail/x, counts as a missing path too.
    EXPECT_EQ(f_open(fs, &f, "/absent/x", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(fs, &f, "/trail/x", FA_READ), FR_NO_PATH);
    ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
    EXPECT_EQ(f_open(fs, &f, "/d", FA_READ), FR_DENIED);
    ASSERT_EQ(f_open(fs, &f, "/trail", FA_READ), FR_OK);
    UINT bw;
    // The handle was opened for reading, so the write is refused although the volume itself is
    // writable.
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    f_close(&f);
}

TEST(FatFs, SeekPastEndZeroFillsAndLinkMapReadsFragmentedFiles) {
    auto v = fresh(4096);
    FATFS *fs = &v->fs;
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "/sparse", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "ab", 2, &bw), FR_OK);
    // On a file open for writing, a seek past the end extends it at once, so the size is 3000
    // before anything more is written. The gap from byte 2 to 2999 must read as 2998 zeros, and
    // "cd" brings the size to 3002.
    ASSERT_EQ(f_lseek(&f, 3000), FR_OK);
    EXPECT_EQ(f_size(&f), 3000u);
    ASSERT_EQ(f_write(&f, "cd", 2, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string s = slurp(fs, "/sparse");
    EXPECT_BYTES(s, "ab" + std::string(2998, '\0') + "cd");
    // Reading: a seek past the end stops at the end.
    ASSERT_EQ(f_open(fs, &f, "/sparse", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    EXPECT_EQ(f_tell(&f), 3002u);
    f_close(&f);

    // Two files written in turns interleave their clusters.
    FIL a, b;
    ASSERT_EQ(f_open(fs, &a, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(fs, &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string da = pattern(512 * fs->csize * 9, 7), db = pattern(512 * fs->csize * 9, 8);
    // One and a half clusters per turn: with one-sector clusters, 768 bytes six times for each
    // 4608-byte file. Each file is cut off by the other while it grows, so neither gets one
    // unbroken run.
    size_t step = 512 * fs->csize * 3 / 2;
    for (size_t o = 0; o < da.size(); o += step) {
        size_t k = std::min(step, da.size() - o);
        ASSERT_EQ(f_write(&a, da.data() + o, (UINT)k, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, db.data() + o, (UINT)k, &bw), FR_OK);
    }
    f_close(&a);
    f_close(&b);
    ASSERT_EQ(f_open(fs, &a, "/a", FA_READ), FR_OK);
    DWORD small[5];
    UINT needed = 0;
    // Room for two fragments is too little, but needed is still set, so a caller can ask first and
    // then allocate a map of the right size.
    EXPECT_EQ(f_linkmap(&a, small, 2, &needed), FR_NOT_ENOUGH_CORE);
    EXPECT_GT(needed, 2u);
    std::vector<DWORD> map((needed + 1) * 2);
    ASSERT_EQ(f_linkmap(&a, map.data(), needed, &needed), FR_OK);
    // The map is a list of pairs with the run length first, closed by a zero word. It takes 2 *
    // needed + 1 words, and the lengths add up to the file's nine clusters.
    EXPECT_EQ(map[2 * needed], 0u);
    DWORD total = 0;
    for (UINT i = 0; i < needed; i++) total += map[2 * i];
    EXPECT_EQ(total, 9u);
    // Reads and seeks through the map, without touching the FAT.
    std::string back(da.size(), '\0');
    UINT br;
    long fat_reads = v->disk.reads;
    // Marks the window as empty. Following the chain would load a FAT sector and change this
    // value, so finding it untouched afterwards shows that the map alone gave the positions.
    fs->winsect = 0xFFFFFFFF;
    ASSERT_EQ(f_lseek(&a, 1000), FR_OK);
    ASSERT_EQ(f_read(&a, back.data(), 3000, &br), FR_OK);
    EXPECT_BYTES(back.substr(0, 3000), da.substr(1000, 3000));
    ASSERT_EQ(f_lseek(&a, 0), FR_OK);
    ASSERT_EQ(f_read(&a, back.data(), (UINT)back.size(), &br), FR_OK);
    EXPECT_BYTES(back, da);
    EXPECT_EQ(fs->winsect, 0xFFFFFFFFu);  // no FAT sector was read
    // The data itself must have come from the disk.
    EXPECT_GT(v->disk.reads, fat_reads);
    f_close(&a);
    // Only read-only files take a map; an empty file has an empty one.
    ASSERT_EQ(f_open(fs, &b, "/b", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_linkmap(&b, map.data(), needed, &needed), FR_DENIED);
    f_close(&b);
    ASSERT_EQ(put(fs, "/empty", ""), FR_OK);
    ASSERT_EQ(f_open(fs, &b, "/empty", FA_READ), FR_OK);
    ASSERT_EQ(f_linkmap(&b, small, 2, &needed), FR_OK);
    EXPECT_EQ(needed, 0u);
    f_close(&b);
}

TEST(FatFs, DiskErrorsAndWriteProtection) {
    auto v = fresh(4096);
    FATFS *fs = &v->fs;
    ASSERT_EQ(put(fs, "/f", "data"), FR_OK);
    // With protection on, each call that would change the volume has to be refused, including a
    // format. The later read of /f shows that the refused calls left its data in place.
    v->disk.protect = true;
    FIL f;
    EXPECT_EQ(f_open(fs, &f, "/f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(fs, "/f"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(fs, "/f", "/g"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_utime(fs, "/f", 0, 0), FR_WRITE_PROTECTED);
    BYTE work[512];
    EXPECT_EQ(f_mkfs(&v->fs, FM_ANY, 0, work, sizeof work), FR_WRITE_PROTECTED);
    v->disk.protect = false;
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(slurp(fs, "/f"), "data");  // reads still work
    // With protect off, this second switch must lead to the same result code.
    v->disk.wrprt_result = true;
    EXPECT_EQ(put(fs, "/g", "x"), FR_WRITE_PROTECTED);
    v->disk.wrprt_result = false;
    // Without this, sectors still cached could satisfy part of the lookup before the disk is
    // asked.
    f_forget_caches(fs);
    // Setting the limit to the present count makes reads fail from the next one on; -1 turns the
    // failures off again. The write limit below works the same way.
    v->disk.fail_reads_after = v->disk.reads;
    std::string s;
    EXPECT_EQ(get(fs, "/f", &s), FR_DISK_ERR);
    v->disk.fail_reads_after = -1;
    // Opened while writes still succeed, so that the error strikes the file's data and not its
    // creation.
    ASSERT_EQ(f_open(fs, &f, "/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    v->disk.fail_writes_after = v->disk.writes;
    std::string big(4096, 'b');
    UINT bw;
    EXPECT_EQ(f_write(&f, big.data(), (UINT)big.size(), &bw), FR_DISK_ERR);
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DISK_ERR);  // the file stays failed
    v->disk.fail_writes_after = -1;
    f_close(&f);
    // Stale objects after a remount.
    ASSERT_EQ(f_open(fs, &f, "/f", FA_READ), FR_OK);
    ASSERT_EQ(f_mount(fs), FR_OK);
    char c;
    UINT br;
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_INVALID_OBJECT);
    // An object that was not mounted gives a different error from a stale handle.
    FATFS *unmounted = new FATFS();
    EXPECT_EQ(f_open(unmounted, &f, "/f", FA_READ), FR_NOT_ENABLED);
    delete unmounted;
    // No disk at all.
    RamDisk none(0);
    FATFS *blank = new FATFS();
    blank->drv = &none;
    blank->io = &ramdisk_io::table;
    EXPECT_EQ(f_mount(blank), FR_DISK_ERR);
    delete blank;
}

// ---- cross-checks with the host's FAT tools ----

bool have(const char *tool) {
    // The second test looks in /usr/sbin, which an ordinary user's PATH may leave out. The name
    // goes into a shell command unquoted, so it must be a plain word.
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1 || test -x /usr/sbin/" + tool;
    return system(cmd.c_str()) == 0;
}

// Returns the exit status, or -1 if the command could not be started or was ended by a signal.
// Error output is merged into *out, so failure messages can show it. The variables are set for the
// first command of cmd alone, so cmd should be one simple command, with its paths already quoted
// where needed.
int run(const std::string &cmd, std::string *out) {
    std::string full = "PATH=$PATH:/usr/sbin MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    out->clear();
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The directory lives as long as the object, so it is also removed when an ASSERT leaves the test
// early. mkdtemp overwrites the X characters in place, which is why the template is a local array
// and not a pointer to a literal.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/fatfs-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { system(("rm -rf " + path).c_str()); }
};

// The engine builds each image, and the host tools then judge it: fsck.fat checks the structure,
// while mtools lists and copies files out by name.
TEST(FatTools, EngineImagesPassFsckAndMtools) {
    if (!have("fsck.fat") || !have("mdir")) GTEST_SKIP() << "dosfstools/mtools not installed";
    TempDir tmp;
    struct Case {
        uint32_t sectors;
        BYTE opt;
        bool partitioned;
    } cases[] = {{13296, FM_ANY, true}, {2048, FM_FAT, false}, {70000, FM_FAT32, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        auto v = fresh(c.sectors, c.opt, 0, c.partitioned);
        FATFS *fs = &v->fs;
        ASSERT_EQ(f_setlabel(fs, "TARNWICK"), FR_OK);
        ASSERT_EQ(f_mkdir(fs, "/.fseventsd"), FR_OK);
        ASSERT_EQ(put(fs, "/.fseventsd/no_log", ""), FR_OK);
        ASSERT_EQ(put(fs, "/.Trash-1000", ""), FR_OK);
        ASSERT_EQ(f_mkdir(fs, "/lib"), FR_OK);
        ASSERT_EQ(f_mkdir(fs, "/lib/A Long Directory"), FR_OK);
        std::string big = pattern(20000, 11);
        ASSERT_EQ(put(fs, "/code.py", "print(\"Hello World!\")\n"), FR_OK);
        ASSERT_EQ(put(fs, "/settings.toml", ""), FR_OK);
        ASSERT_EQ(put(fs, "/lib/A Long Directory/big file.bin", big), FR_OK);
        ASSERT_EQ(put(fs, "/README.TXT", "upper"), FR_OK);
        ASSERT_EQ(put(fs, "/Ünïcødé.txt", "u"), FR_OK);
        for (int i = 0; i < 40; i++) {
            ASSERT_EQ(put(fs, ("/lib/module_" + std::to_string(i) + ".py").c_str(), std::to_string(i)), FR_OK);
        }
        // A deletion and a move leave freed entries and clusters behind, so the checker sees more
        // than a volume that has just been filled.
        ASSERT_EQ(f_unlink(fs, "/lib/module_7.py"), FR_OK);
        ASSERT_EQ(f_rename(fs, "/lib/module_8.py", "/moved.py"), FR_OK);
        std::string img = tmp.path + "/img";
        ASSERT_TRUE(v->disk.save(img));
        // mtools takes a byte offset after @@; the partition starts one sector in, at 512.
        std::string at = c.partitioned ? img + "@@512" : img;
        std::string out;
        // fsck.fat reads a plain volume: cut the partition off.
        std::string vol = img;
        if (c.partitioned) {
            vol = tmp.path + "/vol";
            ASSERT_EQ(run("dd if=" + img + " of=" + vol + " bs=512 skip=1 status=none", &out), 0) << out;
        }
        EXPECT_EQ(run("fsck.fat -n -v " + vol, &out), 0) << out;
        // The report is searched as well as the exit status, for copies that differ and for a
        // wrong free count.
        EXPECT_EQ(out.find("differ"), std::string::npos) << out;
        EXPECT_EQ(out.find("Free cluster summary wrong"), std::string::npos) << out;
        EXPECT_EQ(run("mdir -i " + at + " ::/", &out), 0) << out;
        EXPECT_NE(out.find("TARNWICK"), std::string::npos) << out;
        EXPECT_NE(out.find("code.py"), std::string::npos) << out;
        EXPECT_NE(out.find("settings.toml"), std::string::npos) << out;
        EXPECT_NE(out.find("Ünïcødé.txt"), std::string::npos) << out;
        // With -b each line is a full path, so a search can match the whole path and not just the
        // name.
        EXPECT_EQ(run("mdir -i " + at + " -a -b ::/.fseventsd", &out), 0) << out;
        EXPECT_NE(out.find("::/.fseventsd/no_log"), std::string::npos) << out;
        EXPECT_EQ(run("mdir -i " + at + " -a -b ::/", &out), 0) << out;
        EXPECT_NE(out.find("::/.Trash-1000"), std::string::npos) << out;
        EXPECT_EQ(run("mdir -i " + at + " -b ::/lib", &out), 0) << out;
        EXPECT_NE(out.find("::/lib/A Long Directory/"), std::string::npos) << out;
        EXPECT_EQ(out.find("module_7.py"), std::string::npos) << out;
        // The copy goes to the same host file for each case, and -n lets mcopy overwrite the
        // previous one without asking.
        EXPECT_EQ(run("mcopy -n -i " + at + " \"::/lib/A Long Directory/big file.bin\" " + tmp.path + "/big", &out), 0)
            << out;
        EXPECT_EQ(run("mtype -i " + at + " ::/code.py", &out), 0);
        EXPECT_EQ(out, "print(\"Hello World!\")\n");
        FILE *f = fopen((tmp.path + "/big").c_str(), "rb");
        ASSERT_TRUE(f);
        // The buffer is larger than the 20000 bytes expected, so a copy that came out too long
        // would also be noticed.
        std::string got(30000, '\0');
        got.resize(fread(got.data(), 1, got.size(), f));
        fclose(f);
        EXPECT_BYTES(got, big);
        EXPECT_EQ(run("minfo -i " + at + " ::", &out), 0) << out;
    }
}

// The opposite direction: host tools format and fill the image, the engine reads it and changes
// it, and the host tools check the result.
TEST(FatTools, ImagesMadeByMkfsAndMcopyReadBack) {
    if (!have("mkfs.fat") || !have("mcopy")) GTEST_SKIP() << "dosfstools/mtools not installed";
    TempDir tmp;
    struct Case {
        const char *args;
        uint32_t kib;
        BYTE type;
    } cases[] = {{"-F 12", 2048, FS_FAT12}, {"-F 16", 16384, FS_FAT16}, {"-F 32 -s 1", 40000, FS_FAT32},
                 {"-F 16 -s 4 -f 1", 32768, FS_FAT16}};
    std::string src = tmp.path + "/src";
    std::string out;
    // The directories must exist before fopen can create the files inside them.
    ASSERT_EQ(run("mkdir -p '" + src + "/Sub Directory/deeper' " + src + "/x", &out), 0);
    struct File {
        std::string path;
        std::string data;
    };
    std::vector<File> files = {
        {"/Sub Directory/deeper/A file with a long name.txt", pattern(70000, 1)},
        {"/Sub Directory/empty", ""},
        {"/short.txt", "short"},
        {"/MixedCase.Py", pattern(513, 2)},
        {"/x/ñame.bin", pattern(4096, 3)},
    };
    // With ñame.bin this makes 31 entries in /x, the number checked after the mount.
    for (int i = 0; i < 30; i++) files.push_back({"/x/f" + std::to_string(i) + ".dat", std::to_string(i)});
    for (auto &fl : files) {
        FILE *f = fopen((src + fl.path).c_str(), "wb");
        ASSERT_TRUE(f) << fl.path;
        fwrite(fl.data.data(), 1, fl.data.size(), f);
        fclose(f);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string img = tmp.path + "/img";
        // mkfs.fat -C creates the image file itself and refuses one that already exists, such as
        // the image left by the previous case.
        unlink(img.c_str());
        ASSERT_EQ(run(std::string("mkfs.fat ") + c.args + " -n HOSTVOL -C " + img + " " + std::to_string(c.kib), &out), 0)
            << out;
        // -s copies directories with all they contain. The single quotes keep the path with a
        // space together in the shell.
        ASSERT_EQ(run("mcopy -s -i " + img + " '" + src + "/Sub Directory' " + src + "/x " + src + "/short.txt " + src +
                          "/MixedCase.Py ::/",
                      &out),
                  0)
            << out;
        // Two 512-byte sectors per KiB, so the RAM disk is exactly as large as the image loaded
        // into it.
        auto v = std::make_unique<Volume>(c.kib * 2);
        FILE *f = fopen(img.c_str(), "rb");
        ASSERT_TRUE(f);
        std::vector<uint8_t> bytes((size_t)c.kib * 1024);
        ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
        v->disk.load(bytes);
        FATFS *fs = &v->fs;
        ASSERT_EQ(f_mount(fs), FR_OK);
        EXPECT_EQ(fs->fs_type, c.type);
        char label[12];
        ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "HOSTVOL");
        for (auto &fl : files) { SCOPED_TRACE(fl.path); EXPECT_BYTES(slurp(fs, fl.path.c_str()), fl.data); }
        std::vector<std::string> top = names(fs, "/");
        EXPECT_EQ(std::set<std::string>(top.begin(), top.end()),
                  (std::set<std::string>{"Sub Directory", "x", "short.txt", "MixedCase.Py"}));
        EXPECT_EQ(names(fs, "/x").size(), 31u);
        // The engine's changes on the host's volume pass the host's check.
        ASSERT_EQ(put(fs, "/x/new name.txt", "new"), FR_OK);
        ASSERT_EQ(f_unlink(fs, "/short.txt"), FR_OK);
        ASSERT_EQ(v->disk.save(img), true);
        EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
        EXPECT_EQ(run("mtype -i " + img + " '::/x/new name.txt'", &out), 0);
        EXPECT_EQ(out, "new");
    }
}

}  // namespace
