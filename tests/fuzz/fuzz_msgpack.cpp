// libFuzzer target: random bytes through msgpack.unpack (lists and tuples).
// Every decoded value must pack again and read back the same: unpack(pack(v))
// equals v, an ExtType by its code and data (the class compares by identity)
// and a map by its entries (its packed order follows its table), leaving out
// keys that no lookup finds (an ExtType, a NaN).
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "shared-bindings/msgpack/ExtType.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A key that another map's lookup cannot find: it holds an ExtType (the
// class compares by identity) or a NaN (equal to nothing, inside a tuple
// not even to itself).
bool unfindable_key(kr_obj_t o) {
    if (kr_obj_is_type(o, &mod_msgpack_exttype_type)) {
        return true;
    }
    if (kr_obj_is_float(o)) {
        kr_float_t f = kr_obj_float_get(o);
        return f != f;
    }
    if (kr_obj_is_type(o, &kr_type_tuple)) {
        size_t n;
        kr_obj_t *items;
        kr_obj_tuple_get(o, &n, &items);
        for (size_t i = 0; i < n; i++) {
            if (unfindable_key(items[i])) {
                return true;
            }
        }
    }
    return false;
}

bool same(kr_obj_t a, kr_obj_t b) {
    if (a == b) {
        return true;  // every NaN is the same word, equal to nothing
    }
    const kr_obj_type_t *type = kr_obj_get_type(a);
    if (type != kr_obj_get_type(b)) {
        return false;
    }
    if (type == &mod_msgpack_exttype_type) {
        auto *x = (mod_msgpack_extype_obj_t *)KR_OBJ_TO_PTR(a);
        auto *y = (mod_msgpack_extype_obj_t *)KR_OBJ_TO_PTR(b);
        return x->code == y->code && kr_obj_equal(x->data, y->data);
    }
    if (type == &kr_type_list || type == &kr_type_tuple) {
        size_t n, m;
        kr_obj_t *xs, *ys;
        kr_obj_get_array(a, &n, &xs);
        kr_obj_get_array(b, &m, &ys);
        for (size_t i = 0; n == m && i < n; i++) {
            if (!same(xs[i], ys[i])) {
                return false;
            }
        }
        return n == m;
    }
    if (type == &kr_type_dict) {
        kr_map_t *x = kr_obj_dict_get_map(a);
        kr_map_t *y = kr_obj_dict_get_map(b);
        if (x->used != y->used) {
            return false;
        }
        size_t cur = 0;
        for (kr_map_elem_t *e; (e = dict_iter_next((kr_obj_dict_t *)KR_OBJ_TO_PTR(a), &cur)) != nullptr;) {
            if (unfindable_key(e->key)) {
                continue;
            }
            kr_map_elem_t *f = kr_map_lookup(y, e->key, KR_MAP_LOOKUP);
            if (f == nullptr || !same(e->value, f->value)) {
                return false;
            }
        }
        return true;
    }
    return kr_obj_equal(a, b);
}

kr_obj_t unpack(const uint8_t *data, size_t size, bool use_list) {
    kr_obj_t stream = kr_call_function_1(fuzz::module_fun(KR_QSTR_io, KR_QSTR_BytesIO), kr_obj_new_bytes(data, size));
    kr_obj_t args[3] = {stream, KR_OBJ_NEW_QSTR(KR_QSTR_use_list), kr_obj_new_bool(use_list)};
    return kr_call_function_n_kw(fuzz::module_fun(KR_QSTR_msgpack, KR_QSTR_unpack), 1, 1, args);
}

// The packed bytes of [value], or KR_OBJ_NULL with the exception in *[exc].
kr_obj_t pack(kr_obj_t value, kr_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t out = kr_call_function_n_kw(fuzz::module_fun(KR_QSTR_io, KR_QSTR_BytesIO), 0, 0, nullptr);
        kr_call_function_2(fuzz::module_fun(KR_QSTR_msgpack, KR_QSTR_pack), value, out);
        kr_obj_t bytes = kr_call_function_n_kw(kr_load_attr(out, KR_QSTR_getvalue), 0, 0, nullptr);
        nlr_pop();
        *exc = KR_OBJ_NULL;
        return bytes;
    }
    *exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    return KR_OBJ_NULL;
}

void decode(const uint8_t *data, size_t size, bool use_list) {
    kr_obj_t value = unpack(data, size, use_list);  // may raise: any input is allowed to fail
    kr_obj_t exc;
    kr_obj_t packed = pack(value, &exc);
    if (exc != KR_OBJ_NULL) {
        fuzz::property_failed("a decoded value does not pack", value, exc);
    }
    size_t len;
    const uint8_t *bytes = (const uint8_t *)kr_obj_str_get_data(packed, &len);
    nlr_buf_t nlr;
    kr_obj_t again = KR_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        again = unpack(bytes, len, use_list);
        nlr_pop();
    } else {
        fuzz::property_failed("packed bytes do not unpack", packed, (kr_obj_t)(uintptr_t)nlr.ret_val);
    }
    if (!same(value, again)) {
        fuzz::property_failed("unpack(pack(v)) != v", value, again);
    }
}

void body_list(const uint8_t *data, size_t size) { decode(data, size, true); }
void body_tuple(const uint8_t *data, size_t size) { decode(data, size, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run(data, size, body_list);
    return fuzz::run(data, size, body_tuple);
}
