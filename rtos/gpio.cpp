// The GPIO controllers: each line's configuration drives its net through the
// board's output and pull drivers; edges of a line's net with its interrupt
// enabled queue on the controller, whose interrupt source runs the matching
// callbacks at yield points. Also the call costs, the call log and the
// injected faults of the test interface.
#include "rtos/gpio.h"

#include <cerrno>
#include <cstring>

#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

// Edges a controller queues between two services of its interrupt source;
// beyond that they are dropped and counted.
constexpr int EDGE_QUEUE = 1024;
// Callbacks one edge can run; the list may hold more, of other lines.
constexpr int MAX_CALLBACKS_PER_EDGE = 64;
constexpr int MAX_LINES = 32;
constexpr int64_t DEFAULT_COST_NS[RTOS_GPIO_CALL_KINDS] = {500, 250, 250, 500, 0, 0};
constexpr const char *CALL_NAMES[RTOS_GPIO_CALL_KINDS] = {"configure", "set", "get", "interrupt_configure",
                                                          "add_callback", "remove_callback"};

struct line_t {
    gpio_flags_t flags;
    gpio_flags_t int_flags;
    int out_level;  // physical
    net_driver out, pull;
    int net;
    int fault_result[RTOS_GPIO_CALL_KINDS];
    int fault_count[RTOS_GPIO_CALL_KINDS];
    bool faulted;  // some fault_count is non-zero
};

struct port_t {
    int index;
    int lines_count;
    line_t lines[MAX_LINES];
    rtos_gpio_port_caps caps;
    gpio_callback *callbacks;
    uint32_t list_changes;  // counts changes of the callback list
    uint8_t edges[EDGE_QUEUE];
    int edge_head, edge_count;
    uint32_t dropped;
    rtos_irq_source irq;
};

port_t ports[RTOS_GPIO_PORT_COUNT];
device_state port_states[RTOS_GPIO_PORT_COUNT];
int64_t cost_ns[RTOS_GPIO_CALL_KINDS];
bool initialized;
bool (*claim_query)(const device *, gpio_pin_t);

rtos_gpio_log_entry call_log[RTOS_GPIO_LOG_SIZE];
size_t log_next, log_total;

void init_all();

// The device table's init of a controller. A driver's first ask may come
// before any other call here: the controllers are set up first, so their
// switches (not the zeros of unset memory) answer.
int port_init(const device *dev) {
    if (!initialized) {
        init_all();
    }
    return static_cast<port_t *>(dev->data)->caps.ready ? 0 : -ENODEV;
}

// --- edges and the interrupt source ---------------------------------------------------------------

bool edge_wanted(const line_t &l, int level) {
    if ((l.int_flags & GPIO_INT_ENABLE) == 0) {
        return false;
    }
    bool rising = level != 0;
    if ((l.int_flags & GPIO_INT_LEVELS_LOGICAL) != 0 && (l.flags & GPIO_ACTIVE_LOW) != 0) {
        rising = !rising;
    }
    return (l.int_flags & (rising ? GPIO_INT_HIGH_1 : GPIO_INT_LOW_0)) != 0;
}

// Whether a callback on the list would run for an edge of [line]; an edge
// nothing would handle is not queued.
bool line_has_callback(const port_t &port, int line) {
    for (const gpio_callback *cb = port.callbacks; cb != nullptr; cb = cb->next) {
        if ((cb->pin_mask & (1u << line)) != 0) {
            return true;
        }
    }
    return false;
}

// While a line call changes levels, the ports whose sources it made pending
// (a bit each): the call serves them itself once its cost is paid, instead
// of sending the next busy wait down the kernel's slow path.
bool in_line_call;
unsigned ports_to_serve;

void on_level(int net, int level, int64_t) {
    int p, n;
    if (!net_line(net, &p, &n)) {
        return;
    }
    port_t &port = ports[p];
    if (!edge_wanted(port.lines[n], level) || !line_has_callback(port, n)) {
        return;
    }
    if (port.edge_count == EDGE_QUEUE) {
        port.dropped++;
        return;
    }
    port.edges[(port.edge_head + port.edge_count) % EDGE_QUEUE] = (uint8_t)n;
    port.edge_count++;
    if (in_line_call) {
        ports_to_serve |= 1u << p;
    } else {
        rtos_irq_request();
    }
}

bool irq_pending(void *ctx) { return static_cast<port_t *>(ctx)->edge_count > 0; }

bool already_called(gpio_callback *const *done, int count, const gpio_callback *cb) {
    for (int i = 0; i < count; i++) {
        if (done[i] == cb) {
            return true;
        }
    }
    return false;
}

// Runs every callback whose mask holds [line] once. A handler may add or
// remove callbacks: the walk then starts again, skipping those already run,
// so a removed callback is never called.
void run_callbacks(port_t &port, int line) {
    gpio_port_pins_t bit = 1u << line;
    gpio_callback *done[MAX_CALLBACKS_PER_EDGE];
    int count = 0;
    const device *dev = &rtos_gpio_ports[port.index];
    gpio_callback *cb = port.callbacks;
    while (cb != nullptr && count < MAX_CALLBACKS_PER_EDGE) {
        if ((cb->pin_mask & bit) == 0 || already_called(done, count, cb)) {
            cb = cb->next;
            continue;
        }
        done[count++] = cb;
        uint32_t changes = port.list_changes;
        cb->handler(dev, cb, bit);
        cb = port.list_changes == changes ? cb->next : port.callbacks;
    }
}

// Serves the edges queued when it starts; edges the callbacks cause wait for
// the next yield point.
void irq_service(void *ctx) {
    port_t &port = *static_cast<port_t *>(ctx);
    if (port.dropped != 0) {
        printk("gpio%d: %u edges dropped (interrupts held off too long)\n", port.index, port.dropped);
        port.dropped = 0;
    }
    for (int n = port.edge_count; n > 0; n--) {
        int line = port.edges[port.edge_head];
        port.edge_head = (port.edge_head + 1) % EDGE_QUEUE;
        port.edge_count--;
        run_callbacks(port, line);
    }
}

// --- set-up --------------------------------------------------------------------------------------

void reset_line(line_t &l, int net) {
    l.flags = GPIO_DISCONNECTED;
    l.int_flags = GPIO_INT_MODE_DISABLED;
    l.out_level = 0;
    l.net = net;
    std::memset(l.fault_result, 0, sizeof(l.fault_result));
    std::memset(l.fault_count, 0, sizeof(l.fault_count));
    l.faulted = false;
    net_driver_attach(&l.out, net, net_driver_kind::board_output, nullptr);
    net_driver_attach(&l.pull, net, net_driver_kind::board_pull, nullptr);
}

void init_all() {
    initialized = true;
    in_line_call = false;
    ports_to_serve = 0;
    nets_reset();
    nets_set_level_hook(on_level);
    for (int p = 0; p < RTOS_GPIO_PORT_COUNT; p++) {
        port_t &port = ports[p];
        port.index = p;
        port.lines_count = RTOS_GPIO_PORT_LINES[p];
        port.caps = {true, true, true};
        port.callbacks = nullptr;
        port.list_changes = 0;
        port.edge_head = port.edge_count = 0;
        port.dropped = 0;
        for (int n = 0; n < port.lines_count; n++) {
            reset_line(port.lines[n], net_of_line(p, n));
        }
        port.irq = {irq_pending, irq_service, &port};
        rtos_irq_register(&port.irq);
        port_states[p] = {false, 0};
    }
    for (int c = 0; c < RTOS_GPIO_CALL_KINDS; c++) {
        cost_ns[c] = DEFAULT_COST_NS[c];
    }
    rtos_gpio_log_clear();
}

// The line of [dev] and [pin]; null for a device that is no controller or a
// line beyond its count.
inline line_t *line_of(const device *dev, gpio_pin_t pin, port_t **port_out) {
    if (!initialized) [[unlikely]] {
        init_all();
    }
    int p = rtos_gpio_port_index(dev);
    if (p < 0 || pin >= ports[p].lines_count) {
        return nullptr;
    }
    *port_out = &ports[p];
    return &ports[p].lines[pin];
}

// --- the log, faults and costs --------------------------------------------------------------------

void log_call(int port, gpio_pin_t pin, rtos_gpio_call call, uint32_t word, int result) {
    call_log[log_next] = {rtos_now(), (uint8_t)port, pin, call, word, result};
    log_next = (log_next + 1) % RTOS_GPIO_LOG_SIZE;
    log_total++;
}

// The injected result of a call on [l], consuming one count; 0 when none.
int take_fault(line_t &l, rtos_gpio_call call) {
    int k = (int)call;
    if (!l.faulted || l.fault_count[k] == 0) {
        return 0;
    }
    if (l.fault_count[k] > 0) {
        l.fault_count[k]--;
    }
    return l.fault_result[k];
}

inline void pay(rtos_gpio_call call) { rtos_busy_wait_ns(cost_ns[(int)call]); }

// Pays the cost of a line call that may have queued edges, then serves them
// as the yield point at the call's end would.
void pay_and_serve(rtos_gpio_call call) {
    pay(call);
    while (ports_to_serve != 0) {
        int p = __builtin_ctz(ports_to_serve);
        ports_to_serve &= ports_to_serve - 1;
        rtos_irq_serve(&ports[p].irq);
    }
}

// Drives the line's net from its configuration and output level, in one
// solution so that no intermediate level shows.
void drive_line(line_t &l) {
    bool output = (l.flags & GPIO_OUTPUT) != 0;
    bool released = false;
    if ((l.flags & GPIO_SINGLE_ENDED) != 0) {
        bool open_drain = (l.flags & GPIO_LINE_OPEN_DRAIN) != 0;
        released = open_drain ? l.out_level != 0 : l.out_level == 0;
    }
    net_driver_stage(&l.out, output && !released, l.out_level ? NET_VDD : 0.0, NET_BOARD_OUTPUT_OHMS);
    bool up = (l.flags & GPIO_PULL_UP) != 0, down = (l.flags & GPIO_PULL_DOWN) != 0;
    net_driver_stage(&l.pull, up || down, up ? NET_VDD : 0.0, NET_BOARD_PULL_OHMS);
    net_solve(l.net);
}

int check_config(const port_t &port, gpio_flags_t flags) {
    if ((flags & GPIO_PULL_UP) != 0 && (flags & GPIO_PULL_DOWN) != 0) {
        return -EINVAL;
    }
    if ((flags & GPIO_OUTPUT_INIT_LOW) != 0 && (flags & GPIO_OUTPUT_INIT_HIGH) != 0) {
        return -EINVAL;
    }
    if ((flags & (GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH)) != 0 && (flags & GPIO_OUTPUT) == 0) {
        return -EINVAL;
    }
    if ((flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN && !port.caps.open_drain) {
        return -ENOTSUP;
    }
    if ((flags & (GPIO_INPUT | GPIO_OUTPUT)) == 0 && !port.caps.disconnect) {
        return -ENOTSUP;
    }
    return 0;
}

}  // namespace

// --- the device table's entries ----------------------------------------------------------------------

const device rtos_gpio_ports[RTOS_GPIO_PORT_COUNT] = {
    {"gpio0", port_init, &port_states[0], &ports[0]},
    {"gpio1", port_init, &port_states[1], &ports[1]},
    {"gpio2", port_init, &port_states[2], &ports[2]},
};

int rtos_gpio_port_index(const device *port) {
    if (port < &rtos_gpio_ports[0] || port >= &rtos_gpio_ports[RTOS_GPIO_PORT_COUNT]) {
        return -1;
    }
    return (int)(port - &rtos_gpio_ports[0]);
}

// --- line calls -----------------------------------------------------------------------------------

int gpio_pin_configure(const device *dev, gpio_pin_t pin, gpio_flags_t flags) {
    port_t *port;
    line_t *l = line_of(dev, pin, &port);
    if (l == nullptr) {
        return -EINVAL;
    }
    int r = take_fault(*l, rtos_gpio_call::configure);
    if (r == 0) {
        r = check_config(*port, flags);
    }
    if (r == 0) {
        if ((flags & GPIO_OUTPUT) != 0 && (flags & (GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH)) != 0) {
            int level = (flags & GPIO_OUTPUT_INIT_HIGH) != 0 ? 1 : 0;
            if ((flags & GPIO_OUTPUT_INIT_LOGICAL) != 0 && (flags & GPIO_ACTIVE_LOW) != 0) {
                level = 1 - level;
            }
            l->out_level = level;
        }
        l->flags = flags;
        in_line_call = true;
        drive_line(*l);
        in_line_call = false;
    }
    log_call(port->index, pin, rtos_gpio_call::configure, flags, r);
    pay_and_serve(rtos_gpio_call::configure);
    return r;
}

int gpio_pin_set(const device *dev, gpio_pin_t pin, int value) {
    port_t *port;
    line_t *l = line_of(dev, pin, &port);
    if (l == nullptr) {
        return -EINVAL;
    }
    int r = take_fault(*l, rtos_gpio_call::set);
    if (r == 0) {
        int level = (value != 0) != ((l->flags & GPIO_ACTIVE_LOW) != 0) ? 1 : 0;
        if (level != l->out_level) {
            l->out_level = level;
            if ((l->flags & GPIO_OUTPUT) != 0) {
                in_line_call = true;
                drive_line(*l);
                in_line_call = false;
            }
        }
    }
    log_call(port->index, pin, rtos_gpio_call::set, value != 0, r);
    pay_and_serve(rtos_gpio_call::set);
    return r;
}

int gpio_pin_get(const device *dev, gpio_pin_t pin) {
    port_t *port;
    line_t *l = line_of(dev, pin, &port);
    if (l == nullptr) {
        return -EINVAL;
    }
    int r = take_fault(*l, rtos_gpio_call::get);
    if (r == 0) {
        r = net_level(l->net) ^ ((l->flags & GPIO_ACTIVE_LOW) != 0 ? 1 : 0);
    }
    pay(rtos_gpio_call::get);
    return r;
}

// --- interrupt callbacks ----------------------------------------------------------------------------

void gpio_init_callback(gpio_callback *cb, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    cb->next = nullptr;
    cb->handler = handler;
    cb->pin_mask = pin_mask;
}

namespace {

// A fault injected on any line of [mask], consumed from the lowest such
// line; [first] gets the line the log names (the lowest of the mask).
int take_mask_fault(port_t &port, gpio_port_pins_t mask, rtos_gpio_call call, gpio_pin_t *first) {
    *first = mask != 0 ? (gpio_pin_t)__builtin_ctz(mask) : 0;
    for (int n = 0; n < port.lines_count; n++) {
        if ((mask & (1u << n)) != 0) {
            if (int r = take_fault(port.lines[n], call)) {
                return r;
            }
        }
    }
    return 0;
}

}  // namespace

int gpio_add_callback(const device *dev, gpio_callback *cb) {
    port_t *port;
    if (cb == nullptr || line_of(dev, 0, &port) == nullptr) {
        return -EINVAL;
    }
    gpio_pin_t first;
    int r = take_mask_fault(*port, cb->pin_mask, rtos_gpio_call::add_callback, &first);
    if (r == 0) {
        gpio_callback **p = &port->callbacks;
        while (*p != nullptr && *p != cb) {
            p = &(*p)->next;
        }
        if (*p == nullptr) {
            cb->next = nullptr;
            *p = cb;
            port->list_changes++;
        }
    }
    log_call(port->index, first, rtos_gpio_call::add_callback, cb->pin_mask, r);
    pay(rtos_gpio_call::add_callback);
    return r;
}

int gpio_remove_callback(const device *dev, gpio_callback *cb) {
    port_t *port;
    if (cb == nullptr || line_of(dev, 0, &port) == nullptr) {
        return -EINVAL;
    }
    gpio_pin_t first;
    int r = take_mask_fault(*port, cb->pin_mask, rtos_gpio_call::remove_callback, &first);
    if (r == 0) {
        r = -EINVAL;
        for (gpio_callback **p = &port->callbacks; *p != nullptr; p = &(*p)->next) {
            if (*p == cb) {
                *p = cb->next;
                cb->next = nullptr;
                port->list_changes++;
                r = 0;
                break;
            }
        }
    }
    log_call(port->index, first, rtos_gpio_call::remove_callback, cb->pin_mask, r);
    pay(rtos_gpio_call::remove_callback);
    return r;
}

int gpio_pin_interrupt_configure(const device *dev, gpio_pin_t pin, gpio_flags_t flags) {
    port_t *port;
    line_t *l = line_of(dev, pin, &port);
    if (l == nullptr) {
        return -EINVAL;
    }
    int r = take_fault(*l, rtos_gpio_call::interrupt_configure);
    if (r == 0) {
        if ((flags & GPIO_INT_DISABLE) != 0 && (flags & GPIO_INT_ENABLE) == 0) {
            l->int_flags = GPIO_INT_MODE_DISABLED;
        } else if ((flags & GPIO_INT_ENABLE) == 0 || (flags & GPIO_INT_DISABLE) != 0) {
            r = -EINVAL;
        } else if ((flags & GPIO_INT_EDGE) == 0) {
            r = -ENOTSUP;
        } else {
            l->int_flags = flags;
        }
    }
    log_call(port->index, pin, rtos_gpio_call::interrupt_configure, flags, r);
    pay(rtos_gpio_call::interrupt_configure);
    return r;
}

// --- test interface -----------------------------------------------------------------------------------

const char *rtos_gpio_call_name(rtos_gpio_call call) { return CALL_NAMES[(int)call]; }

bool rtos_gpio_call_by_name(std::string_view name, rtos_gpio_call *out) {
    for (int c = 0; c < RTOS_GPIO_CALL_KINDS; c++) {
        if (name == CALL_NAMES[c]) {
            *out = (rtos_gpio_call)c;
            return true;
        }
    }
    return false;
}

void rtos_gpio_set_port_caps(int port, rtos_gpio_port_caps caps) {
    rtos_gpio_init();
    if (port >= 0 && port < RTOS_GPIO_PORT_COUNT) {
        ports[port].caps = caps;
        port_states[port] = {false, 0};
    }
}

void rtos_gpio_set_call_cost(rtos_gpio_call call, int64_t ns) {
    rtos_gpio_init();
    cost_ns[(int)call] = ns < 0 ? 0 : ns;
}

int64_t rtos_gpio_call_cost(rtos_gpio_call call) {
    return initialized ? cost_ns[(int)call] : DEFAULT_COST_NS[(int)call];
}

void rtos_gpio_inject_fault(int port, gpio_pin_t pin, rtos_gpio_call call, int result, int count) {
    rtos_gpio_init();
    if (port < 0 || port >= RTOS_GPIO_PORT_COUNT || pin >= ports[port].lines_count) {
        return;
    }
    line_t &l = ports[port].lines[pin];
    l.fault_result[(int)call] = result;
    l.fault_count[(int)call] = result == 0 ? 0 : count;
    l.faulted = false;
    for (int c = 0; c < RTOS_GPIO_CALL_KINDS; c++) {
        l.faulted = l.faulted || l.fault_count[c] != 0;
    }
}

size_t rtos_gpio_log_read(rtos_gpio_log_entry *out, size_t max) {
    size_t held = log_total < RTOS_GPIO_LOG_SIZE ? log_total : RTOS_GPIO_LOG_SIZE;
    size_t first = (log_next + RTOS_GPIO_LOG_SIZE - held) % RTOS_GPIO_LOG_SIZE;
    for (size_t i = 0; i < held && i < max; i++) {
        out[i] = call_log[(first + i) % RTOS_GPIO_LOG_SIZE];
    }
    return held;
}

void rtos_gpio_log_clear() {
    log_next = 0;
    log_total = 0;
}

bool rtos_gpio_line_state(int port, gpio_pin_t pin, rtos_gpio_line_info *out) {
    rtos_gpio_init();
    if (port < 0 || port >= RTOS_GPIO_PORT_COUNT || pin >= ports[port].lines_count) {
        return false;
    }
    const line_t &l = ports[port].lines[pin];
    *out = {l.flags, l.int_flags, l.out_level};
    return true;
}

void rtos_gpio_set_claim_query(bool (*claimed)(const device *, gpio_pin_t)) { claim_query = claimed; }

bool rtos_gpio_claimed(int port, gpio_pin_t pin) {
    return claim_query != nullptr && port >= 0 && port < RTOS_GPIO_PORT_COUNT &&
           claim_query(&rtos_gpio_ports[port], pin);
}

void rtos_gpio_init() {
    if (!initialized) {
        init_all();
    }
}

void rtos_gpio_reset_for_test() { init_all(); }
