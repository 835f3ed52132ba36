// The characteristic byte buffer: deliveries from the host's receive thread
// go into a ring (the interrupt character, when watched, schedules a
// keyboard interrupt instead); the main thread reads with a time-out.
#include "ports/zephyr-fl/common-hal/_bleio/CharacteristicBuffer.h"

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Keeps the bytes that arrive for one characteristic until a program asks for them. Construction
// prepares the ring and then installs the object as the characteristic's observer; from then on
// bleio_characteristic_buffer_extend fills the ring and
// common_hal_bleio_characteristic_buffer_read drains it. Both sides share the ring, so puts, gets
// and resets run with interrupts disabled. A null characteristic marks the object as
// deinitialised.
void _common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                        bleio_characteristic_obj_t *characteristic, kr_float_t timeout,
                                                        uint8_t *buffer, size_t buffer_size,
                                                        void *static_handler_entry, bool watch_for_interrupt_char) {
    (void)static_handler_entry;
    self->characteristic = characteristic;
    // Times of 2^32 ms or more are clamped to the largest count.
    kr_float_t ms = timeout * 1000.0f;
    // Converting a float beyond the uint32_t range is undefined, hence the test before the cast.
    // 0.5 s gives 500; anything under a millisecond gives 0, and a read then returns at once with
    // what is there.
    self->timeout_ms = ms >= 4294967295.0f ? UINT32_MAX : (uint32_t)ms;
    self->watch_for_interrupt_char = watch_for_interrupt_char;
    self->ringbuf_data = buffer;
    // The storage belongs to the caller here, so deinit must not free it. The allocating
    // constructor overrides this afterwards.
    self->owns_ringbuf_data = false;
    ring_buf_init(&self->ringbuf, (uint32_t)buffer_size, buffer);
    // Comes last: once the observer is set a delivery may arrive, and it needs a ring that is
    // ready.
    bleio_characteristic_set_observer(characteristic, KR_OBJ_FROM_PTR(self));
}

void common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                       bleio_characteristic_obj_t *characteristic, kr_float_t timeout,
                                                       size_t buffer_size) {
    uint8_t *buffer = (uint8_t *)m_malloc_without_collect(buffer_size);
    _common_hal_bleio_characteristic_buffer_construct(self, characteristic, timeout, buffer, buffer_size, nullptr,
                                                       false);
    // Must follow the call above, which sets the flag to false.
    self->owns_ringbuf_data = true;
}

void bleio_characteristic_buffer_extend(bleio_characteristic_buffer_obj_t *self, const uint8_t *data, size_t len) {
    // Under the interrupt lock: the main thread's reads and resets never see
    // a delivery half done.
    common_hal_mcu_disable_interrupts();
    if (!self->watch_for_interrupt_char) {
        ring_buf_put(&self->ringbuf, data, (uint32_t)len);
    } else {
        // Goes byte by byte because an interrupt character drops everything unread, earlier
        // deliveries included, and is not stored itself. If "ab", the interrupt character and "cd"
        // arrive, only "cd" remains.
        for (size_t i = 0; i < len; i++) {
            if (data[i] == kr_interrupt_char) {
                kr_sched_keyboard_interrupt();
                ring_buf_reset(&self->ringbuf);
            } else {
                ring_buf_put(&self->ringbuf, &data[i], 1);
            }
        }
    }
    common_hal_mcu_enable_interrupts();
    bleio_request_bluetooth_background();
}

// Waits for all [len] bytes, not just the first, and on time-out returns what has come: asked for
// 10 with 4 in the ring, it returns 4 once timeout_ms has passed. A [len] above the ring's size
// therefore waits the full time.
uint32_t common_hal_bleio_characteristic_buffer_read(bleio_characteristic_buffer_obj_t *self, uint8_t *data,
                                                     size_t len, int *errcode) {
    (void)errcode;
    uint64_t start = supervisor_ticks_ms64();
    while (ring_buf_size_get(&self->ringbuf) < len) {
        if (supervisor_ticks_ms64() - start >= self->timeout_ms) {
            break;
        }
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            // The bytes already received stay in the ring for a later read.
            return 0;
        }
    }
    common_hal_mcu_disable_interrupts();
    uint32_t n = ring_buf_get(&self->ringbuf, data, (uint32_t)len);
    common_hal_mcu_enable_interrupts();
    return n;
}

uint32_t common_hal_bleio_characteristic_buffer_rx_characters_available(bleio_characteristic_buffer_obj_t *self) {
    return ring_buf_size_get(&self->ringbuf);
}

void common_hal_bleio_characteristic_buffer_clear_rx_buffer(bleio_characteristic_buffer_obj_t *self) {
    common_hal_mcu_disable_interrupts();
    ring_buf_reset(&self->ringbuf);
    common_hal_mcu_enable_interrupts();
}

bool common_hal_bleio_characteristic_buffer_deinited(bleio_characteristic_buffer_obj_t *self) {
    return self->characteristic == nullptr;
}

void common_hal_bleio_characteristic_buffer_deinit(bleio_characteristic_buffer_obj_t *self) {
    if (self->characteristic == nullptr) {
        return;
    }
    // Only a newer buffer may have replaced this one as the observer.
    if (self->characteristic->observer == KR_OBJ_FROM_PTR(self)) {
        bleio_characteristic_clear_observer(self->characteristic);
    }
    // Makes a second deinit return early and is what the deinited query tests.
    self->characteristic = nullptr;
    if (self->owns_ringbuf_data) {
        m_free(self->ringbuf_data);
    }
    self->ringbuf_data = nullptr;
    ring_buf_init(&self->ringbuf, 0, nullptr);
}

// A local characteristic counts as connected even with no peer; a remote one follows the link of
// its service.
bool common_hal_bleio_characteristic_buffer_connected(bleio_characteristic_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr || c->service == nullptr) {
        return false;
    }
    if (!c->service->is_remote) {
        return true;
    }
    bleio_connection_obj_t *obj = bleio_service_connection(c->service);
    return obj != nullptr && common_hal_bleio_connection_get_connected(obj);
}
