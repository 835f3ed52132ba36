// The board's I2C controller: the RTOS I2C calls with Zephyr's shapes, over
// targets attached at transaction level by address. One call is one
// transaction (START, the messages with their repeated STARTs, STOP), worked
// out at once and charged its wire time at the configured speed by a busy
// wait, START waiting out the bus free time after the last STOP; the lines
// are drawn in the trace at their real times, keeping the speed's least
// times.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/device.h"

// --- the configuration word ------------------------------------------------------------------
constexpr uint32_t I2C_SPEED_STANDARD = 1;   // 100 kHz
constexpr uint32_t I2C_SPEED_FAST = 2;       // 400 kHz
constexpr uint32_t I2C_SPEED_FAST_PLUS = 3;  // 1 MHz
constexpr uint32_t I2C_SPEED_HIGH = 4;       // 3.4 MHz (not made by this controller)
constexpr uint32_t I2C_SPEED_SHIFT = 1;
constexpr uint32_t I2C_SPEED_MASK = 0x7u << I2C_SPEED_SHIFT;
constexpr uint32_t I2C_SPEED_SET(uint32_t speed) { return (speed << I2C_SPEED_SHIFT) & I2C_SPEED_MASK; }
constexpr uint32_t I2C_SPEED_GET(uint32_t cfg) { return (cfg & I2C_SPEED_MASK) >> I2C_SPEED_SHIFT; }
constexpr uint32_t I2C_ADDR_10_BITS = 1u << 0;
constexpr uint32_t I2C_MODE_CONTROLLER = 1u << 4;

// --- messages ----------------------------------------------------------------------------------
constexpr uint8_t I2C_MSG_WRITE = 0;
constexpr uint8_t I2C_MSG_READ = 1u << 0;
constexpr uint8_t I2C_MSG_STOP = 1u << 1;
constexpr uint8_t I2C_MSG_RESTART = 1u << 2;
constexpr uint8_t I2C_MSG_ADDR_10_BITS = 1u << 3;
struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// Sets the speed (bits 1 to 3 of [dev_config]): 0, or -EINVAL for a speed
// the controller does not make (0 or above fast-mode plus) or 10-bit
// addressing.
int i2c_configure(const device *dev, uint32_t dev_config);
// The configuration word now (the declared speed until configured).
int i2c_get_config(const device *dev, uint32_t *dev_config);
// One transaction of [num_msgs] messages to [addr], its START no sooner
// than the bus free time after the last STOP: 0; -EIO when the
// address or a written byte is not acknowledged; -EINVAL for an address
// above 0x7F or no message, with no bus activity; an injected fault's result.
int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
// A write (a zero-length one is the address alone), a read, and a write
// then a read after a repeated START; each ends with STOP.
int i2c_write(const device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr);
int i2c_read(const device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr);
int i2c_write_read(const device *dev, uint16_t addr, const void *write_buf, size_t num_write, void *read_buf,
                   size_t num_read);

// The controllers, "i2c0".
constexpr int RTOS_I2C_CONTROLLERS = 1;
extern const device rtos_i2c_controllers[RTOS_I2C_CONTROLLERS];

// --- attached targets (models) -------------------------------------------------------------------
// A target at an address. Within one transaction the controller calls
// start, then write or read per byte, then stop; each call carries the
// simulated time of its event on the wire.
struct rtos_i2c_target {
    virtual ~rtos_i2c_target() = default;
    // A START or repeated START with this target's address and the
    // direction: answers whether it acknowledges.
    virtual bool i2c_start(bool read, int64_t t_ns) = 0;
    // A byte written to it: answers whether it acknowledges.
    virtual bool i2c_write(uint8_t byte, int64_t t_ns) = 0;
    // A byte read from it; [last]: the controller will not acknowledge it.
    virtual uint8_t i2c_read(bool last, int64_t t_ns) = 0;
    // STOP, at [t_ns].
    virtual void i2c_stop(int64_t t_ns) = 0;
    // How long it holds SCL low before each acknowledge clock (stretching).
    int64_t stretch_ns = 0;
};
// Attaches [target] (kept for the process) at [address] of controller [index].
void rtos_i2c_attach(int index, rtos_i2c_target *target, int address, const char *name);

// --- the transaction log and faults ---------------------------------------------------------------
struct rtos_i2c_log_entry {
    int64_t t_ns;        // START
    int64_t wire_ns;     // the wire time charged
    uint32_t hz;         // the speed's clock
    uint8_t kind;        // 0 write, 1 read, 2 write then read, 3 other messages
    uint16_t address;
    int32_t nack;        // the byte not acknowledged (0 the address, 1.. the bytes written), -1 none
    int32_t result;
    uint32_t out_at, out_len, in_at, in_len;  // bytes in the log's byte store
};
// The entries kept (the oldest; later ones are counted as dropped).
constexpr size_t RTOS_I2C_LOG_ENTRIES = 16384;
constexpr size_t RTOS_I2C_LOG_BYTES = 4u << 20;

// --- test interface ---------------------------------------------------------------------------------
// Forgets targets, the log, faults and the configuration.
void rtos_i2c_reset_for_test();
// The next [count] transactions (-1 for ever, 0 clears) of controller
// [index] end with [result] and move nothing on the wire.
void rtos_i2c_inject_fault(int index, int result, int count);
