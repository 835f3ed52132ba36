// Model "eeprom": a 24-series serial EEPROM on an I2C bus ("bus", "address")
// or on two pins ("scl", "sda", "address"),
// "size" bytes (default 32768, a power of two from 256 to 65536) behind a
// two-byte address. A write sets the address with its first two bytes and
// fills the page buffer from there, wrapping within its "page" (default 64
// bytes); STOP after at least one data byte starts the write cycle of
// "write_ms" (default 5), during which the part acknowledges nothing (a
// controller polls it with its address until it does). A repeated START
// before STOP drops the buffered bytes. Reads run on from the address and
// wrap at the end of the memory.
#include <vector>

#include "rtos/bus.h"
#include "rtos/i2c.h"

namespace {

const char *const fields[] = {HW_I2C_ATTACH_FIELDS, "size", "page", "write_ms", nullptr};

struct eeprom : hw_part, rtos_i2c_target {
    std::vector<uint8_t> mem;
    std::vector<uint8_t> page_buf;
    std::vector<bool> dirty;
    uint32_t page = 64;
    uint32_t pointer = 0;      // the address counter
    int address_bytes = 0;     // address bytes still expected
    bool buffered = false;     // data bytes wait for STOP
    int64_t cycle_ns = 5000000;
    int64_t busy_until = 0;
    uint64_t cycles = 0;

    uint32_t mask() const { return (uint32_t)mem.size() - 1; }

    void drop_buffer() {
        buffered = false;
        dirty.assign(page, false);
    }
    bool i2c_start(bool read, int64_t t_ns) override {
        if (t_ns < busy_until) {
            return false;
        }
        drop_buffer();
        address_bytes = read ? 0 : 2;
        return true;
    }
    bool i2c_write(uint8_t byte, int64_t) override {
        if (address_bytes > 0) {
            pointer = address_bytes == 2 ? (uint32_t)byte << 8 : (pointer & 0xFF00) | byte;
            pointer &= mask();
            address_bytes--;
            return true;
        }
        uint32_t base = pointer & ~(page - 1), offset = pointer & (page - 1);
        page_buf[offset] = byte;
        dirty[offset] = true;
        buffered = true;
        pointer = base | ((offset + 1) & (page - 1));
        return true;
    }
    uint8_t i2c_read(bool, int64_t) override {
        uint8_t b = mem[pointer];
        pointer = (pointer + 1) & mask();
        return b;
    }
    void i2c_stop(int64_t t_ns) override {
        if (!buffered) {
            return;
        }
        uint32_t base = pointer & ~(page - 1);
        for (uint32_t i = 0; i < page; i++) {
            if (dirty[i]) {
                mem[base + i] = page_buf[i];
            }
        }
        drop_buffer();
        busy_until = t_ns + cycle_ns;
        cycles++;
    }
    rtos_i2c_target *i2c_target() override { return this; }
    uint8_t *memory(size_t *size) override {
        *size = mem.size();
        return mem.data();
    }
    void report(hw_json &out) const override {
        out["pointer"] = pointer;
        out["busy_until_ns"] = busy_until;
        out["write_cycles"] = cycles;
        out["stretch_ns"] = stretch_ns;
    }
};

bool power_of_two(double v) { return v == (double)(uint32_t)v && ((uint32_t)v & ((uint32_t)v - 1)) == 0; }

hw_part *create(hw_entry &e) {
    hw_bus_attach at;
    double size, page, write_ms;
    if (!hw_read_bus_attach(e, "i2c", &at) || !e.number("size", &size, 256, 65536, false, 32768) ||
        !e.number("page", &page, 8, 256, false, 64) || !e.number("write_ms", &write_ms, 0, 1000, false, 5)) {
        return nullptr;
    }
    if (!power_of_two(size)) {
        e.fail("size: a power of two is expected");
        return nullptr;
    }
    if (!power_of_two(page) || page > size) {
        e.fail("page: a power of two no larger than size is expected");
        return nullptr;
    }
    auto *p = new eeprom;
    p->mem.assign((size_t)size, 0xFF);
    p->page = (uint32_t)page;
    p->page_buf.assign(p->page, 0xFF);
    p->dirty.assign(p->page, false);
    p->cycle_ns = (int64_t)(write_ms * 1e6);
    hw_attach_i2c(at, p, e.owner());
    return p;
}

}  // namespace

extern const hw_model hw_model_eeprom = {"eeprom", fields, create};
