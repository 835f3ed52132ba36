// RTOS error numbers to OSError, with the names the RTOS console shows.
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"

#include "py/runtime.h"
#include "rtos/device.h"

namespace {

struct zephyr_error_name_t {
    int err;
    const char *line;
};

// Keys are negative, as the RTOS returns them, and each string brings its own newline because it
// is printed as it stands.
constexpr zephyr_error_name_t error_names[] = {
    {-5, "EIO\n"},          {-22, "EINVAL\n"},       {-38, "ENOSYS\n"},          {-89, "EDESTADDRREQ\n"},
    {-90, "EMSGSIZE\n"},    {-93, "EPROTONOSUPPORT\n"}, {-95, "ENOTSUP\n"},     {-98, "EADDRINUSE\n"},
    {-99, "EADDRNOTAVAIL\n"}, {-102, "ENETRESET\n"}, {-106, "EISCONN\n"},        {-107, "ENOTCONN\n"},
    {-114, "EALREADY\n"},
};

}  // namespace

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *line = nullptr;
    for (const zephyr_error_name_t &e : error_names) {
        if (e.err == err) {
            line = e.line;
        }
    }
    if (line != nullptr) {
        printk("%s", line);
    } else {
        printk("Zephyr error %d\n", err);
    }
    // The sign is flipped for Python: -16, which has no entry in the table, prints "Zephyr error
    // -16" and raises OSError 16.
    kr_raise_OSError(-err);
}
