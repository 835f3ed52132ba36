// The board module: __name__ and board_id, from the board description, and,
// when the hardware file declares buses, the board's default buses: I2C(),
// SPI() and UART() give one static bus object each over the declared device
// (ValueError when that bus is not declared), built at the first call and
// kept for the life of the process. The table is picked at start-up
// (board_pick_globals) from two constant ones.
#include "shared-bindings/board/__init__.h"

#include "genhdr/pins.generated.h"
#include "ports/zephyr-fl/common-hal/busio/I2C.h"
#include "ports/zephyr-fl/common-hal/busio/UART.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "rtos/bus.h"
#include "shared-bindings/board/SPI.h"

namespace {

// --- default buses --------------------------------------------------------------------------

busio_i2c_obj_t board_i2c_obj;

// The declared device named [name]; ValueError "No default %q bus" when the
// hardware file declares no such bus.
const device *default_device(const char *name, qstr kind) {
    const rtos_bus *bus = rtos_bus_find(name);
    if (bus == nullptr) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("No default %q bus"), kind);
    }
    return bus->dev;
}

kr_obj_t board_i2c() {
    if (board_i2c_obj.base.type == nullptr) {
        common_hal_busio_i2c_construct_from_device(&board_i2c_obj, default_device("i2c0", KR_QSTR_I2C));
    }
    return KR_OBJ_FROM_PTR(&board_i2c_obj);
}
KR_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj_fun, board_i2c);

// The UART class's defaults: a 64-byte queue, 9600 baud, a 1 s time-out, no
// interrupt character.
constexpr uint16_t BOARD_UART_QUEUE = 64;
constexpr uint32_t BOARD_UART_BAUDRATE = 9600;
busio_uart_obj_t board_uart_obj;
uint8_t board_uart_queue[BOARD_UART_QUEUE];

kr_obj_t board_uart() {
    if (board_uart_obj.base.type == nullptr) {
        const device *dev = default_device("uart1", KR_QSTR_UART);
        common_hal_busio_uart_construct_from_device(&board_uart_obj, dev, BOARD_UART_QUEUE, board_uart_queue, false);
        common_hal_busio_uart_set_baudrate(&board_uart_obj, BOARD_UART_BAUDRATE);
        common_hal_busio_uart_set_timeout(&board_uart_obj, 1.0f);
    }
    return KR_OBJ_FROM_PTR(&board_uart_obj);
}
KR_DEFINE_CONST_FUN_OBJ_0(board_uart_obj_fun, board_uart);

// --- the two tables ---------------------------------------------------------------------------

const kr_rom_map_elem_t board_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_board)},
    {KR_ROM_QSTR(KR_QSTR_board_id), KR_ROM_QSTR(FL_BOARD_ID_QSTR)},
};

const kr_rom_map_elem_t board_module_globals_with_buses_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_board)},
    {KR_ROM_QSTR(KR_QSTR_I2C), KR_ROM_PTR(&board_i2c_obj_fun)},
    {KR_ROM_QSTR(KR_QSTR_SPI), KR_ROM_PTR(&board_spi_obj_fun)},
    {KR_ROM_QSTR(KR_QSTR_UART), KR_ROM_PTR(&board_uart_obj_fun)},
    {KR_ROM_QSTR(KR_QSTR_board_id), KR_ROM_QSTR(FL_BOARD_ID_QSTR)},
};

KR_DEFINE_CONST_DICT(board_globals_bare, board_module_globals_table);
KR_DEFINE_CONST_DICT(board_globals_with_buses, board_module_globals_with_buses_table);

}  // namespace

// Starts as the table without buses (spelled out: a copy of a const dict is
// not a constant initializer for every compiler).
constinit kr_obj_dict_t board_module_globals = {{&kr_type_dict},
    {1, 1, 1, 0, (uint32_t)KR_ARRAY_SIZE(board_module_globals_table), (uint32_t)KR_ARRAY_SIZE(board_module_globals_table),
     (kr_map_elem_t *)(board_module_globals_table)}};

void board_pick_globals() {
    board_module_globals = rtos_buses_declared() ? board_globals_with_buses : board_globals_bare;
}

extern const kr_obj_module_t board_module;
constinit const kr_obj_module_t board_module = {{&kr_type_module}, &board_module_globals};
KR_REGISTER_MODULE(KR_QSTR_board, board_module);

void reset_board_buses() {
    board_spi_reset();
    if (board_i2c_obj.base.type != nullptr && common_hal_busio_i2c_has_lock(&board_i2c_obj)) {
        // Every level the program took.
        k_mutex_init(&board_i2c_obj.mutex);
        board_i2c_obj.has_lock = false;
    }
    if (board_uart_obj.base.type != nullptr) {
        common_hal_busio_uart_clear_rx_buffer(&board_uart_obj);
    }
}
