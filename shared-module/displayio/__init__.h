// The display registry: the static slots that hold every display and every
// display bus (so they outlive a program run), the primary display, and the
// system's entries into the display drivers (background pass, end-of-run
// reset, collection, start-up choice).
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"
#include "shared-module/epaperdisplay/EPaperDisplay.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

// Slots per table: one display and one display bus on this board.
constexpr int DISPLAYIO_SLOT_COUNT = 1;

union primary_display_t {
    kr_obj_base_t display_base;
    busdisplay_busdisplay_obj_t display;
    epaperdisplay_epaperdisplay_obj_t epaper_display;
    framebufferio_framebufferdisplay_obj_t framebuffer_display;
};

union primary_display_bus_t {
    kr_obj_base_t bus_base;
    fourwire_fourwire_obj_t fourwire_bus;
    i2cdisplaybus_i2cdisplaybus_obj_t i2cdisplay_bus;
    sharpdisplay_framebuffer_obj_t sharpdisplay;
};

extern primary_display_t displays[DISPLAYIO_SLOT_COUNT];
extern primary_display_bus_t display_buses[DISPLAYIO_SLOT_COUNT];
// Index of the primary display's slot, or -1.
extern int primary_display_number;

// A slot is in use when its type word is neither null nor NoneType.
bool is_display_active(const kr_obj_base_t *slot);
// The first free slot, zeroed and typed NoneType (still free until its
// constructor writes its own type); null when every slot is in use.
primary_display_t *allocate_display();
primary_display_bus_t *allocate_display_bus();
// As above; RuntimeError "Too many displays" / "Too many display busses; ...".
primary_display_t *allocate_display_or_raise();
primary_display_bus_t *allocate_display_bus_or_raise();

// displayio.release_displays(): every display, then every bus; no primary.
void common_hal_displayio_release_displays();
// Releases all but the primary display (with [keep_primary]) and its bus;
// stops the terminal when no primary display is left.
void common_hal_displayio_release_displays_impl(bool keep_primary);
// The object the primary display sends through (its bus or framebuffer), or null.
kr_obj_t get_primary_display_bus();
// After a run, while the collected heap exists: release all but the primary
// display and its bus, move heap bus objects into their slots, reset the rest.
void reset_displays();
// Background pass: each display's own work, unless an exception is pending
// or an auto-reload is due.
void displayio_background();
// Collector root hook: what the slots reference on the heap.
void displayio_gc_collect();
// The primary display, or None.
kr_obj_t common_hal_displayio_get_primary_display();
// None clears the choice; a display in a slot in use (or a subclass instance
// whose native part is) becomes primary; anything else raises TypeError.
void common_hal_displayio_set_primary_display(kr_obj_t display);
// At start-up: the first display in use becomes primary when none is chosen.
void common_hal_displayio_auto_primary_display();
// Wait after a program: refreshes an e-paper display showing the splash when
// its interval allows; the milliseconds until it should be asked again, or 0.
uint32_t maybe_refresh_epaperdisplay();
