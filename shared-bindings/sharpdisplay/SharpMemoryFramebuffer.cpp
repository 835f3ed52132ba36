// sharpdisplay.SharpMemoryFramebuffer: the constructor (into the registry's
// display-bus slot), deinit, the read-only buffer and the framebuffer
// protocol record over the implementation.
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"

namespace {

using fb_t = sharpdisplay_framebuffer_obj_t;

// Presents a framebuffer held in a shared display-bus slot both to Python and to the display code.
// Construction checks the pin and the bus, takes a slot, stamps its type and then starts the
// implementation, so the object lives in the slot and is not allocated here. The display code
// works through the protocol record, whose functions cast the object and mostly forward to the
// implementation; colour depth and grayscale are decided here from jdi_display. Python buffer
// requests are answered from the buffer record stored in the object.
fb_t *of(kr_obj_t obj) { return (fb_t *)KR_OBJ_TO_PTR(obj); }

kr_obj_t sharpdisplay_framebuffer_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const kr_obj_t *args) {
    (void)type;
    // The order must match the rows of allowed_args, since the parsed values are picked out of
    // vals by these numbers.
    enum { ARG_spi_bus, ARG_chip_select, ARG_width, ARG_height, ARG_baudrate, ARG_jdi_display };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_spi_bus, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_chip_select, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_baudrate, KR_ARG_INT, {.u_int = 2000000}},
        {KR_QSTR_jdi_display, KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Both hardware arguments are checked before a slot is taken, so a pin or bus that is refused
    // does not use one up.
    const mcu_pin_obj_t *chip_select = validate_obj_is_free_pin(vals[ARG_chip_select].u_obj, KR_QSTR_chip_select);
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(vals[ARG_spi_bus].u_obj, KR_QSTR_spi_bus);
    auto *self = &allocate_display_bus_or_raise()->sharpdisplay;
    // The slot is existing storage, not a fresh object, so its type has to be set by hand. It is
    // set to this type whatever type the call came through, and it comes before the construct
    // call, so the object is already typed if that raises.
    self->base.type = &sharpdisplay_framebuffer_type;
    common_hal_sharpdisplay_framebuffer_construct(self, spi, chip_select, vals[ARG_baudrate].u_int,
                                                  vals[ARG_width].u_int, vals[ARG_height].u_int,
                                                  vals[ARG_jdi_display].u_bool);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t sharpdisplay_framebuffer_deinit_fun(kr_obj_t self_in) {
    common_hal_sharpdisplay_framebuffer_deinit(
        (fb_t *)displayio_native_part(self_in, &sharpdisplay_framebuffer_type));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(sharpdisplay_framebuffer_deinit_obj, sharpdisplay_framebuffer_deinit_fun);

// Readable only: the record's typecode never carries the writable mark.
int sharpdisplay_framebuffer_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    fb_t *self = of(self_in);
    // Bit 0x80 of the typecode is the writable mark. With typecode 'B' (0x42) the bit is clear, so
    // a request that includes writing returns 1, meaning failure, and leaves bufinfo untouched. A
    // request for reading and writing together is refused too, as the test looks only at the write
    // flag.
    if ((flags & KR_BUF_WRITE) != 0 && (self->bufinfo.typecode & 0x80) == 0) {
        return 1;
    }
    *bufinfo = self->bufinfo;
    return 0;
}

// --- framebuffer protocol ----------------------------------------------------------------

void proto_get_bufinfo(kr_obj_t o, kr_buffer_info_t *bufinfo) {
    common_hal_sharpdisplay_framebuffer_get_bufinfo(of(o), bufinfo);
}
void proto_swapbuffers(kr_obj_t o, uint8_t *mask) { common_hal_sharpdisplay_framebuffer_swapbuffers(of(o), mask); }
void proto_deinit(kr_obj_t o) { common_hal_sharpdisplay_framebuffer_deinit(of(o)); }
int proto_get_width(kr_obj_t o) { return common_hal_sharpdisplay_framebuffer_get_width(of(o)); }
int proto_get_height(kr_obj_t o) { return common_hal_sharpdisplay_framebuffer_get_height(of(o)); }
// Four bits per pixel for a JDI panel, otherwise one.
int proto_get_color_depth(kr_obj_t o) { return of(o)->jdi_display ? 4 : 1; }
int proto_get_first_pixel_offset(kr_obj_t o) {
    return common_hal_sharpdisplay_framebuffer_get_first_pixel_offset(of(o));
}
// Must stay the opposite of the test in proto_get_color_depth: one bit per pixel goes with
// grayscale, four bits with colour.
bool proto_get_grayscale(kr_obj_t o) { return !of(o)->jdi_display; }
bool proto_get_pixels_in_byte_share_row(kr_obj_t o) {
    return common_hal_sharpdisplay_framebuffer_get_pixels_in_byte_share_row(of(o));
}
bool proto_get_reverse_pixels_in_byte(kr_obj_t o) {
    return common_hal_sharpdisplay_framebuffer_get_reverse_pixels_in_byte(of(o));
}
int proto_get_row_stride(kr_obj_t o) { return common_hal_sharpdisplay_framebuffer_get_row_stride(of(o)); }

// The entries are positional and must follow the field order of framebuffer_p_t. Several share one
// signature, so swapping width and height, for example, would still compile. A nullptr marks an
// operation this framebuffer does not provide.
const framebuffer_p_t sharpdisplay_framebuffer_proto = {
    KR_QSTR_protocol_framebuffer, proto_get_bufinfo, proto_swapbuffers, proto_deinit, proto_get_width,
    proto_get_height, nullptr, proto_get_color_depth, proto_get_first_pixel_offset, proto_get_grayscale, nullptr,
    proto_get_pixels_in_byte_share_row, proto_get_reverse_pixels_in_byte, nullptr, proto_get_row_stride, nullptr,
    nullptr,
};

// deinit and __del__ share one function object, so a with-finaliser cleanup and an explicit call
// take the same path.
const kr_rom_map_elem_t sharpdisplay_framebuffer_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&sharpdisplay_framebuffer_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&sharpdisplay_framebuffer_deinit_obj)},
};
KR_DEFINE_CONST_DICT(sharpdisplay_framebuffer_locals_dict, sharpdisplay_framebuffer_locals_dict_table);

}  // namespace

// Defined outside the unnamed namespace because the sharpdisplay module table takes its address.
// The buffer slot serves Python buffer requests and the protocol slot serves the display code.
KR_DEFINE_CONST_OBJ_TYPE(sharpdisplay_framebuffer_type, KR_QSTR_SharpMemoryFramebuffer, 0,
                         KR_SLOT(make_new, sharpdisplay_framebuffer_make_new),
                         KR_SLOT(buffer, sharpdisplay_framebuffer_get_buffer),
                         KR_SLOT(protocol, &sharpdisplay_framebuffer_proto),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&sharpdisplay_framebuffer_locals_dict));
