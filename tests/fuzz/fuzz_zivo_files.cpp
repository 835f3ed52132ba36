// libFuzzer target: random bytes as a file on the board's drive, read back by
// zivo.numpy.load (.npy) and by zivo.numpy.loadtxt with default and with
// narrowing options. Each call may raise; it must never crash or reach
// outside its buffers (run under AddressSanitizer).
#include "py/objtuple.h"
#include "py/stream.h"
#include "tests/fuzz/fuzz_drive.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kPath = "/fuzz.bin";

// Calls [fun] with the file's path and [kw] (key, value pairs), an exception being an accepted outcome.
void attempt(kr_obj_t fun, size_t n_kw, const kr_obj_t *kw) {
    kr_obj_t args[1 + 2 * 6];
    args[0] = kr_obj_new_str(kPath, strlen(kPath));
    for (size_t i = 0; i < 2 * n_kw; i++) {
        args[1 + i] = kw[i];
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_call_function_n_kw(fun, 1, n_kw, args);
        nlr_pop();
    }
}

void body(const uint8_t *data, size_t size) {
    kr_obj_t path = fuzz::write_drive_file(kPath, data, size);
    if (path == KR_OBJ_NULL) {
        return;
    }

    kr_obj_t np = kr_module_get_builtin(KR_QSTR_zivo_dot_numpy, false);
    attempt(kr_load_attr(np, KR_QSTR_load), 0, nullptr);
    kr_obj_t loadtxt = kr_load_attr(np, KR_QSTR_loadtxt);
    attempt(loadtxt, 0, nullptr);
    kr_obj_t usecols[2] = {KR_OBJ_NEW_SMALL_INT(2), KR_OBJ_NEW_SMALL_INT(0)};
    const kr_obj_t kw[] = {
        KR_OBJ_NEW_QSTR(KR_QSTR_delimiter), kr_obj_new_str(",", 1),
        KR_OBJ_NEW_QSTR(KR_QSTR_comments), kr_obj_new_str("%", 1),
        KR_OBJ_NEW_QSTR(KR_QSTR_usecols), kr_obj_new_tuple(2, usecols),
        KR_OBJ_NEW_QSTR(KR_QSTR_skiprows), KR_OBJ_NEW_SMALL_INT(1),
        KR_OBJ_NEW_QSTR(KR_QSTR_max_rows), KR_OBJ_NEW_SMALL_INT(3),
        KR_OBJ_NEW_QSTR(KR_QSTR_dtype), KR_OBJ_NEW_SMALL_INT('h'),
    };
    attempt(loadtxt, 6, kw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
