// The FAT engine on volumes in RAM: formatting geometry, recognition and
// mounting, names and short names, file and namespace operations, and images
// crafted to be inconsistent.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <random>

#include "lib/oofatfs/ff.h"
#include "tests/fatdisk/ramdisk.h"
#include "tests/fatdisk/volume.h"

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// The top byte is widened to uint32_t before its shift because a byte of 0x80 or more moved up by
// 24 would not fit in a signed int. The bytes 3F 00 00 00 give 63.
uint32_t ld_le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
// The inverse of ld_le32: the low byte goes first, and exactly four bytes at p are overwritten.
// Storing 4000 (0xFA0) leaves A0 0F 00 00.
void st_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

// The fixed seed makes the bytes repeatable, so a failing comparison can be reproduced. Each byte
// is the low eight bits of one generator draw. The same seed with a smaller n gives a prefix of
// the longer string, so files that must be told apart need different seeds, not just different
// sizes.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char &c : s) {
        c = (char)rng();
    }
    return s;
}

// --- smoke: every type formats, takes a file and gives it back ------------------------
struct TypeCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold characters googletest accepts there.
    const char *what;
    uint32_t sectors;
    // The volume size in 512-byte sectors. The size and the options together have to make the
    // formatter arrive at the type below, which SetUp asserts.
    BYTE opt;
    BYTE type;
};

// Shared by the EachType and EachTypeNamespace suites, so a row added here runs all the tests of
// both. No row has a partition table, which puts the boot sector at sector 0. The FAT32 row needs
// more than 65525 clusters to be recognised as FAT32, hence the larger volume.
const TypeCase kTypes[] = {
    {"FAT12", 4096, MKFS_FAT | MKFS_NO_PARTITION, FSTYPE_FAT12},
    {"FAT16", 40960, MKFS_FAT | MKFS_NO_PARTITION, FSTYPE_FAT16},
    {"FAT32", 70000, MKFS_FAT32 | MKFS_NO_PARTITION, FSTYPE_FAT32},
    {"exFAT", 16384, MKFS_EXFAT | MKFS_NO_PARTITION, FSTYPE_EXFAT},
};

// Formats and mounts a new volume for each test and each type. A failed assertion in SetUp keeps
// the test body from running, so bodies may rely on a mounted volume of the expected type.
class EachType : public testing::TestWithParam<TypeCase> {
protected:
    // The parameter is already set when googletest constructs the fixture, so it can size the
    // volume in a member initialiser.
    Volume v{GetParam().sectors};
    void SetUp() override {
        ASSERT_EQ(v.mkfs(GetParam().opt), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(v.fs.fs_type, GetParam().type);
    }
};

// Checks two things at once: that contents survive a remount at awkward sizes, and that the
// free-cluster figure maintained during writes and deletion equals one counted from the volume
// itself.
TEST_P(EachType, FilesRoundTripAcrossSizes) {
    DWORD start;
    ASSERT_EQ(f_getfree(&v.fs, &start), FR_OK);  // from here on the figure is kept, not counted
    std::map<std::string, std::string> files;
    // Zero, one byte, and one byte either side of 512 and 4096 hit the empty file, the partial
    // last sector and the exact fit. The last size needs a longer chain of clusters.
    const size_t sizes[] = {0, 1, 511, 512, 513, 4095, 4096, 4097, 70000};
    unsigned seed = 1;
    for (size_t n : sizes) {
        std::string name = "file" + std::to_string(n) + ".bin";
        // A new seed for each file makes a mix-up of two files' clusters show as wrong data.
        files[name] = pattern(n, seed++);
        ASSERT_EQ(v.put(name, files[name]), FR_OK) << name;
    }
    // Without a deletion the kept count would be tested against allocation alone. The removed file
    // also leaves a hole among the others, and the listing below must no longer count it.
    ASSERT_EQ(f_unlink(&v.fs, "/file4096.bin"), FR_OK);
    files.erase("file4096.bin");
    DWORD kept = 0, counted = 0;
    f_getfree(&v.fs, &kept);  // the count kept up to date by allocation and freeing
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    for (auto &[name, data] : files) {
        EXPECT_EQ(v.get(name), data) << name;
    }
    EXPECT_EQ(v.list("/").size(), files.size());
    // This value stands for an unknown count. Setting it matters most on FAT32, where mounting
    // takes the figure from FSInfo: the comparison would otherwise set the kept number against a
    // copy of itself.
    v.fs.free_clst = 0xFFFFFFFF;  // count the FAT or bitmap afresh
    ASSERT_EQ(f_getfree(&v.fs, &counted), FR_OK);
    EXPECT_EQ(counted, kept);
    EXPECT_LT(counted, start);
}

INSTANTIATE_TEST_SUITE_P(Fat, EachType, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.what); });


// --- formatting ----------------------------------------------------------------------------
struct MkfsCase {
    // One row of formatting input and the geometry it must give. For a refused format the four
    // geometry columns are not looked at.
    const char *what;
    uint32_t sectors;
    BYTE opt;
    // The requested cluster size in bytes, 0 leaving the choice to the formatter. 131072 bytes
    // appear in the mounted volume as a csize of 256 sectors.
    DWORD au;
    FRESULT result;
    BYTE type;       // expected type after mounting (when result is FR_OK)
    WORD csize;
    // The cluster count plus 2, since entries 0 and 1 of a FAT belong to no cluster. A 0 on a
    // successful row means the figure is not checked.
    DWORD n_fatent;
    WORD n_rootdir;
};

// The rows sit on both sides of each limit. In 26 sectors, one boot sector, one FAT sector and
// eight root sectors (128 entries of 32 bytes) leave 16 clusters, so n_fatent is 18; 25 sectors
// would leave 15 and are refused. One sector more than 256 raises the root from 8 sectors to 32.
// For 2 GiB, 4194304 sectors less 1, 128 and 32 hold 32766 clusters of 128 sectors, again plus 2.
const MkfsCase kMkfs[] = {
    {"Smallest", 26, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_OK, FSTYPE_FAT12, 1, 18, 128},
    {"TooFewClusters", 25, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_MKFS_ABORTED, 0, 0, 0, 0},
    {"TooFewClusters22", 22, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_MKFS_ABORTED, 0, 0, 0, 0},
    {"TooSmall", 21, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_MKFS_ABORTED, 0, 0, 0, 0},
    {"Root128", 256, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_OK, FSTYPE_FAT12, 1, 256 - 1 - 1 - 8 + 2, 128},
    {"Root512", 257, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_OK, FSTYPE_FAT12, 1, 257 - 1 - 1 - 32 + 2, 512},
    {"Fat32TooSmall", 40000, MKFS_FAT32, 0, FR_MKFS_ABORTED, 0, 0, 0, 0},
    {"AuNotPowerOfTwo", 4096, MKFS_ANY, 1536, FR_INVALID_PARAMETER, 0, 0, 0, 0},
    {"AuBelowSector", 4096, MKFS_ANY, 256, FR_INVALID_PARAMETER, 0, 0, 0, 0},
    {"Au128KAny", 65536, MKFS_ANY | MKFS_NO_PARTITION, 131072, FR_OK, FSTYPE_EXFAT, 256, 0, 0},
    {"Au128KFat", 65536, MKFS_FAT, 131072, FR_INVALID_PARAMETER, 0, 0, 0, 0},
    {"NoType", 65536, 0, 0, FR_INVALID_PARAMETER, 0, 0, 0, 0},
    {"Exfat4096", 4096, MKFS_EXFAT | MKFS_NO_PARTITION, 0, FR_OK, FSTYPE_EXFAT, 8, 509, 0},
    {"Exfat4095", 4095, MKFS_EXFAT | MKFS_NO_PARTITION, 0, FR_MKFS_ABORTED, 0, 0, 0, 0},
    {"Fat16TwoGiB", 4194304, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_OK, FSTYPE_FAT16, 128, 32768, 512},
    {"FatFourGiB", 8388608, MKFS_FAT | MKFS_NO_PARTITION, 0, FR_MKFS_ABORTED, 0, 0, 0, 0},
};

// Holds no volume, because a row may describe a format that must fail; the test builds the volume
// itself and decides whether to go on to mounting.
class Mkfs : public testing::TestWithParam<MkfsCase> {};

// Takes either of two paths: a refusal has to leave the device unwritten, and a success is judged
// by what mounting reads back, not by what the formatter returned.
TEST_P(Mkfs, GeometryAndRefusals) {
    const MkfsCase &c = GetParam();
    Volume v(c.sectors);
    ASSERT_EQ(v.mkfs(c.opt, c.au), c.result);
    if (c.result != FR_OK) {
        EXPECT_EQ(v.disk.writes, 0u) << "a refused format writes nothing";
        return;
    }
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, c.type);
    EXPECT_EQ(v.fs.csize, c.csize);
    // Only the large-cluster exFAT row leaves this figure open.
    if (c.n_fatent) {
        EXPECT_EQ(v.fs.n_fatent, c.n_fatent);
    }
    EXPECT_EQ(v.fs.n_rootdir, c.n_rootdir);
    EXPECT_EQ(v.fs.n_fats, 1);
}

INSTANTIATE_TEST_SUITE_P(Fat, Mkfs, testing::ValuesIn(kMkfs),
                         [](const testing::TestParamInfo<MkfsCase> &i) { return std::string(i.param.what); });

// Partition 1 of a 4001-block disk whose block 0 is a partition table (the
// board's drive): FAT12 of 3955 one-sector clusters, and the entry's type byte.
TEST(MkfsLayout, DrivePartitionOne) {
    // The second argument selects partition 1, so formatting must stay inside that entry rather
    // than take the whole disk.
    Volume v(4001, 1);
    uint8_t mbr[512] = {};
    // The table starts at byte 446 with 16 bytes per entry: the type at +4, the first sector at +8
    // and the sector count at +12. The type set here is deliberately not the one expected after
    // formatting.
    mbr[446 + 4] = 0x06;
    st_le32(mbr + 446 + 8, 1);
    // Starting at sector 1, 4000 sectors reach exactly to the end of the 4001-sector disk.
    st_le32(mbr + 446 + 12, 4000);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // The table has to be on the device before f_mkfs runs, because the position and size of the
    // volume are taken from it.
    v.disk.write(0, mbr);
    BYTE work[1023];  // behaves as one sector
    ASSERT_EQ(f_mkfs(&v.fs, MKFS_ANY, 0, work, sizeof work), FR_OK);
    uint8_t s[512];
    v.disk.read(0, s);
    // Formatting an existing partition changes the type byte in block 0, here from 0x06 to 0x01,
    // to match the FAT12 volume it made.
    EXPECT_EQ(s[446 + 4], 0x01);
    v.disk.read(1, s);
    // These are boot sector fields: the 16-bit sector total at 19, the partition's start at 28 and
    // the FAT size at 22. The 3957 entries of 12 bits take 5936 bytes, which need 12 sectors, as
    // 11 hold only 5632.
    EXPECT_EQ(s[19] | s[20] << 8, 4000);
    EXPECT_EQ(ld_le32(s + 28), 1u);
    EXPECT_EQ(s[22] | s[23] << 8, 12);
    EXPECT_EQ(std::string((char *)s + 54, 8), "FAT     ");
    v.disk.read(2, s);
    // Entries 0 and 1 are reserved and fill the first three bytes. The zero after them belongs to
    // cluster 2, which is still free. The explicit length of 4 keeps that zero byte in the
    // expected string.
    EXPECT_EQ(std::string((char *)s, 4), std::string("\xF8\xFF\xFF\x00", 4));
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FSTYPE_FAT12);
    // The areas follow one another: boot sector at 1, FAT at 2, root at 2 + 12 = 14, data at 14 +
    // 32 = 46. That leaves 4001 - 46 = 3955 sectors, each a cluster.
    EXPECT_EQ(v.fs.fatbase, 2u);
    EXPECT_EQ(v.fs.dirbase, 14u);
    EXPECT_EQ(v.fs.database, 46u);
    EXPECT_EQ(v.fs.n_fatent, 3955u + 2);
    EXPECT_GE(v.disk.syncs, 1u);
    // One byte short of a sector. Together with the 1023-byte buffer above, this shows that the
    // work area is measured in whole sectors and must hold at least one.
    BYTE tiny[511];
    EXPECT_EQ(f_mkfs(&v.fs, MKFS_ANY, 0, tiny, sizeof tiny), FR_NOT_ENOUGH_CORE);
}

// 4 GiB refuses FAT12/16; FAT32 alone makes a partitioned volume at 63.
TEST(MkfsLayout, Fat32OnFourGiBWithPartitionTable) {
    Volume v(8388608);
    // Without MKFS_NO_PARTITION the formatter writes a partition table itself and starts the
    // volume at sector 63, so every absolute position below includes that offset.
    ASSERT_EQ(v.mkfs(MKFS_FAT32), FR_OK);
    uint8_t s[512];
    v.disk.read(0, s);
    EXPECT_EQ(s[446 + 4], 0x0C);
    EXPECT_EQ(ld_le32(s + 446 + 8), 63u);
    EXPECT_EQ(ld_le32(s + 446 + 12), 8388608u - 63);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FSTYPE_FAT32);
    EXPECT_EQ(v.fs.volbase, 63u);
    EXPECT_EQ(v.fs.csize, 64);
    EXPECT_EQ(v.fs.n_fatent, 131054u + 2);
    EXPECT_EQ(v.fs.fatbase, 63u + 32);
    // One sector more than 131056 four-byte entries need, which is 1024. The cluster count depends
    // on it: 8388545 - 32 - 1025 sectors divided by 64 gives 131054 whole clusters. A change in
    // how the FAT is sized therefore shows up in several of these figures.
    EXPECT_EQ(v.fs.fsize, 1025u);
    DWORD nfree = 0;
    // Taken after mounting, so the comparison covers f_getfree alone. Mounting has to read the
    // device and would blur the result.
    uint32_t reads = v.disk.reads;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 131054u - 1);  // from FSInfo: every cluster but the root's
    EXPECT_EQ(v.disk.reads, reads) << "the count comes from FSInfo, not the FAT";
}

TEST(MkfsLayout, ExfatSystemObjects) {
    Volume v(4096);
    ASSERT_EQ(v.mkfs(MKFS_EXFAT | MKFS_NO_PARTITION), FR_OK);
    uint8_t s[512];
    // Data starts at sector 37 with 8 sectors per cluster, so cluster n lies at 37 + (n - 2) * 8:
    // the bitmap at 37, the up-case table at 45 and the root at 53. Bits 0 to 2 of the bitmap
    // stand for clusters 2 to 4.
    v.disk.read(37, s);
    EXPECT_EQ(s[0], 0x07);  // bitmap, up-case table and root in use
    v.disk.read(53, s);     // root directory, cluster 4
    // The root opens with three 32-byte system entries: label (0x83), bitmap (0x81) and up-case
    // table (0x82). The volume has 507 clusters, so one bit for each needs 64 bytes.
    EXPECT_EQ(s[0], 0x83);
    EXPECT_EQ(s[32], 0x81);
    EXPECT_EQ(ld_le32(s + 32 + 24), 64u);
    EXPECT_EQ(s[64], 0x82);
    EXPECT_EQ(ld_le32(s + 64 + 4), 0xF8E3A56Bu);
    EXPECT_EQ(ld_le32(s + 64 + 20), 3u);
    EXPECT_EQ(ld_le32(s + 64 + 24), 250u);
    v.disk.read(45, s);  // the up-case table: 0..0x60, then A..Z, then one run
    // The table holds one 16-bit unit per character code, so the slot of 'a' (0x61) holds 'A'.
    // After 123 literal units, 0xFFFF marks a run of characters that map to themselves, and 0xFF85
    // is its length: 65536 - 123 = 65413. Those 125 units make the 250 bytes checked above.
    EXPECT_EQ(s[0x61 * 2], 'A');
    EXPECT_EQ(s[0x7A * 2], 'Z');
    EXPECT_EQ(s[0x7B * 2] | s[0x7B * 2 + 1] << 8, 0xFFFF);
    EXPECT_EQ(s[0x7C * 2] | s[0x7C * 2 + 1] << 8, 0xFF85);
    v.disk.read(0, s);
    // The boot sector has to agree with the layout: the root's first cluster is at offset 96, and
    // offset 109 holds the cluster size as a power of two, 3 meaning 8 sectors.
    EXPECT_EQ(ld_le32(s + 96), 4u);
    EXPECT_EQ(s[109], 3);
}

// The write count is checked once at the end and so covers both attempts: the device status has to
// be looked at before any sector is touched.
TEST(MkfsLayout, DeviceStatusRefusesFormat) {
    Volume v(4096);
    v.disk.status = DISK_STA_PROTECTED;
    EXPECT_EQ(v.mkfs(MKFS_ANY), FR_WRITE_PROTECTED);
    v.disk.status = DISK_STA_NOT_READY;
    EXPECT_EQ(v.mkfs(MKFS_ANY), FR_NOT_READY);
    EXPECT_EQ(v.disk.writes, 0u);
}


// --- recognition and mounting -------------------------------------------------------------
// A FAT boot sector at [at]: one reserved sector, one FAT, one-sector clusters.
void write_bpb(RamDisk &d, uint32_t at, uint32_t nclst, uint16_t rootents, uint16_t version = 0) {
    // Fields left at zero carry meaning here: with the 16-bit sector total (19) and FAT size (22)
    // at 0, the 32-bit fields at 32 and 36 apply.
    uint8_t b[512] = {};
    // The FAT is sized for four bytes per entry whatever the type, so one layout serves FAT12,
    // FAT16 and FAT32 and the cluster count alone decides between them. For 4085 clusters, 4087 *
    // 4 = 16348 bytes round up to 32 sectors, and with 512 root entries tsect is 1 + 32 + 32 +
    // 4085 = 4150.
    uint32_t fasize = ((nclst + 2) * 4 + 511) / 512;
    uint32_t tsect = 1 + fasize + rootents / 16 + nclst;
    b[0] = 0xEB;
    b[11] = 0x00;
    b[12] = 0x02;
    b[13] = 1;
    b[14] = 1;
    b[16] = 1;
    b[17] = (uint8_t)rootents;
    b[18] = (uint8_t)(rootents >> 8);
    st_le32(b + 32, tsect);
    st_le32(b + 36, fasize);
    b[42] = (uint8_t)version;
    st_le32(b + 44, 2);
    // Both places where a type string can stand are filled in for every volume, so the strings
    // cannot tell the types apart. The tests rely on that.
    memcpy(b + 54, "FAT", 3);
    memcpy(b + 82, "FAT32", 5);
    b[510] = 0x55;
    b[511] = 0xAA;
    d.write(at, b);
}

struct BpbCase {
    uint32_t nclst;
    uint16_t rootents;
    uint16_t version;
    FRESULT result;
    // The fs_type expected after the attempt. It is 0 for a refused volume, as a failed mount must
    // not leave a type behind.
    BYTE type;
};

// The first four rows pin both thresholds: 4085 clusters are still FAT12 and 4086 are FAT16, 65525
// are still FAT16 and 65526 are FAT32. The other rows have a valid signature but a field that
// contradicts the type their count implies.
TEST(Mount, TypeFollowsClusterCountAlone) {
    const BpbCase cases[] = {
        {4085, 512, 0, FR_OK, FSTYPE_FAT12},
        {4086, 512, 0, FR_OK, FSTYPE_FAT16},
        {65525, 512, 0, FR_OK, FSTYPE_FAT16},
        {65526, 0, 0, FR_OK, FSTYPE_FAT32},
        {65526, 512, 0, FR_NO_FILESYSTEM, 0},  // FAT32 with a fixed root
        {65526, 0, 1, FR_NO_FILESYSTEM, 0},    // FAT32 version other than 0
        {4000, 0, 0, FR_NO_FILESYSTEM, 0},     // FAT12 without a fixed root
        {4000, 8, 0, FR_NO_FILESYSTEM, 0},     // root entries not whole sectors
    };
    for (const BpbCase &c : cases) {
        // Large enough for the biggest row: 65526 clusters with 512 FAT sectors, 32 root sectors
        // and the boot sector come to 66071. A new volume for each row keeps an earlier boot
        // sector from being found.
        Volume v(70000);
        write_bpb(v.disk, 0, c.nclst, c.rootents, c.version);
        EXPECT_EQ(f_mount(&v.fs), c.result) << c.nclst << "/" << c.rootents << "/" << c.version;
        EXPECT_EQ(v.fs.fs_type, c.type) << c.nclst;
    }
}

TEST(Mount, PartitionSelection) {
    // Writes block 0 alone, so boot records placed elsewhere stay and a block can try several
    // tables on the same volumes. Entries not listed remain zero.
    auto mbr = [](RamDisk &d, std::initializer_list<std::pair<uint8_t, uint32_t>> entries) {
        uint8_t b[512] = {};
        int i = 0;
        for (auto [type, start] : entries) {
            b[446 + i * 16 + 4] = type;
            st_le32(b + 446 + i * 16 + 8, start);
            i++;
        }
        b[510] = 0x55;
        b[511] = 0xAA;
        d.write(0, b);
    };
    {  // part 0: the first entry with a volume; a type byte of 0 is skipped
        Volume v(20000);
        // Both entries point at a good volume, so only the type byte can account for the choice of
        // the second.
        mbr(v.disk, {{0x00, 100}, {0x06, 5000}});
        write_bpb(v.disk, 100, 4000, 512);
        write_bpb(v.disk, 5000, 4000, 512);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        EXPECT_EQ(v.fs.volbase, 5000u);
    }
    {  // part 0: an unreadable partition makes the search go on
        Volume v(20000);
        mbr(v.disk, {{0x06, 15000}, {0x06, 5000}});
        write_bpb(v.disk, 5000, 4000, 512);
        // Reads from sector 14000 upwards now fail. The good volume at 5000 ends at 9064, well
        // below, while the entry at 15000 cannot be read.
        v.disk.fail_read_from = 14000;
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        EXPECT_EQ(v.fs.volbase, 5000u);
        mbr(v.disk, {{0x06, 5000}, {0x06, 15000}});
        EXPECT_EQ(f_mount(&v.fs), FR_OK) << "the first readable volume wins";
        // Block 0 itself is still readable, so the answer is that no volume was found. A disk
        // error is reported in the last block of this test, where even sector 0 fails.
        mbr(v.disk, {{0x06, 15000}});
        EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM) << "entries 2-4 hold no start sector";
    }
    {  // part 2 uses that entry alone
        Volume v(20000, 2);
        mbr(v.disk, {{0x06, 100}, {0x06, 5000}});
        write_bpb(v.disk, 100, 4000, 512);
        write_bpb(v.disk, 5000, 4000, 512);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        EXPECT_EQ(v.fs.volbase, 5000u);
    }
    {  // a volume at sector 0 is found with part 0 only
        Volume v(20000);
        write_bpb(v.disk, 0, 4000, 512);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        EXPECT_EQ(v.fs.volbase, 0u);
        // The same disk with a partition number: sector 0 is now read as a partition table, and
        // its first entry is all zero.
        v.fs.part = 1;
        EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);
    }
    {  // nothing readable at all
        Volume v(100);
        v.disk.fail_read_from = 0;
        EXPECT_EQ(f_mount(&v.fs), FR_DISK_ERR);
    }
}

TEST(Mount, Fat32FsinfoKeptUpToDate) {
    Volume v(70000);
    ASSERT_EQ(v.mkfs(MKFS_FAT32 | MKFS_NO_PARTITION), FR_OK);
    uint8_t s[512];
    v.disk.read(1, s);
    // Sector 1 holds FSInfo. Flipping one bit of its signature makes the stored free count
    // unusable, which forces the first f_getfree to count the FAT.
    s[0] ^= 1;  // a wrong lead signature: the figures are unknown, FSInfo still kept
    v.disk.write(1, s);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fsi_flag, 0);
    EXPECT_EQ(v.fs.free_clst, 0xFFFFFFFFu);
    DWORD before;
    ASSERT_EQ(f_getfree(&v.fs, &before), FR_OK);
    // The volume has one-sector clusters, so this file takes exactly three of them.
    ASSERT_EQ(v.put("/f.bin", std::string(3 * 512, 'x')), FR_OK);
    v.disk.read(1, s);
    // The damaged signature has been replaced too, which shows the sector was rebuilt and not just
    // patched. The free count is at 488 and the last allocated cluster at 492.
    EXPECT_EQ(ld_le32(s), 0x41615252u);
    EXPECT_EQ(ld_le32(s + 484), 0x61417272u);
    EXPECT_EQ(ld_le32(s + 488), before - 3);
    EXPECT_EQ(ld_le32(s + 492), v.fs.last_clst);
    EXPECT_EQ(s[510], 0x55);
    // Mounting again goes through the repaired sector, so the second figure tests that FSInfo can
    // be read back as well as written.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    DWORD after;
    ASSERT_EQ(f_getfree(&v.fs, &after), FR_OK);
    EXPECT_EQ(after, before - 3);
}

TEST(Mount, DeviceStatusAndRemount) {
    Volume v(4096);
    ASSERT_EQ(v.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(v.put("/a.txt", "abc"), FR_OK);
    FIL w{};
    // Opened for writing while the device still accepts writes, so that protection can be switched
    // on beneath an open file.
    ASSERT_EQ(f_open(&v.fs, &w, "/b.txt", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    v.disk.status = DISK_STA_PROTECTED;
    FIL f{};
    EXPECT_EQ(f_open(&v.fs, &f, "/c.txt", FILE_WRITE | FILE_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "/a.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(v.get("/a.txt"), "abc");
    UINT bw;
    EXPECT_EQ(f_write(&w, "late", 4, &bw), FR_OK) << "a file opened before keeps writing";
    EXPECT_EQ(f_close(&w), FR_OK);
    v.disk.status = 0;
    EXPECT_EQ(v.get("/b.txt"), "late");

    FF_DIR d{};
    ASSERT_EQ(f_open(&v.fs, &f, "/a.txt", FILE_READ), FR_OK);
    ASSERT_EQ(f_opendir(&v.fs, &d, "/"), FR_OK);
    // Mounting starts a new generation of the volume: the file and directory records opened just
    // above must be refused from here on, instead of being applied to whatever is mounted now.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    char buf[4];
    UINT br;
    FILINFO fno;
    EXPECT_EQ(f_read(&f, buf, 3, &br), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fno), FR_INVALID_OBJECT);
    // A device that is not ready also drops the mounted state, which the check of fs_type after
    // the call shows.
    v.disk.status = DISK_STA_NOT_READY;
    EXPECT_EQ(f_stat(&v.fs, "/a.txt", &fno), FR_NOT_READY);
    EXPECT_EQ(v.fs.fs_type, 0);
}


// --- names -----------------------------------------------------------------------------------
// The entries of a fixed root directory, up to its end mark.
std::vector<std::string> raw_root(Volume &v) {
    std::vector<std::string> out;
    // Needs a mounted FAT12 or FAT16 volume, since n_rootdir and dirbase come from mounting.
    // Sixteen 32-byte entries fit a sector, so entry 20 is the fifth one in sector dirbase + 1.
    // Reading goes straight to the device, past the engine.
    for (uint32_t i = 0; i < v.fs.n_rootdir; i++) {
        uint8_t s[512];
        v.disk.read(v.fs.dirbase + i / 16, s);
        std::string e((char *)s + (i % 16) * 32, 32);
        // A first byte of zero ends the directory. Deleted entries start with 0xE5 instead and are
        // returned with the rest, so callers must filter them.
        if (e[0] == 0) {
            break;
        }
        out.push_back(e);
    }
    return out;
}

struct NameCase {
    const char *name;
    const char *sfn;  // the 11 bytes of the short name
    // Byte 12 of the short entry. 0x08 marks a lower-case body and 0x10 a lower-case extension,
    // which lets "readme.txt" (0x18) do without a long-name entry.
    uint8_t case_bits;
    size_t lfn_entries;
    // Empty when the name is already identical to its short form, as with "README.TXT".
    const char *altname;  // as f_stat reports it
};

// An empty, mounted FAT12 volume for each test. Its root directory has a fixed place and size,
// which the tests that read or alter raw entries depend on.
class FreshFat12 : public testing::Test {
protected:
    Volume v{4096};
    void SetUp() override {
        ASSERT_EQ(v.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
    }
};

// Differences in letter case alone cost a case bit or a long-name entry but no number, while lost
// or replaced characters add "~1". In "a.b.c" the last dot starts the extension and the inner one
// is dropped, giving "AB~1.C". A long-name entry holds 13 units, so the 16 of "LongFileName.txt"
// need two.
TEST_F(FreshFat12, ShortNamesCaseBitsAndLongNameEntries) {
    const NameCase cases[] = {
        {"readme.txt", "README  TXT", 0x18, 0, "README.TXT"},
        {"README.TXT", "README  TXT", 0x00, 0, ""},
        {"Makefile", "MAKEFILE   ", 0x00, 1, "MAKEFILE"},
        {"ReadMe.txt", "README  TXT", 0x00, 1, "README.TXT"},
        {"notes.TXT", "NOTES   TXT", 0x08, 0, "NOTES.TXT"},
        {"a.b.c", "AB~1    C  ", 0x00, 1, "AB~1.C"},
        {"LongFileName.txt", "LONGFI~1TXT", 0x00, 2, "LONGFI~1.TXT"},
        {"\xc3\xa9t\xc3\xa9.txt", "ETE     TXT", 0x00, 1, "ETE.TXT"},  // été.txt: no number
        {"x+y=z.c", "X_Y_Z~1 C  ", 0x00, 1, "X_Y_Z~1.C"},
        {" lead", "LEAD~1     ", 0x00, 1, "LEAD~1"},
        {"abcdefghijklm", "ABCDEF~1   ", 0x00, 1, "ABCDEF~1"},
    };
    for (const NameCase &c : cases) {
        ASSERT_EQ(v.put(c.name, "x"), FR_OK) << c.name;
        // The one live short-name entry, and the live long-name entries before it.
        std::vector<std::string> raw = raw_root(v);
        size_t at = 0;
        // Entries deleted by earlier rounds stay in the directory and have to be skipped. The
        // casts matter because a plain char may be signed, and 0xE5 would then never compare
        // equal.
        while (at < raw.size() && ((uint8_t)raw[at][0] == 0xE5 || raw[at][11] == 0x0F)) {
            at++;
        }
        ASSERT_LT(at, raw.size()) << c.name;
        const std::string &e = raw[at];
        EXPECT_EQ(e.substr(0, 11), std::string(c.sfn, 11)) << c.name;
        EXPECT_EQ((uint8_t)e[12], c.case_bits) << c.name;
        size_t lfn = 0;
        // Long-name entries stand directly before their short entry, so the count runs backwards
        // and stops at the first deleted or ordinary one.
        while (lfn < at && raw[at - 1 - lfn][11] == 0x0F && (uint8_t)raw[at - 1 - lfn][0] != 0xE5) {
            lfn++;
        }
        EXPECT_EQ(lfn, c.lfn_entries) << c.name;
        FILINFO fno;
        ASSERT_EQ(f_stat(&v.fs, c.name, &fno), FR_OK) << c.name;
        EXPECT_STREQ(fno.fname, c.name);
        EXPECT_STREQ(fno.altname, c.altname) << c.name;
        // Removing the file leaves one live entry for the next round. It is also necessary because
        // "readme.txt", "README.TXT" and "ReadMe.txt" are the same name to the engine and would
        // overwrite one another.
        ASSERT_EQ(f_unlink(&v.fs, c.name), FR_OK) << c.name;
    }
}

// A 13-unit name fills one long-name entry exactly: no terminator, no filler.
TEST_F(FreshFat12, ThirteenUnitNameFillsOneEntry) {
    ASSERT_EQ(v.put("abcdefghijklm", "x"), FR_OK);
    std::vector<std::string> raw = raw_root(v);
    ASSERT_EQ(raw.size(), 2u);
    const std::string &l = raw[0];
    // The low bits give the sequence number 1, and 0x40 marks the last entry of the name. With a
    // single entry, both are in the same byte.
    EXPECT_EQ((uint8_t)l[0], 0x41);
    // The 13 two-byte units are split into groups of five, six and two, leaving out the attribute,
    // type and checksum bytes at 11 to 13 and the cluster field at 26.
    const int ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int k = 0; k < 13; k++) {
        EXPECT_EQ(l[ofs[k]], 'a' + k);
        EXPECT_EQ(l[ofs[k] + 1], 0);
    }
}

// All eight names reduce to the same short body, so each new file has to find a tail not yet
// taken. The files are kept, as deleting one would free its number and change what follows.
TEST_F(FreshFat12, NumberedTailsThenHashedNumbers) {
    std::set<std::string> shorts;
    for (int i = 0; i < 8; i++) {
        std::string name = "LongFileName" + std::to_string(i) + ".txt";
        ASSERT_EQ(v.put(name, "x"), FR_OK);
        FILINFO fno;
        ASSERT_EQ(f_stat(&v.fs, name.c_str(), &fno), FR_OK);
        std::string alt = fno.altname;
        shorts.insert(alt);
        if (i < 5) {
            EXPECT_EQ(alt, "LONGFI~" + std::to_string(i + 1) + ".TXT");
        } else {
            // ~ and up to four hex digits, the body cut to leave room.
            size_t tilde = alt.find('~');
            ASSERT_NE(tilde, std::string::npos) << alt;
            // The body is cut as far as the tail requires, so the test accepts any prefix of the
            // name instead of a fixed length.
            EXPECT_EQ(alt.substr(0, tilde), std::string("LONGFILE").substr(0, tilde)) << alt;
            EXPECT_EQ(alt.substr(alt.size() - 4), ".TXT");
            // Counts the characters between the tilde and ".TXT". For a twelve-character name with
            // its tilde at index 3 that is 12 - 4 - 3 - 1 = 4. At least two are required, which a
            // plain "~6" would not reach.
            EXPECT_GE(alt.size() - 4 - tilde - 1, 2u) << alt << ": a hash, not ~" << i + 1;
        }
    }
    EXPECT_EQ(shorts.size(), 8u) << "every short name is distinct";
}

TEST_F(FreshFat12, NameLimitsAndRefusedNames) {
    // The limit counts UTF-16 units, not bytes, and the emoji takes two. 254 + 2 = 256 is refused,
    // while 253 + 2 = 255 fits although it is 257 bytes in UTF-8. That last name is shown by its
    // short name, "~2" because the file of 255 letters has already taken "~1"; so the order of
    // these rows matters.
    std::string n255(255, 'n'), n254(254, 'n'), n253(253, 'n');
    const std::string emoji = "\xf0\x9f\x98\x80";
    struct {
        std::string name;
        FRESULT result;
    } cases[] = {
        {n255, FR_OK},
        {n255 + "x", FR_INVALID_NAME},
        {n254 + emoji, FR_INVALID_NAME},
        {n253 + emoji, FR_OK},
        {"a*b", FR_INVALID_NAME},
        {"a?b", FR_INVALID_NAME},
        {"a\"b", FR_INVALID_NAME},
        {"a\x7f", FR_INVALID_NAME},
        {"0:/x", FR_INVALID_NAME},
        {"...", FR_INVALID_NAME},
        {"bad\xc3", FR_INVALID_NAME},
        {"bad\xed\xa0\x80", FR_INVALID_NAME},  // an encoded surrogate
        {"", FR_INVALID_NAME},
        {"/", FR_INVALID_NAME},
    };
    for (auto &c : cases) {
        FIL f{};
        // The length is printed on failure instead of the name, since several of the names are not
        // valid UTF-8.
        EXPECT_EQ(f_open(&v.fs, &f, c.name.c_str(), FILE_WRITE | FILE_CREATE_NEW), c.result) << c.name.size();
        if (c.result == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
            FILINFO fno;
            ASSERT_EQ(f_stat(&v.fs, c.name.c_str(), &fno), FR_OK);
            // A name longer than 255 bytes in UTF-8 is shown by its short name.
            EXPECT_EQ(std::string(fno.fname), c.name.size() <= 255 ? c.name : "NNNNNN~2");
        }
    }
    // Trailing dots and spaces are dropped: these name one file.
    ASSERT_EQ(v.put("name", "1"), FR_OK);
    EXPECT_EQ(v.get("name. "), "1");
    EXPECT_EQ(v.get("NAME"), "1");
}

// A long name whose UTF-8 form passes 255 bytes is shown by its short name
// on FAT and as "?" on exFAT.
TEST(Names, LongNameTooLongForUtf8) {
    // 100 characters are well under the limit of 255 units but come to 300 bytes in UTF-8, so the
    // file can be created while its name does not fit the listing.
    std::string name;
    for (int i = 0; i < 100; i++) {
        name += "\xe2\x98\x83";  // U+2603, three bytes
    }
    Volume fat(4096);
    ASSERT_EQ(fat.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(fat.put(name, "x"), FR_OK);
    std::vector<Entry> l = fat.list("/");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].name, "______~1");
    Volume ex(16384);
    ASSERT_EQ(ex.mkfs(MKFS_EXFAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(ex.put(name, "x"), FR_OK);
    l = ex.list("/");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].name, "?");
    // "?" is a display form only, and the file can still be reached by its full name.
    EXPECT_EQ(ex.get(name), "x");
}

// Long names compare without case for ASCII letters only.
TEST(Names, CaseInsensitiveForAsciiOnly) {
    // FAT and exFAT store and compare names in different ways, so the same rule is checked on
    // both, on a volume size that either format accepts.
    for (BYTE opt : {BYTE(MKFS_FAT | MKFS_NO_PARTITION), BYTE(MKFS_EXFAT | MKFS_NO_PARTITION)}) {
        Volume v(16384);
        ASSERT_EQ(v.mkfs(opt), FR_OK);
        ASSERT_EQ(v.put("Some Long Name.Text", "1"), FR_OK);
        EXPECT_EQ(v.get("SOME LONG NAME.TEXT"), "1");
        ASSERT_EQ(v.put("\xc3\xa9t\xc3\xa9 long name", "2"), FR_OK);  // été
        FILINFO fno;
        EXPECT_EQ(f_stat(&v.fs, "\xc3\x89T\xc3\x89 LONG NAME", &fno), FR_NO_FILE);  // ÉTÉ
    }
}


// --- file operations -------------------------------------------------------------------------
TEST_F(FreshFat12, ReadWriteEdges) {
    // The size is not a multiple of the sector, so reads have to stop inside a sector: from offset
    // 100, a request for 1000 bytes returns the 500 that remain.
    ASSERT_EQ(v.put("/six.txt", std::string(600, 's')), FR_OK);
    FIL f{};
    char buf[1000];
    UINT br;
    ASSERT_EQ(f_open(&v.fs, &f, "/six.txt", FILE_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100), FR_OK);
    ASSERT_EQ(f_read(&f, buf, 1000, &br), FR_OK);
    EXPECT_EQ(br, 500u);
    ASSERT_EQ(f_read(&f, buf, 1000, &br), FR_OK);
    EXPECT_EQ(br, 0u) << "at the end";
    UINT bw;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f.fptr, 600u) << "without write access a seek stops at the size";
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_mkdir(&v.fs, "/dir"), FR_OK);
    // The refusals differ by cause. A directory in the place of a new file is denied, a missing
    // last component is FR_NO_FILE, and a missing or non-directory component before it is
    // FR_NO_PATH. Callers can tell from this whether creating the file would help.
    EXPECT_EQ(f_open(&v.fs, &f, "/dir", FILE_WRITE | FILE_CREATE_NEW), FR_DENIED);
    EXPECT_EQ(f_open(&v.fs, &f, "/dir", FILE_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &f, "/six.txt", FILE_WRITE | FILE_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(f_open(&v.fs, &f, "/none.txt", FILE_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &f, "/none/x.txt", FILE_WRITE | FILE_CREATE_ALWAYS), FR_NO_PATH);
    EXPECT_EQ(f_open(&v.fs, &f, "/six.txt/x", FILE_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(&v.fs, nullptr, "/six.txt", FILE_READ), FR_INVALID_OBJECT);

    // Seeking past the end with write access grows the file.
    ASSERT_EQ(f_open(&v.fs, &f, "/six.txt", FILE_WRITE | FILE_READ), FR_OK);
    // The seek itself extends the file. Bytes 600 to 2999 are never written, so the test checks
    // only what lies before and after the gap and assumes nothing about the gap.
    ASSERT_EQ(f_lseek(&f, 3000), FR_OK);
    ASSERT_EQ(f_write(&f, "end", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string got = v.get("/six.txt");
    ASSERT_EQ(got.size(), 3003u);
    EXPECT_EQ(got.substr(0, 600), std::string(600, 's'));
    EXPECT_EQ(got.substr(3000), "end");

    // Emptying at open keeps the entry, frees the chain and reuses it.
    FILINFO before, after;
    ASSERT_EQ(f_open(&v.fs, &f, "/six.txt", FILE_READ), FR_OK);
    DWORD first = f.obj.sclust;
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_stat(&v.fs, "/six.txt", &before), FR_OK);
    ASSERT_EQ(v.put("/six.txt", "new"), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/six.txt", FILE_READ), FR_OK);
    // The same start cluster shows that the old chain was released before the new data was
    // allocated.
    EXPECT_EQ(f.obj.sclust, first);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_stat(&v.fs, "/six.txt", &after), FR_OK);
    EXPECT_EQ(after.fsize, 3u);
    EXPECT_EQ(after.fdate, 0x4921) << "the board's fixed date";
    EXPECT_EQ(after.ftime, 0x8571);
    EXPECT_EQ(after.fattrib, ATTR_ARCHIVE);
}

TEST_F(FreshFat12, AppendAndTruncate) {
    ASSERT_EQ(v.put("/a.bin", std::string(1024, 'a')), FR_OK);  // two whole clusters
    FIL f{};
    UINT bw;
    ASSERT_EQ(f_open(&v.fs, &f, "/a.bin", FILE_WRITE | FILE_APPEND), FR_OK);
    // The position is exactly on a sector boundary at the end, so there is no partial sector to
    // load and sect stays 0. The next write has to extend the chain first, which is the case this
    // test is after.
    EXPECT_EQ(f.fptr, 1024u);
    EXPECT_EQ(f.sect, 0u);
    ASSERT_EQ(f_write(&f, "bb", 2, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.get("/a.bin"), std::string(1024, 'a') + "bb");

    DWORD free0;
    ASSERT_EQ(f_getfree(&v.fs, &free0), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/a.bin", FILE_WRITE), FR_OK);
    // f_truncate cuts at the current position, so the seek decides the new size. Going from 1026
    // bytes to 700 has to release one cluster.
    ASSERT_EQ(f_lseek(&f, 700), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.get("/a.bin"), std::string(700, 'a'));
    DWORD free1;
    ASSERT_EQ(f_getfree(&v.fs, &free1), FR_OK);
    EXPECT_EQ(free1, free0 + 1) << "three clusters became two";
    // Opening without seeking leaves the position at 0, so truncation frees the whole chain and
    // the entry must return to a start cluster of 0.
    ASSERT_EQ(f_open(&v.fs, &f, "/a.bin", FILE_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/a.bin", FILE_READ), FR_OK);
    EXPECT_EQ(f.obj.sclust, 0u);
    EXPECT_EQ(f.obj.objsize, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_F(FreshFat12, FullVolumeWritesShort) {
    DWORD nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    const size_t bcs = v.fs.csize * 512;
    // Asks for five clusters more than are free. Running out of space is not an error code here:
    // f_write reports FR_OK and the shortage shows only in the byte count, so callers have to
    // compare the two.
    std::string big((nfree + 5) * bcs, 'f');
    FIL f{};
    UINT bw;
    ASSERT_EQ(f_open(&v.fs, &f, "/fill.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, big.data(), (UINT)big.size(), &bw), FR_OK);
    EXPECT_EQ(bw, nfree * bcs);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.get("/fill.bin").size(), nfree * bcs);
    EXPECT_EQ(f_mkdir(&v.fs, "/nospace"), FR_DENIED);
    ASSERT_EQ(f_unlink(&v.fs, "/fill.bin"), FR_OK);
    DWORD again;
    ASSERT_EQ(f_getfree(&v.fs, &again), FR_OK);
    // The root is of fixed size and its entry took no cluster, so deleting the file must restore
    // the exact count.
    EXPECT_EQ(again, nfree);
}

TEST_F(FreshFat12, DiskErrorIsStickyButCloseStillSyncs) {
    ASSERT_EQ(v.put("/d.bin", std::string(4096, 'd')), FR_OK);
    FIL f{};
    ASSERT_EQ(f_open(&v.fs, &f, "/d.bin", FILE_READ | FILE_WRITE), FR_OK);
    char buf[4096];
    UINT br, bw;
    // Leaves two changed bytes that have not reached the device, which makes the later close
    // meaningful: it has something to save after the error.
    ASSERT_EQ(f_write(&f, "xy", 2, &bw), FR_OK);
    // Only the data area fails. The FAT and root directory lie below database and stay readable,
    // so closing can still update the entry.
    v.disk.fail_read_from = v.fs.database;
    EXPECT_EQ(f_read(&f, buf, 4000, &br), FR_DISK_ERR);
    v.disk.fail_read_from = ~0u;
    // The device works again, yet the record keeps the earlier error. Only a newly opened record
    // can use the file again, as the final read does.
    EXPECT_EQ(f_read(&f, buf, 10, &br), FR_DISK_ERR) << "sticky";
    EXPECT_EQ(f_lseek(&f, 0), FR_DISK_ERR);
    EXPECT_EQ(f_close(&f), FR_OK);
    // The two changed bytes followed by the original 'd' prove that the data written before the
    // error was saved by the close.
    EXPECT_EQ(v.get("/d.bin").substr(0, 3), "xyd");
}

// Whole sectors bypass the window: one transfer for three sectors of a cluster.
TEST(Files, WholeSectorsInOneTransfer) {
    Volume v(40960);  // FAT16 with four-sector clusters
    ASSERT_EQ(v.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(v.fs.csize, 4);
    ASSERT_EQ(v.put("/w.bin", std::string(2048, 'w')), FR_OK);
    FIL f{};
    UINT bw;
    ASSERT_EQ(f_open(&v.fs, &f, "/w.bin", FILE_WRITE), FR_OK);
    // Leaves exactly three sectors in the four-sector cluster, so the 1536 bytes can go out in one
    // piece without needing another cluster.
    ASSERT_EQ(f_lseek(&f, 512), FR_OK);
    // Counted from after the seek and before the close, so that directory updates do not enter
    // into it.
    unsigned writes = v.disk.writes;
    std::string data(1536, 'n');
    ASSERT_EQ(f_write(&f, data.data(), 1536, &bw), FR_OK);
    EXPECT_EQ(v.disk.writes - writes, 1u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.get("/w.bin"), std::string(512, 'w') + data);
}

// The cluster link map: its size is asked first, then it replaces FAT walks.
TEST(Files, FastSeekLinkMap) {
    Volume v(4096);
    ASSERT_EQ(v.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(v.put("/one.bin", std::string(2000, '1')), FR_OK);
    FIL f{};
    // A map of two elements (the sentinels after it must stay untouched: a
    // fuzzed image once made the builder store one pair too many).
    DWORD small[4] = {2, 0xAAAA, 0xBBBB, 0xCCCC};
    ASSERT_EQ(f_open(&v.fs, &f, "/one.bin", FILE_READ), FR_OK);
    f.cltbl = small;
    // An offset of all ones is not a position but the request to build the map from cltbl. The
    // needed size is returned even when building fails, so a caller can ask first and provide the
    // room afterwards.
    EXPECT_EQ(f_lseek(&f, ~(FSIZE_t)0), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(small[0], 4u);
    EXPECT_EQ(small[1], 0xAAAAu);
    EXPECT_EQ(small[2], 0xBBBBu);
    DWORD map4[4] = {4};
    f.cltbl = map4;
    ASSERT_EQ(f_lseek(&f, ~(FSIZE_t)0), FR_OK);
    EXPECT_EQ(map4[0], 4u);
    EXPECT_EQ(map4[1], (2000 + v.fs.csize * 512 - 1) / (v.fs.csize * 512));
    EXPECT_EQ(map4[2], f.obj.sclust);
    EXPECT_EQ(map4[3], 0u);
    ASSERT_EQ(f_close(&f), FR_OK);

    // Two files written in turns fragment each other; reads through the map
    // give what plain reads give.
    FIL a{}, b{};
    UINT bw;
    ASSERT_EQ(f_open(&v.fs, &a, "/a.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/b.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    const UINT bcs = v.fs.csize * 512;
    std::string pa = pattern(bcs * 9, 1), pb = pattern(bcs * 9, 2);
    // Each turn takes one cluster for either file, so neither can get two neighbouring clusters
    // and both end up in nine pieces.
    for (UINT i = 0; i < 9; i++) {
        ASSERT_EQ(f_write(&a, pa.data() + i * bcs, bcs, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, pb.data() + i * bcs, bcs, &bw), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    DWORD map[32] = {32};
    ASSERT_EQ(f_open(&v.fs, &a, "/a.bin", FILE_READ), FR_OK);
    a.cltbl = map;
    ASSERT_EQ(f_lseek(&a, ~(FSIZE_t)0), FR_OK);
    EXPECT_EQ(map[0], 2u + 2 * 9) << "nine fragments";
    DWORD part[17];
    // Seven pairs and the size take elements 0 to 14. An eighth pair would need 15 and 16, beyond
    // the stated capacity of 16, so both must keep their markers. The array has one element more
    // than it claims in order to catch such an overrun.
    part[0] = 16;
    part[15] = part[16] = 0x5555;
    a.cltbl = part;
    EXPECT_EQ(f_lseek(&a, ~(FSIZE_t)0), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(part[0], 20u);
    EXPECT_EQ(part[13], map[13]) << "seven pairs fitted";
    EXPECT_EQ(part[15], 0x5555u);
    EXPECT_EQ(part[16], 0x5555u);
    // The short map is incomplete and must not be used for seeking, so the full one is put back
    // before the reads.
    a.cltbl = map;
    char buf[700];
    UINT br;
    // The order goes backwards as well as forwards, and the read at 2047 crosses a cluster
    // boundary after one byte. Each offset has to lie within pa, because substr throws beyond the
    // end; 8000 therefore needs clusters of at least 1024 bytes.
    for (FSIZE_t at : {FSIZE_t(8000), FSIZE_t(100), FSIZE_t(2047), FSIZE_t(4600)}) {
        ASSERT_EQ(f_lseek(&a, at), FR_OK);
        ASSERT_EQ(f_read(&a, buf, sizeof buf, &br), FR_OK);
        EXPECT_EQ(std::string(buf, br), pa.substr(at, sizeof buf)) << at;
    }
    ASSERT_EQ(f_close(&a), FR_OK);
}

// FAT files stop at 4 GiB - 1; a sparse device holds the volume.
TEST(Files, FatSizeLimit) {
    // The device must exceed the file size limit, or a full volume would stop the seek first.
    // 8650000 sectors are about 4.43 billion bytes, against a limit of about 4.29 billion.
    Volume v(8650000);
    ASSERT_EQ(v.mkfs(MKFS_FAT32 | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FIL f{};
    UINT bw;
    ASSERT_EQ(f_open(&v.fs, &f, "/huge.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    // The request is cut to the largest size a FAT entry can record instead of failing.
    ASSERT_EQ(f_lseek(&f, 5ull << 30), FR_OK);
    EXPECT_EQ(f.fptr, 0xFFFFFFFFu);
    ASSERT_EQ(f_lseek(&f, 0xFFFFFFFFull - 7), FR_OK);
    // Seven bytes remain below the limit, so ten are asked for and seven written, again with
    // FR_OK.
    ASSERT_EQ(f_write(&f, "0123456789", 10, &bw), FR_OK);
    EXPECT_EQ(bw, 7u);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&v.fs, "/huge.bin", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 0xFFFFFFFFu);
}

// exFAT keeps a file written in one go contiguous and its FAT untouched;
// files written in turns get FAT chains at synchronisation.
TEST(Files, ExfatChainStatus) {
    Volume v(16384);
    ASSERT_EQ(v.mkfs(MKFS_EXFAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    unsigned fat_writes = 0;
    std::string pa = pattern(3 * 4096 + 100, 5);
    FIL a{}, b{};
    UINT bw;
    ASSERT_EQ(f_open(&v.fs, &a, "/c.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&a, pa.data(), (UINT)pa.size(), &bw), FR_OK);
    EXPECT_EQ(a.obj.stat, CHAIN_CONTIGUOUS);
    uint8_t fat[512];
    v.disk.read(v.fs.fatbase, fat);
    // Entries 0 and 1 are reserved and 2 to 4 belong to the bitmap, up-case table and root, so
    // file clusters begin at 5. The first FAT sector holds 128 four-byte entries, more than enough
    // to cover this small file.
    for (int i = 2 + 3; i < 128; i++) {
        fat_writes += ld_le32(fat + i * 4) != 0;
    }
    EXPECT_EQ(fat_writes, 0u) << "a contiguous file keeps no FAT chain";
    ASSERT_EQ(f_close(&a), FR_OK);

    ASSERT_EQ(f_open(&v.fs, &a, "/x.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/y.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    std::string px = pattern(4096 * 4, 6), py = pattern(4096 * 4, 7);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(f_write(&a, px.data() + i * 4096, 4096, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, py.data() + i * 4096, 4096, &bw), FR_OK);
    }
    EXPECT_NE(a.obj.stat, CHAIN_CONTIGUOUS);
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    // Reading after a new mount means the chains are found from what closing stored on the device,
    // not from state left in memory.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.get("/x.bin"), px);
    EXPECT_EQ(v.get("/y.bin"), py);
    EXPECT_EQ(v.get("/c.bin"), pa);
    // Truncating back into the first fragment makes the file contiguous again.
    ASSERT_EQ(f_open(&v.fs, &a, "/x.bin", FILE_WRITE), FR_OK);
    // 2000 bytes fit the first 4096-byte cluster, so one fragment is left and the FAT chain is no
    // longer needed.
    ASSERT_EQ(f_lseek(&a, 2000), FR_OK);
    ASSERT_EQ(f_truncate(&a), FR_OK);
    EXPECT_EQ(a.obj.stat, CHAIN_CONTIGUOUS);
    ASSERT_EQ(f_close(&a), FR_OK);
    EXPECT_EQ(v.get("/x.bin"), px.substr(0, 2000));
}


// --- directories and names ------------------------------------------------------------------
class EachTypeNamespace : public EachType {};

// Runs one long sequence on each type, with later steps using what earlier ones left. The
// expectations split where exFAT has no dot entries: the current path cannot be traced upwards,
// and ".." does not leave the directory.
TEST_P(EachTypeNamespace, DirectoriesRenamesAndCurrentDirectory) {
    FATFS *fs = &v.fs;
    bool exfat = GetParam().type == FSTYPE_EXFAT;
    ASSERT_EQ(f_mkdir(fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/b"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/a"), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "/a/."), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "/x/y"), FR_NO_PATH);
    EXPECT_TRUE(v.list("/a/b").empty()) << "dot entries are never listed";
    FILINFO fno;
    EXPECT_EQ(f_stat(fs, "/", &fno), FR_INVALID_NAME);
    EXPECT_EQ(f_stat(fs, "/a/", &fno), FR_INVALID_NAME) << "a trailing separator";
    EXPECT_EQ(f_stat(fs, "\\a\\b", &fno), FR_OK);

    char cwd[64];
    ASSERT_EQ(f_chdir(fs, "/a/b"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, exfat ? "/" : "/a/b");
    // One byte short in each case: "/" needs two bytes with its zero and "/a/b" needs five. On
    // failure the buffer must hold an empty string, not a partial path.
    EXPECT_EQ(f_getcwd(fs, cwd, exfat ? 1 : 4), FR_NOT_ENOUGH_CORE) << "no room for the terminating zero";
    EXPECT_STREQ(cwd, "");
    ASSERT_EQ(v.put("rel.txt", "relative"), FR_OK);
    EXPECT_EQ(v.get("/a/b/rel.txt"), "relative");
    // The order separates two reasons for the same code. The directory is first refused for its
    // contents; once the file is gone, only its being the current directory is left.
    EXPECT_EQ(f_unlink(fs, "/a/b"), FR_DENIED) << "not empty";
    ASSERT_EQ(f_unlink(fs, "rel.txt"), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/a/b"), FR_DENIED) << "the current directory";
    EXPECT_EQ(f_chdir(fs, "/a/b/rel.txt"), FR_NO_PATH);
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(f_unlink(fs, "/a/b/.."), FR_INVALID_NAME);
    ASSERT_EQ(f_unlink(fs, "/a/b"), FR_OK);

    // Renames: into itself, onto another name, letter case, across directories.
    ASSERT_EQ(f_mkdir(fs, "/a/b"), FR_OK);
    ASSERT_EQ(v.put("/a/b/in.txt", "inside"), FR_OK);
    ASSERT_EQ(v.put("/file.txt", "file"), FR_OK);
    ASSERT_EQ(v.put("/other.txt", "other"), FR_OK);
    EXPECT_EQ(f_rename(fs, "/a", "/a/b/c"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(fs, "/file.txt", "/other.txt"), FR_EXIST);
    EXPECT_EQ(v.get("/other.txt"), "other");
    EXPECT_EQ(f_rename(fs, "/", "/x"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(fs, "/missing", "/x"), FR_NO_FILE);
    ASSERT_EQ(f_rename(fs, "/file.txt", "/File.TXT"), FR_OK);
    // The directory is listed because f_stat ignores letter case and would find the file under
    // either spelling, whether or not the rename had changed it.
    std::vector<Entry> root = v.list("/");
    EXPECT_NE(std::find_if(root.begin(), root.end(), [](const Entry &e) { return e.name == "File.TXT"; }),
              root.end());
    EXPECT_EQ(std::count_if(root.begin(), root.end(), [](const Entry &e) { return e.name == "file.txt"; }), 0);
    ASSERT_EQ(f_mkdir(fs, "/y"), FR_OK);
    ASSERT_EQ(f_rename(fs, "/a/b", "/y/moved"), FR_OK);
    EXPECT_EQ(v.get("/y/moved/in.txt"), "inside");
    // ".." is the parent on FAT; exFAT directories have no dot entries, so it stays put.
    EXPECT_EQ(f_stat(fs, "/y/moved/../moved/in.txt", &fno), exfat ? FR_NO_PATH : FR_OK);
    EXPECT_EQ(f_stat(fs, "/y/moved/../in.txt", &fno), exfat ? FR_OK : FR_NO_FILE);
    if (!exfat) {
        // ".." of the moved directory now names its new parent.
        ASSERT_EQ(f_chdir(fs, "/y/moved"), FR_OK);
        ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, "/y/moved");
        ASSERT_EQ(f_stat(fs, "../moved/in.txt", &fno), FR_OK);
        ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    }
    EXPECT_EQ(f_stat(fs, "/a/b", &fno), FR_NO_FILE);

    ASSERT_EQ(v.put("/ro.txt", "ro"), FR_OK);
    FILINFO t{};
    // Packed as FAT stores it: the year since 1980 from bit 9, the month from bit 5 and the day
    // below. The time counts seconds in steps of two, so the 9 stands for eighteen.
    t.fdate = (WORD)((2020 - 1980) << 9 | 5 << 5 | 6);
    t.ftime = (WORD)(7 << 11 | 8 << 5 | 9);
    ASSERT_EQ(f_utime(fs, "/ro.txt", &t), FR_OK);
    ASSERT_EQ(f_stat(fs, "/ro.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fdate, t.fdate);
    EXPECT_EQ(fno.ftime, t.ftime);
}

// The sharing rule on every type, with long names (an exFAT set and a FAT
// short entry behind its long-name entries are each one file): readers share,
// a record that may write stands alone, an open file is neither removed nor
// renamed, a new file counts from its creation, and a mount frees every share.
TEST_P(EachTypeNamespace, SharingRule) {
    FATFS *fs = &v.fs;
    const char *name = "/a file with a long name.txt";
    ASSERT_EQ(v.put(name, "shared"), FR_OK);
    ASSERT_EQ(v.put("/other.txt", "other"), FR_OK);
    FIL r1{}, r2{}, w{};
    ASSERT_EQ(f_open(fs, &r1, name, FILE_READ), FR_OK);
    ASSERT_EQ(f_open(fs, &r2, name, FILE_READ), FR_OK);
    EXPECT_EQ(f_open(fs, &w, name, FILE_READ | FILE_WRITE), FR_LOCKED);
    EXPECT_EQ(f_open(fs, &w, name, FILE_WRITE | FILE_CREATE_ALWAYS), FR_LOCKED);
    EXPECT_EQ(f_unlink(fs, name), FR_LOCKED);
    EXPECT_EQ(f_rename(fs, name, "/renamed.txt"), FR_LOCKED);
    ASSERT_EQ(f_open(fs, &w, "/other.txt", FILE_WRITE), FR_OK) << "another file is free";
    ASSERT_EQ(f_close(&w), FR_OK);
    ASSERT_EQ(f_close(&r1), FR_OK);
    EXPECT_EQ(f_unlink(fs, name), FR_LOCKED) << "one reader is left";
    ASSERT_EQ(f_close(&r2), FR_OK);
    // FILE_OPEN_ALWAYS on an existing file still opens it with write access, so the record has to
    // stand alone like any other writer.
    ASSERT_EQ(f_open(fs, &w, name, FILE_WRITE | FILE_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(f_open(fs, &r1, name, FILE_READ), FR_LOCKED);
    ASSERT_EQ(f_close(&w), FR_OK);
    ASSERT_EQ(f_rename(fs, name, "/renamed.txt"), FR_OK);

    FIL c{};
    ASSERT_EQ(f_open(fs, &c, "/created in place.bin", FILE_WRITE | FILE_CREATE_NEW), FR_OK);
    EXPECT_EQ(f_open(fs, &r1, "/created in place.bin", FILE_READ), FR_LOCKED);
    EXPECT_EQ(f_open(fs, &r1, "/renamed.txt", FILE_READ), FR_OK) << "a different entry";
    f_abandon(&r1);
    EXPECT_EQ(f_unlink(fs, "/renamed.txt"), FR_OK) << "an abandoned record holds no share";
    // c is still open at this point. Mounting clears its share, which is why the file can be
    // removed, and also invalidates the record, which is why closing it fails.
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/created in place.bin"), FR_OK) << "records of an earlier mount hold nothing";
    EXPECT_EQ(f_close(&c), FR_INVALID_OBJECT);

    // The table holds FF_FS_LOCK files at once.
    std::vector<FIL> many(FF_FS_LOCK + 1);
    for (UINT i = 0; i <= FF_FS_LOCK; i++) {
        std::string path = "/m" + std::to_string(i);
        EXPECT_EQ(f_open(fs, &many[i], path.c_str(), FILE_WRITE | FILE_CREATE_NEW),
                  i < FF_FS_LOCK ? FR_OK : FR_TOO_MANY_OPEN_FILES) << i;
    }
    ASSERT_EQ(f_close(&many[0]), FR_OK);
    // Closing one file has made room for one more. With a table of 32 this is the path just
    // refused, and FILE_CREATE_NEW would report FR_EXIST if the refusal had left an entry behind.
    ASSERT_EQ(f_open(fs, &many[FF_FS_LOCK], "/m32", FILE_WRITE | FILE_CREATE_NEW), FR_OK);
    for (UINT i = 1; i <= FF_FS_LOCK; i++) {
        ASSERT_EQ(f_close(&many[i]), FR_OK);
    }
}

// The end of a program's run gives back what its records (FIL.run) still
// held, to the count, and nothing of the others': a file read by both keeps
// its other readers, a writer of the run leaves its file free, a writer that
// outlives the run still holds its own. The run's records are never used again.
TEST_P(EachTypeNamespace, RunSharesGivenBackAtTheRunsEnd) {
    FATFS *fs = &v.fs;
    for (const char *p : {"/read by both.txt", "/run writer.txt", "/kept writer.txt", "/run reader.txt"}) {
        ASSERT_EQ(v.put(p, "x"), FR_OK) << p;
    }
    // Five readers share one file, two kept and three of the run. One of the run closes normally,
    // so the release has two shares to give back, not three. Taking one too many would show as a
    // kept reader losing its hold.
    FIL kept[2]{}, run[3]{}, run_w{}, kept_w{}, run_r{};
    for (FIL &f : kept) {
        ASSERT_EQ(f_open(fs, &f, "/read by both.txt", FILE_READ), FR_OK);
    }
    for (FIL &f : run) {
        // Set before f_open, because the share is counted at opening and has to be credited to the
        // run from the start.
        f.run = true;
        ASSERT_EQ(f_open(fs, &f, "/read by both.txt", FILE_READ), FR_OK);
    }
    ASSERT_EQ(f_close(&run[0]), FR_OK) << "a run's record closed in the run";
    run_w.run = run_r.run = true;
    ASSERT_EQ(f_open(fs, &run_w, "/run writer.txt", FILE_WRITE), FR_OK);
    ASSERT_EQ(f_open(fs, &run_r, "/run reader.txt", FILE_READ), FR_OK);
    ASSERT_EQ(f_open(fs, &kept_w, "/kept writer.txt", FILE_WRITE), FR_OK);

    f_release_run_shares(fs);
    // The second call finds nothing left to give back and must not reduce the shares of the kept
    // records.
    f_release_run_shares(fs);
    FIL w{};
    ASSERT_EQ(f_open(fs, &w, "/run writer.txt", FILE_WRITE), FR_OK);
    ASSERT_EQ(f_close(&w), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/run reader.txt"), FR_OK);
    EXPECT_EQ(f_open(fs, &w, "/kept writer.txt", FILE_READ), FR_LOCKED);
    ASSERT_EQ(f_close(&kept_w), FR_OK);
    EXPECT_EQ(f_open(fs, &w, "/read by both.txt", FILE_WRITE), FR_LOCKED);
    ASSERT_EQ(f_close(&kept[0]), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/read by both.txt"), FR_LOCKED) << "one kept reader is left";
    ASSERT_EQ(f_close(&kept[1]), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/read by both.txt"), FR_OK);

    // A run that filled an entry with readers leaves it free.
    ASSERT_EQ(v.put("/popular.txt", "p"), FR_OK);
    // One file takes up to 255 readers, and the 256th is refused. All of them belong to the run,
    // so one release has to bring the count from that limit back to zero.
    std::vector<FIL> readers(256);
    for (size_t i = 0; i < readers.size(); i++) {
        readers[i].run = true;
        EXPECT_EQ(f_open(fs, &readers[i], "/popular.txt", FILE_READ), i < 255 ? FR_OK : FR_TOO_MANY_OPEN_FILES);
    }
    f_release_run_shares(fs);
    ASSERT_EQ(f_open(fs, &w, "/popular.txt", FILE_WRITE), FR_OK);
    ASSERT_EQ(f_close(&w), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(Fat, EachTypeNamespace, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.what); });

// A FAT32 directory made in the root names the root as cluster 0 in "..".
TEST(Directories, DotDotOfRootChildIsZero) {
    Volume v(70000);
    ASSERT_EQ(v.mkfs(MKFS_FAT32 | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/sub"), FR_OK);
    FF_DIR d{};
    ASSERT_EQ(f_opendir(&v.fs, &d, "/sub"), FR_OK);
    uint8_t s[512];
    // Cluster numbers start at 2, hence the subtraction before scaling to sectors. The sector is
    // read from the device to see the stored dot entries, which listings leave out.
    v.disk.read(v.fs.database + (d.obj.sclust - 2) * v.fs.csize, s);
    EXPECT_EQ(std::string((char *)s, 11), ".          ");
    EXPECT_EQ(std::string((char *)s + 32, 11), "..         ");
    // A FAT32 cluster number is stored in two halves, the low one at 26 and the high one at 20.
    // The ".." entry holds 0 here and not the root's real cluster number, while "." holds the
    // directory's own.
    EXPECT_EQ(s[32 + 26] | s[32 + 27] << 8 | s[32 + 20] << 16 | s[32 + 21] << 24, 0);
    EXPECT_EQ(s[26] | s[27] << 8 | s[20] << 16 | s[21] << 24, (int)d.obj.sclust);
}

// A directory that outgrows its cluster keeps every entry (exFAT: its own
// size grows in its entry set).
TEST_P(EachTypeNamespace, DirectoryGrowsAcrossClusters) {
    ASSERT_EQ(f_mkdir(&v.fs, "/grow"), FR_OK);
    std::set<std::string> names;
    // Each file takes three or four 32-byte entries, so 150 of them fill nearly 19 KB, several
    // clusters on every type used here.
    for (int i = 0; i < 150; i++) {
        std::string n = "a fairly long entry name " + std::to_string(i);
        ASSERT_EQ(v.put("/grow/" + n, std::to_string(i)), FR_OK) << i;
        names.insert(n);
    }
    // After a new mount the listing depends on what was stored. On exFAT a directory size not
    // brought up to date in its entry set would cut the listing short.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    std::set<std::string> seen;
    for (const Entry &e : v.list("/grow")) {
        seen.insert(e.name);
    }
    EXPECT_EQ(seen, names);
    EXPECT_EQ(v.get("/grow/a fairly long entry name 149"), "149");
}

struct LabelCase {
    BYTE opt;
    const char *set;
    FRESULT result;
    // What f_getlabel must return afterwards, or null where setting the label is refused and
    // nothing is read back.
    const char *got;
};

TEST(Labels, SetAndGet) {
    const std::string snow = "\xe2\x98\x83", emoji = "\xf0\x9f\x98\x80";
    // Named variables because the table keeps only pointers to their text, which must outlive it.
    // The emoji is two UTF-16 units, so nine digits plus the pair make 11, the limit, and ten make
    // 12.
    std::string nine_then_pair = "123456789" + emoji, ten_then_pair = "1234567890" + emoji;
    const BYTE fat = MKFS_FAT | MKFS_NO_PARTITION, ex = MKFS_EXFAT | MKFS_NO_PARTITION;
    const LabelCase cases[] = {
        {fat, "my disk", FR_OK, "MY DISK"},
        {fat, " lead", FR_OK, " LEAD"},
        {fat, "a.b", FR_INVALID_NAME, nullptr},
        {fat, "123456789012", FR_INVALID_NAME, nullptr},
        {fat, "12345678901", FR_OK, "12345678901"},
        {fat, "caf\xc3\xa9", FR_OK, "CAF\xc3\xa9"},  // é has code 0x82; only a-z are up-cased
        {fat, snow.c_str(), FR_INVALID_NAME, nullptr},
        {fat, "\xe5x", FR_INVALID_NAME, nullptr},  // invalid UTF-8
        {ex, "Mixed Case", FR_OK, "Mixed Case"},
        {ex, "a.b", FR_OK, "a.b"},
        {ex, "a/b", FR_INVALID_NAME, nullptr},
        {ex, "123456789012", FR_INVALID_NAME, nullptr},
        {ex, nine_then_pair.c_str(), FR_OK, nine_then_pair.c_str()},
        {ex, ten_then_pair.c_str(), FR_INVALID_NAME, nullptr},
    };
    for (const LabelCase &c : cases) {
        Volume v(16384);
        ASSERT_EQ(v.mkfs(c.opt), FR_OK);
        // Eleven units of up to three UTF-8 bytes each, plus the terminating zero, make 34.
        char got[34];
        DWORD vsn = 0;
        ASSERT_EQ(f_getlabel(&v.fs, got, &vsn), FR_OK);
        EXPECT_STREQ(got, "") << "no label entry";
        uint8_t boot[512];
        v.disk.read(0, boot);
        // The serial number's place depends on the format: offset 100 on exFAT, and 39 on the FAT
        // volumes this size gives. FAT32 keeps it elsewhere, so a FAT32 row would need another
        // case here.
        EXPECT_EQ(vsn, ld_le32(boot + (c.opt & MKFS_EXFAT ? 100 : 39)));
        EXPECT_EQ(f_setlabel(&v.fs, c.set), c.result) << c.set;
        if (c.result != FR_OK) {
            continue;
        }
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(f_getlabel(&v.fs, got, nullptr), FR_OK);
        EXPECT_STREQ(got, c.got) << c.set;
        // An empty string removes the label, and reading it then gives the same result as on a new
        // volume.
        ASSERT_EQ(f_setlabel(&v.fs, ""), FR_OK);
        ASSERT_EQ(f_getlabel(&v.fs, got, nullptr), FR_OK);
        EXPECT_STREQ(got, "");
    }
}


// --- inconsistent images ---------------------------------------------------------------------
// FAT12 entry [clst] set to [val] on the device.
void poke_fat12(Volume &v, DWORD clst, DWORD val) {
    // A 12-bit entry starts at byte clst * 1.5 and shares one byte with its neighbour, whose half
    // is preserved. Each byte is located separately because an entry can straddle two sectors:
    // cluster 341 uses bytes 511 and 512. The change goes past the engine, so mount again before
    // relying on it.
    for (int k = 0; k < 2; k++) {
        uint32_t bc = clst + clst / 2 + k;
        uint8_t s[512];
        v.disk.read(v.fs.fatbase + bc / 512, s);
        uint8_t &b = s[bc % 512];
        if (k == 0) {
            b = (clst & 1) ? (uint8_t)((b & 0x0F) | (val << 4)) : (uint8_t)val;
        } else {
            b = (clst & 1) ? (uint8_t)(val >> 4) : (uint8_t)((b & 0xF0) | ((val >> 8) & 0x0F));
        }
        v.disk.write(v.fs.fatbase + bc / 512, s);
    }
}

TEST_F(FreshFat12, LoopingAndBrokenChainsEndWithErrors) {
    const UINT bcs = v.fs.csize * 512;
    ASSERT_EQ(v.put("/loop.bin", pattern(5 * bcs, 1)), FR_OK);
    ASSERT_EQ(v.put("/cut.bin", pattern(5 * bcs, 2)), FR_OK);
    FIL f{};
    ASSERT_EQ(f_open(&v.fs, &f, "/loop.bin", FILE_READ), FR_OK);
    // The start clusters are looked up before the damage, since poke_fat12 needs cluster numbers
    // and the allocation order is not assumed.
    DWORD loop_first = f.obj.sclust;
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/cut.bin", FILE_READ), FR_OK);
    DWORD cut_first = f.obj.sclust;
    ASSERT_EQ(f_close(&f), FR_OK);
    poke_fat12(v, loop_first, loop_first);  // the chain loops on its first cluster
    poke_fat12(v, cut_first, 1);            // a link below 2
    ASSERT_EQ(f_mount(&v.fs), FR_OK);

    static char buf[8192];
    UINT br;
    ASSERT_EQ(f_open(&v.fs, &f, "/loop.bin", FILE_READ), FR_OK);
    DWORD map[16] = {16};
    f.cltbl = map;
    EXPECT_EQ(f_lseek(&f, ~(FSIZE_t)0), FR_INT_ERR) << "building the map meets the loop";
    // The failed map must be detached before the record is used any further.
    f.cltbl = nullptr;
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/loop.bin", FILE_READ), FR_OK);
    // The loop leads back to the same cluster five times and the read ends when the file size is
    // reached. The data is wrong but the call ends, so only the result code is checked.
    EXPECT_EQ(f_read(&f, buf, 5 * bcs, &br), FR_OK) << "a read is bounded by the size";
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/loop.bin"), FR_OK);

    ASSERT_EQ(f_open(&v.fs, &f, "/cut.bin", FILE_READ), FR_OK);
    // The first cluster comes from the directory entry and reads normally. The bad link is met
    // only on the way to the second, so br reports one cluster along with the error.
    EXPECT_EQ(f_read(&f, buf, 3 * bcs, &br), FR_INT_ERR);
    EXPECT_EQ(br, bcs);
    ASSERT_EQ(f_close(&f), FR_OK);
    // Appending has to follow the chain to its end at opening, so the damage is reported before
    // any data could be written.
    EXPECT_EQ(f_open(&v.fs, &f, "/cut.bin", FILE_WRITE | FILE_APPEND), FR_INT_ERR);
}

TEST_F(FreshFat12, ReadOnlyEntriesRefuseChange) {
    ASSERT_EQ(v.put("/ro.txt", "ro"), FR_OK);
    std::vector<std::string> raw = raw_root(v);
    uint8_t s[512];
    v.disk.read(v.fs.dirbase, s);
    // "ro.txt" needs no long-name entry, so its short entry is the first in the root and its
    // attribute byte is at offset 11.
    s[11] |= ATTR_READ_ONLY;
    v.disk.write(v.fs.dirbase, s);
    // Mounting drops the sector the engine may still hold from before the change.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FIL f{};
    EXPECT_EQ(f_open(&v.fs, &f, "/ro.txt", FILE_WRITE), FR_DENIED);
    EXPECT_EQ(f_open(&v.fs, &f, "/ro.txt", FILE_WRITE | FILE_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_unlink(&v.fs, "/ro.txt"), FR_DENIED);
    EXPECT_EQ(v.get("/ro.txt"), "ro");
}

// The exFAT entry-set checksum over a set of [n] entries at [set].
uint16_t set_sum(const uint8_t *set, int n) {
    uint16_t sum = 0;
    for (int i = 0; i < n * 32; i++) {
        // Bytes 2 and 3 hold the checksum itself and are left out. For every other byte the sum is
        // rotated right by one bit before the byte is added, so a sum of 1 followed by a zero byte
        // becomes 0x8000.
        if (i != 2 && i != 3) {
            sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        }
    }
    return sum;
}

TEST(Inconsistent, ExfatSetsAndChains) {
    Volume v(4096);
    ASSERT_EQ(v.mkfs(MKFS_EXFAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(v.put("/f.bin", pattern(3 * 4096, 3)), FR_OK);
    const uint32_t root = 53;  // cluster 4; the file's set follows the three system entries
    uint8_t s[512];
    v.disk.read(root, s);
    // The fourth 32-byte entry, after label, bitmap and up-case table. The set has three entries:
    // the file entry (0x85), the stream entry at +32 with the first cluster at +52, and one name
    // entry.
    uint8_t *set = s + 96;
    ASSERT_EQ(set[0], 0x85);
    // Checks the helper against a set the engine wrote. Without this, the crafted sets further
    // down could be refused for a wrong checksum instead of the damage intended.
    ASSERT_EQ(set_sum(set, 3), (uint16_t)(set[2] | set[3] << 8));
    uint32_t first = ld_le32(set + 52);

    // A damaged checksum ends the listing with an error instead of skipping.
    s[2 + 96] ^= 0xFF;
    v.disk.write(root, s);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FF_DIR d{};
    FILINFO fno;
    ASSERT_EQ(f_opendir(&v.fs, &d, "/"), FR_OK);
    EXPECT_EQ(f_readdir(&d, &fno), FR_INT_ERR);
    // A secondary count outside 2..18 likewise.
    s[2 + 96] ^= 0xFF;
    s[1 + 96] = 40;
    v.disk.write(root, s);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(f_stat(&v.fs, "/f.bin", &fno), FR_INT_ERR);
    s[1 + 96] = 2;
    v.disk.write(root, s);

    // A FAT chain that loops, under a huge size: the walks give up.
    set[33] = 1;  // chain in the FAT
    st_le32(set + 56, 0);
    set[60] = 0x10;  // 2^44 bytes
    // Recomputed after the last change to the set. With a stale checksum the open would stop at
    // the entry set and never reach the chain.
    uint16_t sum = set_sum(set, 3);
    set[2] = (uint8_t)sum;
    set[3] = (uint8_t)(sum >> 8);
    v.disk.write(root, s);
    uint8_t fat[512];
    v.disk.read(32, fat);
    // The cluster links to itself. Its number is small enough for its entry to lie in the first
    // FAT sector, at sector 32.
    st_le32(fat + first * 4, first);
    v.disk.write(32, fat);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FIL f{};
    EXPECT_EQ(f_open(&v.fs, &f, "/f.bin", FILE_READ | FILE_AT_END), FR_INT_ERR);
    ASSERT_EQ(f_open(&v.fs, &f, "/f.bin", FILE_READ), FR_OK);
    // The size no longer bounds the walk, as it far exceeds the whole volume, so the engine has to
    // notice for itself that the chain cannot be that long.
    EXPECT_EQ(f_lseek(&f, 1ull << 40), FR_INT_ERR);
    EXPECT_EQ(f_unlink(&v.fs, "/f.bin"), FR_LOCKED) << "an open file is not removed";
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/f.bin"), FR_INT_ERR) << "freeing meets the bitmap bit already clear";
}

// A FAT volume whose boot record claims more than the device holds mounts,
// and every access beyond the device is a disk error.
TEST(Inconsistent, VolumeLargerThanDevice) {
    Volume big(40960);
    ASSERT_EQ(big.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
    Volume v(2000);
    // The first 2000 sectors include the boot sector, the FAT and the root directory, so the
    // smaller device holds all the metadata of a volume twenty times its size.
    for (uint32_t sct = 0; sct < 2000; sct++) {
        uint8_t s[512];
        big.disk.read(sct, s);
        v.disk.write(sct, s);
    }
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FIL f{};
    ASSERT_EQ(f_open(&v.fs, &f, "/x.bin", FILE_WRITE | FILE_CREATE_ALWAYS), FR_OK);
    // The data would lie far beyond sector 2000, but extending the chain touches only the FAT,
    // which is within the device. The error therefore appears only when the data itself is written
    // out, at the close.
    ASSERT_EQ(f_lseek(&f, 30000ull * 512), FR_OK);
    UINT bw;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_OK) << "the partial sector waits in the window";
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
}

}  // namespace
