// The traceback module: print_exception and format_exception, one shared body
// that picks the exception, its traceback, the limit and whether chained
// exceptions show, and puts the exception's fields back afterwards.
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"
#include "shared-module/traceback/__init__.h"

namespace {

// Prints an exception with its traceback to a stream, or returns the same text as a string in a
// list. Both entry points prepare a print target and call one shared body, which parses the
// arguments by these indexes. That body temporarily changes the traceback, context and cause
// fields of the caller's exception, runs the shared-module printer, and restores the fields before
// returning or raising again.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain, ARG_COUNT };
// value and tb default to a null object and not to None, so that an omitted tb can be told from
// tb=None, which is a valid way to ask for no traceback.
const kr_arg_t traceback_allowed_args[ARG_COUNT] = {
    {KR_QSTR_, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_value, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_tb, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_limit, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_file, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_chain, KR_ARG_BOOL, {.u_bool = true}},
};

void traceback_exception_common(bool is_print_exception, kr_print_t *print, size_t n_args,
                                const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, traceback_allowed_args, args);
    kr_obj_t value = args[ARG_value].u_obj;
    kr_obj_t tb = args[ARG_tb].u_obj;
    bool three_args = value != KR_OBJ_NULL;
    // True when exactly one of the two was given. With both the three-argument form is used, with
    // neither the one-argument form.
    if ((value == KR_OBJ_NULL) != (tb == KR_OBJ_NULL)) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Supply both or neither of %q and %q"), KR_QSTR_value, KR_QSTR_tb);
    }
    // In the three-argument form the first argument is not looked at; the exception comes from
    // value alone.
    kr_obj_t exc = three_args ? value : args[ARG_exc].u_obj;
    kr_obj_t file = args[ARG_file].u_obj;
    if (file != kr_const_none) {
        // Both functions share one argument table, so the parser accepts file for format_exception
        // too and it has to be refused by hand here.
        if (!is_print_exception) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("unexpected keyword argument '%q'"), KR_QSTR_file);
        }
        // Checks that the object can be written to before the print target is redirected to it, so
        // a bad file raises before any output.
        kr_get_stream_raise(file, KR_STREAM_OP_WRITE);
        print->data = KR_OBJ_TO_PTR(file);
        print->print_strn = kr_stream_write_adaptor;
    }
    if (!kr_obj_is_exception_instance(exc)) {
        kr_raise_TypeError(KR_ERROR_TEXT("invalid exception"));
    }
    kr_int_t limit = 0;
    bool print_tb = true;
    if (args[ARG_limit].u_obj != kr_const_none) {
        limit = kr_obj_get_int(args[ARG_limit].u_obj);
        print_tb = limit != 0;
    }
    kr_obj_exception_t *native = kr_obj_exception_get_native(exc);
    // The exception belongs to the caller, who may print or raise it again, so the three fields
    // changed below are saved first.
    kr_obj_traceback_t *saved_tb = native->traceback;
    kr_obj_exception_t *saved_context = native->context;
    kr_obj_exception_t *saved_cause = native->cause;
    // Checked while the exception is still untouched: a TypeError raised here, outside the
    // protected region, would skip the restore below.
    if (three_args && tb != kr_const_none && print_tb) {
        kr_arg_validate_type(tb, &kr_type_traceback, KR_QSTR_tb);
    }
    // Cutting both links leaves the printer no chained exception to follow from this one.
    if (!args[ARG_chain].u_bool) {
        native->context = nullptr;
        native->cause = nullptr;
    }
    if (three_args) {
        // tb=None or limit=0 selects the shared empty traceback here. In the one-argument form the
        // exception keeps its own traceback.
        native->traceback = (tb != kr_const_none && print_tb) ? (kr_obj_traceback_t *)KR_OBJ_TO_PTR(tb)
                                                               : (kr_obj_traceback_t *)&kr_const_empty_traceback_obj;
    }
    // The printer runs the program's own methods: whatever it raises, the
    // exception gets its fields back before the error travels on.
    void *raised = nullptr;
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and comes back non-zero if the printer raises. Only the
    // normal path pops, because a raise has already unlinked the region.
    if (nlr_push(&nlr) == 0) {
        shared_module_traceback_print_exception(exc, print, limit);
        nlr_pop();
    } else {
        raised = nlr.ret_val;
    }
    native->traceback = saved_tb;
    native->context = saved_context;
    native->cause = saved_cause;
    // Raised again only after the restore, with the original exception object, so the caller sees
    // the printer's error unchanged.
    if (raised != nullptr) {
        nlr_jump(raised);
    }
}

// Points the print target at a growing string, so the shared body writes into memory. The list
// returned has a single item that holds the whole text, line breaks included, not one item for
// each line.
kr_obj_t traceback_format_exception(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_print_t print;
    vstr_t vstr;
    vstr_init_print(&vstr, 0, &print);
    traceback_exception_common(false, &print, n_args, pos_args, kw_args);
    kr_obj_t text = kr_obj_new_str_from_vstr(&vstr);
    return kr_obj_new_list(1, &text);
}
KR_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 0, traceback_format_exception);

kr_obj_t traceback_print_exception(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // Works on a copy of the platform printer, so a file argument redirects this call only and
    // later output still goes to the console.
    kr_print_t print = kr_plat_print;
    traceback_exception_common(true, &print, n_args, pos_args, kw_args);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 0, traceback_print_exception);

const kr_rom_map_elem_t traceback_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_traceback)},
    {KR_ROM_QSTR(KR_QSTR_format_exception), KR_ROM_PTR(&traceback_format_exception_obj)},
    {KR_ROM_QSTR(KR_QSTR_print_exception), KR_ROM_PTR(&traceback_print_exception_obj)},
};
KR_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

}  // namespace

extern const kr_obj_module_t traceback_module;
constinit const kr_obj_module_t traceback_module = {{&kr_type_module}, (kr_obj_dict_t *)&traceback_module_globals};
KR_REGISTER_MODULE(KR_QSTR_traceback, traceback_module);
