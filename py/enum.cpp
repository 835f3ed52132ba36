// Native enumerations: member lookup by value, argument check, printing.
#include "py/enum.h"

#include "py/argcheck.h"
#include "py/krprint.h"

kr_obj_t fl_enum_find(const kr_obj_type_t *type, int value) {
    const kr_obj_dict_t *locals = KR_OBJ_TYPE_GET_SLOT(type, locals_dict);
    const kr_map_t *map = &locals->map;
    // The table is constant and ordered: slots are walked in their order, and
    // every filled one holds a member.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!kr_map_slot_is_filled(map, i)) {
            continue;
        }
        const fl_enum_obj_t *member = KR_OBJ_TO_PTR(map->table[i].value);
        if (member->value == value) {
            return map->table[i].value;
        }
    }
    return kr_const_none;
}

int fl_enum_value(const kr_obj_type_t *type, kr_obj_t obj, qstr arg_name) {
    kr_arg_validate_type(obj, type, arg_name);
    const fl_enum_obj_t *member = KR_OBJ_TO_PTR(obj);
    return member->value;
}

void fl_enum_obj_print_helper(uint16_t module, const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    const fl_enum_obj_t *member = KR_OBJ_TO_PTR(self_in);
    kr_printf(print, "%q.%q.%q", (qstr)module, (qstr)member->base.type->name, (qstr)(uint16_t)member->name);
}
