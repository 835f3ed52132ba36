// The default __import__: turns a (possibly relative, possibly dotted) module
// name into modules, one component at a time: loaded modules, built-in
// modules, the directories of sys.path, then the extensible built-ins. Files
// become module objects whose source or compiled code runs in their dict.
#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "py/vstr.h"

namespace {

// Room for one candidate path on the native stack; never grows onto the heap.
constexpr size_t CANDIDATE_PATH_ROOM = 96;
// Slot of sys.path in the state's mutable attributes of sys.
constexpr size_t KR_SYS_MUTABLE_PATH = 0;

// callback stays the first member, because the handler casts the pointer it receives back to the
// whole struct. The node lives on the importing function's stack and must be popped before that
// function returns.
struct nlr_jump_callback_node_unregister_module_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};

void unregister_module_from_nlr_jump_callback(void *ctx_in) {
    auto *ctx = (nlr_jump_callback_node_unregister_module_t *)ctx_in;
    kr_map_t *map = &KR_STATE_VM(kr_loaded_modules_dict).map;
    // Drops the half-loaded module when its import fails, so a later import starts afresh instead
    // of finding it in the table.
    kr_map_lookup(map, KR_OBJ_NEW_QSTR(ctx->name), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
}

kr_import_stat_t kr_import_stat(const char *path) { return kr_vfs_import_stat(path); }

kr_import_stat_t stat_path(vstr_t *path) { return kr_import_stat(vstr_null_terminated_str(path)); }

// [path] ends in ".py": the source file, else the compiled one of the same base.
kr_import_stat_t stat_file_py_or_krx(vstr_t *path) {
    // Source wins over compiled code. On success path holds the name of the file found, which
    // do_load later opens; on failure it is left ending in ".krx", so callers that go on must
    // restore its length.
    if (stat_path(path) == KR_IMPORT_STAT_FILE) {
        return KR_IMPORT_STAT_FILE;
    }
    // Removes ".py", so "a.py" is tried next as "a.krx".
    vstr_cut_tail_bytes(path, 3);
    vstr_add_str(path, ".krx");
    if (stat_path(path) == KR_IMPORT_STAT_FILE) {
        return KR_IMPORT_STAT_FILE;
    }
    return KR_IMPORT_STAT_NO_EXIST;
}

// Probes base path B: package with init file, module file, namespace package.
kr_import_stat_t stat_module(vstr_t *path) {
    size_t base_len = path->len;
    kr_import_stat_t stat = stat_path(path);
    if (stat == KR_IMPORT_STAT_DIR) {
        vstr_add_str(path, "/__init__.py");
        kr_import_stat_t init = stat_file_py_or_krx(path);
        // Restored before either outcome: a package reports its bare directory, which becomes
        // __path__, and the next probe appends ".py" to the base name.
        path->len = base_len;
        if (init == KR_IMPORT_STAT_FILE) {
            return KR_IMPORT_STAT_DIR;
        }
    }
    // A directory without an init file does not win yet: if both a/ and a.py exist, a.py is
    // loaded, and the directory counts as a namespace package only when no file is found.
    vstr_add_str(path, ".py");
    if (stat_file_py_or_krx(path) == KR_IMPORT_STAT_FILE) {
        return KR_IMPORT_STAT_FILE;
    }
    path->len = base_len;
    return stat == KR_IMPORT_STAT_DIR ? KR_IMPORT_STAT_DIR : KR_IMPORT_STAT_NO_EXIST;
}

kr_import_stat_t stat_top_level(qstr mod_name, vstr_t *dest) {
    size_t path_num;
    kr_obj_t *path_items;
    kr_obj_get_array(KR_STATE_VM(sys_mutable)[KR_SYS_MUTABLE_PATH], &path_num, &path_items);
    for (size_t i = 0; i < path_num; i++) {
        // A failed probe leaves its text behind, so every entry starts from an empty path.
        vstr_reset(dest);
        size_t p_len;
        const char *p = kr_obj_str_get_data(path_items[i], &p_len);
        // An empty entry adds no slash, which keeps the candidate relative: "foo" rather than
        // "/foo". An entry "/lib" gives "/lib/foo".
        if (p_len > 0) {
            vstr_add_strn(dest, p, p_len);
            vstr_add_byte(dest, '/');
        }
        vstr_add_strn(dest, qstr_str(mod_name), qstr_len(mod_name));
        kr_import_stat_t stat = stat_module(dest);
        // The first entry with a match ends the search, even if it is just a namespace directory.
        if (stat != KR_IMPORT_STAT_NO_EXIST) {
            return stat;
        }
    }
    return KR_IMPORT_STAT_NO_EXIST;
}

void do_execute_proto_fun(kr_module_context_t *context, kr_proto_fun_t proto_fun, qstr source_name) {
    kr_obj_t module_obj = KR_OBJ_FROM_PTR(&context->module);
    // Set before the module's code runs, so that code can already read __file__.
    kr_store_attr(module_obj, KR_QSTR___file__, KR_OBJ_NEW_QSTR(source_name));
    kr_obj_dict_t *globals = context->module.globals;
    nlr_jump_callback_node_globals_locals_t ctx;
    // The pushed callback puts the previous dictionaries back if the module raises; popping it
    // with true does the same on the normal path.
    kr_push_globals_locals(&ctx, globals, globals);
    kr_obj_t fun = kr_make_function_from_proto_fun(proto_fun, context, nullptr);
    kr_call_function_0(fun);
    nlr_pop_jump_callback(true);
}

void do_load_from_lexer(kr_module_context_t *context, kr_lexer_t *lex) {
    kr_obj_t module_obj = KR_OBJ_FROM_PTR(&context->module);
    kr_store_attr(module_obj, KR_QSTR___file__, KR_OBJ_NEW_QSTR(lex->source_name));
    kr_obj_dict_t *g = context->module.globals;
    kr_parse_compile_execute(lex, KR_PARSE_FILE_INPUT, g, g);
}

void do_load(kr_obj_t module_obj, vstr_t *file) {
    // The load step works only on a module object.
    if (!kr_obj_is_exact_type(module_obj, &kr_type_module)) {
        kr_raise_TypeError(nullptr);
    }
    // The cast relies on the module object sitting at the head of its kr_module_context_t; the
    // load helpers go back the other way with &context->module.
    auto *context = (kr_module_context_t *)KR_OBJ_TO_PTR(module_obj);
    const char *name = vstr_null_terminated_str(file);
    qstr file_qstr = qstr_from_strn(name, file->len);
    // The length test keeps the suffix pointer from landing before the start of name.
    if (file->len >= 4 && std::strcmp(name + file->len - 4, ".krx") == 0) {
        kr_compiled_module_t cm;
        cm.context = context;
        kr_raw_code_load_file(file_qstr, &cm);
        do_execute_proto_fun(context, cm.rc, file_qstr);
        return;
    }
    do_load_from_lexer(context, kr_lexer_new_from_file(file_qstr));
}

kr_obj_t process_import_at_level(qstr full_mod_name, qstr level_mod_name, kr_obj_t outer_module_obj) {
    size_t path_num;
    kr_obj_t *path_items;
    kr_obj_get_array(KR_STATE_VM(sys_mutable)[KR_SYS_MUTABLE_PATH], &path_num, &path_items);
    if (path_num > 0) {
        kr_map_elem_t *elem =
            kr_map_lookup(&KR_STATE_VM(kr_loaded_modules_dict).map, KR_OBJ_NEW_QSTR(full_mod_name), KR_MAP_LOOKUP);
        // A module found here is returned without running its code again.
        if (elem != nullptr) {
            return elem->value;
        }
    }

    char path_buf[CANDIDATE_PATH_ROOM];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof(path_buf), path_buf);
    kr_import_stat_t stat = KR_IMPORT_STAT_NO_EXIST;

    if (outer_module_obj == KR_OBJ_NULL) {
        // Plain built-ins come before the filesystem, so a file cannot replace them. Extensible
        // ones are asked for further down, after the search fails, so a file of the same name
        // takes their place.
        kr_obj_t module = kr_module_get_builtin(level_mod_name, false);
        if (module != KR_OBJ_NULL) {
            return module;
        }
        stat = stat_top_level(level_mod_name, &path);
        if (stat == KR_IMPORT_STAT_NO_EXIST) {
            module = kr_module_get_builtin(level_mod_name, true);
            if (module != KR_OBJ_NULL) {
                return module;
            }
        }
    } else {
        // A built-in package holds its submodules in its constant table.
        if (kr_obj_is_exact_type(outer_module_obj, &kr_type_module)) {
            kr_obj_module_t *outer = KR_OBJ_TO_PTR(outer_module_obj);
            kr_map_t *map = &outer->globals->map;
            // Only constant tables are searched this way; a module that an ordinary package merely
            // holds as a global is not mistaken for its submodule.
            if (map->is_fixed) {
                kr_map_elem_t *elem = kr_map_lookup(map, KR_OBJ_NEW_QSTR(level_mod_name), KR_MAP_LOOKUP);
                if (elem != nullptr && kr_obj_is_exact_type(elem->value, &kr_type_module)) {
                    return elem->value;
                }
            }
        }
        kr_obj_t dest[2];
        kr_load_method_maybe(outer_module_obj, KR_QSTR___path__, dest);
        // Without __path__ the parent is not a package, so stat stays at NO_EXIST and the import
        // fails below. With it, only that directory is searched, not sys.path: "lib/pkg" and "sub"
        // give "lib/pkg/sub".
        if (dest[0] != KR_OBJ_NULL) {
            vstr_add_str(&path, kr_obj_str_get_str(dest[0]));
            vstr_add_byte(&path, '/');
            vstr_add_strn(&path, qstr_str(level_mod_name), qstr_len(level_mod_name));
            stat = stat_module(&path);
        }
    }

    if (stat == KR_IMPORT_STAT_NO_EXIST) {
        kr_raise_msg_varg(&kr_type_ImportError, KR_ERROR_TEXT("no module named '%q'"), full_mod_name);
    }

    kr_obj_t module_obj = kr_obj_new_module(full_mod_name);
    nlr_jump_callback_node_unregister_module_t ctx;
    // The name must be set before the push, since the callback may run at any raise after it.
    ctx.name = full_mod_name;
    nlr_push_jump_callback(&ctx.callback, unregister_module_from_nlr_jump_callback);

    if (stat == KR_IMPORT_STAT_DIR) {
        // Stored before __init__ runs, so imports inside it can already find the package's
        // submodules.
        kr_store_attr(module_obj, KR_QSTR___path__, kr_obj_new_str(path.buf, path.len));
        size_t dir_len = path.len;
        vstr_add_str(&path, "/__init__.py");
        // Probed again because stat_module cut the path back to the directory. A namespace package
        // has no init file, so nothing is executed for it.
        if (stat_file_py_or_krx(&path) == KR_IMPORT_STAT_FILE) {
            do_load(module_obj, &path);
        }
        path.len = dir_len;
    } else {
        do_load(module_obj, &path);
    }

    gc_collect();
    if (outer_module_obj != KR_OBJ_NULL) {
        // The parent gets the attribute only after loading succeeded, so a failed submodule is
        // never bound there.
        kr_store_attr(outer_module_obj, level_mod_name, module_obj);
    }
    // Popped with false, so the callback is dropped without running and the module stays
    // registered.
    nlr_pop_jump_callback(false);
    return module_obj;
}

void evaluate_relative_import(kr_int_t level, const char **name, size_t *len, kr_obj_t globals) {
    kr_obj_t this_name_q = kr_obj_dict_get(globals, KR_OBJ_NEW_QSTR(KR_QSTR___name__));
    size_t this_name_len;
    const char *this_name = kr_obj_str_get_data(this_name_q, &this_name_len);
    kr_obj_dict_t *g = KR_OBJ_TO_PTR(globals);
    // A package's own name is already the base for level 1, so it uses up one level less. At level
    // 1 a package "a.b" resolves against "a.b", a plain module "a.b" against "a".
    if (kr_map_lookup(&g->map, KR_OBJ_NEW_QSTR(KR_QSTR___path__), KR_MAP_LOOKUP) != nullptr) {
        level--;
    }
    const char *p = this_name + this_name_len;
    // Each dot passed going backwards uses up one level, and p stops on the dot, which leaves it
    // out of the base.
    while (level != 0 && p > this_name) {
        if (*--p == '.') {
            level--;
        }
    }
    // The name ran out of parents, as with a plain module "a" at level 1.
    if (p == this_name) {
        kr_raise_msg(&kr_type_ImportError, KR_ERROR_TEXT("can't perform relative import"));
    }
    size_t base_len = p - this_name;
    size_t new_len = base_len + *len + 1;
    char *buf = (char *)kr_local_alloc(new_len);
    std::memcpy(buf, this_name, base_len);
    if (*len != 0) {
        buf[base_len] = '.';
        std::memcpy(buf + base_len + 1, *name, *len);
    } else {
        // With no name after the dots, as in "from . import x", the base stands alone and the byte
        // reserved for the joining dot is given back.
        new_len--;
    }
    // Interned before buf is freed, because the caller keeps using the text through *name.
    qstr new_mod_q = qstr_from_strn(buf, new_len);
    kr_local_free(buf);
    *name = qstr_str(new_mod_q);
    *len = new_len;
}

}  // namespace

kr_obj_t kr_builtin___import___default(size_t n_args, const kr_obj_t *args) {
    kr_obj_t module_name_obj = args[0];
    kr_obj_t fromlist = kr_const_none;
    kr_int_t level = 0;
    if (n_args >= 4) {
        fromlist = args[3];
        if (n_args >= 5) {
            level = KR_OBJ_SMALL_INT_VALUE(args[4]);
            if (level < 0) {
                kr_raise_msg(&kr_type_ValueError, nullptr);
            }
        }
    }
    size_t mod_len;
    const char *mod_str = kr_obj_str_get_data(module_name_obj, &mod_len);
    if (level != 0) {
        kr_obj_t globals = KR_OBJ_FROM_PTR(kr_globals_get());
        if (n_args >= 2 && args[1] != kr_const_none) {
            globals = args[1];
            if (!kr_obj_is_exact_type(globals, &kr_type_dict)) {
                kr_raise_TypeError(nullptr);
            }
        }
        evaluate_relative_import(level, &mod_str, &mod_len, globals);
    }
    // Tested after relative names are resolved, since an empty name is valid when level is above
    // zero.
    if (mod_len == 0) {
        kr_raise_msg(&kr_type_ValueError, nullptr);
    }
    kr_obj_t top = KR_OBJ_NULL;
    kr_obj_t outer = KR_OBJ_NULL;
    size_t start = 0;
    // "a.b.c" is imported as "a", "a.b" and "a.b.c", each result serving as the parent of the
    // next. i reaches mod_len so that the last component, which has no dot after it, is handled
    // too.
    for (size_t i = 1; i <= mod_len; i++) {
        if (i == mod_len || mod_str[i] == '.') {
            qstr full = qstr_from_strn(mod_str, i);
            qstr component = qstr_from_strn(mod_str + start, i - start);
            outer = process_import_at_level(full, component, outer);
            if (top == KR_OBJ_NULL) {
                top = outer;
            }
            start = i + 1;
        }
    }
    // "import a.b" binds the top package a, while "from a.b import c" needs a.b itself.
    return fromlist == kr_const_none ? top : outer;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin___import___obj, 1, 5, kr_builtin___import___default);
