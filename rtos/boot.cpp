// Boot sequence of the simulated board.
#include "rtos/boot.h"

#include <cstdio>
#include <cstring>

#include "rtos/bluetooth/link.h"
#include "rtos/cmdline.h"
#include "rtos/flash.h"
#include "rtos/host.h"
#include "rtos/main_thread.h"

namespace {

const char *flash_path = "flash.bin";
const char *ble_path;
bool no_pacing;

const rtos_cmdline_opt_t platform_opts[] = {
    {false, "flash", "path", 's', &flash_path, "File holding the board's flash (created when missing). Default: flash.bin"},
    {true, "no-pacing", "", 'b', &no_pacing, "Do not pace idles to the wall clock (sleeps take no real time)"},
    {false, "ble", "path", 's', &ble_path,
     "Serve the Bluetooth LE peer link on this Unix-domain socket; the board starts after the peer's HELLO and runs on the time it grants"},
    {false, nullptr, nullptr, 0, nullptr, nullptr},
};

struct app_t {
    int (*main)();
};

int run_app(void *p) { return static_cast<app_t *>(p)->main(); }

}  // namespace

int rtos_boot(int argc, char **argv, const rtos_pre_boot_task_t *tasks, size_t task_count, int (*app_main)()) {
    for (size_t i = 0; i < task_count; i++) {
        tasks[i]();
    }
    rtos_add_command_line_opts(platform_opts);
    rtos_cmdline_parse(argc, argv);
    int err = rtos_flash_attach_file(flash_path);
    if (err != 0) {
        std::fprintf(stderr, "Error: cannot use the flash file '%s': %s\n", flash_path, std::strerror(-err));
        return 2;
    }
    rtos_host_init(!no_pacing);
    if (ble_path != nullptr) {
        err = ble_link_start(ble_path);
        if (err != 0) {
            std::fprintf(stderr, "Error: cannot serve the Bluetooth LE link '%s': %s\n", ble_path, std::strerror(-err));
            return 2;
        }
    }
    app_t app = {app_main};
    int status = rtos_run_main_thread(run_app, &app);
    rtos_exit(status);
}
