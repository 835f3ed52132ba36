// Exception objects: the class tree and matching, the constructors (with their
// memory-shortage fallbacks), the printed forms and the attribute slot.
#include <vector>

#include "types_fixture.h"

namespace {

class Exc : public types::Env {};

using types::printed;

kr_obj_t word(const kr_obj_type_t *t) { return KR_OBJ_FROM_PTR(t); }

kr_obj_t load_attr(kr_obj_t exc, qstr attr) {
    kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

TEST_F(Exc, TreeAndMatching) {
    struct Case {
        const kr_obj_type_t *type;
        const kr_obj_type_t *ancestor;
        bool match;
    } cases[] = {
        {&kr_type_KeyError, &kr_type_LookupError, true},
        {&kr_type_KeyError, &kr_type_Exception, true},
        {&kr_type_KeyError, &kr_type_BaseException, true},
        {&kr_type_KeyError, &kr_type_IndexError, false},
        {&kr_type_BrokenPipeError, &kr_type_OSError, true},
        {&kr_type_TimeoutError, &kr_type_ConnectionError, false},
        {&kr_type_UnicodeError, &kr_type_ValueError, true},
        {&kr_type_NotImplementedError, &kr_type_RuntimeError, true},
        {&kr_type_IndentationError, &kr_type_SyntaxError, true},
        {&kr_type_ZeroDivisionError, &kr_type_ArithmeticError, true},
        {&kr_type_OverflowError, &kr_type_ZeroDivisionError, false},
        {&kr_type_FutureWarning, &kr_type_Warning, true},
        {&kr_type_StopAsyncIteration, &kr_type_StopIteration, false},
        {&kr_type_WatchDogTimeout, &kr_type_Exception, true},
        // These four sit directly under BaseException, outside Exception.
        {&kr_type_KeyboardInterrupt, &kr_type_Exception, false},
        {&kr_type_ReloadException, &kr_type_Exception, false},
        {&kr_type_GeneratorExit, &kr_type_Exception, false},
        {&kr_type_SystemExit, &kr_type_BaseException, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qstr_str(c.type->name));
        kr_obj_t inst = kr_obj_new_exception(c.type);
        // An instance and its class both match.
        EXPECT_EQ(kr_obj_exception_match(inst, word(c.ancestor)), c.match);
        EXPECT_EQ(kr_obj_exception_match(word(c.type), word(c.ancestor)), c.match);
        EXPECT_TRUE(kr_obj_is_exception_type(word(c.type)));
        EXPECT_TRUE(kr_obj_is_exception_instance(inst));
    }
    // Neither classes nor plain values are exception instances.
    for (kr_obj_t o : {word(&kr_type_ValueError), KR_OBJ_NEW_SMALL_INT(3), KR_OBJ_NEW_QSTR(KR_QSTR_args),
                       kr_const_none, KR_OBJ_NULL}) {
        EXPECT_FALSE(kr_obj_is_exception_instance(o));
    }
    EXPECT_FALSE(kr_obj_is_exception_type(word(&kr_type_tuple)));
    EXPECT_FALSE(kr_obj_is_exception_type(KR_OBJ_NEW_SMALL_INT(1)));
}

TEST_F(Exc, ConstructorsShareTheEmptyRecords) {
    kr_obj_exception_t *e = KR_OBJ_TO_PTR(kr_obj_new_exception(&kr_type_ValueError));
    EXPECT_EQ(e->base.type, &kr_type_ValueError);
    EXPECT_EQ(e->args, &kr_const_empty_tuple_obj);
    EXPECT_EQ(e->traceback, &kr_const_empty_traceback_obj);
    EXPECT_EQ(e->cause, nullptr);
    EXPECT_EQ(kr_obj_exception_get_value(KR_OBJ_FROM_PTR(e)), kr_const_none);

    kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT(1), kr_const_true};
    kr_obj_exception_t *e2 = KR_OBJ_TO_PTR(kr_obj_new_exception_args(&kr_type_KeyError, 2, items));
    ASSERT_EQ(e2->args->len, 2u);
    EXPECT_EQ(e2->args->base.type, &kr_type_tuple);
    EXPECT_EQ(e2->args->items[1], kr_const_true);
    EXPECT_EQ(kr_obj_exception_get_value(KR_OBJ_FROM_PTR(e2)), KR_OBJ_NEW_SMALL_INT(1));
}

void make_with_keyword(void *) {
    kr_obj_t args[2] = {KR_OBJ_NEW_QSTR(KR_QSTR_args), KR_OBJ_NEW_SMALL_INT(1)};
    kr_obj_exception_make_new(&kr_type_ValueError, 0, 1, args);
}

TEST_F(Exc, KeywordsRefused) {
    kr_obj_t exc = rt::catch_exc(make_with_keyword);
    EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
    EXPECT_EQ(rt::message_of(exc), "function doesn't take keyword arguments");
}

TEST_F(Exc, MessagesAreFormattedOnceIntoAStr) {
    kr_obj_t exc = kr_obj_new_exception_msg(&kr_type_ValueError, KR_ERROR_TEXT("%%c needs int or char"));
    EXPECT_EQ(rt::message_of(exc), "%c needs int or char");
    kr_obj_t msg = rt::args_of(exc)->items[0];
    ASSERT_TRUE(kr_obj_is_exact_type(msg, &kr_type_str));
    const kr_obj_str_t *s = KR_OBJ_TO_PTR(msg);
    EXPECT_EQ(s->hash, qstr_compute_hash(s->data, s->len));

    // The formatted text is far longer than the stored format: the buffer grows.
    std::string long_name(200, 'n');
    qstr q = qstr_from_strn(long_name.data(), long_name.size());
    kr_obj_t exc2 = kr_obj_new_exception_msg_varg(&kr_type_NameError, KR_ERROR_TEXT("name '%q' isn't defined"), q);
    EXPECT_EQ(rt::message_of(exc2), "name '" + long_name + "' isn't defined");
}

TEST_F(Exc, LockedHeapFallsBackToTheEmergencyRecord) {
    KR_STATE_THREAD(gc_lock_depth) += 2;
    kr_obj_t exc = kr_obj_new_exception_msg(&kr_type_MemoryError, KR_ERROR_TEXT("memory allocation failed, heap is locked"));
    kr_obj_t exc2 = kr_obj_new_exception_args(&kr_type_ValueError, 1, &exc);
    KR_STATE_THREAD(gc_lock_depth) -= 2;
    // One record only, overwritten by the second use; arguments dropped.
    EXPECT_EQ(exc, exc2);
    EXPECT_EQ(exc, KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_emergency_exception_obj)));
    EXPECT_EQ(rt::type_of(exc2), &kr_type_ValueError);
    EXPECT_EQ(rt::args_of(exc2)->len, 0u);
    EXPECT_EQ(printed(exc2, PRINT_EXC), "ValueError: ");
}

TEST_F(Exc, PrintedForms) {
    kr_obj_t x = kr_obj_new_str("x", 1);
    kr_obj_t one_two[2] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2)};
    struct Case {
        kr_obj_t exc;
        const char *str, *repr, *exc_line;
    } cases[] = {
        {kr_obj_new_exception(&kr_type_ValueError), "", "ValueError()", "ValueError: "},
        {kr_obj_new_exception_arg1(&kr_type_ValueError, x), "x", "ValueError('x',)", "ValueError: x"},
        {kr_obj_new_exception_args(&kr_type_ValueError, 2, one_two), "(1, 2)", "ValueError(1, 2)",
         "ValueError: (1, 2)"},
        {kr_obj_new_exception_arg1(&kr_type_KeyError, KR_OBJ_NEW_QSTR(KR_QSTR_args)), "args", "KeyError('args',)",
         "KeyError: args"},
        {kr_obj_new_exception_arg1(&kr_type_TimeoutError, KR_OBJ_NEW_SMALL_INT(2)), "2", "TimeoutError(2,)",
         "TimeoutError: 2"},
        // The watchdog class has no print slot: the generic form.
        {kr_obj_new_exception(&kr_type_WatchDogTimeout), "<WatchDogTimeout>", "<WatchDogTimeout>",
         "<WatchDogTimeout>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.exc, PRINT_STR), c.str);
        EXPECT_EQ(printed(c.exc, PRINT_REPR), c.repr);
        EXPECT_EQ(printed(c.exc, PRINT_EXC), c.exc_line);
    }
    // A user subclass's printer writes the class name itself.
    EXPECT_EQ(printed(cases[1].exc, (kr_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS)), ": x");
}

TEST_F(Exc, OSErrorNumbers) {
    kr_obj_t two = KR_OBJ_NEW_SMALL_INT(2);
    kr_obj_t two_x[3] = {two, kr_obj_new_str("x", 1), KR_OBJ_NEW_QSTR(KR_QSTR_args)};
    struct Case {
        kr_obj_t exc;
        const char *line;
    } cases[] = {
        {kr_obj_new_exception_arg1(&kr_type_OSError, two), "OSError: [Errno 2] No such file/directory"},
        {kr_obj_new_exception_args(&kr_type_OSError, 2, two_x), "OSError: [Errno 2] No such file/directory: x"},
        {kr_obj_new_exception_args(&kr_type_OSError, 3, two_x), "OSError: (2, 'x', 'args')"},
        {kr_obj_new_exception_arg1(&kr_type_OSError, KR_OBJ_NEW_SMALL_INT(999)), "OSError: 999"},
        // The errno form is for OSError itself.
        {kr_obj_new_exception_arg1(&kr_type_TimeoutError, two), "TimeoutError: 2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.exc, PRINT_EXC), c.line);
    }
    kr_obj_t strerror = load_attr(cases[4].exc, KR_QSTR_strerror);
    EXPECT_EQ(rt::str_text(strerror), "No such file/directory");
    EXPECT_EQ(load_attr(cases[3].exc, KR_QSTR_strerror), kr_const_none);
}

TEST_F(Exc, Attributes) {
    kr_obj_t five = KR_OBJ_NEW_SMALL_INT(5);
    EXPECT_EQ(load_attr(kr_obj_new_exception_arg1(&kr_type_StopIteration, five), KR_QSTR_value), five);
    EXPECT_EQ(load_attr(kr_obj_new_exception(&kr_type_StopIteration), KR_QSTR_value), kr_const_none);
    // value belongs to StopIteration alone.
    EXPECT_EQ(load_attr(kr_obj_new_exception_arg1(&kr_type_StopAsyncIteration, five), KR_QSTR_value), KR_OBJ_NULL);

    kr_obj_t os_args[3] = {KR_OBJ_NEW_SMALL_INT(2), KR_OBJ_NEW_QSTR(KR_QSTR_args), KR_OBJ_NEW_QSTR(KR_QSTR_value)};
    kr_obj_t os = kr_obj_new_exception_args(&kr_type_OSError, 3, os_args);
    EXPECT_EQ(load_attr(os, KR_QSTR_errno), os_args[0]);
    EXPECT_EQ(load_attr(os, KR_QSTR_strerror), os_args[1]);
    EXPECT_EQ(load_attr(os, KR_QSTR_filename), os_args[2]);
    EXPECT_EQ(load_attr(os, KR_QSTR_filename2), kr_const_none);
    EXPECT_EQ(load_attr(os, KR_QSTR_args), KR_OBJ_FROM_PTR(rt::args_of(os)));
    // errno is for OSError and its subclasses only.
    EXPECT_EQ(load_attr(kr_obj_new_exception_arg1(&kr_type_ValueError, five), KR_QSTR_errno), KR_OBJ_NULL);
    EXPECT_EQ(load_attr(kr_obj_new_exception_arg1(&kr_type_BrokenPipeError, five), KR_QSTR_errno), five);

    kr_obj_t e = kr_obj_new_exception(&kr_type_ValueError);
    EXPECT_EQ(load_attr(e, KR_QSTR___traceback__), KR_OBJ_FROM_PTR(&kr_const_empty_traceback_obj));
    EXPECT_EQ(load_attr(e, KR_QSTR___cause__), kr_const_none);
    EXPECT_EQ(load_attr(e, KR_QSTR___suppress_context__), kr_const_false);
}

struct StoreCtx {
    kr_obj_t exc;
    qstr attr;
    kr_obj_t value;
    kr_obj_t dest0_after;
};
void store_attr(void *p) {
    StoreCtx *c = (StoreCtx *)p;
    kr_obj_t dest[2] = {KR_OBJ_MARKER, c->value};
    kr_obj_exception_attr(c->exc, c->attr, dest);
    c->dest0_after = dest[0];
}

TEST_F(Exc, AttributeStores) {
    kr_obj_t e = kr_obj_new_exception(&kr_type_ValueError);
    kr_obj_t cause = kr_obj_new_exception(&kr_type_KeyError);
    StoreCtx c = {e, KR_QSTR___cause__, cause, KR_OBJ_MARKER};
    ASSERT_EQ(rt::catch_exc(store_attr, &c), KR_OBJ_NULL);
    EXPECT_EQ(c.dest0_after, KR_OBJ_NULL);
    EXPECT_EQ(load_attr(e, KR_QSTR___cause__), cause);
    EXPECT_EQ(load_attr(e, KR_QSTR___suppress_context__), kr_const_true);

    c = {e, KR_QSTR___cause__, KR_OBJ_NEW_SMALL_INT(5), KR_OBJ_MARKER};
    kr_obj_t err = rt::catch_exc(store_attr, &c);
    EXPECT_EQ(rt::type_of(err), &kr_type_TypeError);
    EXPECT_EQ(rt::message_of(err), "__cause__ must be of type BaseException or None, not int");

    c = {e, KR_QSTR___context__, kr_const_none, KR_OBJ_MARKER};
    ASSERT_EQ(rt::catch_exc(store_attr, &c), KR_OBJ_NULL);
    EXPECT_EQ(load_attr(e, KR_QSTR___context__), kr_const_none);

    c = {e, KR_QSTR___traceback__, KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_MARKER};
    EXPECT_EQ(rt::message_of(rt::catch_exc(store_attr, &c)),
              "__traceback__ must be of type traceback or None, not int");
    c = {e, KR_QSTR___traceback__, kr_const_none, KR_OBJ_MARKER};
    ASSERT_EQ(rt::catch_exc(store_attr, &c), KR_OBJ_NULL);
    EXPECT_EQ(load_attr(e, KR_QSTR___traceback__), KR_OBJ_FROM_PTR(&kr_const_empty_traceback_obj));

    // An unknown attribute is left unanswered.
    c = {e, KR_QSTR_args, kr_const_none, KR_OBJ_MARKER};
    ASSERT_EQ(rt::catch_exc(store_attr, &c), KR_OBJ_NULL);
    EXPECT_EQ(c.dest0_after, KR_OBJ_MARKER);
}

// --- traceback entries added together --------------------------------------------------
kr_obj_traceback_t *traceback_of(kr_obj_t exc) { return ((kr_obj_exception_t *)(uintptr_t)exc)->traceback; }

std::vector<size_t> traceback_words(kr_obj_t exc) {
    size_t n;
    size_t *values;
    kr_obj_exception_get_traceback(exc, &n, &values);
    return std::vector<size_t>(values, values + n);
}

// n entries of distinct words, the [first]th onwards.
std::vector<size_t> entry_words(size_t first, size_t n) {
    std::vector<size_t> w;
    for (size_t i = first; i < first + n; i++) {
        w.insert(w.end(), {KR_QSTR_ValueError + i % 7, 10 + i, KR_QSTR_KeyError + i % 5});
    }
    return w;
}

void add_one_at_a_time(kr_obj_t exc, const std::vector<size_t> &w) {
    for (size_t i = 0; i < w.size(); i += 3) {
        kr_obj_exception_add_traceback(exc, (qstr)w[i], w[i + 1], (qstr)w[i + 2]);
    }
}

// Entries added together leave the record as the same entries one at a time:
// on a fresh exception and after entries of an earlier unwinding.
TEST_F(Exc, TracebackEntriesTogetherAsOneAtATime) {
    for (size_t before : {0, 1, 2}) {
        for (size_t n : {1, 2, 3, 7, 16}) {
            kr_obj_t together = kr_obj_new_exception(&kr_type_ValueError);
            kr_obj_t single = kr_obj_new_exception(&kr_type_ValueError);
            add_one_at_a_time(together, entry_words(0, before));
            add_one_at_a_time(single, entry_words(0, before));
            std::vector<size_t> w = entry_words(before, n);
            kr_obj_exception_add_traceback_entries(together, w.data(), n);
            add_one_at_a_time(single, w);
            EXPECT_EQ(traceback_words(together), traceback_words(single)) << before << " then " << n;
            EXPECT_EQ(traceback_of(together)->alloc, traceback_of(single)->alloc) << before << " then " << n;
            EXPECT_EQ(traceback_of(together)->len, 3 * (before + n));
        }
    }
    // None at all: the exception keeps the shared empty record.
    kr_obj_t none = kr_obj_new_exception(&kr_type_ValueError);
    kr_obj_exception_add_traceback_entries(none, nullptr, 0);
    EXPECT_EQ(traceback_of(none), &kr_const_empty_traceback_obj);
}

// With the heap refusing, as many entries are kept as one at a time would
// keep: none on a fresh exception (whose record is the emergency one), the
// earlier ones on an exception that has its array.
TEST_F(Exc, TracebackEntriesTogetherShortOfMemory) {
    kr_obj_t fresh = kr_obj_new_exception(&kr_type_ValueError);
    kr_obj_t grown = kr_obj_new_exception(&kr_type_ValueError);
    add_one_at_a_time(grown, entry_words(0, 1));
    std::vector<size_t> w = entry_words(1, 4);
    KR_STATE_THREAD(gc_lock_depth) += 2;
    kr_obj_exception_add_traceback_entries(fresh, w.data(), 4);
    kr_obj_exception_add_traceback_entries(grown, w.data(), 4);
    KR_STATE_THREAD(gc_lock_depth) -= 2;
    EXPECT_EQ(traceback_of(fresh), &KR_STATE_VM(kr_emergency_traceback_obj));
    EXPECT_EQ(traceback_words(fresh), std::vector<size_t>{});
    EXPECT_EQ(traceback_words(grown), entry_words(0, 1));
}

// A heap with holes of three blocks only: one at a time, the array grows into
// a hole by one entry and then finds no room; added together, the entries
// that one at a time would have kept are kept still.
TEST_F(Exc, TracebackEntriesTogetherInAHeapOfSmallHoles) {
    kr_obj_t exc = kr_obj_new_exception(&kr_type_ValueError);
    add_one_at_a_time(exc, entry_words(0, 1));
    constexpr size_t hole = 3 * 16;  // the blocks of two entries' words
    static_assert(2 * 3 * sizeof(size_t) == hole);
    // Fill the heap with a chain of hole-sized blocks, each holding the last.
    void *volatile head = nullptr;
    size_t count = 0;
    for (void *p; (p = m_malloc_maybe(hole)) != nullptr; count++) {
        *(void **)p = head;
        head = p;
    }
    ASSERT_GT(count, 4u);
    // Then every block left, so that no freed block borders a free one.
    void *volatile rest = nullptr;
    for (void *p; (p = m_malloc_maybe(16)) != nullptr;) {
        *(void **)p = rest;
        rest = p;
    }
    // Free every other block, but the one after the array (which could grow
    // into it in place).
    const uint8_t *after_array = (const uint8_t *)traceback_of(exc)->data + 2 * 16;
    for (void **p = (void **)head; p != nullptr && *p != nullptr; p = (void **)*p) {
        void **next = (void **)*p;
        if ((const uint8_t *)next != after_array) {
            *p = *next;
            m_free(next);
        }
    }
    std::vector<size_t> w = entry_words(1, 3);
    kr_obj_exception_add_traceback_entries(exc, w.data(), 3);
    EXPECT_EQ(traceback_words(exc), entry_words(0, 2));
}

// Past the 16-bit word count the entries that do not fit are dropped, as one
// at a time: an array with room for two more entries of three asked for.
TEST_F(Exc, TracebackEntriesTogetherStopAtTheWordCount) {
    static size_t words[0xffff];
    kr_obj_t exc = kr_obj_new_exception(&kr_type_ValueError);
    add_one_at_a_time(exc, entry_words(0, 1));
    kr_obj_traceback_t *tb = traceback_of(exc);
    tb->data = words;
    tb->alloc = 0xffff;
    tb->len = 0xffff - 6;
    std::vector<size_t> w = entry_words(1, 3);
    kr_obj_exception_add_traceback_entries(exc, w.data(), 3);
    EXPECT_EQ(tb->len, 0xffff);
    EXPECT_EQ(tb->data, words);
    EXPECT_EQ(std::vector<size_t>(words + 0xffff - 6, words + 0xffff), entry_words(1, 2));
}

TEST_F(Exc, Initialize0ResetsAStaticRecord) {
    kr_obj_exception_t rec;
    rec.cause = (kr_obj_exception_t *)&rec;
    rec.suppress_context = true;
    rec.marked = true;
    kr_obj_exception_initialize0(&rec, &kr_type_KeyboardInterrupt);
    EXPECT_EQ(rec.base.type, &kr_type_KeyboardInterrupt);
    EXPECT_EQ(rec.args, &kr_const_empty_tuple_obj);
    EXPECT_EQ(rec.traceback, &kr_const_empty_traceback_obj);
    EXPECT_EQ(rec.cause, nullptr);
    EXPECT_FALSE(rec.suppress_context);
    EXPECT_FALSE(rec.marked);
    EXPECT_TRUE(kr_obj_exception_match(KR_OBJ_FROM_PTR(&rec), word(&kr_type_BaseException)));
}

// A report too deep for the native stack (a long __cause__ chain): the
// guarded print keeps what it printed, ends with a line saying the rest was
// cut, and leaves no exception of the chain marked as being printed.
TEST_F(Exc, DeepChainReportIsCutAndLeavesNoMarks) {
    constexpr int kChain = 200;
    std::vector<kr_obj_t> chain;
    for (int i = 0; i < kChain; i++) {
        kr_obj_t e = kr_obj_new_exception_msg(&kr_type_ValueError, KR_ERROR_TEXT("deep"));
        if (!chain.empty()) {
            StoreCtx c = {e, KR_QSTR___cause__, chain.back(), KR_OBJ_MARKER};
            ASSERT_EQ(rt::catch_exc(store_attr, &c), KR_OBJ_NULL);
        }
        chain.push_back(e);
    }
    vstr_t out;
    kr_print_t print;
    vstr_init_print(&out, 16, &print);
    kr_stack_set_limit(kr_stack_usage() + 16 * 1024);
    kr_obj_print_exception_guarded(&print, chain.back());
    kr_stack_set_limit(1024 * 1024);
    std::string text(out.buf, out.len);
    vstr_clear(&out);
    // The earliest exceptions are cut; the later ones and the raised one print.
    EXPECT_EQ(text.rfind("[earlier exceptions of the chain were cut]", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(text.find("the rest of the report was cut"), std::string::npos);
    size_t printed_links = 0;
    for (size_t at = 0; (at = text.find("ValueError: deep", at)) != std::string::npos; at++) {
        printed_links++;
    }
    EXPECT_GT(printed_links, 10u);
    EXPECT_LT(printed_links, (size_t)kChain);
    for (kr_obj_t e : chain) {
        EXPECT_FALSE(kr_obj_exception_get_native(e)->marked);
    }
    // With room enough the same chain prints whole, every link of it.
    vstr_init_print(&out, 16, &print);
    kr_obj_print_exception_guarded(&print, chain[9]);
    text.assign(out.buf, out.len);
    vstr_clear(&out);
    size_t links = 0;
    for (size_t at = 0; (at = text.find("direct cause", at)) != std::string::npos; at++) {
        links++;
    }
    EXPECT_EQ(links, 9u);
    EXPECT_EQ(text.find("cut"), std::string::npos);
    // No room even for the first line: the report is the line saying so.
    vstr_init_print(&out, 16, &print);
    kr_stack_set_limit(kr_stack_usage());
    kr_obj_print_exception_guarded(&print, chain[2]);
    kr_stack_set_limit(1024 * 1024);
    text.assign(out.buf, out.len);
    vstr_clear(&out);
    EXPECT_NE(text.find("[the rest of the report was cut: RuntimeError]"), std::string::npos) << text;
    for (kr_obj_t e : chain) {
        EXPECT_FALSE(kr_obj_exception_get_native(e)->marked);
    }
}

}  // namespace
