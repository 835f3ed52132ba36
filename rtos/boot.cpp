// Boot sequence of the simulated board.
#include "rtos/boot.h"

#include <sys/personality.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rtos/bluetooth/link.h"
#include "rtos/cmdline.h"
#include "rtos/control.h"
#include "rtos/device.h"
#include "rtos/flash.h"
#include "rtos/frames.h"
#include "rtos/gpio.h"
#include "rtos/hardware.h"
#include "rtos/host.h"
#include "rtos/main_thread.h"
#include "rtos/trace.h"

namespace {

const char *flash_path = "flash.bin";
const char *ble_path;
bool no_pacing;
const char *hardware_path;
const char *control_path;
const char *trace_path;
const char *trace_nets;
const char *frames_dir;
const char *reset_cause = "power-on";

const rtos_cmdline_opt_t platform_opts[] = {
    {false, "flash", "path", 's', &flash_path, "File holding the board's flash (created when missing). Default: flash.bin"},
    {true, "no-pacing", "", 'b', &no_pacing, "Do not pace idles to the wall clock (sleeps take no real time)"},
    {false, "ble", "path", 's', &ble_path,
     "Serve the Bluetooth LE peer link on this Unix-domain socket; the board starts after the peer's HELLO and runs on the time it grants"},
    {false, "hardware", "file", 's', &hardware_path,
     "JSON file naming the parts wired to the board's pins and the GPIO switches (see the README)"},
    {false, "control", "path", 's', &control_path,
     "Unix-domain socket for one test client (JSON lines); the board starts on its \"start\" request"},
    {false, "trace", "file", 's', &trace_path, "Write every net's changes to this file (Value Change Dump, ns)"},
    {false, "trace-nets", "list", 's', &trace_nets, "Trace only these nets (comma-separated names). Example: P1_05,P1_06"},
    {false, "frames", "dir", 's', &frames_dir,
     "Write each display's frames to this folder as NAME-NNNNNN.png (created when missing)"},
    {false, "reset-cause", "cause", 's', &reset_cause,
     "Reset cause the board reports: power-on (default) or software"},
    {false, nullptr, nullptr, 0, nullptr, nullptr},
};

// The simulated hardware and its test interface, before the board starts:
// 0, or the exit status of a refused start (a message is printed).
int attach_hardware() {
    if (std::strcmp(reset_cause, "power-on") == 0) {
        rtos_hwinfo_set_reset_cause(RESET_POR);
    } else if (std::strcmp(reset_cause, "software") == 0) {
        rtos_hwinfo_set_reset_cause(RESET_SOFTWARE);
    } else {
        std::fprintf(stderr, "Error: --reset-cause: power-on or software, not '%s'\n", reset_cause);
        return 2;
    }
    rtos_gpio_init();
    if (hardware_path != nullptr) {
        if (int status = rtos_hardware_load(hardware_path)) {
            return status;
        }
    }
    if (trace_nets != nullptr && trace_path == nullptr) {
        std::fprintf(stderr, "Error: --trace-nets needs --trace=FILE\n");
        return 2;
    }
    if (trace_path != nullptr) {
        if (int status = rtos_trace_open(trace_path, trace_nets)) {
            return status;
        }
    }
    if (frames_dir != nullptr) {
        if (mkdir(frames_dir, 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "Error: cannot make the frames folder '%s': %s\n", frames_dir, std::strerror(errno));
            return 2;
        }
        rtos_frames_set_dir(frames_dir);
    }
    return control_path != nullptr ? rtos_control_open(control_path) : 0;
}

// A session that a test drives (over the control socket or the radio link)
// repeats byte for byte only if the collector's conservative stack scan finds
// the same words in every run: the low halves of host addresses, which the
// host's address randomisation moves, can look like heap references and keep
// garbage alive by chance, and the next allocations land elsewhere (object
// ids, hashes, set order). Such a board starts again, once, without it; where
// that is refused it goes on as it is.
void run_without_address_randomisation(char **argv) {
    int persona = personality(0xffffffff);
    if (persona == -1 || (persona & ADDR_NO_RANDOMIZE) != 0) {
        return;
    }
    if (personality((unsigned long)persona | ADDR_NO_RANDOMIZE) == -1) {
        return;
    }
    execv("/proc/self/exe", argv);
    personality((unsigned long)persona);
}

struct app_t {
    int (*main)();
};

int run_app(void *p) {
    if (control_path != nullptr) {
        // Without it a board waiting for its client looks hung.
        std::fprintf(stderr, "waiting for a control client on %s: the board boots on its \"start\"\n", control_path);
    }
    rtos_control_gate();
    return static_cast<app_t *>(p)->main();
}

}  // namespace

int rtos_boot(int argc, char **argv, const rtos_pre_boot_task_t *tasks, size_t task_count, int (*app_main)()) {
    for (size_t i = 0; i < task_count; i++) {
        tasks[i]();
    }
    rtos_add_command_line_opts(platform_opts);
    rtos_cmdline_parse(argc, argv);
    if (control_path != nullptr || ble_path != nullptr) {
        run_without_address_randomisation(argv);
    }
    if (int status = attach_hardware()) {
        return status;
    }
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
