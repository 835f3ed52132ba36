// RTOS logging onto the RTOS console.
#include "rtos/log.h"

#include <cstdarg>
#include <cstdio>

#include "rtos/device.h"

namespace {
// Longest message text kept; a longer one is cut.
constexpr size_t LOG_LINE_MAX = 256;
}  // namespace

void rtos_log_wrn(const char *module, const char *fmt, ...) {
    char text[LOG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    printk("<wrn> %s: %s\n", module, text);
}
