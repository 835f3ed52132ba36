// help(): the greeting, the list of built-in modules in columns, or the
// attributes of any object, all printed on sys.stdout.
#include "py/builtin.h"

#include "py/krprint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// The release named in the greeting, and the module list's layout.
constexpr const char *FERROLITE_RELEASE = "1.0.0";
constexpr size_t HELP_COLUMNS = 4;
constexpr size_t HELP_COLUMN_WIDTH = 18;

// Walks the whole allocation because filled slots may have gaps between them.
void kr_help_add_from_map(kr_obj_t list, const kr_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (kr_map_slot_is_filled(map, i)) {
            kr_obj_list_append(list, map->table[i].key);
        }
    }
}

void kr_help_print_modules() {
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    kr_help_add_from_map(list, &kr_builtin_module_map);
    kr_help_add_from_map(list, &kr_builtin_extensible_module_map);
    // Both maps are merged before the sort, so built-in and extensible names come out interleaved
    // in one order.
    kr_obj_t sort[2];
    kr_load_method(list, KR_QSTR_sort, sort);
    kr_call_method_n_kw(0, 0, sort);

    size_t n;
    kr_obj_t *names;
    kr_obj_get_array(list, &n, &names);
    // Rounds up, so 9 names need 3 rows; an empty list gives no rows and just the closing line.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t r = 0; r < rows; r++) {
        // Names run down the columns, so neighbours in a row are rows apart: with 9 names in 3
        // rows, the first row prints 0, 3 and 6.
        for (size_t j = r; j < n; j += rows) {
            size_t len;
            const char *name = kr_obj_str_get_data(names[j], &len);
            kr_print_strn(&kr_sys_stdout_print, name, len, 0, 0, 0);
            // The last name of a row gets no padding, which avoids trailing spaces.
            if (j + rows < n) {
                // Pad to the next column; a name as wide as a column or wider
                // pushes its neighbour to the following multiple.
                long gap = (long)HELP_COLUMN_WIDTH - (long)len;
                // A 5-letter name gets 13 spaces. One of 20 letters starts at -2 and gets 16, so
                // the next name begins at 36. The arithmetic is signed because len can exceed the
                // width.
                while (gap < 1) {
                    gap += HELP_COLUMN_WIDTH;
                }
                // An empty string padded to width gap prints just the spaces.
                kr_print_strn(&kr_sys_stdout_print, "", 0, 0, ' ', (int)gap);
            }
        }
        kr_print_str(&kr_sys_stdout_print, "\n");
    }
    kr_printf(&kr_sys_stdout_print, "%S", KR_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

void kr_help_print_info_about_object(kr_obj_t name, kr_obj_t value) {
    kr_print_str(&kr_sys_stdout_print, "  ");
    kr_obj_print_helper(&kr_sys_stdout_print, name, PRINT_STR);
    kr_print_str(&kr_sys_stdout_print, " -- ");
    kr_obj_print_helper(&kr_sys_stdout_print, value, PRINT_STR);
    kr_print_str(&kr_sys_stdout_print, "\n");
}

void kr_help_print_obj(kr_obj_t obj) {
    const kr_obj_type_t *type = kr_obj_get_type(obj);
    kr_printf(&kr_sys_stdout_print, "%S", KR_ERROR_TEXT("object "));
    kr_obj_print_helper(&kr_sys_stdout_print, obj, PRINT_STR);
    kr_cprintf(&kr_sys_stdout_print, KR_ERROR_TEXT(" is of type %q\n"), (qstr)type->name);

    const kr_map_t *map = nullptr;
    if (type == &kr_type_module) {
        // A module keeps its attributes in its globals rather than in a type's locals_dict.
        map = &((kr_obj_module_t *)KR_OBJ_TO_PTR(obj))->globals->map;
    } else {
        // A class lists its own methods, anything else those of its type.
        const kr_obj_type_t *listed = type == &kr_type_type ? (const kr_obj_type_t *)KR_OBJ_TO_PTR(obj) : type;
        // Only this type's own table is read, so inherited attributes are not listed. A type
        // without the slot leaves map null, and the output ends after the header line.
        if (KR_OBJ_TYPE_HAS_SLOT(listed, locals_dict)) {
            map = &KR_OBJ_TYPE_GET_SLOT(listed, locals_dict)->map;
        }
    }
    if (map == nullptr) {
        return;
    }
    for (size_t i = 0; i < map->alloc; i++) {
        if (kr_map_slot_is_filled(map, i)) {
            kr_help_print_info_about_object(map->table[i].key, map->table[i].value);
        }
    }
}

kr_obj_t kr_builtin_help(size_t n_args, const kr_obj_t *args) {
    if (n_args == 0) {
        kr_cprintf(&kr_sys_stdout_print,
                   KR_ERROR_TEXT("Welcome to Tindrel Ferrolite %s!\n\nVisit https://ferrolite.tindrel.org for more "
                                 "information.\n\nTo list built-in modules type `help(\"modules\")`.\n"),
                   FERROLITE_RELEASE);
    } else if (args[0] == KR_OBJ_NEW_QSTR(KR_QSTR_modules)) {
        // The test compares object values, not text, so the argument has to be the interned string
        // object itself.
        kr_help_print_modules();
    } else {
        kr_help_print_obj(args[0]);
    }
    return kr_const_none;
}

}  // namespace

// The limit of one argument is what lets the function read args[0] after testing only for zero.
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_help_obj, 0, 1, kr_builtin_help);
