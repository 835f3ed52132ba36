// The board's devices as a table built from its device tree: the console
// UART, the flash controller with its partitions, hardware information and
// the entropy source. Devices are found by node name.
#pragma once

#include <cstddef>
#include <cstdint>

struct device {
    const char *name;  // the device-tree node, e.g. "uart@c6000"
    int (*init)(const device *dev);
    struct device_state *state;
    void *data;  // the driver's own state
};
struct device_state {
    bool initialized;
    int init_res;
};

// Device-tree nodes of this board.
inline constexpr const char DT_NODE_CONSOLE_UART[] = "uart@c6000";
inline constexpr const char DT_NODE_FLASH[] = "rram-controller@5004e000";
inline constexpr const char DT_NODE_ENTROPY[] = "entropy";

// The device of node [name]; null when the board has none.
const device *device_get_binding(const char *name);
// The board's console UART (the device tree's chosen console).
const device *rtos_dt_console_uart();
// The flash controller that holds the fixed partitions.
const device *rtos_dt_flash();

// Initialises [dev] once: 0, or -EALREADY when done before (both success);
// another negative number is the device's failure.
int device_init(const device *dev);
// True when [dev] initialised successfully (initialising it on first ask).
bool device_is_ready(const device *dev);

// RTOS console output: printf-style text on the simulator's trace output
// (standard error), never on the board's UART.
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// --- hardware information --------------------------------------------------------------------
// Reset-cause bits.
constexpr uint32_t RESET_PIN = 1u << 0;
constexpr uint32_t RESET_SOFTWARE = 1u << 1;
constexpr uint32_t RESET_BROWNOUT = 1u << 2;
constexpr uint32_t RESET_POR = 1u << 3;
constexpr uint32_t RESET_WATCHDOG = 1u << 4;
constexpr uint32_t RESET_DEBUG = 1u << 5;
constexpr uint32_t RESET_LOW_POWER_WAKE = 1u << 7;
constexpr uint32_t RESET_CPU_LOCKUP = 1u << 8;
// Copies up to [length] bytes of the device id into [buffer]; returns the
// count, or a negative error number.
long hwinfo_get_device_id(uint8_t *buffer, size_t length);
// The cause bits of the last reset (0 on success).
int hwinfo_get_reset_cause(uint32_t *cause);
int hwinfo_clear_reset_cause();
// The cause bits the next query reports (the simulator's --reset-cause).
void rtos_hwinfo_set_reset_cause(uint32_t cause);

// --- entropy --------------------------------------------------------------------------------
// Fills [dst] with [len] cryptographically secure random bytes: 0, or a
// negative error number.
int sys_csrand_get(void *dst, size_t len);
// From now on the source gives the same bytes in every run, from a fixed
// seed: a session whose clock a test holds repeats byte for byte. Not
// secure: for test sessions only.
void rtos_entropy_make_repeatable();

// --- test interface ---------------------------------------------------------------------------
// Replaces the device id ([len] bytes; a negative [len] makes the query fail
// with that error number) and the reset cause bits.
void rtos_hwinfo_set_for_test(const uint8_t *id, long len, uint32_t reset_cause);
