// TileGrid's row paths against its general path (displayio_tilegrid_force_
// general_path), on random 16-bit fills: Bitmap sources through palettes (with
// transparent entries and indexes past the palette, changed between fills and
// shown on two targets) and converters, and OnDiskBitmap files of every depth
// (some cut short) over a stream that logs every seek and read. Each fill
// starts from the same file window and a pre-set mask; buffer, mask, answer,
// the file operations and the window left behind must be the same, and the
// row path must touch no byte past the area's pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "py/stream.h"
#include "runtime_fixture.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"

namespace {

// --- a file that logs what is done to it ----------------------------------------------------

std::vector<std::string> g_ops;

struct log_stream_t {
    kr_obj_base_t base;
    const uint8_t *data;
    uint32_t len;
    uint32_t pos;
};

kr_uint_t log_read(kr_obj_t obj, void *buf, kr_uint_t size, int *errcode) {
    (void)errcode;
    auto *s = (log_stream_t *)(uintptr_t)obj;
    uint32_t n = s->pos >= s->len ? 0 : std::min<uint32_t>(size, s->len - s->pos);
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    g_ops.push_back("read " + std::to_string(size) + " -> " + std::to_string(n));
    return n;
}

kr_uint_t log_ioctl(kr_obj_t obj, kr_uint_t request, uintptr_t arg, int *errcode) {
    auto *s = (log_stream_t *)(uintptr_t)obj;
    if (request == KR_STREAM_SEEK) {
        auto *seek = (kr_stream_seek_t *)arg;
        s->pos = (uint32_t)seek->offset;
        g_ops.push_back("seek " + std::to_string(seek->offset));
        return 0;
    }
    if (request == KR_STREAM_CLOSE) {
        return 0;
    }
    *errcode = 22;
    return KR_STREAM_ERROR;
}

const kr_stream_p_t log_stream_p = {0, log_read, nullptr, log_ioctl, 0, 0, 0, 0};
KR_DEFINE_CONST_OBJ_TYPE(log_stream_type, KR_QSTR_stream, 0, KR_SLOT(protocol, &log_stream_p));

// --- BMP files ---------------------------------------------------------------------------------

void put32(std::string &f, uint32_t v) {
    for (int k = 0; k < 4; k++) {
        f += (char)(v >> (8 * k));
    }
}

// A bottom-up BMP of [bits] per pixel with a 40-byte info header; [masks]
// (compression 3) follow it, [table] entries after that.
std::string bmp(int w, int h, int bits, const std::vector<uint32_t> &pixels, const std::vector<uint32_t> &table,
                const std::vector<uint32_t> &masks) {
    int stride = ((w * bits + 31) / 32) * 4;
    uint32_t offset = 54 + 4 * (uint32_t)(masks.size() + table.size());
    std::string f = "BM";
    put32(f, offset + stride * h);
    put32(f, 0);
    put32(f, offset);
    for (uint32_t v : {40u, (uint32_t)w, (uint32_t)h, 1u | ((uint32_t)bits << 16), masks.empty() ? 0u : 3u,
                       (uint32_t)(stride * h), 2835u, 2835u, (uint32_t)table.size(), 0u}) {
        put32(f, v);
    }
    for (uint32_t m : masks) {
        put32(f, m);
    }
    for (uint32_t c : table) {
        put32(f, c);
    }
    for (int y = h - 1; y >= 0; y--) {
        std::string row((size_t)stride, '\0');
        for (int x = 0; x < w; x++) {
            uint32_t v = pixels[(size_t)(y * w + x)];
            if (bits < 8) {
                int per = 8 / bits;
                row[(size_t)(x / per)] = (char)(row[(size_t)(x / per)] | (v << (bits * (per - 1 - x % per))));
            } else {
                for (int k = 0; k < bits / 8; k++) {
                    row[(size_t)(x * bits / 8 + k)] = (char)(v >> (8 * k));
                }
            }
        }
        f += row;
    }
    return f;
}

// --- the fixture -------------------------------------------------------------------------------

// Fills are cut from a display of this size.
constexpr int DW = 40, DH = 24;
constexpr int MAX_PIXELS = DW * DH;

class TileGridRows : public rt::Env {
protected:
    std::mt19937 rng{20260115};
    std::string file;  // the current OnDiskBitmap's bytes (the stream points into it)
    displayio_buffer_transform_t transform{};
    _displayio_colorspace_t targets[2]{};

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    // Two pages, the second inaccessible: buffers placed to end at it.
    size_t page = 0;
    uint8_t *pages = nullptr, *guard = nullptr;

    void SetUp() override {
        rt::Env::SetUp();
        page = (size_t)sysconf(_SC_PAGESIZE);
        pages = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
        guard = pages;
        g_ops.clear();
        for (int k = 0; k < 2; k++) {
            targets[k].depth = 16;
            targets[k].reverse_bytes_in_word = k == 1;
        }
    }
    void TearDown() override {
        munmap(pages, 2 * page);
        rt::Env::TearDown();
    }

    displayio_palette_t *palette(uint32_t n) {
        auto *p = kr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(p, (uint16_t)n, false);
        for (uint32_t i = 0; i < n; i++) {
            common_hal_displayio_palette_set_color(p, i, rng() & 0xFFFFFF);
            if (chance(0.15)) {
                common_hal_displayio_palette_make_transparent(p, i);
            }
        }
        return p;
    }

    displayio_colorconverter_t *converter(displayio_colorspace_t in, uint32_t transparent) {
        auto *c = kr_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(c, false, in);
        if (transparent != DISPLAYIO_NO_TRANSPARENT_COLOR) {
            common_hal_displayio_colorconverter_make_transparent(c, transparent);
        }
        return c;
    }

    displayio_ondiskbitmap_t *ondisk(const std::string &bytes) {
        file = bytes;
        auto *s = kr_obj_malloc(log_stream_t, &log_stream_type);
        s->data = (const uint8_t *)file.data();
        s->len = (uint32_t)file.size();
        s->pos = 0;
        auto *odb = kr_obj_malloc(displayio_ondiskbitmap_t, &displayio_ondiskbitmap_type);
        std::memset((char *)odb + sizeof(kr_obj_base_t), 0, sizeof(*odb) - sizeof(kr_obj_base_t));
        common_hal_displayio_ondiskbitmap_construct(odb, KR_OBJ_FROM_PTR(s));
        return odb;
    }

    // A grid of random cells over [source] of w x h pixels, placed at random
    // (flips, transposition, mirrored and exchanged display axes) in the display.
    displayio_tilegrid_t *grid(kr_obj_t source, int w, int h, kr_obj_t shader) {
        int tw = pick(1, w), th = pick(1, h);
        uint16_t across = (uint16_t)(w / tw), down = (uint16_t)(h / th);
        uint16_t cw = (uint16_t)pick(1, 3), ch = (uint16_t)pick(1, 3);
        // Now and then a default tile past the source: its pixels read as 0.
        uint16_t tiles = (uint16_t)(across * down);
        uint16_t default_tile = (uint16_t)(chance(0.15) ? tiles + pick(0, 2) : pick(0, tiles - 1));
        auto *g = kr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
        common_hal_displayio_tilegrid_construct(g, source, across, down, shader, cw, ch, (uint16_t)tw, (uint16_t)th,
                                                (uint16_t)pick(-8, DW - 4), (uint16_t)pick(-8, DH - 4), default_tile);
        for (uint16_t cy = 0; cy < ch; cy++) {
            for (uint16_t cx = 0; cx < cw; cx++) {
                if (chance(0.6)) {
                    common_hal_displayio_tilegrid_set_tile(g, cx, cy, (uint16_t)pick(0, tiles - 1));
                }
            }
        }
        common_hal_displayio_tilegrid_set_flip_x(g, chance(0.3));
        common_hal_displayio_tilegrid_set_flip_y(g, chance(0.3));
        common_hal_displayio_tilegrid_set_transpose_xy(g, chance(0.3));
        bool mx = chance(0.3), my = chance(0.3);
        transform = {(uint16_t)(mx ? DW : 0), (uint16_t)(my ? DH : 0), (int8_t)(mx ? -1 : 1), (int8_t)(my ? -1 : 1), 1,
                     0, 0, mx, my, chance(0.3)};
        displayio_tilegrid_update_transform(g, &transform);
        return g;
    }

    // One random fill of [g] by both paths; [odb] (or null) has its window put
    // back before each, and keeps the one they left.
    void compare_fill(displayio_tilegrid_t *g, displayio_ondiskbitmap_t *odb, const _displayio_colorspace_t *cs,
                      const std::string &what) {
        int x1 = pick(0, DW - 1), y1 = pick(0, DH - 1);
        displayio_area_t area = {(int16_t)x1, (int16_t)y1, (int16_t)pick(x1 + 1, DW), (int16_t)pick(y1 + 1, DH),
                                 nullptr};
        uint32_t pixels = displayio_area_size(&area);
        uint32_t mask0[MAX_PIXELS / 32 + 1] = {}, buffer0[MAX_PIXELS / 2 + 2];
        bool masked = chance(0.5);
        for (uint32_t i = 0; i < pixels / 32 + 1; i++) {
            mask0[i] = masked ? rng() & rng() : 0;
        }
        for (auto &w : buffer0) {
            w = 0xA5A5A5A5u;
        }
        uint8_t window[DISPLAYIO_ODB_WINDOW_BYTES] = {};
        uint32_t window_start = 0;
        uint8_t window_len = 0;
        if (odb != nullptr) {
            std::memcpy(window, odb->cache, sizeof(window));
            window_start = odb->cache_start;
            window_len = odb->cache_len;
        }
        struct result_t {
            uint32_t mask[MAX_PIXELS / 32 + 1];
            uint32_t buffer[MAX_PIXELS / 2 + 2];
            bool covered;
            std::vector<std::string> ops;
            uint32_t window_start;
            uint8_t window_len;
            uint8_t window[DISPLAYIO_ODB_WINDOW_BYTES];
        } r[2];
        for (int general = 0; general < 2; general++) {
            result_t &out = r[general];
            std::memcpy(out.mask, mask0, sizeof(mask0));
            std::memcpy(out.buffer, buffer0, sizeof(buffer0));
            if (odb != nullptr) {
                std::memcpy(odb->cache, window, sizeof(window));
                odb->cache_start = window_start;
                odb->cache_len = window_len;
            }
            g_ops.clear();
            displayio_tilegrid_force_general_path = general == 1;
            out.covered = displayio_tilegrid_fill_area(g, cs, &area, out.mask, out.buffer);
            displayio_tilegrid_force_general_path = false;
            out.ops = g_ops;
            if (odb != nullptr) {
                out.window_start = odb->cache_start;
                out.window_len = odb->cache_len;
                std::memcpy(out.window, odb->cache, sizeof(out.window));
            }
        }
        SCOPED_TRACE(what + " area " + std::to_string(area.x1) + "," + std::to_string(area.y1) + " " +
                     std::to_string(area.x2) + "," + std::to_string(area.y2));
        // A display's buffer ends with the area's pixels: the row path again
        // into a buffer that ends at an inaccessible page touches nothing past
        // them (a stray access ends the test).
        uint32_t used = (2 * pixels + 3) & ~3u;
        auto *tight = (uint32_t *)(guard + page - used);
        std::memcpy(tight, buffer0, used);
        uint32_t mask1[MAX_PIXELS / 32 + 1];
        std::memcpy(mask1, mask0, sizeof(mask0));
        if (odb != nullptr) {
            std::memcpy(odb->cache, window, sizeof(window));
            odb->cache_start = window_start;
            odb->cache_len = window_len;
        }
        displayio_tilegrid_fill_area(g, cs, &area, mask1, tight);
        EXPECT_EQ(std::memcmp(tight, r[0].buffer, 2 * pixels), 0);
        if (odb != nullptr) {
            odb->cache_start = r[1].window_start;
            odb->cache_len = r[1].window_len;
            std::memcpy(odb->cache, r[1].window, sizeof(r[1].window));
        }
        EXPECT_EQ(r[0].covered, r[1].covered);
        EXPECT_EQ(std::memcmp(r[0].mask, r[1].mask, sizeof(r[0].mask)), 0);
        EXPECT_EQ(std::memcmp(r[0].buffer, r[1].buffer, sizeof(r[0].buffer)), 0);
        EXPECT_EQ(r[0].ops, r[1].ops);
        if (odb != nullptr) {
            EXPECT_EQ(r[0].window_start, r[1].window_start);
            EXPECT_EQ(r[0].window_len, r[1].window_len);
            EXPECT_EQ(std::memcmp(r[0].window, r[1].window, r[0].window_len), 0);
        }
    }
};

// --- Bitmap sources ----------------------------------------------------------------------------

TEST_F(TileGridRows, BitmapThroughPaletteOrConverter) {
    for (int round = 0; round < 600; round++) {
        int bits = chance(0.5) ? 8 : 16;
        int w = pick(1, 40), h = pick(1, 12);
        auto *b = kr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(b, (uint32_t)w, (uint32_t)h, (uint32_t)bits);
        // Palettes of fewer, as many and more colours than the values reach.
        static const uint32_t sizes[] = {2, 7, 200, 255, 256, 300};
        bool through_converter = bits == 16 && chance(0.4);
        uint32_t colours = sizes[pick(0, 5)];
        // Values mostly inside the palette, a few past it.
        uint32_t top = through_converter ? 65536 : std::min(colours + colours / 8 + 1, 1u << bits);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, rng() % top);
            }
        }
        displayio_palette_t *p = nullptr;
        kr_obj_t shader;
        if (through_converter) {
            uint32_t transparent = chance(0.5) ? DISPLAYIO_NO_TRANSPARENT_COLOR
                                               : common_hal_displayio_bitmap_get_pixel(b, 0, 0);
            shader = KR_OBJ_FROM_PTR(converter(chance(0.5) ? DISPLAYIO_COLORSPACE_RGB565
                                                           : DISPLAYIO_COLORSPACE_RGB565_SWAPPED,
                                               transparent));
        } else {
            p = palette(colours);
            shader = KR_OBJ_FROM_PTR(p);
        }
        displayio_tilegrid_t *g = grid(KR_OBJ_FROM_PTR(b), w, h, shader);
        std::string what = "round " + std::to_string(round) + " bits " + std::to_string(bits) +
                           (through_converter ? " converter" : " palette " + std::to_string(colours));
        // Fills on both targets, the palette changed between them: the row
        // table must follow every change and every change of target.
        for (int step = 0; step < 6; step++) {
            compare_fill(g, nullptr, &targets[pick(0, 1)], what + " step " + std::to_string(step));
            if (p == nullptr) {
                continue;
            }
            for (int k = pick(0, 3); k > 0; k--) {
                // Mostly entries the picture shows.
                uint32_t i = common_hal_displayio_bitmap_get_pixel(b, (int16_t)pick(0, w - 1), (int16_t)pick(0, h - 1));
                i = i < colours && chance(0.8) ? i : rng() % colours;
                switch (pick(0, 2)) {
                    case 0: common_hal_displayio_palette_set_color(p, i, rng() & 0xFFFFFF); break;
                    case 1: common_hal_displayio_palette_make_transparent(p, i); break;
                    default: common_hal_displayio_palette_make_opaque(p, i); break;
                }
            }
        }
    }
}

// --- OnDiskBitmap sources ------------------------------------------------------------------------

TEST_F(TileGridRows, OnDiskBitmapOfEveryDepth) {
    struct depth_t {
        int bits;
        std::vector<uint32_t> masks;
    };
    const depth_t depths[] = {{1, {}}, {2, {}}, {4, {}}, {8, {}}, {16, {}}, {16, {0xF800, 0x07E0, 0x001F}},
                              {24, {}}, {32, {}}, {32, {0xFF0000, 0xFF00, 0xFF}}};
    for (int round = 0; round < 900; round++) {
        const depth_t &d = depths[round % 9];
        // Rows of up to 60 pixels: at 24 bits one row takes three windows.
        int w = pick(1, 60), h = pick(1, 10);
        std::vector<uint32_t> pixels((size_t)(w * h));
        std::vector<uint32_t> table;
        if (d.bits <= 8) {
            // Fewer colours than the depth indexes, now and then.
            table.resize((size_t)(chance(0.3) ? pick(2, 1 << d.bits) : 1 << d.bits));
            for (auto &c : table) {
                c = rng() & 0xFFFFFF;
            }
        }
        // Now and then a deep picture of four values only, so that a
        // transparent one recurs along the rows.
        std::vector<uint32_t> few;
        if (d.bits > 8 && chance(0.5)) {
            few = {(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()};
        }
        for (auto &v : pixels) {
            v = few.empty() ? (uint32_t)rng() : few[(size_t)pick(0, 3)];
            v = d.bits == 32 ? v : v & ((1u << std::min(d.bits, 24)) - 1);
        }
        std::string bytes = bmp(w, h, d.bits, pixels, table, d.masks);
        int data = (int)bytes.size() - 54 - 4 * (int)(d.masks.size() + table.size());
        if (data > 1 && chance(0.25)) {
            bytes.resize(bytes.size() - (size_t)pick(1, data - 1));  // the top rows cut short
        }
        displayio_ondiskbitmap_t *odb = ondisk(bytes);
        kr_obj_t shader = KR_OBJ_FROM_PTR(odb->pixel_shader_base);
        if (d.bits <= 8) {
            for (uint32_t i = 0; i < odb->palette->color_count; i++) {
                if (chance(0.15)) {
                    common_hal_displayio_palette_make_transparent(odb->palette, i);
                }
            }
        } else if (chance(0.5)) {
            // A program's own converter: another input format, a transparent value.
            static const displayio_colorspace_t formats[] = {DISPLAYIO_COLORSPACE_RGB888, DISPLAYIO_COLORSPACE_RGB565,
                                                             DISPLAYIO_COLORSPACE_BGR555_SWAPPED,
                                                             DISPLAYIO_COLORSPACE_L8};
            uint32_t transparent = chance(0.5) ? DISPLAYIO_NO_TRANSPARENT_COLOR
                                               : common_hal_displayio_ondiskbitmap_get_pixel(odb, 0, 0);
            shader = KR_OBJ_FROM_PTR(converter(formats[pick(0, 3)], transparent));
        } else if (chance(0.5)) {
            common_hal_displayio_colorconverter_make_transparent(
                odb->colorconverter, common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)(w / 2), 0));
        }
        displayio_tilegrid_t *g = grid(KR_OBJ_FROM_PTR(odb), w, h, shader);
        std::string what = "round " + std::to_string(round) + " bits " + std::to_string(d.bits) + " " +
                           std::to_string(w) + "x" + std::to_string(h) + " file " + std::to_string(bytes.size());
        // Each fill starts from the window the one before left.
        for (int step = 0; step < 3; step++) {
            compare_fill(g, odb, &targets[pick(0, 1)], what + " step " + std::to_string(step));
        }
    }
}

}  // namespace
