// _bleio's module state on the host: initialisation, the reset between runs
// and the one after user code, the collector's roots, and the synchronous
// GATT client read and write with their status check.
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/_bleio/Service.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/_bleio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth/bluetooth.h"

// Ties the module to the Zephyr host's lifetime and lets interpreter code call its callback-driven
// GATT client as if it were blocking. A read or write publishes a context on its own stack, starts
// the request and runs background callbacks until the host's callback marks the context done; the
// status then becomes an exception or a normal return. Contexts and parameter blocks are single
// shared slots, so only one read and one write can be under way at a time. The reset after user
// code cuts the links between host state and the heap before that heap goes away.
void common_hal_bleio_init() {
    common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
    bleio_connection_register_auth_callbacks();
}

void bleio_reset() {
    common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
    bleio_clear_user_services_created();
}

namespace {

// Contains a disconnect that the host refuses: the reset goes on with the
// next slot.
void disconnect_quietly(bleio_connection_internal_t *slot) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when a raise lands back here. The
    // exception is then dropped, and only the normal path has to pop the frame.
    if (nlr_push(&nlr) == 0) {
        common_hal_bleio_connection_disconnect(slot);
        nlr_pop();
    }
}

}  // namespace

void bleio_user_reset() {
    bleio_adapter_obj_t *adapter = &common_hal_bleio_adapter_obj;
    if (common_hal_bleio_adapter_get_enabled(adapter)) {
        common_hal_bleio_adapter_stop_scan(adapter);
        common_hal_bleio_adapter_stop_advertising(adapter);
    }
    // Nothing may point into the heap that goes away after this reset, also
    // while the adapter is off.
    for (bleio_connection_internal_t &slot : bleio_connections) {
        // The Python object may outlive this step, so its pointer to the slot is cleared before
        // the slot forgets the object.
        if (slot.connection_obj != KR_OBJ_NULL && kr_obj_is_type(slot.connection_obj, &bleio_connection_type)) {
            ((bleio_connection_obj_t *)KR_OBJ_TO_PTR(slot.connection_obj))->connection = nullptr;
        }
        slot.connection_obj = kr_const_none;
        // Only links marked as user-owned are closed; others stay up, although their slot has lost
        // its object.
        if (common_hal_bleio_adapter_get_enabled(adapter) && slot.conn != nullptr && slot.user_owned) {
            disconnect_quietly(&slot);
        }
    }
    adapter->connection_objs = nullptr;
    if (adapter->scan_results != nullptr) {
        // Marked as done before the adapter drops its pointer, as the results could not be reached
        // from here afterwards.
        shared_module_bleio_scanresults_set_done(adapter->scan_results, true);
    }
    adapter->scan_results = nullptr;
    bleio_characteristic_detach_subscriptions();
    bleio_service_unregister_retained();
    supervisor_bluetooth_background();
}

void common_hal_bleio_gc_collect() {
    bleio_adapter_gc_collect(&common_hal_bleio_adapter_obj);
    bleio_service_gc_collect();
}

// --- synchronous GATT client -----------------------------------------------------------------

namespace {

// Lives on the stack of the waiting read. done and err are volatile because the wait loop watches
// them while the callback changes them.
struct gattc_read_ctx_t {
    uint8_t *buf;
    size_t buf_len;
    size_t read_len;
    volatile bool done;
    volatile int err;
};
struct gattc_write_ctx_t {
    volatile bool done;
    volatile int err;
};

// The way from a callback to the waiting call. Null means that nobody waits, and a callback then
// leaves without touching a context.
gattc_read_ctx_t *volatile active_read_ctx;
gattc_write_ctx_t *volatile active_write_ctx;
// Static rather than local because the host keeps using the block after the start call has
// returned.
bt_gatt_read_params read_params;
bt_gatt_write_params write_params;

uint8_t on_gattc_read(bt_conn *conn, uint8_t err, bt_gatt_read_params *params, const void *data, uint16_t length) {
    (void)conn;
    (void)params;
    gattc_read_ctx_t *ctx = active_read_ctx;
    if (ctx == nullptr) {
        return BT_GATT_ITER_STOP;
    }
    if (err != 0) {
        ctx->err = err;
    } else if (data != nullptr && length != 0) {
        // Copies no more than still fits: with a 20-byte buffer and a 22-byte answer, 20 bytes are
        // kept and the rest is dropped.
        size_t room = ctx->buf_len - ctx->read_len;
        size_t n = length < room ? length : room;
        if (n > 0) {
            memcpy(ctx->buf + ctx->read_len, data, n);
            ctx->read_len += n;
        }
    }
    // Set last, after the data and the error, since it releases the waiter. An empty answer also
    // ends the wait, with read_len at 0. Stopping here keeps the host from fetching further parts
    // of a long value.
    ctx->done = true;
    return BT_GATT_ITER_STOP;
}

void on_gattc_write(bt_conn *conn, uint8_t err, bt_gatt_write_params *params) {
    (void)conn;
    (void)params;
    gattc_write_ctx_t *ctx = active_write_ctx;
    if (ctx != nullptr) {
        ctx->err = err;
        ctx->done = true;
    }
}

// A failed query counts as not connected.
bool conn_is_connected(bt_conn *conn) {
    bt_conn_info info;
    return bt_conn_get_info(conn, &info) == 0 && info.state == BT_CONN_STATE_CONNECTED;
}

void check_gattc_status(bool connected, uint8_t err) {
    // The request cannot be withdrawn, so its wait runs on through a Ctrl-C
    // (to the answer or ATT's time-out): raised here, inside the caller's try,
    // before the link's loss or the peer's error.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    if (err == 0) {
        return;
    }
    // With the link gone, the code is no useful answer from the peer, so the loss of the
    // connection is reported instead.
    if (!connected) {
        kr_raise_ConnectionError(KR_ERROR_TEXT("Not connected"));
    }
    // The cases need no break because each one ends in a raise.
    switch (err) {
        case BT_ATT_ERR_READ_NOT_PERMITTED:
            kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("%q not permitted"), KR_QSTR_read);
        case BT_ATT_ERR_WRITE_NOT_PERMITTED:
            kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("%q not permitted"), KR_QSTR_write);
        case BT_ATT_ERR_AUTHENTICATION:
            kr_raise_bleio_SecurityError(KR_ERROR_TEXT("Insufficient authentication"));
        case 0x08:
            kr_raise_bleio_SecurityError(KR_ERROR_TEXT("Insufficient authorization"));
        case 0x0C:
        case BT_ATT_ERR_ENCRYPTION:
            kr_raise_bleio_SecurityError(KR_ERROR_TEXT("Insufficient encryption"));
        case BT_ATT_ERR_INVALID_ATTRIBUTE_LEN:
            kr_arg_error_invalid(KR_QSTR_length);
        default:
            kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Unknown gatt error: 0x%04x"), err);
    }
}

}  // namespace

size_t bleio_gattc_read_sync(bt_conn *conn, uint16_t handle, uint8_t *buf, size_t len) {
    gattc_read_ctx_t ctx = {buf, len, 0, false, 0};
    active_read_ctx = &ctx;
    memset(&read_params, 0, sizeof(read_params));
    read_params.func = on_gattc_read;
    // A count of 1 selects the single-handle form of the request, which the next two fields fill
    // in.
    read_params.handle_count = 1;
    read_params.single.handle = handle;
    read_params.single.offset = 0;
    // The reference keeps the connection object valid through the wait and the state query after
    // it, even if the link drops meanwhile.
    if (bt_conn_ref(conn) == nullptr) {
        active_read_ctx = nullptr;
        kr_raise_ConnectionError(KR_ERROR_TEXT("Not connected"));
    }
    int err = bt_gatt_read(conn, &read_params);
    // The request was not started, so no callback will come and waiting would never end. The
    // context pointer is cleared before raising because it refers to this stack frame.
    if (err < 0) {
        active_read_ctx = nullptr;
        bt_conn_unref(conn);
        raise_zephyr_error(err);
    }
    while (!ctx.done) {
        // Background work goes on during the wait, so a slow peer does not stall the rest of the
        // system.
        background_callback_run_all();
    }
    active_read_ctx = nullptr;
    // Queried while the reference is still held. The status check comes last because it may raise,
    // and by then nothing is left to release.
    bool connected = conn_is_connected(conn);
    bt_conn_unref(conn);
    check_gattc_status(connected, (uint8_t)ctx.err);
    return ctx.read_len;
}

void bleio_gattc_write_sync(bt_conn *conn, uint16_t handle, const uint8_t *data, size_t len) {
    // The host holds the length in 16 bits; longer data cannot be sent whole.
    if (len > 0xFFFF) {
        kr_arg_error_invalid(KR_QSTR_length);
    }
    gattc_write_ctx_t ctx = {false, 0};
    active_write_ctx = &ctx;
    memset(&write_params, 0, sizeof(write_params));
    write_params.func = on_gattc_write;
    write_params.handle = handle;
    write_params.offset = 0;
    // The host gets the caller's pointer. The buffer stays valid because this function does not
    // return before the callback has come.
    write_params.data = data;
    write_params.length = (uint16_t)len;
    if (bt_conn_ref(conn) == nullptr) {
        active_write_ctx = nullptr;
        kr_raise_ConnectionError(KR_ERROR_TEXT("Not connected"));
    }
    int err = bt_gatt_write(conn, &write_params);
    // As for a read: without a started request there is no callback to wait for, so the context
    // and the reference are given up here.
    if (err < 0) {
        active_write_ctx = nullptr;
        bt_conn_unref(conn);
        raise_zephyr_error(err);
    }
    while (!ctx.done) {
        background_callback_run_all();
    }
    active_write_ctx = nullptr;
    bool connected = conn_is_connected(conn);
    bt_conn_unref(conn);
    check_gattc_status(connected, (uint8_t)ctx.err);
}
