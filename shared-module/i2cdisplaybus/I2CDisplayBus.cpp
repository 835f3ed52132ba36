// I2CDisplayBus: construction with the reset pulse and the probe, the bus
// operations a display binds (lock, framed sends, collection), deinit, and
// the end-of-run move of a program's bus object into the slot.
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

#include <cstring>
#include <utility>

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/scheduler.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "shared-bindings/util.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Length of the reset pulse.
constexpr uint32_t RESET_PULSE_US = 4;

i2cdisplaybus_i2cdisplaybus_obj_t *of(kr_obj_t obj) { return (i2cdisplaybus_i2cdisplaybus_obj_t *)KR_OBJ_TO_PTR(obj); }

bool has_reset_pin(const i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    return self->reset.base.type == &digitalio_digitalinout_type;
}

// Frames up to this size are built in one static buffer (all display code
// runs in the main thread, and a frame lives only inside its write): a
// refresh's pieces (at most 512 bytes of pixels) and sequence entries fit.
constexpr size_t SCRATCH_BYTES = 1040;
uint8_t scratch[SCRATCH_BYTES];

// Control bytes: before every command byte, and once before data.
constexpr uint8_t CONTROL_COMMAND = 0x80;
constexpr uint8_t CONTROL_DATA = 0x40;

size_t framed_length(display_byte_type_t type, size_t n) { return type == DISPLAY_COMMAND ? 2 * n : n + 1; }

// Writes [head] then [data] framed as [type] into [out].
void frame_into(uint8_t *out, display_byte_type_t type, const uint8_t *head, size_t head_length,
                const uint8_t *data, size_t data_length) {
    if (type == DISPLAY_DATA) {
        *out++ = CONTROL_DATA;
    }
    for (const auto &[part, n] : {std::pair{head, head_length}, std::pair{data, data_length}}) {
        if (type == DISPLAY_DATA) {
            if (n != 0) {  // an empty part may come without a buffer
                std::memcpy(out, part, n);
            }
            out += n;
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            *out++ = CONTROL_COMMAND;
            *out++ = part[i];
        }
    }
}

}  // namespace

const displayio_display_bus_kind_t i2cdisplaybus_display_bus_kind = {
    &i2cdisplaybus_i2cdisplaybus_type,
    common_hal_i2cdisplaybus_i2cdisplaybus_reset,
    common_hal_i2cdisplaybus_i2cdisplaybus_bus_free,
    common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction,
    common_hal_i2cdisplaybus_i2cdisplaybus_send,
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction,
    common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs,
};

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self,
                                                      busio_i2c_obj_t *i2c, uint16_t device_address,
                                                      const mcu_pin_obj_t *reset) {
    self->reset.base.type = &kr_type_NoneType;
    if (reset != nullptr) {
        self->reset.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->reset, reset);
        common_hal_digitalio_digitalinout_switch_to_output(&self->reset, true, DRIVE_MODE_PUSH_PULL);
        common_hal_i2cdisplaybus_i2cdisplaybus_reset(KR_OBJ_FROM_PTR(self));
    }
    if (!common_hal_busio_i2c_probe(i2c, (uint8_t)device_address)) {
        self->base.type = &kr_type_NoneType;
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(self);
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Unable to find I2C Display at %x"), (unsigned)device_address);
    }
    self->bus = i2c;
    self->address = device_address;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    if (self->bus == &self->inline_bus) {
        common_hal_busio_i2c_deinit(self->bus);
    }
    self->bus = nullptr;
    if (has_reset_pin(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->reset);
    }
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(kr_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = of(obj);
    if (!has_reset_pin(self)) {
        return false;
    }
    common_hal_digitalio_digitalinout_set_value(&self->reset, false);
    common_hal_mcu_delay_us(RESET_PULSE_US);
    common_hal_digitalio_digitalinout_set_value(&self->reset, true);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(kr_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = of(obj);
    if (self->bus == nullptr || !common_hal_busio_i2c_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_i2c_unlock(self->bus);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(kr_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = of(obj);
    return self->bus != nullptr && common_hal_busio_i2c_try_lock(self->bus);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_send(kr_obj_t obj, display_byte_type_t data_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length) {
    (void)chip_select;
    i2cdisplaybus_i2cdisplaybus_obj_t *self = of(obj);
    if (self->bus == nullptr) {
        return;
    }
    size_t length = framed_length(data_type, data_length);
    uint8_t *frame = length <= SCRATCH_BYTES ? scratch : (uint8_t *)port_malloc(length, false);
    // A frame that cannot be had is lost as a failed write would be: unreported.
    if (frame == nullptr) {
        return;
    }
    frame_into(frame, data_type, nullptr, 0, data, data_length);
    common_hal_busio_i2c_write(self->bus, self->address, frame, length);
    if (frame != scratch) {
        port_free(frame);
    }
}

void common_hal_i2cdisplaybus_i2cdisplaybus_send_command(i2cdisplaybus_i2cdisplaybus_obj_t *self, uint8_t command,
                                                         const uint8_t *data, size_t data_length) {
    // The frame is had before the lock, so nothing can raise while it is held.
    size_t length = framed_length(DISPLAY_COMMAND, data_length + 1);
    uint8_t *frame = length <= SCRATCH_BYTES ? scratch : (uint8_t *)m_malloc_without_collect(length);
    kr_obj_t obj = KR_OBJ_FROM_PTR(self);
    while (!common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(obj)) {
        if (self->bus == nullptr || common_hal_busio_i2c_deinited(self->bus)) {
            raise_deinited_error();
        }
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
    }
    frame_into(frame, DISPLAY_COMMAND, &command, 1, data, data_length);
    common_hal_busio_i2c_write(self->bus, self->address, frame, length);
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(obj);
    if (frame != scratch) {
        m_free(frame);
    }
}

void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(kr_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = of(obj);
    if (self->bus != nullptr) {
        common_hal_busio_i2c_unlock(self->bus);
    }
}

void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(kr_obj_t obj) { gc_collect_ptr(of(obj)->bus); }

void i2cdisplaybus_i2cdisplaybus_move_bus(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    busio_i2c_obj_t *p = self->bus;
    const void *table_start = &display_buses[0], *table_end = &display_buses[DISPLAYIO_SLOT_COUNT];
    if (p == nullptr || ((const void *)p >= table_start && (const void *)p <= table_end) || !gc_ptr_on_heap(p)) {
        return;
    }
    // The kernel mutex holds no pointer to itself, so the copy's lock is
    // valid once made fresh; the program's hold on it ended with the run.
    std::memcpy(&self->inline_bus, p, sizeof(busio_i2c_obj_t));
    k_mutex_init(&self->inline_bus.mutex);
    self->inline_bus.has_lock = false;
    self->bus = &self->inline_bus;
    for (auto &slot : display_buses) {
        if (&slot.i2cdisplay_bus > self && slot.bus_base.type == &i2cdisplaybus_i2cdisplaybus_type &&
            slot.i2cdisplay_bus.bus == p) {
            slot.i2cdisplay_bus.bus = &self->inline_bus;
        }
    }
    common_hal_busio_i2c_mark_deinit(p);
}
