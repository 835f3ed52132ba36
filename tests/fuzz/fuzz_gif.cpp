// libFuzzer target: random bytes as a GIF file on the board's drive, played
// by gifio.OnDiskGif in both pixel modes for twice its frame count (at most
// 64 frames). Construction may refuse the file only with ValueError or
// MemoryError; playing never raises. Run under AddressSanitizer with leak
// detection, which also holds giflib's memory to the end of each call.
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/stream.h"
#include "shared-module/gifio/OnDiskGif.h"
#include "tests/fuzz/fuzz_drive.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/catch_raise.h"

namespace {

constexpr const char *kPath = "/fuzz.gif";
constexpr int kMaxFrames = 64;

kr_obj_t g_args[3];
kr_obj_t g_player;

void construct(void *n_kw) {
    g_player = kr_call_function_n_kw(KR_OBJ_FROM_PTR(&gifio_ondiskgif_type), 1, (size_t)(uintptr_t)n_kw, g_args);
}

void play(void *) {
    auto *self = (gifio_ondiskgif_t *)KR_OBJ_TO_PTR(g_player);
    int frames = 2 * self->frame_count + 1;
    for (int i = 0; i < frames && i < kMaxFrames; i++) {
        (void)common_hal_gifio_ondiskgif_next_frame(self, true);
    }
    common_hal_gifio_ondiskgif_deinit(self);
}

bool is_instance(kr_obj_t exc, const kr_obj_type_t *type) {
    return kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(type));
}

void body(const uint8_t *data, size_t size) {
    kr_obj_t path = fuzz::write_drive_file(kPath, data, size);
    if (path == KR_OBJ_NULL) {
        return;
    }

    g_args[0] = path;
    g_args[1] = KR_OBJ_NEW_QSTR(KR_QSTR_use_palette);
    for (int palette = 0; palette < 2; palette++) {
        g_args[2] = palette ? kr_const_true : kr_const_false;
        kr_obj_t exc = catch_raise(construct, (void *)(uintptr_t)1);
        if (exc != KR_OBJ_NULL) {
            if (!is_instance(exc, &kr_type_ValueError) && !is_instance(exc, &kr_type_MemoryError)) {
                fuzz::property_failed("construction raised an unexpected exception", exc, KR_OBJ_NULL);
            }
            return;
        }
        exc = catch_raise(play, nullptr);
        if (exc != KR_OBJ_NULL) {
            fuzz::property_failed("playing raised", exc, KR_OBJ_NULL);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
