// Scan results: the host's scan callback appends filtered packets as whole
// records to the ring under the interrupt lock; the main thread takes them
// out as ScanEntry objects, waiting while the scan goes on.
#include "shared-module/_bleio/ScanResults.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/_bleio/ScanEntry.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Record: type, 8 bytes of milliseconds, RSSI, 6 address bytes, address
// type, 2 bytes of length, the payload.
constexpr size_t RECORD_HEADER = 19;
constexpr size_t LEN_OFFSET = 17;

// Copies the oldest [n] bytes without taking them (the caller knows they are there).
void peek_n(const ringbuf_t *r, uint8_t *dst, size_t n) {
    for (size_t i = 0; i < n; i++) {
        dst[i] = r->buf[(r->next_read + i) % r->size];
    }
}

}  // namespace

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, uint8_t *prefixes,
                                                             size_t prefixes_len, kr_int_t minimum_rssi) {
    bleio_scanresults_obj_t *self = kr_obj_malloc(bleio_scanresults_obj_t, &bleio_scanresults_type);
    self->common_hal_data = nullptr;
    self->prefixes = prefixes;
    self->prefix_length = prefixes_len;
    self->minimum_rssi = minimum_rssi;
    self->active = false;
    self->done = false;
    ringbuf_alloc(&self->buf, buffer_size);
    return self;
}

void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *peer_addr,
                                            uint8_t addr_type, const uint8_t *data, uint16_t len) {
    if (rssi < self->minimum_rssi) {
        return;
    }
    if (!bleio_scanentry_data_matches(data, len, self->prefixes, self->prefix_length, true)) {
        return;
    }
    uint8_t header[RECORD_HEADER];
    header[0] = (uint8_t)((connectable ? 0x01 : 0) | (scan_response ? 0x02 : 0));
    std::memcpy(header + 1, &ticks_ms, 8);
    header[9] = (uint8_t)rssi;
    std::memcpy(header + 10, peer_addr, 6);
    header[16] = addr_type;
    std::memcpy(header + LEN_OFFSET, &len, 2);
    common_hal_mcu_disable_interrupts();
    if (RECORD_HEADER + len <= ringbuf_num_empty(&self->buf)) {
        ringbuf_put_n(&self->buf, header, RECORD_HEADER);
        ringbuf_put_n(&self->buf, data, len);
    }
    common_hal_mcu_enable_interrupts();
}

bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self) { return self->done; }

void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done) {
    self->done = done;
    self->common_hal_data = nullptr;
}

kr_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self) {
    while (ringbuf_num_filled(&self->buf) == 0 && !self->done && !kr_hal_is_interrupted()) {
        background_callback_run_all();
    }
    if (ringbuf_num_filled(&self->buf) == 0 || kr_hal_is_interrupted()) {
        return kr_const_none;
    }
    // The payload's bytes object is made before the record leaves the ring,
    // so a MemoryError leaves the ring whole; only the reader takes records.
    uint8_t header[RECORD_HEADER];
    common_hal_mcu_disable_interrupts();
    peek_n(&self->buf, header, RECORD_HEADER);
    common_hal_mcu_enable_interrupts();
    uint16_t len;
    std::memcpy(&len, header + LEN_OFFSET, 2);
    kr_obj_t data = kr_obj_new_bytes_of_zeros(len);
    bleio_scanentry_obj_t *entry = kr_obj_malloc(bleio_scanentry_obj_t, &bleio_scanentry_type);
    bleio_address_obj_t *address = kr_obj_malloc(bleio_address_obj_t, &bleio_address_type);
    common_hal_mcu_disable_interrupts();
    ringbuf_get_n(&self->buf, header, RECORD_HEADER);
    size_t dlen;
    uint8_t *dst = (uint8_t *)kr_obj_str_get_data_no_check(data, &dlen);
    ringbuf_get_n(&self->buf, dst, len);
    common_hal_mcu_enable_interrupts();
    common_hal_bleio_address_construct(address, header + 10, header[16]);
    entry->rssi = (int8_t)header[9];
    entry->address = KR_OBJ_FROM_PTR(address);
    entry->data = data;
    std::memcpy(&entry->time_received, header + 1, 8);
    entry->connectable = (header[0] & 0x01) != 0;
    entry->scan_response = (header[0] & 0x02) != 0;
    return KR_OBJ_FROM_PTR(entry);
}
