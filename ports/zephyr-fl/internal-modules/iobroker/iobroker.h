// The I/O broker: the port's one authority on which package pins are taken.
// It maps a package pin to its GPIO controller and line, keeps the registry of
// lines claimed as GPIO, refuses the pads the board reserves, and answers the
// free test of every pin argument. Buses come from the device tree, never from
// pins: their allocations always answer -ENOSYS. No Python objects, no raises;
// refusals are logged as warnings of the log module iobroker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/gpio.h"

// Number of claims the registry holds at once.
constexpr size_t IOBROKER_MAX_GPIO_CLAIMS = 32;

// The board description's port table and reserved pads.
extern const device *const iobroker_gpio_port_devices[];
extern const uint8_t iobroker_gpio_port_indexes[];
extern const size_t iobroker_gpio_port_count;
extern const uint16_t iobroker_reserved_pads[];
extern const size_t iobroker_reserved_pads_count;

// True when [pin] (a package pin) is reserved or claimed; 0xFFFF is never in use.
bool iobroker_pin_in_use(uint16_t pin);
// Claims [pin] in the lowest free slot: 0, writing the controller and line to
// [port_out] and [pin_out]. -EINVAL for 0xFFFF or a pad no port covers,
// -EBUSY when in use, -ENOMEM with every slot taken (the outputs are written
// then all the same: no claim may be read from them after a negative result).
int iobroker_gpio_allocate(uint16_t pin, const device **port_out, gpio_pin_t *pin_out);
// Frees the first slot holding [port] and [number] and leaves the line
// disconnected (or an input where the controller cannot disconnect): true;
// false, touching nothing, when no slot holds it.
bool iobroker_gpio_release(const device *port, gpio_pin_t number);

// True when a slot holds [port] and [number] (the control socket's reads show it).
bool iobroker_gpio_claimed(const device *port, gpio_pin_t number);

// Bus allocation by pins: unsupported on this board, -ENOSYS; the outputs are
// not written. iobroker_release does nothing and answers false.
int iobroker_i2c_allocate(uint16_t sda, uint16_t scl, const device **bus_out);
int iobroker_spi_allocate(uint16_t clock, uint16_t mosi, uint16_t miso, const device **bus_out);
int iobroker_uart_allocate(uint16_t tx, uint16_t rx, uint16_t rts, uint16_t cts, const device **bus_out);
bool iobroker_release(const device *bus);

// The three steps of the mapping (0, or a negative error number).
int iobroker_package_pin_soc_pad(uint16_t package_pin, uint16_t *pad_out);
int iobroker_pad_gpio(uint16_t pad, uint16_t *gpio_pad_out);
int iobroker_gpio_split(uint16_t gpio_pad, const device **port_out, gpio_pin_t *pin_out);

// Test interface: frees every slot without touching the lines; the slot that
// holds [port] and [number], -1 when none does.
void iobroker_reset_for_test();
int iobroker_claim_slot_for_test(const device *port, gpio_pin_t number);
