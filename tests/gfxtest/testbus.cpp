// _gfxtest.RecordingBus: a display bus for pyrun tests of the bus and
// e-paper displays. Every operation is logged with the simulated time in ms:
// ("begin",), ("C" or "D", toggles chip select, bytes, ms), ("end",),
// ("reset", ms). `held` makes the bus refuse transactions (as a bus locked
// by someone else); `refuse` refuses that many begins. Test infrastructure:
// pyrun only.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/displayio/bus_core.h"
#include "supervisor/shared/tick.h"
#include "tests/gfxtest/gfxtest.h"

namespace {

// The flags and the log are the whole state that the functions in gfxtest_bus_kind share:
// begin_transaction sets in_transaction, end_transaction clears it, and each logged operation
// appends one tuple, so the list order is the call order.
struct gfxtest_bus_t {
    kr_obj_base_t base;
    kr_obj_t log;
    kr_int_t refuse;
    bool held;
    bool in_transaction;
};

gfxtest_bus_t *bus_of(kr_obj_t o) { return (gfxtest_bus_t *)KR_OBJ_TO_PTR(o); }

kr_obj_t now_ms() { return kr_obj_new_int_from_uint((kr_uint_t)supervisor_ticks_ms64()); }

// Looks up the list at each call, so after a test assigns a new log, later events go to that one.
void log_event(kr_obj_t o, size_t n, kr_obj_t *items) { kr_obj_list_append(bus_of(o)->log, kr_obj_new_tuple(n, items)); }

bool bus_reset(kr_obj_t o) {
    kr_obj_t items[2] = {KR_OBJ_NEW_QSTR(KR_QSTR_reset), now_ms()};
    log_event(o, 2, items);
    return true;
}

// Ignores refuse: with refuse at 1 and held false this returns true, yet the next
// begin_transaction fails and only the one after it succeeds.
bool bus_free(kr_obj_t o) { return !bus_of(o)->held && !bus_of(o)->in_transaction; }

bool begin_transaction(kr_obj_t o) {
    gfxtest_bus_t *self = bus_of(o);
    // Tested before held, so a begin on a held bus uses up a refusal too: refuse = 2 drops to 0
    // after two attempts. A failed begin leaves no log entry.
    if (self->refuse > 0) {
        self->refuse--;
        return false;
    }
    if (self->held || self->in_transaction) {
        return false;
    }
    self->in_transaction = true;
    kr_obj_t items[1] = {KR_OBJ_NEW_QSTR(KR_QSTR_begin)};
    log_event(o, 1, items);
    return true;
}

// Does not look at in_transaction; bytes sent outside a begin/end pair are logged as well, and
// show up as such by their place in the log.
void send(kr_obj_t o, display_byte_type_t type, display_chip_select_behavior_t cs, const uint8_t *data,
          uint32_t length) {
    kr_obj_t items[4] = {KR_OBJ_NEW_QSTR(type == DISPLAY_COMMAND ? KR_QSTR_C : KR_QSTR_D),
                         kr_obj_new_bool(cs == CHIP_SELECT_TOGGLE_EVERY_BYTE), kr_obj_new_bytes(data, length),
                         now_ms()};
    log_event(o, 4, items);
}

void end_transaction(kr_obj_t o) {
    bus_of(o)->in_transaction = false;
    kr_obj_t items[1] = {KR_OBJ_NEW_QSTR(KR_QSTR_end)};
    log_event(o, 1, items);
}

void collect_ptrs(kr_obj_t o) { (void)o; }

kr_obj_t bus_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 0, 0, false);
    (void)args;
    auto *self = kr_obj_malloc(gfxtest_bus_t, type);
    self->log = kr_obj_new_list(0, nullptr);
    return KR_OBJ_FROM_PTR(self);
}

// log (assignable, to clear it), held and refuse (assignable).
void bus_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    gfxtest_bus_t *self = bus_of(self_in);
    // A null dest[0] means a load; otherwise it is a store of dest[1], or a delete when dest[1] is
    // null, which is left unhandled.
    bool store = dest[0] != KR_OBJ_NULL;
    if (store && dest[1] == KR_OBJ_NULL) {
        return;
    }
    if (attr == KR_QSTR_log) {
        if (store) {
            // The type check keeps log a list, which log_event relies on when it appends.
            self->log = kr_arg_validate_type(dest[1], &kr_type_list, KR_QSTR_log);
        } else {
            dest[0] = self->log;
        }
    } else if (attr == KR_QSTR_held) {
        if (store) {
            self->held = kr_obj_is_true(dest[1]);
        } else {
            dest[0] = kr_obj_new_bool(self->held);
        }
    } else if (attr == KR_QSTR_refuse) {
        if (store) {
            self->refuse = kr_obj_get_int(dest[1]);
        } else {
            dest[0] = KR_OBJ_NEW_SMALL_INT(self->refuse);
        }
    } else {
        return;
    }
    // A null dest[0] tells the runtime that the store was handled.
    if (store) {
        dest[0] = KR_OBJ_NULL;
    }
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(gfxtest_bus_type, KR_QSTR_RecordingBus, 0, KR_SLOT(make_new, bus_make_new),
                         KR_SLOT(attr, bus_attr));

// Positional initialisers: their order must follow the struct's members.
const displayio_display_bus_kind_t gfxtest_bus_kind = {
    &gfxtest_bus_type, bus_reset, bus_free, begin_transaction, send, end_transaction, collect_ptrs,
};
