// Module objects: printing, attribute load/store/delete through the module's
// attr slot (with __dict__, module __getattr__ and constant modules), the
// builtins override dictionary, writable attributes kept outside the globals,
// creation and registration, and lookups in the built-in registries.
#include "objects_test_env.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"

using namespace objtest;

namespace {

class Module : public Run {
protected:
    // The module's attr slot: load when dest[0] is null, else store or delete.
    static void attr(kr_obj_t m, qstr name, kr_obj_t *dest) { KR_OBJ_TYPE_GET_SLOT(&kr_type_module, attr)(m, name, dest); }
    static kr_obj_t load(kr_obj_t m, qstr name) {
        kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
        attr(m, name, dest);
        return dest[0];
    }
    // True when the store (value null: delete) was accepted.
    static bool store(kr_obj_t m, qstr name, kr_obj_t value) {
        kr_obj_t dest[2] = {KR_OBJ_MARKER, value};
        attr(m, name, dest);
        return dest[0] == KR_OBJ_NULL;
    }
    static std::string repr(kr_obj_t o) { return printed(o); }
};

TEST_F(Module, PrintForms) {
    kr_obj_t m = kr_obj_new_module(KR_QSTR_foo);
    EXPECT_EQ(repr(m), "<module 'foo'>");
    ASSERT_TRUE(store(m, KR_QSTR___file__, str_obj("lib/foo.py")));
    EXPECT_EQ(repr(m), "<module 'foo' from 'lib/foo.py'>");
    ASSERT_TRUE(store(m, KR_QSTR___name__, KR_OBJ_NULL));
    EXPECT_EQ(repr(m), "<module '' from 'lib/foo.py'>");
}

TEST_F(Module, AttributeLoadStoreDelete) {
    kr_obj_t m = kr_obj_new_module(KR_QSTR_foo);
    kr_obj_t one = KR_OBJ_NEW_SMALL_INT(1);
    EXPECT_EQ(load(m, KR_QSTR_x), KR_OBJ_NULL);
    ASSERT_TRUE(store(m, KR_QSTR_x, one));
    EXPECT_EQ(load(m, KR_QSTR_x), one);
    ASSERT_TRUE(store(m, KR_QSTR_x, KR_OBJ_NULL));
    EXPECT_EQ(load(m, KR_QSTR_x), KR_OBJ_NULL);

    // Deleting a missing name raises KeyError from the dictionary.
    Raised r = raised_by([&] { store(m, KR_QSTR_x, KR_OBJ_NULL); });
    EXPECT_EQ(r.type, &kr_type_KeyError);

    // __dict__ is the globals dictionary itself.
    kr_obj_t d = load(m, KR_QSTR___dict__);
    EXPECT_EQ(d, KR_OBJ_FROM_PTR(kr_obj_module_get_globals(m)));
    kr_obj_dict_store(d, KR_OBJ_NEW_QSTR(KR_QSTR_y), one);
    EXPECT_EQ(load(m, KR_QSTR_y), one);

    // A load never binds the module.
    kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    attr(m, KR_QSTR_y, dest);
    EXPECT_EQ(dest[1], KR_OBJ_NULL);
}

// Module-level __getattr__: answers with the name it was asked for.
kr_obj_t echo_name(kr_obj_t name) { return name; }
KR_DEFINE_CONST_FUN_OBJ_1(echo_name_obj, echo_name);

TEST_F(Module, ModuleGetattrForMissingNamesOnly) {
    kr_obj_t m = kr_obj_new_module(KR_QSTR_foo);
    ASSERT_TRUE(store(m, KR_QSTR___getattr__, KR_OBJ_FROM_PTR(&echo_name_obj)));
    ASSERT_TRUE(store(m, KR_QSTR_x, KR_OBJ_NEW_SMALL_INT(5)));
    EXPECT_EQ(load(m, KR_QSTR_x), KR_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(load(m, KR_QSTR_y), KR_OBJ_NEW_QSTR(KR_QSTR_y));
    EXPECT_EQ(load(m, KR_QSTR___getattr__), KR_OBJ_FROM_PTR(&echo_name_obj));
}

// A constant module that is neither builtins nor delegated: read only.
const kr_rom_map_elem_t const_module_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_constmod)},
    {KR_ROM_QSTR(KR_QSTR_pi), KR_ROM_INT(3)},
};
KR_DEFINE_CONST_DICT(const_module_globals, const_module_table);
const kr_obj_module_t const_module = {{&kr_type_module}, (kr_obj_dict_t *)&const_module_globals};

TEST_F(Module, ConstantModuleRefusesStoreAndDelete) {
    kr_obj_t m = KR_OBJ_FROM_PTR(&const_module);
    EXPECT_EQ(repr(m), "<module 'constmod'>");
    EXPECT_EQ(load(m, KR_QSTR_pi), KR_OBJ_NEW_SMALL_INT(3));
    EXPECT_FALSE(store(m, KR_QSTR_pi, KR_OBJ_NEW_SMALL_INT(4)));
    EXPECT_FALSE(store(m, KR_QSTR_pi, KR_OBJ_NULL));
    EXPECT_EQ(load(m, KR_QSTR_pi), KR_OBJ_NEW_SMALL_INT(3));
}

// A module over the builtins table (the run-time's stand-in until the real one lands).
const kr_obj_module_t builtins_module = {{&kr_type_module}, const_cast<kr_obj_dict_t *>(&kr_module_builtins_globals)};

TEST_F(Module, BuiltinsStoresGoToOverrideDictionary) {
    kr_obj_t builtins = KR_OBJ_FROM_PTR(&builtins_module);
    kr_obj_t one = KR_OBJ_NEW_SMALL_INT(1);
    EXPECT_EQ(KR_STATE_VM(kr_module_builtins_override_dict), nullptr);
    ASSERT_TRUE(store(builtins, KR_QSTR_x, one));
    ASSERT_NE(KR_STATE_VM(kr_module_builtins_override_dict), nullptr);
    EXPECT_EQ(kr_obj_dict_get(KR_OBJ_FROM_PTR(KR_STATE_VM(kr_module_builtins_override_dict)),
                              KR_OBJ_NEW_QSTR(KR_QSTR_x)),
              one);
    // Name lookup sees it everywhere; loading through builtins sees only the table.
    EXPECT_EQ(kr_load_global(KR_QSTR_x), one);
    EXPECT_EQ(load(builtins, KR_QSTR_x), KR_OBJ_NULL);
    EXPECT_NE(load(builtins, KR_QSTR_len), KR_OBJ_NULL);
    ASSERT_TRUE(store(builtins, KR_QSTR_x, KR_OBJ_NULL));
    // Deleting what was never stored raises, also for names of the table.
    for (qstr name : {KR_QSTR_x, KR_QSTR_len}) {
        Raised r = raised_by([&] { store(builtins, name, KR_OBJ_NULL); });
        EXPECT_EQ(r.type, &kr_type_KeyError);
    }
    EXPECT_NE(load(builtins, KR_QSTR_len), KR_OBJ_NULL);
}

TEST_F(Module, SysPathThroughDelegation) {
    kr_obj_t sys = kr_module_get_builtin(KR_QSTR_sys, false);
    ASSERT_NE(sys, KR_OBJ_NULL);
    EXPECT_EQ(repr(sys), "<module 'sys'>");
    EXPECT_EQ(load(sys, KR_QSTR_path), KR_STATE_VM(sys_mutable)[0]);
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    ASSERT_TRUE(store(sys, KR_QSTR_path, list));
    EXPECT_EQ(load(sys, KR_QSTR_path), list);
    ASSERT_TRUE(store(sys, KR_QSTR_path, KR_OBJ_NULL));
    EXPECT_EQ(load(sys, KR_QSTR_path), KR_OBJ_NULL);
    // Names of the constant table stay read only.
    EXPECT_FALSE(store(sys, KR_QSTR_argv, list));
    EXPECT_NE(load(sys, KR_QSTR_argv), list);
}

TEST_F(Module, GenericAttrLoadsAndStoresListedKeys) {
    const uint16_t keys[] = {KR_QSTR_path, KR_QSTR_x, 0};
    kr_obj_t values[2] = {KR_OBJ_NEW_SMALL_INT(10), KR_OBJ_NEW_SMALL_INT(20)};
    kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_module_generic_attr(KR_QSTR_x, dest, keys, values);
    EXPECT_EQ(dest[0], KR_OBJ_NEW_SMALL_INT(20));

    kr_obj_t store_dest[2] = {KR_OBJ_MARKER, KR_OBJ_NEW_SMALL_INT(11)};
    kr_module_generic_attr(KR_QSTR_path, store_dest, keys, values);
    EXPECT_EQ(store_dest[0], KR_OBJ_NULL);
    EXPECT_EQ(values[0], KR_OBJ_NEW_SMALL_INT(11));

    // A delete leaves the slot null; an unlisted name leaves dest alone.
    kr_obj_t del_dest[2] = {KR_OBJ_MARKER, KR_OBJ_NULL};
    kr_module_generic_attr(KR_QSTR_path, del_dest, keys, values);
    EXPECT_EQ(values[0], KR_OBJ_NULL);
    kr_obj_t other[2] = {KR_OBJ_MARKER, KR_OBJ_NEW_SMALL_INT(1)};
    kr_module_generic_attr(KR_QSTR_y, other, keys, values);
    EXPECT_EQ(other[0], KR_OBJ_MARKER);
}

TEST_F(Module, NewModuleIsRegisteredOnce) {
    kr_obj_t loaded = KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_loaded_modules_dict));
    kr_obj_t m = kr_obj_new_module(KR_QSTR_foo);
    EXPECT_EQ(kr_obj_dict_get(loaded, KR_OBJ_NEW_QSTR(KR_QSTR_foo)), m);
    EXPECT_EQ(load(m, KR_QSTR___name__), KR_OBJ_NEW_QSTR(KR_QSTR_foo));
    EXPECT_EQ(kr_obj_new_module(KR_QSTR_foo), m);
    // Whatever object sys.modules holds under the name is returned as it is.
    kr_obj_dict_store(loaded, KR_OBJ_NEW_QSTR(KR_QSTR_y), KR_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(kr_obj_new_module(KR_QSTR_y), KR_OBJ_NEW_SMALL_INT(7));
}

TEST_F(Module, RegistryLookups) {
    EXPECT_EQ(kr_module_get_builtin(KR_QSTR___main__, false), KR_OBJ_FROM_PTR(&kr_module___main__));
    EXPECT_EQ(kr_module_get_builtin(KR_QSTR___main__, true), KR_OBJ_NULL);
    EXPECT_EQ(kr_module_get_builtin(KR_QSTR_foo, false), KR_OBJ_NULL);
    EXPECT_EQ(kr_module_get_builtin(KR_QSTR_usys, false), kr_module_get_builtin(KR_QSTR_sys, false));
    EXPECT_EQ(kr_module_get_builtin(KR_QSTR_usys, true), kr_module_get_builtin(KR_QSTR_sys, false));
    // __main__'s globals are the running program's namespace.
    EXPECT_EQ(kr_obj_module_get_globals(KR_OBJ_FROM_PTR(&kr_module___main__)), &KR_STATE_VM(dict_main));
    // Every extensible row names a module; none is also a regular one.
    const kr_map_t &ext = kr_builtin_extensible_module_map;
    for (size_t i = 0; i < ext.used; i++) {
        EXPECT_EQ(kr_obj_get_type(ext.table[i].value), &kr_type_module);
        EXPECT_EQ(kr_module_get_builtin(KR_OBJ_QSTR_VALUE(ext.table[i].key), false), KR_OBJ_NULL);
    }
}

// __init__ of a module runs on every lookup; the __main__ globals serve as one.
int g_init_calls;
kr_obj_t count_init() {
    g_init_calls++;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(count_init_obj, count_init);

TEST_F(Module, InitCalledOnEveryLookup) {
    kr_obj_dict_store(KR_OBJ_FROM_PTR(&KR_STATE_VM(dict_main)), KR_OBJ_NEW_QSTR(KR_QSTR___init__),
                      KR_OBJ_FROM_PTR(&count_init_obj));
    g_init_calls = 0;
    kr_module_get_builtin(KR_QSTR___main__, false);
    kr_module_get_builtin(KR_QSTR___main__, false);
    EXPECT_EQ(g_init_calls, 2);
}

} // namespace
