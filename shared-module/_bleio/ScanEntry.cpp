// Scan entries and the prefix matcher over a payload's AD structures.
#include "shared-module/_bleio/ScanEntry.h"

#include <cstring>

#include "py/objstr.h"

namespace {

// Whether one prefix entry ([entry], [entry_len] bytes) begins the contents
// of an AD structure of [data]. Structures that run past the payload never
// match, and nothing past [len] is read.
bool entry_matches(const uint8_t *data, size_t len, const uint8_t *entry, size_t entry_len) {
    size_t j = 0;
    while (j < len) {
        size_t structure_length = data[j];
        if (structure_length == 0) {
            return false;
        }
        if (j + 1 + structure_length > len) {
            return false;
        }
        if (structure_length >= entry_len && std::memcmp(data + j + 1, entry, entry_len) == 0) {
            return true;
        }
        j += 1 + structure_length;
    }
    return false;
}

}  // namespace

bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefixes_length,
                                  bool any) {
    if (prefixes_length == 0) {
        return true;
    }
    if (len == 0) {
        return false;
    }
    size_t i = 0;
    while (i < prefixes_length) {
        size_t entry_len = prefixes[i];
        // An entry cut short by the end of the list never matches.
        bool matched = i + 1 + entry_len <= prefixes_length && entry_matches(data, len, prefixes + i + 1, entry_len);
        if (matched && any) {
            return true;
        }
        if (!matched && !any) {
            return false;
        }
        i += 1 + entry_len;
    }
    return !any;
}

bool common_hal_bleio_scanentry_matches(bleio_scanentry_obj_t *self, const uint8_t *prefixes, size_t prefixes_len,
                                        bool match_all) {
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self->data, &len);
    return bleio_scanentry_data_matches(data, len, prefixes, prefixes_len, !match_all);
}

kr_obj_t common_hal_bleio_scanentry_get_address(bleio_scanentry_obj_t *self) { return self->address; }
kr_obj_t common_hal_bleio_scanentry_get_advertisement_bytes(bleio_scanentry_obj_t *self) { return self->data; }
kr_int_t common_hal_bleio_scanentry_get_rssi(bleio_scanentry_obj_t *self) { return self->rssi; }
bool common_hal_bleio_scanentry_get_connectable(bleio_scanentry_obj_t *self) { return self->connectable; }
bool common_hal_bleio_scanentry_get_scan_response(bleio_scanentry_obj_t *self) { return self->scan_response; }
