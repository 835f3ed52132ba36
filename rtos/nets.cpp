// The net model: nets and their drivers, joins and resistors, the nodal
// solution of a group, levels with thresholds and hold, RC relaxation with
// its crossing timer, contention, and the observers of level changes.
//
// Nets joined by wires or closed switches form a node (one voltage); nodes
// linked by resistors form a group, solved together. A group with a driver
// below NET_STRONG_OHMS settles at once; otherwise each node relaxes towards
// its solution with the group's lumped time constant (its whole capacitance
// over the conductance of its drivers), which is exact for a group of one
// node. A group with no driver holds its charge.
#include "rtos/nets.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtos/device.h"

namespace {

// Nets the model holds at most: the board's pins and every part's.
constexpr int NET_MAX = 1024;
// The thresholds, widened by a rounding error so that 0.3 Vdd written as
// 0.99 V reads as that threshold.
constexpr double VOLTS_EPSILON = 1e-9;
constexpr double HIGH_VOLTS = NET_VDD * NET_HIGH_SHARE - VOLTS_EPSILON;
constexpr double LOW_VOLTS = NET_VDD * NET_LOW_SHARE + VOLTS_EPSILON;
// Picofarads times ohms to nanoseconds.
constexpr double PF_OHM_TO_NS = 1e-3;

struct net_t {
    std::string name;
    double pf;
    net_driver *drivers;
    int node;   // the lowest net of its join set: the node's state lives there
    int group;  // index into groups
    bool solo;  // its group is this net alone
    // Node state (on the node's net). v(t) = vss + (v0 - vss) * exp(-(t - t0) / tau);
    // tau 0: settled at vss.
    double v0, vss, tau_ns;
    int64_t t0;
    int64_t t_cross;  // when a relaxing node crosses a threshold; INT64_MAX: never
    int level_after;  // its level from then on
    bool contention, floating;
    int level;
    // Per net: what observers were last told.
    int told_level;
    uint32_t level_changes;  // how often observers were told a new level
    char shown;
    k_timer timer;  // the node's crossing
};

net_t nets[NET_MAX];
int net_count;
std::vector<net_link *> links;
std::vector<std::vector<int>> groups;  // each group's nodes
std::vector<std::vector<int>> members;  // each node's nets, indexed by node
net_level_hook_t level_hook;
net_shown_hook_t shown_hook;
int64_t event_time = -1;
struct watcher {
    int net;
    net_watch_fn_t fn;
    void *ctx;
};
std::vector<watcher> watchers;
// Most rounds of switching diodes on and off before a group's solution stands.
constexpr int DIODE_ROUNDS = 16;

// The time a change made now is dated at.
int64_t change_time() { return event_time >= 0 ? event_time : rtos_now(); }

int port_base[] = {0, 10, 42, NET_BOARD_PINS};
constexpr int PORTS = 3;

// --- node state -------------------------------------------------------------------------------

double volts_at(const net_t &n, int64_t t) {
    if (n.tau_ns == 0.0) {
        return n.vss;
    }
    return n.vss + (n.v0 - n.vss) * std::exp(-(double)(t - n.t0) / n.tau_ns);
}

char shown_of(const net_t &node, int level) {
    if (node.contention) {
        return 'x';
    }
    if (node.floating) {
        return 'z';
    }
    return level ? '1' : '0';
}

// Tells the observers about every net of [node] whose level or view changed.
void publish(int node, int64_t t) {
    net_t &nd = nets[node];
    for (int m : members[node]) {
        net_t &n = nets[m];
        int lvl = nd.level;
        if (n.told_level != lvl) {
            n.told_level = lvl;
            n.level_changes++;
            if (level_hook != nullptr) {
                level_hook(m, lvl, t);
            }
            for (const watcher &w : watchers) {
                if (w.net == m) {
                    w.fn(w.ctx, m, lvl, t);
                }
            }
        }
        char s = shown_of(nd, lvl);
        if (n.shown != s) {
            n.shown = s;
            if (shown_hook != nullptr) {
                shown_hook(m, s, t);
            }
        }
    }
}

// A relaxing node whose crossing time has come takes its new level, dated
// at the crossing.
void commit_crossing(int node, int64_t now) {
    net_t &nd = nets[node];
    if (nd.t_cross > now) {
        return;
    }
    int64_t t = nd.t_cross;
    nd.t_cross = INT64_MAX;
    nd.level = nd.level_after;
    publish(node, t);
}

void crossing_expired(k_timer *timer) {
    commit_crossing((int)(intptr_t)timer->user_data, rtos_now());
}

// Schedules the crossing of a relaxing node, if its target lies beyond the
// threshold on the other side of its level.
void plan_crossing(int node, int64_t t) {
    net_t &nd = nets[node];
    nd.t_cross = INT64_MAX;
    double target = -1.0;
    if (nd.tau_ns > 0.0) {
        if (nd.level == 0 && nd.vss > HIGH_VOLTS && nd.v0 < HIGH_VOLTS) {
            target = HIGH_VOLTS;
        } else if (nd.level == 1 && nd.vss < LOW_VOLTS && nd.v0 > LOW_VOLTS) {
            target = LOW_VOLTS;
        }
    }
    if (target < 0.0) {
        if (nd.timer.running) {
            k_timer_stop(&nd.timer);
        }
        return;
    }
    double span = nd.tau_ns * std::log((nd.v0 - nd.vss) / (target - nd.vss));
    // Round up so that the node has truly reached the threshold then.
    nd.t_cross = t + (int64_t)std::ceil(span);
    nd.level_after = 1 - nd.level;
    rtos_timer_start_at(&nd.timer, nd.t_cross);
}

// Gives [node] its new solution at time [t].
void settle_node(int node, double vss, double tau_ns, bool contention, bool floating, int64_t t) {
    commit_crossing(node, t);
    net_t &nd = nets[node];
    double v_now = volts_at(nd, t);
    bool was_contention = nd.contention;
    nd.contention = contention;
    nd.floating = floating;
    nd.t0 = t;
    if (floating) {
        nd.v0 = nd.vss = v_now;
        nd.tau_ns = 0.0;
    } else if (tau_ns == 0.0) {
        nd.v0 = nd.vss = vss;
        nd.tau_ns = 0.0;
    } else {
        nd.v0 = v_now;
        nd.vss = vss;
        nd.tau_ns = tau_ns;
    }
    double v = nd.tau_ns == 0.0 ? nd.vss : v_now;
    if (v >= HIGH_VOLTS) {
        nd.level = 1;
    } else if (v <= LOW_VOLTS) {
        nd.level = 0;
    }
    plan_crossing(node, t);
    if (contention && !was_contention) {
        printk("nets: contention on %s (opposing drivers below %.0f ohms)\n", nd.name.c_str(), NET_STRONG_OHMS);
    }
    publish(node, t);
}

// --- solving ----------------------------------------------------------------------------------

// Sums of one node's drivers.
struct node_sums {
    double g, i, pf;
    bool strong, strong_high, strong_low;
};

node_sums sum_node(int node) {
    node_sums s = {0, 0, 0, false, false, false};
    for (int m : members[node]) {
        s.pf += nets[m].pf;
        for (const net_driver *d = nets[m].drivers; d != nullptr; d = d->next) {
            if (!d->active) {
                continue;
            }
            s.g += d->siemens;
            s.i += d->siemens * d->volts;
            if (d->ohms < NET_STRONG_OHMS) {
                s.strong = true;
                (d->volts > NET_VDD / 2 ? s.strong_high : s.strong_low) = true;
            }
        }
    }
    return s;
}

// A group of one net with its drivers: the common case, without allocation.
void solve_solo(int n, int64_t t) {
    net_t &nt = nets[n];
    double g = 0, i = 0;
    bool strong = false, high = false, low = false;
    for (const net_driver *d = nt.drivers; d != nullptr; d = d->next) {
        if (d->active) {
            g += d->siemens;
            i += d->siemens * d->volts;
            if (d->ohms < NET_STRONG_OHMS) {
                strong = true;
                (d->volts > NET_VDD / 2 ? high : low) = true;
            }
        }
    }
    if (g == 0.0) {
        settle_node(n, 0.0, 0.0, false, true, t);
        return;
    }
    double tau = strong ? 0.0 : nt.pf / g * PF_OHM_TO_NS;
    settle_node(n, i / g, tau, high && low, false, t);
}

// Solves (G + L) v = I for the nodes of a group by Gaussian elimination.
std::vector<double> nodal_solution(const std::vector<int> &nodes, const std::vector<node_sums> &sums) {
    size_t k = nodes.size();
    std::vector<double> a(k * (k + 1), 0.0);
    auto at = [&](size_t r, size_t c) -> double & { return a[r * (k + 1) + c]; };
    auto index_of = [&](int node) {
        for (size_t j = 0; j < k; j++) {
            if (nodes[j] == node) {
                return j;
            }
        }
        return k;
    };
    for (size_t r = 0; r < k; r++) {
        at(r, r) = sums[r].g;
        at(r, k) = sums[r].i;
    }
    for (const net_link *l : links) {
        if (!l->closed || l->ohms <= 0.0 || (l->diode && !l->conducting)) {
            continue;
        }
        size_t x = index_of(nets[l->a].node), y = index_of(nets[l->b].node);
        if (x == k || y == k || x == y) {
            continue;
        }
        double g = 1.0 / l->ohms;
        at(x, x) += g;
        at(y, y) += g;
        at(x, y) -= g;
        at(y, x) -= g;
        // A conducting diode's drop: its current is g (va - vb - volts).
        at(x, k) += g * l->volts;
        at(y, k) -= g * l->volts;
    }
    for (size_t c = 0; c < k; c++) {
        size_t p = c;
        for (size_t r = c + 1; r < k; r++) {
            if (std::fabs(at(r, c)) > std::fabs(at(p, c))) {
                p = r;
            }
        }
        for (size_t j = 0; j <= k; j++) {
            std::swap(at(c, j), at(p, j));
        }
        for (size_t r = 0; r < k; r++) {
            if (r != c && at(r, c) != 0.0) {
                double f = at(r, c) / at(c, c);
                for (size_t j = c; j <= k; j++) {
                    at(r, j) -= f * at(c, j);
                }
            }
        }
    }
    // A node that nothing conducts to (a diode's far end while it is off)
    // has no solution: NaN, and it keeps its charge.
    std::vector<double> v(k);
    for (size_t r = 0; r < k; r++) {
        v[r] = at(r, r) != 0.0 ? at(r, k) / at(r, r) : NAN;
    }
    return v;
}

// The nodal solution with each diode of group [g] on or off as the solution
// says: one off with its anode above its cathode by its drop goes on, one on
// whose current would flow backwards goes off, until none changes.
std::vector<double> solve_with_diodes(int g, const std::vector<int> &nodes, const std::vector<node_sums> &sums) {
    std::vector<double> v = nodal_solution(nodes, sums);
    auto volts_of = [&](int net) {
        for (size_t j = 0; j < nodes.size(); j++) {
            if (nodes[j] == nets[net].node) {
                return v[j];
            }
        }
        return 0.0;
    };
    for (int round = 0; round < DIODE_ROUNDS; round++) {
        bool changed = false;
        for (net_link *l : links) {
            if (!l->diode || !l->closed || nets[l->a].group != g) {
                continue;
            }
            double across = volts_of(l->a) - volts_of(l->b) - l->volts;
            bool on = l->conducting ? across >= 0.0 : across > 0.0;
            if (on != l->conducting) {
                l->conducting = on;
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
        v = nodal_solution(nodes, sums);
    }
    return v;
}

void solve_group(int g, int64_t t) {
    const std::vector<int> &nodes = groups[g];
    if (nodes.size() == 1 && members[nodes[0]].size() == 1) {
        solve_solo(nodes[0], t);
        return;
    }
    std::vector<node_sums> sums;
    double g_total = 0, pf_total = 0;
    bool strong = false;
    for (int node : nodes) {
        sums.push_back(sum_node(node));
        g_total += sums.back().g;
        pf_total += sums.back().pf;
        strong = strong || sums.back().strong;
    }
    if (g_total == 0.0) {
        for (int node : nodes) {
            settle_node(node, 0.0, 0.0, false, true, t);
        }
        return;
    }
    std::vector<double> v = solve_with_diodes(g, nodes, sums);
    double tau = strong ? 0.0 : pf_total / g_total * PF_OHM_TO_NS;
    for (size_t j = 0; j < nodes.size(); j++) {
        if (std::isnan(v[j])) {
            settle_node(nodes[j], 0.0, 0.0, false, true, t);
        } else {
            settle_node(nodes[j], v[j], tau, sums[j].strong_high && sums[j].strong_low, false, t);
        }
    }
}

// --- topology ---------------------------------------------------------------------------------

int find_root(std::vector<int> &parent, int x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void unite(std::vector<int> &parent, int a, int b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a != b) {
        parent[a > b ? a : b] = a < b ? a : b;  // the lowest net stays the root
    }
}

// Builds the nodes and groups again after a join opened or closed or a
// resistor came, carrying each node's charge over, and solves every group.
void rebuild(int64_t t) {
    std::vector<double> v_now(net_count), charge(net_count, 0.0), cap(net_count, 0.0);
    std::vector<int> old_level(net_count);
    for (int n = 0; n < net_count; n++) {
        commit_crossing(nets[n].node, t);
    }
    for (int n = 0; n < net_count; n++) {
        // Crossings still to come are planned again by the new solution.
        nets[n].t_cross = INT64_MAX;
        if (nets[n].timer.running) {
            k_timer_stop(&nets[n].timer);
        }
    }
    for (int n = 0; n < net_count; n++) {
        v_now[n] = volts_at(nets[nets[n].node], t);
        old_level[n] = nets[nets[n].node].level;
    }
    std::vector<int> node_of(net_count), group_of(net_count);
    for (int n = 0; n < net_count; n++) {
        node_of[n] = group_of[n] = n;
    }
    for (const net_link *l : links) {
        if (l->closed) {
            unite(l->ohms == 0.0 ? node_of : group_of, l->a, l->b);
            if (l->ohms == 0.0) {
                unite(group_of, l->a, l->b);
            }
        }
    }
    members.assign(net_count, {});
    groups.clear();
    std::vector<int> group_index(net_count, -1);
    for (int n = 0; n < net_count; n++) {
        int node = find_root(node_of, n);
        int root = find_root(group_of, n);
        nets[n].node = node;
        members[node].push_back(n);
        if (group_index[root] < 0) {
            group_index[root] = (int)groups.size();
            groups.push_back({});
        }
        nets[n].group = group_index[root];
        if (node == n) {
            groups[group_index[root]].push_back(n);
        }
        charge[node] += nets[n].pf * v_now[n];
        cap[node] += nets[n].pf;
    }
    for (int n = 0; n < net_count; n++) {
        nets[n].solo = groups[nets[n].group].size() == 1 && members[nets[n].node].size() == 1;
        if (nets[n].node == n) {
            // Joined capacitors share their charge; the node keeps the level
            // of its lowest net until its voltage says otherwise.
            net_t &nd = nets[n];
            nd.v0 = nd.vss = cap[n] > 0 ? charge[n] / cap[n] : v_now[n];
            nd.tau_ns = 0.0;
            nd.t0 = t;
            nd.level = old_level[n];
        }
    }
    for (int g = 0; g < (int)groups.size(); g++) {
        solve_group(g, t);
    }
}

void solve_net(int net, int64_t t) {
    if (nets[net].solo) {
        solve_solo(net, t);
    } else {
        solve_group(nets[net].group, t);
    }
}

int add_net(const char *name) {
    if (net_count == NET_MAX) {
        return -1;
    }
    int id = net_count++;
    net_t &n = nets[id];
    n.name = name;
    n.pf = NET_BASE_PF;
    n.drivers = nullptr;
    n.node = id;
    n.v0 = n.vss = n.tau_ns = 0.0;
    n.t0 = 0;
    n.t_cross = INT64_MAX;
    n.level_after = 0;
    n.contention = false;
    n.floating = true;
    n.level = n.told_level = 0;
    n.level_changes = 0;
    n.shown = 'z';
    k_timer_init(&n.timer, crossing_expired, nullptr);
    n.timer.user_data = (void *)(intptr_t)id;
    return id;
}

}  // namespace

// --- board nets -------------------------------------------------------------------------------

int net_of_line(int port, int line) {
    if (port < 0 || port >= PORTS || line < 0 || line >= port_base[port + 1] - port_base[port]) {
        return -1;
    }
    return port_base[port] + line;
}

bool net_line(int net, int *port, int *line) {
    if (net < 0 || net >= NET_BOARD_PINS) {
        return false;
    }
    int p = 0;
    while (net >= port_base[p + 1]) {
        p++;
    }
    *port = p;
    *line = net - port_base[p];
    return true;
}

// --- nets -------------------------------------------------------------------------------------

int nets_count() { return net_count; }

int net_find(std::string_view name) {
    for (int n = 0; n < net_count; n++) {
        if (nets[n].name == name) {
            return n;
        }
    }
    return -1;
}

const char *net_name(int net) { return net >= 0 && net < net_count ? nets[net].name.c_str() : ""; }

int net_add(const char *name) {
    if (net_find(name) >= 0) {
        return -1;
    }
    int id = add_net(name);
    if (id >= 0) {
        rebuild(change_time());
    }
    return id;
}

void net_add_capacitance(int net, double pf) {
    nets[net].pf += pf;
    solve_net(net, change_time());
}

// --- drivers ----------------------------------------------------------------------------------

void net_driver_attach(net_driver *d, int net, net_driver_kind kind, const char *owner) {
    d->net = net;
    d->kind = kind;
    d->owner = owner;
    d->active = false;
    d->volts = 0.0;
    d->ohms = 1.0;
    d->siemens = 1.0;
    net_driver **p = &nets[net].drivers;
    while (*p != nullptr) {
        p = &(*p)->next;
    }
    d->next = nullptr;
    *p = d;
}

void net_driver_set(net_driver *d, bool active, double volts, double ohms) {
    if (d->active == active && (!active || (d->volts == volts && d->ohms == ohms))) {
        return;
    }
    net_driver_stage(d, active, volts, ohms);
    solve_net(d->net, change_time());
}

void net_driver_stage(net_driver *d, bool active, double volts, double ohms) {
    d->active = active;
    if (active) {
        d->volts = volts;
        if (d->ohms != ohms) {  // a line's writes keep their resistance: no division
            d->ohms = ohms;
            d->siemens = 1.0 / ohms;
        }
    }
}

void net_solve(int net) { solve_net(net, change_time()); }

const net_driver *net_drivers(int net) { return nets[net].drivers; }

// --- links ------------------------------------------------------------------------------------

void net_link_add(net_link *link) {
    links.push_back(link);
    rebuild(change_time());
}

void net_link_set(net_link *link, bool closed) {
    if (link->closed == closed) {
        return;
    }
    link->closed = closed;
    rebuild(change_time());
}

// --- reading ----------------------------------------------------------------------------------

int net_level(int net) {
    int node = nets[net].node;
    commit_crossing(node, rtos_now());
    return nets[node].level;
}

uint32_t net_level_changes(int net) {
    commit_crossing(nets[net].node, rtos_now());
    return nets[net].level_changes;
}

double net_volts(int net) { return volts_at(nets[nets[net].node], rtos_now()); }
bool net_contention(int net) { return nets[nets[net].node].contention; }
bool net_floating(int net) { return nets[nets[net].node].floating; }

char net_shown(int net) {
    int node = nets[net].node;
    commit_crossing(node, rtos_now());
    return shown_of(nets[node], nets[node].level);
}

// --- observers and life -------------------------------------------------------------------------

void nets_set_event_time(int64_t t_ns) { event_time = t_ns; }
int64_t nets_change_time() { return change_time(); }

void net_watch(int net, net_watch_fn_t fn, void *ctx) { watchers.push_back({net, fn, ctx}); }

void nets_set_level_hook(net_level_hook_t hook) { level_hook = hook; }
void nets_set_shown_hook(net_shown_hook_t hook) { shown_hook = hook; }

void nets_reset() {
    for (int n = 0; n < net_count; n++) {
        if (nets[n].timer.running) {
            k_timer_stop(&nets[n].timer);
        }
    }
    net_count = 0;
    links.clear();
    watchers.clear();
    char name[16];
    for (int p = 0; p < PORTS; p++) {
        for (int l = 0; l < port_base[p + 1] - port_base[p]; l++) {
            std::snprintf(name, sizeof(name), "P%d_%02d", p, l);
            add_net(name);
        }
    }
    rebuild(rtos_now());
}
