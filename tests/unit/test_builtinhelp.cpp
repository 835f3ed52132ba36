// help("modules"): every built-in module name once, sorted down the columns
// of a four-column table, 18 characters to a column.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "py/builtin.h"
#include "py/objmodule.h"
#include "runtime_fixture.h"

namespace {

// Captures what help("modules") prints and compares it line by line with a table rebuilt here from
// the two built-in module maps. The expected names are collected and sorted separately, so a
// module added to either map is expected without a change to the test.
class Help : public rt::Env {};

void call_help_modules(void *) {
    kr_obj_t arg = KR_OBJ_NEW_QSTR(KR_QSTR_modules);
    kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_builtin_help_obj), 1, 0, &arg);
}

std::vector<std::string> module_names() {
    std::vector<std::string> names;
    for (const kr_map_t *map : {&kr_builtin_module_map, &kr_builtin_extensible_module_map}) {
        for (size_t i = 0; i < map->alloc; i++) {
            // alloc counts slots, not entries, so empty ones are passed over.
            if (kr_map_slot_is_filled(map, i)) {
                names.push_back(rt::str_text(map->table[i].key));
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Help, ModuleListColumns) {
    testing::internal::CaptureStdout();
    kr_obj_t exc = rt::catch_exc(call_help_modules);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(exc, KR_OBJ_NULL) << rt::message_of(exc);
    // The console turns LF into CR LF; compare lines.
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::vector<std::string> names = module_names();
    // Rounds up: 9 names take (9 + 3) / 4 = 3 rows, and row 0 then holds names 0, 3 and 6.
    size_t rows = (names.size() + 3) / 4;
    ASSERT_EQ(lines.size(), rows + 1);
    EXPECT_EQ(lines.back(), "Plus any modules on the filesystem");
    for (size_t r = 0; r < rows; r++) {
        std::string want;
        for (size_t j = r; j < names.size(); j += rows) {
            want += names[j];
            if (j + rows < names.size()) {
                // A 5-character name gets 13 spaces and an 18-character one a full 18; the last
                // name of a row gets none.
                size_t gap = 18 - names[j].size() % 18;
                want += std::string(gap == 0 ? 18 : gap, ' ');
            }
        }
        EXPECT_EQ(lines[r], want) << "row " << r;
    }
}

}  // namespace
