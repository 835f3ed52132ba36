// The software SPI bus: construction (the pins given back when a later one is
// refused), configuration, the lock and the three transfer loops in the four
// clock modes, each half period a busy wait of whole microseconds.
#include "shared-module/bitbangio/SPI.h"

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"
#include "shared-module/bitbangio/lock.h"

namespace {

// The half period is this over the baud rate, rounded up, in microseconds.
constexpr uint32_t DELAY_NUMERATOR = 500000;
// Half period of a new bus: 100 kHz.
constexpr uint32_t DEFAULT_DELAY_HALF = 5;

void give_back(kr_obj_t dio) {
    digitalinout_deinit(dio);
    ferrolode_free_obj(dio);
}

void no_pin(qstr name) { kr_raise_ValueError_varg(KR_ERROR_TEXT("No %q pin"), name); }

// One bit's clocking after MOSI is set: the leading edge, the sample of MISO
// (into [in] when there is one), the trailing edge, each half a period apart
// in the order the phase asks.
inline void clock_bit(bitbangio_spi_obj_t *self, uint32_t d, uint8_t *in) {
    bool idle = self->polarity != 0;
    if (self->phase == 0) {
        common_hal_mcu_delay_us(d);
        digitalinout_set_value(self->clock, !idle);
    } else {
        digitalinout_set_value(self->clock, !idle);
        common_hal_mcu_delay_us(d);
    }
    if (in != nullptr) {
        bool bit = false;
        digitalinout_get_value(self->miso, &bit);
        *in = (uint8_t)((*in << 1) | (bit ? 1 : 0));
    }
    if (self->phase == 0) {
        common_hal_mcu_delay_us(d);
        digitalinout_set_value(self->clock, idle);
    } else {
        digitalinout_set_value(self->clock, idle);
        common_hal_mcu_delay_us(d);
    }
}

// Shifts [len] bytes: out of [dout] on MOSI (or [fill] when null), into [din]
// (when not null). The first MOSI write of the call is checked: false when it
// fails, before any clock edge.
bool shift(bitbangio_spi_obj_t *self, const uint8_t *dout, uint8_t fill, uint8_t *din, size_t len) {
    uint32_t d = self->delay_half;
    bool first = true;
    for (size_t i = 0; i < len; i++) {
        uint8_t out = dout != nullptr ? dout[i] : fill, in = 0;
        for (int bit = 0; bit < 8; bit++) {
            if (self->has_mosi) {
                int r = digitalinout_set_value(self->mosi, (out & 0x80) != 0);
                if (first && r != 0) {
                    return false;
                }
            }
            first = false;
            clock_bit(self, d, din != nullptr ? &in : nullptr);
            out = (uint8_t)(out << 1);
        }
        if (din != nullptr) {
            din[i] = in;
        }
    }
    return true;
}

}  // namespace

void shared_module_bitbangio_spi_construct(bitbangio_spi_obj_t *self, kr_obj_t clock, kr_obj_t mosi, kr_obj_t miso) {
    bool use_port = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    bool own;
    self->has_mosi = false;
    self->has_miso = false;
    self->mosi = kr_const_none;
    self->miso = kr_const_none;
    self->clock = digitalinout_protocol_from_pin(clock, KR_QSTR_clock, false, use_port, &own);
    self->own_clock = own;
    digitalinout_switch_to_output(self->clock, self->polarity != 0, DRIVE_MODE_PUSH_PULL);
    // A refused MOSI or MISO gives back what was claimed before it.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        self->mosi = digitalinout_protocol_from_pin(mosi, KR_QSTR_mosi, true, use_port, &own);
        self->own_mosi = own;
        self->has_mosi = self->mosi != kr_const_none;
        if (self->has_mosi) {
            digitalinout_switch_to_output(self->mosi, false, DRIVE_MODE_PUSH_PULL);
        }
        self->miso = digitalinout_protocol_from_pin(miso, KR_QSTR_miso, true, use_port, &own);
        self->own_miso = own;
        self->has_miso = self->miso != kr_const_none;
        nlr_pop();
    } else {
        shared_module_bitbangio_spi_deinit(self);
        nlr_jump(nlr.ret_val);
    }
    self->delay_half = DEFAULT_DELAY_HALF;
    self->polarity = 0;
    self->phase = 0;
}

bool shared_module_bitbangio_spi_deinited(bitbangio_spi_obj_t *self) { return self->clock == KR_OBJ_NULL; }

void shared_module_bitbangio_spi_deinit(bitbangio_spi_obj_t *self) {
    if (shared_module_bitbangio_spi_deinited(self)) {
        return;
    }
    if (self->own_clock) {
        give_back(self->clock);
    }
    if (self->has_mosi && self->own_mosi) {
        give_back(self->mosi);
    }
    if (self->has_miso && self->own_miso) {
        give_back(self->miso);
    }
    self->has_mosi = false;
    self->has_miso = false;
    self->clock = KR_OBJ_NULL;
}

void shared_module_bitbangio_spi_configure(bitbangio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity,
                                           uint8_t phase, uint8_t bits) {
    (void)bits;
    self->delay_half = DELAY_NUMERATOR / baudrate + (DELAY_NUMERATOR % baudrate != 0 ? 1 : 0);
    if ((polarity & 1) != self->polarity) {
        self->polarity = polarity & 1;
        digitalinout_switch_to_output(self->clock, self->polarity != 0, DRIVE_MODE_PUSH_PULL);
    }
    self->phase = phase & 1;
}

bool shared_module_bitbangio_spi_try_lock(bitbangio_spi_obj_t *self) { return bitbangio_try_lock(self); }

bool shared_module_bitbangio_spi_has_lock(bitbangio_spi_obj_t *self) { return self->locked; }
void shared_module_bitbangio_spi_unlock(bitbangio_spi_obj_t *self) { self->locked = false; }

bool shared_module_bitbangio_spi_write(bitbangio_spi_obj_t *self, const uint8_t *data, size_t len) {
    if (len != 0 && !self->has_mosi) {
        no_pin(KR_QSTR_mosi);
    }
    return shift(self, data, 0, nullptr, len);
}

bool shared_module_bitbangio_spi_read(bitbangio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_data) {
    if (len != 0 && !self->has_miso) {
        no_pin(KR_QSTR_miso);
    }
    // MOSI goes low before the first byte; a failure there ends the call.
    if (self->has_mosi && digitalinout_set_value(self->mosi, false) != 0) {
        return false;
    }
    return shift(self, nullptr, write_data, data, len);
}

bool shared_module_bitbangio_spi_transfer(bitbangio_spi_obj_t *self, const uint8_t *dout, uint8_t *din, size_t len) {
    if (!self->has_mosi && dout != nullptr) {
        no_pin(KR_QSTR_mosi);
    }
    if (!self->has_miso && din != nullptr) {
        no_pin(KR_QSTR_miso);
    }
    return shift(self, dout, 0, din, len);
}
