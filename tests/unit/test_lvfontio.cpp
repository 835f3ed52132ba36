// On-disk fonts from the drive: the slot cache (hits, probe order, full-width
// pairs, eviction and release), loads cut short, port-heap construction
// failures, the file's sharing entry at a run's end, reads bounded by the
// file's size for damaged files, and the terminal's glyph uses: after random
// writes every slot's count equals the cells that show it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "drive_fixture.h"
#include "py/objtype.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/lvfontio/LvFontReader.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/Terminal.h"

namespace {

std::string fixture(const char *name) {
    std::ifstream f(std::string(KR_SOURCE_DIR) + "/tests/fonts/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

constexpr uint32_t WIDE = 0x3000;  // wide12.bin: full-width glyphs from here

class LvFont : public drive::Env {
protected:
    void SetUp() override {
        drive::Env::SetUp();
        write_file("/wide12.bin", fixture("wide12.bin"));
        write_file("/mono12.bin", fixture("mono12_b2.bin"));
    }
    // The drive's files stay open while their fonts are: every test closes its own.
    void TearDown() override {
        for (lvfontio_ondiskfont_t *f : opened) {
            common_hal_lvfontio_ondiskfont_deinit(f);
        }
        opened.clear();
        drive::Env::TearDown();
    }
    // A collected-heap font, as Python's OnDiskFont makes it.
    lvfontio_ondiskfont_t *open(const char *path, uint16_t slots) {
        auto *f = (lvfontio_ondiskfont_t *)m_malloc(sizeof(lvfontio_ondiskfont_t));
        f->base.type = &lvfontio_ondiskfont_type;
        common_hal_lvfontio_ondiskfont_construct(f, path, slots, true);
        opened.push_back(f);
        return f;
    }
    std::vector<lvfontio_ondiskfont_t *> opened;
    static int16_t get(lvfontio_ondiskfont_t *f, uint32_t cp, bool *full = nullptr) {
        return common_hal_lvfontio_ondiskfont_cache_glyph(f, cp, full);
    }
    static uint16_t count(lvfontio_ondiskfont_t *f, uint32_t slot) { return f->reference_counts[slot]; }
    static uint32_t pixels_in_slot(lvfontio_ondiskfont_t *f, uint32_t slot) {
        uint32_t n = 0;
        for (int y = 0; y < f->bitmap->height; y++) {
            for (uint32_t x = slot * 6; x < slot * 6 + 6; x++) {
                n += common_hal_displayio_bitmap_get_pixel(f->bitmap, (int16_t)x, (int16_t)y) != 0;
            }
        }
        return n;
    }
};

TEST_F(LvFont, HitsCountUsesWithoutReading) {
    auto *f = open("/wide12.bin", 20);
    ASSERT_FALSE(common_hal_lvfontio_ondiskfont_deinited(f));
    EXPECT_EQ(f->max_glyphs, 20);
    int16_t s = get(f, 'A');
    EXPECT_EQ(s, 'A' % 20);  // the probe starts at code point modulo slots
    uint64_t before = lvfontio_bytes_read;
    EXPECT_EQ(get(f, 'A'), s);
    EXPECT_EQ(lvfontio_bytes_read, before);
    EXPECT_EQ(count(f, s), 2);
    EXPECT_GT(pixels_in_slot(f, s), 0u);
    // Another code point with the same hash position takes the next slot.
    EXPECT_EQ(get(f, 'A' + 20), ('A' + 1) % 20);
    common_hal_lvfontio_ondiskfont_release_glyph(f, s);
    common_hal_lvfontio_ondiskfont_release_glyph(f, 20);
    common_hal_lvfontio_ondiskfont_release_glyph(f, 65535);
    EXPECT_EQ(count(f, s), 1);
    EXPECT_EQ(get(f, 0x10FFFF), -1);  // not in the character map
    // The never-used mark is no code point (a terminal decodes a run of
    // continuation bytes to it): it found the empty slots, the last one with
    // slot 0 as a full-width pair whose right half lay past the strip.
    bool full = false;
    EXPECT_EQ(get(f, 0xFFFFFFFFu, &full), -1);
    EXPECT_FALSE(full);
}

TEST_F(LvFont, FullWidthPairs) {
    auto *f = open("/wide12.bin", 6);
    bool full = false;
    EXPECT_EQ(get(f, 'B'), 'B' % 6);  // slot 0
    int16_t p = get(f, WIDE, &full);
    EXPECT_TRUE(full);
    EXPECT_EQ(p, 1);  // the lowest two adjacent never-used slots
    EXPECT_EQ(count(f, 1), 1);
    EXPECT_EQ(count(f, 2), 1);
    full = false;
    EXPECT_EQ(get(f, WIDE, &full), 1);  // a hit answers the pair's first slot
    EXPECT_TRUE(full);
    EXPECT_EQ(count(f, 1), 2);
    EXPECT_EQ(count(f, 2), 2);
    // Slots 3, 4, 5 never used: one more pair fits, then none.
    EXPECT_EQ(get(f, WIDE + 1, &full), 3);
    full = false;
    EXPECT_EQ(get(f, WIDE + 2, &full), -1);
    EXPECT_FALSE(full);  // left as the caller set it
    // Unreferenced slots do not make room for a full-width glyph.
    common_hal_lvfontio_ondiskfont_release_glyph(f, 0);
    EXPECT_EQ(get(f, WIDE + 2), -1);
    // A narrow glyph may not take one half of a pair whose other half is in use.
    common_hal_lvfontio_ondiskfont_release_glyph(f, 3);
    EXPECT_EQ(get(f, 'C'), 5);
    EXPECT_EQ(get(f, 'D'), 0);  // evicts 'B', the first unreferenced slot in probe order
    EXPECT_EQ(get(f, 'B'), -1);  // every slot in use or guarding a live half
}

TEST_F(LvFont, EvictingHalfAPairForgetsTheOtherHalf) {
    auto *f = open("/wide12.bin", 3);
    bool full = false;
    EXPECT_EQ(get(f, WIDE, &full), 0);
    EXPECT_EQ(get(f, 'E'), 2);  // 'E' = 69 probes from slot 0: the pair holds 0 and 1
    common_hal_lvfontio_ondiskfont_release_glyph(f, 0);
    common_hal_lvfontio_ondiskfont_release_glyph(f, 1);
    // 'F' = 70 probes from slot 1: the pair's right half is evicted and its
    // left half forgotten with it, so the code point is no longer cached.
    EXPECT_EQ(get(f, 'F'), 1);
    EXPECT_EQ(f->codepoints[0], 0xFFFFFFFFu);
    EXPECT_EQ(pixels_in_slot(f, 0), 0u);
    full = false;
    EXPECT_EQ(get(f, WIDE, &full), -1);  // needs two adjacent never-used slots again
}

TEST_F(LvFont, OneSlotProbeFont) {
    auto *f = open("/wide12.bin", 1);
    EXPECT_EQ(f->max_glyphs, 1);
    EXPECT_EQ(get(f, ' '), 0);
    EXPECT_EQ(get(f, WIDE), -1);
    uint16_t w = 0, h = 0;
    common_hal_lvfontio_ondiskfont_get_dimensions(f, &w, nullptr);
    common_hal_lvfontio_ondiskfont_get_dimensions(f, nullptr, &h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 12);
}

TEST_F(LvFont, CapsSlotsAtWhatTheFontNeeds) {
    auto *f = open("/wide12.bin", 65535);
    EXPECT_EQ(f->max_glyphs, 112u);  // 112 loca entries: the head gives the advance
    EXPECT_EQ(f->bitmap->width, 112 * 6);
    EXPECT_EQ(f->bitmap->bits_per_value, 2);
}

TEST_F(LvFont, PortHeapFailuresLeaveTheFontClosed) {
    lvfontio_ondiskfont_t f;
    f.base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(&f, "/missing.bin", 4, false);
    EXPECT_TRUE(common_hal_lvfontio_ondiskfont_deinited(&f));
    common_hal_lvfontio_ondiskfont_deinit(&f);
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(&f, 'A', nullptr), -1);
    common_hal_lvfontio_ondiskfont_construct(&f, "/wide12.bin", 0, false);  // no 0-byte blocks
    EXPECT_TRUE(common_hal_lvfontio_ondiskfont_deinited(&f));
    write_file("/bad.bin", "\x08\0\0\0head");
    common_hal_lvfontio_ondiskfont_construct(&f, "/bad.bin", 4, false);
    EXPECT_TRUE(common_hal_lvfontio_ondiskfont_deinited(&f));
    common_hal_lvfontio_ondiskfont_construct(&f, "/wide12.bin", 4, false);
    ASSERT_FALSE(common_hal_lvfontio_ondiskfont_deinited(&f));
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(&f, 'A', nullptr), 'A' % 4);
    common_hal_lvfontio_ondiskfont_deinit(&f);
    EXPECT_TRUE(common_hal_lvfontio_ondiskfont_deinited(&f));
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(&f, 'A', nullptr), -1);
}

// The end of a run gives back the drive's entry that a collected-heap font
// (a program's) still holds, and keeps the one of a port-heap font (the
// terminal's, which outlives the run): the file stays shut to a writer until
// the terminal's font closes.
TEST_F(LvFont, RunEndReleasesOnlyTheProgramsFonts) {
    auto *program = (lvfontio_ondiskfont_t *)m_malloc(sizeof(lvfontio_ondiskfont_t));
    program->base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(program, "/mono12.bin", 4, true);
    ASSERT_FALSE(common_hal_lvfontio_ondiskfont_deinited(program));
    lvfontio_ondiskfont_t terminal;
    terminal.base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(&terminal, "/mono12.bin", 4, false);
    ASSERT_FALSE(common_hal_lvfontio_ondiskfont_deinited(&terminal));
    supervisor_vfs_file_t w;
    const uint32_t append = SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_ALWAYS;
    EXPECT_EQ(supervisor_vfs_open_file(filesystem_ferrolode(), "/mono12.bin", append, 0, &w), FR_LOCKED);
    // The program's heap goes with its run; its font is never touched again.
    filesystem_release_run_shares();
    EXPECT_EQ(supervisor_vfs_open_file(filesystem_ferrolode(), "/mono12.bin", append, 0, &w), FR_LOCKED);
    common_hal_lvfontio_ondiskfont_deinit(&terminal);
    ASSERT_EQ(supervisor_vfs_open_file(filesystem_ferrolode(), "/mono12.bin", append, 0, &w), FR_OK);
    EXPECT_EQ(supervisor_vfs_close_file(&w), FR_OK);
}

TEST_F(LvFont, GlyphCutShortFreesItsSlot) {
    // The last glyph record (U+300F) loses its pixels; the glyf section's size
    // still covers them, so only the pixel reads fail.
    std::string data = fixture("wide12.bin");
    write_file("/cut.bin", data.substr(0, data.size() - 4));
    auto *f = open("/cut.bin", 8);
    ASSERT_FALSE(common_hal_lvfontio_ondiskfont_deinited(f));
    EXPECT_EQ(get(f, WIDE + 15), -1);
    for (uint32_t s = 0; s < 8; s++) {
        EXPECT_EQ(f->codepoints[s], 0xFFFFFFFFu) << s;
        EXPECT_EQ(count(f, s), 0) << s;
        EXPECT_EQ(pixels_in_slot(f, s), 0u) << s;
    }
    EXPECT_GE(get(f, WIDE + 14), 0);
}

// Damaged copies of a font: every byte changed in turn and the file cut at
// every length. A load either fails or succeeds, and reads no more than the
// file holds plus the fixed-size reads that run into its end.
TEST_F(LvFont, DamagedFilesReadBoundedBytes) {
    std::string good = fixture("mono12_b2.bin");
    std::mt19937 rng(12345);
    uint64_t worst = 0;
    for (int round = 0; round < 300; round++) {
        std::string d = good;
        if (round % 3 == 0) {
            d.resize(rng() % good.size());
        } else {
            for (int k = 0; k < 4; k++) {
                d[rng() % d.size()] = (char)(rng() & 0xFF);
            }
        }
        write_file("/damaged.bin", d);
        lvfontio_bytes_read = 0;
        lvfontio_ondiskfont_t f;
        f.base.type = &lvfontio_ondiskfont_type;
        common_hal_lvfontio_ondiskfont_construct(&f, "/damaged.bin", 50, false);
        uint64_t open_reads = lvfontio_bytes_read;
        EXPECT_LE(open_reads, d.size() + 64) << "round " << round;
        worst = std::max(worst, open_reads);
        if (!common_hal_lvfontio_ondiskfont_deinited(&f)) {
            for (uint32_t cp = 32; cp < 127; cp++) {
                int16_t s = common_hal_lvfontio_ondiskfont_cache_glyph(&f, cp, nullptr);
                EXPECT_LT(s, (int16_t)f.max_glyphs);
                if (s >= 0) {
                    common_hal_lvfontio_ondiskfont_release_glyph(&f, (uint32_t)s);
                }
            }
            common_hal_lvfontio_ondiskfont_deinit(&f);
        }
    }
    EXPECT_GT(worst, 400u);  // the count is live: an open reads every glyph header
}

// --- the terminal's glyph uses ----------------------------------------------------------

class TerminalUses : public LvFont {};

TEST_F(TerminalUses, CountsEqualCellsAfterRandomWrites) {
    for (uint16_t slots : {20, 40, 112}) {
        auto *f = open("/wide12.bin", slots);
        kr_obj_t font = KR_OBJ_FROM_PTR(f);
        kr_obj_t bitmap = common_hal_lvfontio_ondiskfont_get_bitmap(f);
        auto make_grid = [&](uint16_t w, uint16_t h) {
            auto *g = kr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
            common_hal_displayio_tilegrid_construct(g, bitmap, f->max_glyphs, 1, kr_const_none, w, h, 6, 12, 0, 0, 0);
            return g;
        };
        displayio_tilegrid_t *grid = make_grid(7, 4);
        displayio_tilegrid_t *bar = make_grid(5, 1);
        auto *t = kr_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
        common_hal_terminalio_terminal_construct(t, grid, font, bar);
        std::mt19937 rng(slots);
        const char *pieces[] = {"\r\n", "\n", "\t", "\b", "\x1b[K", "\x1b[2J", "\x1b[3;5H", "\x1b]0;",
                                "\x1b\\", "\x1b[2D", " ", "\xc3\xa9"};
        for (int i = 0; i < 10000; i++) {
            std::string w;
            for (int k = rng() % 6; k >= 0; k--) {
                uint32_t r = rng() % 10;
                if (r < 5) {
                    w += (char)(32 + rng() % 95);
                } else if (r < 7) {
                    uint32_t cp = WIDE + rng() % 16;  // UTF-8 of U+3000..U+300F
                    w += (char)(0xE0 | cp >> 12);
                    w += (char)(0x80 | ((cp >> 6) & 0x3F));
                    w += (char)(0x80 | (cp & 0x3F));
                } else {
                    w += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
                }
            }
            common_hal_terminalio_terminal_write(t, (const uint8_t *)w.data(), w.size(), nullptr);
            std::vector<uint32_t> shown(f->max_glyphs, 0);
            for (displayio_tilegrid_t *g : {grid, bar}) {
                for (uint16_t y = 0; y < g->height_in_tiles; y++) {
                    for (uint16_t x = 0; x < g->width_in_tiles; x++) {
                        shown[common_hal_displayio_tilegrid_get_tile(g, x, y)]++;
                    }
                }
            }
            for (uint32_t s = 0; s < f->max_glyphs; s++) {
                ASSERT_EQ(f->reference_counts[s], shown[s]) << "slots " << slots << " write " << i << " slot " << s;
            }
        }
    }
}

}  // namespace
