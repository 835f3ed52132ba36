// The device table of the board's device tree, the console UART's driver,
// hardware information, the entropy source and printk.
#include "rtos/device.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rtos/bus.h"
#include "rtos/flash.h"
#include "rtos/gpio.h"
#include "rtos/host.h"
#include "rtos/kernel.h"
#include "rtos/uart.h"

// --- the console UART's driver -----------------------------------------------------------------

namespace {

// Line settings of the console node.
constexpr uint32_t CONSOLE_BAUDRATE = 115200;

// The console's driver state. The calls below set the callback and the two enable flags, and
// console_irq_pending reads them to decide whether the callback is due.
struct uart_data {
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_enabled;
    bool tx_enabled;
    uart_config cfg;
};

uart_data console_uart_data = {nullptr, nullptr, false, false,
                               {CONSOLE_BAUDRATE, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8,
                                UART_CFG_FLOW_CTRL_NONE}};
// Static storage starts these zeroed, so each device counts as not initialised until device_init
// first runs on it.
device_state console_uart_state, flash_state, entropy_state;

int no_init(const device *) { return 0; }

// The order matters: console_uart points at row 0 and rtos_dt_flash returns row 1, so a new row
// belongs at the end.
const device devices[] = {
    {DT_NODE_CONSOLE_UART, no_init, &console_uart_state, &console_uart_data},
    {DT_NODE_FLASH, no_init, &flash_state, nullptr},
    {DT_NODE_ENTROPY, no_init, &entropy_state, nullptr},
};
const device *const console_uart = &devices[0];

// Compares the pointer, not the name, so a null or a foreign device gives null; callers turn that
// into an error or do nothing.
uart_data *uart_of(const device *dev) {
    return dev == console_uart ? static_cast<uart_data *>(dev->data) : nullptr;
}

// Receiving is pending only while the host holds unread bytes, but an enabled transmit side is
// pending all the time, as the host line never fills. The callback must disable transmit when it
// has nothing left to send, or the source stays pending.
bool console_irq_pending(void *) {
    uart_data *u = &console_uart_data;
    return u->cb != nullptr && ((u->rx_enabled && rtos_host_rx_count() > 0) || u->tx_enabled);
}

// Calls cb without a null check and so relies on console_irq_pending, which answers false while no
// callback is set.
void console_irq_service(void *) {
    uart_data *u = &console_uart_data;
    u->cb(console_uart, u->user_data);
}

const rtos_irq_source console_irq = {console_irq_pending, console_irq_service, nullptr};

}  // namespace

// Except for uart_irq_update, each UART call here first hands a device that rtos_uart_line_is
// claims to the matching rtos_uart_line function; only the rest reaches the console code.
int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_callback_set(cb, user_data);
    }
    uart_data *u = uart_of(dev);
    if (u == nullptr) {
        return -ENOSYS;
    }
    u->cb = cb;
    u->user_data = user_data;
    // The callback and its data are stored first, so both are in place once the source can be
    // serviced.
    rtos_irq_register(&console_irq);
    return 0;
}

void uart_irq_rx_enable(const device *dev) {
    if (rtos_uart_line_is(dev)) {
        // The first argument picks the side (true for receive, false for transmit), the second
        // turns it on or off.
        return rtos_uart_line_irq_enable(true, true);
    }
    if (uart_data *u = uart_of(dev)) {
        u->rx_enabled = true;
        // Bytes may have been waiting since before the enable, so the interrupt is asked for now
        // and not left to the next arrival.
        rtos_irq_request();
    }
}

void uart_irq_rx_disable(const device *dev) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_irq_enable(true, false);
    }
    if (uart_data *u = uart_of(dev)) {
        u->rx_enabled = false;
    }
}

void uart_irq_tx_enable(const device *dev) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_irq_enable(false, true);
    }
    if (uart_data *u = uart_of(dev)) {
        u->tx_enabled = true;
        rtos_irq_request();
    }
}

void uart_irq_tx_disable(const device *dev) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_irq_enable(false, false);
    }
    if (uart_data *u = uart_of(dev)) {
        u->tx_enabled = false;
    }
}

// Nothing needs latching for the console: its ready queries read the flags and the host's count
// directly.
int uart_irq_update(const device *) { return 1; }

int uart_irq_rx_ready(const device *dev) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_rx_ready();
    }
    uart_data *u = uart_of(dev);
    // Not ready while receive is disabled, even with bytes waiting; uart_fifo_read ignores that
    // flag and would still hand them out.
    return u != nullptr && u->rx_enabled && rtos_host_rx_count() > 0;
}

int uart_irq_tx_ready(const device *dev) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_tx_ready();
    }
    uart_data *u = uart_of(dev);
    // The host line takes any amount; report a generous FIFO.
    return u != nullptr && u->tx_enabled ? 64 : 0;
}

int uart_fifo_read(const device *dev, uint8_t *rx, int size) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_fifo_read(rx, size);
    }
    if (uart_of(dev) == nullptr) {
        return 0;
    }
    int n = 0;
    while (n < size) {
        // A negative value means no byte is waiting, which ends the read early; the result can be
        // anything from 0 to size.
        int c = rtos_host_rx_get();
        if (c < 0) {
            break;
        }
        rx[n++] = (uint8_t)c;
    }
    return n;
}

int uart_fifo_fill(const device *dev, const uint8_t *tx, int size) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_fifo_fill(tx, size);
    }
    // A size of zero or less stops here, which also keeps the cast below from turning a negative
    // number into a huge length.
    if (uart_of(dev) == nullptr || size <= 0) {
        return 0;
    }
    rtos_host_tx(tx, (size_t)size);
    return size;
}

void uart_poll_out(const device *dev, unsigned char c) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_poll_out(c);
    }
    if (uart_of(dev) != nullptr) {
        rtos_host_tx(&c, 1);
    }
}

int uart_poll_in(const device *dev, unsigned char *c) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_poll_in(c);
    }
    // The answer -1 stands both for a device that is not the console and for no byte waiting; *c
    // is left untouched in either case.
    if (uart_of(dev) == nullptr) {
        return -1;
    }
    int b = rtos_host_rx_get();
    if (b < 0) {
        return -1;
    }
    *c = (unsigned char)b;
    return 0;
}

int uart_config_get(const device *dev, uart_config *cfg) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_config_get(cfg);
    }
    uart_data *u = uart_of(dev);
    if (u == nullptr) {
        return -ENOSYS;
    }
    *cfg = u->cfg;
    return 0;
}

int uart_configure(const device *dev, const uart_config *cfg) {
    if (rtos_uart_line_is(dev)) {
        return rtos_uart_line_configure(cfg);
    }
    uart_data *u = uart_of(dev);
    if (u == nullptr) {
        return -ENOSYS;
    }
    // Every check comes before the store, so a refused configuration leaves the old one whole. An
    // accepted one is only remembered for uart_config_get; the console's host line is not changed
    // by it.
    if (cfg->baudrate == 0 || cfg->parity > UART_CFG_PARITY_SPACE || cfg->stop_bits > UART_CFG_STOP_BITS_2 ||
        cfg->data_bits > UART_CFG_DATA_BITS_9 || cfg->flow_ctrl > UART_CFG_FLOW_CTRL_RS485) {
        return -EINVAL;
    }
    u->cfg = *cfg;
    return 0;
}

// --- the device table ---------------------------------------------------------------------------

const device *device_get_binding(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const device &d : devices) {
        if (std::strcmp(d.name, name) == 0) {
            return &d;
        }
    }
    for (const device &d : rtos_gpio_ports) {
        if (std::strcmp(d.name, name) == 0) {
            return &d;
        }
    }
    // Asked last, so a name found in either table above wins.
    return rtos_bus_device(name);
}

const device *rtos_dt_console_uart() { return console_uart; }
const device *rtos_dt_flash() { return &devices[1]; }

// The first call runs the init function and later calls only repeat its outcome: -EALREADY after a
// success, the same error after a failure. A failed device is therefore not tried again.
int device_init(const device *dev) {
    if (dev->state->initialized) {
        return dev->state->init_res == 0 ? -EALREADY : dev->state->init_res;
    }
    dev->state->initialized = true;
    dev->state->init_res = dev->init(dev);
    return dev->state->init_res;
}

bool device_is_ready(const device *dev) {
    if (dev == nullptr) {
        return false;
    }
    int r = device_init(dev);
    // Both codes mean success: 0 when this call did the initialising, -EALREADY when an earlier
    // one did.
    return r == 0 || r == -EALREADY;
}

void printk(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the length the whole text needs, not what it stored. A text of 600
    // characters gives n = 600 but only 511 are in buf, so len is held to 511.
    size_t len = (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
    // A terminal in raw mode does not return the carriage at a line feed.
    bool cr = rtos_host_trace_needs_cr();
    for (size_t i = 0; i < len; i++) {
        if (cr && buf[i] == '\n') {
            std::fputc('\r', stderr);
        }
        std::fputc(buf[i], stderr);
    }
}

// --- hardware information ------------------------------------------------------------------------

namespace {

// The simulated board's device id: fixed, so runs are reproducible.
constexpr size_t DEVICE_ID_LEN = 32;
constexpr uint8_t default_device_id[DEVICE_ID_LEN] = {
    0x46, 0x4c, 0x53, 0x49, 0x4d, 0x00, 0x00, 0x01, 0x5a, 0x17, 0xc3, 0x8e, 0x21, 0x94, 0x6b, 0xd0,
    0x3f, 0x72, 0xa5, 0x08, 0xee, 0x41, 0x9c, 0x36, 0xb7, 0x5d, 0x10, 0x83, 0xf9, 0x2a, 0x64, 0xcb,
};
uint8_t device_id[DEVICE_ID_LEN];
bool device_id_set;  // a test replaced the id
long device_id_len;  // its length, or the query's error number
// Reading the cause does not clear it: the bits stay until hwinfo_clear_reset_cause or one of the
// setters below changes them.
uint32_t reset_cause = RESET_POR;

}  // namespace

long hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    const uint8_t *id = device_id_set ? device_id : default_device_id;
    long n = device_id_set ? device_id_len : (long)DEVICE_ID_LEN;
    // A negative length set by a test is the error number to return; it must leave before the cast
    // to size_t below.
    if (n < 0) {
        return n;
    }
    // A short buffer gets the front of the id: with the 32-byte default and length 16, 16 bytes
    // are copied and 16 is returned.
    if ((size_t)n > length) {
        n = (long)length;
    }
    std::memcpy(buffer, id, (size_t)n);
    return n;
}

int hwinfo_get_reset_cause(uint32_t *cause) {
    *cause = reset_cause;
    return 0;
}

int hwinfo_clear_reset_cause() {
    reset_cause = 0;
    return 0;
}

void rtos_hwinfo_set_reset_cause(uint32_t cause) { reset_cause = cause; }

// Replaces the id until the next call, as nothing here clears device_id_set. A negative len copies
// nothing and is kept as the query's error; a len of 40 is cut to the 32 bytes that device_id
// holds.
void rtos_hwinfo_set_for_test(const uint8_t *id, long len, uint32_t cause) {
    device_id_set = true;
    device_id_len = len;
    if (len >= 0) {
        size_t n = (size_t)len < DEVICE_ID_LEN ? (size_t)len : DEVICE_ID_LEN;
        std::memcpy(device_id, id, n);
        device_id_len = (long)n;
    }
    reset_cause = cause;
}

// --- entropy -----------------------------------------------------------------------------------

namespace {

// The repeatable source: SplitMix64 from a fixed seed.
constexpr uint64_t REPEATABLE_SEED = 0x466572726f6c6974;  // "Ferrolit"
bool repeatable;
uint64_t repeatable_state = REPEATABLE_SEED;

// Each call advances repeatable_state by a fixed step and mixes the result, so the bytes depend on
// how many values were drawn before.
uint64_t splitmix64() {
    uint64_t z = (repeatable_state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

}  // namespace

void rtos_entropy_make_repeatable() { repeatable = true; }

int sys_csrand_get(void *dst, size_t len) {
    auto *p = static_cast<uint8_t *>(dst);
    if (repeatable) {
        // Each step draws a fresh 8-byte value. A request for 13 bytes uses two, the second for
        // its last 5 bytes, and drops the other 3. Two requests of 4 bytes thus give different
        // bytes from one of 8.
        for (size_t i = 0; i < len; i += 8) {
            uint64_t v = splitmix64();
            std::memcpy(p + i, &v, len - i < 8 ? len - i : 8);
        }
        return 0;
    }
    while (len > 0) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until len reaches 0. After -EIO the front of dst may already be filled.
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -EIO;
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}
