// The select module: select.select over three sequences and poll objects
// whose set of streams lasts between waits, both over one poll set asked
// through each stream's ioctl (request 3). Waiting is a loop of passes that
// runs background work between them and ends on readiness, on the timeout
// (the simulated millisecond clock) or when an exception is pending.
#include "py/misc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stream.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// A timeout in milliseconds that means none.
constexpr uint32_t POLL_NO_TIMEOUT = 0xFFFFFFFF;
// The one-shot flag of ipoll.
constexpr kr_int_t POLL_FLAG_ONESHOT = 0x01;
// The error number of modify on an object that is not registered.
constexpr int POLL_ENOENT = 2;
// Events that go to select's first two lists; any other bit goes to the third.
constexpr uint32_t POLL_RD_WR = KR_STREAM_POLL_RD | KR_STREAM_POLL_WR;

// The ioctl entry of a stream. For KR_STREAM_POLL, [arg] carries the events asked for and the
// answer is the mask of events that are ready, with 0 for none; KR_STREAM_ERROR means failure,
// with the error number in *errcode.
typedef kr_uint_t (*poll_ioctl_t)(kr_obj_t obj, kr_uint_t request, uintptr_t arg, int *errcode);

// One watched stream. The map holds a pointer to this record, not the record itself, so the record
// stays where it is when the table is rearranged. [revents] is overwritten in each pass and read
// again after the wait to build the results.
struct poll_obj_t {
    kr_obj_t obj;
    // Copied from the stream record when the object is added, so a pass needs no lookup per
    // stream.
    poll_ioctl_t ioctl;
    uint32_t events;
    uint32_t revents;
};

// The watched streams, keyed by kr_obj_id, that is by identity: two distinct objects that compare
// equal get an entry each, while one object given twice shares a single entry.
struct poll_set_t {
    kr_map_t map;
};

void poll_set_init(poll_set_t *set, size_t n) { kr_map_init(&set->map, n); }
void poll_set_deinit(poll_set_t *set) { kr_map_deinit(&set->map); }

// The record in table slot [i], or nullptr for a free slot. Callers walk i from 0 to map.alloc,
// which counts slots and not entries, so each of them has to skip the nullptr answers.
poll_obj_t *slot_entry(const poll_set_t *set, size_t i) {
    return kr_map_slot_is_filled(&set->map, i) ? (poll_obj_t *)KR_OBJ_TO_PTR(set->map.table[i].value) : nullptr;
}

// Adds [n] objects, or updates the mask of those already present. An object without a stream ioctl
// raises in the middle of the loop, and the objects before it stay in the set.
void poll_set_add_obj(poll_set_t *set, const kr_obj_t *obj, size_t n, uint32_t events, bool or_events) {
    for (size_t i = 0; i < n; i++) {
        kr_obj_t id = kr_obj_id(obj[i]);
        kr_map_elem_t *elem = kr_map_lookup(&set->map, id, KR_MAP_LOOKUP);
        if (elem != nullptr) {
            poll_obj_t *entry = (poll_obj_t *)KR_OBJ_TO_PTR(elem->value);
            // select merges masks: a stream in both its first and second list is added with RD,
            // then ends with RD | WR. register passes false, so registering again replaces the old
            // mask.
            entry->events = or_events ? entry->events | events : events;
            continue;
        }
        // The stream record first: an object that has none leaves no slot.
        const kr_stream_p_t *stream = kr_get_stream_raise(obj[i], KR_STREAM_OP_IOCTL);
        // The record is allocated before the slot is added, so a failure up to here cannot leave a
        // slot whose value is no record.
        poll_obj_t *entry = m_new(poll_obj_t, 1);
        *entry = {obj[i], stream->ioctl, events, 0};
        kr_map_lookup(&set->map, id, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = KR_OBJ_FROM_PTR(entry);
    }
}

// Asks each stream once, without waiting, and returns how many have at least one event. [counters]
// may be nullptr; otherwise its three cells grow by the streams that belong in each of select's
// lists.
size_t poll_set_poll_once(poll_set_t *set, size_t *counters) {
    size_t n_ready = 0;
    for (size_t i = 0; i < set->map.alloc; i++) {
        poll_obj_t *entry = slot_entry(set, i);
        if (entry == nullptr) {
            continue;
        }
        int errcode = 0;
        kr_uint_t ret = entry->ioctl(entry->obj, KR_STREAM_POLL, entry->events, &errcode);
        entry->revents = ret;
        // The error value must be caught before the mask is looked at, as its bits would otherwise
        // count as events. Raising here ends the whole wait, even if earlier streams in the pass
        // were ready.
        if (ret == KR_STREAM_ERROR) {
            kr_raise_OSError(errcode);
        }
        if (ret != 0) {
            n_ready++;
            if (counters != nullptr) {
                // Each comparison adds 0 or 1. A stream that answers RD | HUP raises counters[0]
                // and counters[2] but n_ready by just one, so the three counts can add up to more
                // than the result.
                counters[0] += (ret & KR_STREAM_POLL_RD) != 0;
                counters[1] += (ret & KR_STREAM_POLL_WR) != 0;
                counters[2] += (ret & ~POLL_RD_WR) != 0;
            }
        }
    }
    return n_ready;
}

// Runs passes until one finds a ready stream or [timeout] milliseconds have gone by, and returns
// the count of the last pass, 0 on timeout. A pass that adds to [counters] also has a nonzero
// count and ends the loop, so the counters describe the last pass alone.
size_t poll_set_poll_until_ready_or_timeout(poll_set_t *set, size_t *counters, uint32_t timeout) {
    uint32_t start_ticks = supervisor_ticks_ms32();
    bool has_timeout = timeout != POLL_NO_TIMEOUT;
    // Runs before the first pass, so a program that polls in a tight loop with a zero timeout
    // still gets its callbacks and pending exceptions handled.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    for (;;) {
        size_t n_ready = poll_set_poll_once(set, counters);
        // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x00000010
        // gives 0x20, or 32 ms. With timeout 0 the test below holds after the first pass, so the
        // streams are asked exactly once.
        uint32_t elapsed = supervisor_ticks_ms32() - start_ticks;
        if (n_ready != 0 || (has_timeout && elapsed >= timeout)) {
            return n_ready;
        }
        // A pending exception (a Ctrl-C) ends the wait and is raised here,
        // inside the caller's try, not left to a later check.
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        // The return above was not taken, so elapsed is below timeout here and the difference is
        // at least 1 and cannot wrap.
        if (has_timeout) {
            kr_event_wait_ms(timeout - elapsed);
        } else {
            kr_event_wait_indefinite();
        }
    }
}

// --- select.select ------------------------------------------------------------------------

kr_obj_t select_select(size_t n_args, const kr_obj_t *args) {
    size_t len[3];
    kr_obj_t *items[3];
    for (size_t i = 0; i < 3; i++) {
        // The arrays belong to the caller's sequences; they are read when the set is filled,
        // before any waiting starts.
        kr_obj_get_array(args[i], &len[i], &items[i]);
    }
    uint32_t timeout = POLL_NO_TIMEOUT;
    if (n_args == 4 && args[3] != kr_const_none) {
        kr_float_t seconds = kr_obj_get_float(args[3]);
        if (seconds != seconds) {
            // NaN is no count of seconds: refused as time.sleep refuses it.
            kr_obj_new_int_from_float(seconds);
        }
        if (seconds >= 0) {
            // The fraction of a millisecond is cut off by the cast below: 0.25 s waits 250 ms,
            // while 0.0005 s becomes 0 and makes a single pass.
            kr_float_t ms = (kr_float_t)1000.0f * seconds;
            // A count the unsigned 32-bit wait cannot hold (an infinity too)
            // waits without limit, as a negative timeout does.
            if (ms < (kr_float_t)4294967296.0f) {
                timeout = (uint32_t)ms;
            }
        }
    }
    poll_set_t set;
    // The sum of the lengths is an upper bound on the entries, since a stream named in several
    // sequences takes one slot.
    poll_set_init(&set, len[0] + len[1] + len[2]);
    static const uint32_t masks[3] = {KR_STREAM_POLL_RD, KR_STREAM_POLL_WR, KR_STREAM_POLL_ERR | KR_STREAM_POLL_HUP};
    for (size_t i = 0; i < 3; i++) {
        poll_set_add_obj(&set, items[i], len[i], masks[i], true);
    }
    size_t counters[3] = {0, 0, 0};
    poll_set_poll_until_ready_or_timeout(&set, counters, timeout);
    kr_obj_t lists[3];
    for (size_t i = 0; i < 3; i++) {
        // Created at full length from the counters; the loop below fills the items in from the
        // front.
        lists[i] = kr_obj_new_list(counters[i], nullptr);
    }
    size_t filled[3] = {0, 0, 0};
    for (size_t i = 0; i < set.map.alloc; i++) {
        poll_obj_t *entry = slot_entry(&set, i);
        if (entry == nullptr) {
            continue;
        }
        background_callback_run_all();
        // The same three tests as in poll_set_poll_once, applied to the saved answer, so a stream
        // lands in the lists it was counted for. That can be a list the caller did not name it in,
        // such as the third after a hang-up.
        bool lands[3] = {(entry->revents & KR_STREAM_POLL_RD) != 0, (entry->revents & KR_STREAM_POLL_WR) != 0,
                         (entry->revents & ~POLL_RD_WR) != 0};
        for (size_t k = 0; k < 3; k++) {
            // The bound keeps the write inside the list, whose length was fixed from the counters.
            if (lands[k] && filled[k] < counters[k]) {
                ((kr_obj_list_t *)KR_OBJ_TO_PTR(lists[k]))->items[filled[k]++] = entry->obj;
            }
        }
    }
    poll_set_deinit(&set);
    return kr_obj_new_tuple(3, lists);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_select_select_obj, 3, 4, select_select);

// --- poll objects -------------------------------------------------------------------------

struct kr_obj_poll_t {
    kr_obj_base_t base;
    poll_set_t poll_set;
    // Ready entries that ipoll counted and iteration has not yet handed out; 0 means there is
    // nothing to iterate.
    int16_t iter_cnt;
    // The next table slot to look at, not an index among the ready entries.
    int16_t iter_idx;
    kr_int_t flags;
    // The (object, events) pair that ipoll's iteration hands out again and again; KR_OBJ_NULL
    // until the first ipoll.
    kr_obj_t ret_tuple;
};

kr_obj_poll_t *poll_self(kr_obj_t self_in) { return (kr_obj_poll_t *)KR_OBJ_TO_PTR(self_in); }

kr_obj_t poll_register(size_t n_args, const kr_obj_t *args) {
    uint32_t events = KR_STREAM_POLL_RD | KR_STREAM_POLL_WR;
    if (n_args == 3) {
        events = (uint32_t)kr_obj_get_int(args[2]);
    }
    // A second register of the same object is no error: it replaces the mask.
    poll_set_add_obj(&poll_self(args[0])->poll_set, &args[1], 1, events, false);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_register_obj, 2, 3, poll_register);

kr_obj_t poll_unregister(kr_obj_t self_in, kr_obj_t obj) {
    // The result is ignored, so removing an object that is not registered does nothing.
    kr_map_lookup(&poll_self(self_in)->poll_set.map, kr_obj_id(obj), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(poll_unregister_obj, poll_unregister);

kr_obj_t poll_modify(kr_obj_t self_in, kr_obj_t obj, kr_obj_t eventmask) {
    kr_map_elem_t *elem = kr_map_lookup(&poll_self(self_in)->poll_set.map, kr_obj_id(obj), KR_MAP_LOOKUP);
    // Checked before the mask is converted, so an unknown object gives ENOENT whatever the mask
    // is.
    if (elem == nullptr) {
        kr_raise_OSError(POLL_ENOENT);
    }
    ((poll_obj_t *)KR_OBJ_TO_PTR(elem->value))->events = (uint32_t)kr_obj_get_int(eventmask);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_3(poll_modify_obj, poll_modify);

// The wait shared by poll and ipoll. The ready events are left in the entries' revents for the
// caller to collect.
size_t poll_poll_internal(size_t n_args, const kr_obj_t *args) {
    kr_obj_poll_t *self = poll_self(args[0]);
    uint32_t timeout = POLL_NO_TIMEOUT;
    if (n_args >= 2 && args[1] != kr_const_none) {
        kr_int_t t = kr_obj_get_int(args[1]);
        // None, a missing argument and a negative number all keep the wait without limit.
        if (t >= 0) {
            timeout = (uint32_t)t;
        }
    }
    // Set on every call, so a one-shot flag from an earlier ipoll does not carry over; poll takes
    // no flags argument and so stores 0.
    self->flags = n_args >= 3 ? kr_obj_get_int(args[2]) : 0;
    return poll_set_poll_until_ready_or_timeout(&self->poll_set, nullptr, timeout);
}

kr_obj_t poll_poll(size_t n_args, const kr_obj_t *args) {
    kr_obj_poll_t *self = poll_self(args[0]);
    size_t n_ready = poll_poll_internal(n_args, args);
    kr_obj_t ret = kr_obj_new_list(n_ready, nullptr);
    kr_obj_list_t *list = (kr_obj_list_t *)KR_OBJ_TO_PTR(ret);
    size_t at = 0;
    // Stops as soon as the list is full, which also keeps the writes within its length.
    for (size_t i = 0; i < self->poll_set.map.alloc && at < n_ready; i++) {
        poll_obj_t *entry = slot_entry(&self->poll_set, i);
        if (entry != nullptr && entry->revents != 0) {
            kr_obj_t pair[2] = {entry->obj, kr_obj_new_int_from_uint(entry->revents)};
            list->items[at++] = kr_obj_new_tuple(2, pair);
        }
    }
    return ret;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_poll_obj, 1, 2, poll_poll);

// Waits like poll but builds no list: it returns the poll object itself, which then serves as its
// own iterator. A new ipoll restarts the iteration from slot 0.
kr_obj_t poll_ipoll(size_t n_args, const kr_obj_t *args) {
    kr_obj_poll_t *self = poll_self(args[0]);
    if (self->ret_tuple == KR_OBJ_NULL) {
        self->ret_tuple = kr_obj_new_tuple(2, nullptr);
    }
    self->iter_cnt = (int16_t)poll_poll_internal(n_args, args);
    self->iter_idx = 0;
    return args[0];
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_ipoll_obj, 1, 3, poll_ipoll);

// Hands out the next ready entry. The tuple is the same object each time, so a caller that wants
// to keep a pair must copy its items before the next step.
kr_obj_t poll_iternext(kr_obj_t self_in) {
    kr_obj_poll_t *self = poll_self(self_in);
    if (self->iter_cnt == 0) {
        return KR_OBJ_NULL;
    }
    self->iter_cnt--;
    while ((size_t)self->iter_idx < self->poll_set.map.alloc) {
        poll_obj_t *entry = slot_entry(&self->poll_set, (size_t)self->iter_idx++);
        if (entry == nullptr || entry->revents == 0) {
            continue;
        }
        kr_obj_tuple_t *t = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(self->ret_tuple);
        t->items[0] = entry->obj;
        t->items[1] = kr_obj_new_int_from_uint(entry->revents);
        // Clears the mask when the entry is handed out, so later waits ask this stream for no
        // events until modify or register sets a mask again.
        if (self->flags & POLL_FLAG_ONESHOT) {
            entry->events = 0;
        }
        return self->ret_tuple;
    }
    // The set changed since ipoll: fewer ready entries remain than counted.
    self->iter_cnt = 0;
    return KR_OBJ_NULL;
}

const kr_rom_map_elem_t poll_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_register), KR_ROM_PTR(&poll_register_obj)},
    {KR_ROM_QSTR(KR_QSTR_unregister), KR_ROM_PTR(&poll_unregister_obj)},
    {KR_ROM_QSTR(KR_QSTR_modify), KR_ROM_PTR(&poll_modify_obj)},
    {KR_ROM_QSTR(KR_QSTR_poll), KR_ROM_PTR(&poll_poll_obj)},
    {KR_ROM_QSTR(KR_QSTR_ipoll), KR_ROM_PTR(&poll_ipoll_obj)},
};
KR_DEFINE_CONST_DICT(poll_locals_dict, poll_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_poll, KR_QSTR_poll, KR_TF_ITER_NEXT, KR_SLOT_ITERNEXT(poll_iternext),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&poll_locals_dict));

namespace {

kr_obj_t select_poll(void) {
    kr_obj_poll_t *poll = kr_obj_malloc(kr_obj_poll_t, &kr_type_poll);
    // Starts with no slots; the table grows as streams are registered.
    poll_set_init(&poll->poll_set, 0);
    poll->iter_cnt = 0;
    poll->ret_tuple = KR_OBJ_NULL;
    return KR_OBJ_FROM_PTR(poll);
}
KR_DEFINE_CONST_FUN_OBJ_0(kr_select_poll_obj, select_poll);

const kr_rom_map_elem_t kr_module_select_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_select)},
    {KR_ROM_QSTR(KR_QSTR_select), KR_ROM_PTR(&kr_select_select_obj)},
    {KR_ROM_QSTR(KR_QSTR_poll), KR_ROM_PTR(&kr_select_poll_obj)},
    {KR_ROM_QSTR(KR_QSTR_POLLIN), KR_ROM_INT(KR_STREAM_POLL_RD)},
    {KR_ROM_QSTR(KR_QSTR_POLLOUT), KR_ROM_INT(KR_STREAM_POLL_WR)},
    {KR_ROM_QSTR(KR_QSTR_POLLERR), KR_ROM_INT(KR_STREAM_POLL_ERR)},
    {KR_ROM_QSTR(KR_QSTR_POLLHUP), KR_ROM_INT(KR_STREAM_POLL_HUP)},
};
KR_DEFINE_CONST_DICT(kr_module_select_globals, kr_module_select_globals_table);

}  // namespace

// A const object at namespace scope has internal linkage in C++; this declaration gives the
// definition below external linkage.
extern const kr_obj_module_t kr_module_select;
constinit const kr_obj_module_t kr_module_select = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_select_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_select, kr_module_select);
