// Raise operands, the runtime side of the import instructions, and the one
// road from source text to a run: parse, compile and call with chosen dicts.
#include "py/runtime_exec.h"

#include "py/compile.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"

// Normalizes raise operands, resolves imports and runs source text, with the current globals and
// locals as the state these paths share. kr_import_from tries attributes first and falls back to
// kr_import_name for a submodule, while kr_import_all writes public names into the current
// namespace. kr_parse_compile_execute switches the current dicts for the run, so an import
// executed inside it passes the new globals to the import function.
kr_obj_t kr_make_raise_obj(kr_obj_t o) {
    if (kr_obj_is_exception_type(o)) {
        o = kr_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (kr_obj_is_exception_instance(o)) {
        return o;
    }
    // Returned, not raised: the caller raises it or hands it on.
    return kr_obj_new_exception_msg(&kr_type_TypeError, KR_ERROR_TEXT("exceptions must derive from BaseException"));
}

kr_obj_t kr_import_name(qstr name, kr_obj_t fromlist, kr_obj_t level) {
    // The order is that of Python's __import__: name, globals, locals, fromlist, level. Locals go
    // in as None.
    kr_obj_t args[5] = {KR_OBJ_NEW_QSTR(name), KR_OBJ_FROM_PTR(kr_globals_get()), kr_const_none, fromlist, level};
    kr_obj_dict_t *override = KR_STATE_VM(kr_module_builtins_override_dict);
    if (override != nullptr) {
        kr_map_elem_t *elem = kr_map_lookup(&override->map, KR_OBJ_NEW_QSTR(KR_QSTR___import__), KR_MAP_LOOKUP);
        if (elem != nullptr) {
            return kr_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return kr_builtin___import___default(5, args);
}

kr_obj_t kr_import_from(kr_obj_t module, qstr name) {
    kr_obj_t dest[2];
    kr_load_method_maybe(module, name, dest);
    // A filled second slot means a function and its self came back separately. They are bound into
    // one object because the import yields a single value.
    if (dest[1] != KR_OBJ_NULL) {
        return kr_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != KR_OBJ_NULL) {
        return dest[0];
    }
    // Not an attribute: a package may have it as a submodule not yet imported.
    kr_load_method_maybe(module, KR_QSTR___path__, dest);
    // Without __path__ the module is no package, so there is no submodule to try.
    if (dest[0] == KR_OBJ_NULL) {
        kr_raise_msg_varg(&kr_type_ImportError, KR_ERROR_TEXT("can't import name %q"), name);
    }
    kr_load_method_maybe(module, KR_QSTR___name__, dest);
    if (dest[0] == KR_OBJ_NULL) {
        kr_raise_msg_varg(&kr_type_ImportError, KR_ERROR_TEXT("can't import name %q"), name);
    }
    size_t pkg_len;
    const char *pkg = kr_obj_str_get_data(dest[0], &pkg_len);
    size_t name_len = qstr_len(name);
    // One extra byte for the dot: package "ab" and name "c" give 2 + 1 + 1 = 4, "ab.c". No
    // terminator is needed, as the length is passed along.
    size_t dot_len = pkg_len + 1 + name_len;
    char *buf = (char *)kr_local_alloc(dot_len);
    std::memcpy(buf, pkg, pkg_len);
    buf[pkg_len] = '.';
    std::memcpy(buf + pkg_len + 1, qstr_str(name), name_len);
    qstr dotted = qstr_from_strn(buf, dot_len);
    kr_local_free(buf);
    // A true fromlist makes __import__ return the submodule itself; otherwise "ab.c" would yield
    // the package ab. Level 0 makes the lookup absolute.
    return kr_import_name(dotted, kr_const_true, KR_OBJ_NEW_SMALL_INT(0));
}

void kr_import_all(kr_obj_t module) {
    kr_obj_t dest[2];
    kr_load_method(module, KR_QSTR___dict__, dest);
    kr_map_t *map = &((kr_obj_dict_t *)KR_OBJ_TO_PTR(dest[0]))->map;
    // Filled slots can lie anywhere in the table, so the walk covers the allocated size and not
    // the number of entries.
    for (size_t i = 0; i < map->alloc; i++) {
        if (!kr_map_slot_is_filled(map, i)) {
            continue;
        }
        kr_obj_t key = map->table[i].key;
        // Only a leading underscore hides a name.
        if (kr_obj_str_get_str(key)[0] != '_') {
            kr_store_name(kr_obj_str_get_qstr(key), map->table[i].value);
        }
    }
}

kr_obj_t kr_parse_compile_execute(kr_lexer_t *lex, kr_parse_input_kind_t parse_input_kind, kr_obj_dict_t *globals,
                                  kr_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    // Pushed before parsing, so that a syntax error also restores the previous dicts.
    kr_push_globals_locals(&ctx, globals, locals);

    // Read now, because kr_parse consumes the lexer.
    qstr source_name = lex->source_name;
    kr_parse_tree_t tree = kr_parse(lex, parse_input_kind);
    kr_obj_t module_fun = kr_compile(&tree, source_name, parse_input_kind == KR_PARSE_SINGLE_INPUT);
    kr_obj_t ret = globals == nullptr ? module_fun : kr_call_function_0(module_fun);

    nlr_pop_jump_callback(true);
    return ret;
}
