// The supervisor: start-up, the main loop between program runs and REPL runs,
// the interpreter lifetime around each run, the program cycle with its wait,
// and boot.py with boot_out.txt.
#include "supervisor/shared/main.h"

#include <cstring>

#include "extmod/modasyncio.h"
#include "extmod/vfs.h"
#include "ports/zephyr-fl/common-hal/microcontroller/Processor.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "ports/zephyr-fl/supervisor/port_stack.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/host.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/atexit/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/main_loop.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"
#include "supervisor/shared/version.h"
#include "supervisor/shared/workflow.h"

namespace {

// Erase the whole line and put the cursor in the first column.
constexpr char line_clear[] = "\x1b[2K\x1b[0G";

// Default sizes of the frame stack and the first heap area.
constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
constexpr size_t DEFAULT_HEAP_SIZE = 8192;
// Native stack kept back below the port's stack span.
constexpr size_t STACK_RESERVE = 1024;

constexpr int CHAR_CTRL_D = 4;

// --- interpreter lifetime --------------------------------------------------------------------

uint8_t *_pystack = nullptr;
uint8_t *_heap = nullptr;

uint8_t *allocate_default(size_t default_size, size_t *final_size) {
    auto *block = (uint8_t *)port_malloc(default_size, false);
    *final_size = default_size;
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

uint8_t *_allocate_memory(safe_mode_t safe_mode, const char *env_key, size_t default_size, size_t *final_size) {
    *final_size = default_size;
    kr_int_t size;
    if (safe_mode == SAFE_MODE_NONE && settings_get_int(env_key, &size) == SETTINGS_OK && size > 0) {
        *final_size = (size_t)size;
    }
    auto *block = (uint8_t *)port_malloc(*final_size, false);
    return block != nullptr ? block : allocate_default(default_size, final_size);
}

void start_kr(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    kr_stack_ctrl_init();
    char *stack_top = (char *)port_stack_get_top();
    char *stack_bottom = (char *)port_stack_get_limit();
    kr_stack_set_top(stack_top);
    kr_stack_set_limit((kr_uint_t)(stack_top - stack_bottom) - STACK_RESERVE);
    filesystem_flush();
    readline_init0();
    size_t pystack_size = 0;
    _pystack = _allocate_memory(safe_mode, "FERROLODE_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, &pystack_size);
    kr_pystack_init(_pystack, _pystack + pystack_size);
    size_t heap_size = 0;
    _heap = _allocate_memory(safe_mode, "FERROLODE_HEAP_START_SIZE", DEFAULT_HEAP_SIZE, &heap_size);
    gc_init(_heap, _heap + heap_size);
    if (!gc_alloc_possible()) {
        // A first area too small to hold one block (a mistyped setting) would
        // restart the board into safe mode: the setting counts as absent.
        settings_report_invalid("FERROLODE_HEAP_START_SIZE");
        port_free(_heap);
        _heap = allocate_default(DEFAULT_HEAP_SIZE, &heap_size);
        gc_init(_heap, _heap + heap_size);
    }
    kr_init();
    kr_obj_t path = KR_STATE_VM(sys_mutable)[0];
    kr_obj_list_init((kr_obj_list_t *)KR_OBJ_TO_PTR(path), 0);
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR_));
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR__slash_));
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR__slash_lib));
    kr_obj_list_init(&KR_STATE_VM(kr_sys_argv_obj), 0);
    // The root may be gone (a program unmounted it): the run then starts with
    // no current directory rather than with an exception nothing catches.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir("/");
        nlr_pop();
    }
    supervisor_set_vm_running(true);
}

void stop_kr() {
    supervisor_set_vm_running(false);
    kr_vfs_mount_t *vfs = KR_STATE_VM(vfs_mount_table);
    while (vfs != nullptr) {
        if (gc_ptr_on_heap(vfs)) {
            kr_vfs_umount(vfs->obj);
            vfs = KR_STATE_VM(vfs_mount_table);
        } else {
            vfs = vfs->next;
        }
    }
    kr_vfs_mount_t *last = KR_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    KR_STATE_VM(vfs_cur) = last;
    background_callback_reset();
    // The heap is swept (finalisers run) while the run's interned strings
    // still resolve, so that a __del__ never sees forgotten names.
    gc_deinit();
    filesystem_release_run_shares();
    qstr_reset();
    port_gc_deinit();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
}

// The print sink of the previous traceback: it counts (no buffer yet) or
// stores into a fixed buffer, dropping what does not fit (the second printing
// may come out longer than the first). The console's "\r\n" line ends are
// kept as plain "\n": a "\r" waits for the next byte to show whether it
// begins one.
struct traceback_sink_t {
    char *buf;
    size_t len;
    size_t alloc;
    bool held_cr;
};

void traceback_put(traceback_sink_t *s, char c) {
    if (s->buf == nullptr) {
        s->len++;
    } else if (s->len < s->alloc) {
        s->buf[s->len++] = c;
    }
}

void traceback_strn(void *data, const char *str, size_t len) {
    auto *s = static_cast<traceback_sink_t *>(data);
    for (size_t i = 0; i < len; i++) {
        if (s->held_cr && str[i] != '\n') {
            traceback_put(s, '\r');
        }
        s->held_cr = str[i] == '\r';
        if (!s->held_cr) {
            traceback_put(s, str[i]);
        }
    }
}

// Prints [exception]'s traceback into [s]; false when printing raised.
bool print_traceback(traceback_sink_t *s, kr_obj_t exception) {
    kr_print_t print = {s, traceback_strn};
    nlr_buf_t nlr;
    bool done = false;
    if (nlr_push(&nlr) == 0) {
        kr_obj_print_exception(&print, exception);
        nlr_pop();
        done = true;
    }
    if (s->held_cr) {
        traceback_put(s, '\r');
    }
    return done;
}

// Keeps the text of [exception]'s traceback in the port heap. Printing runs
// the program's own methods: a failure there leaves what was kept so far.
void keep_traceback(kr_obj_t exception) {
    traceback_sink_t count = {nullptr, 0, 0, false};
    if (!print_traceback(&count, exception)) {
        return;
    }
    prev_traceback_string = (char *)port_malloc(count.len + 1, false);
    if (prev_traceback_string == nullptr) {
        return;
    }
    traceback_sink_t text = {prev_traceback_string, 0, count.len, false};
    print_traceback(&text, exception);
    prev_traceback_string[text.len] = '\0';
}

void cleanup_after_vm(kr_obj_t exception) {
    // A program that ends inside disable_interrupts() would leave the console
    // masked for good: the board could neither be heard nor ended.
    microcontroller_release_program_interrupt_levels();
    reset_port_early();
    if (exception != KR_OBJ_MARKER) {
        if (prev_traceback_string != nullptr) {
            port_free(prev_traceback_string);
            prev_traceback_string = nullptr;
        }
        if (exception != KR_OBJ_NULL && exception != KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_reload_exception))) {
            keep_traceback(exception);
        }
    }
    atexit_reset();
    // Displays and their buses are released or moved off the heap while it exists.
    reset_displays();
    // The scheduler's context dict dies with this heap: the next run must not
    // reach it through a task made without a context.
    kr_asyncio_reset();
    bleio_user_reset();
    reset_board_buses();
    reset_port();
    reset_board();
    filesystem_flush();
    stop_kr();
    supervisor_workflow_reset();
}

// --- program cycle ---------------------------------------------------------------------------

pyexec_result_t &_exec_result = main_loop_exec_result;

const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
const char *const double_extension_filenames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                  "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
const char *const repl_py_filenames[] = {"repl.py"};

template <size_t N> constexpr size_t count_of(const char *const (&)[N]) { return N; }

const char *first_existing_file_in_list(const char *const *filenames, size_t n_filenames) {
    for (size_t i = 0; i < n_filenames; i++) {
        if (kr_vfs_import_stat(filenames[i]) == KR_IMPORT_STAT_FILE) {
            return filenames[i];
        }
    }
    return nullptr;
}

bool maybe_run_list(const char *const *filenames, size_t n_filenames) {
    _exec_result.return_code = 0;
    _exec_result.exception = KR_OBJ_NULL;
    _exec_result.exception_line = 0;
    const char *name = first_existing_file_in_list(filenames, n_filenames);
    if (name == nullptr) {
        return false;
    }
    supervisor_set_current_filename(name);
    serial_write(line_clear);
    kr_hal_stdout_tx_str(name);
    serial_write_compressed(KR_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(name, &_exec_result);
    shared_module_atexit_execute(&_exec_result);
    supervisor_set_current_filename(nullptr);
    supervisor_status_bar_update();
    return true;
}

// Runs [fn]([arg]) guarded: an exception that escapes (from a step outside
// source execution, such as changing directory) is printed and the run goes on.
void run_guarded(void (*fn)(void *), void *arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(arg);
        nlr_pop();
        return;
    }
    pyexec_print_exception((kr_obj_t)(uintptr_t)nlr.ret_val);
}

void print_code_py_status_message(safe_mode_t safe_mode) {
    kr_hal_stdout_tx_str(line_clear);
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            KR_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        serial_write_compressed(KR_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(KR_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

// The console has ended while the board waits for a key: nothing more can
// come, so the board ends (status 0), as at the REPL prompt.
void end_if_input_ended() {
    if (serial_bytes_available() == 0 && rtos_host_input_ended()) {
        rtos_exit(0);
    }
}

struct program_run_t {
    bool found_main;
};

// The file a next-code request names, from its working directory; false
// when it names none or the file is not there (the default names then run).
bool run_next_code_file() {
    const supervisor_next_code_info_t *info = next_code_configuration;
    if (info == nullptr || info->filename[0] == '\0') {
        return false;
    }
    if (info->working_directory != nullptr) {
        common_hal_os_chdir(info->working_directory);
    }
    const char *const names[] = {info->filename};
    if (maybe_run_list(names, 1)) {
        return true;
    }
    kr_hal_stdout_tx_str(info->filename);
    serial_write_compressed(KR_ERROR_TEXT(" not found.\n"));
    return false;
}

void run_program_files(void *arg) {
    auto *run = static_cast<program_run_t *>(arg);
    run->found_main = run_next_code_file();
    if (run->found_main) {
        return;
    }
    run->found_main = maybe_run_list(supported_filenames, count_of(supported_filenames));
    if (!run->found_main) {
        run->found_main = maybe_run_list(double_extension_filenames, count_of(double_extension_filenames));
        if (run->found_main) {
            serial_write_compressed(KR_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
        }
    }
}

// Waits after a program until auto-reload is ready or a key arrives; returns
// skip_repl. An auto-reload that comes due adds its case to [situation].
bool wait_after_program(safe_mode_t safe_mode, uint8_t *situation) {
    bool printed_press_any_key = false;
    // Milliseconds until an e-paper display showing the splash is asked to
    // refresh again; 0 once it needs nothing more in this wait.
    uint32_t epaper_timer = 1;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            *situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            return true;
        }
        if (serial_connected() && serial_bytes_available() != 0 && !autoreload_pending()) {
            int c = serial_read();
            if (c == CHAR_CTRL_D) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                return true;
            }
            return false;
        }
        if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
            print_code_py_status_message(safe_mode);
            print_safe_mode_message(safe_mode);
            serial_write("\r\n");
            serial_write_compressed(KR_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
            if (safe_mode != SAFE_MODE_NONE) {
                reset_port();
            }
            printed_press_any_key = true;
        }
        if (!serial_connected()) {
            printed_press_any_key = false;
        }
        if (!autoreload_pending()) {
            end_if_input_ended();
        }
        if (epaper_timer != 0 && !autoreload_pending()) {
            epaper_timer = maybe_refresh_epaperdisplay();
        }
        // Without an e-paper display to wait for, the wake-up is armed 0 ticks
        // ahead, so the idle returns at once and the wait keeps polling. Each
        // pass moves the simulated clock (background passes and tick reads
        // busy-wait), so the polling is paced as the prompt's is: the board
        // clock keeps to the wall clock and the idle wait costs no CPU.
        port_interrupt_after_ticks(epaper_timer);
        port_idle_until_interrupt();
        rtos_pace_point();
    }
}

// The end of a program cycle: the request in force (perhaps one the program
// set) is kept only when one of its options matches how the cycle went.
void drop_next_code_unless(uint8_t situation) {
    if (next_code_configuration != nullptr && (next_code_configuration->options & situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
}

bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;
    // How the cycle went, as the sticky options name it; a request set during
    // the run still carries NEWLY_SET and so always reaches the next run.
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_kr(safe_mode);
        // The restart decision uses the options in force when the run starts.
        uint8_t run_options = 0;
        if (next_code_configuration != nullptr) {
            next_code_configuration->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            run_options = next_code_configuration->options;
        }
        program_run_t run = {false};
        run_guarded(run_program_files, &run);
        if (_exec_result.return_code & PYEXEC_RESULT_RELOAD &&
            supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(KR_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(KR_ERROR_TEXT("\nCode done running.\n"));
        }
        supervisor_set_vm_running(false);
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = KR_OBJ_NULL;
        int r = _exec_result.return_code;
        if (r & PYEXEC_RESULT_RELOAD) {
            situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            skip_repl = skip_wait = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (r == 0) {
            situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            skip_repl = skip_wait = (run_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        } else {
            situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            skip_repl = skip_wait = (run_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
        }
        if (r & PYEXEC_RESULT_SYSTEM_EXIT) {
            skip_repl = false;
            skip_wait = true;
        }
    }
    if (!skip_wait) {
        skip_repl = wait_after_program(safe_mode, &situation);
    }
    drop_next_code_unless(situation);
    bleio_reset();
    return skip_repl;
}

// --- boot.py and boot_out.txt ----------------------------------------------------------------

// Size of boot_out.txt's capture buffer.
constexpr size_t BOOT_OUTPUT_ALLOC = 512;
// Pause before boot_out.txt is rewritten.
constexpr uint32_t BOOT_OUTPUT_WRITE_DELAY_MS = 1000;

void print_boot_header() {
    kr_printf(&kr_plat_print, "%s\nBoard ID:%s\n", ferrolite_version_line, FERROLITE_BOARD_ID);
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    kr_cprintf(&kr_plat_print, KR_ERROR_TEXT("UID:"));
    for (uint8_t b : raw_id) {
        kr_cprintf(&kr_plat_print, KR_ERROR_TEXT("%02X"), b);
    }
    kr_printf(&kr_plat_print, "\n");
}

// Whether /boot_out.txt differs from [capture]; a missing or unreadable file,
// or a comparison buffer the heap cannot give, counts as different.
bool boot_output_differs(supervisor_vfs_t *drive, vstr_t *capture) {
    supervisor_vfs_file_t file;
    if (supervisor_vfs_open_file(drive, "/boot_out.txt", SUPERVISOR_VFS_READ, 0, &file) != FR_OK) {
        return true;
    }
    bool differs = true;
    auto *file_contents = (char *)m_malloc_maybe(capture->len + 1);
    size_t chars_read = 0;
    if (file_contents != nullptr &&
        supervisor_vfs_read_file(&file, file_contents, capture->len + 1, &chars_read) == FR_OK) {
        differs = chars_read != capture->len || std::memcmp(file_contents, capture->buf, chars_read) != 0;
    }
    supervisor_vfs_close_file(&file);
    return differs;
}

void write_boot_output(supervisor_vfs_t *drive, vstr_t *capture) {
    kr_hal_delay_ms(BOOT_OUTPUT_WRITE_DELAY_MS);
    supervisor_vfs_file_t file;
    if (supervisor_vfs_open_file(drive, "/boot_out.txt",
                                 SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_ALWAYS | SUPERVISOR_VFS_CREATE_ALWAYS, 0,
                                 &file) != FR_OK) {
        return;
    }
    size_t written;
    supervisor_vfs_write_file(&file, capture->buf, capture->len, &written);
    supervisor_vfs_close_file(&file);
    filesystem_flush();
}

void boot_file_steps(void *arg) {
    (void)arg;
    print_boot_header();
    port_boot_info();
    maybe_run_list(boot_py_filenames, count_of(boot_py_filenames));
}

void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run =
        filesystem_present() && safe_mode == SAFE_MODE_NONE && KR_STATE_VM(vfs_mount_table) != nullptr;
    start_kr(safe_mode);
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t boot_text;
        vstr_init(&boot_text, BOOT_OUTPUT_ALLOC);
        boot_output = &boot_text;
        supervisor_vfs_t *drive = filesystem_ferrolode();
        filesystem_set_ignore_write_protection(&drive->fat, true);
        run_guarded(boot_file_steps, nullptr);
        boot_output = nullptr;
        supervisor_status_bar_resume();
        if (boot_output_differs(drive, &boot_text)) {
            write_boot_output(drive, &boot_text);
        }
        filesystem_set_ignore_write_protection(&drive->fat, false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KR_OBJ_NULL;
}

// --- REPL run --------------------------------------------------------------------------------

void run_repl_py(void *arg) {
    (void)arg;
    maybe_run_list(repl_py_filenames, count_of(repl_py_filenames));
}

int run_repl(safe_mode_t safe_mode) {
    int exit_code = PYEXEC_RESULT_SYSTEM_EXIT;
    filesystem_flush();
    start_kr(safe_mode);
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        run_guarded(run_repl_py, nullptr);
    }
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        supervisor_set_current_filename("REPL");
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        supervisor_set_current_filename(nullptr);
        supervisor_status_bar_update();
    }
    pyexec_result_t repl_result = {};
    shared_module_atexit_execute(&repl_result);
    cleanup_after_vm(KR_OBJ_MARKER);
    bleio_reset();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    return exit_code;
}

}  // namespace

// --- start-up and the main loop --------------------------------------------------------------

int ferrolite_main() {
    set_safe_mode(port_init());
    port_heap_init();
    // Stored messages name words by their interned-string numbers: the
    // constant pools must resolve before the first message, also when no
    // interpreter ever starts (SAFE_MODE_NO_HEAP).
    qstr_init();
    init_rxtx_leds();
    serial_early_init();
    kr_hal_stdout_tx_str(line_clear);
    stack_init();
    supervisor_status_bar_init();
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_FERROLODE);
    }
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    supervisor_bluetooth_init();
    reset_port();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    kr_hal_stdout_tx_str(line_clear);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);
    run_boot_py(get_safe_mode());
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    int exit_code = PYEXEC_RESULT_SYSTEM_EXIT;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        if (!skip_repl) {
            exit_code = run_repl(get_safe_mode());
            supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
        }
        if (exit_code & PYEXEC_RESULT_LEAVE_MASK) {
            if (!simulate_reset) {
                serial_write_compressed(KR_ERROR_TEXT("soft reboot\n"));
            }
            simulate_reset = false;
            if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
                skip_repl = run_code_py(get_safe_mode());
            } else {
                skip_repl = false;
            }
        } else if (exit_code != 0) {
            break;
        }
    }
    kr_deinit();
    return 0;
}
