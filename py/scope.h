// Scopes and their identifier records: one scope per module body, class body,
// function, lambda and comprehension, and the analysis that classifies every
// name (global, local, cell, free) and numbers the frame slots. The compiler
// fills the records; the emitter reads the kinds, slots and counts.
#pragma once

#include <cstdint>

#include "py/emitglue.h"
#include "py/parse.h"
#include "py/qstr.h"

typedef enum : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;  // frame slot of locals, cells, free variables and parameters
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;  // null only for the module scope
    scope_t *next;    // next scope of the compiler's list
    kr_parse_node_t pn;
    kr_raw_code_t *raw_code;
    uint16_t simple_name;  // interned-string number
    uint16_t scope_flags;  // SCOPE_FLAG_* (py/bc.h)
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;      // deepest operand stack
    uint16_t exc_stack_size;  // deepest nesting of exception handlers
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// Kinds from SCOPE_LAMBDA up compile to function-like code (fast locals).
static inline bool scope_kind_is_function_like(scope_kind_t kind) { return kind >= SCOPE_LAMBDA; }
static inline bool scope_kind_is_comprehension(scope_kind_t kind) {
    return kind >= SCOPE_LIST_COMP && kind <= SCOPE_GEN_EXPR;
}

// Capacity of a new identifier table and the step it grows by when full.
#define SCOPE_ID_INFO_ALLOC_INIT (4)
#define SCOPE_ID_INFO_ALLOC_STEP (6)

// A zero-filled scope of [kind] for node [pn] with [emit_options], a fresh
// (empty) raw code and an identifier table for 4 records. Functions and
// classes take their name from child 0 of [pn] (a structure node); the other
// kinds a fixed name ("<module>", "<lambda>", ...). Not linked into any list.
// MemoryError.
scope_t *scope_new(scope_kind_t kind, kr_parse_node_t pn, kr_uint_t emit_options);
// Releases the identifier table and the record; the raw code stays.
void scope_free(scope_t *scope);
// The record of [qst] by linear search in table order, or null.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The existing record of [qst] unchanged, or a new one appended with [kind]
// (flags 0, slot 0). RuntimeError "too many names" past 65535 records;
// MemoryError.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind);
// The module scope's record of [qst] (following parent links out), or null;
// never adds one.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Turns the implicit global [id] of [scope] into a free variable when the
// nearest enclosing scope (below the module) that mentions the name holds it
// as a local, cell or free variable; marks the path out to that scope.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// From [scope]'s parent outward: new or undecided records of [qst] become
// free, and the binding scope's local becomes a cell.
void scope_close_over_in_parents(scope_t *scope, qstr qst);
// Visits the free variables of [inner] in the order a closure passes its
// cells: [outer]'s cell and free records in table order, each with every free
// record of [inner] of the same name; calls f(ctx, outer record, inner record).
void scope_for_each_closed_over(scope_t *outer, scope_t *inner, void (*f)(void *ctx, id_info_t *, id_info_t *),
                                void *ctx);
// Numbers [scope]'s slots once every scope's scope pass is done: free
// variables first (in the parent's table order, and counted as leading
// positional arguments), then parameters and locals, then cells. Function-like
// scopes turn their implicit globals into explicit ones. False (nothing
// changed beyond what was numbered) when the frame would need more than 65535
// slots.
bool scope_compute_things(scope_t *scope);
