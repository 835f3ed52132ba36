// Hash objects when the library refuses an operation: update and digest raise
// OSError carrying the library's status instead of returning a wrong digest.
#include <psa/crypto.h>

#include "runtime_fixture.h"
#include "shared-bindings/hashlib/Hash.h"

namespace {

// The tests run small callbacks under rt::catch_exc, which gives back the raised exception, or
// KR_OBJ_NULL when the callback returns normally. A callback makes its own hash object, calls a
// method on it through call_method and stores the result through ctx. One test feeds in objects
// with no operation set up; the other makes a working one through the hashlib module's new, as a
// control.
class Hashlib : public rt::Env {};

// An object whose operation was never set up: the library answers every
// update and clone with a bad-state status.
kr_obj_t inactive_hash(void) {
    hashlib_hash_obj_t *self = kr_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    self->hash_alg = PSA_ALG_SHA_256;
    return KR_OBJ_FROM_PTR(self);
}

// The load fills the first two entries of dest, so the one argument goes in dest[2]. n_args must
// be 0 or 1, as there is no room for more.
kr_obj_t call_method(kr_obj_t obj, qstr name, size_t n_args, const kr_obj_t *args) {
    kr_obj_t dest[3];
    kr_load_method(obj, name, dest);
    if (n_args == 1) {
        dest[2] = args[0];
    }
    return kr_call_method_n_kw(n_args, 0, dest);
}

void update_inactive(void *ctx) {
    kr_obj_t data = kr_obj_new_bytes((const uint8_t *)"abc", 3);
    *(kr_obj_t *)ctx = call_method(inactive_hash(), KR_QSTR_update, 1, &data);
}

void digest_inactive(void *ctx) { *(kr_obj_t *)ctx = call_method(inactive_hash(), KR_QSTR_digest, 0, nullptr); }

TEST_F(Hashlib, RefusedOperationsRaiseWithTheLibraryStatus) {
    // An uninitialised library may also answer with a bad-state status, so without this the test
    // could pass for the wrong reason.
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    for (auto f : {update_inactive, digest_inactive}) {
        kr_obj_t result = KR_OBJ_NULL;
        kr_obj_t exc = rt::catch_exc(f, &result);
        ASSERT_NE(exc, KR_OBJ_NULL) << "returned instead of raising";
        EXPECT_EQ(rt::type_of(exc), &kr_type_OSError);
        kr_obj_tuple_t *args = rt::args_of(exc);
        ASSERT_EQ(args->len, 1u);
        // A small integer is held in the object word itself, so comparing the words compares the
        // values.
        EXPECT_EQ(args->items[0], KR_OBJ_NEW_SMALL_INT(PSA_ERROR_BAD_STATE));
    }
}

void digest_of_abc(void *ctx) {
    kr_obj_t data = kr_obj_new_bytes((const uint8_t *)"abc", 3);
    kr_obj_t args[2] = {KR_OBJ_NEW_QSTR(KR_QSTR_sha1), data};
    kr_obj_t hashlib = kr_import_name(KR_QSTR_hashlib, kr_const_none, KR_OBJ_NEW_SMALL_INT(0));
    kr_obj_t h = kr_call_function_n_kw(kr_load_attr(hashlib, KR_QSTR_new), 2, 0, args);
    *(kr_obj_t *)ctx = call_method(h, KR_QSTR_digest, 0, nullptr);
}

TEST_F(Hashlib, SetUpObjectStillDigests) {
    kr_obj_t digest = KR_OBJ_NULL;
    ASSERT_EQ(rt::catch_exc(digest_of_abc, &digest), KR_OBJ_NULL);
    // The explicit length makes the expected string exactly 20 raw bytes, 16 + 4, without relying
    // on a terminator.
    EXPECT_EQ(rt::str_text(digest), std::string("\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e\x25\x71\x78\x50\xc2\x6c"
                                                "\x9c\xd0\xd8\x9d", 20));
}

}  // namespace
