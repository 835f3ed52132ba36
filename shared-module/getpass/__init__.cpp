// The password prompt's own line reader on the console input: no echo, no
// line editor, bytes kept as typed.
#include "shared-module/getpass/__init__.h"

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/serial.h"

namespace {
constexpr size_t GETPASS_LINE_ALLOC = 16;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_BACKSPACE = 8;
constexpr int CHAR_CR = 13;
constexpr int CHAR_DELETE = 127;
}  // namespace

kr_obj_t shared_module_getpass_getpass(const char *prompt, const kr_print_t *print) {
    vstr_t line;
    vstr_init(&line, GETPASS_LINE_ALLOC);
    if (print != nullptr) {
        kr_print_str(print, prompt);
    } else {
        // The console gets the prompt directly here, with no print object in between.
        kr_hal_stdout_tx_str(prompt);
    }
    for (;;) {
        int c = kr_hal_stdin_rx_chr();
        // The order of these tests matters: Delete is 127, so it has to be caught before the test
        // for c >= ' ', which would append it as text. Ctrl-D after typed bytes matches no branch
        // and is dropped.
        if (c == CHAR_CTRL_C) {
            kr_raise_msg(&kr_type_KeyboardInterrupt, nullptr);
        } else if (c == CHAR_CTRL_D && line.len == 0) {
            kr_raise_msg(&kr_type_EOFError, nullptr);
        } else if (c == CHAR_BACKSPACE || c == CHAR_DELETE) {
            // One byte goes per key press, so a character typed as two UTF-8 bytes takes two
            // presses to erase.
            vstr_cut_tail_bytes(&line, 1);
        } else if (c >= ' ') {
            vstr_add_byte(&line, (uint8_t)c);
        } else if (c == CHAR_CR) {
            kr_hal_stdout_tx_str("\r\n");
            return kr_obj_new_str_from_vstr(&line);
        }
    }
}
