// Model "key_matrix": a grid of keys between the nets of "rows" and
// "columns"; key number row x columns + column. "diodes": "none" (default)
// joins a pressed key's row and column (its 1 ohm contact is far below any
// driver, so the two are one node: three pressed corners of a rectangle make
// the fourth read pressed, and rows driven against each other through keys
// contend); "column_anode" or "row_anode" puts a diode in series with each
// key (0.6 V, 1 ohm, conducting from the column to the row, or from the row
// to the column, only), which ends both. press/release take "key" or "row"
// and "column", and a bounce. State: the pressed keys.
#include <memory>
#include <vector>

#include "rtos/nets.h"
#include "rtos/parts/part.h"
#include "rtos/parts/schedule.h"

namespace {

const char *const fields[] = {"rows", "columns", "diodes", nullptr};
const char *const diode_kinds[] = {"none", "column_anode", "row_anode", nullptr};
enum { DIODES_NONE, DIODES_COLUMN_ANODE, DIODES_ROW_ANODE };
constexpr double DIODE_VOLTS = 0.6;
constexpr double DIODE_OHMS = 1.0;

struct key_matrix : hw_part {
    std::vector<int> rows, columns;
    int diodes = DIODES_NONE;
    std::vector<std::unique_ptr<net_link>> keys;  // one per key, in key order
    std::vector<bool> pressed;                     // as last set (bounces included)

    // The key the request selects: [*key], or false with [error] set.
    bool select(const hw_json &req, int *key, std::string *error) const {
        int count = (int)keys.size();
        auto number = [&](const char *k, int limit, int *out) {
            auto it = req.find(k);
            if (it == req.end() || !it->is_number_integer() || *it < 0 || *it >= limit) {
                *error = std::string(k) + ": an integer from 0 to " + std::to_string(limit - 1) + " is expected";
                return false;
            }
            *out = it->get<int>();
            return true;
        };
        if (req.contains("input")) {
            *error = "part " + hw_quoted(name) + " (key_matrix) has no \"input\": give \"key\" or \"row\" and \"column\"";
            return false;
        }
        if (req.contains("key")) {
            if (req.contains("row") || req.contains("column")) {
                *error = "give \"key\" or \"row\" and \"column\", not both";
                return false;
            }
            return number("key", count, key);
        }
        int r, c;
        if (!number("row", (int)rows.size(), &r) || !number("column", (int)columns.size(), &c)) {
            return false;
        }
        *key = r * (int)columns.size() + c;
        return true;
    }

    bool press_request(const hw_json &req, bool on, bool apply, std::string *error) override {
        int key;
        hw_bounce b;
        if (!select(req, &key, error) || !hw_read_bounce(req, &b, error)) {
            return false;
        }
        if (apply) {
            hw_bounce_contact(nets_change_time(), on, b, [this, key](bool closed) { set(key, closed); });
        }
        return true;
    }

    void set(int key, bool closed) {
        pressed[key] = closed;
        net_link_set(keys[key].get(), closed);
    }

    void report(hw_json &out) const override {
        hw_json list = hw_json::array();
        for (size_t k = 0; k < pressed.size(); k++) {
            if (pressed[k]) {
                list.push_back(k);
            }
        }
        out["pressed"] = std::move(list);
        out["rows"] = rows.size();
        out["columns"] = columns.size();
        out["diodes"] = diode_kinds[diodes];
    }
};

hw_part *create(hw_entry &e) {
    auto *m = new key_matrix;
    std::string diodes;
    if (!e.nets("rows", &m->rows, 1) || !e.nets("columns", &m->columns, 1) ||
        !e.choice("diodes", &diodes, {"none", "column_anode", "row_anode"}, "none")) {
        delete m;
        return nullptr;
    }
    m->diodes = diodes == "column_anode" ? DIODES_COLUMN_ANODE : diodes == "row_anode" ? DIODES_ROW_ANODE : DIODES_NONE;
    for (int r : m->rows) {
        for (int c : m->columns) {
            auto link = std::make_unique<net_link>();
            if (m->diodes == DIODES_NONE) {
                *link = {r, c, 0.0, false};
            } else {
                bool column_anode = m->diodes == DIODES_COLUMN_ANODE;
                *link = {column_anode ? c : r, column_anode ? r : c, DIODE_OHMS, false, true, DIODE_VOLTS, false};
            }
            net_link_add(link.get());
            m->keys.push_back(std::move(link));
        }
    }
    m->pressed.assign(m->keys.size(), false);
    return m;
}

}  // namespace

extern const hw_model hw_model_key_matrix = {"key_matrix", fields, create};
