// Module objects: the module type, creation and registration of run-time
// modules, the two constant registries of built-in modules and the delegation
// of attribute access. The registries are generated at build time by
// tools/makemoduledefs.py from the registration lines below found in the sources.
#pragma once

#include <type_traits>

#include "py/obj.h"

// A module made at run time: the module object, then the constant tables that
// the compiled-module loader fills (left empty for a module compiled from source).
struct kr_module_constants_t {
    qstr_short_t *qstr_table;  // entry 0: the source file's name
    kr_obj_t *obj_table;
};
struct kr_module_context_t {
    kr_obj_module_t module;
    kr_module_constants_t constants;
};

// An attribute routine that serves one built-in module's accesses its constant
// globals cannot: loads they miss, and every store and delete.
struct kr_module_delegation_entry_t {
    const kr_obj_module_t *mod;
    kr_attr_fun_t fun;
};

// --- registration --------------------------------------------------------------------------
// One line at namespace scope of the module's source, after the object's
// definition, registers it:
//   KR_REGISTER_MODULE(KR_QSTR_math, math_module);
// The name is a KR_QSTR_ constant (a dotted name writes '.' as _dot_); the object
// is a constant kr_obj_module_t with external linkage. Extensible modules are
// looked up only after the drive, so a file there can take their place. A
// delegation row names a registered module and its attribute routine.
// The lines expand to compile-time checks only; the build scans for them.
#define KR_REGISTER_MODULE(module_name, module_obj)                                             \
    static_assert((module_name) != 0 && std::is_same_v<decltype(module_obj), const kr_obj_module_t>, \
                  "a registered module is a const kr_obj_module_t")
#define KR_REGISTER_EXTENSIBLE_MODULE(module_name, module_obj) KR_REGISTER_MODULE(module_name, module_obj)
#define KR_REGISTER_MODULE_DELEGATION(module_obj, attr_fun)                                            \
    static_assert(std::is_same_v<decltype(module_obj), const kr_obj_module_t> &&                      \
                      std::is_convertible_v<decltype(&attr_fun), kr_attr_fun_t>,                       \
                  "a delegation row names a module and an attribute routine")

// The registries: fixed maps from module name (interned-string word) to module.
extern const kr_map_t kr_builtin_module_map;
extern const kr_map_t kr_builtin_extensible_module_map;

// The constant __main__ module, whose globals are the running program's namespace.
extern const kr_obj_module_t kr_module___main__;

// The module registered under [module_name] in sys.modules (whatever object it
// is), or a new module with globals {__name__: name} registered there.
// Raises MemoryError; the name is registered only together with its module.
kr_obj_t kr_obj_new_module(qstr module_name);

// The built-in module of that name from the chosen registry, or KR_OBJ_NULL;
// "usys" gives sys in either mode. A module with an __init__ attribute has it
// called (no arguments) on every lookup; its exceptions propagate.
kr_obj_t kr_module_get_builtin(qstr module_name, bool extensible);

// Loads or stores ([dest] as for an attr slot) one of the writable attributes
// [keys] (0-terminated) kept in [values]; leaves dest alone when attr is not a key.
void kr_module_generic_attr(qstr attr, kr_obj_t *dest, const uint16_t *keys, kr_obj_t *values);

static inline kr_obj_dict_t *kr_obj_module_get_globals(kr_obj_t module) {
    return ((kr_obj_module_t *)KR_OBJ_TO_PTR(module))->globals;
}
