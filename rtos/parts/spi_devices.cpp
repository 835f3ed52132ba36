// The SPI loopback and register-file models.
#include "rtos/parts/spi_devices.h"

#include <cstring>

void spi_loopback_model::exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                                  spi_operation_t operation) {
    (void)t0_ns, (void)byte_ns, (void)operation;
    std::memcpy(miso, mosi, n);
    bytes += n;
}

void spi_loopback_model::report(hw_json &out) const { out["bytes"] = bytes; }

void spi_regs_model::select(bool on) {
    (void)on;
    have_command = false;
}

void spi_regs_model::exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                              spi_operation_t operation) {
    (void)t0_ns, (void)byte_ns;
    int op_mode = ((operation & SPI_MODE_CPOL) ? 2 : 0) | ((operation & SPI_MODE_CPHA) ? 1 : 0);
    if (op_mode != mode) {
        wrong_mode_bytes += n;
        return;  // MISO stays 0xFF
    }
    for (size_t i = 0; i < n; i++) {
        if (!have_command) {
            have_command = true;
            reading = (mosi[i] & 0x80) != 0;
            pointer = mosi[i] & 0x7F;
            continue;
        }
        if (reading) {
            miso[i] = regs[pointer];
        } else {
            regs[pointer] = mosi[i];
        }
        pointer = (uint8_t)((pointer + 1) % REGISTERS);
    }
}

void spi_regs_model::report(hw_json &out) const {
    out["mode"] = mode;
    out["wrong_mode_bytes"] = wrong_mode_bytes;
}
