// sdcardio.SDCard: a card on a busio.SPI bus as a device of 512-byte blocks,
// and the native control entry the filesystem layer uses.
#include "shared-module/sdcardio/SDCard.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/util.h"

namespace {

// Gives Python code block reads, block writes, sync and a block count on a card reached over SPI,
// and gives native code part of the same device through numbered commands. The constructor checks
// its bus argument, allocates the object and hands it to the common_hal layer, which does the card
// work. The Python methods that use the card run the deinit check first. Transfers and sync then
// turn a negative result into an OSError, while the native entry answers with a bool and an output
// value.
sdcardio_sdcard_obj_t *card_of(kr_obj_t self_in) { return (sdcardio_sdcard_obj_t *)KR_OBJ_TO_PTR(self_in); }

void check_for_deinit(sdcardio_sdcard_obj_t *self) { common_hal_sdcardio_check_for_deinit(self); }

kr_obj_t sdcardio_sdcard_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    // The order of these names must match the rows of allowed_args, because parsing fills args by
    // row number. ARG_COUNT sizes both arrays.
    enum { ARG_spi, ARG_cs, ARG_baudrate, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_spi, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_cs, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_baudrate, KR_ARG_INT, {.u_int = 8000000}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // The bus is checked before the allocation, so a wrong argument raises while there is still no
    // object with a finaliser for the collector to deal with.
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(args[ARG_spi].u_obj, KR_QSTR_spi);
    sdcardio_sdcard_obj_t *self = kr_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, type);
    common_hal_sdcardio_sdcard_construct(self, spi, args[ARG_cs].u_obj, args[ARG_baudrate].u_int);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t sdcardio_sdcard_count(kr_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = card_of(self_in);
    check_for_deinit(self);
    // The count goes through the unsigned long long constructor, so a value too large for a small
    // int still reaches Python intact.
    return kr_obj_new_int_from_ull(common_hal_sdcardio_sdcard_get_blockcount(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

kr_obj_t sdcardio_sdcard_deinit(kr_obj_t self_in) {
    // No deinit check here: the same function object also serves as __del__, so it can run again
    // on a card that was already closed by hand.
    common_hal_sdcardio_sdcard_deinit(card_of(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

// readblocks and writeblocks: the buffer taken for writing or reading, a
// negative result raised as OSError.
kr_obj_t transfer_blocks(kr_obj_t self_in, kr_obj_t start_block_in, kr_obj_t buf_in, bool write) {
    sdcardio_sdcard_obj_t *self = card_of(self_in);
    check_for_deinit(self);
    uint32_t start_block = (uint32_t)kr_obj_get_int(start_block_in);
    kr_buffer_info_t bufinfo;
    // The flag names what happens to the buffer, not to the card. Writing blocks only reads the
    // buffer, so a read-only object such as bytes will do, while reading blocks needs a writable
    // one.
    kr_get_buffer_raise(buf_in, &bufinfo, write ? KR_BUF_READ : KR_BUF_WRITE);
    int r = write ? common_hal_sdcardio_sdcard_writeblocks(self, start_block, &bufinfo)
                  : common_hal_sdcardio_sdcard_readblocks(self, start_block, &bufinfo);
    // Failures arrive as negated error numbers: a result of -5 is raised as OSError(5).
    if (r < 0) {
        kr_raise_OSError(-r);
    }
    return kr_const_none;
}

kr_obj_t _sdcardio_sdcard_readblocks(kr_obj_t self_in, kr_obj_t start_block_in, kr_obj_t buf_in) {
    return transfer_blocks(self_in, start_block_in, buf_in, false);
}
KR_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, _sdcardio_sdcard_readblocks);

kr_obj_t sdcardio_sdcard_sync(kr_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = card_of(self_in);
    check_for_deinit(self);
    int r = common_hal_sdcardio_sdcard_sync(self);
    if (r < 0) {
        kr_raise_OSError(-r);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync);

kr_obj_t _sdcardio_sdcard_writeblocks(kr_obj_t self_in, kr_obj_t start_block_in, kr_obj_t buf_in) {
    return transfer_blocks(self_in, start_block_in, buf_in, true);
}
KR_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, _sdcardio_sdcard_writeblocks);

const kr_rom_map_elem_t sdcardio_sdcard_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_count), KR_ROM_PTR(&sdcardio_sdcard_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_readblocks), KR_ROM_PTR(&sdcardio_sdcard_readblocks_obj)},
    {KR_ROM_QSTR(KR_QSTR_sync), KR_ROM_PTR(&sdcardio_sdcard_sync_obj)},
    {KR_ROM_QSTR(KR_QSTR_writeblocks), KR_ROM_PTR(&sdcardio_sdcard_writeblocks_obj)},
};
KR_DEFINE_CONST_DICT(sdcardio_sdcard_locals_dict, sdcardio_sdcard_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(sdcardio_SDCard_type, KR_QSTR_SDCard, 0, KR_SLOT(make_new, sdcardio_sdcard_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&sdcardio_sdcard_locals_dict));

bool sdcardio_sdcard_ioctl(kr_obj_t self_in, size_t cmd, size_t arg, kr_int_t *out_value) {
    (void)arg;
    sdcardio_sdcard_obj_t *self = card_of(self_in);
    *out_value = 0;
    // Answers through out_value, already zeroed above, and the return value. Command 5 gives 512
    // and true; an unknown command gives 0 and false.
    switch (cmd) {
        case 2:  // deinitialise: the card and its pin stay claimed
        case 3:  // sync
            // Both commands only flush. A failed sync gives the same false as an unknown command,
            // and its error number is dropped.
            return common_hal_sdcardio_sdcard_sync(self) == 0;
        case 4:
            *out_value = (kr_int_t)common_hal_sdcardio_sdcard_get_blockcount(self);
            return true;
        case 5:
            *out_value = 512;
            return true;
        default:
            return false;
    }
}
