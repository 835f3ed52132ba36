// String buffers: the growable byte string that text is built in before it
// becomes a str/bytes object or is written somewhere, and the fixed variant
// over a caller's array that never grows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

struct kr_print_t;

// [len] <= [alloc]; [buf] is NUL-terminated only right after
// vstr_null_terminated_str. A growable buffer's block is a no-pointer heap
// block owned by the record until it is cleared, freed or handed to a str/bytes
// constructor (which leaves buf null and alloc 0). A fixed buffer lies over
// the caller's array of [alloc] bytes and is never resized or freed.
struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

// Growth rule: a need of n bytes gives a capacity of n rounded down to a
// multiple of 8, plus this; or, when larger (a capacity past 48 bytes), the
// old capacity and half of it, rounded down to a multiple of 8, if the heap
// has it.
constexpr size_t VSTR_GROW_SLACK = 24;

// --- initialisation and release ---------------------------------------------------------
// Growable and empty, with a new block of [alloc] bytes (0 taken as 1).
void vstr_init(vstr_t *vstr, size_t alloc);
// Growable with a block of [len] + 1 bytes, length already [len] (contents for
// the caller to fill). A [len] of 0xffffffff or more raises MemoryError first.
void vstr_init_len(vstr_t *vstr, size_t len);
// Fixed over the caller's array [buf] of [alloc] bytes, length 0.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// vstr_init, and fills [print] so that everything printed to it is appended.
void vstr_init_print(vstr_t *vstr, size_t alloc, kr_print_t *print);
// Frees the block (not a fixed array) and sets buf to null; harmless twice.
// The record must be initialised again before any other use.
void vstr_clear(vstr_t *vstr);
// A record in the heap (scanned, so the collector sees its block), initialised.
vstr_t *vstr_new(size_t alloc);
// Null does nothing; frees the block (unless fixed) and the record. Only for
// records made by vstr_new.
void vstr_free(vstr_t *vstr);

// --- access and length -------------------------------------------------------------------
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
// Writes a NUL after the text (growing a full buffer by exactly one byte) and
// returns buf; the length is unchanged. A full fixed buffer raises RuntimeError.
char *vstr_null_terminated_str(vstr_t *vstr);

// --- growing and appending -----------------------------------------------------------------
// Every operation that needs more than a fixed buffer's capacity raises
// RuntimeError (no arguments) before changing anything; a growable buffer that
// the heap cannot extend raises MemoryError, its fields unchanged. Growth may
// move the block, so [str] arguments must not point into the same buffer.

// Makes the capacity at least len + [size] by the growth rule.
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Grows the capacity by exactly [size] (a fixed buffer raises even for 0);
// returns the first new byte. The length is unchanged.
char *vstr_extend(vstr_t *vstr, size_t size);
// Reserves [len] more bytes at the end and counts them in the length; returns
// them (contents not set).
char *vstr_add_len(vstr_t *vstr, size_t len);
void vstr_add_byte(vstr_t *vstr, uint8_t b);
// Appends code point [c] (below 0x110000) as UTF-8; surrogates encode as any
// three-byte value.
void vstr_add_char(vstr_t *vstr, unichar c);
// Appends a NUL-terminated string without its NUL.
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);

// --- inserting and cutting (byte positions) ------------------------------------------------
// Opens [byte_len] bytes at [byte_pos] (a position past the end is the end);
// returns them (contents not set).
char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
// Inserts the low 8 bits of [chr] as one byte; no UTF-8 encoding.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
void vstr_ins_strn(vstr_t *vstr, size_t byte_pos, const char *str, size_t len);
// Drops the last [len] bytes (all of them when [len] exceeds the length).
void vstr_cut_tail_bytes(vstr_t *vstr, size_t len);
// Removes [bytes_to_cut] bytes at [byte_pos]; a position at or past the end
// changes nothing, and a cut reaching the end truncates at [byte_pos].
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
