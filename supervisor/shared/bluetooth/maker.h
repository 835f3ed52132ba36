// The values the Bluetooth LE workflow leaves to the board's maker, in one
// place: the identifiers in the public advertising payload and the release
// text the serial service tells.
#pragma once

#include <cstdint>

#include "py/buildinfo.h"

// The company identifier in the manufacturer data: 0xFFFF, the Bluetooth
// SIG's value for tests (no member identifier is assigned to this board).
constexpr uint16_t BLE_MAKER_COMPANY_ID = 0xFFFF;
// The maker's 16-bit member service UUID: listed in the public payload and
// the UUID of the file-transfer service.
constexpr uint16_t BLE_MAKER_SERVICE_UUID16 = 0xFFF1;
// The manufacturer data's own record: its tag and two words, sent as they are.
constexpr uint16_t BLE_MAKER_DATA_TAG = 0x0004;
constexpr uint32_t BLE_MAKER_DATA_WORD1 = 0x00001209;
constexpr uint32_t BLE_MAKER_DATA_WORD2 = 0x0000000C;
// The release the serial service's version characteristic holds: the banner's.
#define BLE_SERIAL_RELEASE_TEXT KR_RELEASE_TEXT
