// Descriptors: a local one keeps its value in a collected-heap block (peers
// never see it); a remote one goes over the link by its handle.
#include "ports/zephyr-fl/common-hal/_bleio/Descriptor.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "py/runtime.h"

namespace {

// Each get or set first decides where the value lives: a descriptor whose characteristic belongs
// to a remote service is read or written over the link, and one without such a service uses the
// buffer that construction allocated. The choice is made anew on every call from the
// characteristic's service, so nothing is cached. Local reads and writes are cut to the room there
// is and raise nothing for a size mismatch.
bool descriptor_is_remote(const bleio_descriptor_obj_t *self) {
    return self->characteristic != nullptr && self->characteristic->service != nullptr &&
           self->characteristic->service->is_remote;
}

}  // namespace

// The limits and permissions are only recorded here; handle is left alone, as local access never
// uses it. max_length has to fit in 16 bits because the field is a uint16_t.
void common_hal_bleio_descriptor_construct(bleio_descriptor_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                           bleio_uuid_obj_t *uuid, bleio_attribute_security_mode_t read_perm,
                                           bleio_attribute_security_mode_t write_perm, kr_int_t max_length,
                                           bool fixed_length, kr_buffer_info_t *initial_value_bufinfo) {
    self->characteristic = characteristic;
    self->uuid = uuid;
    self->read_perm = read_perm;
    self->write_perm = write_perm;
    self->max_length = (uint16_t)max_length;
    self->fixed_length = fixed_length;
    self->value = nullptr;
    self->value_length = 0;
    // With a max_length of 0 value stays null, and the length checks in the getter and setter then
    // keep them from touching it.
    if (max_length > 0) {
        self->value = (uint8_t *)m_malloc((size_t)max_length);
        std::memset(self->value, 0, (size_t)max_length);
    }
    if (initial_value_bufinfo != nullptr && initial_value_bufinfo->len > 0) {
        // A longer initial value is cut: 10 bytes with a max_length of 4 store the first 4, and
        // value_length becomes 4.
        size_t n = initial_value_bufinfo->len < (size_t)max_length ? initial_value_bufinfo->len : (size_t)max_length;
        std::memcpy(self->value, initial_value_bufinfo->buf, n);
        self->value_length = (uint16_t)n;
    }
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
}

bleio_uuid_obj_t *common_hal_bleio_descriptor_get_uuid(bleio_descriptor_obj_t *self) { return self->uuid; }

bleio_characteristic_obj_t *common_hal_bleio_descriptor_get_characteristic(bleio_descriptor_obj_t *self) {
    return self->characteristic;
}

size_t common_hal_bleio_descriptor_get_value(bleio_descriptor_obj_t *self, uint8_t *buf, size_t len) {
    if (descriptor_is_remote(self)) {
        // The link is looked up at each access, so a dropped one raises "Not connected" here.
        return bleio_gattc_read_sync(bleio_service_require_conn(self->characteristic->service), self->handle, buf, len);
    }
    size_t n = len < self->value_length ? len : self->value_length;
    if (n > 0) {
        std::memcpy(buf, self->value, n);
    }
    return n;
}

void common_hal_bleio_descriptor_set_value(bleio_descriptor_obj_t *self, kr_buffer_info_t *bufinfo) {
    if (descriptor_is_remote(self)) {
        bleio_gattc_write_sync(bleio_service_require_conn(self->characteristic->service), self->handle, (const uint8_t *)bufinfo->buf, bufinfo->len);
        return;
    }
    // Excess bytes are dropped silently, and a shorter value shrinks value_length while the old
    // tail stays in the block unread.
    size_t n = bufinfo->len < self->max_length ? bufinfo->len : self->max_length;
    if (n > 0) {
        std::memcpy(self->value, bufinfo->buf, n);
    }
    self->value_length = (uint16_t)n;
}
