// The reader of a part's entry in the hardware file: each field checked for
// presence and kind, nets and rails resolved, the first failure kept as a
// message that names the field.
#include "rtos/parts/part.h"

#include <cmath>

// Invalid UTF-8 in [s] is replaced rather than reported: with the library's default handler dump()
// would throw, and a malformed name would end the message being built.
std::string hw_quoted(const std::string &s) {
    return hw_json(s).dump(-1, ' ', false, hw_json::error_handler_t::replace);
}

// Looks the key up by presence only, so a field holding JSON null counts as present and is left to
// the caller's kind check. The pointer refers into entry_ and lives no longer than that JSON.
const hw_json *hw_entry::field(const char *key, bool required) {
    auto it = entry_.find(key);
    if (it == entry_.end()) {
        if (required) {
            fail(std::string("missing \"") + key + "\"");
        }
        return nullptr;
    }
    return &*it;
}

// The constant false lets a reader end with `return fail(...)`. Later messages are dropped, so a
// general message added after a specific one does no harm.
bool hw_entry::fail(const std::string &message) {
    if (error_.empty()) {
        error_ = message;
    }
    return false;
}

namespace {

// The net [v] names; else the message: an unknown net by its name, a value
// of the wrong kind by its field [key].
bool resolve_net(const char *key, const hw_json &v, int *out, std::string *error) {
    // This test must come first: get_ref to a string throws on a value of another type.
    if (!v.is_string()) {
        *error = std::string(key) + ": a net name (a string) is expected";
        return false;
    }
    const std::string &name = v.get_ref<const std::string &>();
    int n = net_find(name);
    if (n < 0) {
        *error = "unknown net " + hw_quoted(name);
        return false;
    }
    *out = n;
    return true;
}

}  // namespace

bool hw_entry::net(const char *key, int *out) {
    const hw_json *v = field(key, true);
    if (v == nullptr) {
        return false;
    }
    std::string error;
    // fail() runs only when the net was not resolved, and its false then becomes the result.
    return resolve_net(key, *v, out, &error) || fail(error);
}

bool hw_entry::end(const char *key, hw_end *out, const char *dflt) {
    const hw_json *v = field(key, dflt == nullptr);
    // Declared at function scope because v may point to it until the end. A default thus takes the
    // same path as a written value: "gnd" becomes a rail, another name is looked up as a net.
    hw_json fallback = dflt != nullptr ? hw_json(dflt) : hw_json();
    if (v == nullptr) {
        if (dflt == nullptr) {
            return false;
        }
        v = &fallback;
    }
    // The rail words are matched before net names, so a net called "vdd" or "gnd" cannot be
    // reached here.
    if (v->is_string() && (*v == "vdd" || *v == "gnd")) {
        *out = {true, *v == "vdd" ? NET_VDD : 0.0, -1};
        return true;
    }
    std::string error;
    // For a net only net and rail are written; volts keeps what it held, so callers must test rail
    // before reading it.
    if (!resolve_net(key, *v, &out->net, &error)) {
        return fail(error);
    }
    out->rail = false;
    return true;
}

bool hw_entry::number(const char *key, double *out, double min, double max, bool required, double dflt) {
    const hw_json *v = field(key, required);
    if (v == nullptr) {
        *out = dflt;
        // An absent required field still stores the default but answers false, field() having set
        // the error. The default itself is not checked against the range.
        return !required;
    }
    if (!v->is_number()) {
        return fail(std::string(key) + ": a number is expected");
    }
    double d = v->get<double>();
    // The finite test is needed because NaN compares false with both bounds and would pass. The
    // bounds themselves are accepted.
    if (!std::isfinite(d) || d < min || d > max) {
        // The bounds are printed through JSON, which keeps small ones readable: the resistor's
        // "ohms" of 0 gives "ohms: out of range (0.001 to 1000000000000.0)".
        return fail(std::string(key) + ": out of range (" + hw_json(min).dump() + " to " + hw_json(max).dump() + ")");
    }
    *out = d;
    return true;
}

bool hw_entry::boolean(const char *key, bool *out, bool dflt) {
    const hw_json *v = field(key, false);
    if (v == nullptr) {
        *out = dflt;
        return true;
    }
    // Numbers are not converted, so 0 or 1 is refused.
    if (!v->is_boolean()) {
        return fail(std::string(key) + ": true or false is expected");
    }
    *out = v->get<bool>();
    return true;
}

bool hw_entry::integer(const char *key, int64_t *out, int64_t min, int64_t max, bool required, int64_t dflt) {
    const hw_json *v = field(key, required);
    if (v == nullptr) {
        *out = dflt;
        return !required;
    }
    // Unsigned values above INT64_MAX are refused before the signed read, which would wrap them:
    // 18446744073709551615 would become -1 and could fall within the range. A value written 4.0 is
    // a float and is refused too.
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() > (uint64_t)INT64_MAX) ||
        v->get<int64_t>() < min || v->get<int64_t>() > max) {
        return fail(std::string(key) + ": an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                    " is expected");
    }
    *out = v->get<int64_t>();
    return true;
}

bool hw_entry::string(const char *key, std::string *out) {
    const hw_json *v = field(key, true);
    if (v == nullptr) {
        return false;
    }
    if (!v->is_string()) {
        return fail(std::string(key) + ": a string is expected");
    }
    *out = v->get<std::string>();
    return true;
}

bool hw_entry::choice(const char *key, std::string *out, std::initializer_list<const char *> choices,
                      const char *dflt) {
    const hw_json *v = field(key, dflt == nullptr);
    if (v == nullptr) {
        if (dflt == nullptr) {
            return false;
        }
        *out = dflt;
        return true;
    }
    std::string list;
    for (const char *c : choices) {
        if (v->is_string() && *v == c) {
            *out = c;
            return true;
        }
        // The list grows with each mismatch, so it is complete when the loop ends: the encoder's
        // choices give `detent: "11" or "00" is expected`.
        list += (list.empty() ? "\"" : " or \"") + std::string(c) + "\"";
    }
    return fail(std::string(key) + ": " + list + " is expected");
}

// Nets are appended in the entry's order, duplicates included, without clearing [out]. If a later
// item fails, the earlier ones stay in it.
bool hw_entry::nets(const char *key, std::vector<int> *out, size_t min_count) {
    const hw_json *v = field(key, true);
    if (v == nullptr) {
        return false;
    }
    if (!v->is_array() || v->size() < min_count) {
        return fail(std::string(key) + ": a list of at least " + std::to_string(min_count) + " nets is expected");
    }
    for (const hw_json &item : *v) {
        int n;
        std::string error;
        if (!resolve_net(key, item, &n, &error)) {
            return fail(error);
        }
        out->push_back(n);
    }
    return true;
}

// --- actions ----------------------------------------------------------------------------

namespace {

const char *const KEY_SELECTORS[] = {"key", "row", "column", "input"};

}  // namespace

// Both refusals come before press(), so a request with an unsupported field changes nothing. The
// messages read model->model, so model must be set before requests arrive.
bool hw_part::press_request(const hw_json &req, bool pressed, bool apply, std::string *error) {
    for (const char *k : KEY_SELECTORS) {
        if (req.contains(k)) {
            *error = "part " + hw_quoted(name) + " (" + model->model + ") has no \"" + k + "\"";
            return false;
        }
    }
    // Presence alone refuses, even a bounce with a count of 0.
    if (req.contains("bounce")) {
        *error = "part " + hw_quoted(name) + " (" + model->model + ") does not bounce";
        return false;
    }
    if (!press(pressed, apply)) {
        *error = "part " + hw_quoted(name) + " (" + model->model + ") cannot be " + (pressed ? "pressed" : "released");
        return false;
    }
    return true;
}

// Refuses whether or not [apply] is set, so asking and doing agree; a part that turns, such as the
// rotary encoder, overrides it.
bool hw_part::turn(const hw_json &req, bool apply, std::string *error) {
    (void)req, (void)apply;
    *error = "part " + hw_quoted(name) + " (" + model->model + ") cannot be turned";
    return false;
}
