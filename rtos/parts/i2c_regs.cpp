// Model "i2c_regs": a register-file target on an I2C bus ("bus", "address"),
// or on two pins ("scl", "sda", "address") where it decodes the wire itself:
// 256 byte registers behind a pointer that the first byte of a write sets
// and every byte written or read moves on (wrapping at 256). Registers named
// in "read_only" keep their value when written (the write is still
// acknowledged); a byte written to a register named in "nack" is refused (not
// acknowledged, not stored, the pointer stays); "init" gives the first
// registers' values (0 otherwise);
// "stretch_ns" holds SCL low before each acknowledge clock.
#include "rtos/bus.h"
#include "rtos/i2c.h"

namespace {

const char *const fields[] = {HW_I2C_ATTACH_FIELDS, "init", "read_only", "nack", "stretch_ns", nullptr};
constexpr int REGISTERS = 256;

struct i2c_regs : hw_part, rtos_i2c_target {
    uint8_t regs[REGISTERS] = {};
    bool read_only[REGISTERS] = {};
    bool nack[REGISTERS] = {};
    uint8_t pointer = 0;
    bool first = false;  // the next byte written sets the pointer

    bool i2c_start(bool read, int64_t) override {
        first = !read;
        return true;
    }
    bool i2c_write(uint8_t byte, int64_t) override {
        if (first) {
            pointer = byte;
            first = false;
        } else if (nack[pointer]) {
            return false;
        } else {
            if (!read_only[pointer]) {
                regs[pointer] = byte;
            }
            pointer++;
        }
        return true;
    }
    uint8_t i2c_read(bool, int64_t) override { return regs[pointer++]; }
    void i2c_stop(int64_t) override {}
    rtos_i2c_target *i2c_target() override { return this; }
    uint8_t *memory(size_t *size) override {
        *size = REGISTERS;
        return regs;
    }
    void report(hw_json &out) const override {
        out["pointer"] = pointer;
        out["stretch_ns"] = stretch_ns;
    }
};

// A list of byte values of at most [max] items.
bool byte_list(hw_entry &e, const hw_json &entry, const char *key, std::vector<int> *out, size_t max) {
    auto it = entry.find(key);
    if (it == entry.end()) {
        return true;
    }
    if (!it->is_array() || it->size() > max) {
        return e.fail(std::string(key) + ": a list of at most " + std::to_string(max) + " integers is expected");
    }
    for (const hw_json &v : *it) {
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
            return e.fail(std::string(key) + ": integers from 0 to 255 are expected");
        }
        out->push_back(v.get<int>());
    }
    return true;
}

hw_part *create(hw_entry &e) {
    hw_bus_attach at;
    std::vector<int> init, read_only, nack;
    double stretch;
    if (!hw_read_bus_attach(e, "i2c", &at) || !byte_list(e, e.json(), "init", &init, REGISTERS) ||
        !byte_list(e, e.json(), "read_only", &read_only, REGISTERS) ||
        !byte_list(e, e.json(), "nack", &nack, REGISTERS) ||
        !e.number("stretch_ns", &stretch, 0, 1e9, false, 0)) {
        return nullptr;
    }
    auto *p = new i2c_regs;
    for (size_t i = 0; i < init.size(); i++) {
        p->regs[i] = (uint8_t)init[i];
    }
    for (int r : read_only) {
        p->read_only[r] = true;
    }
    for (int r : nack) {
        p->nack[r] = true;
    }
    p->stretch_ns = (int64_t)stretch;
    hw_attach_i2c(at, p, e.owner());
    return p;
}

}  // namespace

extern const hw_model hw_model_i2c_regs = {"i2c_regs", fields, create};
