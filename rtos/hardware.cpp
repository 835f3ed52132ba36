// The hardware file's reader: the top-level object, each part's entry
// through its model's table row, and the "gpio" section (port switches and
// call costs). Every fault names its entry; none is left to the JSON
// library's aborting paths (fields are checked before they are read).
#include "rtos/hardware.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "rtos/bus.h"
#include "rtos/gpio.h"

namespace {

// Size of a hardware file the reader takes.
constexpr size_t MAX_FILE_BYTES = 16 * 1024 * 1024;

// Owns each attached part, in the order the file lists them. The vector holds pointers, so a
// hw_part * handed out earlier stays valid while later parts are added.
std::vector<std::unique_ptr<hw_part>> parts;

// The JSON document builder, keeping the parser's message of a syntax error.
struct dom_keeping_error : nlohmann::detail::json_sax_dom_parser<hw_json> {
    std::string message;
    // The false turns off exceptions in the base builder: a syntax error comes back as a failed
    // parse, not as a throw or an abort.
    explicit dom_keeping_error(hw_json &j) : json_sax_dom_parser(j, false) {}
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &ex) {
        // The message is copied here because the exception object does not outlive the call;
        // returning false then stops the parser at this first error.
        message = ex.what();
        return false;
    }
};

// A key of [obj] outside [allowed] (null-terminated, plus [extra]); empty when none.
std::string unknown_key(const hw_json &obj, const char *const *allowed, const char *const *extra) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        // Either list may be null: the inner loop tests the list pointer before it reads an entry,
        // so a model without extra fields or a section without a second list needs no special
        // case.
        for (const char *const *lists[] = {allowed, extra}; const char *const *list : lists) {
            for (const char *const *k = list; k != nullptr && *k != nullptr; k++) {
                known = known || it.key() == *k;
            }
        }
        if (!known) {
            return it.key();
        }
    }
    return "";
}

// Walks the null-terminated model table and takes the first exact, case-sensitive match; null
// tells load_part that the model is unknown.
const hw_model *find_model(const std::string &name) {
    for (const hw_model *const *m = hw_models; *m != nullptr; m++) {
        if (name == (*m)->model) {
            return *m;
        }
    }
    return nullptr;
}

// --- parts -------------------------------------------------------------------------------------

const char *const PART_KEYS[] = {"model", "name", nullptr};

// Turns one list entry into an attached part. All checks on the entry's shape, model, name and
// keys come before the model's create function runs, so an entry refused by them has built
// nothing. The fault prefix grows as facts are learned: "parts[3]" at first, then "parts[3]
// (button "B1")" once model and name are known to be strings.
bool load_part(const hw_json &entry, size_t index, std::string *error) {
    std::string where = "parts[" + std::to_string(index) + "]";
    if (!entry.is_object()) {
        *error = where + ": an object is expected";
        return false;
    }
    auto model_it = entry.find("model");
    auto name_it = entry.find("name");
    // The type is tested before get_ref below, which accepts nothing but a string.
    if (model_it == entry.end() || !model_it->is_string()) {
        *error = where + ": \"model\" (a string) is missing";
        return false;
    }
    const std::string &model_name = model_it->get_ref<const std::string &>();
    if (name_it == entry.end() || !name_it->is_string() || name_it->get_ref<const std::string &>().empty()) {
        *error = where + " (" + model_name + "): \"name\" (a string) is missing";
        return false;
    }
    const std::string &name = name_it->get_ref<const std::string &>();
    where += " (" + model_name + " " + hw_quoted(name) + ")";
    const hw_model *model = find_model(model_name);
    if (model == nullptr) {
        *error = where + ": unknown model " + hw_quoted(model_name);
        return false;
    }
    // Names must be unique because lookup by name returns the first match. Parts from an earlier
    // load count too, since the list is not emptied between loads.
    if (rtos_hardware_part(name) != nullptr) {
        *error = where + ": duplicate name " + hw_quoted(name);
        return false;
    }
    // The keys allowed are "model" and "name" plus the chosen model's own fields, which is why the
    // model is looked up first.
    std::string bad = unknown_key(entry, PART_KEYS, model->fields);
    if (!bad.empty()) {
        *error = where + ": unknown key " + hw_quoted(bad);
        return false;
    }
    // The name outlives the entry: drivers point at it.
    auto owner = std::make_unique<std::string>(name);
    // The reader gets the heap copy's characters, whose address stays fixed when ownership is let
    // go below. If create fails, the unique_ptr frees the copy on return.
    hw_entry reader(entry, owner->c_str());
    hw_part *part = model->create(reader);
    if (part == nullptr) {
        *error = where + ": " + reader.error();
        return false;
    }
    part->name = name;
    part->model = model;
    // Ownership of the raw pointer passes to the list here; from now on the part can be found by
    // name.
    parts.emplace_back(part);
    owner.release();  // kept for the process, as the part is
    return true;
}

// --- the gpio section ------------------------------------------------------------------------------

const char *const GPIO_PORT_KEYS[] = {"ready", "open_drain", "disconnect", nullptr};

bool load_port(const hw_json &v, int port, const std::string &where, std::string *error) {
    if (!v.is_object()) {
        *error = where + ": an object is expected";
        return false;
    }
    std::string bad = unknown_key(v, GPIO_PORT_KEYS, nullptr);
    if (!bad.empty()) {
        *error = where + ": unknown key " + hw_quoted(bad);
        return false;
    }
    // A switch left out of the file counts as true, so {"open_drain": false} gives ready true,
    // open_drain false and disconnect true. The caps are applied only after each key has passed,
    // so a faulty entry leaves the port's switches as they were.
    rtos_gpio_port_caps caps = {true, true, true};
    // The order must match GPIO_PORT_KEYS, since the loop pairs the two by index; a new switch
    // needs an entry in both and a higher loop bound.
    bool *dest[] = {&caps.ready, &caps.open_drain, &caps.disconnect};
    for (int i = 0; i < 3; i++) {
        auto it = v.find(GPIO_PORT_KEYS[i]);
        if (it == v.end()) {
            continue;
        }
        if (!it->is_boolean()) {
            *error = where + ": " + GPIO_PORT_KEYS[i] + ": true or false is expected";
            return false;
        }
        *dest[i] = it->get<bool>();
    }
    rtos_gpio_set_port_caps(port, caps);
    return true;
}

// Call costs in nanoseconds up to a second.
constexpr int64_t MAX_COST_NS = 1000000000;

bool load_costs(const hw_json &v, std::string *error) {
    if (!v.is_object()) {
        *error = "gpio.cost_ns: an object is expected";
        return false;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        rtos_gpio_call call;
        if (!rtos_gpio_call_by_name(it.key(), &call)) {
            *error = "gpio.cost_ns: unknown call " + hw_quoted(it.key());
            return false;
        }
        // The integer test comes first and short-circuits the conversions. Both 0 and 1000000000
        // pass, while 1000000001, -1 and 1.5 are refused; so is 10.0, which JSON parsing stores as
        // a floating-point number.
        if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > MAX_COST_NS) {
            *error = "gpio.cost_ns." + it.key() + ": nanoseconds from 0 to 1000000000 are expected";
            return false;
        }
        // Each cost takes effect as it is read, so those before a faulty one stay set.
        rtos_gpio_set_call_cost(call, it->get<int64_t>());
    }
    return true;
}

bool load_gpio(const hw_json &v, std::string *error) {
    if (!v.is_object()) {
        *error = "gpio: an object is expected";
        return false;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Tested before the device lookup, as this one key of the section names no port.
        if (it.key() == "cost_ns") {
            if (!load_costs(*it, error)) {
                return false;
            }
            continue;
        }
        // (A NUL would end the name the device table is given.)
        const device *port = it.key().find('\0') == std::string::npos ? device_get_binding(it.key().c_str()) : nullptr;
        int index = rtos_gpio_port_index(port);
        if (index < 0) {
            *error = "gpio: unknown key " + hw_quoted(it.key()) + " (a port gpio0 to gpio2, or cost_ns)";
            return false;
        }
        if (!load_port(*it, index, "gpio." + it.key(), error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// --- the file ----------------------------------------------------------------------------------------

bool rtos_hardware_load_text(const std::string &text, std::string *error) {
    rtos_gpio_init();
    hw_json doc;
    dom_keeping_error sax(doc);
    if (!hw_json::sax_parse(text, &sax) || doc.is_discarded()) {
        *error = sax.message.empty() ? "not valid JSON" : "not valid JSON: " + sax.message;
        return false;
    }
    if (!doc.is_object()) {
        *error = "the file holds no JSON object";
        return false;
    }
    const char *const top_keys[] = {"buses", "parts", "gpio", nullptr};
    std::string bad = unknown_key(doc, top_keys, nullptr);
    if (!bad.empty()) {
        *error = "unknown key " + hw_quoted(bad);
        return false;
    }
    // Buses first: parts attach to them.
    auto b = doc.find("buses");
    // Sections are handled in the order written here, whatever their order in the file, and a
    // missing one is skipped.
    if (b != doc.end() && !rtos_bus_load(*b, error)) {
        return false;
    }
    auto g = doc.find("gpio");
    if (g != doc.end() && !load_gpio(*g, error)) {
        return false;
    }
    auto p = doc.find("parts");
    // Parts are optional: a file holding just {} loads successfully.
    if (p == doc.end()) {
        return true;
    }
    if (!p->is_array()) {
        *error = "parts: a list is expected";
        return false;
    }
    for (size_t i = 0; i < p->size(); i++) {
        if (!load_part((*p)[i], i, error)) {
            return false;
        }
    }
    return true;
}

// Success is judged by the error string staying empty, not by the loader's result, so each failing
// path in the loader must set a message. An empty file reaches the parser as empty text and is
// reported as invalid JSON.
int rtos_hardware_load(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::string error;
    if (!in) {
        error = "cannot be read";
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().size() > MAX_FILE_BYTES) {
            error = "larger than 16 MiB";
        } else {
            rtos_hardware_load_text(text.str(), &error);
        }
    }
    if (error.empty()) {
        return 0;
    }
    std::fprintf(stderr, "Error: hardware file '%s': %s\n", path, error.c_str());
    return 2;
}

hw_part *rtos_hardware_part(std::string_view name) {
    for (const auto &p : parts) {
        if (p->name == name) {
            return p.get();
        }
    }
    return nullptr;
}

size_t rtos_hardware_part_count() { return parts.size(); }
// An index past the end gives null. The part stays owned by the list, so callers must not delete
// it.
hw_part *rtos_hardware_part_at(size_t i) { return i < parts.size() ? parts[i].get() : nullptr; }

void rtos_hardware_reset_for_test() {
    // Parts are destroyed before the buses are reset, the reverse of loading, because parts attach
    // to buses.
    parts.clear();
    rtos_bus_reset_for_test();
}
