// libFuzzer target: random bytes through json.loads (the whole-text parser)
// and json.load over a stream; then the value printed back with json.dumps.
#include "tests/fuzz/fuzz_support.h"

namespace {

void body(const uint8_t *data, size_t size) {
    kr_obj_t text = kr_obj_new_bytes(data, size);
    kr_obj_t value = kr_call_function_1(fuzz::module_fun(KR_QSTR_json, KR_QSTR_loads), text);
    kr_call_function_1(fuzz::module_fun(KR_QSTR_json, KR_QSTR_dumps), value);
}

void body_stream(const uint8_t *data, size_t size) {
    kr_obj_t stream = kr_call_function_1(fuzz::module_fun(KR_QSTR_io, KR_QSTR_BytesIO), kr_obj_new_bytes(data, size));
    kr_call_function_1(fuzz::module_fun(KR_QSTR_json, KR_QSTR_load), stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run(data, size, body);
    return fuzz::run(data, size, body_stream);
}
