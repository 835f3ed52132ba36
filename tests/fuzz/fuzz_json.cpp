// libFuzzer target: random bytes through json.loads (the whole-text parser)
// and json.load over a stream. A decoded value must survive the round trip
// (loads(dumps(v)) == v; an infinity prints as "inf", which does not read
// back, and a key that is not a str, which the lenient parser takes, comes
// back as one), and load must agree with loads: whatever loads reads, load
// reads the same (load stops after the value, where loads also checks the rest).
#include "py/objdict.h"
#include "py/objlist.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// True when every dict in [v] has only str keys, as dumps writes them.
bool str_keys_only(kr_obj_t v) {
    if (kr_obj_is_type(v, &kr_type_list)) {
        size_t n;
        kr_obj_t *items;
        kr_obj_list_get(v, &n, &items);
        for (size_t i = 0; i < n; i++) {
            if (!str_keys_only(items[i])) {
                return false;
            }
        }
    } else if (kr_obj_is_type(v, &kr_type_dict)) {
        kr_map_t *map = kr_obj_dict_get_map(v);
        for (size_t i = 0; i < map->alloc; i++) {
            kr_map_elem_t *e = &map->table[i];
            if (kr_map_slot_is_filled(map, i) && (!(kr_obj_is_qstr(e->key) || kr_obj_is_type(e->key, &kr_type_str)) || !str_keys_only(e->value))) {
                return false;
            }
        }
    }
    return true;
}

void body(const uint8_t *data, size_t size) {
    kr_obj_t loads = fuzz::module_fun(KR_QSTR_json, KR_QSTR_loads);
    kr_obj_t text = kr_obj_new_bytes(data, size);
    kr_obj_t exc;
    kr_obj_t value = fuzz::try_call_1(loads, text, &exc);
    kr_obj_t stream = kr_call_function_1(fuzz::module_fun(KR_QSTR_io, KR_QSTR_BytesIO), text);
    kr_obj_t exc_stream;
    kr_obj_t streamed = fuzz::try_call_1(fuzz::module_fun(KR_QSTR_json, KR_QSTR_load), stream, &exc_stream);
    if (exc != KR_OBJ_NULL) {
        return;
    }
    if (exc_stream != KR_OBJ_NULL || !kr_obj_equal(value, streamed)) {
        fuzz::property_failed("load differs from loads", value, exc_stream != KR_OBJ_NULL ? exc_stream : streamed);
    }
    kr_obj_t dumped = kr_call_function_1(fuzz::module_fun(KR_QSTR_json, KR_QSTR_dumps), value);
    if (fuzz::text_contains(dumped, "inf") || !str_keys_only(value)) {
        return;
    }
    kr_obj_t again = fuzz::try_call_1(loads, dumped, &exc);
    if (exc != KR_OBJ_NULL || !kr_obj_equal(value, again)) {
        fuzz::property_failed("loads(dumps(v)) != v", dumped, exc != KR_OBJ_NULL ? exc : again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::run(data, size, body); }
