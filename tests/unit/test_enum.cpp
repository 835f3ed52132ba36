// Native enumerations: member lookup by value in table order, the exact-type
// argument check, and module.Class.MEMBER printing for str and repr alike.
#include "tests/unit/runtime_fixture.h"

#include "py/enum.h"
#include "py/krprint.h"
#include "py/vstr.h"

namespace {

// A WatchDogMode-like class (RAISE 1, RESET 2) and a class with a negative value
// and two members sharing a value, to show sign extension and table order.
template <qstr module> void print_in_module(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    // The module name is a template argument because the signature of a print slot has no room for
    // it, so each module gets its own instantiation.
    fl_enum_obj_print_helper(module, print, self_in, kind);
}

// Declared ahead of the members because the references run in a circle: each member points to its
// type, and the type reaches the members through its locals table.
extern const kr_obj_type_t mode_type;
extern const kr_obj_type_t reason_type;

constinit const fl_enum_obj_t mode_RAISE = {{&mode_type}, 1, KR_QSTR_RAISE};
constinit const fl_enum_obj_t mode_RESET = {{&mode_type}, 2, KR_QSTR_RESET};
const kr_rom_map_elem_t mode_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_RAISE), KR_ROM_PTR(&mode_RAISE)},
    {KR_ROM_QSTR(KR_QSTR_RESET), KR_ROM_PTR(&mode_RESET)},
};
KR_DEFINE_CONST_DICT(mode_locals_dict, mode_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(mode_type, KR_QSTR_WatchDogMode, 0, KR_SLOT(print, print_in_module<KR_QSTR_watchdog>),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&mode_locals_dict));

constinit const fl_enum_obj_t reason_BROWNOUT = {{&reason_type}, -1, KR_QSTR_BROWNOUT};
constinit const fl_enum_obj_t reason_UNKNOWN = {{&reason_type}, 6, KR_QSTR_UNKNOWN};
// Shares the value 6 with UNKNOWN, so only its later place in the table decides that a lookup of 6
// does not return it.
constinit const fl_enum_obj_t reason_WATCHDOG = {{&reason_type}, 6, KR_QSTR_WATCHDOG};
const kr_rom_map_elem_t reason_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_BROWNOUT), KR_ROM_PTR(&reason_BROWNOUT)},
    {KR_ROM_QSTR(KR_QSTR_UNKNOWN), KR_ROM_PTR(&reason_UNKNOWN)},
    {KR_ROM_QSTR(KR_QSTR_WATCHDOG), KR_ROM_PTR(&reason_WATCHDOG)},
};
KR_DEFINE_CONST_DICT(reason_locals_dict, reason_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(reason_type, KR_QSTR_ResetReason, 0,
                         KR_SLOT(print, print_in_module<KR_QSTR_microcontroller>),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&reason_locals_dict));

class Enum : public rt::Env {};

TEST_F(Enum, FindWalksTableInOrder) {
    // No member has the value 0, and a missing value gives None rather than an exception.
    EXPECT_EQ(fl_enum_find(&mode_type, 0), kr_const_none);
    EXPECT_EQ(fl_enum_find(&mode_type, 2), KR_OBJ_FROM_PTR(&mode_RESET));
    EXPECT_EQ(fl_enum_find(&mode_type, 1), KR_OBJ_FROM_PTR(&mode_RAISE));
    EXPECT_EQ(fl_enum_find(&reason_type, -1), KR_OBJ_FROM_PTR(&reason_BROWNOUT));
    EXPECT_EQ(fl_enum_find(&reason_type, 6), KR_OBJ_FROM_PTR(&reason_UNKNOWN)); // first of two
    // 65535 is 0xFFFF, the same low 16 bits as -1, so a lookup that narrowed its argument would
    // wrongly return BROWNOUT.
    EXPECT_EQ(fl_enum_find(&reason_type, 65535), kr_const_none); // no truncation to 16 bits
}

TEST_F(Enum, ValueOfMemberIsSignExtended) {
    EXPECT_EQ(fl_enum_value(&mode_type, KR_OBJ_FROM_PTR(&mode_RESET), KR_QSTR_mode), 2);
    EXPECT_EQ(fl_enum_value(&reason_type, KR_OBJ_FROM_PTR(&reason_BROWNOUT), KR_QSTR_mode), -1);
}


TEST_F(Enum, ValueRefusesOtherTypesWithTypeError) {
    // The int 1 equals RAISE's value and UNKNOWN is itself an enum member, yet both are refused:
    // the object's type counts, not its value.
    struct Case {
        kr_obj_t obj;
        const char *message;
    } cases[] = {
        {KR_OBJ_NEW_SMALL_INT(1), "mode must be of type WatchDogMode, not int"},
        {KR_OBJ_FROM_PTR(&reason_UNKNOWN), "mode must be of type WatchDogMode, not ResetReason"},
        {kr_const_none, "mode must be of type WatchDogMode, not NoneType"},
    };
    for (const Case &c : cases) {
        // A non-const copy, since the context is passed as a plain void pointer and c is const.
        kr_obj_t obj = c.obj;
        kr_obj_t exc = rt::catch_exc(
            [](void *ctx) { fl_enum_value(&mode_type, *static_cast<kr_obj_t *>(ctx), KR_QSTR_mode); }, &obj);
        // Stops the test here when nothing was raised, so the checks below never inspect a null
        // object.
        ASSERT_NE(exc, KR_OBJ_NULL) << c.message;
        EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
        EXPECT_EQ(rt::message_of(exc), c.message);
    }
}

std::string printed(kr_obj_t o, kr_print_kind_t kind) {
    vstr_t vstr;
    kr_print_t print;
    // 16 is only the starting size; the longest text expected below has 36 characters, so the
    // buffer has to grow.
    vstr_init_print(&vstr, 16, &print);
    kr_obj_print_helper(&print, o, kind);
    // Copies the text out before vstr_clear releases the buffer it lies in.
    std::string out(vstr_str(&vstr), vstr_len(&vstr));
    vstr_clear(&vstr);
    return out;
}

TEST_F(Enum, PrintsModuleClassAndMemberForStrAndRepr) {
    for (kr_print_kind_t kind : {PRINT_STR, PRINT_REPR}) {
        // UNKNOWN has the same value, so this passes only if the printer uses the member's own
        // name instead of looking it up by value.
        EXPECT_EQ(printed(KR_OBJ_FROM_PTR(&reason_WATCHDOG), kind), "microcontroller.ResetReason.WATCHDOG");
        EXPECT_EQ(printed(KR_OBJ_FROM_PTR(&mode_RAISE), kind), "watchdog.WatchDogMode.RAISE");
    }
}

} // namespace
