// libFuzzer target: the regular-expression compiler and matcher. The input
// up to its first zero byte is the pattern, the rest the subject; the pattern
// is compiled, searched, matched, used to split and to substitute, once over
// bytes and once with str subject and template (the results' UTF-8 checks).
#include <cstring>

#include "tests/fuzz/fuzz_support.h"

namespace {

void run(const uint8_t *data, size_t size, bool as_str) {
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    size_t pat_len = nul ? (size_t)(nul - data) : size;
    size_t rest = nul ? size - pat_len - 1 : 0;
    kr_obj_t pattern = kr_obj_new_bytes(data, pat_len);
    const uint8_t *subj = nul ? nul + 1 : data;
    // A str subject must be valid UTF-8; kr_obj_new_str refuses it otherwise.
    kr_obj_t subject = as_str ? kr_obj_new_str((const char *)subj, rest) : kr_obj_new_bytes(subj, rest);
    kr_obj_t compiled = kr_call_function_1(fuzz::module_fun(KR_QSTR_re, KR_QSTR_compile), pattern);
    kr_obj_t m = kr_call_function_2(fuzz::module_fun(KR_QSTR_re, KR_QSTR_search), compiled, subject);
    if (m != kr_const_none) {
        kr_call_function_n_kw(kr_load_attr(m, KR_QSTR_groups), 0, 0, nullptr);
        kr_call_function_n_kw(kr_load_attr(m, KR_QSTR_span), 0, 0, nullptr);
    }
    kr_call_function_2(fuzz::module_fun(KR_QSTR_re, KR_QSTR_match), compiled, subject);
    kr_obj_t tmpl = as_str ? kr_obj_new_str("<\\0\xc3\xa9>", 6) : kr_obj_new_bytes((const uint8_t *)"<\\0>", 4);
    kr_obj_t sub_args[3] = {compiled, tmpl, subject};
    kr_call_function_n_kw(fuzz::module_fun(KR_QSTR_re, KR_QSTR_sub), 3, 0, sub_args);
    kr_call_function_1(kr_load_attr(compiled, KR_QSTR_split), subject);
}

void body_bytes(const uint8_t *data, size_t size) { run(data, size, false); }
void body_str(const uint8_t *data, size_t size) { run(data, size, true); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run(data, size, body_bytes);
    return fuzz::run(data, size, body_str);
}
