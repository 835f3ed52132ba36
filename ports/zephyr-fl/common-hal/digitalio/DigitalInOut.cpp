// The digital pin driver on the RTOS GPIO calls. The configuration words never
// carry GPIO_ACTIVE_LOW, so logical levels are physical levels.
#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"

#include <cerrno>

#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    // The broker fills in port and number, which the later GPIO calls use. Any refusal is reported
    // as a busy pin, and self->pin is then left as it was.
    if (iobroker_gpio_allocate(pin->package_pin, &self->port, &self->number) < 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    // Recorded before the checks that can fail, because deinit returns early on a null pin and
    // would then not release the claim.
    self->pin = pin;
    if (!device_is_ready(self->port)) {
        printk("Port device not ready\n");
        common_hal_digitalio_digitalinout_deinit(self);
        return DIGITALINOUT_PIN_BUSY;
    }
    if (gpio_pin_configure(self->port, self->number, GPIO_INPUT) != 0) {
        common_hal_digitalio_digitalinout_deinit(self);
        return DIGITALINOUT_PIN_BUSY;
    }
    self->direction = DIRECTION_INPUT;
    // set_value consults this flag, so a new object starts with ordinary output behaviour.
    self->fake_open_drain = false;
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }

// The null pin marks an object as deinitialised, which makes a repeated call harmless. The claim
// is released before the mark is set.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (self->pin == nullptr) {
        return;
    }
    iobroker_gpio_release(self->port, self->number);
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    // This call is what makes the pin an input, since set_pull includes GPIO_INPUT in its flags.
    common_hal_digitalio_digitalinout_set_pull(self, pull);
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // Stored before the drive mode is set, because set_drive_mode takes its starting level from
    // this field. Otherwise the pin could first show the level of an earlier use.
    self->value = value;
    common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    int result;
    if (self->fake_open_drain) {
        // Emulated open drain: high releases the line, low drives it.
        result = gpio_pin_configure(self->port, self->number, value ? GPIO_INPUT : GPIO_OUTPUT_LOW);
    } else {
        result = gpio_pin_set(self->port, self->number, value ? 1 : 0);
    }
    if (result != 0) {
        printk("Failed to set value %d\n", result);
    }
    // Kept for get_value, which returns it for an output, and for set_drive_mode, which starts
    // from it.
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // An output reports the value last set and not the level on the wire. An open-drain pin set
    // high returns true even while another device holds the line low.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    // The driver returns a negative number on failure, so comparing with 1 makes an error read as
    // false.
    return gpio_pin_get(self->port, self->number) == 1;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    // Level and mode go to the driver in one call, so the pin becomes an output already at the
    // wanted level.
    gpio_flags_t flags = self->value ? GPIO_OUTPUT_HIGH : GPIO_OUTPUT_LOW;
    if (drive_mode == DRIVE_MODE_OPEN_DRAIN) {
        flags |= GPIO_OPEN_DRAIN;
    }
    int result = gpio_pin_configure(self->port, self->number, flags);
    // Only an open-drain request the driver does not support falls back to emulation. The flag
    // must be set before set_value, which then switches between input and driven low: a stored
    // true releases the line at once.
    if (result == -ENOTSUP && drive_mode == DRIVE_MODE_OPEN_DRAIN) {
        self->fake_open_drain = true;
        self->drive_mode = drive_mode;
        common_hal_digitalio_digitalinout_set_value(self, self->value);
        return DIGITALINOUT_OK;
    }
    if (result != 0) {
        printk("Failed to set drive mode %d\n", result);
        return DIGITALINOUT_PIN_BUSY;
    }
    // Reached when the driver accepted the mode itself, so an emulation from an earlier call ends
    // here. On other failures the previous mode and flag remain.
    self->fake_open_drain = false;
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return self->drive_mode;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    // Setting a pull always reconfigures the pin as an input. A value other than up or down adds
    // no flag and leaves the input without a pull.
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    if (gpio_pin_configure(self->port, self->number, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    // Updated only after the driver accepts, so get_pull returns the last pull that took effect.
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return self->pull;
}
