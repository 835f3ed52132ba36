// json and msgpack over streams that a Python program cannot build: ones that
// would block, take a few bytes per call, take nothing, or fail with an error
// number. Nothing may be lost silently.
#include <cstring>
#include <string>

#include "py/objmodule.h"
#include "py/stream.h"
#include "runtime_fixture.h"

namespace {

// A stream over a fixed buffer. Writes: at most [per_call] bytes per call and
// [room] bytes in all; past that, error [fail_errno] (0: a count of 0). Reads:
// the bytes of [in], or error [fail_errno] at once when [read_fails].
struct test_stream_t {
    kr_obj_base_t base;
    size_t room;
    size_t per_call;
    int fail_errno;
    bool read_fails;
    char out[256];
    size_t out_len;
    const char *in;
    size_t in_len;
    size_t in_pos;
};

kr_uint_t test_write(kr_obj_t obj, const void *buf, kr_uint_t size, int *errcode) {
    auto *s = (test_stream_t *)(uintptr_t)obj;
    size_t n = std::min<size_t>({size, s->per_call, s->room - s->out_len});
    if (n == 0) {
        if (s->fail_errno == 0) {
            return 0;
        }
        *errcode = s->fail_errno;
        return KR_STREAM_ERROR;
    }
    memcpy(s->out + s->out_len, buf, n);
    s->out_len += n;
    return (kr_uint_t)n;
}

kr_uint_t test_read(kr_obj_t obj, void *buf, kr_uint_t size, int *errcode) {
    auto *s = (test_stream_t *)(uintptr_t)obj;
    if (s->read_fails) {
        *errcode = s->fail_errno;
        return KR_STREAM_ERROR;
    }
    size_t n = std::min<size_t>(size, s->in_len - s->in_pos);
    memcpy(buf, s->in + s->in_pos, n);
    s->in_pos += n;
    return (kr_uint_t)n;
}

const kr_stream_p_t test_stream_p = {0, test_read, test_write, nullptr, 0, 0, 0, 0};
KR_DEFINE_CONST_OBJ_TYPE(test_stream_type, KR_QSTR_stream, 0, KR_SLOT(protocol, &test_stream_p));

struct Case {
    const char *module;
    const char *fun;
    const char *source;  // the value written, as JSON text read by json.loads
    size_t room, per_call;
    int fail_errno;
    const char *want_out;     // what the stream holds afterwards
    const kr_obj_type_t *want_exc;  // null: no exception
    int want_errno;           // for OSError
};

struct WriteRun {
    const Case *c;
    test_stream_t *stream;
};

kr_obj_t fun_of(const char *module, const char *name) {
    kr_obj_t mod = kr_module_get_builtin(qstr_from_str(module), true);
    if (mod == KR_OBJ_NULL) {
        mod = kr_module_get_builtin(qstr_from_str(module), false);
    }
    return kr_load_attr(mod, qstr_from_str(name));
}

class FormatStreams : public rt::Env {
protected:
    test_stream_t *new_stream(size_t room, size_t per_call, int fail_errno) {
        auto *s = (test_stream_t *)kr_obj_malloc_helper(sizeof(test_stream_t), &test_stream_type);
        s->room = room;
        s->per_call = per_call;
        s->fail_errno = fail_errno;
        return s;
    }
};

TEST_F(FormatStreams, WritesCompleteOrRaise) {
    static const Case cases[] = {
        // A stream that would block part-way: OSError EAGAIN, never a silent cut.
        {"json", "dump", "[1, \"abc\"]", 3, 100, 11, "[1,", &kr_type_OSError, 11},
        {"json", "dump", "{\"k\": 12345}", 7, 2, 11, "{\"k\": 1", &kr_type_OSError, 11},
        // A few bytes per call: everything arrives.
        {"json", "dump", "[1, \"abc\"]", 200, 1, 11, "[1, \"abc\"]", nullptr, 0},
        {"json", "dump", "\"x\"", 0, 1, 5, "", &kr_type_OSError, 5},
        {"msgpack", "pack", "\"hello\"", 200, 2, 11, "\xa5hello", nullptr, 0},
        {"msgpack", "pack", "[1, 300]", 200, 1, 11, "\x92\x01\xcd\x01\x2c", nullptr, 0},
        {"msgpack", "pack", "1", 0, 1, 0, "", &kr_type_EOFError, 0},
        {"msgpack", "pack", "[1, 2]", 1, 1, 5, "\x92", &kr_type_OSError, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module) + "." + c.fun + " " + c.source);
        WriteRun run{&c, new_stream(c.room, c.per_call, c.fail_errno)};
        kr_obj_t exc = rt::catch_exc(
            [](void *p) {
                auto *r = (WriteRun *)p;
                kr_obj_t value = kr_call_function_1(fun_of("json", "loads"),
                                                    kr_obj_new_str(r->c->source, strlen(r->c->source)));
                kr_call_function_2(fun_of(r->c->module, r->c->fun), value, kr_obj_from_ptr(r->stream));
            },
            &run);
        EXPECT_EQ(std::string(run.stream->out, run.stream->out_len), std::string(c.want_out));
        if (c.want_exc == nullptr) {
            EXPECT_EQ(exc, KR_OBJ_NULL) << rt::message_of(exc);
            continue;
        }
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), c.want_exc);
        if (c.want_exc == &kr_type_OSError) {
            EXPECT_EQ(rt::args_of(exc)->items[0], KR_OBJ_NEW_SMALL_INT(c.want_errno));
        }
    }
}

TEST_F(FormatStreams, ReadErrorsReachTheProgram) {
    for (const char *module : {"json", "msgpack"}) {
        SCOPED_TRACE(module);
        test_stream_t *s = new_stream(0, 0, 5);
        s->read_fails = true;
        struct Ctx {
            const char *module;
            test_stream_t *s;
        } ctx{module, s};
        kr_obj_t exc = rt::catch_exc(
            [](void *p) {
                auto *c = (Ctx *)p;
                qstr name = strcmp(c->module, "json") == 0 ? KR_QSTR_load : KR_QSTR_unpack;
                kr_call_function_1(fun_of(c->module, qstr_str(name)), kr_obj_from_ptr(c->s));
            },
            &ctx);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_OSError);
        EXPECT_EQ(rt::args_of(exc)->items[0], KR_OBJ_NEW_SMALL_INT(5));
    }
}

TEST_F(FormatStreams, ShortReadAndEnd) {
    // msgpack asks for each field whole: one byte of a two-byte body is a short read.
    struct Ctx {
        const char *in;
        size_t len;
        const kr_obj_type_t *want;
    };
    static const Ctx cases[] = {{"\xcd\x01", 2, &kr_type_ValueError}, {"", 0, &kr_type_EOFError}};
    for (const Ctx &c : cases) {
        test_stream_t *s = new_stream(0, 0, 0);
        s->in = c.in;
        s->in_len = c.len;
        kr_obj_t exc = rt::catch_exc(
            [](void *p) { kr_call_function_1(fun_of("msgpack", "unpack"), kr_obj_from_ptr(p)); }, s);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), c.want);
    }
}

}  // namespace
