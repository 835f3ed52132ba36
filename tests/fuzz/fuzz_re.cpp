// libFuzzer target: the regular-expression compiler and matcher. The input
// up to its first zero byte is the pattern, the rest the subject; the pattern
// is compiled, searched, matched, used to split and to substitute.
#include <cstring>

#include "tests/fuzz/fuzz_support.h"

namespace {

void body(const uint8_t *data, size_t size) {
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    size_t pat_len = nul ? (size_t)(nul - data) : size;
    size_t rest = nul ? size - pat_len - 1 : 0;
    kr_obj_t pattern = kr_obj_new_bytes(data, pat_len);
    kr_obj_t subject = kr_obj_new_bytes(nul ? nul + 1 : data, rest);
    kr_obj_t compiled = kr_call_function_1(fuzz::module_fun(KR_QSTR_re, KR_QSTR_compile), pattern);
    kr_obj_t m = kr_call_function_2(fuzz::module_fun(KR_QSTR_re, KR_QSTR_search), compiled, subject);
    if (m != kr_const_none) {
        kr_call_function_n_kw(kr_load_attr(m, KR_QSTR_groups), 0, 0, nullptr);
        kr_call_function_n_kw(kr_load_attr(m, KR_QSTR_span), 0, 0, nullptr);
    }
    kr_call_function_2(fuzz::module_fun(KR_QSTR_re, KR_QSTR_match), compiled, subject);
    kr_obj_t sub_args[3] = {compiled, kr_obj_new_bytes((const uint8_t *)"<\\0>", 4), subject};
    kr_call_function_n_kw(fuzz::module_fun(KR_QSTR_re, KR_QSTR_sub), 3, 0, sub_args);
    kr_call_function_1(kr_load_attr(compiled, KR_QSTR_split), subject);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
