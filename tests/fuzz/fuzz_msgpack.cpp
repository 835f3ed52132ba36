// libFuzzer target: random bytes through msgpack.unpack (lists and tuples),
// and every decoded value packed again.
#include "tests/fuzz/fuzz_support.h"

namespace {

void decode(const uint8_t *data, size_t size, bool use_list) {
    kr_obj_t bytes_io = fuzz::module_fun(KR_QSTR_io, KR_QSTR_BytesIO);
    kr_obj_t stream = kr_call_function_1(bytes_io, kr_obj_new_bytes(data, size));
    kr_obj_t args[3] = {stream, KR_OBJ_NEW_QSTR(KR_QSTR_use_list), kr_obj_new_bool(use_list)};
    kr_obj_t value = kr_call_function_n_kw(fuzz::module_fun(KR_QSTR_msgpack, KR_QSTR_unpack), 1, 1, args);
    kr_obj_t out = kr_call_function_n_kw(bytes_io, 0, 0, nullptr);
    kr_call_function_2(fuzz::module_fun(KR_QSTR_msgpack, KR_QSTR_pack), value, out);
}

void body_list(const uint8_t *data, size_t size) { decode(data, size, true); }
void body_tuple(const uint8_t *data, size_t size) { decode(data, size, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run(data, size, body_list);
    return fuzz::run(data, size, body_tuple);
}
