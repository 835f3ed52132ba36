// libFuzzer target: random bytes as a JPEG image in a bytes object, opened by
// jpegio.JpegDecoder and decoded at each scale 0-3 into a 32 x 32 bitmap with
// a placement and clip taken from the input's last four bytes. The only
// accepted failure is the decoder's RuntimeError (MemoryError for huge
// images); after any failure a decode must find no image open. Run under
// AddressSanitizer with leak detection, which also holds libjpeg's memory to
// the end of each call.
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "shared-module/jpegio/JpegDecoder.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/catch_raise.h"

namespace {

constexpr int SIDE = 32;

struct Run {
    jpegio_jpegdecoder_obj_t *decoder;
    displayio_bitmap_t *bitmap;
    kr_obj_t source;
    int scale;
    int x, y;
    bitmaptools_rect_t lim;
};
Run g_run;

void open_source(void *) { (void)common_hal_jpegio_jpegdecoder_set_source_buffer(g_run.decoder, g_run.source); }

void decode(void *) {
    common_hal_jpegio_jpegdecoder_decode_into(g_run.decoder, g_run.bitmap, g_run.scale, (int16_t)g_run.x,
                                              (int16_t)g_run.y, &g_run.lim, 0, true, 0, true);
}

bool is_instance(kr_obj_t exc, const kr_obj_type_t *type) {
    return kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(type));
}

void expect_decoder_error(kr_obj_t exc, const char *what) {
    if (exc != KR_OBJ_NULL && !is_instance(exc, &kr_type_RuntimeError) && !is_instance(exc, &kr_type_MemoryError)) {
        fuzz::property_failed(what, exc, KR_OBJ_NULL);
    }
}

void body(const uint8_t *data, size_t size) {
    g_run.decoder = (jpegio_jpegdecoder_obj_t *)kr_obj_malloc_with_finaliser_helper(sizeof(jpegio_jpegdecoder_obj_t),
                                                                                     &jpegio_jpegdecoder_type);
    common_hal_jpegio_jpegdecoder_construct(g_run.decoder, true);
    g_run.bitmap = (displayio_bitmap_t *)kr_obj_malloc_helper(sizeof(displayio_bitmap_t), &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(g_run.bitmap, SIDE, SIDE, 16);
    g_run.source = kr_obj_new_bytes(data, size);
    uint8_t p[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < size; i++) {
        p[i] = data[size - 1 - i];
    }
    for (int scale = 0; scale < 4; scale++) {
        kr_obj_t exc = catch_raise(open_source, nullptr);
        expect_decoder_error(exc, "open() raised an unexpected exception");
        g_run.scale = scale;
        g_run.x = p[0] % (SIDE + 1);
        g_run.y = p[1] % (SIDE + 1);
        g_run.lim.x1 = (int16_t)(p[2] % (SIDE + 1));
        g_run.lim.y1 = (int16_t)(p[3] % (SIDE + 1));
        g_run.lim.x2 = (int16_t)(g_run.lim.x1 + (p[0] ^ p[3]) % (SIDE + 1 - g_run.lim.x1));
        g_run.lim.y2 = (int16_t)(g_run.lim.y1 + (p[1] ^ p[2]) % (SIDE + 1 - g_run.lim.y1));
        kr_obj_t dexc = catch_raise(decode, nullptr);
        expect_decoder_error(dexc, "decode() raised an unexpected exception");
        if (exc != KR_OBJ_NULL && dexc == KR_OBJ_NULL) {
            fuzz::property_failed("decode() ran after a failed open()", exc, KR_OBJ_NULL);
        }
        if (g_run.decoder->data_obj != KR_OBJ_NULL) {
            fuzz::property_failed("an image stayed open after decode()", KR_OBJ_NULL, KR_OBJ_NULL);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
