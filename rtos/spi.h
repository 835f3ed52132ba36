// The board's SPI controller: the RTOS asynchronous SPI call with Zephyr's
// shapes, over devices attached at transaction level behind chip-select nets.
// A transfer is charged its wire time at the rate the controller can make
// (125 kHz times a power of two, up to 32 MHz); its callback comes in
// interrupt context when that time has passed, or, for a controller set to
// complete at once, before the call returns after busy-waiting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtos/device.h"
#include "rtos/parts/part.h"

// --- the operation word ----------------------------------------------------------------------
typedef uint16_t spi_operation_t;
constexpr spi_operation_t SPI_OP_MODE_SLAVE = 1u << 0;
constexpr spi_operation_t SPI_MODE_CPOL = 1u << 1;
constexpr spi_operation_t SPI_MODE_CPHA = 1u << 2;
constexpr spi_operation_t SPI_MODE_LOOP = 1u << 3;
constexpr spi_operation_t SPI_TRANSFER_LSB = 1u << 4;
constexpr spi_operation_t SPI_WORD_SIZE_SHIFT = 5;
constexpr spi_operation_t SPI_WORD_SIZE_MASK = 0x3Fu << SPI_WORD_SIZE_SHIFT;
constexpr spi_operation_t SPI_WORD_SET(unsigned bits) { return (spi_operation_t)(bits << SPI_WORD_SIZE_SHIFT); }
constexpr unsigned SPI_WORD_SIZE_GET(spi_operation_t op) { return (op & SPI_WORD_SIZE_MASK) >> SPI_WORD_SIZE_SHIFT; }

// --- records ------------------------------------------------------------------------------------
struct spi_cs_control {
    const device *gpio_port;
    uint8_t gpio_pin;
    uint32_t delay;
};
struct spi_config {
    uint32_t frequency;
    spi_operation_t operation;
    uint16_t slave;
    spi_cs_control cs;
    uint16_t word_delay;
};
struct spi_buf {
    void *buf;
    size_t len;
};
struct spi_buf_set {
    const spi_buf *buffers;
    size_t count;
};
typedef void (*spi_callback_t)(const device *dev, int result, void *userdata);

// A controller's operations. A driver without the asynchronous entry leaves
// transceive_async null.
struct spi_driver_api {
    int (*transceive_async)(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                            const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata);
};
// An SPI device's data record begins with its operations.
struct spi_device_data {
    const spi_driver_api *api;
};
inline const spi_driver_api *spi_api_of(const device *dev) { return ((const spi_device_data *)dev->data)->api; }

// Starts a full-duplex transfer of the buffer sets' bytes (one buffer each
// is all this controller takes). Negative: nothing started and no callback
// (-ENOTSUP for a word size other than 8 or LSB first, -EINVAL for more than
// one buffer or buffers of different lengths, -ENODEV for a controller not
// declared). 0: [cb] comes exactly once with 0. Without an incoming set the
// bytes that come in are dropped; without an outgoing one 0x00 goes out. The
// two buffers may be one or overlap: what goes out is what they held at the
// call.
int spi_transceive_cb(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                      const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata);

// The controllers, "spi0".
constexpr int RTOS_SPI_CONTROLLERS = 1;
extern const device rtos_spi_controllers[RTOS_SPI_CONTROLLERS];

// The rate the controller makes for a requested frequency.
uint32_t rtos_spi_rate(uint32_t requested_hz);

// --- attached devices (models) -------------------------------------------------------------------
// A device on a controller at transaction level. While its chip select is
// active it sees every byte the controller clocks.
struct rtos_spi_target {
    virtual ~rtos_spi_target() = default;
    // The chip select went active ([on]) or inactive, seen at the first
    // transfer after the change.
    virtual void select(bool on) { (void)on; }
    // [n] bytes in from MOSI; the device writes what it drives on MISO into
    // [miso] (0xFF on entry, the line's pull-up). Byte i is clocked from
    // simulated time [t0_ns] + i * [byte_ns].
    virtual void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                          spi_operation_t operation) = 0;
    // On the board's pins (bit level): the byte it drives on MISO through
    // the next byte, asked before that byte's first bit, and the byte that
    // came in on MOSI, given once its last bit is sampled. One wire_out then
    // one wire_in per byte is what exchange does for a byte at transaction
    // level.
    virtual uint8_t wire_out(int64_t t_ns) {
        (void)t_ns;
        return 0xFF;
    }
    virtual void wire_in(uint8_t mosi, int64_t t_ns) { (void)mosi, (void)t_ns; }
    // The clock mode it samples and shifts in on the pins, CPOL * 2 + CPHA.
    virtual int wire_mode() const { return 0; }
    // On the pins MISO follows MOSI as a wire would (a loopback), not wire_out.
    virtual bool wire_echo() const { return false; }
    // A card's commands for the bus log, into [out] ([clear]: forgets them):
    // false for a device that is no card.
    virtual bool card_log(hw_json &out, bool clear) {
        (void)out, (void)clear;
        return false;
    }
    // A card refusing writes of [block] [count] times ([apply] false: only
    // asks): false for a device that is no card.
    virtual bool refuse_block(uint32_t block, int count, bool apply) {
        (void)block, (void)count, (void)apply;
        return false;
    }
};

// Controller state set by the hardware file.
struct rtos_spi_setup {
    bool declared;   // the hardware file declares the bus
    bool immediate;  // "completion": "immediate"
    std::string name;
};
// Declares controller [index] (a bus of the hardware file); until then a
// transfer answers -ENODEV.
void rtos_spi_declare(int index, const rtos_spi_setup &setup);
bool rtos_spi_declared(int index);
// Attaches [target] (kept for the process) behind the chip-select net
// [cs_net], selected when the net reads [active_high]; [name] names it in the
// log. Returns false when the controller already has RTOS_SPI_MAX_TARGETS.
constexpr int RTOS_SPI_MAX_TARGETS = 16;
bool rtos_spi_attach(int index, rtos_spi_target *target, int cs_net, bool active_high, const char *name);

// --- the transaction log and injected faults -----------------------------------------------------------
struct rtos_spi_log_entry {
    int64_t t_ns;         // start
    int64_t wire_ns;      // wire time charged
    uint32_t asked_hz;    // the configuration's frequency
    uint32_t used_hz;     // the rate made
    spi_operation_t operation;
    uint32_t selected;    // bit i: target i was selected
    uint32_t len;         // bytes each way
    uint32_t at;          // MOSI bytes at [at], MISO bytes after them, in the log's byte store
    int result;
};
// The log keeps this many transactions and bytes each way; later ones are
// counted as dropped until it is cleared.
constexpr size_t RTOS_SPI_LOG_ENTRIES = 65536;
constexpr size_t RTOS_SPI_LOG_BYTES = 8u << 20;
// Copies up to [max] oldest entries of controller [index]'s log and answers
// how many; [clear] empties it (then the bytes are gone: read them first).
size_t rtos_spi_log_read(int index, rtos_spi_log_entry *out, size_t max, bool clear);
// The log's byte store (valid until the next transfer or clear).
const uint8_t *rtos_spi_log_bytes(int index);
// Transactions dropped since the last clear.
uint32_t rtos_spi_log_dropped(int index);
// The name of target [i] of controller [index]; null past the end.
const char *rtos_spi_target_name(int index, int i);
// The next [count] transfers of controller [index] complete with [result]
// (a negative error number) and move no byte.
void rtos_spi_inject_fault(int index, int result, int count);
// Multiple-select events seen (two or more targets selected in one transfer).
uint32_t rtos_spi_multi_select_count(int index);

// --- test interface -------------------------------------------------------------------------------------
// Forgets declarations, targets, the log and faults.
void rtos_spi_reset_for_test();
