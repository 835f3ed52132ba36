// The tables one compilation gathers for its module (interned strings and
// constants, indexed in order of first use; the current scope's child raw
// codes), their copy into the module context, and the routing of name loads,
// stores and deletes by the name's kind in its scope.
#pragma once

#include <cstdint>

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/objmodule.h"
#include "py/scope.h"

typedef enum : uint8_t {
    KR_PASS_SCOPE = 1,
    KR_PASS_STACK_SIZE = 2,
    KR_PASS_CODE_SIZE = 3,
    KR_PASS_EMIT = 4,
} pass_kind_t;

struct kr_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;       // children given an index so far in this scope and pass
    kr_raw_code_t **children;    // this scope's child table (from KR_PASS_CODE_SIZE on)
    kr_map_t qstr_map;           // interned-string word -> small-int module index
    kr_obj_list_t const_obj_list;  // constants in index order
};

struct emit_t;

// Entry points of one kind of name operation: by local slot (mode 0 the slot,
// 1 through its cell) or by name (mode 0 by name, 1 as a global).
struct kr_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, kr_uint_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};

// Starts a compilation: the qstr map holds [source_file] at index 0, the
// constant list is empty. MemoryError.
void kr_emit_common_init(kr_emit_common_t *emit_common, qstr source_file);
// Starts a pass of a scope: at KR_PASS_CODE_SIZE the child table is allocated
// (zeroed) for the count the previous pass left, null for none; the count restarts at 0.
void kr_emit_common_start_pass(kr_emit_common_t *emit_common, pass_kind_t pass);
// Allocates [context]'s tables for every string and constant gathered and fills
// them at their indexes. Called once, after a compilation without errors. MemoryError.
void kr_emit_common_populate_module_context(kr_emit_common_t *emit_common, qstr source_file,
                                            kr_module_context_t *context);

// The module index of [qst], given on first use (the next free index).
kr_uint_t kr_emit_common_use_qstr(kr_emit_common_t *emit_common, qstr qst);
// The index of the first constant strictly equal to [obj], appending it when none is.
kr_uint_t kr_emit_common_use_const_obj(kr_emit_common_t *emit_common, kr_obj_t obj);
// The next child index of the scope; in KR_PASS_EMIT [rc] is stored there.
kr_uint_t kr_emit_common_alloc_const_child(kr_emit_common_t *emit_common, kr_raw_code_t *rc);

// The equality that decides constant sharing: same object; else same type and,
// for tuples, strictly equal items; else ==, with 0.0 and -0.0 kept apart.
bool strictly_equal(kr_obj_t a, kr_obj_t b);

// Allocates one heap block holding [n_qstr] 16-bit qstr numbers (rounded up to
// 4 bytes) then [n_obj] object words, and points [context]'s tables at it. MemoryError.
void kr_module_context_alloc_tables(kr_module_context_t *context, size_t n_qstr, size_t n_obj);

// In the scope pass: the record of a name read in [scope], added as an implicit global.
id_info_t *kr_emit_common_get_id_for_load(scope_t *scope, qstr qst);
// In the scope pass: the record of a name stored or deleted in [scope]; an
// implicit global becomes assigned (module, class) or local (other scopes).
id_info_t *kr_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// In the later passes: emits the operation of [id_ops_table] that the name's
// kind selects (by name, global, fast local, or through its cell).
void kr_emit_common_id_op(emit_t *emit, const kr_emit_method_table_id_ops_t *id_ops_table, scope_t *scope,
                          qstr qst);
