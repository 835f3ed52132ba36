// libFuzzer target: random bytes as a BMP file through the OnDiskBitmap
// reader (construct, then read every pixel of the first 256 x 256). The only
// accepted failures are the reader's ValueError, OSError and MemoryError; a
// pixel read never raises, and a closed reader reads 0.
#include "py/objexcept.h"
#include "py/objstringio.h"
#include "py/objtype.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/catch_raise.h"

namespace {

constexpr int READ_LIMIT = 256;

displayio_ondiskbitmap_t *g_odb;

void construct(void *file) { common_hal_displayio_ondiskbitmap_construct(g_odb, (kr_obj_t)(uintptr_t)file); }

void read_all(void *) {
    int w = g_odb->width < READ_LIMIT ? g_odb->width : READ_LIMIT;
    int h = g_odb->height < READ_LIMIT ? g_odb->height : READ_LIMIT;
    for (int y = -1; y <= h; y++) {
        for (int x = -1; x <= w; x++) {
            (void)common_hal_displayio_ondiskbitmap_get_pixel(g_odb, (int16_t)x, (int16_t)y);
        }
    }
}

bool is_instance(kr_obj_t exc, const kr_obj_type_t *type) {
    return kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(type));
}

void body(const uint8_t *data, size_t size) {
    kr_obj_t file = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_bytesio), kr_obj_new_bytes(data, size));
    g_odb = (displayio_ondiskbitmap_t *)kr_obj_malloc_helper(sizeof(displayio_ondiskbitmap_t),
                                                             &displayio_ondiskbitmap_type);
    kr_obj_t exc = catch_raise(construct, (void *)(uintptr_t)file);
    if (exc != KR_OBJ_NULL) {
        if (!is_instance(exc, &kr_type_ValueError) && !is_instance(exc, &kr_type_OSError) &&
            !is_instance(exc, &kr_type_MemoryError)) {
            fuzz::property_failed("construction raised an unexpected exception", exc, KR_OBJ_NULL);
        }
        return;
    }
    exc = catch_raise(read_all, nullptr);
    if (exc != KR_OBJ_NULL) {
        fuzz::property_failed("a pixel read raised", exc, KR_OBJ_NULL);
    }
    common_hal_displayio_ondiskbitmap_deinit(g_odb);
    if (common_hal_displayio_ondiskbitmap_get_pixel(g_odb, 0, 0) != 0) {
        fuzz::property_failed("a closed reader read a pixel", KR_OBJ_NULL, KR_OBJ_NULL);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
