// The net model of the simulated board: every board pin is a net, parts add
// nets of their own, wires and closed switches join nets, resistors link
// them. Whatever drives a net is a level through a resistance; a net's
// voltage is the nodal solution of its group, read as a logic level with
// thresholds and hold, relaxing through the nets' capacitance when nothing
// strong drives it. Level changes reach observers (GPIO interrupts, the
// trace) at their simulated times.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtos/kernel.h"

// --- electrical constants ---------------------------------------------------------------------
constexpr double NET_VDD = 3.3;
// A net reads 1 at or above this share of Vdd, 0 at or below the low one, and
// keeps its last level in between.
constexpr double NET_HIGH_SHARE = 0.7;
constexpr double NET_LOW_SHARE = 0.3;
// Drivers below this resistance settle a net at once and, opposing, contend.
constexpr double NET_STRONG_OHMS = 1000.0;
// Capacitance of every net (pin, trace), before parts add their own.
constexpr double NET_BASE_PF = 10.0;
// Resistances of the board's own drivers and of a test's drive.
constexpr double NET_BOARD_OUTPUT_OHMS = 200.0;
constexpr double NET_BOARD_PULL_OHMS = 13000.0;
constexpr double NET_TEST_STRONG_OHMS = 50.0;
constexpr double NET_TEST_WEAK_OHMS = 10000.0;

// The board's pins are nets 0 to NET_BOARD_PINS - 1, named P<port>_<line>
// with two digits (P0_00 ... P2_10), in port and line order.
constexpr int NET_BOARD_PINS = 53;
// The net of GPIO line [line] of port [port]; -1 when the port has no such line.
int net_of_line(int port, int line);
// The port and line of board net [net]; false for a part's net.
bool net_line(int net, int *port, int *line);

// --- nets -------------------------------------------------------------------------------------
// Number of nets; the net named [name], the whole of it (-1 when none); its name.
int nets_count();
int net_find(std::string_view name);
const char *net_name(int net);
// Adds a part's net (names are unique: -1 when taken). Only while setting up.
int net_add(const char *name);
// Adds [pf] of capacitance to [net] (a part on it; negative takes it away).
void net_add_capacitance(int net, double pf);

// --- drivers ----------------------------------------------------------------------------------
enum class net_driver_kind : uint8_t { board_output, board_pull, test, part };
// A level through a resistance onto one net. The owner keeps the record for
// as long as the model exists.
struct net_driver {
    int net;
    net_driver_kind kind;
    const char *owner;  // the part's name for a part's driver, else null
    bool active;
    double volts;
    double siemens;  // 1 / ohms
    double ohms;
    net_driver *next;  // the net's drivers
};
// Attaches [d] (inactive) to [net].
void net_driver_attach(net_driver *d, int net, net_driver_kind kind, const char *owner);
// Drives [volts] through [ohms] (> 0), or stops driving ([active] false).
// The net's group is solved again at simulated time now.
void net_driver_set(net_driver *d, bool active, double volts, double ohms);
// Changes [d] like net_driver_set without solving: for several drivers of
// one net that change together, followed by one net_solve.
void net_driver_stage(net_driver *d, bool active, double volts, double ohms);
// Solves [net]'s group again at simulated time now.
void net_solve(int net);
// The first driver of [net] (then ->next), for reports.
const net_driver *net_drivers(int net);

// --- links between nets -----------------------------------------------------------------------
// A wire or switch (ohms 0: joins the nets while closed) or a resistor
// (ohms > 0) between two nets. Owned by the part that adds it.
// A diode (ohms > 0) conducts from [a] (anode) to [b] (cathode) only, once
// the anode stands [volts] above the cathode; conducting, it is [ohms] in
// series with that drop. Its state is found with its group's solution.
struct net_link {
    int a, b;
    double ohms;
    bool closed;
    bool diode = false;
    double volts = 0.0;
    bool conducting = false;
};
// Adds a link (kept for the model's life) and solves again.
void net_link_add(net_link *link);
// Opens or closes a link and solves again.
void net_link_set(net_link *link, bool closed);

// --- reading ----------------------------------------------------------------------------------
// The level [net] reads now: 0 or 1.
int net_level(int net);
// How often [net]'s level has changed so far (a model that samples a line
// now and then sees a pulse it missed).
uint32_t net_level_changes(int net);
// Its voltage now.
double net_volts(int net);
// True while opposing drivers below NET_STRONG_OHMS meet on it.
bool net_contention(int net);
// True while nothing drives its group at all (it holds its charge).
bool net_floating(int net);
// The trace's view of it now: '0', '1', 'z' (floating) or 'x' (contention).
char net_shown(int net);

// --- observers --------------------------------------------------------------------------------
// Called with the net and its new level whenever a net's level changes, at
// the change's simulated time [t_ns] (for crossings, the exact crossing time
// even when it is noticed later). Set by the GPIO controllers.
typedef void (*net_level_hook_t)(int net, int level, int64_t t_ns);
void nets_set_level_hook(net_level_hook_t hook);
// Called whenever net_shown of a net changes. Set by the trace while it records.
typedef void (*net_shown_hook_t)(int net, char shown, int64_t t_ns);
void nets_set_shown_hook(net_shown_hook_t hook);

// --- event time -------------------------------------------------------------------------------
// While set (>= 0), changes made through this interface are dated [t_ns]
// instead of now: for changes due at an exact time that the kernel serves a
// little later (a timer noticed at the end of a busy wait). -1 clears it.
// [t_ns] must not lie before an earlier change.
void nets_set_event_time(int64_t t_ns);

// The time a change made now is dated at: the event time while one is set,
// else now.
int64_t nets_change_time();

// Calls [fn] with [ctx] after every level change of [net] (after the GPIO
// hook), at the change's time. A watcher must not change nets itself: it
// schedules what it does (parts answer after a delay). For part models.
typedef void (*net_watch_fn_t)(void *ctx, int net, int level, int64_t t_ns);
void net_watch(int net, net_watch_fn_t fn, void *ctx);

// --- life -------------------------------------------------------------------------------------
// Forgets part nets, drivers' attachments and links; board nets back to 0 V,
// level 0, floating. For unit tests and before the hardware file is read.
void nets_reset();
