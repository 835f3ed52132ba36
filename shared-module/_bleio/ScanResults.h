// Scan results: a ring of whole records that the host's scan callback fills
// (filtered by signal strength and prefixes) and that iteration turns into
// ScanEntry objects on the main thread.
#pragma once

#include "py/obj.h"
#include "py/ringbuf.h"

struct bleio_scanresults_obj_t {
    kr_obj_base_t base;
    void *common_hal_data;
    ringbuf_t buf;
    uint8_t *prefixes;
    size_t prefix_length;
    kr_int_t minimum_rssi;
    bool active;
    volatile bool done;
};

extern const kr_obj_type_t bleio_scanresults_type;

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, uint8_t *prefixes,
                                                             size_t prefixes_len, kr_int_t minimum_rssi);
void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *peer_addr,
                                            uint8_t addr_type, const uint8_t *data, uint16_t len);
bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self);
void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done);
// The next entry, or None when the iteration is over.
kr_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self);
