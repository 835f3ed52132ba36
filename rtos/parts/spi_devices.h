// Two simple SPI devices: a loopback (MISO repeats MOSI in the same clock)
// and a register file (first byte: bit 7 set reads, the low seven bits the
// first register; then registers in turn, the pointer incrementing and
// wrapping at 128). The register file answers only in its own SPI mode;
// in another it drives 0xFF and ignores what it is sent. On the board's pins
// the loopback ties MISO to MOSI and the register file shifts in its mode.
#pragma once

#include <cstdint>

#include "rtos/parts/part.h"
#include "rtos/spi.h"

struct spi_loopback_model : hw_part, rtos_spi_target {
    uint64_t bytes = 0;
    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override;
    void wire_in(uint8_t mosi, int64_t t_ns) override;
    bool wire_echo() const override { return true; }
    void report(hw_json &out) const override;
};

struct spi_regs_model : hw_part, rtos_spi_target {
    static constexpr int REGISTERS = 128;
    uint8_t regs[REGISTERS] = {};
    int mode = 0;  // CPOL * 2 + CPHA
    // Transaction state: no byte yet, or the pointer and direction.
    bool have_command = false;
    bool reading = false;
    uint8_t pointer = 0;
    uint64_t wrong_mode_bytes = 0;
    uint8_t *memory(size_t *size) override {
        *size = REGISTERS;
        return regs;
    }
    void select(bool on) override;
    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override;
    uint8_t wire_out(int64_t t_ns) override;
    void wire_in(uint8_t mosi, int64_t t_ns) override;
    int wire_mode() const override { return mode; }
    void report(hw_json &out) const override;
};
