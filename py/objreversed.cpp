// reversed(seq): seq.__reversed__() when it has one, else the items of seq by
// subscription from the last index down to 0 (the length is read once).
#include "py/objiterators.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// cur_index of a str walked by its bytes (below): the bit is set, the rest
// is the byte offset where the next character to produce ends.
constexpr kr_uint_t TEXT_WALK = kr_uint_t{1} << 31;

struct kr_obj_reversed_t {
    kr_obj_base_t base;
    kr_obj_t seq;
    kr_uint_t cur_index;  // items still to produce; the next is at cur_index - 1
};

// True for a str (interned or a record of exactly str), a list or a tuple:
// their types define no __reversed__, so the lookup is skipped.
bool has_no_reversed(kr_obj_t seq) {
    return kr_obj_is_qstr(seq) || kr_obj_is_exact_type(seq, &kr_type_str) ||
           kr_obj_is_exact_type(seq, &kr_type_list) || kr_obj_is_exact_type(seq, &kr_type_tuple);
}

kr_obj_t reversed_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    kr_obj_t seq = args[0];
    if (!has_no_reversed(seq)) {
        kr_obj_t dest[2];
        kr_load_method_maybe(seq, KR_QSTR___reversed__, dest);
        if (dest[0] != KR_OBJ_NULL) {
            return kr_call_method_n_kw(0, 0, dest);
        }
    }
    kr_obj_reversed_t *o = (kr_obj_reversed_t *)kr_obj_malloc_helper(sizeof(kr_obj_reversed_t), type);
    o->seq = seq;
    if (kr_obj_is_qstr(seq) || kr_obj_is_exact_type(seq, &kr_type_str)) {
        // A str's characters, last first, are found by walking its bytes back
        // from the end: the same texts its subscription gives, without
        // converting each index. (Its bytes never change.)
        size_t len;
        kr_obj_str_get_data_no_check(seq, &len);
        if (len < TEXT_WALK) {
            o->cur_index = TEXT_WALK | (kr_uint_t)len;
            return KR_OBJ_FROM_PTR(o);
        }
    }
    o->cur_index = (kr_uint_t)kr_obj_get_int(kr_obj_len(seq));
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t reversed_iternext(kr_obj_t self_in) {
    kr_obj_reversed_t *self = KR_OBJ_TO_PTR(self_in);
    if (self->cur_index & TEXT_WALK) {
        size_t end = self->cur_index & ~TEXT_WALK;
        if (end == 0) {
            return KR_OBJ_NULL;
        }
        size_t len;
        const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self->seq, &len);
        size_t start = end - 1;
        while (start > 0 && utf8_is_cont(data[start])) {
            start--;
        }
        self->cur_index = TEXT_WALK | (kr_uint_t)start;
        return kr_obj_str_char(data + start, end - start);
    }
    if (self->cur_index == 0) {
        return KR_OBJ_NULL;
    }
    self->cur_index -= 1;
    return kr_obj_subscr(self->seq, KR_OBJ_NEW_SMALL_INT((kr_int_t)self->cur_index), KR_OBJ_MARKER);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_reversed, KR_QSTR_reversed, KR_TF_ITER_NEXT, KR_SLOT(make_new, reversed_make_new),
                         KR_SLOT_ITERNEXT(reversed_iternext));
