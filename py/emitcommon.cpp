// The compilation's module tables: interned strings and constants indexed in
// order of first use, the current scope's child table, their copy into the
// module context, and the routing of name operations by identifier kind.

#include "py/emitcommon.h"

#include <cassert>
#include <cmath>

#include "py/emitbc.h"
#include "py/objlist.h"
#include "py/runtime.h"

// --- tables ---------------------------------------------------------------------------------

void kr_emit_common_init(kr_emit_common_t *emit_common, qstr source_file) {
    kr_map_init(&emit_common->qstr_map, 1);
    // Room for one entry is enough to start with, because the source file name goes in before any
    // other string and so takes index 0.
    kr_map_elem_t *elem = kr_map_lookup(&emit_common->qstr_map, KR_OBJ_NEW_QSTR(source_file),
                                        KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = KR_OBJ_NEW_SMALL_INT(0);
    kr_obj_list_init(&emit_common->const_obj_list, 0);
}

// The count left by one pass sizes the table for the next, so a scope's passes must run in order.
void kr_emit_common_start_pass(kr_emit_common_t *emit_common, pass_kind_t pass) {
    emit_common->pass = pass;
    if (pass == KR_PASS_CODE_SIZE) {
        // The stack-size pass of the same scope counted the children.
        emit_common->children =
            emit_common->ct_cur_child == 0 ? nullptr : m_new0(kr_raw_code_t *, emit_common->ct_cur_child);
    }
    // Reset only now, since the allocation above reads the old count.
    emit_common->ct_cur_child = 0;
}

kr_uint_t kr_emit_common_use_qstr(kr_emit_common_t *emit_common, qstr qst) {
    kr_map_elem_t *elem = kr_map_lookup(&emit_common->qstr_map, KR_OBJ_NEW_QSTR(qst), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry that this lookup has just added. The new entry is already
    // counted in used, hence the minus one: after init used is 1, so the first new string makes it
    // 2 and gets index 1.
    if (elem->value == KR_OBJ_NULL) {
        elem->value = KR_OBJ_NEW_SMALL_INT((kr_int_t)emit_common->qstr_map.used - 1);
    }
    return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(elem->value);
}

bool strictly_equal(kr_obj_t a, kr_obj_t b) {
    if (a == b) {
        return true;
    }
    const kr_obj_type_t *type = kr_obj_get_type(a);
    // Values of different types can be equal under ==, as 1, 1.0 and True are; sharing one entry
    // would change the type a program sees.
    if (type != kr_obj_get_type(b)) {
        return false;
    }
    if (type == &kr_type_tuple) {
        kr_obj_tuple_t *ta = KR_OBJ_TO_PTR(a);
        kr_obj_tuple_t *tb = KR_OBJ_TO_PTR(b);
        if (ta->len != tb->len) {
            return false;
        }
        // Items are compared strictly too, because a plain == would merge (1,) with (1.0,).
        for (size_t i = 0; i < ta->len; ++i) {
            if (!strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (!kr_obj_equal(a, b)) {
        return false;
    }
    if (type == &kr_type_float) {
        kr_float_t fa = kr_obj_float_get(a);
        // Here a and b are already equal, so if one is zero both are, and only the sign bit can
        // tell them apart.
        if (fa == 0) {
            return std::signbit(fa) == std::signbit(kr_obj_float_get(b));
        }
    }
    return true;
}

kr_uint_t kr_emit_common_use_const_obj(kr_emit_common_t *emit_common, kr_obj_t obj) {
    kr_obj_list_t *list = &emit_common->const_obj_list;
    // A linear search, so each use costs time in proportion to the constants gathered; entries are
    // only appended, so an index once returned stays valid.
    for (size_t i = 0; i < list->len; ++i) {
        if (strictly_equal(list->items[i], obj)) {
            return (kr_uint_t)i;
        }
    }
    kr_obj_list_append(KR_OBJ_FROM_PTR(list), obj);
    return (kr_uint_t)(list->len - 1);
}

kr_uint_t kr_emit_common_alloc_const_child(kr_emit_common_t *emit_common, kr_raw_code_t *rc) {
    // Earlier passes only count. The emit pass writes into the table sized from the stack-size
    // pass, so it must not ask for more children than that pass did.
    if (emit_common->pass == KR_PASS_EMIT) {
        emit_common->children[emit_common->ct_cur_child] = rc;
    }
    return emit_common->ct_cur_child++;
}

// --- module context -------------------------------------------------------------------------

void kr_module_context_alloc_tables(kr_module_context_t *context, size_t n_qstr, size_t n_obj) {
    // The qstr table is padded to whole words so that the object table is aligned.
    size_t qstr_bytes = (n_qstr * sizeof(qstr_short_t) + sizeof(kr_obj_t) - 1) & ~(sizeof(kr_obj_t) - 1);
    // With 4-byte object words, three strings take 6 bytes, padded to 8, and the objects start at
    // offset 8.
    uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + n_obj * sizeof(kr_obj_t));
    context->constants.qstr_table = (qstr_short_t *)block;
    // This points inside the block, and the collector follows only pointers to an allocation's
    // start, so qstr_table is what keeps both tables alive.
    context->constants.obj_table = (kr_obj_t *)(block + qstr_bytes);
}

void kr_emit_common_populate_module_context(kr_emit_common_t *emit_common, qstr source_file,
                                            kr_module_context_t *context) {
    (void)source_file;  // fixed as entry 0 when the compilation started
    kr_map_t *map = &emit_common->qstr_map;
    kr_obj_list_t *list = &emit_common->const_obj_list;
    kr_module_context_alloc_tables(context, map->used, list->len);
    for (size_t i = 0; i < map->alloc; ++i) {
        if (kr_map_slot_is_filled(map, i)) {
            qstr q = KR_OBJ_QSTR_VALUE(map->table[i].key);
            // The table holds 16-bit numbers; a larger one must not be cut short.
            if (q > UINT16_MAX) {
                kr_raise_RuntimeError(KR_ERROR_TEXT("too many interned strings"));
            }
            // The map is walked in slot order, not index order, so each string is placed by its
            // stored index. Indexes run from 0 to used - 1 without gaps, which fills the whole
            // table.
            context->constants.qstr_table[KR_OBJ_SMALL_INT_VALUE(map->table[i].value)] = (qstr_short_t)q;
        }
    }
    for (size_t i = 0; i < list->len; ++i) {
        context->constants.obj_table[i] = list->items[i];
    }
}

// --- identifiers ----------------------------------------------------------------------------

id_info_t *kr_emit_common_get_id_for_load(scope_t *scope, qstr qst) {
    // Reading alone does not make a name local; a later store in the same function can still turn
    // this record into a local.
    return scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
}

id_info_t *kr_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // Only an undecided name changes kind; explicit globals, cells and free names stay as they
    // are. In a function that reads x and then assigns it, x becomes local, and the later passes
    // treat the earlier read as local too.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = (scope->kind == SCOPE_MODULE || scope->kind == SCOPE_CLASS) ? ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED
                                                                               : ID_INFO_KIND_LOCAL;
    }
    return id;
}

void kr_emit_common_id_op(emit_t *emit, const kr_emit_method_table_id_ops_t *id_ops_table, scope_t *scope,
                          qstr qst) {
    // Nothing is added here: the scope pass must already have recorded the name, and its final
    // kind applies to every use in the scope.
    id_info_t *id = scope_find(scope, qst);
    assert(id != nullptr);
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            id_ops_table->global(emit, qst, KR_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            id_ops_table->global(emit, qst, KR_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            id_ops_table->local(emit, qst, id->local_num, KR_EMIT_IDOP_LOCAL_FAST);
            break;
        default:
            assert(id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE);
            id_ops_table->local(emit, qst, id->local_num, KR_EMIT_IDOP_LOCAL_DEREF);
            break;
    }
}
