// The port's asynchronous SPI layer over one RTOS SPI device: transfers start
// and return at once, and the driver's completion sets the caller's flag. It
// owns the bus lock, the claim of the device, two configuration slots (a
// change goes to the slot the last transfer did not use) and the fill buffer
// that supplies a read's outgoing bytes. The record holds no pointer into
// itself between transfers, so a bus record may be copied by value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/spi.h"
#include "supervisor/shared/awaitable.h"

struct mcu_pin_obj_t;

struct async_spi_spi_obj_t {
    ferrolode_async_lock_obj_t lock;
    const device *spi_device;  // null when deinitialised
    bool dynamic;              // claimed from the pin broker
    spi_config config[2];
    uint8_t active_config;
    const mcu_pin_obj_t *clock;
    const mcu_pin_obj_t *mosi;
    const mcu_pin_obj_t *miso;
    ferrolode_async_flag_t *done;  // the registered transfer's flag
    int result;
    spi_buf tx_buf, rx_buf;
    spi_buf_set tx, rx;
    uint8_t *fill;
    size_t fill_len;
};

// The operation word for a mode and word size: 0x0100 for mode 0, 8 bits.
spi_operation_t async_spi_operation_of(uint8_t polarity, uint8_t phase, uint8_t bits);

void common_hal_async_spi_spi_construct_from_device(async_spi_spi_obj_t *self, const device *dev);
// Claims a bus by its pins through the broker (which refuses every bus on
// this board: NotImplementedError "Use device tree to define SPI devices").
void common_hal_async_spi_spi_construct(async_spi_spi_obj_t *self, const mcu_pin_obj_t *clock,
                                        const mcu_pin_obj_t *mosi, const mcu_pin_obj_t *miso);
bool common_hal_async_spi_spi_deinited(const async_spi_spi_obj_t *self);
void common_hal_async_spi_spi_deinit(async_spi_spi_obj_t *self);
void common_hal_async_spi_spi_mark_deinit(async_spi_spi_obj_t *self);
void common_hal_async_spi_spi_configure(async_spi_spi_obj_t *self, uint32_t baudrate, uint8_t polarity,
                                        uint8_t phase, uint8_t bits);
ferrolode_async_lock_obj_t *common_hal_async_spi_spi_get_lock(async_spi_spi_obj_t *self);
uint32_t common_hal_async_spi_spi_get_frequency(const async_spi_spi_obj_t *self);
// Starts return a context word (always null here); none raises.
void *common_hal_async_spi_spi_write_start(async_spi_spi_obj_t *self, const uint8_t *data, size_t len,
                                           ferrolode_async_flag_t *done);
void *common_hal_async_spi_spi_readinto_start(async_spi_spi_obj_t *self, uint8_t *data, size_t len,
                                              uint8_t write_value, ferrolode_async_flag_t *done);
void *common_hal_async_spi_spi_write_readinto_start(async_spi_spi_obj_t *self, const uint8_t *data_out,
                                                    uint8_t *data_in, size_t len, ferrolode_async_flag_t *done);
// Called once [done] is set: true exactly when the transfer succeeded.
bool common_hal_async_spi_spi_transfer_finish(async_spi_spi_obj_t *self, void *context,
                                              ferrolode_async_flag_t *done);
// Waits for a transfer still running and unregisters it.
void common_hal_async_spi_spi_transfer_cancel(async_spi_spi_obj_t *self, void *context,
                                              ferrolode_async_flag_t *done);
