// Buffer bounds with slice rules, byte ranges of typed buffers, and the
// shared __exit__ that calls deinit().
#include <cstring>

#include "py/lexer.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/runtime_exec.h"
#include "runtime_fixture.h"
#include "shared/runtime/buffer_helper.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Checks how a start and end pair is cut to a buffer's length, how the same cut on a typed buffer
// becomes a pointer and a byte count, and how the shared exit function reaches an object's
// deinit(). The bounds cases work on plain integers. The other tests need the interpreter of their
// fixture and pass their raising code to rt::catch_exc, which gives back the exception or
// KR_OBJ_NULL.
TEST(BufferBounds, SliceRules) {
    const struct {
        int32_t start, end;
        int32_t want_start;
        size_t want_len;
    } cases[] = {
        {0, 10, 0, 10}, {2, -2, 2, 6}, {-3, 10, 7, 3}, {-20, 5, 0, 5},
        {8, 3, 8, 0},   {0, 99, 0, 10}, {12, 15, 12, 0}, {0, -20, 0, 0},
    };
    for (const auto &c : cases) {
        int32_t start = c.start;
        // len goes in as the whole length and comes out as the slice's. For {-3, 10} the start
        // becomes 10 - 3 = 7 and 3 remain; {12, 15} keeps its start of 12 with nothing left.
        size_t len = 10;
        normalize_buffer_bounds(&start, c.end, &len);
        EXPECT_EQ(start, c.want_start) << c.start << ", " << c.end;
        EXPECT_EQ(len, c.want_len) << c.start << ", " << c.end;
    }
}

class Helpers : public rt::Env {};

struct SliceCtx {
    kr_obj_t obj;
    int32_t start, end;
    void *p;
    size_t len;
};

void slice(void *p) {
    auto *c = static_cast<SliceCtx *>(p);
    c->p = buffer_slice(c->obj, c->start, c->end, KR_BUF_READ, &c->len);
}

TEST_F(Helpers, BufferSliceCountsItemsOfTheTypecode) {
    int16_t items[4] = {1, 2, 3, 4};
    SliceCtx c{kr_obj_new_memoryview('h', 4, items), 1, 3, nullptr, 0};
    ASSERT_EQ(rt::catch_exc(slice, &c), KR_OBJ_NULL);
    EXPECT_EQ(c.p, (void *)(items + 1));
    // Items 1 up to 3 are (3 - 1) * 2 = 4 bytes; the length is not in items.
    EXPECT_EQ(c.len, 4u);

    uint8_t bytes[5] = {0};
    SliceCtx b{kr_obj_new_bytearray_by_ref(5, bytes), -2, 99, nullptr, 0};
    ASSERT_EQ(rt::catch_exc(slice, &b), KR_OBJ_NULL);
    // -2 becomes 5 - 2 = 3, and the end 99 is cut to 5.
    EXPECT_EQ(b.p, (void *)(bytes + 3));
    EXPECT_EQ(b.len, 2u);

    SliceCtx bad{KR_OBJ_NEW_SMALL_INT(1), 0, 1, nullptr, 0};
    EXPECT_EQ(rt::message_of(rt::catch_exc(slice, &bad)), "object with buffer protocol required");
}

void run_exit_program(void *p) {
    kr_obj_t *out = static_cast<kr_obj_t *>(p);
    const char *src =
        "class Dev:\n    def deinit(self):\n        self.done = True\n"
        "d = Dev()\nr1 = dexit(d, None, None, None)\nok = d.done\n"
        "try:\n    dexit(1, None, None, None)\nexcept AttributeError:\n    ok2 = True\n";
    kr_obj_t globals = kr_obj_new_dict(0);
    // The program's names live in this dict, so dexit must be stored before it runs and the
    // results are read from it afterwards.
    kr_obj_dict_store(globals, KR_OBJ_NEW_QSTR(qstr_from_str("dexit")), KR_OBJ_FROM_PTR(&default___exit___obj));
    kr_lexer_t *lex = kr_lexer_new_from_str_len(qstr_from_str("t"), src, strlen(src), 0);
    kr_obj_dict_t *g = (kr_obj_dict_t *)KR_OBJ_TO_PTR(globals);
    kr_parse_compile_execute(lex, KR_PARSE_FILE_INPUT, g, g);
    out[0] = kr_obj_dict_get(globals, KR_OBJ_NEW_QSTR(qstr_from_str("r1")));
    out[1] = kr_obj_dict_get(globals, KR_OBJ_NEW_QSTR(qstr_from_str("ok")));
    out[2] = kr_obj_dict_get(globals, KR_OBJ_NEW_QSTR(qstr_from_str("ok2")));
}

TEST_F(Helpers, DefaultExitCallsDeinit) {
    kr_obj_t out[3];
    kr_obj_t exc = rt::catch_exc(run_exit_program, out);
    ASSERT_EQ(exc, KR_OBJ_NULL) << rt::message_of(exc);
    EXPECT_EQ(out[0], kr_const_none);
    EXPECT_EQ(out[1], kr_const_true);
    EXPECT_EQ(out[2], kr_const_true);
}

}  // namespace
