// The trace writer: the header with one wire per traced net, the values at
// #0, then a time stamp and a value per change, held in a buffer that is
// written out when full and at exit.
#include "rtos/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rtos/host.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

constexpr size_t BUFFER_BYTES = 256 * 1024;
// Room a change needs: a time stamp of up to 20 digits and a value.
constexpr size_t CHANGE_BYTES = 64;
// Identifier codes of VCD: printable characters from '!' to '~'.
constexpr char ID_FIRST = '!';
constexpr int ID_RADIX = '~' - '!' + 1;

int fd = -1;
char buffer[BUFFER_BYTES];
size_t used;
int64_t last_t = -1;
bool recording;
std::vector<std::string> ids;  // per net; empty when not traced
std::vector<char> drawn;       // per net: a controller's line value, 0 for other nets

// Changes drawn ahead of simulated time, in time order: written once the
// trace reaches their time (or at the end), so that the file stays in time
// order whatever else changes meanwhile.
struct ahead_change {
    int64_t t;
    int net;
    char shown;
};
std::deque<ahead_change> ahead;

void flush_buffer() {
    size_t off = 0;
    while (off < used) {
        ssize_t w = write(fd, buffer + off, used - off);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // a full disk loses the rest of the trace, not the board
        }
        off += (size_t)w;
    }
    used = 0;
}

void put(const char *s, size_t n) {
    if (used + n > BUFFER_BYTES) {
        flush_buffer();
    }
    std::memcpy(buffer + used, s, n);
    used += n;
}

void put(const std::string &s) { put(s.data(), s.size()); }

std::string id_of(int index) {
    std::string id;
    do {
        id += (char)(ID_FIRST + index % ID_RADIX);
        index /= ID_RADIX;
    } while (index > 0);
    return id;
}

void put_time(int64_t t) {
    // Formatted by hand: a traced bus writes a stamp for most changes.
    char tmp[24];
    char *end = tmp + sizeof(tmp), *p = end;
    *--p = '\n';
    uint64_t v = t < 0 ? 0 : (uint64_t)t;
    do {
        *--p = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    *--p = '#';
    put(p, (size_t)(end - p));
    last_t = t;
}

void put_value(int net, char shown) {
    const std::string &id = ids[net];
    if (used + CHANGE_BYTES + id.size() > BUFFER_BYTES) {
        flush_buffer();
    }
    buffer[used++] = shown;
    std::memcpy(buffer + used, id.data(), id.size());
    used += id.size();
    buffer[used++] = '\n';
}

void write_ahead(int64_t until) {
    while (!ahead.empty() && ahead.front().t <= until) {
        const ahead_change &c = ahead.front();
        if (c.t > last_t) {
            put_time(c.t);
        }
        put_value(c.net, c.shown);
        ahead.pop_front();
    }
}

void on_shown(int net, char shown, int64_t t) {
    if (net >= (int)ids.size() || ids[net].empty()) {
        return;
    }
    if (!ahead.empty()) {
        write_ahead(t);
    }
    // A crossing noticed late may be dated before the last stamp: times in
    // the file never go back.
    if (t > last_t) {
        put_time(t);
    }
    put_value(net, shown);
}

char shown_now(int net) { return net < (int)drawn.size() && drawn[net] != 0 ? drawn[net] : net_shown(net); }

void put_all_values() {
    for (int n = 0; n < (int)ids.size(); n++) {
        if (!ids[n].empty()) {
            put_value(n, shown_now(n));
        }
    }
}

bool select_nets(const char *list, std::string *error) {
    ids.assign(nets_count(), std::string());
    int count = 0;
    if (list == nullptr) {
        for (int n = 0; n < nets_count(); n++) {
            ids[n] = id_of(count++);
        }
        return true;
    }
    std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (name.empty()) {
            continue;
        }
        int n = net_find(name.c_str());
        if (n < 0) {
            *error = "--trace-nets: unknown net '" + name + "'";
            return false;
        }
        if (ids[n].empty()) {
            ids[n] = id_of(count++);
        }
    }
    if (count == 0) {
        *error = "--trace-nets: no net named";
        return false;
    }
    return true;
}

}  // namespace

int rtos_trace_open(const char *path, const char *nets) {
    std::string error;
    if (!select_nets(nets, &error)) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 2;
    }
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "Error: cannot write the trace file '%s': %s\n", path, std::strerror(errno));
        return 2;
    }
    put("$version Ferrolite simulated board $end\n$timescale 1 ns $end\n");
    for (int n = 0; n < (int)ids.size(); n++) {
        if (!ids[n].empty()) {
            put("$var wire 1 " + ids[n] + " " + net_name(n) + " $end\n");
        }
    }
    put("$enddefinitions $end\n");
    put_time(rtos_now());
    put("$dumpvars\n");
    put_all_values();
    put("$end\n");
    rtos_host_at_exit(rtos_trace_flush);
    recording = true;
    nets_set_shown_hook(on_shown);
    return 0;
}

bool rtos_trace_is_open() { return fd >= 0; }

void rtos_trace_record(bool on) {
    if (fd < 0 || on == recording) {
        return;
    }
    write_ahead(INT64_MAX);
    recording = on;
    if (on) {
        if (rtos_now() > last_t) {
            put_time(rtos_now());
        }
        put_all_values();
    }
    nets_set_shown_hook(on ? on_shown : nullptr);
}

void rtos_trace_flush() {
    if (fd >= 0) {
        write_ahead(INT64_MAX);
        // The file runs to now: the last change is followed by time.
        if (rtos_now() > last_t) {
            put_time(rtos_now());
        }
    }
    if (fd >= 0 && used > 0) {
        flush_buffer();
    }
}

void rtos_trace_set_drawn(int net, char shown) {
    if (net >= (int)drawn.size()) {
        drawn.resize(net + 1, 0);
    }
    drawn[net] = shown;
}

bool rtos_trace_records(int net) { return recording && net < (int)ids.size() && !ids[net].empty(); }

void rtos_trace_draw(int net, char shown, int64_t t_ns) {
    if (net < (int)drawn.size()) {
        drawn[net] = shown;
    }
    if (!rtos_trace_records(net)) {
        return;
    }
    ahead_change c = {t_ns, net, shown};
    if (ahead.empty() || t_ns >= ahead.back().t) {
        ahead.push_back(c);
    } else {
        ahead.insert(std::upper_bound(ahead.begin(), ahead.end(), c,
                                      [](const ahead_change &a, const ahead_change &b) { return a.t < b.t; }),
                     c);
    }
    // What is due now goes out, so the queue stays short.
    if (ahead.front().t <= rtos_now()) {
        write_ahead(rtos_now());
    }
}
