// GoogleTest entry for the unit tests: runs every test on the interpreter's
// main thread, whose stack lies in low memory like the board's.
#include <gtest/gtest.h>

#include "rtos/main_thread.h"

namespace {
int run_all(void *) { return RUN_ALL_TESTS(); }
}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    return rtos_run_main_thread(run_all, nullptr);
}
