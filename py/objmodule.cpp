// Module objects: printing, attribute load/store/delete (with the builtins
// override dictionary and delegation to a module's own routine), creation of
// run-time modules and lookup in the generated built-in registries.
#include "py/objmodule.h"

#include "py/krprint.h"
#include "py/krstate.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/runtime.h"

#include "genhdr/moduledefs.generated.h"

// --- registries ------------------------------------------------------------------------------

static const kr_rom_map_elem_t kr_builtin_module_table[] = {KR_BUILTIN_MODULE_ROWS};
static const kr_rom_map_elem_t kr_builtin_extensible_module_table[] = {KR_BUILTIN_EXTENSIBLE_MODULE_ROWS};
KR_DEFINE_CONST_MAP(kr_builtin_module_map, kr_builtin_module_table);
KR_DEFINE_CONST_MAP(kr_builtin_extensible_module_map, kr_builtin_extensible_module_table);

static const kr_module_delegation_entry_t kr_builtin_module_delegation_table[] = {
    KR_BUILTIN_MODULE_DELEGATION_ROWS};

// The value of [name] in a constant registry, or KR_OBJ_NULL.
static kr_obj_t registry_lookup(const kr_map_t *map, qstr name) {
    // The cast only satisfies the parameter type; KR_MAP_LOOKUP asks for a search, not an
    // insertion, so the constant table is not written.
    kr_map_elem_t *elem = kr_map_lookup(const_cast<kr_map_t *>(map), KR_OBJ_NEW_QSTR(name), KR_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KR_OBJ_NULL;
}

// --- the module type ----------------------------------------------------------------------------

constinit const kr_obj_module_t kr_module___main__ = {{&kr_type_module}, &kr_state_ctx.vm.dict_main};
KR_REGISTER_MODULE(KR_QSTR___main__, kr_module___main__);

// An absent name gives KR_OBJ_NULL instead of an exception, which lets module_attr_load go on to
// its next source and module_print choose a shorter form.
static kr_obj_t globals_get(const kr_obj_module_t *self, qstr name) {
    kr_map_elem_t *elem = kr_map_lookup(&self->globals->map, KR_OBJ_NEW_QSTR(name), KR_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KR_OBJ_NULL;
}

static void module_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    const kr_obj_module_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_t name = globals_get(self, KR_QSTR___name__);
    // __name__ can be missing, since module_attr lets a program delete it from a writable globals
    // dictionary. The test keeps KR_OBJ_NULL away from kr_obj_str_get_str.
    const char *module_name = name != KR_OBJ_NULL ? kr_obj_str_get_str(name) : "";
    kr_obj_t file = globals_get(self, KR_QSTR___file__);
    if (file != KR_OBJ_NULL) {
        kr_printf(print, "<module '%s' from '%s'>", module_name, kr_obj_str_get_str(file));
    } else {
        kr_printf(print, "<module '%s'>", module_name);
    }
}

// Matches the module object by address, not by name, and stops at the first row. Without a row,
// dest stays as it came: a load still has a null dest[0] and a store or delete a non-null one, so
// neither looks done.
static void module_attr_try_delegation(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    const kr_obj_module_t *self = KR_OBJ_TO_PTR(self_in);
    for (const kr_module_delegation_entry_t &row : kr_builtin_module_delegation_table) {
        if (row.mod == self) {
            row.fun(self_in, attr, dest);
            return;
        }
    }
}

// The sources are tried in a fixed order: globals, __dict__, the module's own __getattr__, then
// delegation. A global called __dict__ therefore hides the dictionary, and a module that defines
// __getattr__ never reaches delegation for other missing names.
static void module_attr_load(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    const kr_obj_module_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_t value = globals_get(self, attr);
    if (value != KR_OBJ_NULL) {
        dest[0] = value;
        return;
    }
    if (attr == KR_QSTR___dict__) {
        // This is the live dictionary, not a copy, so changes made through it change the module's
        // globals.
        dest[0] = KR_OBJ_FROM_PTR(self->globals);
        return;
    }
    // When __getattr__ itself is wanted, the lookup above has just missed it, so a second search
    // would be useless.
    if (attr != KR_QSTR___getattr__) {
        kr_obj_t getattr = globals_get(self, KR_QSTR___getattr__);
        if (getattr != KR_OBJ_NULL) {
            dest[0] = kr_call_function_1(getattr, KR_OBJ_NEW_QSTR(attr));
            return;
        }
    }
    module_attr_try_delegation(self_in, attr, dest);
}

// dest carries both the request and the answer. A null dest[0] on entry asks for a load; otherwise
// a null dest[1] asks for a delete and a non-null one is the value to store. Clearing dest[0]
// reports that the store or delete was done.
static void module_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] == KR_OBJ_NULL) {
        module_attr_load(self_in, attr, dest);
        return;
    }
    const kr_obj_module_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_dict_t *dict = self->globals;
    // A fixed map is a constant table and cannot take the change, so the request must be
    // redirected before the dictionary calls below.
    if (dict->map.is_fixed) {
        if (dict != &kr_module_builtins_globals) {
            // Other built-in modules change only through their own routine.
            module_attr_try_delegation(self_in, attr, dest);
            return;
        }
        // Names stored into builtins go to the override dictionary, which name
        // lookup consults before the constant table.
        if (KR_STATE_VM(kr_module_builtins_override_dict) == nullptr) {
            KR_STATE_VM(kr_module_builtins_override_dict) = (kr_obj_dict_t *)KR_OBJ_TO_PTR(kr_obj_new_dict(1));
            // Builtins remembered from the constant table alone end here.
            kr_map_watch_epoch_move();
        }
        dict = KR_STATE_VM(kr_module_builtins_override_dict);
    }
    if (dest[1] == KR_OBJ_NULL) {
        kr_obj_dict_delete(KR_OBJ_FROM_PTR(dict), KR_OBJ_NEW_QSTR(attr));
    } else {
        kr_obj_dict_store(KR_OBJ_FROM_PTR(dict), KR_OBJ_NEW_QSTR(attr), dest[1]);
    }
    dest[0] = KR_OBJ_NULL;
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_module, KR_QSTR_module, 0, KR_SLOT(print, module_print),
                         KR_SLOT(attr, module_attr));

// --- generic writable attributes --------------------------------------------------------------

void kr_module_generic_attr(qstr attr, kr_obj_t *dest, const uint16_t *keys, kr_obj_t *values) {
    // keys[i] names the attribute held in values[i], so the two arrays must keep the same order.
    // No length is passed: the 0 entry is what ends the loop.
    for (size_t i = 0; keys[i] != 0; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == KR_OBJ_NULL) {
            dest[0] = values[i];
        } else {
            values[i] = dest[1];
            // Clearing dest[0] reports the store as done; for an unknown name it stays non-null.
            dest[0] = KR_OBJ_NULL;
        }
        return;
    }
}

// --- creation and lookup ----------------------------------------------------------------------

kr_obj_t kr_obj_new_module(qstr module_name) {
    kr_obj_t loaded = KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_loaded_modules_dict));
    kr_obj_t name = KR_OBJ_NEW_QSTR(module_name);
    kr_map_elem_t *existing = kr_map_lookup(&KR_STATE_VM(kr_loaded_modules_dict).map, name, KR_MAP_LOOKUP);
    // A name already loaded returns its existing object with its globals untouched, so asking
    // twice gives the same module. An entry whose value is KR_OBJ_NULL counts as absent and is
    // replaced below.
    if (existing != nullptr && existing->value != KR_OBJ_NULL) {
        return existing->value;
    }
    // Everything is allocated before the name is entered, so a MemoryError
    // leaves sys.modules without a half-made entry.
    kr_module_context_t *ctx = kr_obj_malloc(kr_module_context_t, &kr_type_module);
    // The module is the first member of the context, so both have the same address and the context
    // can be reached again from the module object.
    kr_obj_t module = KR_OBJ_FROM_PTR(&ctx->module);
    kr_obj_t globals = kr_obj_new_dict(1);
    ctx->module.globals = (kr_obj_dict_t *)KR_OBJ_TO_PTR(globals);
    kr_obj_dict_store(globals, KR_OBJ_NEW_QSTR(KR_QSTR___name__), name);
    kr_obj_dict_store(loaded, name, module);
    return module;
}

kr_obj_t kr_module_get_builtin(qstr module_name, bool extensible) {
    // Only the chosen registry is searched, so a caller that wants both kinds of module has to ask
    // once for each.
    kr_obj_t module =
        registry_lookup(extensible ? &kr_builtin_extensible_module_map : &kr_builtin_module_map, module_name);
    if (module == KR_OBJ_NULL) {
        // The alias is tried only after a miss, and sys is read from the plain registry even when
        // the extensible one was asked for.
        if (module_name == KR_QSTR_usys) {
            return registry_lookup(&kr_builtin_module_map, KR_QSTR_sys);
        }
        return KR_OBJ_NULL;
    }
    // A module with __init__ has it called on every import that reaches it.
    kr_obj_t dest[2];
    kr_load_method_maybe(module, KR_QSTR___init__, dest);
    // A module without __init__ leaves dest[0] null here and is returned as it is.
    if (dest[0] != KR_OBJ_NULL) {
        kr_call_method_n_kw(0, 0, dest);
    }
    return module;
}
