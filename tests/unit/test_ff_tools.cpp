// The FAT engine against independent tools: volumes it formats and fills pass
// fsck.fat / fsck.exfat and read back the same through mtools; volumes made by
// mkfs.fat / mkfs.exfat and filled by mtools read the same through the engine,
// which can then write to them and leave them clean.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "lib/oofatfs/ff.h"
#include "tests/fatdisk/ramdisk.h"
#include "tests/fatdisk/volume.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char &c : s) {
        c = (char)('a' + rng() % 26);
    }
    return s;
}

// A scratch directory for images, removed at the end of the test.
struct Scratch {
    std::string dir;
    Scratch() {
        char tmpl[] = "/tmp/ff_tools_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

// A zero-filled file of [sectors] 512-byte sectors.
int truncate_file(const std::string &path, uint32_t sectors) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return -1;
    }
    fclose(f);
    return truncate(path.c_str(), (off_t)sectors * 512);
}

struct Output {
    int status;
    std::string out;
};

// Runs a shell command with mtools' checks relaxed and UTF-8 names.
Output run(const std::string &cmd) {
    std::string full = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    Output r{-1, ""};
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

void save(Volume &v, const std::string &file) {
    std::ofstream(file, std::ios::binary) << v.disk.image();
}

void load(Volume &v, const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    v.disk.load(ss.str());
}

void expect_fsck_clean(const std::string &img, bool exfat) {
    Output r = run(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + quote(img));
    EXPECT_EQ(r.status, 0) << r.out;
    // fsck.fat reports changes it would make even when it exits 0.
    EXPECT_EQ(r.out.find("Perform changes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("corrupted"), std::string::npos) << r.out;
}

// Every path below [dir] through the engine: directories end in "/".
void walk(Volume &v, const std::string &dir, std::map<std::string, std::string> &files, std::set<std::string> &dirs) {
    for (const Entry &e : v.list(dir)) {
        std::string p = dir + (dir == "/" ? "" : "/") + e.name;
        if (e.attr & ATTR_DIRECTORY) {
            dirs.insert(p + "/");
            walk(v, p, files, dirs);
        } else {
            files[p] = v.get(p);
            EXPECT_EQ(files[p].size(), e.size) << p;
        }
    }
}

// mtools' view of the image must be the engine's: the same paths, and each
// file copied out by mcopy holds what the engine reads.
void expect_mtools_agrees(Volume &v, const std::string &img, const Scratch &s) {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    walk(v, "/", files, dirs);
    Output r = run("mdir -i " + quote(img) + " -b -/ ::/");
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> seen;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("::", 0) == 0) {
            seen.insert(line.substr(2));
        }
    }
    std::set<std::string> expected = dirs;
    for (auto &kv : files) {
        expected.insert(kv.first);
    }
    EXPECT_EQ(seen, expected);
    for (auto &[path, data] : files) {
        std::string out = s.path("out.bin");
        Output c = run("mcopy -n -i " + quote(img) + " " + quote("::" + path) + " " + quote(out));
        ASSERT_EQ(c.status, 0) << path << ": " << c.out;
        std::ifstream in(out, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), data) << path;
        unlink(out.c_str());
    }
}

// Creates, writes, appends, truncates, renames and deletes files and
// directories.
void workload(Volume &v, bool case_free = false) {
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/docs"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/docs/sub"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/empty"), FR_OK);
    // Names with non-ASCII letters are left out on volumes whose up-case table
    // knows them (see case_free): the engine's name hash up-cases ASCII only.
    std::vector<std::string> names = {"readme.txt", "ReadMe2.Txt", "Long File Name With Spaces.text", "a.b.c",
                                      "name with . dots . txt", "\xe2\x98\x83 snow \xe6\x95\xb0.txt"};
    if (!case_free) {
        names.push_back("\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt");  // Ünïcödé.txt
        names.push_back("caf\xc3\xa9.txt");
    }
    unsigned seed = 10;
    for (const std::string &n : names) {
        ASSERT_EQ(v.put("/" + n, pattern(100 + seed * 37, seed)), FR_OK) << n;
        seed++;
    }
    ASSERT_EQ(v.put("/" + std::string(251, 'n') + ".txt", "255 units"), FR_OK);
    ASSERT_EQ(v.put("/docs/sub/deep.bin", pattern(70000, 3)), FR_OK);
    ASSERT_EQ(v.put("/big.bin", pattern(300000, 4)), FR_OK);
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(v.put("/docs/longfilename" + std::to_string(i) + ".txt", pattern(10 + i, 20 + i)), FR_OK);
    }

    FIL f{};
    UINT bw;
    ASSERT_EQ(f_open(fs, &f, "/readme.txt", FILE_WRITE | FILE_APPEND), FR_OK);
    ASSERT_EQ(f_write(&f, "appended", 8, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(fs, &f, "/big.bin", FILE_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(fs, &f, "/docs/sub/deep.bin", FILE_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 90000), FR_OK);  // grows the file
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_rename(fs, "/a.b.c", "/docs/moved.c"), FR_OK);
    ASSERT_EQ(f_rename(fs, "/empty", "/docs/emptydir"), FR_OK);
    ASSERT_EQ(f_rename(fs, "/docs/sub", "/sub2"), FR_OK);
    ASSERT_EQ(f_rename(fs, "/readme.txt", "/README.TXT"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "/ReadMe2.Txt"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/docs/many"), FR_OK);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(v.put("/docs/many/entry number " + std::to_string(i) + ".dat", std::to_string(i)), FR_OK);
    }
    for (int i = 0; i < 40; i += 2) {
        ASSERT_EQ(f_unlink(fs, ("/docs/many/entry number " + std::to_string(i) + ".dat").c_str()), FR_OK);
    }
}

struct FormatCase {
    const char *what;
    uint32_t sectors;
    BYTE opt;
    BYTE type;
};

const FormatCase kFormats[] = {
    {"FAT12", 4096, MKFS_FAT | MKFS_NO_PARTITION, FSTYPE_FAT12},
    {"FAT16", 40960, MKFS_FAT | MKFS_NO_PARTITION, FSTYPE_FAT16},
    {"FAT32", 70000, MKFS_FAT32 | MKFS_NO_PARTITION, FSTYPE_FAT32},
    {"FAT16Partitioned", 40960, MKFS_FAT, FSTYPE_FAT16},
    {"exFAT", 16384, MKFS_EXFAT | MKFS_NO_PARTITION, FSTYPE_EXFAT},
};

class EngineFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(EngineFormats, FsckCleanBeforeAndAfterWorkloadAndToolsAgree) {
    const FormatCase &c = GetParam();
    bool exfat = c.type == FSTYPE_EXFAT;
    bool partitioned = !(c.opt & MKFS_NO_PARTITION);
    Scratch s;
    Volume v(c.sectors);
    ASSERT_EQ(v.mkfs(c.opt), FR_OK);
    std::string img = s.path("v.img");
    std::string vol = img;
    if (partitioned) {
        vol = img + "@@" + std::to_string(63 * 512);  // mtools' offset syntax
    }
    save(v, img);
    if (!partitioned) {
        expect_fsck_clean(img, exfat);
    }
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(v.fs.fs_type, c.type);
    workload(v);
    save(v, img);
    if (!partitioned) {
        expect_fsck_clean(img, exfat);
    }
    if (!exfat) {
        expect_mtools_agrees(v, vol, s);
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, EngineFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.what); });

// A fixed FAT12/16 root filled to its last slot: a long name that needs more
// slots than are left, then one more entry of any kind, is refused
// (FR_DENIED, EACCES to Python), writes nothing into the first data sector
// that follows the root, and leaves the volume clean (a refused mkdir gives
// back the cluster it had taken). Freeing one slot lets a directory in.
class FixedRootFormats : public testing::TestWithParam<FormatCase> {};

std::string short_name(unsigned i) {
    char n[16];
    snprintf(n, sizeof n, "/F%05u", i);
    return n;
}

TEST_P(FixedRootFormats, FullRootRefusesOneMoreAndStaysClean) {
    const FormatCase &c = GetParam();
    Scratch s;
    std::string img = s.path("r.img");
    Volume v(c.sectors);
    ASSERT_EQ(v.mkfs(c.opt), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    const unsigned slots = v.fs.n_rootdir;
    ASSERT_GT(slots, 0u);
    for (unsigned i = 0; i + 1 < slots; i++) {
        ASSERT_EQ(v.put(short_name(i), ""), FR_OK) << i;
    }
    // One slot left: a long name needs three.
    EXPECT_EQ(v.put("/a name that takes three slots", "x"), FR_DENIED);
    ASSERT_EQ(v.put(short_name(slots - 1), ""), FR_OK);
    save(v, img);
    expect_fsck_clean(img, false);
    EXPECT_EQ(v.list("/").size(), slots);

    DWORD free_before = 0;
    ASSERT_EQ(f_getfree(&v.fs, &free_before), FR_OK);
    uint8_t first_data[512], after[512];
    v.disk.read(v.fs.database, first_data);
    FIL f{};
    EXPECT_EQ(f_open(&v.fs, &f, "/ONEMORE", FILE_WRITE | FILE_CREATE_NEW), FR_DENIED);
    v.disk.read(v.fs.database, after);
    EXPECT_EQ(memcmp(first_data, after, 512), 0) << "an entry went into the first data sector";
    EXPECT_EQ(f_mkdir(&v.fs, "/NEWDIR"), FR_DENIED);
    // The refused calls are the last: what they left is what the device holds.
    save(v, img);
    expect_fsck_clean(img, false);
    DWORD free_after = 0;
    ASSERT_EQ(f_getfree(&v.fs, &free_after), FR_OK);
    EXPECT_EQ(free_after, free_before);
    EXPECT_EQ(v.list("/").size(), slots);

    ASSERT_EQ(f_unlink(&v.fs, short_name(7).c_str()), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/NEWDIR"), FR_OK);
    ASSERT_EQ(v.put("/NEWDIR/inside.txt", "in"), FR_OK);
    save(v, img);
    expect_fsck_clean(img, false);
    expect_mtools_agrees(v, img, s);
}

INSTANTIATE_TEST_SUITE_P(Fat, FixedRootFormats, testing::Values(kFormats[0], kFormats[1]),
                         [](const testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.what); });

// Images made and filled by the tools, read and then written by the engine.
struct ToolCase {
    const char *what;
    const char *mkfs;  // %s is the image
    uint32_t sectors;
    BYTE type;
};

const ToolCase kToolImages[] = {
    {"FAT12", "mkfs.fat -F 12 -n TOOLVOL %s", 4096, FSTYPE_FAT12},
    {"FAT16", "mkfs.fat -F 16 -n TOOLVOL %s", 40960, FSTYPE_FAT16},
    {"FAT32", "mkfs.fat -F 32 -s 1 -n TOOLVOL %s", 140000, FSTYPE_FAT32},
};

class ToolFormats : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolFormats, EngineReadsToolFilesThenWritesCleanly) {
    const ToolCase &c = GetParam();
    Scratch s;
    std::string img = s.path("t.img");
    ASSERT_EQ(truncate_file(img, c.sectors), 0);
    char cmd[512];
    snprintf(cmd, sizeof cmd, c.mkfs, quote(img).c_str());
    Output r = run(cmd);
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> made = {
        {"/short.txt", "short"},
        {"/Mixed Case Long Name.data", pattern(5000, 1)},
        {"/dir/inner file.bin", pattern(20000, 2)},
        {"/dir/deeper/x.y", pattern(700, 3)},
        {"/caf\xc3\xa9 cr\xc3\xa8me.txt", "non-ascii"},
    };
    ASSERT_EQ(run("mmd -i " + quote(img) + " ::/dir ::/dir/deeper").status, 0);
    for (auto &[path, data] : made) {
        std::string src = s.path("src");
        std::ofstream(src, std::ios::binary) << data;
        Output m = run("mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + path));
        ASSERT_EQ(m.status, 0) << path << ": " << m.out;
    }
    Volume v(c.sectors);
    load(v, img);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, c.type);
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    walk(v, "/", files, dirs);
    EXPECT_EQ(files, made);
    EXPECT_EQ(dirs, (std::set<std::string>{"/dir/", "/dir/deeper/"}));
    char label[34];
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TOOLVOL");

    workload(v);
    save(v, img);
    expect_fsck_clean(img, false);
    expect_mtools_agrees(v, img, s);
}

INSTANTIATE_TEST_SUITE_P(Fat, ToolFormats, testing::ValuesIn(kToolImages),
                         [](const testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.what); });

TEST(ToolFormats, ExfatMadeByMkfsExfat) {
    Scratch s;
    std::string img = s.path("x.img");
    ASSERT_EQ(truncate_file(img, 32768), 0);
    Output r = run("mkfs.exfat -L ToolEx " + quote(img));
    ASSERT_EQ(r.status, 0) << r.out;
    Volume v(32768);
    load(v, img);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FSTYPE_EXFAT);
    char label[34];
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ToolEx");
    EXPECT_TRUE(v.list("/").empty());
    workload(v, true);
    save(v, img);
    expect_fsck_clean(img, true);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.get("/docs/moved.c"), pattern(100 + 13 * 37, 13));
}

// Labels the engine sets are what the tools read, and the other way round.
// (The engine writes the label entry of the root only; fsck.fat then offers
// to copy it into the boot sector, so fsck is not asked here.)
TEST(ToolLabels, EngineAndToolsReadEachOthersLabels) {
    Scratch s;
    std::string img = s.path("l.img");
    Volume v(4096);
    ASSERT_EQ(v.mkfs(MKFS_FAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(f_setlabel(&v.fs, "Test Vol"), FR_OK);
    save(v, img);
    Output label = run("mlabel -i " + quote(img) + " -s ::");
    EXPECT_NE(label.out.find("TEST VOL"), std::string::npos) << label.out;
    ASSERT_EQ(run("mlabel -i " + quote(img) + " ::OTHER").status, 0);
    load(v, img);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    char buf[34];
    ASSERT_EQ(f_getlabel(&v.fs, buf, nullptr), FR_OK);
    EXPECT_STREQ(buf, "OTHER");

    Volume x(16384);
    ASSERT_EQ(x.mkfs(MKFS_EXFAT | MKFS_NO_PARTITION), FR_OK);
    ASSERT_EQ(f_setlabel(&x.fs, "Mixed Case"), FR_OK);
    save(x, img);
    expect_fsck_clean(img, true);
    label = run("exfatlabel " + quote(img));
    EXPECT_NE(label.out.find("Mixed Case"), std::string::npos) << label.out;
}

// Names beyond the 16-bit range take surrogate pairs in the long name; fsck
// accepts them. (mtools shows such characters as "_", so it is not asked.)
TEST(ToolNames, SurrogatePairNamesPassFsck) {
    const std::string name = "/\xf0\x9f\x98\x80 smile \xf0\x9d\x84\x9e.txt";  // 😀 smile 𝄞.txt
    for (BYTE opt : {BYTE(MKFS_FAT32 | MKFS_NO_PARTITION), BYTE(MKFS_EXFAT | MKFS_NO_PARTITION)}) {
        Scratch s;
        std::string img = s.path("n.img");
        Volume v(70000);
        ASSERT_EQ(v.mkfs(opt), FR_OK);
        ASSERT_EQ(v.put(name, "pairs"), FR_OK);
        save(v, img);
        expect_fsck_clean(img, opt & MKFS_EXFAT);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(v.list("/").size(), 1u);
        EXPECT_EQ(v.list("/")[0].name, name.substr(1));
        EXPECT_EQ(v.get(name), "pairs");
    }
}

}  // namespace
