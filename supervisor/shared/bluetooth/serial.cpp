// The Bluetooth LE serial service: RX (written by the central, read by the
// console as input, the interrupt character watched), TX (the console's
// output as notifications) and the release text. All its objects are static:
// it is built outside program runs.
#include "supervisor/shared/bluetooth/serial.h"

#include "ports/zephyr-fl/common-hal/_bleio/CharacteristicBuffer.h"
#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/bluetooth/maker.h"

// Console traffic takes two separate paths here. Bytes a central writes to RX collect in
// _rx_buffer until ble_serial_read_char takes them one at a time, while ble_serial_write cuts the
// console's text into notification-sized pieces and hands them to _tx_packet_buffer.
// supervisor_start_bluetooth_serial builds both and sets _enabled as its last step; before that
// the other functions report no connection and no input, and drop output.
const uint8_t ferrolite_base_uuid[16] = {'E', 'L', 'B', 'e', 't', 'i', 'l', 'o',
                                         'r', 'r', 'e', 'F', 0x00, 0x00, 0xA5, 0xC0};

namespace {

// The 16-bit values fill the gap in the base UUID: 0x0002 makes RX
// C0A50002-4665-7272-6F6C-697465424C45.
constexpr uint16_t SERVICE_UUID16 = 0x0001;
constexpr uint16_t RX_UUID16 = 0x0002;
constexpr uint16_t TX_UUID16 = 0x0003;
constexpr uint16_t VERSION_UUID16 = 0x0100;
// The largest value RX takes and TX sends.
constexpr uint16_t MAX_VALUE = 512;
constexpr kr_float_t RX_TIMEOUT_S = 0.1f;
// Kept as an array, not a pointer, so that sizeof gives its length at compile time; that count
// includes the terminating zero, hence the - 1 where it is used.
constexpr char release_text[] = BLE_SERIAL_RELEASE_TEXT;

bleio_uuid_obj_t supervisor_ble_ferrolite_service_uuid;
bleio_service_obj_t supervisor_ble_ferrolite_service;
kr_obj_list_t characteristic_list;
// Room for RX, TX and the version; the 3 given to supervisor_ble_make_list must match this size.
kr_obj_t characteristic_list_items[3];
bleio_uuid_obj_t supervisor_ble_ferrolite_rx_uuid;
bleio_characteristic_obj_t supervisor_ble_ferrolite_rx_characteristic;
bleio_uuid_obj_t supervisor_ble_ferrolite_tx_uuid;
bleio_characteristic_obj_t supervisor_ble_ferrolite_tx_characteristic;
bleio_uuid_obj_t supervisor_ble_ferrolite_version_uuid;
bleio_characteristic_obj_t supervisor_ble_ferrolite_version_characteristic;

bleio_packet_buffer_obj_t _tx_packet_buffer;
// 128 words, 512 bytes: each of the two outgoing buffers holds one value of the largest size.
// Declaring words instead of bytes keeps them 4-byte aligned.
uint32_t _outgoing1[MAX_VALUE / 4];
uint32_t _outgoing2[MAX_VALUE / 4];
bleio_characteristic_buffer_obj_t _rx_buffer;
// 64 words, so sizeof hands the characteristic buffer 256 bytes, the most input that can wait.
uint32_t _incoming[64];
bool _enabled;
// Set while a write runs: its waits run background work (the status bar's
// among it), whose console writes would land in the middle of this one's
// packet, so they are not sent here.
bool _writing;

}  // namespace

// The order follows the pointers: a UUID before the service or characteristic that carries it, the
// service before its characteristics, and the characteristics before the buffers that work on
// them.
void supervisor_start_bluetooth_serial() {
    supervisor_ble_make_uuid(&supervisor_ble_ferrolite_service_uuid, SERVICE_UUID16, ferrolite_base_uuid);
    supervisor_ble_make_list(&characteristic_list, characteristic_list_items, 3);
    supervisor_ble_make_service(&supervisor_ble_ferrolite_service, &supervisor_ble_ferrolite_service_uuid,
                           &characteristic_list);
    supervisor_ble_make_uuid(&supervisor_ble_ferrolite_rx_uuid, RX_UUID16, ferrolite_base_uuid);
    // A central may write with or without a response, but needs an encrypted link; reading RX is
    // refused.
    supervisor_ble_make_characteristic(&supervisor_ble_ferrolite_rx_characteristic, &supervisor_ble_ferrolite_service,
                                  &supervisor_ble_ferrolite_rx_uuid, CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE,
                                  SECURITY_MODE_NO_ACCESS, SECURITY_MODE_ENC_NO_MITM, MAX_VALUE, false);
    supervisor_ble_make_uuid(&supervisor_ble_ferrolite_tx_uuid, TX_UUID16, ferrolite_base_uuid);
    supervisor_ble_make_characteristic(&supervisor_ble_ferrolite_tx_characteristic, &supervisor_ble_ferrolite_service,
                                  &supervisor_ble_ferrolite_tx_uuid, CHAR_PROP_NOTIFY, SECURITY_MODE_ENC_NO_MITM,
                                  SECURITY_MODE_NO_ACCESS, MAX_VALUE, false);
    supervisor_ble_make_uuid(&supervisor_ble_ferrolite_version_uuid, VERSION_UUID16, ferrolite_base_uuid);
    // Unlike RX and TX, this one can be read without encryption. Its size is that of the text
    // without the terminating zero, the same length the value is set with below.
    supervisor_ble_make_characteristic(&supervisor_ble_ferrolite_version_characteristic, &supervisor_ble_ferrolite_service,
                                  &supervisor_ble_ferrolite_version_uuid, CHAR_PROP_READ, SECURITY_MODE_OPEN,
                                  SECURITY_MODE_NO_ACCESS, sizeof(release_text) - 1, true);
    supervisor_ble_set_value(&supervisor_ble_ferrolite_version_characteristic, release_text, sizeof(release_text) - 1);

    // The object is static, so its type is filled in by hand before the construct call; the same
    // goes for _rx_buffer.
    _tx_packet_buffer.base.type = &bleio_packet_buffer_type;
    // TX only sends, so no incoming buffer is given, just the two outgoing ones.
    _common_hal_bleio_packet_buffer_construct(&_tx_packet_buffer, &supervisor_ble_ferrolite_tx_characteristic, nullptr,
                                              0, _outgoing1, _outgoing2, MAX_VALUE, nullptr);
    _rx_buffer.base.type = &bleio_characteristic_buffer_type;
    _common_hal_bleio_characteristic_buffer_construct(&_rx_buffer, &supervisor_ble_ferrolite_rx_characteristic,
                                                       RX_TIMEOUT_S, (uint8_t *)_incoming, sizeof(_incoming), nullptr,
                                                       true);
    _enabled = true;
}

bool ble_serial_connected() { return _enabled && common_hal_bleio_packet_buffer_connected(&_tx_packet_buffer); }

uint32_t ble_serial_available() {
    if (!_enabled || common_hal_bleio_characteristic_buffer_deinited(&_rx_buffer)) {
        return 0;
    }
    return common_hal_bleio_characteristic_buffer_rx_characters_available(&_rx_buffer);
}

// The result is an int so that the byte 0xFF comes back as 255 and stays distinct from -1. A
// timeout and a failed read both give -1.
int ble_serial_read_char() {
    if (!_enabled || common_hal_bleio_characteristic_buffer_deinited(&_rx_buffer)) {
        return -1;
    }
    uint8_t c;
    int errcode = 0;
    if (common_hal_bleio_characteristic_buffer_read(&_rx_buffer, &c, 1, &errcode) == 1) {
        return c;
    }
    return -1;
}

void ble_serial_write(const char *text, size_t len) {
    if (!_enabled || _writing || common_hal_bleio_packet_buffer_deinited(&_tx_packet_buffer)) {
        return;
    }
    _writing = true;
    size_t sent = 0;
    while (sent < len) {
        // The piece is as long as one notification can be now: the link's
        // ATT MTU may change between pieces.
        kr_int_t packet_len = common_hal_bleio_packet_buffer_get_outgoing_packet_length(&_tx_packet_buffer);
        // Tested while still signed: a negative length cast to size_t would become a huge piece.
        if (packet_len <= 0) {
            break;
        }
        // With 50 bytes to send and room for 20 in a notification, the pieces are 20, 20 and 10.
        size_t piece = len - sent < (size_t)packet_len ? len - sent : (size_t)packet_len;
        kr_int_t written = common_hal_bleio_packet_buffer_write(&_tx_packet_buffer, (const uint8_t *)text + sent,
                                                                piece, nullptr, 0);
        if (written < 0) {
            break;
        }
        // Advances by what was taken, not by what was offered, so a partly accepted piece goes on
        // from the right byte.
        sent += (size_t)written;
    }
    // Both breaks end up here too; if the flag stayed set, all later output would be dropped.
    _writing = false;
}
