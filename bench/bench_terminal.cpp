// The text terminal and on-disk fonts: writes of text with line ends through
// the built-in font and through an on-disk font whose glyphs are all cached,
// glyph loads that miss the cache every time (one byte per file read), and
// the open of a 400-glyph font (its section scan).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_heap.h"
#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/runtime.h"
#include "rtos/flash.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/Terminal.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/terminal_font.h"

namespace {

// Fonts committed with the tests, copied once onto an in-memory drive.
void drive_once() {
    static bool ready = false;
    if (ready) {
        return;
    }
    port_heap_init();
    rtos_flash_detach_for_test();
    supervisor_flash_reset_for_test();
    if (!filesystem_init(true, false)) {
        std::abort();
    }
    for (const char *name : {"wide12.bin", "mono16_b4.bin", "mono16_400.bin"}) {
        std::ifstream in(std::string(KR_SOURCE_DIR) + "/tests/fonts/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string data = s.str();
        supervisor_vfs_file_t f;
        size_t n;
        std::string path = std::string("/") + name;
        if (data.empty() ||
            supervisor_vfs_open_file(filesystem_ferrolode(), path.c_str(),
                                     SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_CREATE_ALWAYS, 0, &f) != FR_OK ||
            supervisor_vfs_write_file(&f, data.data(), data.size(), &n) != FR_OK) {
            std::abort();
        }
        supervisor_vfs_close_file(&f);
    }
    ready = true;
}

// 64 KiB of printable text, a CR LF every 70 characters.
std::string sample_text() {
    std::string s;
    while (s.size() < 65536) {
        for (int i = 0; i < 70; i++) {
            s += (char)(33 + (s.size() * 7 + i) % 94);
        }
        s += "\r\n";
    }
    return s;
}

displayio_tilegrid_t *grid_over(kr_obj_t bitmap, uint16_t tiles, uint16_t w, uint16_t h) {
    auto *g = kr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(g, bitmap, tiles, 1, kr_const_none, w, h, 6, 12, 0, 0, 0);
    return g;
}

void write_text(benchmark::State &state, kr_obj_t font, kr_obj_t bitmap, uint16_t tiles) {
    displayio_tilegrid_t *grid = grid_over(bitmap, tiles, 80, 25);
    auto *t = kr_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
    common_hal_terminalio_terminal_construct(t, grid, font, nullptr);
    std::string text = sample_text();
    for (auto _ : state) {
        common_hal_terminalio_terminal_write(t, (const uint8_t *)text.data(), text.size(), nullptr);
        benchmark::DoNotOptimize(t->cursor_x);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_TerminalWriteBuiltinFont(benchmark::State &state) {
    BenchHeap<1 << 20> heap;
    write_text(state, KR_OBJ_FROM_PTR(&supervisor_terminal_font), KR_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap),
               95);
}
BENCHMARK(BM_TerminalWriteBuiltinFont);

// Every glyph of the text is cached after the first pass: hits only.
void BM_TerminalWriteOnDiskFontHits(benchmark::State &state) {
    BenchHeap<1 << 20> heap;
    drive_once();
    static lvfontio_ondiskfont_t font;
    font.base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(&font, "/wide12.bin", 112, false);
    write_text(state, KR_OBJ_FROM_PTR(&font), common_hal_lvfontio_ondiskfont_get_bitmap(&font), font.max_glyphs);
    common_hal_lvfontio_ondiskfont_deinit(&font);
}
BENCHMARK(BM_TerminalWriteOnDiskFontHits);

// 16 px, 4 bits per pixel, 8 slots and 163 code points in turn: every
// request loads its glyph from the file.
void BM_GlyphLoadMisses(benchmark::State &state) {
    BenchHeap<1 << 20> heap;
    drive_once();
    static lvfontio_ondiskfont_t font;
    font.base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(&font, "/mono16_b4.bin", 8, false);
    std::vector<uint32_t> codes;
    for (uint32_t cp = 33; cp < 127; cp++) {
        codes.push_back(cp);
    }
    for (uint32_t cp = 0xC0; cp < 0x100; cp++) {
        codes.push_back(cp);
    }
    int64_t loads = 0;
    for (auto _ : state) {
        for (uint32_t cp : codes) {
            int16_t s = common_hal_lvfontio_ondiskfont_cache_glyph(&font, cp, nullptr);
            if (s < 0) {
                state.SkipWithError("a glyph did not load");
                break;
            }
            common_hal_lvfontio_ondiskfont_release_glyph(&font, (uint32_t)s);
            loads++;
        }
    }
    state.SetItemsProcessed(loads);
    common_hal_lvfontio_ondiskfont_deinit(&font);
}
BENCHMARK(BM_GlyphLoadMisses);

// Open (section scan, advance scan of every record) and close of a 400-glyph font.
void BM_Open400GlyphFont(benchmark::State &state) {
    BenchHeap<1 << 20> heap;
    drive_once();
    static lvfontio_ondiskfont_t font;
    font.base.type = &lvfontio_ondiskfont_type;
    for (auto _ : state) {
        common_hal_lvfontio_ondiskfont_construct(&font, "/mono16_400.bin", 400, false);
        if (common_hal_lvfontio_ondiskfont_deinited(&font)) {
            state.SkipWithError("the font did not open");
            break;
        }
        benchmark::DoNotOptimize(font.max_cid);
        common_hal_lvfontio_ondiskfont_deinit(&font);
    }
}
BENCHMARK(BM_Open400GlyphFont)->Unit(benchmark::kMicrosecond);

}  // namespace
