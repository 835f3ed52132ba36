// The gc module: a full collection on demand, the automatic-collection switch,
// and the heap's free and used byte counts.
#include "py/gc.h"
#include "py/krstate.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Calls the collector without looking at gc_auto_collect_enabled, so gc.collect() still works
// after gc.disable(). It returns None, not a count of what was freed.
kr_obj_t py_gc_collect(void) {
    gc_collect();
    return kr_const_none;
}

kr_obj_t gc_disable(void) {
    KR_STATE_MEM(gc_auto_collect_enabled) = 0;
    return kr_const_none;
}

kr_obj_t gc_enable(void) {
    KR_STATE_MEM(gc_auto_collect_enabled) = 1;
    return kr_const_none;
}

// The switch is kept as 0 or 1 in the interpreter state and turned into True or False here.
kr_obj_t gc_isenabled(void) { return kr_obj_new_bool(KR_STATE_MEM(gc_auto_collect_enabled)); }

kr_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    // Adds max_new_split to the free bytes, so free 1000 and max_new_split 500 report 1500. The
    // sum is packed directly and must lie within the small-int range.
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)(info.free + info.max_new_split));
}

kr_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    // Counts used bytes only; max_new_split appears in mem_free alone.
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)info.used);
}

KR_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, py_gc_collect);
KR_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);
KR_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);
KR_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);
KR_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);
KR_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

const kr_rom_map_elem_t kr_module_gc_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_gc)},
    {KR_ROM_QSTR(KR_QSTR_collect), KR_ROM_PTR(&gc_collect_obj)},
    {KR_ROM_QSTR(KR_QSTR_disable), KR_ROM_PTR(&gc_disable_obj)},
    {KR_ROM_QSTR(KR_QSTR_enable), KR_ROM_PTR(&gc_enable_obj)},
    {KR_ROM_QSTR(KR_QSTR_isenabled), KR_ROM_PTR(&gc_isenabled_obj)},
    {KR_ROM_QSTR(KR_QSTR_mem_free), KR_ROM_PTR(&gc_mem_free_obj)},
    {KR_ROM_QSTR(KR_QSTR_mem_alloc), KR_ROM_PTR(&gc_mem_alloc_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_gc_globals, kr_module_gc_globals_table);

}  // namespace

extern const kr_obj_module_t kr_module_gc;
constinit const kr_obj_module_t kr_module_gc = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_gc_globals};
// Uses the plain registration, not the extensible one of errno and io, under which a file on the
// drive takes the module's place.
KR_REGISTER_MODULE(KR_QSTR_gc, kr_module_gc);
