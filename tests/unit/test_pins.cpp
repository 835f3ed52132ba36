// Pin validation that no Python class reaches yet: the duplicate checks over
// one and two pin sequences (order of the errors among wrong elements and
// duplicates), and the None shortcut of the optional free-pin check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/zephyr-fl/common-hal/microcontroller/Pin.h"
#include "py/objlist.h"
#include "tests/unit/runtime_fixture.h"

namespace {

using Pins = rt::Env;

kr_obj_t P(const mcu_pin_obj_t &pin) { return KR_OBJ_FROM_PTR(&pin); }

struct Seqs {
    std::vector<kr_obj_t> a, b;
};

// The exception's type name and message, or "ok" when nothing was raised.
std::string outcome(kr_obj_t exc) {
    if (exc == KR_OBJ_NULL) {
        return "ok";
    }
    return std::string(qstr_str(kr_obj_get_type(exc)->name)) + ": " + rt::message_of(exc);
}

std::string check_one(const std::vector<kr_obj_t> &items) {
    Seqs s{items, {}};
    return outcome(rt::catch_exc(
        [](void *p) {
            auto *s = (Seqs *)p;
            validate_no_duplicate_pins(kr_obj_new_list(s->a.size(), s->a.data()), KR_QSTR_pins);
        },
        &s));
}

std::string check_two(const std::vector<kr_obj_t> &a, const std::vector<kr_obj_t> &b) {
    Seqs s{a, b};
    return outcome(rt::catch_exc(
        [](void *p) {
            auto *s = (Seqs *)p;
            validate_no_duplicate_pins_2(kr_obj_new_list(s->a.size(), s->a.data()),
                                         kr_obj_new_list(s->b.size(), s->b.data()), KR_QSTR_row_pins,
                                         KR_QSTR_column_pins);
        },
        &s));
}

TEST_F(Pins, DuplicateCheckOfOneSequence) {
    const kr_obj_t five = KR_OBJ_NEW_SMALL_INT(5);
    struct Case {
        std::vector<kr_obj_t> items;
        const char *outcome;
    };
    const Case cases[] = {
        {{}, "ok"},
        {{P(pin_P1_05)}, "ok"},
        {{five}, "TypeError: object in pins must be of type Pin, not int"},
        {{P(pin_P0_01), P(pin_P0_02), P(pin_P1_16)}, "ok"},  // reserved pads are not checked here
        {{P(pin_P0_01), P(pin_P0_02), P(pin_P0_01)}, "TypeError: pins contains duplicate pins"},
        // A wrong element is met on the first pass, before the duplicate pair.
        {{P(pin_P0_01), five, P(pin_P0_01)}, "TypeError: object in pins must be of type Pin, not int"},
        // A duplicate pair found earlier in (i, j) order comes before a later wrong element.
        {{P(pin_P0_01), P(pin_P0_01), five}, "TypeError: pins contains duplicate pins"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(check_one(c.items), c.outcome) << c.items.size();
    }
    Seqs none{};
    EXPECT_EQ(outcome(rt::catch_exc([](void *) { validate_no_duplicate_pins(KR_OBJ_NEW_SMALL_INT(3), KR_QSTR_pins); },
                                    &none)),
              "TypeError: object of type 'int' has no len()");
}

TEST_F(Pins, DuplicateCheckAcrossTwoSequences) {
    struct Case {
        std::vector<kr_obj_t> a, b;
        const char *outcome;
    };
    const Case cases[] = {
        {{}, {}, "ok"},
        {{P(pin_P0_01), P(pin_P0_02)}, {P(pin_P0_03)}, "ok"},
        {{P(pin_P0_01), P(pin_P0_02)}, {P(pin_P0_03), P(pin_P0_02)},
         "TypeError: row_pins and column_pins contain duplicate pins"},
        // Each sequence's own check comes first.
        {{P(pin_P0_01), P(pin_P0_01)}, {P(pin_P0_01)}, "TypeError: row_pins contains duplicate pins"},
        {{P(pin_P0_01)}, {P(pin_P0_02), P(pin_P0_02)}, "TypeError: column_pins contains duplicate pins"},
        {{P(pin_P0_01)}, {KR_OBJ_NEW_SMALL_INT(1), P(pin_P0_01)},
         "TypeError: object in column_pins must be of type Pin, not int"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(check_two(c.a, c.b), c.outcome);
    }
}

TEST_F(Pins, OptionalPinAndInvalidPins) {
    EXPECT_EQ(validate_obj_is_free_pin_or_none(kr_const_none, KR_QSTR_pin), nullptr);
    EXPECT_EQ(validate_obj_is_free_pin_or_none(P(pin_P2_10), KR_QSTR_pin), &pin_P2_10);
    Seqs none{};
    EXPECT_EQ(outcome(rt::catch_exc([](void *) { validate_obj_is_free_pin_or_none(P(pin_P1_19), KR_QSTR_pin); },
                                    &none)),
              "ValueError: P1_19 in use");
    EXPECT_EQ(outcome(rt::catch_exc([](void *) { raise_ValueError_invalid_pins(); }, &none)),
              "ValueError: Invalid pins");
    assert_pin_free(nullptr);
    assert_pin_free((const mcu_pin_obj_t *)KR_OBJ_TO_PTR(kr_const_none));
}

}  // namespace
