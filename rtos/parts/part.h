// What every part model of the hardware file shares: the part record with
// its reports and actions for the control socket, the reader of a part's
// entry that checks each field, and the model's table row.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <vector>

#include "rtos/nets.h"

typedef nlohmann::ordered_json hw_json;

// [s] as a JSON string (quoted, escaped), for messages.
std::string hw_quoted(const std::string &s);

// One attached part. Models derive from it and keep their nets, drivers and
// links in it for the life of the process.
struct hw_part {
    std::string name;
    const struct hw_model *model;
    virtual ~hw_part() = default;
    // The part's state for the control socket's `part` request.
    virtual void report(hw_json &out) const { (void)out; }
    // `press` / `release` of the part ([apply] false: only asks whether it
    // can): false when it has no such action.
    virtual bool press(bool pressed, bool apply) {
        (void)pressed, (void)apply;
        return false;
    }
    // The registers or memory the control socket's `regs` reads and presets
    // ([size] set to their count); null when the part has none.
    virtual uint8_t *memory(size_t *size) {
        (void)size;
        return nullptr;
    }
    // The part as an I2C target; null when it is none.
    virtual struct rtos_i2c_target *i2c_target() { return nullptr; }
    // `press` / `release` with the request's other fields: a key selector
    // ("key", "row" and "column", "input") and "bounce". The default takes
    // neither and calls press(). False with [error] set on a refusal.
    virtual bool press_request(const hw_json &req, bool pressed, bool apply, std::string *error);
    // `turn` {"detents", "edge_ns", "bounce"}: the default refuses.
    virtual bool turn(const hw_json &req, bool apply, std::string *error);
    // `touch` of a pad, in the same way: false when the part is no pad.
    virtual bool touch(bool on, bool apply) {
        (void)on, (void)apply;
        return false;
    }
};

// The far end of a two-terminal part: a rail or a net.
struct hw_end {
    bool rail;
    double volts;  // a rail's
    int net;       // otherwise
};

// Reads the fields of one part's entry. Each reader checks that the field
// is there (unless optional) and of the right kind; on the first failure it
// keeps a message naming the field and answers false.
class hw_entry {
public:
    // [owner]: the part's name, kept for the life of the process (drivers name it).
    hw_entry(const hw_json &entry, const char *owner) : entry_(entry), owner_(owner) {}
    const char *owner() const { return owner_; }
    bool has(const char *key) const { return entry_.contains(key); }
    // A net by name: a board pin (P1_05) or a part's net (NAME.PIN).
    bool net(const char *key, int *out);
    // "vdd", "gnd" or a net; [dflt] when absent, unless null (then required).
    bool end(const char *key, hw_end *out, const char *dflt = nullptr);
    // A number in [min, max]; [dflt] when absent, unless [required].
    bool number(const char *key, double *out, double min, double max, bool required, double dflt = 0.0);
    bool boolean(const char *key, bool *out, bool dflt);
    // An integer in [min, max]; [dflt] when absent, unless [required].
    bool integer(const char *key, int64_t *out, int64_t min, int64_t max, bool required, int64_t dflt = 0);
    // A string (required).
    bool string(const char *key, std::string *out);
    // One of [choices]; [dflt] when absent, unless null (then required).
    bool choice(const char *key, std::string *out, std::initializer_list<const char *> choices,
                const char *dflt = nullptr);
    // A list of at least [min_count] nets.
    bool nets(const char *key, std::vector<int> *out, size_t min_count);
    const std::string &error() const { return error_; }
    // The whole entry, for fields of a model's own shape.
    const hw_json &json() const { return entry_; }
    bool fail(const std::string &message);

private:
    const hw_json *field(const char *key, bool required);
    const hw_json &entry_;
    const char *owner_;
    std::string error_;
};

// A model's table row: its "model" key, the fields its entry may hold
// besides "model" and "name", and its constructor, which attaches the part
// to its nets or answers null with the entry's error set.
struct hw_model {
    const char *model;
    const char *const *fields;  // null-terminated
    hw_part *(*create)(hw_entry &entry);
};

// The table of every model, null-terminated (rtos/parts/models.cpp).
extern const hw_model *const hw_models[];
