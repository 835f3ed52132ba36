// libFuzzer target: random bytes through zlib.decompress; the first byte
// chooses the framing (raw, zlib or gzip), the rest is the compressed data.
#include "shared-module/zlib/__init__.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void body(const uint8_t *data, size_t size) {
    if (size == 0) {
        return;
    }
    static const kr_int_t wbits[] = {-15, 0, 31};
    common_hal_zlib_decompress(kr_obj_new_bytes(data + 1, size - 1), wbits[data[0] % 3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
