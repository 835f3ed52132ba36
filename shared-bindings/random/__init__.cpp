// The random module: argument conversion and every check and message of the
// draws. All checks come before the first draw, so a refused call leaves the
// generator as it was.
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/random/__init__.h"

namespace {

// The largest k of getrandbits: one draw.
constexpr kr_int_t RANDOM_MAX_BITS = 32;

// An integer too wide for the seed is cut to its low bits instead of raising, so 5 and 2**32 + 5
// start the same sequence.
kr_obj_t random_seed(kr_obj_t seed_in) {
    shared_modules_random_seed((kr_uint_t)kr_obj_get_int_truncated(seed_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

kr_obj_t random_getrandbits(kr_obj_t num_in) {
    kr_int_t n = kr_obj_get_int(num_in);
    // Tested in full width because the count is narrowed to uint8_t below, where 256 would become
    // 0. The exception carries no message.
    if (n > RANDOM_MAX_BITS || n < 0) {
        kr_raise_ValueError(nullptr);
    }
    // The generator takes 1 to 32 bits, so zero is answered here, and without a draw: the sequence
    // goes on as if the call had not been made.
    if (n == 0) {
        return KR_OBJ_NEW_SMALL_INT(0);
    }
    // The unsigned constructor matters at 32 bits, where 0xFFFFFFFF read as signed would come out
    // as -1.
    return kr_obj_new_int_from_uint(shared_modules_random_getrandbits((uint8_t)n));
}
KR_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

[[noreturn]] void raise_unreachable_stop() { kr_raise_ValueError(KR_ERROR_TEXT("stop not reachable from start")); }

// One argument is the stop, two are start and stop, three add the step. Each form is checked so
// that at least one value exists, which the draw at the end requires.
kr_obj_t random_randrange(size_t n_args, const kr_obj_t *args) {
    kr_int_t start = 0;
    // Read as the stop for now; when more arguments follow, this same value is moved to start.
    kr_int_t stop = kr_obj_get_int(args[0]);
    kr_int_t step = 1;
    if (n_args == 1) {
        if (stop <= 0) {
            raise_unreachable_stop();
        }
    } else {
        start = stop;
        stop = kr_obj_get_int(args[1]);
        if (n_args == 2) {
            // The step is 1 here, so start must lie below stop: randrange(5, 6) can only give 5,
            // and randrange(5, 5) is refused.
            if (start >= stop) {
                raise_unreachable_stop();
            }
        } else {
            step = kr_obj_get_int(args[2]);
            // Has to come before the count, which requires a step other than zero.
            if (step == 0) {
                kr_raise_ValueError_varg(KR_ERROR_TEXT("%q step cannot be zero"), KR_QSTR_randrange);
            }
            // A count of zero or less means that the step leads away from stop or that start
            // equals it. randrange(10, 0, -3) has the four values 10, 7, 4 and 1 and passes;
            // randrange(0, 10, -1) has none.
            if (shared_modules_random_range_count(start, stop, step) <= 0) {
                kr_raise_ValueError(KR_ERROR_TEXT("invalid step"));
            }
        }
    }
    return kr_obj_new_int(shared_modules_random_randrange(start, stop, step));
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

kr_obj_t random_randint(kr_obj_t a_in, kr_obj_t b_in) {
    kr_int_t a = kr_obj_get_int(a_in);
    kr_int_t b = kr_obj_get_int(b_in);
    // Both ends belong to the range, so equal bounds are allowed and give that one value.
    if (a > b) {
        kr_raise_ValueError(nullptr);
    }
    return kr_obj_new_int(shared_modules_random_randint(a, b));
}
KR_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

kr_obj_t random_choice(kr_obj_t seq) {
    // Works on whatever has a length and can be indexed, not just lists and tuples.
    kr_int_t len = kr_obj_get_int(kr_obj_len(seq));
    if (len == 0) {
        kr_raise_IndexError(KR_ERROR_TEXT("empty sequence"));
    }
    // The length is at least 1 here, so the draw has a value to choose, from 0 to len - 1.
    kr_int_t i = shared_modules_random_randrange(0, len, 1);
    // KR_OBJ_MARKER in the value's place asks for a read of the item rather than a store or a
    // delete.
    return kr_obj_subscr(seq, KR_OBJ_NEW_SMALL_INT(i), KR_OBJ_MARKER);
}
KR_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

kr_obj_t random_random(void) { return kr_obj_new_float(shared_modules_random_random()); }
KR_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

// The bounds may come in either order, so they are not compared. With a = 10, b = 4 and a draw of
// 0.5 the result is (4 - 10) * 0.5 + 10 = 7.
kr_obj_t random_uniform(kr_obj_t a_in, kr_obj_t b_in) {
    kr_float_t a = kr_obj_get_float(a_in);
    kr_float_t b = kr_obj_get_float(b_in);
    return kr_obj_new_float(shared_modules_random_uniform(a, b));
}
KR_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

const kr_rom_map_elem_t kr_module_random_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_random)},
    {KR_ROM_QSTR(KR_QSTR_seed), KR_ROM_PTR(&random_seed_obj)},
    {KR_ROM_QSTR(KR_QSTR_getrandbits), KR_ROM_PTR(&random_getrandbits_obj)},
    {KR_ROM_QSTR(KR_QSTR_randrange), KR_ROM_PTR(&random_randrange_obj)},
    {KR_ROM_QSTR(KR_QSTR_randint), KR_ROM_PTR(&random_randint_obj)},
    {KR_ROM_QSTR(KR_QSTR_choice), KR_ROM_PTR(&random_choice_obj)},
    {KR_ROM_QSTR(KR_QSTR_random), KR_ROM_PTR(&random_random_obj)},
    {KR_ROM_QSTR(KR_QSTR_uniform), KR_ROM_PTR(&random_uniform_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_random_globals, kr_module_random_globals_table);

}  // namespace

extern const kr_obj_module_t random_module;
constinit const kr_obj_module_t random_module = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_random_globals};
KR_REGISTER_MODULE(KR_QSTR_random, random_module);
