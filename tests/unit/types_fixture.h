// Shared set-up of the core-type tests: a run (heap, frame stack, kr_init)
// with a native-stack budget so printing may recurse, and a printer into a
// std::string. Include from one test source per executable (the runtime
// fixture it includes defines stand-ins).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/krprint.h"
#include "py/objint.h"
#include "py/stackctrl.h"
#include "py/vstr.h"
#include "runtime_fixture.h"

namespace types {

class Env : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        kr_stack_ctrl_init();
        kr_stack_set_limit(64 * 1024);
    }
};

// What the print slots write for o in the given kind.
inline std::string printed(kr_obj_t o, kr_print_kind_t kind = PRINT_REPR) {
    vstr_t vstr;
    kr_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kr_obj_print_helper(&print, o, kind);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

}  // namespace types
