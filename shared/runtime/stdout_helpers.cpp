// Console output of the interpreter: boot-output capture and LF cooking.
#include "shared/runtime/stdout_helpers.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/port.h"
#include "supervisor/shared/serial.h"

vstr_t *boot_output = nullptr;

namespace {
// boot_out.txt holds at most this many bytes, the marker and its line end included.
constexpr size_t BOOT_OUTPUT_MAX = 512;
constexpr char TRUNCATED[] = "[truncated due to length]";
constexpr size_t BOOT_OUTPUT_ROOM = BOOT_OUTPUT_MAX - (sizeof(TRUNCATED) - 1 + 1);
static_assert(BOOT_OUTPUT_ROOM == 486);
}  // namespace

kr_uint_t kr_hal_stdout_tx_strn(const char *str, size_t len) {
    toggle_tx_led();
    if (boot_output != nullptr) {
        if (boot_output->len + len <= BOOT_OUTPUT_ROOM) {
            vstr_add_strn(boot_output, str, len);
        } else {
            vstr_add_strn(boot_output, str, BOOT_OUTPUT_ROOM - boot_output->len);
            vstr_add_strn(boot_output, TRUNCATED, sizeof(TRUNCATED) - 1);
            vstr_add_byte(boot_output, '\n');
            boot_output = nullptr;
        }
    }
    return serial_write_substring(str, (uint32_t)len);
}

void kr_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    bool last_cr = false;
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && !last_cr) {
            kr_hal_stdout_tx_strn(str + start, i - start);
            kr_hal_stdout_tx_strn("\r", 1);
            start = i;  // the LF begins the next piece
        }
        last_cr = str[i] == '\r';
    }
    kr_hal_stdout_tx_strn(str + start, len - start);
}

void kr_hal_stdout_tx_str(const char *str) { kr_hal_stdout_tx_strn(str, std::strlen(str)); }
