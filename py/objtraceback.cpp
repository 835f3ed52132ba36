// Tracebacks: entries added as an exception unwinds or where a source error is
// found, the print slot of `traceback`, and the printing of an exception with
// its chain of earlier exceptions and its entries.
#include "py/krprint.h"
#include "py/cstack.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

#include <cstring>

namespace {

// Words per entry: file, line, block.
constexpr size_t TB_ENTRY_WORDS = 3;
// alloc and len are 16-bit word counts.
constexpr size_t TB_MAX_WORDS = 0xffff;

}  // namespace

void kr_obj_traceback_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_printf(print, "<%q object at %p>", (qstr)KR_QSTR_traceback, (void *)(uintptr_t)o_in);
}

// The traceback record of [self] that entries are added to: its own, made
// (or the emergency record taken) when it has none.
static kr_obj_traceback_t *own_traceback(kr_obj_exception_t *self) {
    kr_obj_traceback_t *tb = self->traceback;
    if (tb == nullptr || tb == &kr_const_empty_traceback_obj) {
        tb = (kr_obj_traceback_t *)m_malloc_maybe(sizeof(kr_obj_traceback_t));
        if (tb == nullptr) {
            tb = &KR_STATE_VM(kr_emergency_traceback_obj);
        }
        *tb = kr_const_empty_traceback_obj;
        self->traceback = tb;
    }
    return tb;
}

void kr_obj_exception_add_traceback(kr_obj_t self_in, qstr file, size_t line, qstr block) {
    kr_obj_traceback_t *tb = own_traceback(kr_obj_exception_get_native(self_in));
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(TB_ENTRY_WORDS * sizeof(size_t));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = TB_ENTRY_WORDS;
        tb->len = 0;
    } else if ((size_t)tb->len + 2 >= tb->alloc) {
        // Grow by exactly one entry; past the 16-bit count the entry is dropped.
        size_t new_alloc = (size_t)tb->alloc + TB_ENTRY_WORDS;
        if (new_alloc > TB_MAX_WORDS) {
            return;
        }
        auto *data = (size_t *)m_realloc_maybe(tb->data, new_alloc * sizeof(size_t), true);
        if (data == nullptr) {
            return;
        }
        tb->data = data;
        tb->alloc = (uint16_t)new_alloc;
    }
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += TB_ENTRY_WORDS;
}

void kr_obj_exception_add_traceback_entries(kr_obj_t self_in, const size_t *entries, size_t n) {
    if (n == 0) {
        return;
    }
    kr_obj_exception_t *self = kr_obj_exception_get_native(self_in);
    kr_obj_traceback_t *tb = own_traceback(self);
    // Entries one at a time would stop at the 16-bit word count: so do these.
    size_t len = tb->len;
    size_t fit = (TB_MAX_WORDS - len) / TB_ENTRY_WORDS;
    size_t words = (n < fit ? n : fit) * TB_ENTRY_WORDS;
    size_t need = len + words;
    if (need > tb->alloc) {
        // The array one entry at a time would reach, in one step.
        auto *data = (size_t *)(tb->data == nullptr ? m_malloc_maybe(need * sizeof(size_t))
                                                    : m_realloc_maybe(tb->data, need * sizeof(size_t), true));
        if (data == nullptr) {
            // Short of memory: one at a time, so that as many are kept as
            // would have been.
            for (size_t i = 0; i < n; i++) {
                const size_t *e = entries + i * TB_ENTRY_WORDS;
                kr_obj_exception_add_traceback(self_in, (qstr)e[0], e[1], (qstr)e[2]);
            }
            return;
        }
        tb->data = data;
        tb->alloc = (uint16_t)need;
    }
    std::memcpy(tb->data + len, entries, words * sizeof(size_t));
    tb->len = (uint16_t)need;
}

void kr_obj_exception_get_traceback(kr_obj_t self_in, size_t *n, size_t **values) {
    kr_obj_exception_t *self = kr_obj_exception_get_native(self_in);
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

void kr_obj_print_inner_exception(const kr_print_t *print, kr_obj_t self_in, kr_int_t limit) {
    kr_obj_exception_t *self = kr_obj_exception_get_native(self_in);
    kr_rom_error_text_t sentence =
        KR_ERROR_TEXT("During handling of the above exception, another exception occurred:");
    kr_obj_t inner = kr_const_none;
    if (!self->suppress_context) {
        inner = kr_load_attr_or_none(self_in, KR_QSTR___context__);
    }
    if (inner == kr_const_none) {
        sentence = KR_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        inner = kr_load_attr_or_none(self_in, KR_QSTR___cause__);
    }
    if (!kr_obj_is_exception_instance(inner)) {
        return;
    }
    kr_obj_exception_t *native = kr_obj_exception_get_native(inner);
    // A chain that leads back to an exception being printed stops there.
    if (native->marked) {
        return;
    }
    // A chain too long for the native stack is cut at its earlier end, with a
    // quarter of the stack left for printing the later exceptions.
    if (kr_cstack_usage() >= KR_STATE_THREAD(stack_limit) / 4 * 3) {
        kr_cprintf(print, KR_ERROR_TEXT("[earlier exceptions of the chain were cut]\n\n"));
        kr_cprintf(print, sentence);
        kr_print_str(print, "\n\n");
        return;
    }
    // The mark comes off also when printing raises (a chain too deep for the
    // native stack), so that a later print of the chain is not cut short.
    struct clear_mark_t {
        nlr_jump_callback_node_t callback;
        kr_obj_exception_t *exc;
    } clear = {{}, native};
    native->marked = true;
    nlr_push_jump_callback(&clear.callback, [](void *ctx) { ((clear_mark_t *)ctx)->exc->marked = false; });
    kr_obj_print_exception_with_limit(print, KR_OBJ_FROM_PTR(native), limit);
    nlr_pop_jump_callback(true);
    kr_print_str(print, "\n");
    kr_cprintf(print, sentence);
    kr_print_str(print, "\n\n");
}

void kr_obj_print_exception_with_limit(const kr_print_t *print, kr_obj_t exc, kr_int_t limit) {
    if (kr_obj_is_exception_instance(exc)) {
        kr_obj_print_inner_exception(print, exc, limit);
        size_t n;
        size_t *values;
        kr_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            size_t entries = n / TB_ENTRY_WORDS;
            // Outer entries first: from `first` down to `last` (entry 0 innermost).
            size_t first = entries - 1;
            size_t last = 0;
            if (limit > 0) {
                size_t k = (size_t)limit < entries ? (size_t)limit : entries;
                last = entries - k;
            } else if (limit < 0) {
                size_t k = (size_t)-(int64_t)limit < entries ? (size_t)-(int64_t)limit : entries;
                first = k - 1;
            }
            kr_cprintf(print, KR_ERROR_TEXT("Traceback (most recent call last):\n"));
            for (size_t e = first + 1; e-- > last;) {
                const size_t *entry = values + e * TB_ENTRY_WORDS;
                kr_cprintf(print, KR_ERROR_TEXT("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
                if (entry[2] != 0) {
                    kr_cprintf(print, KR_ERROR_TEXT(", in %q\n"), (qstr)entry[2]);
                } else {
                    kr_print_str(print, "\n");
                }
            }
        }
    }
    kr_obj_print_helper(print, exc, PRINT_EXC);
    kr_print_str(print, "\n");
}

void kr_obj_print_exception(const kr_print_t *print, kr_obj_t exc) { kr_obj_print_exception_with_limit(print, exc, 0); }

void kr_obj_print_exception_guarded(const kr_print_t *print, kr_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_print_exception(print, exc);
        nlr_pop();
        return;
    }
    // What was printed stays; the line says why the rest is missing.
    kr_obj_t err = (kr_obj_t)(uintptr_t)nlr.ret_val;
    kr_print_str(print, "\n");
    kr_cprintf(print, KR_ERROR_TEXT("[the rest of the report was cut: %q]\n"), (qstr)kr_obj_get_type(err)->name);
}
