// Model "wire": joins the nets it lists, for good ("pins": two or more
// nets). A wired net is one node: same voltage, same level, one set of
// drivers.
#include "rtos/parts/part.h"

namespace {

const char *const fields[] = {"pins", nullptr};

struct wire : hw_part {
    std::vector<net_link> links;
};

hw_part *create(hw_entry &e) {
    std::vector<int> pins;
    if (!e.nets("pins", &pins, 2)) {
        return nullptr;
    }
    auto *w = new wire;
    w->links.reserve(pins.size() - 1);
    for (size_t i = 1; i < pins.size(); i++) {
        w->links.push_back({pins[0], pins[i], 0.0, true});
        net_link_add(&w->links.back());
    }
    return w;
}

}  // namespace

extern const hw_model hw_model_wire = {"wire", fields, create};
