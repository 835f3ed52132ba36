// The board's GPIO controllers gpio0 to gpio2 (10, 32 and 11 lines): line
// configuration, levels, and interrupt callbacks on edges, over the net model
// of rtos/nets. Every call costs simulated time; calls other than reads are
// kept in a call log, and a test can make chosen calls fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtos/device.h"

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;

// --- configuration words ----------------------------------------------------------------------
constexpr gpio_flags_t GPIO_ACTIVE_LOW = 1u << 0;
constexpr gpio_flags_t GPIO_SINGLE_ENDED = 1u << 1;
constexpr gpio_flags_t GPIO_LINE_OPEN_DRAIN = 1u << 2;
constexpr gpio_flags_t GPIO_OPEN_DRAIN = GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN;  // 0x6
constexpr gpio_flags_t GPIO_OPEN_SOURCE = GPIO_SINGLE_ENDED;                         // 0x2
constexpr gpio_flags_t GPIO_PULL_UP = 1u << 4;                                       // 0x10
constexpr gpio_flags_t GPIO_PULL_DOWN = 1u << 5;                                     // 0x20
constexpr gpio_flags_t GPIO_INPUT = 1u << 16;                                        // 0x10000
constexpr gpio_flags_t GPIO_OUTPUT = 1u << 17;                                       // 0x20000
constexpr gpio_flags_t GPIO_OUTPUT_INIT_LOW = 1u << 18;
constexpr gpio_flags_t GPIO_OUTPUT_INIT_HIGH = 1u << 19;
constexpr gpio_flags_t GPIO_OUTPUT_INIT_LOGICAL = 1u << 20;
constexpr gpio_flags_t GPIO_OUTPUT_LOW = GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW;    // 0x60000
constexpr gpio_flags_t GPIO_OUTPUT_HIGH = GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH;  // 0xA0000
constexpr gpio_flags_t GPIO_OUTPUT_INACTIVE = GPIO_OUTPUT_LOW | GPIO_OUTPUT_INIT_LOGICAL;
constexpr gpio_flags_t GPIO_OUTPUT_ACTIVE = GPIO_OUTPUT_HIGH | GPIO_OUTPUT_INIT_LOGICAL;
constexpr gpio_flags_t GPIO_DISCONNECTED = 0;

// Interrupt words for gpio_pin_interrupt_configure. Edge interrupts only:
// level modes are refused with -ENOTSUP.
constexpr gpio_flags_t GPIO_INT_DISABLE = 1u << 21;       // 0x200000
constexpr gpio_flags_t GPIO_INT_ENABLE = 1u << 22;        // 0x400000
constexpr gpio_flags_t GPIO_INT_LEVELS_LOGICAL = 1u << 23;
constexpr gpio_flags_t GPIO_INT_EDGE = 1u << 24;
constexpr gpio_flags_t GPIO_INT_LOW_0 = 1u << 25;
constexpr gpio_flags_t GPIO_INT_HIGH_1 = 1u << 26;
constexpr gpio_flags_t GPIO_INT_MODE_DISABLED = GPIO_INT_DISABLE;                   // 0x200000
constexpr gpio_flags_t GPIO_INT_MODE_EDGE = GPIO_INT_ENABLE | GPIO_INT_EDGE;       // 0x1400000
constexpr gpio_flags_t GPIO_INT_TRIG_LOW = GPIO_INT_LOW_0;
constexpr gpio_flags_t GPIO_INT_TRIG_HIGH = GPIO_INT_HIGH_1;
constexpr gpio_flags_t GPIO_INT_TRIG_BOTH = GPIO_INT_LOW_0 | GPIO_INT_HIGH_1;
constexpr gpio_flags_t GPIO_INT_EDGE_RISING = GPIO_INT_MODE_EDGE | GPIO_INT_HIGH_1;
constexpr gpio_flags_t GPIO_INT_EDGE_FALLING = GPIO_INT_MODE_EDGE | GPIO_INT_LOW_0;
constexpr gpio_flags_t GPIO_INT_EDGE_BOTH = GPIO_INT_MODE_EDGE | GPIO_INT_TRIG_BOTH;  // 0x7400000

// --- the controllers --------------------------------------------------------------------------
constexpr int RTOS_GPIO_PORT_COUNT = 3;
// Lines of each controller, in port order.
inline constexpr uint8_t RTOS_GPIO_PORT_LINES[RTOS_GPIO_PORT_COUNT] = {10, 32, 11};
// The controllers as device-table entries named "gpio0", "gpio1", "gpio2"
// (also found by device_get_binding). Entry i is port i.
extern const device rtos_gpio_ports[RTOS_GPIO_PORT_COUNT];
// Port number of [port]; -1 when it is not a GPIO controller.
int rtos_gpio_port_index(const device *port);

// --- line calls ---------------------------------------------------------------------------------
// All calls return a negative error number for a device that is not a GPIO
// controller or a line beyond its count (-EINVAL), or an injected fault.
//
// Configures [pin] with [flags]: GPIO_INPUT (optionally with one pull),
// GPIO_OUTPUT_LOW / GPIO_OUTPUT_HIGH (the level is on the line when the call
// returns, never the opposite level first; optionally with GPIO_OPEN_DRAIN or
// GPIO_OPEN_SOURCE and a pull), both (output with its input buffer), or 0
// (disconnected). 0 or -EINVAL (both pulls, both initial levels, output
// flags without GPIO_OUTPUT) or -ENOTSUP (open drain or disconnect on a port
// the hardware file refused them on). Costs 0.5 us of simulated time.
int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);
// Sets the logical level of an output line (inverted by GPIO_ACTIVE_LOW).
// The level is stored also while the line is an input and takes effect when
// it becomes an output. 0. Costs 0.25 us.
int gpio_pin_set(const device *port, gpio_pin_t pin, int value);
// The logical level the line's net reads now: 0 or 1. Costs 0.25 us.
int gpio_pin_get(const device *port, gpio_pin_t pin);

// --- interrupt callbacks ------------------------------------------------------------------------
struct gpio_callback;
// Runs in interrupt context, once per edge, with the mask of the one line
// whose edge it is.
typedef void (*gpio_callback_handler_t)(const device *port, gpio_callback *cb, gpio_port_pins_t pins);
// Caller-owned record the controller links into its callback list.
struct gpio_callback {
    gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};
void gpio_init_callback(gpio_callback *cb, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask);
// Adds [cb] to [port]'s list (a record already there is not added twice): 0.
int gpio_add_callback(const device *port, gpio_callback *cb);
// Removes [cb]: 0, or -EINVAL when it is not in the list. A removed callback
// is never called again, also for edges that happened before its removal.
int gpio_remove_callback(const device *port, gpio_callback *cb);
// Enables edge interrupts on [pin] (GPIO_INT_EDGE_RISING, _FALLING, _BOTH)
// or disables them (GPIO_INT_MODE_DISABLED): 0, -ENOTSUP for level modes.
// Edges of the line's net at simulated times are queued per controller, in
// order, and run the callbacks whose mask holds the line from the
// controller's interrupt source at the next yield point with interrupts
// unmasked. Costs 0.5 us.
int gpio_pin_interrupt_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);

// --- test interface: switches, costs, faults, the call log, state ------------------------------
// The calls whose cost, log entries and injected faults are told apart.
enum class rtos_gpio_call : uint8_t { configure, set, get, interrupt_configure, add_callback, remove_callback };
constexpr int RTOS_GPIO_CALL_KINDS = 6;
// The call's name as the control socket spells it ("configure", "set", ...);
// rtos_gpio_call_by_name: the call of a name, false when there is none.
const char *rtos_gpio_call_name(rtos_gpio_call call);
bool rtos_gpio_call_by_name(std::string_view name, rtos_gpio_call *out);

// What a port offers (the hardware file's "gpio" switches). By default every
// port is ready and has native open drain and disconnect. Without
// [open_drain] a configuration with GPIO_OPEN_DRAIN answers -ENOTSUP; without
// [disconnect] a configuration with 0 answers -ENOTSUP; without [ready]
// device_is_ready reports false.
struct rtos_gpio_port_caps {
    bool ready;
    bool open_drain;
    bool disconnect;
};
void rtos_gpio_set_port_caps(int port, rtos_gpio_port_caps caps);
// Simulated time each call costs, in nanoseconds (defaults: get and set 250,
// configure and interrupt configure 500, callbacks 0).
void rtos_gpio_set_call_cost(rtos_gpio_call call, int64_t ns);
int64_t rtos_gpio_call_cost(rtos_gpio_call call);

// Makes the next [count] calls of kind [call] on the line answer [result]
// (a negative error number) without any effect; count -1: every call until
// changed; count 0 removes the fault. A faulted call is logged with its result.
void rtos_gpio_inject_fault(int port, gpio_pin_t pin, rtos_gpio_call call, int result, int count);

// The call log: the last RTOS_GPIO_LOG_SIZE calls other than reads.
constexpr size_t RTOS_GPIO_LOG_SIZE = 4096;
struct rtos_gpio_log_entry {
    int64_t t_ns;        // simulated time of the call
    uint8_t port;
    gpio_pin_t pin;
    rtos_gpio_call call;
    uint32_t word;       // configuration or interrupt word, level for set; 0 for callbacks
    int32_t result;
};
// Copies the logged calls, oldest first, into [out] (at most [max]); returns
// how many were logged (which may exceed [max]).
size_t rtos_gpio_log_read(rtos_gpio_log_entry *out, size_t max);
void rtos_gpio_log_clear();

// A line's configuration as the controller holds it (for --control reads).
struct rtos_gpio_line_info {
    gpio_flags_t flags;      // the last accepted configuration word
    gpio_flags_t int_flags;  // the interrupt word (GPIO_INT_MODE_DISABLED when off)
    int out_level;           // physical output level last set
};
bool rtos_gpio_line_state(int port, gpio_pin_t pin, rtos_gpio_line_info *out);
// Whether the port layer holds a claim on a line, asked for --control reads.
// The port may register its answer once; without it a line reads unclaimed.
void rtos_gpio_set_claim_query(bool (*claimed)(const device *port, gpio_pin_t pin));
bool rtos_gpio_claimed(int port, gpio_pin_t pin);

// Sets the controllers and the board's nets up, once (the first call of any
// function here does it too); the hardware file's parts come after it.
void rtos_gpio_init();
// Puts every controller back to its start state: lines disconnected, no
// callbacks, no queued edges or faults, default costs and switches, log empty.
void rtos_gpio_reset_for_test();
