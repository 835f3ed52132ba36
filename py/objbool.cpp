// bool: the type of the immediate words False and True. Its arithmetic is that
// of the integers 0 and 1, handed back to operator dispatch.
#include "py/obj.h"

#include "py/krprint.h"
#include "py/runtime.h"

// Every word other than False counts as true here.
static inline kr_obj_t bool_as_int(kr_obj_t o) { return KR_OBJ_NEW_SMALL_INT(o != kr_const_false); }

static void bool_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    bool value = self_in != kr_const_false;
    if (kind == PRINT_JSON) {
        kr_print_str(print, value ? "true" : "false");
    } else {
        kr_print_str(print, value ? "True" : "False");
    }
}

static kr_obj_t bool_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return kr_const_false;
    }
    return kr_obj_new_bool(kr_obj_is_true(args[0]));
}

static kr_obj_t bool_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    if (op == KR_UNARY_OP_LEN) {
        return KR_OBJ_NULL;
    }
    return kr_unary_op(op, bool_as_int(o_in));
}

// The result is the integer operation's, never turned back into a bool.
static kr_obj_t bool_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    return kr_binary_op(op, bool_as_int(lhs_in), rhs_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_bool, KR_QSTR_bool, KR_TF_EQ_FOREIGN | KR_TF_JSON_PRINT,
                         KR_SLOT(make_new, bool_make_new), KR_SLOT(print, bool_print),
                         KR_SLOT(unary_op, bool_unary_op), KR_SLOT(binary_op, bool_binary_op));
