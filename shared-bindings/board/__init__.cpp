// The board module: __name__ and board_id, from the board description.
#include "shared-bindings/board/__init__.h"

#include "genhdr/pins.generated.h"
#include "py/objmodule.h"

namespace {

const kr_rom_map_elem_t board_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_board)},
    {KR_ROM_QSTR(KR_QSTR_board_id), KR_ROM_QSTR(FL_BOARD_ID_QSTR)},
};

}  // namespace

KR_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

extern const kr_obj_module_t board_module;
constinit const kr_obj_module_t board_module = {{&kr_type_module}, (kr_obj_dict_t *)&board_module_globals};
KR_REGISTER_MODULE(KR_QSTR_board, board_module);

void reset_board_buses() {}
