// board.SPI(): the default SPI bus over the declared controller.
#include "shared-bindings/board/SPI.h"

#include "py/runtime.h"
#include "rtos/bus.h"
#include "shared-module/busio/SPI.h"

namespace {

busio_spi_obj_t board_spi_bus;

kr_obj_t board_spi() {
    if (board_spi_bus.base.type == nullptr) {
        const rtos_bus *bus = rtos_bus_find("spi0");
        if (bus == nullptr) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("No default %q bus"), KR_QSTR_SPI);
        }
        common_hal_busio_spi_construct_from_device(&board_spi_bus, bus->dev);
        board_spi_bus.base.type = &busio_spi_type;
    }
    return KR_OBJ_FROM_PTR(&board_spi_bus);
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_0(board_spi_obj_fun, board_spi);

void board_spi_reset() {
    if (board_spi_bus.base.type != nullptr) {
        // Awaitables queued by the program are gone with its heap.
        ferrolode_async_lock_init(&board_spi_bus.async_spi.lock);
    }
}
