// Console output of the port: the board's console UART is the process's
// standard output, as raw bytes; line ends are cooked to CR LF here.
#include "ports/zephyr-fl/supervisor/serial.h"

#include <cstdio>
#include <cstring>

uint32_t kr_hal_stdout_tx_strn(const char *str, size_t len) {
    std::fwrite(str, 1, len, stdout);
    std::fflush(stdout);
    return (uint32_t)len;
}

void kr_hal_stdout_tx_str(const char *str) { kr_hal_stdout_tx_strn(str, std::strlen(str)); }

void kr_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    // Runs without a bare LF go out whole; each LF not after a CR gets one.
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            std::fwrite(str + start, 1, i - start, stdout);
            std::fputc('\r', stdout);
            start = i;
        }
    }
    std::fwrite(str + start, 1, len - start, stdout);
    std::fflush(stdout);
}

namespace {
// Byte value the console delivers for the end of the host's input.
constexpr int CHAR_CTRL_D = 4;
}  // namespace

int kr_hal_stdin_rx_chr(void) {
    int c = std::fgetc(stdin);
    return c == EOF ? CHAR_CTRL_D : c;
}

uintptr_t kr_hal_stdio_poll(uintptr_t poll_flags) {
    (void)poll_flags;
    return 0;
}
