// The digitalio module and its three constant classes Direction, DriveMode
// and Pull, whose members are bare constant objects told apart by identity
// (None stands for no pull).
#include "py/krprint.h"
#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Supplies the digitalio module and its constants. Each member object holds nothing but its type
// pointer, so its address is its whole value: the setters and printers compare pointers, and a
// copy would match no member. The types find their members through the locals tables, and the
// module table publishes the three types beside DigitalInOut. The member and module objects are
// constinit, so they are ready before any run-time initialisation.
constinit const digitalio_member_obj_t digitalio_direction_input_obj = {{&digitalio_direction_type}};
constinit const digitalio_member_obj_t digitalio_direction_output_obj = {{&digitalio_direction_type}};
constinit const digitalio_member_obj_t digitalio_drive_mode_push_pull_obj = {{&digitalio_drive_mode_type}};
constinit const digitalio_member_obj_t digitalio_drive_mode_open_drain_obj = {{&digitalio_drive_mode_type}};
constinit const digitalio_member_obj_t digitalio_pull_up_obj = {{&digitalio_pull_type}};
constinit const digitalio_member_obj_t digitalio_pull_down_obj = {{&digitalio_pull_type}};

namespace {

// digitalio.[cls].[member] where [member] is [named] when [self] is [match],
// else [other]; str and repr alike.
void print_member(const kr_print_t *print, qstr cls, kr_obj_t self, const digitalio_member_obj_t *match,
                  qstr named, qstr other) {
    // Only one member is compared and the other name covers the rest, so a third member of a class
    // would print under the wrong name unless this changed.
    kr_printf(print, "%q.%q.%q", KR_QSTR_digitalio, cls, self == KR_OBJ_FROM_PTR(match) ? named : other);
}

void digitalio_direction_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    (void)kind;
    print_member(print, KR_QSTR_Direction, self, &digitalio_direction_output_obj, KR_QSTR_OUTPUT, KR_QSTR_INPUT);
}

void digitalio_drive_mode_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    (void)kind;
    print_member(print, KR_QSTR_DriveMode, self, &digitalio_drive_mode_open_drain_obj, KR_QSTR_OPEN_DRAIN,
                 KR_QSTR_PUSH_PULL);
}

void digitalio_pull_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    (void)kind;
    print_member(print, KR_QSTR_Pull, self, &digitalio_pull_down_obj, KR_QSTR_DOWN, KR_QSTR_UP);
}

// Names and addresses here must agree with the printer above: each key is the name print_member
// shows for that object.
const kr_rom_map_elem_t digitalio_direction_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_INPUT), KR_ROM_PTR(&digitalio_direction_input_obj)},
    {KR_ROM_QSTR(KR_QSTR_OUTPUT), KR_ROM_PTR(&digitalio_direction_output_obj)},
};
KR_DEFINE_CONST_DICT(digitalio_direction_locals_dict, digitalio_direction_locals_table);

const kr_rom_map_elem_t digitalio_drive_mode_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_PUSH_PULL), KR_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {KR_ROM_QSTR(KR_QSTR_OPEN_DRAIN), KR_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
KR_DEFINE_CONST_DICT(digitalio_drive_mode_locals_dict, digitalio_drive_mode_locals_table);

// There is no entry for the absence of a pull; validate_pull takes None for that.
const kr_rom_map_elem_t digitalio_pull_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_UP), KR_ROM_PTR(&digitalio_pull_up_obj)},
    {KR_ROM_QSTR(KR_QSTR_DOWN), KR_ROM_PTR(&digitalio_pull_down_obj)},
};
KR_DEFINE_CONST_DICT(digitalio_pull_locals_dict, digitalio_pull_locals_table);

}  // namespace

// Only print and locals_dict are filled in; without a make_new slot the class offers no
// constructor, which keeps its two members the only instances.
KR_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, KR_QSTR_Direction, 0, KR_SLOT(print, digitalio_direction_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&digitalio_direction_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, KR_QSTR_DriveMode, 0, KR_SLOT(print, digitalio_drive_mode_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&digitalio_drive_mode_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, KR_QSTR_Pull, 0, KR_SLOT(print, digitalio_pull_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&digitalio_pull_locals_dict));

namespace {

// The constant types appear here by address, so digitalio.Pull.UP is found in two steps: Pull in
// this table, then UP in that type's locals.
const kr_rom_map_elem_t digitalio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_digitalio)},
    {KR_ROM_QSTR(KR_QSTR_DigitalInOut), KR_ROM_PTR(&digitalio_digitalinout_type)},
    {KR_ROM_QSTR(KR_QSTR_Direction), KR_ROM_PTR(&digitalio_direction_type)},
    {KR_ROM_QSTR(KR_QSTR_DriveMode), KR_ROM_PTR(&digitalio_drive_mode_type)},
    {KR_ROM_QSTR(KR_QSTR_Pull), KR_ROM_PTR(&digitalio_pull_type)},
};
KR_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

}  // namespace

// A const object at namespace scope has internal linkage in C++ unless it is declared extern; this
// line supplies that.
extern const kr_obj_module_t digitalio_module;
constinit const kr_obj_module_t digitalio_module = {{&kr_type_module}, (kr_obj_dict_t *)&digitalio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_digitalio, digitalio_module);
