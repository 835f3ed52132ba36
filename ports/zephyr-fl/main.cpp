// Interim supervisor entry: brings the port up and runs each console line as
// a program in one interpreter, with a port reset after each, until Ctrl-D on
// an empty line or the end of console input. The supervisor's main loop
// replaces it.
#include "supervisor/shared/main.h"

#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "ports/zephyr-fl/supervisor/port_stack.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/scheduler.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/host.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr size_t HEAP_SIZE = 64 * 1024;
constexpr size_t PYSTACK_SIZE = 4096;
constexpr size_t STACK_RESERVE = 1024;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;

// One console byte, or -1 once console input has ended and nothing waits.
int read_byte() {
    while (serial_bytes_available() == 0) {
        if (rtos_host_input_ended()) {
            return -1;
        }
        background_callback_run_all();
        rtos_pace_point();
    }
    return kr_hal_stdin_rx_chr();
}

// Reads a line with echo into [line]; false at Ctrl-D on an empty line or
// the end of input.
bool read_line(vstr_t *line) {
    vstr_reset(line);
    kr_hal_stdout_tx_str(">>> ");
    for (;;) {
        int c = read_byte();
        if (c < 0 || (c == CHAR_CTRL_D && line->len == 0)) {
            return false;
        }
        if (c == '\r' || c == '\n') {
            kr_hal_stdout_tx_str("\r\n");
            return true;
        }
        if (c == CHAR_CTRL_C) {
            kr_hal_stdout_tx_str("\r\n>>> ");
            vstr_reset(line);
        } else if ((c == 0x7F || c == 0x08) && line->len > 0) {
            line->len--;
            kr_hal_stdout_tx_str("\b \b");
        } else if (c >= 0x20 && c != 0x7F) {
            char ch = (char)c;
            vstr_add_byte(line, (uint8_t)ch);
            kr_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

void run_line(vstr_t *line) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_stdin_gt_, line->buf, line->len, 0);
        kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_SINGLE_INPUT);
        kr_obj_t fun = kr_compile(&tree, KR_QSTR__lt_stdin_gt_, true);
        kr_hal_set_interrupt_char(CHAR_CTRL_C);
        kr_call_function_0(fun);
        kr_hal_set_interrupt_char(-1);
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
    } else {
        kr_hal_set_interrupt_char(-1);
        kr_obj_print_exception(&kr_plat_print, (kr_obj_t)(uintptr_t)nlr.ret_val);
    }
}

}  // namespace

int ferrolite_main() {
    port_init();
    port_heap_init();
    serial_early_init();
    reset_port();

    kr_stack_ctrl_init();
    char *top = (char *)port_stack_get_top();
    kr_stack_set_top(top);
    kr_stack_set_limit((kr_uint_t)(top - (char *)port_stack_get_limit()) - STACK_RESERVE);
    auto *pystack = (uint8_t *)port_malloc(PYSTACK_SIZE, false);
    auto *heap = (uint8_t *)port_malloc(HEAP_SIZE, false);
    kr_pystack_init(pystack, pystack + PYSTACK_SIZE);
    gc_init(heap, heap + HEAP_SIZE);
    kr_init();

    vstr_t line;
    vstr_init(&line, 32);
    while (read_line(&line)) {
        run_line(&line);
        reset_port();
    }
    kr_hal_stdout_tx_str("\r\n");
    gc_deinit();
    return 0;
}
