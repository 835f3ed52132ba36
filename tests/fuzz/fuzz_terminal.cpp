// libFuzzer target: random bytes written to a text terminal. The first byte
// picks the font (the built-in one or tests/fonts/wide12.bin as an on-disk
// font with few or many slots) and the sizes of the scroll area and status
// bar; the rest is cut into writes by its length bytes. A write takes every
// byte and never raises over grids built on the font's strip; the cursors
// stay inside their grids; with the on-disk font every slot's use count
// equals the cells that show it after each write.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "rtos/flash.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/Terminal.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/terminal_font.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/catch_raise.h"

namespace {

// Prepares the flash drive and copies the test font onto it once per process; later inputs reuse
// the file. The flag is set only after every step has worked, and a setup failure aborts so that
// it cannot pass for a tested input.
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
    std::ifstream in(std::string(KR_SOURCE_DIR) + "/tests/fonts/wide12.bin", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string font = s.str();
    supervisor_vfs_file_t f;
    size_t n;
    // An unreadable source font leaves the string empty. Testing that first stops the run before
    // the drive is touched.
    if (font.empty() || supervisor_vfs_open_file(filesystem_ferrolode(), "/wide12.bin",
                                                 SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_CREATE_ALWAYS, 0,
                                                 &f) != FR_OK ||
        supervisor_vfs_write_file(&f, font.data(), font.size(), &n) != FR_OK) {
        std::abort();
    }
    supervisor_vfs_close_file(&f);
    ready = true;
}

// Bundles the arguments and the result of one write, because catch_raise hands its callback a
// single pointer.
struct Write {
    terminalio_terminal_obj_t *t;
    const uint8_t *data;
    size_t len;
    size_t result;
};

void do_write(void *arg) {
    auto *w = (Write *)arg;
    w->result = common_hal_terminalio_terminal_write(w->t, w->data, w->len, nullptr);
}

// The bitmap is read as a strip one tile high and `tiles` tiles wide. w and h count cells, while
// tw and th are the pixel size of one tile.
displayio_tilegrid_t *grid_over(kr_obj_t bitmap, uint16_t tiles, uint16_t tw, uint16_t th, uint16_t w, uint16_t h) {
    auto *g = kr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(g, bitmap, tiles, 1, kr_const_none, w, h, tw, th, 0, 0, 0);
    return g;
}

// Recounts the uses from the cells of both grids and compares them with the font's own counts. A
// slot shown in two scroll cells and one bar cell must have a count of 3.
void check_uses(lvfontio_ondiskfont_t *f, displayio_tilegrid_t *a, displayio_tilegrid_t *b) {
    std::vector<uint32_t> shown(f->max_glyphs, 0);
    for (displayio_tilegrid_t *g : {a, b}) {
        if (g == nullptr) {
            continue;
        }
        for (uint16_t y = 0; y < g->height_in_tiles; y++) {
            for (uint16_t x = 0; x < g->width_in_tiles; x++) {
                // The tile number is used directly as an index, so it has to be below max_glyphs,
                // the tile count that body gives both grids.
                shown[common_hal_displayio_tilegrid_get_tile(g, x, y)]++;
            }
        }
    }
    // Walks every slot, not just the shown ones, so a count left above zero for a glyph no longer
    // on screen is caught too.
    for (uint32_t s = 0; s < f->max_glyphs; s++) {
        if (f->reference_counts[s] != shown[s]) {
            fuzz::property_failed("a slot's use count differs from the cells showing it", KR_OBJ_NEW_SMALL_INT(s),
                                  KR_OBJ_NEW_SMALL_INT(f->reference_counts[s]));
        }
    }
}

// One static object serves every on-disk input: body constructs it, and deinitialises it after the
// last write.
lvfontio_ondiskfont_t g_font;

void body(const uint8_t *data, size_t size) {
    if (size < 2) {
        return;
    }
    drive_once();
    uint8_t config = data[0];
    uint8_t sizes = data[1];
    data += 2;
    size -= 2;
    bool ondisk = config & 1;
    // The width is 1 to 8 and the height 1 to 4: sizes 0x1A gives w = 1 + 2 = 3 and h = 1 + 3 = 4.
    // A single cell is widened to two.
    uint16_t w = 1 + (sizes & 7), h = 1 + ((sizes >> 3) & 3);
    if (w * h < 2) {
        w = 2;
    }
    // Zero means no status bar, and the terminal then gets a null grid.
    uint16_t bar_w = (config >> 1) & 7;
    kr_obj_t font;
    kr_obj_t bitmap;
    uint16_t tiles, tw, th;
    if (ondisk) {
        // The object does not come from kr_obj_malloc, so its type has to be set by hand.
        g_font.base.type = &lvfontio_ondiskfont_type;
        // Bit 7 selects 112 slots; otherwise bits 4 to 6 give 1 to 29. Config 0x31 gives 1 + 3 * 4
        // = 13.
        uint16_t slots = (config & 0x80) ? 112 : (uint16_t)(1 + ((config >> 4) & 7) * 4);
        common_hal_lvfontio_ondiskfont_construct(&g_font, "/wide12.bin", slots, false);
        if (common_hal_lvfontio_ondiskfont_deinited(&g_font)) {
            std::abort();
        }
        font = KR_OBJ_FROM_PTR(&g_font);
        bitmap = common_hal_lvfontio_ondiskfont_get_bitmap(&g_font);
        tiles = g_font.max_glyphs;
        tw = 6;
        th = 12;
    } else {
        font = KR_OBJ_FROM_PTR(&supervisor_terminal_font);
        bitmap = KR_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
        tiles = 95;
        tw = 6;
        th = 12;
    }
    displayio_tilegrid_t *scroll = grid_over(bitmap, tiles, tw, th, w, h);
    displayio_tilegrid_t *bar = bar_w ? grid_over(bitmap, tiles, tw, th, bar_w, 1) : nullptr;
    auto *t = kr_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
    common_hal_terminalio_terminal_construct(t, scroll, font, bar);
    size_t pos = 0;
    while (pos < size) {
        // A length byte of 69 asks for 69 % 32 = 5 bytes. Zero makes an empty write that is still
        // checked, and the last write is cut to what remains.
        size_t len = data[pos++] % 32;
        if (len > size - pos) {
            len = size - pos;
        }
        Write wr{t, data + pos, len, 0};
        kr_obj_t exc = catch_raise(do_write, &wr);
        if (exc != KR_OBJ_NULL) {
            fuzz::property_failed("a write raised", exc, KR_OBJ_NULL);
        }
        if (wr.result != len) {
            fuzz::property_failed("a write did not take every byte", KR_OBJ_NEW_SMALL_INT((kr_int_t)len),
                                  KR_OBJ_NEW_SMALL_INT((kr_int_t)wr.result));
        }
        // The scroll cursor must be on a real cell after each write; status_y is accepted at 0 or
        // 1.
        if (t->cursor_x >= w || t->cursor_y >= h || (bar && t->status_x >= bar_w) ||
            (bar && t->status_y > 1)) {
            fuzz::property_failed("a cursor left its grid", KR_OBJ_NEW_SMALL_INT(t->cursor_x),
                                  KR_OBJ_NEW_SMALL_INT(t->cursor_y));
        }
        if (ondisk) {
            check_uses(&g_font, scroll, bar);
        }
        pos += len;
    }
    if (ondisk) {
        common_hal_lvfontio_ondiskfont_deinit(&g_font);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
