// The FAT engine on volumes in RAM: formatting geometry, recognition and
// mounting, names and short names, file and namespace operations, and images
// crafted to be inconsistent.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "lib/oofatfs/ff.h"
#include "tests/fatdisk/ramdisk.h"
#include "tests/fatdisk/volume.h"

namespace {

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
    const char *what;
    uint32_t sectors;
    BYTE opt;
    BYTE type;
};

const TypeCase kTypes[] = {
    {"FAT12", 4096, MKFS_FAT | MKFS_NO_PARTITION, FSTYPE_FAT12},
    {"FAT16", 40960, MKFS_FAT | MKFS_NO_PARTITION, FSTYPE_FAT16},
    {"FAT32", 70000, MKFS_FAT32 | MKFS_NO_PARTITION, FSTYPE_FAT32},
    {"exFAT", 16384, MKFS_EXFAT | MKFS_NO_PARTITION, FSTYPE_EXFAT},
};

class EachType : public testing::TestWithParam<TypeCase> {
protected:
    Volume v{GetParam().sectors};
    void SetUp() override {
        ASSERT_EQ(v.mkfs(GetParam().opt), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(v.fs.fs_type, GetParam().type);
    }
};

TEST_P(EachType, FilesRoundTripAcrossSizes) {
    std::map<std::string, std::string> files;
    const size_t sizes[] = {0, 1, 511, 512, 513, 4095, 4096, 4097, 70000};
    unsigned seed = 1;
    for (size_t n : sizes) {
        std::string name = "file" + std::to_string(n) + ".bin";
        files[name] = pattern(n, seed++);
        ASSERT_EQ(v.put(name, files[name]), FR_OK) << name;
    }
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    for (auto &[name, data] : files) {
        EXPECT_EQ(v.get(name), data) << name;
    }
    EXPECT_EQ(v.list("/").size(), files.size());
}

INSTANTIATE_TEST_SUITE_P(Fat, EachType, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.what); });

}  // namespace
