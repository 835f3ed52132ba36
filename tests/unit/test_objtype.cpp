// User classes from native code: classes made through type(name, bases, dict),
// the native part of subclass instances and its placeholder, the super-method
// load's refusals, and the emergency exception record between runs.
#include "runtime_fixture.h"

#include "py/objdict.h"
#include "py/objlist.h"

namespace {

using rt::catch_exc;
using rt::message_of;
using rt::type_of;

class ObjType : public rt::Env {};

// type(name, bases, namespace) with [n] (name, value) entries.
kr_obj_t make_class(qstr name, std::initializer_list<kr_obj_t> bases,
                    std::initializer_list<std::pair<qstr, kr_obj_t>> ns = {}) {
    kr_obj_t dict = kr_obj_new_dict(0);
    for (auto &kv : ns) {
        kr_obj_dict_store(dict, KR_OBJ_NEW_QSTR(kv.first), kv.second);
    }
    kr_obj_t args[3] = {KR_OBJ_NEW_QSTR(name), kr_obj_new_tuple(bases.size(), bases.begin()), dict};
    return kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_type_type), 3, 0, args);
}

kr_obj_t list_obj() { return KR_OBJ_FROM_PTR(&kr_type_list); }

TEST_F(ObjType, ClassRecordLayoutAndFlags) {
    kr_obj_t a = make_class(KR_QSTR_A, {});
    kr_obj_t b = make_class(KR_QSTR_B, {a, list_obj()});
    const kr_obj_type_t *ta = KR_OBJ_TO_PTR(a);
    const kr_obj_type_t *tb = KR_OBJ_TO_PTR(b);
    EXPECT_EQ(ta->base.type, &kr_type_type);
    EXPECT_EQ(ta->flags, KR_TF_USER_CLASS | KR_TF_OWN_NE | KR_TF_EQ_FOREIGN | KR_TF_EQ_IRREFLEXIVE | KR_TF_HAS_SUBCLASS);
    EXPECT_FALSE(KR_OBJ_TYPE_HAS_SLOT(ta, parent));  // no bases: no parent at all, not object
    // Fixed slot positions: make_new first, locals_dict tenth, then the parent.
    EXPECT_EQ(tb->slot_index_make_new, 1);
    EXPECT_EQ(tb->slot_index_buffer, 9);
    EXPECT_EQ(tb->slot_index_locals_dict, 10);
    EXPECT_EQ(tb->slot_index_parent, 11);
    EXPECT_TRUE(kr_obj_is_exact_type(KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(tb, parent)), &kr_type_tuple));
    const kr_obj_type_t *native = nullptr;
    EXPECT_EQ(instance_count_native_bases(tb, &native), 1);
    EXPECT_EQ(native, &kr_type_list);
}

TEST_F(ObjType, NativePartBeforeAndAfterConstruction) {
    kr_obj_t cls = make_class(KR_QSTR_A, {list_obj()});
    const kr_obj_type_t *native = nullptr;
    kr_obj_instance_t *raw = kr_obj_new_instance(KR_OBJ_TO_PTR(cls), &native);
    kr_obj_t inst = KR_OBJ_FROM_PTR(raw);
    EXPECT_EQ(native, &kr_type_list);
    // Before it is built, the cast hands out the placeholder and the check refuses it.
    kr_obj_t part = kr_obj_cast_to_native_base(inst, &kr_type_list);
    EXPECT_EQ(part, KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj));
    static kr_obj_t s_part;
    s_part = part;
    kr_obj_t exc = catch_exc([](void *) { kr_obj_assert_native_inited(s_part); });
    EXPECT_EQ(type_of(exc), &kr_type_NotImplementedError);
    EXPECT_EQ(message_of(exc), "Call super().__init__() before accessing native object.");
    // Native slots reached through the instance refuse the placeholder too.
    static kr_obj_t s_inst;
    s_inst = inst;
    exc = catch_exc([](void *) { kr_obj_subscr(s_inst, KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_MARKER); });
    EXPECT_EQ(type_of(exc), &kr_type_NotImplementedError);
    exc = catch_exc([](void *) { kr_getiter(s_inst, nullptr); });
    EXPECT_EQ(type_of(exc), &kr_type_NotImplementedError);
    kr_buffer_info_t info;
    EXPECT_FALSE(kr_get_buffer(inst, &info, KR_BUF_READ));

    // Calling the class builds the part from the call's arguments.
    kr_obj_t items = kr_obj_new_list(0, nullptr);
    kr_obj_list_append(items, KR_OBJ_NEW_SMALL_INT(7));
    kr_obj_t built = kr_call_function_n_kw(cls, 1, 0, &items);
    part = kr_obj_cast_to_native_base(built, &kr_type_list);
    ASSERT_TRUE(kr_obj_is_exact_type(part, &kr_type_list));
    EXPECT_NE(part, items);  // a new list made by list's own constructor
    EXPECT_EQ(kr_obj_len(built), KR_OBJ_NEW_SMALL_INT(1));

    // Objects of the native type itself and unrelated objects.
    EXPECT_EQ(kr_obj_cast_to_native_base(items, &kr_type_list), items);
    EXPECT_EQ(kr_obj_cast_to_native_base(KR_OBJ_NEW_SMALL_INT(1), &kr_type_list), KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_cast_to_native_base(kr_obj_new_dict(0), &kr_type_list), KR_OBJ_NULL);
}

// The lookup contract that every slot relies on: native slots answer with
// the marker before the native type's own table, members convert by kind, and
// bases are searched depth first.
TEST_F(ObjType, ClassLookupContract) {
    kr_obj_t fn = KR_OBJ_FROM_PTR(&kr_identity_obj);
    kr_obj_t cm = static_class_method_make_new(&kr_type_classmethod, 1, 0, &fn);
    kr_obj_t p = make_class(KR_QSTR_P, {}, {{KR_QSTR_x, KR_OBJ_NEW_SMALL_INT(1)}, {KR_QSTR_c, cm}, {KR_QSTR_f, fn}});
    kr_obj_t q = make_class(KR_QSTR_Q, {p});
    kr_obj_t r = make_class(KR_QSTR_R, {}, {{KR_QSTR_x, KR_OBJ_NEW_SMALL_INT(2)}});
    kr_obj_t s = make_class(KR_QSTR_S, {q, r, list_obj()});
    const kr_obj_type_t *ts = KR_OBJ_TO_PTR(s);
    kr_obj_t inst = kr_call_function_n_kw(s, 0, 0, nullptr);

    struct Case {
        qstr attr;
        size_t slot;
        bool is_type;
        kr_obj_t want0, want1;
    } cases[] = {
        {KR_QSTR_x, 0, false, KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NULL},             // P before R
        {KR_QSTR___len__, KR_CLASS_LOOKUP_SLOT(unary_op), false, KR_OBJ_MARKER, KR_OBJ_NULL},
        {KR_QSTR___len__, 0, false, KR_OBJ_NULL, KR_OBJ_NULL},                   // no selector: not found
        {KR_QSTR_f, 0, false, fn, KR_OBJ_NULL},                                  // native fun in a user class: unbound
        {KR_QSTR_c, 0, true, fn, s},                                             // classmethod bound to the class asked
        {KR_QSTR_c, 0, false, fn, s},                                            // ... or to the instance's class
    };
    for (const Case &c : cases) {
        kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
        class_lookup_data lookup = {c.is_type ? (kr_obj_instance_t *)KR_OBJ_TO_PTR(s) : (kr_obj_instance_t *)KR_OBJ_TO_PTR(inst),
                                    c.attr, c.slot, dest, c.is_type, false};
        kr_obj_class_lookup(&lookup, ts);
        EXPECT_EQ(dest[0], c.want0) << qstr_str(c.attr) << " slot " << c.slot;
        EXPECT_EQ(dest[1], c.want1) << qstr_str(c.attr) << " slot " << c.slot;
    }
}

// kr_load_super_method takes whatever the compiled code pushed: a value that
// is not a class, or an object not derived from it, is refused with TypeError
// rather than searched.
TEST_F(ObjType, SuperMethodLoadRefusesBadPairs) {
    static kr_obj_t s_a, s_b, s_obj;
    s_a = make_class(KR_QSTR_A, {}, {{KR_QSTR_f, KR_OBJ_NEW_SMALL_INT(1)}});
    s_b = make_class(KR_QSTR_B, {s_a});
    s_obj = kr_call_function_n_kw(s_b, 0, 0, nullptr);

    kr_obj_t exc = catch_exc([](void *) {
        kr_obj_t dest[3] = {KR_OBJ_NULL, KR_OBJ_NEW_SMALL_INT(5), s_obj};
        kr_load_super_method(KR_QSTR_f, dest);
    });
    EXPECT_EQ(type_of(exc), &kr_type_TypeError);
    EXPECT_EQ(message_of(exc), "first argument to super() must be type");

    exc = catch_exc([](void *) {
        kr_obj_t dest[3] = {KR_OBJ_NULL, s_b, KR_OBJ_NEW_SMALL_INT(3)};
        kr_load_super_method(KR_QSTR_f, dest);
    });
    EXPECT_EQ(type_of(exc), &kr_type_TypeError);
    EXPECT_EQ(rt::args_of(exc)->len, 0u);

    // A good pair: B's base A answers with its class attribute, nothing allocated.
    kr_obj_t dest[3] = {KR_OBJ_NULL, s_b, s_obj};
    gc_info_t before, after;
    gc_info(&before);
    kr_load_super_method(KR_QSTR_f, dest);
    gc_info(&after);
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(dest[0], KR_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(dest[1], KR_OBJ_NULL);

    // super() over a class (no instance) has no native part to ask: the
    // exception base's attribute code (args) is not reached.
    kr_obj_t e = make_class(KR_QSTR_E, {KR_OBJ_FROM_PTR(&kr_type_ValueError)});
    kr_obj_t dest2[3] = {KR_OBJ_NULL, e, e};
    static kr_obj_t *s_dest;
    s_dest = dest2;
    exc = catch_exc([](void *) { kr_load_super_method(KR_QSTR_args, s_dest); });
    EXPECT_EQ(type_of(exc), &kr_type_AttributeError);
    // An instance of it does reach them.
    kr_obj_t one = KR_OBJ_NEW_SMALL_INT(1);
    kr_obj_t dest3[3] = {KR_OBJ_NULL, e, kr_call_function_n_kw(e, 1, 0, &one)};
    kr_load_super_method(KR_QSTR_args, dest3);
    ASSERT_TRUE(kr_obj_is_exact_type(dest3[0], &kr_type_tuple));
    EXPECT_EQ(((kr_obj_tuple_t *)KR_OBJ_TO_PTR(dest3[0]))->len, 1u);
}

// A run's end takes the heap away; the emergency records, which are roots,
// must not keep pointing into it when the next run starts.
TEST_F(ObjType, EmergencyRecordsForgetTheLastRun) {
    kr_obj_exception_t *em = &KR_STATE_VM(kr_emergency_exception_obj);
    kr_obj_t heap_exc = kr_obj_new_exception(&kr_type_ValueError);
    em->cause = (kr_obj_exception_t *)KR_OBJ_TO_PTR(heap_exc);
    em->context = (kr_obj_exception_t *)KR_OBJ_TO_PTR(heap_exc);
    em->args = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(1, &heap_exc));
    em->suppress_context = true;
    KR_STATE_VM(kr_emergency_traceback_obj).data = (size_t *)m_malloc(16);
    KR_STATE_VM(kr_emergency_traceback_obj).len = 3;

    gc_deinit();
    gc_init(rt::heap, rt::heap + sizeof(rt::heap));
    kr_init();

    EXPECT_EQ(em->cause, nullptr);
    EXPECT_EQ(em->context, nullptr);
    EXPECT_FALSE(em->suppress_context);
    EXPECT_EQ(em->args->len, 0u);
    EXPECT_EQ(em->traceback, &kr_const_empty_traceback_obj);
    EXPECT_EQ(KR_STATE_VM(kr_emergency_traceback_obj).data, nullptr);
    EXPECT_EQ(KR_STATE_VM(kr_emergency_traceback_obj).len, 0u);
}

}  // namespace
