// What every bus controller of the simulated board shares: the hardware
// file's "buses" (a controller declared by kind and device name, with its
// speed and completion), the reading of a part's attachment to a declared
// bus (an I2C address, or an SPI chip-select net), the controller's lines as
// trace nets ("i2c0.scl"), and the control socket's per-bus requests
// `bus_log` and `bus_fault`, which each kind of controller answers itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtos/device.h"
#include "rtos/parts/part.h"

struct rtos_bus;
struct rtos_control_request;

// One kind of controller: a row of rtos_bus_kinds (rtos/bus.cpp).
struct rtos_bus_kind {
    const char *kind;                 // "i2c", "spi", "uart"
    const device *const *devices;     // the controllers of the kind, by index (null-terminated)
    const char *const *lines;         // the lines it draws ("scl", "sda"), null-terminated
    const char *idle;                 // each line's idle level, '0' or '1'
    uint32_t speed_min, speed_max;    // "speed": Hz (baud for a UART)
    bool has_completion;              // takes "completion": "interrupt" or "immediate"
    // The controller's set-up when the hardware file declares it (before any
    // part attaches to it).
    void (*declare)(const rtos_bus &bus);
    // `bus_log`: writes the controller's transactions into the request's
    // reply (or its text) and, with [clear], forgets them.
    void (*log)(const rtos_bus &bus, rtos_control_request &r, bool clear);
    // `bus_fault`: the next [count] transactions (-1 for ever, 0 clears) end
    // with [result], a negative error number; [j] is the whole request (for
    // fields of the kind's own, such as "part"). false with [error] set when
    // the request is refused; [apply] false only checks.
    bool (*fault)(const rtos_bus &bus, int result, int count, const hw_json &j, std::string *error, bool apply);
    // Fields of bus_fault beyond bus, result and count, null-terminated (may be null).
    const char *const *fault_fields;
};

// The kinds of controller, null-terminated (rtos/bus_kinds.cpp).
extern const rtos_bus_kind *const rtos_bus_kinds[];

// A declared bus.
struct rtos_bus {
    const rtos_bus_kind *kind;
    int index;               // of the controller within its kind
    const device *dev;
    std::string name;        // the device's name ("i2c0")
    uint32_t speed;          // the declared speed; 0: the controller's default
    bool immediate;          // "completion": "immediate"
    std::vector<int> lines;  // trace nets of its lines, in the kind's order
    std::vector<int> addresses;  // I2C addresses taken by attached parts
};

// --- declaration ---------------------------------------------------------------------------
// Reads the hardware file's "buses" list (before its parts). On a fault
// returns false with a message naming the entry (buses[1] (i2c "i2c3"): ...).
bool rtos_bus_load(const hw_json &list, std::string *error);
// The declared bus named [name], the whole of it (null when none); the
// declared bus of controller [index] of [kind] (null when not declared).
const rtos_bus *rtos_bus_find(std::string_view name);
const rtos_bus *rtos_bus_of(const char *kind, int index);
size_t rtos_bus_count();
const rtos_bus *rtos_bus_at(size_t i);
// Whether the hardware file declares any bus (the board's default buses).
bool rtos_buses_declared();
// The controller named [name] of any kind, declared or not (the device table).
const device *rtos_bus_device(const char *name);
// Forgets every declaration (unit tests; nets are reset apart).
void rtos_bus_reset_for_test();

// --- attaching a part --------------------------------------------------------------------------
// Where a part's entry attaches it: "bus" naming a declared bus of its kind,
// or the board's pins at bit level ("scl" and "sda" for I2C; "sck", "mosi"
// and "miso" for SPI), with "address" (I2C: 0 to 0x7F, one part per address
// on a bus or a pair of pins) or "cs" (SPI: a net) and "cs_active" ("low",
// the default, or "high").
struct hw_bus_attach {
    const rtos_bus *bus;  // null: on the pins
    int address;          // I2C; -1 otherwise
    int cs_net;           // SPI; -1 otherwise
    bool cs_active_high;
    int pins[3];          // on the pins: scl, sda / sck, mosi, miso
};
// Reads the attachment of [e] to a bus of [kind] ("i2c" or "spi"): false with
// the entry's error set on a fault. An I2C address is taken by the call.
bool hw_read_bus_attach(hw_entry &e, const char *kind, hw_bus_attach *out);
// The keys a bus-attached model lists among its fields.
#define HW_I2C_ATTACH_FIELDS "bus", "address", "scl", "sda"
#define HW_SPI_ATTACH_FIELDS "bus", "cs", "cs_active", "sck", "mosi", "miso"

// Attaches [target] where [at] says: to its bus's controller, or to the pins,
// where it decodes the wire from the nets' edges and drives its lines as the
// chip would (rtos/bus_wire.cpp). [name] is kept for the process.
void hw_attach_i2c(const hw_bus_attach &at, struct rtos_i2c_target *target, const char *name);
void hw_attach_spi(const hw_bus_attach &at, struct rtos_spi_target *target, const char *name);

// --- lines in the trace -------------------------------------------------------------------------
// Draws line [line] of [bus] (the kind's order) at [shown] ('0', '1') from
// simulated time [t_ns], which may lie ahead of now (see rtos_trace_draw).
void rtos_bus_draw(const rtos_bus &bus, int line, char shown, int64_t t_ns);
// Whether the trace records line [line] of [bus] now: controllers skip
// working out waveforms nobody records.
bool rtos_bus_drawing(const rtos_bus &bus, int line);
