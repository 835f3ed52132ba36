// The console multiplexer (the Bluetooth LE serial service, the serial
// consoles and the display terminal) and the console input wait.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/serial.h"
#include "py/scheduler.h"
#include "py/stream.h"
#include "rtos/host.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth/serial.h"
#include "supervisor/shared/display.h"

namespace {
bool _serial_console_early_inited = false;
bool _serial_console_write_disabled = false;
bool _serial_display_write_disabled = false;
}  // namespace

void board_serial_early_init() {}
void board_serial_init() {}
bool board_serial_connected() { return false; }
int board_serial_read() { return -1; }
uint32_t board_serial_bytes_available() { return 0; }
void board_serial_write_substring(const char *text, uint32_t length) {
    (void)text;
    (void)length;
}

void serial_early_init() {
    // The flag is set after both set-ups have run, so a later call returns without initialising
    // the UART a second time.
    if (_serial_console_early_inited) {
        return;
    }
    board_serial_early_init();
    port_serial_early_init();
    _serial_console_early_inited = true;
}

void serial_init() {
    board_serial_init();
    port_serial_init();
}

bool serial_connected() {
    return ble_serial_connected() || supervisor_terminal_started() || board_serial_connected() ||
           port_serial_connected();
}

uint32_t serial_bytes_available() {
    return ble_serial_available() + board_serial_bytes_available() + port_serial_bytes_available();
}

int serial_read() {
    // The order is fixed: Bluetooth LE, then board, then port. Bytes of a later source wait until
    // the earlier ones report nothing, so input from two consoles is not merged by arrival time.
    if (ble_serial_available() > 0) {
        return ble_serial_read_char();
    }
    if (board_serial_bytes_available() > 0) {
        return board_serial_read();
    }
    if (port_serial_bytes_available() > 0) {
        return port_serial_read();
    }
    return -1;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    // A display terminal that has not been started takes everything and draws nothing.
    uint32_t result = length;
    // The terminal's count becomes the return value, while errcode is dropped, so callers learn of
    // a display problem only through the count.
    if (!_serial_display_write_disabled) {
        int errcode = 0;
        result = (uint32_t)common_hal_terminalio_terminal_write(&supervisor_terminal, (const uint8_t *)text, length,
                                                                &errcode);
    }
    // One flag silences all three consoles together. What they accept does not show in the result,
    // so a full count does not prove that the text reached them.
    if (!_serial_console_write_disabled) {
        ble_serial_write(text, length);
        board_serial_write_substring(text, length);
        port_serial_write_substring(text, length);
    }
    return result;
}

void serial_write(const char *text) { serial_write_substring(text, (uint32_t)std::strlen(text)); }

// The previous value comes back so that a caller can silence the consoles for a while and then
// restore the state it found, even when such stretches are nested.
bool serial_console_write_disable(bool disabled) {
    bool prev = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return prev;
}

bool serial_display_write_disable(bool disabled) {
    bool prev = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return prev;
}

int kr_hal_stdin_rx_chr() {
    for (;;) {
        background_callback_run_all();
        // Exceptions are raised before input is looked at, on each pass, so a pending
        // KeyboardInterrupt leaves from here even if bytes are waiting; those bytes stay unread.
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() != 0) {
            break;
        }
        // A polling wait: with pacing on it keeps simulated time from
        // running ahead of the wall clock, so the idle console costs no CPU.
        rtos_pace_point();
    }
    // The loop is left only after a console has counted a byte, so serial_read finds a source
    // instead of falling through to -1.
    toggle_rx_led();
    return serial_read();
}

uintptr_t kr_hal_stdio_poll(uintptr_t poll_flags) {
    uintptr_t ret = 0;
    if ((poll_flags & KR_STREAM_POLL_RD) && serial_bytes_available() != 0) {
        ret |= KR_STREAM_POLL_RD;
    }
    return ret;
}
