// The buses of the hardware file: each entry checked and declared to its
// controller, its lines added as nets for the trace, and the attachment of
// parts to a declared bus.
#include "rtos/bus.h"

#include <cstring>
#include <memory>

#include "rtos/nets.h"
#include "rtos/control_ops.h"
#include "rtos/trace.h"

namespace {

// Owns the declared buses in the order of the file. Each sits behind a unique_ptr so that its
// address stays the same when the vector grows: callers hold plain pointers to it, in
// hw_bus_attach::bus among others.
std::vector<std::unique_ptr<rtos_bus>> buses;
// One part per address on a bus or on one pair of pins (SCL, SDA).
struct pin_address {
    int scl, sda, address;
};
// Addresses taken by parts on bare pins, which have no rtos_bus to record them; parts on a
// declared bus are recorded in that bus's own addresses list instead.
std::vector<pin_address> pin_addresses;

// Exact, case-sensitive match against the kind table; null when no row has the name.
const rtos_bus_kind *find_kind(const std::string &name) {
    for (const rtos_bus_kind *const *k = rtos_bus_kinds; *k != nullptr; k++) {
        if (name == (*k)->kind) {
            return *k;
        }
    }
    return nullptr;
}

std::string kind_names() {
    std::string s;
    for (const rtos_bus_kind *const *k = rtos_bus_kinds; *k != nullptr; k++) {
        s += (s.empty() ? "" : ", ") + std::string((*k)->kind);
    }
    return s;
}

std::string device_names(const rtos_bus_kind *kind) {
    std::string s;
    for (const device *const *d = kind->devices; *d != nullptr; d++) {
        s += (s.empty() ? "" : ", ") + std::string((*d)->name);
    }
    return s;
}

// Keys that some kind accepts. "completion" passes this list but is still refused for a kind
// without has_completion.
const char *const BUS_KEYS[] = {"kind", "name", "speed", "completion", nullptr};

// Checks one entry from the outside in: kind and name, then the keys, the controller, the speed
// and the completion. The bus joins the list as the last step, so lookups never return one that
// failed a check. [where] grows as more becomes known, from buses[1] to buses[1] (i2c "i2c3").
bool load_bus(const hw_json &entry, size_t i, std::string *error) {
    std::string where = "buses[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
        *error = where + ": an object is expected";
        return false;
    }
    auto kind_it = entry.find("kind");
    if (kind_it == entry.end() || !kind_it->is_string()) {
        *error = where + ": \"kind\" (a string) is missing";
        return false;
    }
    const std::string &kind_name = kind_it->get_ref<const std::string &>();
    auto name_it = entry.find("name");
    if (name_it == entry.end() || !name_it->is_string()) {
        *error = where + " (" + kind_name + "): \"name\" (a string) is missing";
        return false;
    }
    const std::string &name = name_it->get_ref<const std::string &>();
    where += " (" + kind_name + " " + hw_quoted(name) + ")";
    const rtos_bus_kind *kind = find_kind(kind_name);
    if (kind == nullptr) {
        *error = where + ": unknown kind " + hw_quoted(kind_name) + " (" + kind_names() + ")";
        return false;
    }
    // Runs once the kind is known, because whether "completion" is allowed depends on it.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        bool known = false;
        for (const char *const *k = BUS_KEYS; *k != nullptr; k++) {
            known = known || it.key() == *k;
        }
        if (!known || (it.key() == "completion" && !kind->has_completion)) {
            *error = where + ": unknown key " + hw_quoted(it.key());
            return false;
        }
    }
    // The position in the kind's device table becomes the bus's index, the number by which
    // rtos_bus_of finds it.
    int index = -1;
    for (int d = 0; kind->devices[d] != nullptr; d++) {
        if (name == kind->devices[d]->name) {
            index = d;
        }
    }
    if (index < 0) {
        *error = where + ": no " + kind_name + " controller " + hw_quoted(name) + " (" + device_names(kind) + ")";
        return false;
    }
    // Tested before the nets are added; otherwise a repeated entry would be reported as a taken
    // net, such as "i2c0.scl", and not as a double declaration.
    if (rtos_bus_find(name) != nullptr) {
        *error = where + ": " + hw_quoted(name) + " is declared twice";
        return false;
    }
    auto bus = std::make_unique<rtos_bus>();
    bus->kind = kind;
    bus->index = index;
    bus->dev = kind->devices[index];
    bus->name = name;
    // Stays 0 when the entry has no "speed", which stands for the controller's default.
    bus->speed = 0;
    bus->immediate = false;
    auto speed = entry.find("speed");
    if (speed != entry.end()) {
        // The type test comes first so that get is not called on a string or a list. The
        // comparison is made in 64 bits, so a negative speed falls below speed_min and does not
        // wrap round to a large unsigned one.
        if (!speed->is_number_integer() || speed->get<int64_t>() < kind->speed_min ||
            speed->get<int64_t>() > kind->speed_max) {
            *error = where + ": speed: an integer from " + std::to_string(kind->speed_min) + " to " +
                     std::to_string(kind->speed_max) + " is expected";
            return false;
        }
        bus->speed = speed->get<uint32_t>();
    }
    auto completion = entry.find("completion");
    if (completion != entry.end()) {
        // A value that is not a string compares unequal to both words, so a number or a boolean
        // ends in this message too.
        if (*completion != "interrupt" && *completion != "immediate") {
            *error = where + ": completion: \"interrupt\" or \"immediate\" is expected";
            return false;
        }
        bus->immediate = *completion == "immediate";
    }
    // Adds one net per line, named like "i2c0.scl", and starts it at the kind's idle level. The
    // nets are pushed in the order of kind->lines, so one line number serves kind->lines,
    // kind->idle and bus->lines alike; rtos_bus_draw relies on this.
    for (int l = 0; kind->lines[l] != nullptr; l++) {
        std::string line = name + "." + kind->lines[l];
        int net = net_add(line.c_str());
        if (net < 0) {
            *error = where + ": the net " + hw_quoted(line) + " is taken";
            return false;
        }
        bus->lines.push_back(net);
        rtos_trace_set_drawn(net, kind->idle[l]);
    }
    // The kind's set-up sees a fully filled bus, but one that rtos_bus_find does not return yet.
    // The reference it gets stays good after the move below, which hands over the pointer and not
    // the object.
    kind->declare(*bus);
    buses.push_back(std::move(bus));
    return true;
}

}  // namespace

// Stops at the first refused entry; those before it stay declared. An empty list is accepted and
// leaves rtos_buses_declared false.
bool rtos_bus_load(const hw_json &list, std::string *error) {
    if (!list.is_array()) {
        *error = "buses: a list is expected";
        return false;
    }
    for (size_t i = 0; i < list.size(); i++) {
        if (!load_bus(list[i], i, error)) {
            return false;
        }
    }
    return true;
}

const rtos_bus *rtos_bus_find(std::string_view name) {
    for (const auto &b : buses) {
        if (b->name == name) {
            return b.get();
        }
    }
    return nullptr;
}

// Compares the kind by its text, so the caller may pass any string with the same letters and not
// just the table's own pointer.
const rtos_bus *rtos_bus_of(const char *kind, int index) {
    for (const auto &b : buses) {
        if (std::strcmp(b->kind->kind, kind) == 0 && b->index == index) {
            return b.get();
        }
    }
    return nullptr;
}

size_t rtos_bus_count() { return buses.size(); }
const rtos_bus *rtos_bus_at(size_t i) { return i < buses.size() ? buses[i].get() : nullptr; }
bool rtos_buses_declared() { return !buses.empty(); }
// Destroys the bus objects, so pointers obtained earlier from rtos_bus_find, or stored in a
// hw_bus_attach, must not be used afterwards.
void rtos_bus_reset_for_test() {
    buses.clear();
    pin_addresses.clear();
}

// Searches the device tables of the kinds and not the declared buses, so it also finds controllers
// the hardware file leaves out.
const device *rtos_bus_device(const char *name) {
    for (const rtos_bus_kind *const *k = rtos_bus_kinds; *k != nullptr; k++) {
        for (const device *const *d = (*k)->devices; *d != nullptr; d++) {
            if (std::strcmp((*d)->name, name) == 0) {
                return *d;
            }
        }
    }
    return nullptr;
}

// --- attachments --------------------------------------------------------------------------------

namespace {

// The pins of a part on the board's pins: I2C's two, SPI's three.
const char *const I2C_PINS[] = {"scl", "sda", nullptr};
// The order fixes the meaning of hw_bus_attach::pins: 0 is sck, 1 is mosi, 2 is miso. I2C fills
// two places, and the third keeps its -1.
const char *const SPI_PINS[] = {"sck", "mosi", "miso", nullptr};

// Reads [names] into [out] as distinct nets.
bool read_pins(hw_entry &e, const char *const *names, int *out) {
    for (int i = 0; names[i] != nullptr; i++) {
        if (!e.net(names[i], &out[i])) {
            return false;
        }
        // Compares with the pins already read: for miso, i is 2 and out[0] (sck) and out[1] (mosi)
        // are looked at.
        for (int j = 0; j < i; j++) {
            if (out[j] == out[i]) {
                return e.fail(std::string(names[i]) + ": the same net as " + hw_quoted(names[j]));
            }
        }
    }
    return true;
}

// The bus or the pins: exactly one of them.
bool read_place(hw_entry &e, const char *kind, const char *const *pins, hw_bus_attach *out) {
    // A single pin key is enough to choose the pins. An entry with just "scl" therefore goes to
    // read_pins, which asks for the whole set, and is not told that a bus is missing.
    bool on_pins = false;
    for (int i = 0; pins[i] != nullptr; i++) {
        on_pins = on_pins || e.has(pins[i]);
    }
    if (on_pins) {
        if (e.has("bus")) {
            return e.fail("bus: give a bus or pins, not both");
        }
        return read_pins(e, pins, out->pins);
    }
    std::string bus_name;
    if (!e.has("bus")) {
        return e.fail(std::string("bus: a bus name, or the pins ") + hw_quoted(pins[0]) + ", " + hw_quoted(pins[1]) +
                      (pins[2] != nullptr ? ", " + hw_quoted(pins[2]) : "") + ", is expected");
    }
    if (!e.string("bus", &bus_name)) {
        return false;
    }
    const rtos_bus *bus = rtos_bus_find(bus_name);
    if (bus == nullptr) {
        return e.fail("bus: no bus " + hw_quoted(bus_name) + " is declared in \"buses\"");
    }
    if (std::strcmp(bus->kind->kind, kind) != 0) {
        return e.fail("bus: " + hw_quoted(bus_name) + " is not an " + kind + " bus");
    }
    out->bus = bus;
    return true;
}

}  // namespace

// Starts [out] from "not attached", then fills the place and the address or the chip select. Any
// kind other than "i2c" takes the SPI path. Afterwards a null bus tells the caller that the part
// is on pins.
bool hw_read_bus_attach(hw_entry &e, const char *kind, hw_bus_attach *out) {
    *out = {nullptr, -1, -1, false, {-1, -1, -1}};
    bool i2c = std::strcmp(kind, "i2c") == 0;
    if (!read_place(e, kind, i2c ? I2C_PINS : SPI_PINS, out)) {
        return false;
    }
    if (i2c) {
        int64_t address;
        if (!e.integer("address", &address, 0, 0x7F, true)) {
            return false;
        }
        std::string where = out->bus != nullptr ? out->bus->name
                                                : std::string(net_name(out->pins[0])) + "/" + net_name(out->pins[1]);
        bool taken = false;
        if (out->bus != nullptr) {
            for (int a : out->bus->addresses) {
                taken = taken || a == (int)address;
            }
        } else {
            // A clash needs the same SCL, the same SDA and the same address. Two parts at 0x48 can
            // thus share an SCL net as long as their SDA nets differ.
            for (const pin_address &p : pin_addresses) {
                taken = taken || (p.scl == out->pins[0] && p.sda == out->pins[1] && p.address == (int)address);
            }
        }
        if (taken) {
            // The address is printed in decimal: 0x48 appears as 72.
            return e.fail("address " + std::to_string(address) + " is taken on " + where);
        }
        out->address = (int)address;
        if (out->bus != nullptr) {
            // Lookups hand out const buses, but the object itself was created non-const in
            // load_bus, so writing through the cast is well defined. Recording the address here is
            // what makes the next part at it fail.
            const_cast<rtos_bus *>(out->bus)->addresses.push_back(out->address);
        } else {
            pin_addresses.push_back({out->pins[0], out->pins[1], out->address});
        }
        return true;
    }
    std::string active;
    if (!e.net("cs", &out->cs_net) || !e.choice("cs_active", &active, {"low", "high"}, "low")) {
        return false;
    }
    out->cs_active_high = active == "high";
    return true;
}

// --- lines ---------------------------------------------------------------------------------------

void rtos_bus_draw(const rtos_bus &bus, int line, char shown, int64_t t_ns) {
    // [line] is used as an index without a range check, so it must be a position in the kind's
    // list of lines.
    rtos_trace_draw(bus.lines[line], shown, t_ns);
}

bool rtos_bus_drawing(const rtos_bus &bus, int line) { return rtos_trace_records(bus.lines[line]); }

// --- requests of the control socket --------------------------------------------------------------

namespace {

// Sets r.error itself on a fault, which is why its callers return failed directly when they get
// null.
const rtos_bus *named_bus(rtos_control_request &r) {
    auto it = r.j.find("bus");
    if (it == r.j.end() || !it->is_string()) {
        r.error = "bus: a bus name (a string) is expected";
        return nullptr;
    }
    const rtos_bus *bus = rtos_bus_find(it->get_ref<const std::string &>());
    if (bus == nullptr) {
        r.error = "no bus " + hw_quoted(it->get_ref<const std::string &>()) + " is declared";
    }
    return bus;
}

rtos_control_outcome op_bus_log(rtos_control_request &r) {
    const rtos_bus *bus = named_bus(r);
    bool clear;
    if (bus == nullptr) {
        return rtos_control_outcome::failed;
    }
    if (!r.fields.boolean("clear", &clear, true)) {
        return rtos_control_fail(r, r.fields.error());
    }
    r.reply["bus"] = bus->name;
    bus->kind->log(*bus, r, clear);
    return rtos_control_outcome::ok;
}

rtos_control_outcome op_bus_fault(rtos_control_request &r) {
    const rtos_bus *bus = named_bus(r);
    int64_t result, count;
    if (bus == nullptr) {
        return rtos_control_outcome::failed;
    }
    // The ranges also keep the casts to int below from losing anything: result lies in -4095 to
    // -1, and count goes from -1 up to INT32_MAX.
    if (!rtos_control_integer(r, "result", &result, -4095, -1, true, 0) ||
        !rtos_control_integer(r, "count", &count, -1, INT32_MAX, false, 1)) {
        return rtos_control_outcome::failed;
    }
    // The table at the end lists the bus_fault fields of all kinds together, so "block" can get
    // this far for a kind that has no such field. This loop narrows the keys to those of the named
    // bus's kind.
    for (auto it = r.j.begin(); it != r.j.end(); ++it) {
        bool known = false;
        for (const char *k : {"op", "id", "after_ns", "bus", "result", "count"}) {
            known = known || it.key() == k;
        }
        // fault_fields may be null for a kind without extra fields, hence the test of k before it
        // is read.
        for (const char *const *k = bus->kind->fault_fields; k != nullptr && *k != nullptr; k++) {
            known = known || it.key() == *k;
        }
        if (!known) {
            return rtos_control_fail(r, "unknown key " + hw_quoted(it.key()) + " for bus_fault on " + bus->name);
        }
    }
    std::string error;
    if (!bus->kind->fault(*bus, (int)result, (int)count, r.j, &error, r.apply)) {
        return rtos_control_fail(r, error);
    }
    return rtos_control_outcome::ok;
}

// `regs`: reads [count] bytes of a part's registers or memory from [at], or
// presets them from [values].
rtos_control_outcome op_regs(rtos_control_request &r) {
    hw_part *p = rtos_control_part(r, "part");
    if (p == nullptr) {
        return rtos_control_outcome::failed;
    }
    size_t size = 0;
    // Points at the part's own storage, not at a copy: what is written through it below changes
    // the part at once.
    uint8_t *mem = p->memory(&size);
    if (mem == nullptr) {
        return rtos_control_fail(r, "part " + hw_quoted(p->name) + " (" + p->model->model + ") has no registers");
    }
    int64_t at, count;
    if (!rtos_control_integer(r, "at", &at, 0, (int64_t)size - 1, false, 0)) {
        return rtos_control_outcome::failed;
    }
    auto values = r.j.find("values");
    if (values == r.j.end()) {
        // Reads at most to the end of the memory, and that remainder is the fallback too: with 256
        // bytes and "at" 16, leaving out "count" gives 240 values.
        if (!rtos_control_integer(r, "count", &count, 0, (int64_t)size - at, false, (int64_t)size - at)) {
            return rtos_control_outcome::failed;
        }
        r.reply["values"] = std::vector<uint8_t>(mem + at, mem + at + count);
        return rtos_control_outcome::ok;
    }
    if (r.j.contains("count")) {
        return rtos_control_fail(r, "give \"values\" or \"count\", not both");
    }
    // The subtraction cannot wrap, since "at" was limited to size - 1. With 256 bytes and "at"
    // 250, a list of up to 6 values fits.
    if (!values->is_array() || values->size() > size - (size_t)at) {
        return rtos_control_fail(r, "values: a list of at most " + std::to_string(size - (size_t)at) + " bytes is expected");
    }
    // The whole list is checked before the first byte is written, so a bad value in the middle
    // leaves the memory as it was.
    for (const hw_json &v : *values) {
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
            return rtos_control_fail(r, "values: integers from 0 to 255 are expected");
        }
    }
    // Without apply the request has just been checked and the part is left unchanged.
    if (r.apply) {
        for (size_t i = 0; i < values->size(); i++) {
            mem[at + i] = (*values)[i].get<uint8_t>();
        }
    }
    return rtos_control_outcome::ok;
}

}  // namespace

// Fields of bus_fault beyond these are checked against the bus's kind.
extern const rtos_control_op rtos_bus_ops[] = {
    {"bus_log", op_bus_log, false, {"bus", "clear"}},
    {"bus_fault", op_bus_fault, true, {"bus", "result", "count", "part", "block"}},
    {"regs", op_regs, true, {"part", "at", "count", "values"}},
    {nullptr, nullptr, false, {}},
};
