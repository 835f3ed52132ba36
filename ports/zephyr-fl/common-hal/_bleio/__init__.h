// Module state of _bleio on the host: initialisation, the resets between and
// after runs, the collector's roots and the GATT client calls that wait for
// the peer's answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/bluetooth/bluetooth.h"

void common_hal_bleio_init();
void bleio_reset();
void bleio_user_reset();
void common_hal_bleio_gc_collect();
// One ATT Read of [handle]: the bytes of the first response, at most [len].
size_t bleio_gattc_read_sync(bt_conn *conn, uint16_t handle, uint8_t *buf, size_t len);
// One ATT write of the whole [data] (queued writes beyond one request).
void bleio_gattc_write_sync(bt_conn *conn, uint16_t handle, const uint8_t *data, size_t len);
