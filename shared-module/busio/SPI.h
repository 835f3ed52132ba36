// The SPI bus record every SPI user shares (busio.SPI, display buses, the SD
// card) and its contract: the lock over the asynchronous layer's lock, and
// blocking transfers that wait for the record's own completion flag while
// background work runs, raising a keyboard interrupt or reload that comes
// meanwhile once the driver has finished.
#pragma once

#include "ports/zephyr-fl/common-hal/async_spi/SPI.h"
#include "py/obj.h"

struct busio_spi_obj_t {
    kr_obj_base_t base;
    async_spi_spi_obj_t async_spi;
    ferrolode_async_flag_t done;
};

extern const kr_obj_type_t busio_spi_type;

// half_duplex: NotImplementedError "half_duplex"; otherwise the layer's
// construction from pins.
void common_hal_busio_spi_construct(busio_spi_obj_t *self, const mcu_pin_obj_t *clock, const mcu_pin_obj_t *mosi,
                                    const mcu_pin_obj_t *miso, bool half_duplex);
// A bus over a device of the board's device tree (the board's default bus).
void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const device *dev);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self);
// Always true; the values reach the driver with the next transfer.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Blocking transfers: true on success, false on a failed transfer.
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
