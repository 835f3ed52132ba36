// The exit-callback list: an array of records that only grows during a run,
// blanked in place by unregister, run from the end by the main loop and
// given back when the interpreter stops.
#include "shared-module/atexit/__init__.h"

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

namespace {

atexit_callback_t *callback = nullptr;
size_t callback_len = 0;

}  // namespace

void shared_module_atexit_register(kr_obj_t func, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    if (!kr_obj_is_callable(func)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object isn't callable"), kr_obj_get_type_qstr(func));
    }
    size_t n_kw = kw_args == nullptr ? 0 : kw_args->used;
    kr_obj_t *args = nullptr;
    if (n_args + n_kw != 0) {
        args = m_new(kr_obj_t, n_args + 2 * n_kw);
        for (size_t i = 0; i < n_args; i++) {
            args[i] = pos_args[i];
        }
        size_t at = n_args;
        for (size_t i = 0; i < (kw_args == nullptr ? 0 : kw_args->alloc); i++) {
            if (kr_map_slot_is_filled(kw_args, i)) {
                args[at++] = kw_args->table[i].key;
                args[at++] = kw_args->table[i].value;
            }
        }
    }
    // Exactly one more record: the array keeps no spare room.
    callback = m_renew(atexit_callback_t, callback, callback_len, callback_len + 1);
    callback[callback_len] = {(kr_uint_t)n_args, (kr_uint_t)n_kw, func, args};
    callback_len++;
}

void shared_module_atexit_unregister(const kr_obj_t *func) {
    for (size_t i = 0; i < callback_len; i++) {
        if (callback[i].func == *func) {
            callback[i] = {0, 0, kr_const_none, nullptr};
        }
    }
}

void shared_module_atexit_execute(pyexec_result_t *result) {
    if (callback == nullptr) {
        return;
    }
    // Calls registered while the list runs lie past this length and wait for
    // the next pass; the array is read anew at each step since they move it.
    for (size_t i = callback_len; i-- > 0;) {
        if (callback[i].func == kr_const_none) {
            continue;
        }
        atexit_callback_t record = callback[i];
        pyexec_result_t own;
        pyexec_exit_handler(&record, result != nullptr ? &own : nullptr);
    }
}

void atexit_reset(void) {
    if (callback != nullptr) {
        m_free(callback);
    }
    callback_len = 0;
    callback = nullptr;
}

void atexit_gc_collect(void) { gc_collect_root(&callback, sizeof(callback) / sizeof(uint32_t)); }
