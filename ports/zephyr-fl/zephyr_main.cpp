// The program's entry: the simulator boots the board (its pre-boot task adds
// the port's command-line options) and the RTOS calls the application entry,
// which records the reset cause and hands over to the supervisor.
#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/boot.h"
#include "rtos/device.h"
#include "supervisor/shared/main.h"

namespace {

// The RTOS application entry.
int zephyr_app_main() {
    if (hwinfo_get_reset_cause(&fl_reset_cause) == 0) {
        hwinfo_clear_reset_cause();
    }
    return ferrolite_main();
}

constexpr rtos_pre_boot_task_t pre_boot_tasks[] = {native_sim_register_cmdline_opts};

}  // namespace

int main(int argc, char **argv) {
    return rtos_boot(argc, argv, pre_boot_tasks, sizeof(pre_boot_tasks) / sizeof(pre_boot_tasks[0]),
                     zephyr_app_main);
}
