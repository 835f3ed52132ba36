// What the main loop shares with the rest of the system: the running flag,
// the outcome record of the last file run and the name of what runs, which
// the status line reads.
#include "supervisor/shared/main_loop.h"

#include <cstring>

#include "py/krprint.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/translate/translate.h"

pyexec_result_t main_loop_exec_result;

namespace {

bool _vm_is_running = false;
// The name the status bar shows, copied so that it stays readable whatever
// the program frees while it runs (a next-code request it replaces, say).
char current_filename_buf[PYEXEC_FILENAME_MAX * 8];
const char *_current_executing_filename = nullptr;

}  // namespace

bool vm_is_running() { return _vm_is_running; }

void supervisor_set_vm_running(bool running) { _vm_is_running = running; }

pyexec_result_t *pyexec_result() { return &main_loop_exec_result; }

void supervisor_set_current_filename(const char *name) {
    if (name == nullptr) {
        _current_executing_filename = nullptr;
        return;
    }
    std::strncpy(current_filename_buf, name, sizeof(current_filename_buf) - 1);
    current_filename_buf[sizeof(current_filename_buf) - 1] = '\0';
    _current_executing_filename = current_filename_buf;
}

void supervisor_execution_status() {
    const pyexec_result_t &r = main_loop_exec_result;
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if (r.return_code == PYEXEC_RESULT_UNCAUGHT && r.exception_line > 0 && r.exception != KR_OBJ_NULL) {
        kr_printf(&kr_plat_print, "%d@%s %q", r.exception_line, r.exception_filename,
                  kr_obj_get_type_qstr(r.exception));
    } else {
        serial_write_compressed(KR_ERROR_TEXT("Done"));
    }
}
