// The control socket's "port_heap" request: the port heap's free and used
// bytes and its blocks in use, as the port reports them.
#include "rtos/control_ops.h"

void (*rtos_control_heap_figures)(rtos_heap_figures *out);

namespace {
rtos_control_outcome op_port_heap(rtos_control_request &r) {
    if (rtos_control_heap_figures == nullptr) {
        return rtos_control_fail(r, "no port heap");
    }
    rtos_heap_figures f;
    rtos_control_heap_figures(&f);
    r.reply["free"] = f.free_bytes;
    r.reply["used"] = f.used_bytes;
    r.reply["blocks"] = f.used_blocks;
    return rtos_control_outcome::ok;
}
}  // namespace

extern const rtos_control_op rtos_heap_ops[] = {
    {"port_heap", op_port_heap, false, {}},
    {nullptr, nullptr, false, {}},
};
