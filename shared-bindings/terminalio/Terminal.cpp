// terminalio.Terminal: a write-only text stream over a scroll-area TileGrid and
// an optional status-bar TileGrid, drawing with a built-in or on-disk font.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/Terminal.h"

namespace {

// Connects the Python class Terminal to the shared terminal code, which does the drawing and keeps
// the cursor. The constructor checks the grids, the font and the sizes before it allocates, then
// hands them over. Output does not go through a method of its own: the generic stream write finds
// the protocol table in the type and calls the write function there. The poll request and the two
// read-only cursor properties query the same object.
bool is_terminal_font(kr_obj_t font) {
    return kr_obj_is_type(font, &fontio_builtinfont_type) || kr_obj_is_type(font, &lvfontio_ondiskfont_type);
}

kr_obj_t terminalio_terminal_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // The order of these names must match the rows of the table below, since they index the parsed
    // values.
    enum { ARG_scroll_area, ARG_font, ARG_status_bar };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_scroll_area, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_font, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_status_bar, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    auto *scroll_area = (displayio_tilegrid_t *)KR_OBJ_TO_PTR(
        kr_arg_validate_type(v[ARG_scroll_area].u_obj, &displayio_tilegrid_type, KR_QSTR_scroll_area));
    displayio_tilegrid_t *status_bar = nullptr;
    // None, the default, leaves the pointer null, which is how the construct call learns that
    // there is no status bar.
    if (v[ARG_status_bar].u_obj != kr_const_none) {
        status_bar = (displayio_tilegrid_t *)KR_OBJ_TO_PTR(
            kr_arg_validate_type(v[ARG_status_bar].u_obj, &displayio_tilegrid_type, KR_QSTR_status_bar));
    }
    kr_obj_t font = v[ARG_font].u_obj;
    if (!is_terminal_font(font)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported %q type"), KR_QSTR_font);
    }
    // One tile is not enough for the scroll area: 1 x 1 raises, while 2 x 1 passes. The cast makes
    // the multiplication run in kr_int_t, the type that the check takes.
    kr_arg_validate_int_min((kr_int_t)scroll_area->width_in_tiles * scroll_area->height_in_tiles, 2,
                            KR_QSTR_scroll_area_area);
    if (status_bar != nullptr) {
        // The cursor arithmetic divides by the bar's sizes: a bar needs a cell.
        kr_arg_validate_int_min((kr_int_t)status_bar->width_in_tiles * status_bar->height_in_tiles, 1,
                                KR_QSTR_status_bar_area);
    }
    // Allocation comes after the last check, so rejected arguments leave no half-built terminal
    // behind.
    auto *self = (terminalio_terminal_obj_t *)kr_obj_malloc_helper(sizeof(terminalio_terminal_obj_t), type);
    common_hal_terminalio_terminal_construct(self, scroll_area, font, status_bar);
    return KR_OBJ_FROM_PTR(self);
}

// Adapts the stream protocol to the shared code: the buffer is taken as raw bytes, and errcode is
// passed down so that the shared code can report a failure through it.
kr_uint_t terminalio_terminal_write(kr_obj_t self_in, const void *buf_in, kr_uint_t size, int *errcode) {
    auto *self = (terminalio_terminal_obj_t *)KR_OBJ_TO_PTR(self_in);
    return (kr_uint_t)common_hal_terminalio_terminal_write(self, (const uint8_t *)buf_in, size, errcode);
}

// Answers polling and no other request. Only the write bit can be reported: a poll for reading and
// writing gets at most KR_STREAM_POLL_WR back, and 0 while the terminal is not ready.
kr_uint_t terminalio_terminal_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    auto *self = (terminalio_terminal_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (request == KR_STREAM_POLL) {
        kr_uint_t ret = 0;
        if ((arg & KR_STREAM_POLL_WR) && common_hal_terminalio_terminal_ready_to_tx(self)) {
            ret |= KR_STREAM_POLL_WR;
        }
        return ret;
    }
    *errcode = 22;  // EINVAL
    // The caller finds the reason in errcode, which is therefore set before this return.
    return KR_STREAM_ERROR;
}

// Reads the position from the shared terminal on each access; with no setter in the property, a
// program moves the cursor only by what it writes.
kr_obj_t terminalio_terminal_obj_get_cursor_x(kr_obj_t self_in) {
    auto *self = (terminalio_terminal_obj_t *)KR_OBJ_TO_PTR(self_in);
    return KR_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_x(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(terminalio_terminal_get_cursor_x_obj, terminalio_terminal_obj_get_cursor_x);
KR_DEFINE_CONST_PROP_GET(terminalio_terminal_cursor_x_obj, terminalio_terminal_get_cursor_x_obj);

kr_obj_t terminalio_terminal_obj_get_cursor_y(kr_obj_t self_in) {
    auto *self = (terminalio_terminal_obj_t *)KR_OBJ_TO_PTR(self_in);
    return KR_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_y(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(terminalio_terminal_get_cursor_y_obj, terminalio_terminal_obj_get_cursor_y);
KR_DEFINE_CONST_PROP_GET(terminalio_terminal_cursor_y_obj, terminalio_terminal_get_cursor_y_obj);

// write is the generic stream function, so it works only as long as the type below carries the
// protocol slot.
const kr_rom_map_elem_t terminalio_terminal_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&kr_stream_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_cursor_x), KR_ROM_PTR(&terminalio_terminal_cursor_x_obj)},
    {KR_ROM_QSTR(KR_QSTR_cursor_y), KR_ROM_PTR(&terminalio_terminal_cursor_y_obj)},
};
KR_DEFINE_CONST_DICT(terminalio_terminal_locals_dict, terminalio_terminal_locals_dict_table);

// The entries are positional, so their order must follow the struct. The null before the write
// function is the place of the read function, which this stream lacks.
const kr_stream_p_t terminalio_terminal_stream_p = {0, nullptr, terminalio_terminal_write, terminalio_terminal_ioctl,
                                                    true, false, false, false};

}  // namespace

// The protocol slot is what makes the object a stream; the dictionary supplies just the names.
KR_DEFINE_CONST_OBJ_TYPE(terminalio_terminal_type, KR_QSTR_Terminal, KR_TF_ITER_NEXT | KR_TF_ACCESSORS,
                         KR_SLOT(make_new, terminalio_terminal_make_new),
                         KR_SLOT_ITERNEXT(kr_stream_unbuffered_iter),
                         KR_SLOT(protocol, &terminalio_terminal_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&terminalio_terminal_locals_dict));
