// _gfxtest.MemoryFramebuffer: a framebuffer in memory that answers the
// framebuffer protocol and records every swapbuffers mask, so the framebuffer
// display's refresh passes can be checked byte for byte. A guard region after
// the reported buffer shows any write past its end. Test infrastructure:
// pyrun only.
#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "tests/gfxtest/gfxtest.h"

namespace {

// Bytes after the reported buffer, filled with GUARD_BYTE.
constexpr uint32_t GUARD_BYTES = 64;
// Differs from the zeros the buffer starts with, so a stray zero written past the end shows up as
// well.
constexpr uint8_t GUARD_BYTE = 0xA5;

// The storage is len reported bytes followed by guard bytes up to capacity. Capacity is fixed at
// construction and len can only go down, through shrink, so at least GUARD_BYTES of guard remain.
struct gfxtest_memfb_t {
    kr_obj_base_t base;
    uint8_t *buffer;  // capacity bytes, unscanned
    uint32_t capacity;
    uint32_t len;  // what get_bufinfo reports
    kr_obj_t masks;  // list of bytes, one per swapbuffers
    // Only width and height are range-checked by the constructor. The others reach the display as
    // the test gave them.
    kr_int_t width, height, depth, bytes_per_cell, first_pixel_offset, row_stride, fps;
    bool grayscale, share_row, reverse_pixels_in_byte, reverse_pixels_in_word;
    bool no_buffer;  // get_bufinfo reports a null buffer
    kr_float_t brightness;
    uint32_t deinits;
};

// A plain cast with no type check. It still works on an object that deinit has retyped, since the
// fields stay in place.
gfxtest_memfb_t *fb(kr_obj_t o) { return (gfxtest_memfb_t *)KR_OBJ_TO_PTR(o); }

// Must run again whenever len changes, because the guard starts at len. It also wipes the trace of
// any earlier stray write there.
void fill_guard(gfxtest_memfb_t *self) { std::memset(self->buffer + self->len, GUARD_BYTE, self->capacity - self->len); }

// --- protocol ---------------------------------------------------------------------------

void get_bufinfo(kr_obj_t o, kr_buffer_info_t *info) {
    gfxtest_memfb_t *self = fb(o);
    // With no_buffer set, the length is still reported, so the display sees a null pointer beside
    // its usual size.
    info->buf = self->no_buffer ? nullptr : self->buffer;
    info->len = self->len;
    info->typecode = 'B';
}

// The mask holds one bit per row, rounded up to whole bytes: a height of 20 gives (20 + 7) / 8 = 3
// bytes. No pixels move; the call is only recorded.
void swapbuffers(kr_obj_t o, uint8_t *mask) {
    gfxtest_memfb_t *self = fb(o);
    kr_obj_list_append(self->masks, kr_obj_new_bytes(mask, (size_t)(self->height + 7) / 8));
}

// Changing the type to NoneType makes Python treat the object as None from here on, so its methods
// and attributes can no longer be looked up. The buffer is neither freed nor cleared.
void deinit(kr_obj_t o) {
    gfxtest_memfb_t *self = fb(o);
    self->deinits++;
    self->base.type = &kr_type_NoneType;
}

int get_width(kr_obj_t o) { return (int)fb(o)->width; }
int get_height(kr_obj_t o) { return (int)fb(o)->height; }
int get_bytes_per_cell(kr_obj_t o) { return (int)fb(o)->bytes_per_cell; }
int get_color_depth(kr_obj_t o) { return (int)fb(o)->depth; }
int get_first_pixel_offset(kr_obj_t o) { return (int)fb(o)->first_pixel_offset; }
bool get_grayscale(kr_obj_t o) { return fb(o)->grayscale; }
int get_native_frames_per_second(kr_obj_t o) { return (int)fb(o)->fps; }
bool get_pixels_in_byte_share_row(kr_obj_t o) { return fb(o)->share_row; }
bool get_reverse_pixels_in_byte(kr_obj_t o) { return fb(o)->reverse_pixels_in_byte; }
bool get_reverse_pixels_in_word(kr_obj_t o) { return fb(o)->reverse_pixels_in_word; }
// Returns the constructor's argument unchanged: a stride of 0 stays 0 here, although the buffer
// was sized with the computed stride.
int get_row_stride(kr_obj_t o) { return (int)fb(o)->row_stride; }
kr_float_t get_brightness(kr_obj_t o) { return fb(o)->brightness; }
// Stores the value without clamping it, so a test can read back through the attribute exactly what
// the display asked for.
bool set_brightness(kr_obj_t o, kr_float_t b) {
    fb(o)->brightness = b;
    return true;
}

// Every slot filled.
const framebuffer_p_t full_protocol = {
    KR_QSTR_protocol_framebuffer, get_bufinfo, swapbuffers, deinit, get_width, get_height,
    get_bytes_per_cell, get_color_depth, get_first_pixel_offset, get_grayscale, get_native_frames_per_second,
    get_pixels_in_byte_share_row, get_reverse_pixels_in_byte, get_reverse_pixels_in_word, get_row_stride,
    get_brightness, set_brightness,
};
// Only the five required slots: the display's defaults apply.
const framebuffer_p_t minimal_protocol = {
    KR_QSTR_protocol_framebuffer, get_bufinfo, swapbuffers, deinit, get_width, get_height,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// --- Python face --------------------------------------------------------------------------

// MemoryFramebuffer(width, height, depth=16, *, bytes_per_cell=2, first_pixel_offset=0,
// row_stride=0, grayscale=False, pixels_in_byte_share_row=False,
// reverse_pixels_in_byte=False, reverse_pixels_in_word=False,
// native_frames_per_second=60, length=None): the buffer is `length` bytes, by
// default offset + stride x height (stride 0: width x depth / 8, rounded up).
kr_obj_t memfb_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // The order must match the rows of the table below, since these names index the parsed values.
    enum { A_w, A_h, A_depth, A_bpc, A_offset, A_stride, A_grey, A_share, A_revpix, A_revword, A_fps, A_len };
    static const kr_arg_t allowed[] = {
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_depth, KR_ARG_INT, {.u_int = 16}},
        {KR_QSTR_bytes_per_cell, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 2}},
        {KR_QSTR_first_pixel_offset, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_row_stride, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_grayscale, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_pixels_in_byte_share_row, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_reverse_pixels_in_byte, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_reverse_pixels_in_word, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_native_frames_per_second, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 60}},
        {KR_QSTR_length, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed), allowed, v);
    // Both Python types share this constructor. The type passed in is stored in the object and so
    // decides which protocol table the display finds.
    auto *self = kr_obj_malloc(gfxtest_memfb_t, type);
    self->width = kr_arg_validate_int_range(v[A_w].u_int, 1, 2048, KR_QSTR_width);
    self->height = kr_arg_validate_int_range(v[A_h].u_int, 1, 2048, KR_QSTR_height);
    self->depth = v[A_depth].u_int;
    self->bytes_per_cell = v[A_bpc].u_int;
    self->first_pixel_offset = v[A_offset].u_int;
    self->row_stride = v[A_stride].u_int;
    self->grayscale = v[A_grey].u_bool;
    self->share_row = v[A_share].u_bool;
    self->reverse_pixels_in_byte = v[A_revpix].u_bool;
    self->reverse_pixels_in_word = v[A_revword].u_bool;
    self->fps = v[A_fps].u_int;
    // Rounds a row up to whole bytes: 10 pixels at depth 1 take (10 + 7) / 8 = 2 bytes.
    kr_int_t stride = self->row_stride != 0 ? self->row_stride : (self->width * self->depth + 7) / 8;
    // A 10 by 4 buffer at depth 1 with offset 3 needs 3 + 2 * 4 = 11 bytes. An explicit length
    // replaces this sum, so a test can make the buffer shorter than its geometry needs.
    kr_int_t len = v[A_len].u_obj == kr_const_none ? self->first_pixel_offset + stride * self->height
                                                   : kr_obj_get_int(v[A_len].u_obj);
    // Checked before the allocation, so a negative or huge size raises first. At 2048 by 2048 and
    // depth 16 the default would be 8388608 bytes, over the limit of 4194304.
    self->len = (uint32_t)kr_arg_validate_int_range(len, 0, 1 << 22, KR_QSTR_length);
    self->capacity = self->len + GUARD_BYTES;
    self->buffer = (uint8_t *)m_malloc_without_collect(self->capacity);
    // Zeroes the reported part only; fill_guard then sets the rest, so every byte of the
    // allocation has a known value.
    std::memset(self->buffer, 0, self->len);
    fill_guard(self);
    self->masks = kr_obj_new_list(0, nullptr);
    self->brightness = 1.0f;
    return KR_OBJ_FROM_PTR(self);
}

// Returns the reported bytes only. The guard is left out, and after a shrink the result is
// shorter.
kr_obj_t memfb_frame(kr_obj_t self_in) {
    gfxtest_memfb_t *self = fb(self_in);
    return kr_obj_new_bytes(self->buffer, self->len);
}
KR_DEFINE_CONST_FUN_OBJ_1(memfb_frame_obj, memfb_frame);

// guard_ok(): no byte past the reported buffer was written.
kr_obj_t memfb_guard_ok(kr_obj_t self_in) {
    gfxtest_memfb_t *self = fb(self_in);
    // Starts at the current len. With 11 reported bytes and a capacity of 75 it checks bytes 11 to
    // 74; after shrink(5) it checks 5 to 74.
    for (uint32_t i = self->len; i < self->capacity; i++) {
        if (self->buffer[i] != GUARD_BYTE) {
            return kr_const_false;
        }
    }
    return kr_const_true;
}
KR_DEFINE_CONST_FUN_OBJ_1(memfb_guard_ok_obj, memfb_guard_ok);

// shrink(n): from now on the buffer is reported n bytes long (n at most the
// current length); the bytes after it become guard.
kr_obj_t memfb_shrink(kr_obj_t self_in, kr_obj_t n) {
    gfxtest_memfb_t *self = fb(self_in);
    // The upper bound is the present length, so a shrunken buffer cannot grow back. The allocation
    // itself keeps its size.
    self->len = (uint32_t)kr_arg_validate_int_range(kr_obj_get_int(n), 0, (kr_int_t)self->len, KR_QSTR_length);
    // Overwrites the pixels that were in the cut-off part, so call guard_ok first if earlier
    // writes matter.
    fill_guard(self);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(memfb_shrink_obj, memfb_shrink);

// clear(): the buffer to zero and the recorded masks dropped.
kr_obj_t memfb_clear(kr_obj_t self_in) {
    gfxtest_memfb_t *self = fb(self_in);
    // Leaves the guard alone, so a stray write made before the clear can still be found by
    // guard_ok.
    std::memset(self->buffer, 0, self->len);
    // A new list replaces the old one, so a list that a test fetched earlier keeps its entries.
    self->masks = kr_obj_new_list(0, nullptr);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(memfb_clear_obj, memfb_clear);

// Goes through the protocol's own deinit, so a call from Python is counted like one from the
// display.
kr_obj_t memfb_deinit(kr_obj_t self_in) {
    deinit(self_in);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(memfb_deinit_obj, memfb_deinit);

// masks, deinits, brightness and no_buffer as attributes; no_buffer writable.
void memfb_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    gfxtest_memfb_t *self = fb(self_in);
    // A non-null dest[0] means a store or a delete, and a null dest[1] then marks the delete.
    // Clearing dest[0] reports success; for any other name, or a delete, it is left set and the
    // runtime raises.
    if (dest[0] != KR_OBJ_NULL) {
        if (attr == KR_QSTR_no_buffer && dest[1] != KR_OBJ_NULL) {
            self->no_buffer = kr_obj_is_true(dest[1]);
            dest[0] = KR_OBJ_NULL;
        }
        return;
    }
    if (attr == KR_QSTR_masks) {
        // Hands out the live list, so later swapbuffers calls add to it until clear() puts a new
        // one in place.
        dest[0] = self->masks;
    } else if (attr == KR_QSTR_deinits) {
        dest[0] = KR_OBJ_NEW_SMALL_INT(self->deinits);
    } else if (attr == KR_QSTR_brightness) {
        dest[0] = kr_obj_new_float(self->brightness);
    } else if (attr == KR_QSTR_no_buffer) {
        dest[0] = kr_obj_new_bool(self->no_buffer);
    } else {
        // Sends the lookup on to the locals table; without this the methods, such as frame, would
        // not be found.
        dest[1] = KR_OBJ_MARKER;
    }
}

const kr_rom_map_elem_t memfb_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_frame), KR_ROM_PTR(&memfb_frame_obj)},
    {KR_ROM_QSTR(KR_QSTR_guard_ok), KR_ROM_PTR(&memfb_guard_ok_obj)},
    {KR_ROM_QSTR(KR_QSTR_shrink), KR_ROM_PTR(&memfb_shrink_obj)},
    {KR_ROM_QSTR(KR_QSTR_clear), KR_ROM_PTR(&memfb_clear_obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&memfb_deinit_obj)},
};
KR_DEFINE_CONST_DICT(memfb_locals_dict, memfb_locals_table);

}  // namespace

// The protocol slot is what sets this type apart from the minimal one below; constructor,
// attributes and methods are common to both, so a change to them affects both.
KR_DEFINE_CONST_OBJ_TYPE(gfxtest_memfb_type, KR_QSTR_MemoryFramebuffer, 0, KR_SLOT(make_new, memfb_make_new),
                         KR_SLOT(attr, memfb_attr), KR_SLOT(protocol, &full_protocol),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&memfb_locals_dict));
// The same framebuffer offering only the protocol's required slots.
KR_DEFINE_CONST_OBJ_TYPE(gfxtest_minimal_memfb_type, KR_QSTR_MinimalFramebuffer, 0,
                         KR_SLOT(make_new, memfb_make_new), KR_SLOT(attr, memfb_attr),
                         KR_SLOT(protocol, &minimal_protocol),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&memfb_locals_dict));
