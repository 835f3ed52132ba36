// The time module: the monotonic clock as float seconds and integer
// nanoseconds, sleep, the struct_time named tuple, and conversions between
// seconds since 1970 and struct_time. The wall clock goes through one hook,
// which raises on this board (it has no real-time clock).
#include "shared-bindings/time/__init__.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"

namespace {

// The first second the calendar accepts: 2000-01-01 00:00:00.
constexpr kr_int_t TIME_FIRST_TIMESTAMP = 946684800;
// Lower bound for mktime, matching the timestamp bound that localtime uses; the two must name the
// same instant, or one function would accept what the other rejects.
constexpr kr_int_t TIME_FIRST_YEAR = 2000;
constexpr size_t STRUCT_TIME_N_FIELDS = 9;

// Takes one sequence, not nine separate arguments, and spreads its items over the fields. Any
// length other than 9 raises before the tuple is built.
kr_obj_t struct_time_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    kr_obj_t *items;
    kr_obj_get_array(args[0], &len, &items);
    kr_arg_validate_length(len, STRUCT_TIME_N_FIELDS, KR_QSTR_value);
    return namedtuple_make_new(type, STRUCT_TIME_N_FIELDS, 0, items);
}

// The order of the names fixes the item positions: the code below reads the year at index 0, the
// seconds at 5 and the day of the year at 7. The last argument replaces the named tuple's
// constructor with the one above.
constinit const kr_obj_namedtuple_type_n_t<STRUCT_TIME_N_FIELDS> struct_time_type_obj =
    kr_namedtuple_type_const<STRUCT_TIME_N_FIELDS>(KR_QSTR_struct_time,
                                                   {KR_QSTR_tm_year, KR_QSTR_tm_mon, KR_QSTR_tm_mday, KR_QSTR_tm_hour,
                                                    KR_QSTR_tm_min, KR_QSTR_tm_sec, KR_QSTR_tm_wday, KR_QSTR_tm_yday,
                                                    KR_QSTR_tm_isdst},
                                                   struct_time_make_new);

// The items of [t] (exactly a tuple or a struct_time of 9 items).
kr_obj_t *struct_time_items(kr_obj_t t) {
    // A plain tuple passes directly; anything else has to be a struct_time, so a list raises even
    // with nine items.
    if (!kr_obj_is_exact_type(t, &kr_type_tuple)) {
        kr_arg_validate_type(t, struct_time_type, KR_QSTR_value);
    }
    size_t len;
    kr_obj_t *items;
    kr_obj_tuple_get(t, &len, &items);
    // This matters for plain tuples, whose length nobody has checked yet. The returned pointer can
    // then be indexed from 0 to 8.
    if (len != STRUCT_TIME_N_FIELDS) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                (int)STRUCT_TIME_N_FIELDS, (int)len);
    }
    return items;
}

// Divides whole milliseconds, so 1500 ms reads as 1.5. A float has a fixed number of digits and
// grows coarser as the clock advances; monotonic_ns stays an integer and avoids that.
kr_obj_t time_monotonic(void) {
    return kr_obj_new_float(uint64_to_float(common_hal_time_monotonic_ms()) / (kr_float_t)1000.0f);
}
KR_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

kr_obj_t time_monotonic_ns(void) { return kr_obj_new_int_from_ll((long long)common_hal_time_monotonic_ns()); }
KR_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

kr_obj_t time_sleep(kr_obj_t seconds_in) {
    kr_float_t seconds = kr_obj_get_float(seconds_in);
    // Adding a half before the fraction is cut off rounds to the nearest millisecond: 0.0016 s
    // becomes 2.1 and then 2, while 0.0014 s becomes 1.9 and then 1. A value of -0.002 s becomes
    // -1.5 and then -1, which the check below rejects.
    kr_float_t ms = (kr_float_t)1000.0f * seconds + (kr_float_t)0.5f;
    // Through an int object: NaN, the infinities and counts beyond a machine
    // word raise ValueError or OverflowError instead of being converted.
    kr_int_t ms_int = kr_obj_get_int(kr_obj_new_int_from_float(ms));
    kr_arg_validate_int_min(ms_int, 0, KR_QSTR_seconds);
    common_hal_time_delay_ms((uint32_t)ms_int);
    // The delay ends early for a pending exception (a Ctrl-C) and leaves it
    // pending; raised here, inside the caller's try. A call of sleep bound to
    // a name (from time import sleep) has no check after it before the try is
    // left.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

// Without an argument, or with None, the time comes from the clock hook, whose exception passes
// through to the caller. Otherwise the given seconds are converted, with no clock involved.
kr_obj_t time_localtime(size_t n_args, const kr_obj_t *args) {
    if (n_args == 0 || args[0] == kr_const_none) {
        return rtc_get_time_source_time();
    }
    kr_obj_t arg = args[0];
    // A fraction of a second is dropped, so 946684800.9 is treated as 946684800.
    if (kr_obj_is_float(arg)) {
        arg = kr_obj_new_int_from_float(kr_obj_get_float(arg));
    }
    kr_int_t secs = kr_obj_get_int(arg);
    // 946684800 itself is accepted, and 946684799 raises OverflowError.
    if (secs < TIME_FIRST_TIMESTAMP) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time((kr_timestamp_t)secs, &tm);
    return struct_time_from_tm(&tm);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

// Only the first six items are used, yet all nine must be present; the weekday, the day of the
// year and the daylight-saving flag do not affect the result.
kr_obj_t time_mktime(kr_obj_t t) {
    kr_obj_t *items = struct_time_items(t);
    kr_int_t year = kr_obj_get_int(items[0]);
    // The year is tested before the other items are read, so a year of 1999 raises OverflowError
    // whatever follows it.
    if (year < TIME_FIRST_YEAR) {
        kr_raise_msg_varg(&kr_type_OverflowError, KR_ERROR_TEXT("%q out of range"), KR_QSTR_tm_year);
    }
    kr_int_t fields[5];
    // The offset of 1 skips the year: i = 0 reads the month and i = 4 the seconds.
    for (size_t i = 0; i < 5; i++) {
        fields[i] = kr_obj_get_int(items[i + 1]);
    }
    return kr_obj_new_int_from_uint(
        timeutils_mktime((kr_uint_t)year, fields[0], fields[1], fields[2], fields[3], fields[4]));
}
KR_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

// Gets the broken-down time from the clock hook and turns it back into seconds, so it fails with
// the same error as localtime without an argument.
kr_obj_t time_time(void) {
    kr_obj_t t = rtc_get_time_source_time();
    timeutils_struct_time_t tm;
    struct_time_to_tm(t, &tm);
    return kr_obj_new_int_from_uint(
        timeutils_seconds_since_epoch(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}
KR_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// struct_time is entered by the address of the type object, because struct_time_type is itself a
// pointer variable and not the type.
const kr_rom_map_elem_t time_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_time)},
    {KR_ROM_QSTR(KR_QSTR_monotonic), KR_ROM_PTR(&time_monotonic_obj)},
    {KR_ROM_QSTR(KR_QSTR_sleep), KR_ROM_PTR(&time_sleep_obj)},
    {KR_ROM_QSTR(KR_QSTR_struct_time), KR_ROM_PTR(&struct_time_type_obj)},
    {KR_ROM_QSTR(KR_QSTR_localtime), KR_ROM_PTR(&time_localtime_obj)},
    {KR_ROM_QSTR(KR_QSTR_mktime), KR_ROM_PTR(&time_mktime_obj)},
    {KR_ROM_QSTR(KR_QSTR_time), KR_ROM_PTR(&time_time_obj)},
    {KR_ROM_QSTR(KR_QSTR_monotonic_ns), KR_ROM_PTR(&time_monotonic_ns_obj)},
};
KR_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

}  // namespace

// Other files see the sized named-tuple type as a plain type through this pointer, and the checks
// above compare against it.
const kr_obj_type_t *const struct_time_type = (const kr_obj_type_t *)&struct_time_type_obj;

// Builds the Python tuple from the date and time alone. The weekday and the day of the year are
// worked out anew and written back into the caller's struct, so the caller need not fill them in.
kr_obj_t struct_time_from_tm(timeutils_struct_time_t *tm) {
    kr_timestamp_t secs =
        timeutils_seconds_since_epoch(tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    // A separate struct receives the round trip through seconds, so only the two derived fields
    // are taken over. The ninth item, -1, is Python's value for daylight saving not known.
    timeutils_struct_time_t scratch;
    timeutils_seconds_since_epoch_to_struct_time(secs, &scratch);
    tm->tm_wday = scratch.tm_wday;
    tm->tm_yday = scratch.tm_yday;
    kr_obj_t items[STRUCT_TIME_N_FIELDS] = {
        kr_obj_new_int(tm->tm_year), kr_obj_new_int(tm->tm_mon),  kr_obj_new_int(tm->tm_mday),
        kr_obj_new_int(tm->tm_hour), kr_obj_new_int(tm->tm_min),  kr_obj_new_int(tm->tm_sec),
        kr_obj_new_int(tm->tm_wday), kr_obj_new_int(tm->tm_yday), kr_obj_new_int(-1),
    };
    return namedtuple_make_new(struct_time_type, STRUCT_TIME_N_FIELDS, 0, items);
}

// The reverse direction, which drops the ninth item. The type and length are checked before
// anything is stored, but an item that is not an integer raises midway, with the earlier fields
// already written.
void struct_time_to_tm(kr_obj_t t, timeutils_struct_time_t *tm) {
    kr_obj_t *items = struct_time_items(t);
    tm->tm_year = (uint16_t)kr_obj_get_int(items[0]);
    tm->tm_mon = (uint8_t)kr_obj_get_int(items[1]);
    tm->tm_mday = (uint8_t)kr_obj_get_int(items[2]);
    tm->tm_hour = (uint8_t)kr_obj_get_int(items[3]);
    tm->tm_min = (uint8_t)kr_obj_get_int(items[4]);
    tm->tm_sec = (uint8_t)kr_obj_get_int(items[5]);
    tm->tm_wday = (uint8_t)kr_obj_get_int(items[6]);
    tm->tm_yday = (uint16_t)kr_obj_get_int(items[7]);
}

// The single place where wall-clock time enters the module. It raises without returning a value,
// so code after a call to it does not run.
kr_obj_t rtc_get_time_source_time(void) { kr_raise_RuntimeError(KR_ERROR_TEXT("RTC is not supported on this board")); }

extern const kr_obj_module_t time_module;
constinit const kr_obj_module_t time_module = {{&kr_type_module}, (kr_obj_dict_t *)&time_module_globals};
KR_REGISTER_MODULE(KR_QSTR_time, time_module);
