// libFuzzer target: the input is an LVGL binary font file (after one control
// byte: the heap and the slot count) on the board's drive, opened as an
// on-disk font with the collected heap (Python's OnDiskFont) or the port heap
// (the display terminal). The only accepted failures are the documented
// exceptions (collected heap) or a closed font (port heap). An open reads no
// more than the file holds plus its fixed-size reads; every code point of the
// character map and some others are then cached and released, each answer
// inside the slot table, and every use count is 0 at the end.
#include <string>

#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "rtos/flash.h"
#include "shared-module/lvfontio/LvFontReader.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "supervisor/shared/filesystem.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/catch_raise.h"

namespace {

constexpr uint32_t MAX_CODE_POINTS = 4096;  // cached per input, over all ranges

lvfontio_ondiskfont_t *g_font;
uint16_t g_slots;

void construct(void *) { common_hal_lvfontio_ondiskfont_construct(g_font, "/f.bin", g_slots, true); }

bool is_instance(kr_obj_t exc, const kr_obj_type_t *type) {
    return kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(type));
}

void drive_once() {
    static bool ready = false;
    if (!ready) {
        port_heap_init();
        rtos_flash_detach_for_test();
        supervisor_flash_reset_for_test();
        if (!filesystem_init(true, false)) {
            std::abort();
        }
        ready = true;
    }
}

void write_font(const uint8_t *data, size_t size) {
    supervisor_vfs_file_t f;
    if (supervisor_vfs_open_file(filesystem_ferrolode(), "/f.bin", SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_CREATE_ALWAYS,
                                 0, &f) != FR_OK) {
        std::abort();
    }
    size_t n;
    supervisor_vfs_write_file(&f, data, size, &n);
    supervisor_vfs_close_file(&f);
}

void cache_and_release(lvfontio_ondiskfont_t *f, uint32_t cp) {
    bool full = false;
    int16_t s = common_hal_lvfontio_ondiskfont_cache_glyph(f, cp, &full);
    if (s < -1 || s >= (int32_t)f->max_glyphs || (full && s + 1 >= (int32_t)f->max_glyphs)) {
        fuzz::property_failed("a glyph answered a slot outside the table", KR_OBJ_NEW_SMALL_INT(s), KR_OBJ_NULL);
    }
    if (s >= 0) {
        common_hal_lvfontio_ondiskfont_release_glyph(f, (uint32_t)s);
        if (full) {
            common_hal_lvfontio_ondiskfont_release_glyph(f, (uint32_t)s + 1);
        }
    }
}

void exercise(lvfontio_ondiskfont_t *f) {
    uint32_t budget = MAX_CODE_POINTS;
    for (uint32_t cp : {0u, 32u, 65u, 0x3000u, 0xFFFFFFFFu}) {
        cache_and_release(f, cp);
    }
    for (uint32_t i = 0; i < f->cmap_range_count && budget > 0; i++) {
        const lvfontio_cmap_range_t *r = &f->cmap_ranges[i];
        for (uint32_t cp = r->range_start; cp < r->range_end && budget > 0; cp++, budget--) {
            cache_and_release(f, cp);
        }
    }
    for (uint32_t s = 0; s < f->max_glyphs; s++) {
        if (f->reference_counts[s] != 0) {
            fuzz::property_failed("a use count is left after every use was released", KR_OBJ_NEW_SMALL_INT(s),
                                  KR_OBJ_NEW_SMALL_INT(f->reference_counts[s]));
        }
    }
}

void body(const uint8_t *data, size_t size) {
    if (size < 1) {
        return;
    }
    drive_once();
    bool gc = data[0] & 1;
    g_slots = (uint16_t)(1 + (data[0] >> 1) * 3);
    write_font(data + 1, size - 1);
    lvfontio_bytes_read = 0;
    if (gc) {
        g_font = (lvfontio_ondiskfont_t *)m_malloc(sizeof(lvfontio_ondiskfont_t));
        g_font->base.type = &lvfontio_ondiskfont_type;
        kr_obj_t exc = catch_raise(construct, nullptr);
        if (exc != KR_OBJ_NULL) {
            if (!is_instance(exc, &kr_type_ValueError) && !is_instance(exc, &kr_type_MemoryError) &&
                !is_instance(exc, &kr_type_NotImplementedError)) {
                fuzz::property_failed("construction raised an unexpected exception", exc, KR_OBJ_NULL);
            }
            if (!common_hal_lvfontio_ondiskfont_deinited(g_font)) {
                fuzz::property_failed("a failed construction left the font open", exc, KR_OBJ_NULL);
            }
            return;
        }
    } else {
        static lvfontio_ondiskfont_t port_font;
        g_font = &port_font;
        g_font->base.type = &lvfontio_ondiskfont_type;
        common_hal_lvfontio_ondiskfont_construct(g_font, "/f.bin", g_slots, false);
        if (common_hal_lvfontio_ondiskfont_deinited(g_font)) {
            return;
        }
    }
    if (lvfontio_bytes_read > size + 64) {
        fuzz::property_failed("an open read more than the file holds", KR_OBJ_NEW_SMALL_INT((kr_int_t)size),
                              KR_OBJ_NEW_SMALL_INT((kr_int_t)lvfontio_bytes_read));
    }
    exercise(g_font);
    common_hal_lvfontio_ondiskfont_deinit(g_font);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
