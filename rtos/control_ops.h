// The control socket's requests as tables: what a request's handler gets
// and answers, the checks every handler shares, and the tables of requests
// that the simulated devices add beside the socket's own (listed in
// rtos/control_ops.cpp).
#pragma once

#include <string>
#include <vector>

#include "rtos/parts/part.h"

// How a request ended (deferred: its reply comes later, as a wait's does).
enum class rtos_control_outcome : uint8_t { ok, failed, deferred };

// A request's fields, checked as it is read; [apply] false checks only (a
// batch checks every request before it schedules any); [in_batch]: it stands
// in a batch, which carries no reply of it anywhere. A handler writes its
// answer's fields into [reply], or sets [error] and answers failed. A long
// list can go into [text] instead, as members written as JSON text
// ("name":[...]), which the reply carries after [reply]'s: building it as
// a document first took seconds for a full bus log.
struct rtos_control_request {
    const hw_json &j;
    hw_entry fields;  // the hw_entry readers over the request (net, number, boolean ...)
    hw_json &reply;
    std::string error;
    bool apply;
    bool in_batch;
    std::string text;
};

// One request: its "op", handler, whether it may stand in a batch (then it
// changes nothing on a check: [apply] false), and its fields beside "op"
// and "id" (an unknown field is refused before the handler runs).
struct rtos_control_op {
    const char *name;
    rtos_control_outcome (*run)(rtos_control_request &r);
    bool batchable;
    const char *const fields[8];
};

// Sets the request's error: answers failed.
rtos_control_outcome rtos_control_fail(rtos_control_request &r, const std::string &message);
// An integer field in [min, max]: false with the request's error set when
// absent (and [required]) or wrong; [dflt] when absent.
bool rtos_control_integer(rtos_control_request &r, const char *key, int64_t *out, int64_t min, int64_t max,
                          bool required, int64_t dflt);
// Field [key] as bytes: a string (its UTF-8 bytes) or a list of integers
// from 0 to 255, appended to [out]; absent: none. False with the error set
// when it is neither.
bool rtos_control_bytes(rtos_control_request &r, const char *key, std::vector<uint8_t> *out);
// Field "take" (true or false, false when absent) into [take]: false with the
// error set when it is not a boolean, or true in a batch, which would lose
// what it takes.
bool rtos_control_take(rtos_control_request &r, bool *take);
// Appends member [key] to members text (a request's [text]): [bytes] as a
// list of integers.
void rtos_control_put_bytes(std::string &text, const char *key, const std::vector<uint8_t> &bytes);
// The attached part named by field [key]: null with the error set when none.
hw_part *rtos_control_part(rtos_control_request &r, const char *key);

// The port heap's figures for the "port_heap" request, which lets a test
// see that runs give back all they took; the port sets the hook when it
// builds its heap (null: the request fails).
struct rtos_heap_figures {
    size_t free_bytes, used_bytes, used_blocks;
};
extern void (*rtos_control_heap_figures)(rtos_heap_figures *out);

// The further tables of requests, each ended by a row with a null name; the
// list ends with null.
extern const rtos_control_op *const rtos_control_tables[];
