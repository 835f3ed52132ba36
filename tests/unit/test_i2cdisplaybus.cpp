// The end-of-run move of a program's I2C bus object into the display-bus
// slot: the copy's lock starts fresh and free (the program's hold ended with
// its run), the program's object reads as deinitialised while the copy keeps
// the device, and a bus outside the collected heap or already in the slot
// stays where it is. A Python send on a bus that is gone raises the
// deinitialised error instead of waiting for ever.
#include <gtest/gtest.h>

#include <cstring>

#include "heap_fixture.h"
#include "py/misc.h"
#include "py/objtype.h"
#include "rtos/device.h"
#include "rtos/hardware.h"
#include "rtos/i2c.h"
#include "rtos/kernel.h"
#include "shared-module/displayio/__init__.h"

namespace {

class I2cDisplayBusMove : public HeapTest<64 * 1024> {
protected:
    i2cdisplaybus_i2cdisplaybus_obj_t *slot = &display_buses[0].i2cdisplay_bus;

    void SetUp() override {
        HeapTest::SetUp();
        rtos_kernel_reset_for_test();
        std::memset((void *)&display_buses[0], 0, sizeof(display_buses[0]));
        slot->base.type = &i2cdisplaybus_i2cdisplaybus_type;
        slot->reset.base.type = &kr_type_NoneType;
        slot->address = 0x3C;
    }
    void TearDown() override {
        std::memset((void *)&display_buses[0], 0, sizeof(display_buses[0]));
        HeapTest::TearDown();
    }

    // A bus record made at run time, held by the program (its lock taken twice).
    static void make_held_bus(busio_i2c_obj_t *bus) {
        bus->base.type = &busio_i2c_type;
        bus->i2c_device = &rtos_i2c_controllers[0];
        bus->dynamic = true;
        k_mutex_init(&bus->mutex);
        ASSERT_EQ(k_mutex_lock(&bus->mutex, K_NO_WAIT), 0);
        ASSERT_EQ(k_mutex_lock(&bus->mutex, K_NO_WAIT), 0);
        bus->has_lock = true;
    }
};

TEST_F(I2cDisplayBusMove, HeapBusIsCopiedWithAFreshFreeLock) {
    auto *heap_bus = (busio_i2c_obj_t *)m_malloc(sizeof(busio_i2c_obj_t));
    make_held_bus(heap_bus);
    slot->bus = heap_bus;

    i2cdisplaybus_i2cdisplaybus_move_bus(slot);

    ASSERT_EQ(slot->bus, &slot->inline_bus);
    EXPECT_FALSE(slot->inline_bus.has_lock);
    EXPECT_EQ(slot->inline_bus.mutex.lock_count, 0u);
    EXPECT_EQ(slot->inline_bus.mutex.owner, nullptr);
    EXPECT_EQ(slot->inline_bus.i2c_device, &rtos_i2c_controllers[0]);
    EXPECT_EQ(slot->inline_bus.base.type, &busio_i2c_type);
    EXPECT_TRUE(common_hal_busio_i2c_deinited(heap_bus));
    // The copy's lock works on its own: taken, given back, free again.
    EXPECT_TRUE(common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(KR_OBJ_FROM_PTR(slot)));
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(KR_OBJ_FROM_PTR(slot));
    EXPECT_EQ(slot->inline_bus.mutex.lock_count, 0u);

    // At the end of the next run the bus is already in the slot: nothing moves.
    busio_i2c_obj_t before = slot->inline_bus;
    i2cdisplaybus_i2cdisplaybus_move_bus(slot);
    EXPECT_EQ(slot->bus, &slot->inline_bus);
    EXPECT_EQ(std::memcmp(&before, &slot->inline_bus, sizeof(before)), 0);
}

TEST_F(I2cDisplayBusMove, BusOutsideTheHeapStays) {
    static busio_i2c_obj_t static_bus;
    make_held_bus(&static_bus);
    slot->bus = &static_bus;

    i2cdisplaybus_i2cdisplaybus_move_bus(slot);

    EXPECT_EQ(slot->bus, &static_bus);
    EXPECT_TRUE(static_bus.has_lock);
    EXPECT_FALSE(common_hal_busio_i2c_deinited(&static_bus));
}

}  // namespace

namespace {

// The Python send's wait for the bus ends with the deinitialised error when
// the bus can never be had again (a bus made at run time and marked deinitialised).
TEST_F(I2cDisplayBusMove, SendOnADeinitialisedBusRaises) {
    auto *heap_bus = (busio_i2c_obj_t *)m_malloc(sizeof(busio_i2c_obj_t));
    make_held_bus(heap_bus);
    common_hal_busio_i2c_mark_deinit(heap_bus);
    slot->bus = heap_bus;
    kr_obj_t exc = raised_by([](void *s) {
        common_hal_i2cdisplaybus_i2cdisplaybus_send_command((i2cdisplaybus_i2cdisplaybus_obj_t *)s, 0xAF, nullptr, 0);
    }, slot);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_TRUE(kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(&kr_type_ValueError)));
    EXPECT_EQ(exception_text(exc), "Object has been deinitialized and can no longer be used. Create a new object.");
}

}  // namespace
