// Frame set-up: turns a call of a bytecode function into a frame ready to run
// (parameters, defaults, *args, **kwargs, cells) and raises every argument
// error of a Python-level call. The prelude codec itself lives in bc.cpp.
#include "py/bc.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vm.h"

void fun_pos_args_mismatch(kr_obj_fun_bc_t *f, size_t expected, size_t given) {
    (void)f;
    kr_raise_TypeError_varg(KR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            (int)expected, (int)given);
}

// The entry of interned name [name] in the keyword-defaults dict [map]: its
// keys are the interned names the compiler wrote, so identity is equality.
static kr_map_elem_t *kw_default(kr_map_t *map, kr_obj_t name) {
    if (!map->all_keys_are_qstrs) {
        return kr_map_lookup(map, name, KR_MAP_LOOKUP);
    }
    for (size_t i = 0; i < map->alloc; i++) {
        if (map->table[i].key == name) {
            return &map->table[i];
        }
    }
    return nullptr;
}

// Binds one keyword pair: to the parameter of that name, else into **kwargs.
static void bind_keyword(kr_obj_t *fastn, const qstr_short_t *qstr_table, const uint8_t *arg_names,
                         size_t n_names, kr_obj_t dict, kr_obj_t key, kr_obj_t value) {
    const uint8_t *p = arg_names;
    for (size_t j = 0; j < n_names; j++) {
        // Keyword names are interned-string objects, so identity is equality.
        if (KR_OBJ_NEW_QSTR(qstr_table[kr_decode_uint(&p)]) == key) {
            if (fastn[-(ptrdiff_t)j] != KR_OBJ_NULL) {
                goto multiple_values;
            }
            fastn[-(ptrdiff_t)j] = value;
            return;
        }
    }
    if (dict == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unexpected keyword argument '%q'"), KR_OBJ_QSTR_VALUE(key));
    } else {
        kr_map_elem_t *elem = kr_map_lookup(kr_obj_dict_get_map(dict), key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (elem->value != KR_OBJ_NULL) {
            goto multiple_values;
        }
        elem->value = value;
        return;
    }
multiple_values:
    kr_raise_TypeError_varg(KR_ERROR_TEXT("function got multiple values for argument '%q'"),
                            KR_OBJ_QSTR_VALUE(key));
}

void kr_setup_code_state(kr_code_state_t *code_state, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_bc_signature_t sig;
    const uint8_t *after_sig = kr_bc_decode_signature_memo(code_state->fun_bc->bytecode, &sig);
    kr_setup_code_state_sig(code_state, &sig, after_sig, n_args, n_kw, args);
}

void kr_setup_code_state_sig(kr_code_state_t *code_state, const kr_bc_signature_t *sig, const uint8_t *after_sig,
                             size_t n_args, size_t n_kw, const kr_obj_t *args) {
    if (kr_setup_code_state_simple(code_state, sig, after_sig, 0, nullptr, n_args, n_kw, args)) {
        return;
    }
    kr_obj_fun_bc_t *self = code_state->fun_bc;
    // Only the parts of the prelude that every call needs; the parameter names
    // are found only when keywords are bound.
    size_t n_info, n_cell;
    const uint8_t *code_info = kr_bc_decode_size(after_sig, &n_info, &n_cell);
    const uint8_t *cells = code_info + n_info;
    const size_t n_pos = sig->n_pos_args;
    const size_t n_kwonly = sig->n_kwonly_args;
    const size_t n_def = sig->n_def_pos_args;
    const uint32_t flags = sig->scope_flags;
    const qstr_short_t *qstr_table = self->context->constants.qstr_table;

    code_state->ip = self->bytecode;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    code_state->caller = 0;
    const size_t n_state = code_state->n_state;
    // The positional values that parameters take are stored at once, the rest
    // of the frame cleared, before anything is allocated (the collector scans
    // the frame).
    const size_t n_bound = n_args < n_pos ? n_args : n_pos;
    kr_code_state_clear(code_state->state, n_state > n_bound ? n_state - n_bound : 0);
    kr_obj_t *fastn = &code_state->state[n_state - 1];
    for (size_t i = 0; i < n_bound; i++) {
        fastn[-(ptrdiff_t)i] = args[i];
    }
    // The keyword pairs follow every positional argument given.
    const kr_obj_t *kw_args = args + n_args;
    // Local number of the next of the *args and **kwargs slots.
    size_t var_pos_kw_args = n_pos + n_kwonly;

    if (n_args > n_pos) {
        if (!(flags & SCOPE_FLAG_STAR_PARAM)) {
            fun_pos_args_mismatch(self, n_pos, n_args);
        }
        fastn[-(ptrdiff_t)var_pos_kw_args++] = kr_obj_new_tuple(n_args - n_pos, args + n_pos);
    } else {
        if (flags & SCOPE_FLAG_STAR_PARAM) {
            fastn[-(ptrdiff_t)var_pos_kw_args++] = kr_const_empty_tuple;
        }
        if (n_kw == 0 && !(flags & SCOPE_FLAG_KW_DEFAULTS)) {
            if (n_args < n_pos - n_def) {
                fun_pos_args_mismatch(self, n_pos - n_def, n_args);
            }
            for (size_t i = n_args; i < n_pos; i++) {
                fastn[-(ptrdiff_t)i] = self->extra_args[i - (n_pos - n_def)];
            }
        }
    }

    if (n_kw > 0 || (flags & SCOPE_FLAG_KW_DEFAULTS)) {
        const uint8_t *arg_names = kr_decode_uint_skip(code_info);  // past the scope's name
        kr_obj_t dict = KR_OBJ_NULL;
        if (flags & SCOPE_FLAG_DBL_STAR_PARAM) {
            dict = kr_obj_new_dict(n_kw);
            fastn[-(ptrdiff_t)var_pos_kw_args] = dict;
        }
        for (size_t i = 0; i < n_kw; i++) {
            bind_keyword(fastn, qstr_table, arg_names, n_pos + n_kwonly, dict, kw_args[2 * i],
                         kw_args[2 * i + 1]);
        }
        // Positional defaults fill what neither positions nor keywords bound.
        for (size_t i = 0; i < n_def; i++) {
            size_t local = n_pos - 1 - i;
            if (fastn[-(ptrdiff_t)local] == KR_OBJ_NULL) {
                fastn[-(ptrdiff_t)local] = self->extra_args[n_def - 1 - i];
            }
        }
        for (size_t i = n_pos - n_def; i-- > 0;) {
            if (fastn[-(ptrdiff_t)i] == KR_OBJ_NULL) {
                kr_raise_TypeError_varg(KR_ERROR_TEXT("function missing required positional argument #%d"),
                                        (int)i);
            }
        }
        // The keyword-only parameters' names follow the positional ones'.
        const uint8_t *kwonly_names = nullptr;
        for (size_t i = 0; i < n_kwonly; i++) {
            size_t local = n_pos + i;
            if (fastn[-(ptrdiff_t)local] != KR_OBJ_NULL) {
                continue;
            }
            if (kwonly_names == nullptr) {
                kwonly_names = arg_names;
                for (size_t j = 0; j < n_pos; j++) {
                    kwonly_names = kr_decode_uint_skip(kwonly_names);
                }
            }
            const uint8_t *p = kwonly_names;
            for (size_t j = 0; j < i; j++) {
                p = kr_decode_uint_skip(p);
            }
            kr_obj_t name = KR_OBJ_NEW_QSTR(qstr_table[kr_decode_uint_value(p)]);
            kr_map_elem_t *elem = nullptr;
            if (flags & SCOPE_FLAG_KW_DEFAULTS) {
                elem = kw_default(kr_obj_dict_get_map(self->extra_args[n_def]), name);
            }
            if (elem == nullptr) {
                kr_raise_TypeError_varg(KR_ERROR_TEXT("function missing required keyword argument '%q'"),
                                        KR_OBJ_QSTR_VALUE(name));
            }
            fastn[-(ptrdiff_t)local] = elem->value;
        }
    } else {
        if (n_kwonly > 0) {
            kr_raise_TypeError(KR_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & SCOPE_FLAG_DBL_STAR_PARAM) {
            fastn[-(ptrdiff_t)var_pos_kw_args] = kr_obj_new_dict(0);
        }
    }

    kr_setup_cells(fastn, cells, n_cell);
    code_state->ip = cells + n_cell;
}
