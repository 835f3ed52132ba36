// The builtins module: the names every program sees without importing, and the
// native functions behind them that the class statement and iteration need.
#include "py/objarray.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objiterators.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"
#include "shared/runtime/sys_stdio_krhal.h"

namespace {

// __build_class__(body, name, *bases): runs the class body in a fresh locals
// dictionary, then calls the metaclass with (name, bases, dict).
kr_obj_t kr_builtin___build_class__(size_t n_args, const kr_obj_t *args) {
    kr_obj_dict_t *old_locals = kr_locals_get();
    kr_obj_t class_locals = kr_obj_new_dict(0);
    kr_locals_set((kr_obj_dict_t *)KR_OBJ_TO_PTR(class_locals));
    // A raise out of the body restores the caller's dictionaries further out.
    kr_obj_t cell = kr_call_function_0(args[0]);
    kr_locals_set(old_locals);

    kr_obj_t meta = n_args == 2 ? KR_OBJ_FROM_PTR(&kr_type_type) : KR_OBJ_FROM_PTR(kr_obj_get_type(args[2]));
    kr_obj_t meta_args[3];
    meta_args[0] = args[1];
    meta_args[1] = kr_obj_new_tuple(n_args - 2, args + 2);
    meta_args[2] = class_locals;
    kr_obj_t new_class = kr_call_function_n_kw(meta, 3, 0, meta_args);
    if (cell != kr_const_none) {
        kr_obj_cell_set(cell, new_class);
    }
    return new_class;
}

kr_obj_t kr_builtin_next(kr_obj_t o) {
    kr_obj_t ret = kr_iternext_allow_raise(o);
    if (ret == KR_OBJ_NULL) {
        kr_obj_t value = KR_STATE_THREAD(stop_iteration_arg);
        if (value == KR_OBJ_NULL) {
            kr_raise_msg(&kr_type_StopIteration, nullptr);
        }
        kr_raise_type_arg(&kr_type_StopIteration, value);
    }
    return ret;
}

kr_obj_t kr_builtin_iter(kr_obj_t o) { return kr_getiter(o, nullptr); }

// print(*objects, sep=" ", end="\n", flush=False, file=sys.stdout)
kr_obj_t kr_builtin_print(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_sep, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_QSTR(KR_QSTR__space_)}},
        {KR_QSTR_end, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_QSTR(KR_QSTR__0x0a_)}},
        {KR_QSTR_flush, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_file, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(0, nullptr, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // sys.stdout is the default; None is not taken as the default.
    kr_obj_t file = args[ARG_file].u_obj == KR_OBJ_NULL ? KR_OBJ_FROM_PTR(&kr_sys_stdout_obj) : args[ARG_file].u_obj;
    kr_get_stream_raise(file, KR_STREAM_RW_WRITE);
    kr_print_t print = {(void *)(uintptr_t)file, kr_stream_write_adaptor};
    size_t sep_len, end_len;
    const char *sep_data = kr_obj_str_get_data(args[ARG_sep].u_obj, &sep_len);
    const char *end_data = kr_obj_str_get_data(args[ARG_end].u_obj, &end_len);
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            kr_print_strn(&print, sep_data, sep_len, 0, 0, 0);
        }
        kr_obj_print_helper(&print, pos_args[i], PRINT_STR);
    }
    kr_print_strn(&print, end_data, end_len, 0, 0, 0);
    if (args[ARG_flush].u_bool) {
        kr_stream_flush(file);
    }
    return kr_const_none;
}

kr_obj_t kr_builtin_repr(kr_obj_t o) {
    vstr_t vstr;
    kr_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kr_obj_print_helper(&print, o, PRINT_REPR);
    return kr_obj_new_str_from_utf8_vstr(&vstr);
}

kr_obj_t kr_builtin_len(kr_obj_t o) { return kr_obj_len(o); }

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_VAR(kr_builtin___build_class___obj, 2, kr_builtin___build_class__);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_next_obj, kr_builtin_next);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_iter_obj, kr_builtin_iter);
KR_DEFINE_CONST_FUN_OBJ_KW(kr_builtin_print_obj, 0, kr_builtin_print);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_repr_obj, kr_builtin_repr);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_len_obj, kr_builtin_len);

namespace {

const kr_rom_map_elem_t kr_module_builtins_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_builtins)},
    {KR_ROM_QSTR(KR_QSTR___build_class__), KR_ROM_PTR(&kr_builtin___build_class___obj)},
    {KR_ROM_QSTR(KR_QSTR___import__), KR_ROM_PTR(&kr_builtin___import___obj)},

    // built-in types
    {KR_ROM_QSTR(KR_QSTR_bool), KR_ROM_PTR(&kr_type_bool)},
    {KR_ROM_QSTR(KR_QSTR_bytes), KR_ROM_PTR(&kr_type_bytes)},
    {KR_ROM_QSTR(KR_QSTR_bytearray), KR_ROM_PTR(&kr_type_bytearray)},
    {KR_ROM_QSTR(KR_QSTR_complex), KR_ROM_PTR(&kr_type_complex)},
    {KR_ROM_QSTR(KR_QSTR_dict), KR_ROM_PTR(&kr_type_dict)},
    {KR_ROM_QSTR(KR_QSTR_enumerate), KR_ROM_PTR(&kr_type_enumerate)},
    {KR_ROM_QSTR(KR_QSTR_filter), KR_ROM_PTR(&kr_type_filter)},
    {KR_ROM_QSTR(KR_QSTR_float), KR_ROM_PTR(&kr_type_float)},
    {KR_ROM_QSTR(KR_QSTR_frozenset), KR_ROM_PTR(&kr_type_frozenset)},
    {KR_ROM_QSTR(KR_QSTR_int), KR_ROM_PTR(&kr_type_int)},
    {KR_ROM_QSTR(KR_QSTR_list), KR_ROM_PTR(&kr_type_list)},
    {KR_ROM_QSTR(KR_QSTR_map), KR_ROM_PTR(&kr_type_map)},
    {KR_ROM_QSTR(KR_QSTR_memoryview), KR_ROM_PTR(&kr_type_memoryview)},
    {KR_ROM_QSTR(KR_QSTR_object), KR_ROM_PTR(&kr_type_object)},
    {KR_ROM_QSTR(KR_QSTR_property), KR_ROM_PTR(&kr_type_property)},
    {KR_ROM_QSTR(KR_QSTR_range), KR_ROM_PTR(&kr_type_range)},
    {KR_ROM_QSTR(KR_QSTR_reversed), KR_ROM_PTR(&kr_type_reversed)},
    {KR_ROM_QSTR(KR_QSTR_set), KR_ROM_PTR(&kr_type_set)},
    {KR_ROM_QSTR(KR_QSTR_slice), KR_ROM_PTR(&kr_type_slice)},
    {KR_ROM_QSTR(KR_QSTR_str), KR_ROM_PTR(&kr_type_str)},
    {KR_ROM_QSTR(KR_QSTR_tuple), KR_ROM_PTR(&kr_type_tuple)},
    {KR_ROM_QSTR(KR_QSTR_type), KR_ROM_PTR(&kr_type_type)},
    {KR_ROM_QSTR(KR_QSTR_zip), KR_ROM_PTR(&kr_type_zip)},
    {KR_ROM_QSTR(KR_QSTR_classmethod), KR_ROM_PTR(&kr_type_classmethod)},
    {KR_ROM_QSTR(KR_QSTR_staticmethod), KR_ROM_PTR(&kr_type_staticmethod)},
    {KR_ROM_QSTR(KR_QSTR_Ellipsis), KR_ROM_PTR(&kr_const_ellipsis_obj)},
    {KR_ROM_QSTR(KR_QSTR_NotImplemented), KR_ROM_PTR(&kr_const_notimplemented_obj)},

    // built-in functions
    {KR_ROM_QSTR(KR_QSTR_iter), KR_ROM_PTR(&kr_builtin_iter_obj)},
    {KR_ROM_QSTR(KR_QSTR_len), KR_ROM_PTR(&kr_builtin_len_obj)},
    {KR_ROM_QSTR(KR_QSTR_next), KR_ROM_PTR(&kr_builtin_next_obj)},
    {KR_ROM_QSTR(KR_QSTR_print), KR_ROM_PTR(&kr_builtin_print_obj)},
    {KR_ROM_QSTR(KR_QSTR_repr), KR_ROM_PTR(&kr_builtin_repr_obj)},

    // built-in exceptions
    {KR_ROM_QSTR(KR_QSTR_BaseException), KR_ROM_PTR(&kr_type_BaseException)},
    {KR_ROM_QSTR(KR_QSTR_ArithmeticError), KR_ROM_PTR(&kr_type_ArithmeticError)},
    {KR_ROM_QSTR(KR_QSTR_AssertionError), KR_ROM_PTR(&kr_type_AssertionError)},
    {KR_ROM_QSTR(KR_QSTR_AttributeError), KR_ROM_PTR(&kr_type_AttributeError)},
    {KR_ROM_QSTR(KR_QSTR_EOFError), KR_ROM_PTR(&kr_type_EOFError)},
    {KR_ROM_QSTR(KR_QSTR_Exception), KR_ROM_PTR(&kr_type_Exception)},
    {KR_ROM_QSTR(KR_QSTR_GeneratorExit), KR_ROM_PTR(&kr_type_GeneratorExit)},
    {KR_ROM_QSTR(KR_QSTR_ImportError), KR_ROM_PTR(&kr_type_ImportError)},
    {KR_ROM_QSTR(KR_QSTR_IndentationError), KR_ROM_PTR(&kr_type_IndentationError)},
    {KR_ROM_QSTR(KR_QSTR_IndexError), KR_ROM_PTR(&kr_type_IndexError)},
    {KR_ROM_QSTR(KR_QSTR_KeyboardInterrupt), KR_ROM_PTR(&kr_type_KeyboardInterrupt)},
    {KR_ROM_QSTR(KR_QSTR_ReloadException), KR_ROM_PTR(&kr_type_ReloadException)},
    {KR_ROM_QSTR(KR_QSTR_KeyError), KR_ROM_PTR(&kr_type_KeyError)},
    {KR_ROM_QSTR(KR_QSTR_LookupError), KR_ROM_PTR(&kr_type_LookupError)},
    {KR_ROM_QSTR(KR_QSTR_MemoryError), KR_ROM_PTR(&kr_type_MemoryError)},
    {KR_ROM_QSTR(KR_QSTR_NameError), KR_ROM_PTR(&kr_type_NameError)},
    {KR_ROM_QSTR(KR_QSTR_NotImplementedError), KR_ROM_PTR(&kr_type_NotImplementedError)},
    {KR_ROM_QSTR(KR_QSTR_OSError), KR_ROM_PTR(&kr_type_OSError)},
    {KR_ROM_QSTR(KR_QSTR_TimeoutError), KR_ROM_PTR(&kr_type_TimeoutError)},
    {KR_ROM_QSTR(KR_QSTR_ConnectionError), KR_ROM_PTR(&kr_type_ConnectionError)},
    {KR_ROM_QSTR(KR_QSTR_BrokenPipeError), KR_ROM_PTR(&kr_type_BrokenPipeError)},
    {KR_ROM_QSTR(KR_QSTR_OverflowError), KR_ROM_PTR(&kr_type_OverflowError)},
    {KR_ROM_QSTR(KR_QSTR_RuntimeError), KR_ROM_PTR(&kr_type_RuntimeError)},
    {KR_ROM_QSTR(KR_QSTR_StopAsyncIteration), KR_ROM_PTR(&kr_type_StopAsyncIteration)},
    {KR_ROM_QSTR(KR_QSTR_StopIteration), KR_ROM_PTR(&kr_type_StopIteration)},
    {KR_ROM_QSTR(KR_QSTR_SyntaxError), KR_ROM_PTR(&kr_type_SyntaxError)},
    {KR_ROM_QSTR(KR_QSTR_SystemExit), KR_ROM_PTR(&kr_type_SystemExit)},
    {KR_ROM_QSTR(KR_QSTR_TypeError), KR_ROM_PTR(&kr_type_TypeError)},
    {KR_ROM_QSTR(KR_QSTR_UnicodeError), KR_ROM_PTR(&kr_type_UnicodeError)},
    {KR_ROM_QSTR(KR_QSTR_ValueError), KR_ROM_PTR(&kr_type_ValueError)},
    {KR_ROM_QSTR(KR_QSTR_ZeroDivisionError), KR_ROM_PTR(&kr_type_ZeroDivisionError)},
    {KR_ROM_QSTR(KR_QSTR_Warning), KR_ROM_PTR(&kr_type_Warning)},
    {KR_ROM_QSTR(KR_QSTR_FutureWarning), KR_ROM_PTR(&kr_type_FutureWarning)},
};

}  // namespace

KR_DEFINE_CONST_DICT(kr_module_builtins_globals, kr_module_builtins_globals_table);
extern const kr_obj_module_t kr_module_builtins;
constinit const kr_obj_module_t kr_module_builtins = {{&kr_type_module},
                                                      (kr_obj_dict_t *)&kr_module_builtins_globals};
KR_REGISTER_MODULE(KR_QSTR_builtins, kr_module_builtins);
