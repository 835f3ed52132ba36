// The SPI loopback and register-file models.
#include "rtos/parts/spi_devices.h"

#include <cstring>

#include "rtos/bus.h"

// Implements two SPI targets and the functions that build them from hardware entries. The loopback
// copies MOSI to MISO and counts the bytes. The register file treats the first byte after a select
// as direction and start address, then moves one register per byte. Its exchange() goes through
// wire_out() and wire_in(), so bulk and single-byte transfers share one state.
void spi_loopback_model::exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                                  spi_operation_t operation) {
    (void)t0_ns, (void)byte_ns, (void)operation;
    std::memcpy(miso, mosi, n);
    bytes += n;
}

void spi_loopback_model::wire_in(uint8_t mosi, int64_t t_ns) {
    (void)mosi, (void)t_ns;
    bytes++;
}

void spi_loopback_model::report(hw_json &out) const { out["bytes"] = bytes; }

void spi_regs_model::select(bool on) {
    (void)on;
    // Runs on both select and deselect, so the next byte is always taken as a command. Register
    // contents stay.
    have_command = false;
}

void spi_regs_model::exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                              spi_operation_t operation) {
    int op_mode = ((operation & SPI_MODE_CPOL) ? 2 : 0) | ((operation & SPI_MODE_CPHA) ? 1 : 0);
    if (op_mode != mode) {
        wrong_mode_bytes += n;
        return;  // MISO stays 0xFF
    }
    for (size_t i = 0; i < n; i++) {
        int64_t t = t0_ns + (int64_t)i * byte_ns;
        // The output is taken first: wire_in() advances the pointer, and the reverse order would
        // skip the first register.
        miso[i] = wire_out(t);
        wire_in(mosi[i], t);
    }
}

uint8_t spi_regs_model::wire_out(int64_t t_ns) {
    (void)t_ns;
    // During the command byte and throughout a write the host reads 0xFF.
    return have_command && reading ? regs[pointer] : 0xFF;
}

void spi_regs_model::wire_in(uint8_t mosi, int64_t t_ns) {
    (void)t_ns;
    if (!have_command) {
        have_command = true;
        reading = (mosi & 0x80) != 0;
        // A first byte of 0x85 reads from register 5, and 0x05 writes from it.
        pointer = mosi & 0x7F;
        return;
    }
    if (!reading) {
        regs[pointer] = mosi;
    }
    // Advances for reads and writes alike; 127 wraps to 0, which keeps the index inside regs.
    pointer = (uint8_t)((pointer + 1) % REGISTERS);
}

void spi_regs_model::report(hw_json &out) const {
    out["mode"] = mode;
    out["wrong_mode_bytes"] = wrong_mode_bytes;
}

// --- the hardware file's entries -----------------------------------------------------------------

namespace {

const char *const loopback_fields[] = {HW_SPI_ATTACH_FIELDS, nullptr};
const char *const regs_fields[] = {HW_SPI_ATTACH_FIELDS, "mode", nullptr};

hw_part *create_loopback(hw_entry &e) {
    hw_bus_attach at;
    if (!hw_read_bus_attach(e, "spi", &at)) {
        return nullptr;
    }
    auto *p = new spi_loopback_model;
    hw_attach_spi(at, p, e.owner());
    return p;
}

hw_part *create_regs(hw_entry &e) {
    hw_bus_attach at;
    int64_t mode;
    if (!hw_read_bus_attach(e, "spi", &at) || !e.integer("mode", &mode, 0, 3, false, 0)) {
        return nullptr;
    }
    auto *p = new spi_regs_model;
    p->mode = (int)mode;
    hw_attach_spi(at, p, e.owner());
    return p;
}

}  // namespace

extern const hw_model hw_model_spi_loopback = {"spi_loopback", loopback_fields, create_loopback};
extern const hw_model hw_model_spi_regs = {"spi_regs", regs_fields, create_regs};

