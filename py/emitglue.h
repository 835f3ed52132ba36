// Raw code: the compiled, not yet callable form of one scope (its function
// data and the raw codes of the functions it makes), and the making of
// function and closure objects from it each time a definition runs.
#pragma once

#include <cstdint>

#include "py/bc.h"
#include "py/obj.h"

struct kr_module_context_t;

enum : uint8_t {
    KR_CODE_UNUSED = 0,
    KR_CODE_RESERVED = 1,  // created with its scope, no code yet
    KR_CODE_BYTECODE = 2,  // function data assigned
    KR_CODE_NATIVE_PY = 3,
    KR_CODE_NATIVE_VIPER = 4,
    KR_CODE_NATIVE_ASM = 5,
};

struct kr_raw_code_t {
    uint8_t proto_fun_indicator[2];  // always 0 0: a raw code, not bare function data
    uint8_t kind;
    uint8_t is_generator : 1;  // copy of SCOPE_FLAG_GENERATOR
    uint8_t is_async : 1;      // copy of SCOPE_FLAG_ASYNC
    const uint8_t *fun_data;   // prelude and instructions
    kr_raw_code_t **children;  // child table, in the order of the instructions making them; null if none
};

// The compiled code a function is made from; always a kr_raw_code_t here.
typedef const void *kr_proto_fun_t;

// A new zeroed raw code of kind KR_CODE_RESERVED; raises MemoryError.
// (Header functions, so that the emitter does not pull in the function makers.)
static inline kr_raw_code_t *kr_emit_glue_new_raw_code(void) {
    kr_raw_code_t *rc = m_new0(kr_raw_code_t, 1);
    rc->kind = KR_CODE_RESERVED;
    return rc;
}

// Fills [rc] with its function data [code] and child table [children] (null
// when the scope makes no functions); the generator and async bits are taken
// from [scope_flags]. The raw code becomes KR_CODE_BYTECODE.
static inline void kr_emit_glue_assign_bytecode(kr_raw_code_t *rc, const uint8_t *code,
                                                kr_raw_code_t **children, uint16_t scope_flags) {
    rc->kind = KR_CODE_BYTECODE;
    // [code] may sit where freed function data was: remembered signatures end.
    kr_bc_signature_memo_invalidate();
    rc->is_generator = (scope_flags & SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

// A function object of the raw code [proto_fun] (kind KR_CODE_BYTECODE) in
// [context]: a plain bytecode function, or a coroutine function (async) or a
// generator function. [def_args] is null, or the pair {positional-defaults
// tuple or KR_OBJ_NULL, keyword-defaults dict or KR_OBJ_NULL}. MemoryError.
kr_obj_t kr_make_function_from_proto_fun(kr_proto_fun_t proto_fun, const kr_module_context_t *context,
                                         const kr_obj_t *def_args);
// A closure of the function of [proto_fun] over cells. The low 8 bits of
// [n_closed_over] count the cells; with bit 0x100 set, [args] starts with the
// defaults pair and the cells follow it, else [args] holds only the cells.
kr_obj_t kr_make_closure_from_proto_fun(kr_proto_fun_t proto_fun, const kr_module_context_t *context,
                                        kr_uint_t n_closed_over, const kr_obj_t *args);
#define KR_CLOSURE_HAS_DEFARGS (0x100)
