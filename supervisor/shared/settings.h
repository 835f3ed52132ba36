// The settings.toml reader: the value of one top-level key of /settings.toml
// on the drive, raw or typed. The C-typed getters need no collected heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/vstr.h"

typedef enum : uint8_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,       // no drive, or the file cannot be opened
    SETTINGS_ERR_UNICODE = 2,    // a \u or \U escape above 0x10FFFF
    SETTINGS_ERR_LENGTH = 3,     // the value does not fit the buffer
    SETTINGS_ERR_NOT_FOUND = 4,  // no line for the key before the end or the first table
    SETTINGS_ERR_BAD_VALUE = 5,  // malformed, or the wrong kind for the getter
} settings_err_t;

// One scan: appends the value of [key] to [vstr] (quoted values unescaped) and
// sets *[quoted]. A full fixed [vstr] only counts the bytes it cannot hold.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
// Into [value] of [value_len] bytes, NUL-terminated; SETTINGS_ERR_LENGTH when
// the value and its NUL do not fit.
settings_err_t settings_get_buf_terminated(const char *key, char *value, size_t value_len, bool *quoted);

// Typed getters: write *[value] only on SETTINGS_OK; print malformed values
// on the console.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len);  // quoted only
settings_err_t settings_get_int(const char *key, kr_int_t *value);
settings_err_t settings_get_bool(const char *key, bool *value);
settings_err_t settings_get_float(const char *key, kr_float_t *value);
// Prints the report of a value of [key] the getters could not use.
void settings_report_invalid(const char *key);
// The value as written (quoted values unescaped); prints nothing.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// A str, bool, int or float object; prints nothing.
settings_err_t settings_get_obj(const char *key, kr_obj_t *value);
