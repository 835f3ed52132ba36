// The display registry: two static tables of one slot each, the primary
// display, and the per-kind hooks the supervisor reaches through them.
#include "shared-module/displayio/__init__.h"

#include <cstring>

#include "py/gc.h"
#include "py/objtype.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/reload.h"

// Whether a slot is in use, and which hooks run for it, depends on the type pointer at its start:
// null or NoneType means free, and a type listed in a kind table selects that row. A caller takes
// a zeroed slot from an allocate function, and the slot joins the registry once a real type is
// stored in it. Background work, collection and the end of a run then reach the slots through
// each_display and each_bus. A release empties displays before buses, and primary_display_number
// decides which display, and through it which bus, a keeping release spares.
primary_display_t displays[DISPLAYIO_SLOT_COUNT];
primary_display_bus_t display_buses[DISPLAYIO_SLOT_COUNT];
// -1 means no primary. The getters check the range before indexing and treat any other number
// outside the table as no primary too.
int primary_display_number = -1;

namespace {

// --- kinds -----------------------------------------------------------------------------
// What the registry calls for each kind of display, by the slot's type record.
struct display_kind_t {
    const kr_obj_type_t *type;
    void (*release)(primary_display_t *slot);
    void (*after_run)(primary_display_t *slot);
    void (*background)(primary_display_t *slot);
    void (*collect)(primary_display_t *slot);
    // For a framebuffer display this is the framebuffer, which may itself sit in a bus slot, as
    // the sharpdisplay row of BUS_KINDS shows. get_primary_display_bus hands it on for comparison
    // with slot addresses.
    kr_obj_t (*bus)(primary_display_t *slot);  // the object it sends through
};

// The lambdas capture nothing, so they convert to plain function pointers. Each one must use the
// slot member that belongs to the type in its own row, because the type match is the only check
// made before the member is accessed.
const display_kind_t DISPLAY_KINDS[] = {
    {&busdisplay_busdisplay_type, [](primary_display_t *s) { release_busdisplay(&s->display); },
     [](primary_display_t *s) { reset_busdisplay(&s->display); },
     [](primary_display_t *s) { busdisplay_busdisplay_background(&s->display); },
     [](primary_display_t *s) { busdisplay_busdisplay_collect_ptrs(&s->display); },
     [](primary_display_t *s) { return s->display.bus.bus; }},
    {&epaperdisplay_epaperdisplay_type, [](primary_display_t *s) { release_epaperdisplay(&s->epaper_display); },
     [](primary_display_t *s) { epaperdisplay_epaperdisplay_reset(&s->epaper_display); },
     [](primary_display_t *s) { epaperdisplay_epaperdisplay_background(&s->epaper_display); },
     [](primary_display_t *s) { epaperdisplay_epaperdisplay_collect_ptrs(&s->epaper_display); },
     [](primary_display_t *s) { return s->epaper_display.bus.bus; }},
    {&framebufferio_framebufferdisplay_type,
     [](primary_display_t *s) { release_framebufferdisplay(&s->framebuffer_display); },
     [](primary_display_t *s) { framebufferio_framebufferdisplay_reset(&s->framebuffer_display); },
     [](primary_display_t *s) { framebufferio_framebufferdisplay_background(&s->framebuffer_display); },
     [](primary_display_t *s) { framebufferio_framebufferdisplay_collect_ptrs(&s->framebuffer_display); },
     [](primary_display_t *s) { return s->framebuffer_display.framebuffer; }},
};

// What the registry calls for each kind of display bus.
struct bus_kind_t {
    const kr_obj_type_t *type;
    void (*deinit)(primary_display_bus_t *slot);
    // End of a run: a bus object on the collected heap moves into the slot.
    void (*after_run)(primary_display_bus_t *slot);
    void (*collect)(primary_display_bus_t *slot);
};

const bus_kind_t BUS_KINDS[] = {
    {&fourwire_fourwire_type, [](primary_display_bus_t *s) { common_hal_fourwire_fourwire_deinit(&s->fourwire_bus); },
     [](primary_display_bus_t *s) { fourwire_fourwire_after_run(&s->fourwire_bus); },
     [](primary_display_bus_t *s) { common_hal_fourwire_fourwire_collect_ptrs(KR_OBJ_FROM_PTR(s)); }},
    {&i2cdisplaybus_i2cdisplaybus_type,
     [](primary_display_bus_t *s) { common_hal_i2cdisplaybus_i2cdisplaybus_deinit(&s->i2cdisplay_bus); },
     [](primary_display_bus_t *s) { i2cdisplaybus_i2cdisplaybus_move_bus(&s->i2cdisplay_bus); },
     [](primary_display_bus_t *s) { common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(KR_OBJ_FROM_PTR(s)); }},
    {&sharpdisplay_framebuffer_type,
     [](primary_display_bus_t *s) { common_hal_sharpdisplay_framebuffer_deinit(&s->sharpdisplay); },
     [](primary_display_bus_t *s) { common_hal_sharpdisplay_framebuffer_reset(&s->sharpdisplay); },
     [](primary_display_bus_t *s) { common_hal_sharpdisplay_framebuffer_collect_ptrs(&s->sharpdisplay); }},
};

// Matches the exact type address. A free slot or a type without a row gives null, so callers must
// test the result before calling a hook.
const display_kind_t *display_kind(const primary_display_t *slot) {
    for (const auto &k : DISPLAY_KINDS) {
        if (slot->display_base.type == k.type) {
            return &k;
        }
    }
    return nullptr;
}

const bus_kind_t *bus_kind(const primary_display_bus_t *slot) {
    for (const auto &k : BUS_KINDS) {
        // A zeroed slot has a null type, so without the first test a row with a null type would
        // match it.
        if (k.type != nullptr && slot->bus_base.type == k.type) {
            return &k;
        }
    }
    return nullptr;
}

// Calls [f](kind, slot) for every slot in use of a kind the registry knows.
template <typename F> void each_display(F f) {
    for (auto &slot : displays) {
        const display_kind_t *kind = display_kind(&slot);
        if (is_display_active(&slot.display_base) && kind != nullptr) {
            f(kind, &slot);
        }
    }
}

template <typename F> void each_bus(F f) {
    for (auto &slot : display_buses) {
        const bus_kind_t *kind = bus_kind(&slot);
        if (is_display_active(&slot.bus_base) && kind != nullptr) {
            f(kind, &slot);
        }
    }
}

}  // namespace

// --- slots -----------------------------------------------------------------------------

bool is_display_active(const kr_obj_base_t *slot) {
    // Static slots start zeroed and so have a null type, while released or freshly allocated ones
    // carry NoneType. Both count as free.
    return slot->type != nullptr && slot->type != &kr_type_NoneType;
}

// The slot is not reserved: it still counts as free on return, so a second call before the caller
// stores a type gives the same slot again, wiped.
primary_display_t *allocate_display() {
    for (auto &slot : displays) {
        if (!is_display_active(&slot.display_base)) {
            // Clears what the last occupant left behind, so the new object starts from zeroed
            // fields.
            std::memset(&slot, 0, sizeof(slot));
            slot.display_base.type = &kr_type_NoneType;
            return &slot;
        }
    }
    return nullptr;
}

primary_display_t *allocate_display_or_raise() {
    primary_display_t *slot = allocate_display();
    if (slot == nullptr) {
        // Raising does not return here, so callers never see a null slot.
        kr_raise_RuntimeError(KR_ERROR_TEXT("Too many displays"));
    }
    return slot;
}

primary_display_bus_t *allocate_display_bus() {
    for (auto &slot : display_buses) {
        if (!is_display_active(&slot.bus_base)) {
            std::memset(&slot, 0, sizeof(slot));
            slot.bus_base.type = &kr_type_NoneType;
            return &slot;
        }
    }
    return nullptr;
}

primary_display_bus_t *allocate_display_bus_or_raise() {
    primary_display_bus_t *slot = allocate_display_bus();
    if (slot == nullptr) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Too many display busses; forgot displayio.release_displays() ?"));
    }
    return slot;
}

// --- release and end of run --------------------------------------------------------------

kr_obj_t get_primary_display_bus() {
    if (primary_display_number < 0 || primary_display_number >= DISPLAYIO_SLOT_COUNT) {
        return KR_OBJ_NULL;
    }
    primary_display_t *slot = &displays[primary_display_number];
    const display_kind_t *kind = display_kind(slot);
    return kind != nullptr ? kind->bus(slot) : KR_OBJ_NULL;
}

void common_hal_displayio_release_displays_impl(bool keep_primary) {
    if (!keep_primary) {
        // Done before the loops: with -1 no index matches the primary, so every display in use is
        // released and no bus is spared.
        primary_display_number = -1;
    }
    for (int i = 0; i < DISPLAYIO_SLOT_COUNT; i++) {
        primary_display_t *slot = &displays[i];
        if (i == primary_display_number || !is_display_active(&slot->display_base)) {
            continue;
        }
        if (const display_kind_t *kind = display_kind(slot)) {
            // The hook runs while the slot still has its type and the buses are still in place. A
            // slot of an unknown type is freed without a hook.
            kind->release(slot);
        }
        slot->display_base.type = &kr_type_NoneType;
    }
    kr_obj_t primary_bus = get_primary_display_bus();
    for (auto &slot : display_buses) {
        // A bus in the table is identified by its slot's address. If the primary sends through an
        // object outside the table, nothing matches and every bus in use is released.
        if (primary_bus != KR_OBJ_NULL && KR_OBJ_FROM_PTR(&slot) == primary_bus) {
            continue;
        }
        if (!is_display_active(&slot.bus_base)) {
            continue;
        }
        if (const bus_kind_t *kind = bus_kind(&slot)) {
            kind->deinit(&slot);
        }
        slot.bus_base.type = &kr_type_NoneType;
    }
    // Also true when the primary was to be kept but none was set.
    if (primary_display_number == -1) {
        supervisor_stop_terminal();
    }
}

void common_hal_displayio_release_displays() { common_hal_displayio_release_displays_impl(false); }

void reset_displays() {
    common_hal_displayio_release_displays_impl(true);
    for (auto &slot : display_buses) {
        if (!is_display_active(&slot.bus_base)) {
            // Turns a null type into NoneType, so after a reset free bus slots all carry the same
            // mark.
            slot.bus_base.type = &kr_type_NoneType;
        }
    }
    // The release above has left at most the primary display and its bus in use, so these hooks
    // act on the survivors only.
    each_bus([](const bus_kind_t *kind, primary_display_bus_t *slot) { kind->after_run(slot); });
    each_display([](const display_kind_t *kind, primary_display_t *slot) { kind->after_run(slot); });
}

// --- background and collection ---------------------------------------------------------

void displayio_background() {
    // No refresh starts while an interrupt or a reload is waiting; the displays get their turn on
    // a later call.
    if (kr_hal_is_interrupted() || autoreload_ready()) {
        return;
    }
    each_display([](const display_kind_t *kind, primary_display_t *slot) {
        // A background pass raises into no program: an exception from a
        // refresh (Ctrl-C during a bus write) is left pending for the code
        // that runs, and the queue of background work goes on.
        nlr_buf_t nlr;
        // Zero is the direct path. A raise inside the hook comes back through the else branch with
        // its handler already removed, so nlr_pop belongs to the normal path only. The handler is
        // set up anew for each slot.
        if (nlr_push(&nlr) == 0) {
            kind->background(slot);
            nlr_pop();
        } else {
            kr_sched_exception(KR_OBJ_FROM_PTR(nlr.ret_val));
        }
    });
}

void displayio_gc_collect() {
    // Every bus in use, so a bus no display uses yet keeps its bus object.
    each_bus([](const bus_kind_t *kind, primary_display_bus_t *slot) { kind->collect(slot); });
    each_display([](const display_kind_t *kind, primary_display_t *slot) { kind->collect(slot); });
}

// --- primary display -------------------------------------------------------------------

kr_obj_t common_hal_displayio_get_primary_display() {
    if (primary_display_number < 0 || primary_display_number >= DISPLAYIO_SLOT_COUNT) {
        return kr_const_none;
    }
    primary_display_t *slot = &displays[primary_display_number];
    // The number can outlast its display, so a slot that has become free reads as None.
    if (!is_display_active(&slot->display_base)) {
        return kr_const_none;
    }
    return KR_OBJ_FROM_PTR(slot);
}

void common_hal_displayio_set_primary_display(kr_obj_t display) {
    if (display == kr_const_none) {
        primary_display_number = -1;
        return;
    }
    for (int i = 0; i < DISPLAYIO_SLOT_COUNT; i++) {
        primary_display_t *slot = &displays[i];
        if (!is_display_active(&slot->display_base)) {
            continue;
        }
        // The cast yields the native object inside an instance of a Python subclass, so such a
        // display matches its slot too. The comparison is by identity: a display of the right type
        // that is not in this slot does not match.
        if (kr_obj_cast_to_native_base(display, slot->display_base.type) == KR_OBJ_FROM_PTR(slot)) {
            primary_display_number = i;
            return;
        }
    }
    // Reached for an object that is no display as well as for one without a slot in use. The
    // primary chosen earlier stays as it was.
    kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q or %q, not %q"), KR_QSTR_Display, KR_QSTR_AnyDisplay,
                            KR_QSTR_None, kr_obj_get_type_qstr(display));
}

void common_hal_displayio_auto_primary_display() {
    // An existing choice is kept; otherwise the lowest slot in use becomes the primary.
    if (primary_display_number != -1) {
        return;
    }
    for (int i = 0; i < DISPLAYIO_SLOT_COUNT; i++) {
        if (is_display_active(&displays[i].display_base)) {
            primary_display_number = i;
            return;
        }
    }
}

// Returns 0 when there is nothing left to wait for, otherwise a value telling the caller to try
// again. With 500 left it returns 500 and starts nothing; with 0 left it refreshes and returns 0
// on success or 1 if the refresh did not happen.
uint32_t maybe_refresh_epaperdisplay() {
    for (auto &slot : displays) {
        // The type is tested first, since epaper_display is meaningful only for that kind. A
        // display showing any group other than the splash is passed over.
        if (slot.display_base.type != &epaperdisplay_epaperdisplay_type ||
            slot.epaper_display.core.current_group != &ferrolite_splash) {
            continue;
        }
        epaperdisplay_epaperdisplay_obj_t *display = &slot.epaper_display;
        uint32_t time_to_refresh = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(display);
        if (time_to_refresh != 0) {
            return time_to_refresh;
        }
        return common_hal_epaperdisplay_epaperdisplay_refresh(display) ? 0 : 1;
    }
    return 0;
}
