// libFuzzer target: the input is a program of bitmaptools calls on small
// bitmaps of every depth (1 to 32 bits, one of them read-only), with arguments
// drawn from the input: small numbers, the ends of the 16- and 32-bit ranges,
// None, floats (NaN, infinity, 1e30), other bitmaps and non-bitmaps, and raw
// readinto streams. Every call goes through the Python function, so argument
// checks run too. Accepted outcomes are the Python exceptions the functions
// document; after each call every bitmap's dirty area lies inside it.
#include <cmath>

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstringio.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int POOL = 7;  // depths 1, 2, 4, 8, 16, 32 and a read-only 8-bit one
constexpr int MAX_SIDE = 12;
constexpr int MAX_CALLS = 48;

struct Reader {
    const uint8_t *p, *end;
    uint8_t byte() { return p < end ? *p++ : 0; }
    bool done() const { return p >= end; }
};

struct State {
    Reader in;
    displayio_bitmap_t *pool[POOL];
};

State g;

displayio_bitmap_t *make_bitmap(uint32_t bits, bool read_only) {
    auto *b = (displayio_bitmap_t *)kr_obj_malloc_helper(sizeof(displayio_bitmap_t), &displayio_bitmap_type);
    uint32_t w = 1 + g.in.byte() % MAX_SIDE, h = 1 + g.in.byte() % MAX_SIDE;
    uint32_t *data = nullptr;
    if (read_only) {
        size_t words = (size_t)displayio_bitmap_stride(w, bits) * h;
        data = (uint32_t *)m_malloc(words * 4);
        for (size_t i = 0; i < words * 4; i++) {
            ((uint8_t *)data)[i] = g.in.byte();
        }
    }
    common_hal_displayio_bitmap_construct_from_buffer(b, w, h, bits, data, read_only);
    return b;
}

const kr_obj_t *small_ints() {
    static const kr_obj_t values[] = {
        KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(-1), KR_OBJ_NEW_SMALL_INT(2),
        KR_OBJ_NEW_SMALL_INT(3), KR_OBJ_NEW_SMALL_INT(255), KR_OBJ_NEW_SMALL_INT(256),
        KR_OBJ_NEW_SMALL_INT(65535), KR_OBJ_NEW_SMALL_INT(65536), KR_OBJ_NEW_SMALL_INT(-32768),
        KR_OBJ_NEW_SMALL_INT(32767), KR_OBJ_NEW_SMALL_INT(32768), KR_OBJ_NEW_SMALL_INT(-65537)};
    return values;
}
constexpr int N_SMALL_INTS = 13;

// One argument value, chosen by the next byte.
kr_obj_t value() {
    uint8_t k = g.in.byte();
    switch (k >> 4) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            return KR_OBJ_NEW_SMALL_INT(k & 0x3F);
        case 6: return small_ints()[(k & 0xF) % N_SMALL_INTS];
        case 7: return KR_OBJ_NEW_SMALL_INT((int8_t)g.in.byte() * 300);
        case 8: return kr_obj_new_int(k & 1 ? INT32_MAX : INT32_MIN + 1);
        case 9: return kr_const_none;
        case 10: {
            static const float floats[] = {0.0f, 1.0f, -1.0f, 0.5f, 1.5f, 0.7853982f, NAN, INFINITY, -INFINITY,
                                           1e30f, -1e30f, 1e-30f, 8.0f, -8.0f, 1e9f, 3.1415927f};
            return kr_obj_new_float(floats[k & 0xF]);
        }
        case 11: return KR_OBJ_FROM_PTR(g.pool[(k & 0xF) % POOL]);
        case 12: {
            // A clip point: two small numbers, or a wrong length.
            kr_obj_t items[3] = {KR_OBJ_NEW_SMALL_INT((int8_t)g.in.byte()), KR_OBJ_NEW_SMALL_INT((int8_t)g.in.byte()),
                                 KR_OBJ_NEW_SMALL_INT(0)};
            return kr_obj_new_tuple(k & 1 ? 3 : 2, items);
        }
        case 13: {
            static const kr_obj_t enums[] = {
                KR_OBJ_FROM_PTR(&bitmaptools_blendmode_Normal_obj), KR_OBJ_FROM_PTR(&bitmaptools_blendmode_Screen_obj),
                KR_OBJ_FROM_PTR(&dither_algorithm_Atkinson_obj), KR_OBJ_FROM_PTR(&dither_algorithm_FloydStenberg_obj)};
            if (k & 8) {
                return kr_load_attr(KR_OBJ_FROM_PTR(&displayio_colorspace_type),
                                    (k & 7) == 0 ? KR_QSTR_RGB565 : (k & 7) == 1 ? KR_QSTR_L8
                                    : (k & 7) == 2 ? KR_QSTR_RGB565_SWAPPED : (k & 7) == 3 ? KR_QSTR_BGR565
                                    : (k & 7) == 4 ? KR_QSTR_BGR565_SWAPPED : KR_QSTR_RGB888);
            }
            return enums[k & 3];
        }
        case 14: {
            // Coordinate data: bytes of the input in an array of some typecode.
            uint8_t n = g.in.byte() % 24;
            static const char codes[] = "bBhHiIqQ";
            kr_obj_t raw = kr_obj_new_bytes(g.in.p, n <= (size_t)(g.in.end - g.in.p) ? n : 0);
            g.in.p += n <= (size_t)(g.in.end - g.in.p) ? n : 0;
            if (k & 8) {
                return raw;
            }
            kr_obj_t args[2] = {KR_OBJ_NEW_QSTR(qstr_from_strn(&codes[k & 7], 1)), raw};
            kr_obj_t array_fun = fuzz::module_fun(KR_QSTR_array, KR_QSTR_array);
            return kr_call_function_n_kw(array_fun, 2, 0, args);
        }
        default: {
            // A stream of the next bytes.
            uint8_t n = g.in.byte();
            size_t take = n <= (size_t)(g.in.end - g.in.p) ? n : (size_t)(g.in.end - g.in.p);
            kr_obj_t data = kr_obj_new_bytes(g.in.p, take);
            g.in.p += take;
            return kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_bytesio), data);
        }
    }
}

const qstr FUNCTIONS[] = {KR_QSTR_blit, KR_QSTR_fill_region, KR_QSTR_boundary_fill, KR_QSTR_draw_line,
                          KR_QSTR_draw_polygon, KR_QSTR_draw_circle, KR_QSTR_replace_color, KR_QSTR_rotozoom,
                          KR_QSTR_alphablend, KR_QSTR_dither, KR_QSTR_arrayblit, KR_QSTR_readinto};
// Keywords a call may add, by function (rotozoom takes almost all by keyword).
const qstr KEYWORDS[] = {KR_QSTR_ox, KR_QSTR_oy, KR_QSTR_px, KR_QSTR_py, KR_QSTR_angle, KR_QSTR_scale,
                         KR_QSTR_dest_clip0, KR_QSTR_dest_clip1, KR_QSTR_source_clip0, KR_QSTR_source_clip1,
                         KR_QSTR_skip_index, KR_QSTR_skip_source_index, KR_QSTR_skip_dest_index, KR_QSTR_mask,
                         KR_QSTR_blendmode, KR_QSTR_skip_source1_index, KR_QSTR_skip_source2_index};

// One call: a function, a bitmap first, then up to 7 more positional values
// and up to 3 keywords.
void one_call(void *) {
    uint8_t f = g.in.byte();
    kr_obj_t args[1 + 7 + 2 * 3];
    size_t n_pos = 1 + g.in.byte() % 8, n_kw = (f >> 5) % 4;
    args[0] = KR_OBJ_FROM_PTR(g.pool[g.in.byte() % POOL]);
    for (size_t i = 1; i < n_pos; i++) {
        args[i] = value();
    }
    for (size_t i = 0; i < n_kw; i++) {
        args[n_pos + 2 * i] = KR_OBJ_NEW_QSTR(KEYWORDS[g.in.byte() % (sizeof(KEYWORDS) / sizeof(KEYWORDS[0]))]);
        args[n_pos + 2 * i + 1] = value();
    }
    kr_obj_t fun = fuzz::module_fun(KR_QSTR_bitmaptools, FUNCTIONS[(f & 0x1F) % 12]);
    kr_call_function_n_kw(fun, n_pos, n_kw, args);
}

bool accepted(kr_obj_t exc) {
    static const kr_obj_type_t *const types[] = {&kr_type_ValueError, &kr_type_TypeError, &kr_type_RuntimeError,
                                                 &kr_type_IndexError, &kr_type_OverflowError, &kr_type_EOFError,
                                                 &kr_type_OSError, &kr_type_MemoryError};
    for (const kr_obj_type_t *t : types) {
        if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(t))) {
            return true;
        }
    }
    return false;
}

void check_dirty(const displayio_bitmap_t *b) {
    const displayio_area_t &a = b->dirty_area;
    if (a.x1 == a.x2) {
        return;
    }
    if (a.x1 < 0 || a.y1 < 0 || a.x1 > a.x2 || a.y1 > a.y2 || a.x2 > b->width || a.y2 > b->height) {
        fuzz::property_failed("a dirty area outside its bitmap", KR_OBJ_FROM_PTR(b), KR_OBJ_NULL);
    }
}

void body(const uint8_t *data, size_t size) {
    g.in = {data, data + size};
    static const uint32_t depths[POOL] = {1, 2, 4, 8, 16, 32, 8};
    for (int i = 0; i < POOL; i++) {
        g.pool[i] = make_bitmap(depths[i], i == POOL - 1);
    }
    for (int n = 0; n < MAX_CALLS && !g.in.done(); n++) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            one_call(nullptr);
            nlr_pop();
        } else if (!accepted((kr_obj_t)(uintptr_t)nlr.ret_val)) {
            fuzz::property_failed("a call raised an unexpected exception", (kr_obj_t)(uintptr_t)nlr.ret_val,
                                  KR_OBJ_NULL);
        }
        for (displayio_bitmap_t *b : g.pool) {
            check_dirty(b);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
