// The ScanEntry and ScanResults classes: an entry's properties and prefix
// query, and iteration over a scan's results.
#include "shared-module/_bleio/ScanEntry.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "shared-module/_bleio/ScanResults.h"

namespace {

// Gives Python programs read access to the advertisements a scan has collected. Iterating a
// results object runs scanresults_iternext, which fetches one entry at a time from the scan; the
// getters and the prefix query then work on that entry. The wrappers keep no state: they cast the
// object, call the shared module and box the result. The end of a scan and an interrupted wait
// look the same to the iteration step at first, and it tells them apart by running pending work
// before it ends the loop.
bleio_scanentry_obj_t *as_entry(kr_obj_t o) { return (bleio_scanentry_obj_t *)KR_OBJ_TO_PTR(o); }

kr_obj_t bleio_scanentry_get_address(kr_obj_t self) { return common_hal_bleio_scanentry_get_address(as_entry(self)); }
KR_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_address_obj, bleio_scanentry_get_address);
KR_DEFINE_CONST_PROP_GET(bleio_scanentry_address_obj, bleio_scanentry_get_address_obj);

// The shared module returns a finished Python object, so nothing is boxed or copied in this
// wrapper.
kr_obj_t scanentry_get_advertisement_bytes(kr_obj_t self) {
    return common_hal_bleio_scanentry_get_advertisement_bytes(as_entry(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_advertisement_bytes_obj, scanentry_get_advertisement_bytes);
KR_DEFINE_CONST_PROP_GET(bleio_scanentry_advertisement_bytes_obj, bleio_scanentry_get_advertisement_bytes_obj);

// Signal strength is normally a negative dBm figure such as -60, so it has to go through the
// signed integer conversion.
kr_obj_t scanentry_get_rssi(kr_obj_t self) { return kr_obj_new_int(common_hal_bleio_scanentry_get_rssi(as_entry(self))); }
KR_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_rssi_obj, scanentry_get_rssi);
KR_DEFINE_CONST_PROP_GET(bleio_scanentry_rssi_obj, bleio_scanentry_get_rssi_obj);

// The lower layer answers with a C truth value, which is boxed so that programs see True or False
// and not a number.
kr_obj_t scanentry_get_connectable(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_scanentry_get_connectable(as_entry(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_connectable_obj, scanentry_get_connectable);
KR_DEFINE_CONST_PROP_GET(bleio_scanentry_connectable_obj, bleio_scanentry_get_connectable_obj);

kr_obj_t scanentry_get_scan_response(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_scanentry_get_scan_response(as_entry(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_scan_response_obj, scanentry_get_scan_response);
KR_DEFINE_CONST_PROP_GET(bleio_scanentry_scan_response_obj, bleio_scanentry_get_scan_response_obj);

// Takes the prefixes as one run of raw bytes and leaves their interpretation to the shared module.
// match_all can be given by keyword alone and is true when left out.
kr_obj_t bleio_scanentry_matches(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_prefixes, ARG_match_all };
    // The null default of prefixes is a filler: the argument is required, so parsing raises before
    // a missing value could be used.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_prefixes, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_match_all, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_buffer_info_t prefixes;
    // An object without a readable buffer raises here, before the entry is consulted. The pointer
    // obtained refers to the caller's own data and is used just for the call below.
    kr_get_buffer_raise(vals[ARG_prefixes].u_obj, &prefixes, KR_BUF_READ);
    return kr_obj_new_bool(common_hal_bleio_scanentry_matches(as_entry(pos_args[0]), (const uint8_t *)prefixes.buf,
                                                              prefixes.len, vals[ARG_match_all].u_bool));
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_scanentry_matches_obj, 1, bleio_scanentry_matches);

// The first five names are properties without setters, so assigning to them from a program is not
// supported; matches is the one method.
const kr_rom_map_elem_t bleio_scanentry_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_address), KR_ROM_PTR(&bleio_scanentry_address_obj)},
    {KR_ROM_QSTR(KR_QSTR_advertisement_bytes), KR_ROM_PTR(&bleio_scanentry_advertisement_bytes_obj)},
    {KR_ROM_QSTR(KR_QSTR_rssi), KR_ROM_PTR(&bleio_scanentry_rssi_obj)},
    {KR_ROM_QSTR(KR_QSTR_connectable), KR_ROM_PTR(&bleio_scanentry_connectable_obj)},
    {KR_ROM_QSTR(KR_QSTR_scan_response), KR_ROM_PTR(&bleio_scanentry_scan_response_obj)},
    {KR_ROM_QSTR(KR_QSTR_matches), KR_ROM_PTR(&bleio_scanentry_matches_obj)},
};
KR_DEFINE_CONST_DICT(bleio_scanentry_locals_dict, bleio_scanentry_locals_dict_table);

// One step of a for loop over scan results. It returns the next entry, raises a pending exception,
// or returns null to end the loop.
kr_obj_t scanresults_iternext(kr_obj_t self_in) {
    kr_obj_t entry = common_hal_bleio_scanresults_next((bleio_scanresults_obj_t *)KR_OBJ_TO_PTR(self_in));
    // None from the shared module means that no entry was delivered. It is a single shared object,
    // so comparing the handles is enough, and it must not be returned as it stands or the loop
    // would receive None as an entry.
    if (entry != kr_const_none) {
        return entry;
    }
    // The wait gave up for a pending exception (a Ctrl-C): raised here, inside
    // the loop and its try, not at the interpreter's next check after the
    // loop has left them. The records still waiting stay for a later step.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    // Reached when nothing pending raised, so the results have run out. Null is the runtime's
    // signal for the end of iteration.
    return KR_OBJ_NULL;
}

}  // namespace

// Has no make_new slot: entries come out of a scan and are not built by programs.
KR_DEFINE_CONST_OBJ_TYPE(bleio_scanentry_type, KR_QSTR_ScanEntry, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_scanentry_locals_dict));
// The iteration step is the sole slot, so this type defines no attributes, length or indexing of
// its own. The step receives just the results object, so the scan's progress has to be kept there
// and not in the loop.
KR_DEFINE_CONST_OBJ_TYPE(bleio_scanresults_type, KR_QSTR_ScanResults, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(scanresults_iternext));
