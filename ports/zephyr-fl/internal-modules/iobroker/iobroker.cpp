// The I/O broker: the board's port table and reserved pads (from the board
// description), the claim registry, and the pad mapping, which is one to one
// on this chip. Linear searches over small fixed arrays; no allocation.
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"

#include <cerrno>

#include "genhdr/pins.generated.h"
#include "rtos/log.h"

LOG_MODULE_REGISTER(iobroker);

// --- board description -------------------------------------------------------------------

namespace {
// Marks a pin without a pad. The in-use query answers false for it, while allocation refuses it
// with -EINVAL.
constexpr uint16_t NO_PIN = 0xFFFF;
// Lines per port in the pad numbering: pad = port * 32 + line.
constexpr uint16_t PAD_LINES_PER_PORT = 32;
}  // namespace

#define FL_PORT_DEVICE(port, node, lines) &rtos_gpio_ports[port],
// This table and the index table below expand from the same port list, so entry i describes the
// same port in both; iobroker_gpio_split depends on that.
constinit const device *const iobroker_gpio_port_devices[] = {FL_FOR_EACH_GPIO_PORT(FL_PORT_DEVICE)};
#undef FL_PORT_DEVICE
#define FL_PORT_INDEX(port, node, lines) port,
constinit const uint8_t iobroker_gpio_port_indexes[] = {FL_FOR_EACH_GPIO_PORT(FL_PORT_INDEX)};
#undef FL_PORT_INDEX
constinit const size_t iobroker_gpio_port_count = FL_GPIO_PORT_COUNT;
constinit const uint16_t iobroker_reserved_pads[] = FL_RESERVED_PADS;
constinit const size_t iobroker_reserved_pads_count = FL_RESERVED_PAD_COUNT;

// --- claim registry ------------------------------------------------------------------------

namespace {

// A slot counts only while in_use is set. Release leaves port and number behind, so each search
// has to test in_use as well as the line.
struct gpio_claim_t {
    const device *port;
    gpio_pin_t number;
    bool in_use;
};

gpio_claim_t gpio_claims[IOBROKER_MAX_GPIO_CLAIMS];

bool pad_is_reserved(uint16_t pad) {
    for (size_t i = 0; i < iobroker_reserved_pads_count; i++) {
        if (iobroker_reserved_pads[i] == pad) {
            return true;
        }
    }
    return false;
}

// A released line is left disconnected, or as an input where the controller
// cannot disconnect it.
void gpio_deconfigure(const device *port, gpio_pin_t number) {
    // Only -ENOTSUP leads to the input fallback; any other error from the disconnect is ignored,
    // and the claim is gone either way.
    if (gpio_pin_configure(port, number, GPIO_DISCONNECTED) == -ENOTSUP) {
        gpio_pin_configure(port, number, GPIO_INPUT);
    }
}

}  // namespace

// --- mapping -------------------------------------------------------------------------------

int iobroker_package_pin_soc_pad(uint16_t package_pin, uint16_t *pad_out) {
    *pad_out = package_pin;
    return 0;
}

int iobroker_pad_gpio(uint16_t pad, uint16_t *gpio_pad_out) {
    *gpio_pad_out = pad;
    return 0;
}

// The split does not check the port's real line count (pad 31 is port 0 line 31).
int iobroker_gpio_split(uint16_t gpio_pad, const device **port_out, gpio_pin_t *pin_out) {
    for (size_t i = 0; i < iobroker_gpio_port_count; i++) {
        uint16_t base = (uint16_t)(iobroker_gpio_port_indexes[i] * PAD_LINES_PER_PORT);
        if (base <= gpio_pad && gpio_pad < base + PAD_LINES_PER_PORT) {
            *port_out = iobroker_gpio_port_devices[i];
            *pin_out = (gpio_pin_t)(gpio_pad - base);
            return 0;
        }
    }
    // No listed port covers the pad; the outputs have not been written.
    return -EINVAL;
}

// --- queries and claims -------------------------------------------------------------------------

bool iobroker_gpio_claimed(const device *port, gpio_pin_t number) {
    for (const gpio_claim_t &c : gpio_claims) {
        if (c.in_use && c.port == port && c.number == number) {
            return true;
        }
    }
    return false;
}

bool iobroker_pin_in_use(uint16_t pin) {
    uint16_t pad, gpio_pad;
    const device *port;
    gpio_pin_t number;
    if (pin == NO_PIN || iobroker_package_pin_soc_pad(pin, &pad) != 0) {
        return false;
    }
    // Reserved pads count as in use without holding a slot in the registry, so allocating one
    // fails with -EBUSY just as a claimed pin does.
    if (pad_is_reserved(pad)) {
        return true;
    }
    // A pad that no port covers cannot be claimed, so it is reported as not in use; allocation
    // finds the same gap itself and returns -EINVAL.
    if (iobroker_pad_gpio(pad, &gpio_pad) != 0 || iobroker_gpio_split(gpio_pad, &port, &number) != 0) {
        return false;
    }
    return iobroker_gpio_claimed(port, number);
}

int iobroker_gpio_allocate(uint16_t pin, const device **port_out, gpio_pin_t *pin_out) {
    if (pin == NO_PIN) {
        LOG_WRN("gpio allocate: pin is disconnected");
        return -EINVAL;
    }
    // This test keeps each line to one claim at most, which lets release stop at the first match.
    if (iobroker_pin_in_use(pin)) {
        LOG_WRN("gpio allocate: package pin %u already claimed", (unsigned)pin);
        return -EBUSY;
    }
    uint16_t pad, gpio_pad;
    int err = iobroker_package_pin_soc_pad(pin, &pad);
    if (err != 0) {
        LOG_WRN("gpio allocate: package pin %u not in package map", (unsigned)pin);
        return err;
    }
    err = iobroker_pad_gpio(pad, &gpio_pad);
    if (err != 0) {
        LOG_WRN("gpio allocate: no GPIO controller for pad %u", (unsigned)pad);
        return err;
    }
    // The split writes straight into the caller's outputs, before a slot has been found. With a
    // full registry they are already set when -ENOMEM comes back, so the return value alone tells
    // whether the line is claimed.
    if (iobroker_gpio_split(gpio_pad, port_out, pin_out) != 0) {
        LOG_WRN("gpio allocate: no GPIO controller for pad %u", (unsigned)pad);
        return -EINVAL;
    }
    // The first free slot is taken, so slots given back are used again and their order says
    // nothing about the age of a claim.
    for (gpio_claim_t &c : gpio_claims) {
        if (!c.in_use) {
            c = {*port_out, *pin_out, true};
            return 0;
        }
    }
    LOG_WRN("gpio allocate: claim registry full (%u pins)", (unsigned)IOBROKER_MAX_GPIO_CLAIMS);
    return -ENOMEM;
}

// Only a line with a live claim is deconfigured. For any other line, including one already
// released, the result is false and its configuration is not touched.
bool iobroker_gpio_release(const device *port, gpio_pin_t number) {
    for (gpio_claim_t &c : gpio_claims) {
        if (c.in_use && c.port == port && c.number == number) {
            c.in_use = false;
            gpio_deconfigure(port, number);
            return true;
        }
    }
    return false;
}

// --- buses by pins: not on this board ---------------------------------------------------------

int iobroker_i2c_allocate(uint16_t sda, uint16_t scl, const device **bus_out) {
    (void)sda, (void)scl, (void)bus_out;
    // The bus output is left unwritten here and in the two functions below, so callers must test
    // the result before using it.
    return -ENOSYS;
}

int iobroker_spi_allocate(uint16_t clock, uint16_t mosi, uint16_t miso, const device **bus_out) {
    (void)clock, (void)mosi, (void)miso, (void)bus_out;
    return -ENOSYS;
}

int iobroker_uart_allocate(uint16_t tx, uint16_t rx, uint16_t rts, uint16_t cts, const device **bus_out) {
    (void)tx, (void)rx, (void)rts, (void)cts, (void)bus_out;
    return -ENOSYS;
}

bool iobroker_release(const device *bus) {
    (void)bus;
    return false;
}

// Empties the registry only: the lines are not deconfigured, unlike in iobroker_gpio_release.
void iobroker_reset_for_test() {
    for (gpio_claim_t &c : gpio_claims) {
        c = {};
    }
}

// Gives the registry index that holds the line, which makes slot reuse visible, or -1 when the
// line is not claimed.
int iobroker_claim_slot_for_test(const device *port, gpio_pin_t number) {
    for (size_t i = 0; i < IOBROKER_MAX_GPIO_CLAIMS; i++) {
        if (gpio_claims[i].in_use && gpio_claims[i].port == port && gpio_claims[i].number == number) {
            return (int)i;
        }
    }
    return -1;
}
