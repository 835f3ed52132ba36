// re: the module, pattern objects (compile, match, search, split, sub with
// replacement templates) and match objects (group, groups, span, start, end),
// over the engine of lib/re1.5. Matching works on the bytes of str and bytes
// values; positions of str subjects are reported as character indices.
#include <cstring>

#include "lib/re1.5/re1.5.h"
#include "py/krprint.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

// Compiles regular expression text into a pattern object and runs it over str or bytes data,
// handing results back as match records, lists of pieces or rewritten text. A call first settles
// on a pattern, then describes the subject as a byte range and asks the engine to fill an array of
// capture pointers. Match records keep those raw pointers together with the subject, and groups
// and positions are worked out from them on request. Splitting and substituting loop over the same
// search, moving the start of the range past each match and clearing the captures before every
// round.
extern const kr_obj_type_t re_type;
extern const kr_obj_type_t match_type;

namespace {

// --- records --------------------------------------------------------------------------

// A pattern object: one heap block with the program inline, and what its
// matches begin with (worked out once, for every search with it).
struct kr_obj_re_t {
    kr_obj_base_t base;
    ReStart start;
    // Stays the last member: the compiled code runs on past the end of the struct, into the extra
    // bytes allocated for it.
    ByteProg re;
};

// A match record: the subject and 2 * num_matches capture pointers into its
// stored data (start and end of each group; a null start = took no part).
struct kr_obj_match_t {
    kr_obj_base_t base;
    // Counts group 0, the whole match, so a pattern with two groups has 3 here and 6 pointers in
    // caps.
    int num_matches;
    // The pointers in caps lead into this object's data, so positions can be had by subtracting
    // its start from them.
    kr_obj_t str;
    // Group n has its start at caps[2n] and its end at caps[2n + 1].
    const char *caps[];
};

// --- match objects --------------------------------------------------------------------

// The group number of [no_in]: IndexError carrying [no_in] when out of range.
kr_int_t match_group_no(const kr_obj_match_t *self, kr_obj_t no_in) {
    kr_int_t no = kr_obj_get_int(no_in);
    // Group 0 is valid, so with num_matches 3 the accepted numbers are 0, 1 and 2; negative
    // numbers do not count from the end.
    if (no < 0 || no >= self->num_matches) {
        kr_raise_type_arg(&kr_type_IndexError, no_in);
    }
    return no;
}

// Expects a number already checked against num_matches. The piece gets the subject's own type, so
// a bytes subject gives bytes.
kr_obj_t match_group_value(const kr_obj_match_t *self, kr_int_t no) {
    const char *start = self->caps[no * 2];
    // A group that took part but matched nothing has a non-null start equal to its end, and gives
    // an empty string instead of None.
    if (start == nullptr) {
        return kr_const_none;
    }
    return kr_obj_new_str_of_type(kr_obj_get_type(self->str), (const byte *)start,
                                  (size_t)(self->caps[no * 2 + 1] - start));
}

void match_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_match_t *self = KR_OBJ_TO_PTR(self_in);
    kr_printf(print, "<match num=%d>", self->num_matches);
}

kr_obj_t match_group(kr_obj_t self_in, kr_obj_t no_in) {
    kr_obj_match_t *self = (kr_obj_match_t *)KR_OBJ_TO_PTR(self_in);
    return match_group_value(self, match_group_no(self, no_in));
}
KR_DEFINE_CONST_FUN_OBJ_2(match_group_obj, match_group);

kr_obj_t match_groups(kr_obj_t self_in) {
    kr_obj_match_t *self = (kr_obj_match_t *)KR_OBJ_TO_PTR(self_in);
    // Only the whole match is recorded, and groups() leaves that out.
    if (self->num_matches <= 1) {
        return kr_obj_new_tuple(0, nullptr);
    }
    kr_obj_tuple_t *groups = KR_OBJ_TO_PTR(kr_obj_new_tuple(self->num_matches - 1, nullptr));
    // Starts at 1 to skip the whole match: with num_matches 3, groups 1 and 2 land in items 0 and
    // 1.
    for (int i = 1; i < self->num_matches; i++) {
        groups->items[i - 1] = match_group_value(self, i);
    }
    return KR_OBJ_FROM_PTR(groups);
}
KR_DEFINE_CONST_FUN_OBJ_1(match_groups_obj, match_groups);

// Shared by span, start and end. Without a group argument it reports on the whole match; a group
// that took no part gives -1 for both ends.
void match_span_helper(size_t n_args, const kr_obj_t *args, kr_obj_t span[2]) {
    kr_obj_match_t *self = (kr_obj_match_t *)KR_OBJ_TO_PTR(args[0]);
    kr_int_t no = n_args == 2 ? match_group_no(self, args[1]) : 0;
    kr_int_t s = -1, e = -1;
    const char *start = self->caps[no * 2];
    if (start != nullptr) {
        const byte *begin = (const byte *)kr_obj_str_get_str(self->str);
        const byte *end = (const byte *)self->caps[no * 2 + 1];
        if (kr_obj_get_type(self->str) == &kr_type_str) {
            // Capture pointers are byte positions, so for str they are turned into character
            // indices. If a two-byte character comes before a matched "1", the match covers bytes
            // 2 to 3 but is reported as 1 to 2.
            s = (kr_int_t)utf8_ptr_to_index(begin, (const byte *)start);
            e = (kr_int_t)utf8_ptr_to_index(begin, end);
        } else {
            // In bytes each byte is one position, so plain pointer differences are the answer.
            s = (kr_int_t)((const byte *)start - begin);
            e = (kr_int_t)(end - begin);
        }
    }
    span[0] = kr_obj_new_int(s);
    span[1] = kr_obj_new_int(e);
}

kr_obj_t match_span(size_t n_args, const kr_obj_t *args) {
    kr_obj_t span[2];
    match_span_helper(n_args, args, span);
    return kr_obj_new_tuple(2, span);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_span_obj, 1, 2, match_span);

kr_obj_t match_start(size_t n_args, const kr_obj_t *args) {
    kr_obj_t span[2];
    match_span_helper(n_args, args, span);
    return span[0];
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_start_obj, 1, 2, match_start);

kr_obj_t match_end(size_t n_args, const kr_obj_t *args) {
    kr_obj_t span[2];
    match_span_helper(n_args, args, span);
    return span[1];
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_end_obj, 1, 2, match_end);

const kr_rom_map_elem_t match_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_group), KR_ROM_PTR(&match_group_obj)},
    {KR_ROM_QSTR(KR_QSTR_groups), KR_ROM_PTR(&match_groups_obj)},
    {KR_ROM_QSTR(KR_QSTR_span), KR_ROM_PTR(&match_span_obj)},
    {KR_ROM_QSTR(KR_QSTR_start), KR_ROM_PTR(&match_start_obj)},
    {KR_ROM_QSTR(KR_QSTR_end), KR_ROM_PTR(&match_end_obj)},
};
KR_DEFINE_CONST_DICT(match_locals_dict, match_locals_dict_table);

// A match record for [caps_num] slots, all null.
kr_obj_match_t *match_new(kr_obj_t subject, int caps_num) {
    // The pointer array shares the block with the record, so its size must be fixed here; caps_num
    // has to be the value later given to the engine.
    auto *m = (kr_obj_match_t *)kr_obj_malloc_helper(sizeof(kr_obj_match_t) + sizeof(const char *) * (size_t)caps_num,
                                                      &match_type);
    m->num_matches = caps_num / 2;
    m->str = subject;
    return m;
}

// --- pattern objects --------------------------------------------------------------------

void re_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_printf(print, "<re %p>", KR_OBJ_TO_PTR(self_in));
}

kr_obj_t mod_re_compile(size_t n_args, const kr_obj_t *args) {
    (void)n_args;  // flags are accepted and not read
    const char *re_str = kr_obj_str_get_str(args[0]);
    // The size is needed before allocation because the program is stored inside the pattern
    // object; -1 means no size could be given.
    int size = re1_5_sizecode(re_str);
    if (size == -1) {
        kr_raise_ValueError(KR_ERROR_TEXT("regex too complex"));
    }
    auto *o = (kr_obj_re_t *)kr_obj_malloc_helper(sizeof(kr_obj_re_t) + (size_t)size, &re_type);
    if (re1_5_compilecode(&o->re, re_str) != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("Error in regex"));
    }
    // Works from the compiled program, so it has to follow a successful compile; run_pattern
    // passes the result to each unanchored search.
    re1_5_start_info(&o->re, &o->start);
    return KR_OBJ_FROM_PTR(o);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_compile_obj, 1, 2, mod_re_compile);

// The pattern of a call: a pattern object as given, or one compiled from the
// text for this call alone ([*was_compiled] false).
kr_obj_re_t *resolve_pattern(kr_obj_t pattern, bool *was_compiled) {
    *was_compiled = kr_obj_is_exact_type(pattern, &re_type);
    // Tells the two uses of the shared functions apart: as a method, or with a pattern object, the
    // first argument is of this type; otherwise it is taken as pattern text.
    if (*was_compiled) {
        return KR_OBJ_TO_PTR(pattern);
    }
    return KR_OBJ_TO_PTR(mod_re_compile(1, &pattern));
}

// One start and one end pointer per group, plus a pair for the whole match: sub of 2 gives (2 + 1)
// * 2 = 6.
int caps_count(const kr_obj_re_t *self) { return (self->re.sub + 1) * 2; }

// One match of [self] in [subj]: at its begin when [is_anchored], else the
// leftmost from there on.
int run_pattern(kr_obj_re_t *self, Subject *subj, const char **caps, int caps_num, bool is_anchored) {
    // A nonzero result means a match, with its pointers in caps; callers test it as a truth value.
    return is_anchored ? re1_5_recursiveloopprog(&self->re, subj, caps, caps_num, 1)
                       : re1_5_searchprog(&self->re, &self->start, subj, caps, caps_num);
}

// Common body of match and search, which differ only in is_anchored. Returns a new match record,
// or None.
kr_obj_t re_exec_helper(bool is_anchored, size_t n_args, const kr_obj_t *args) {
    bool was_compiled;
    kr_obj_re_t *self = resolve_pattern(args[0], &was_compiled);
    size_t len;
    const char *data = kr_obj_str_get_data(args[1], &len);
    Subject subj{data, data, data + len};
    // With pattern text the further arguments are ignored, so a third argument there is not
    // mistaken for a position.
    if (was_compiled && n_args > 2) {
        // Positions count bytes of the stored data, for str subjects too.
        kr_int_t startpos = kr_obj_get_int(args[2]);
        // Out-of-range starts are clamped, not refused: for 5 bytes, 9 becomes 5 and -2 becomes 0.
        if (startpos > (kr_int_t)len) {
            startpos = (kr_int_t)len;
        } else if (startpos < 0) {
            startpos = 0;
        }
        // Only begin moves. The other pointer set to data stays at the start of the subject.
        subj.begin += startpos;
        if (n_args > 3) {
            kr_int_t endpos = kr_obj_get_int(args[3]);
            if (endpos > (kr_int_t)len) {
                endpos = (kr_int_t)len;
            } else if (endpos < startpos) {
                // Keeps the range from turning negative: start 3 with end 2 becomes the empty
                // range at 3.
                endpos = startpos;
            }
            subj.end = data + endpos;
        }
    }
    int caps_num = caps_count(self);
    // The record holds the whole subject, not the searched range, so reported positions count from
    // the subject's start even when a start position was given.
    kr_obj_match_t *match = match_new(args[1], caps_num);
    if (!run_pattern(self, &subj, match->caps, caps_num, is_anchored)) {
        // Nothing else refers to the record yet, so it can be released at once.
        m_free(match);
        return kr_const_none;
    }
    return KR_OBJ_FROM_PTR(match);
}

kr_obj_t re_match(size_t n_args, const kr_obj_t *args) { return re_exec_helper(true, n_args, args); }
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_match_obj, 2, 4, re_match);

kr_obj_t re_search(size_t n_args, const kr_obj_t *args) { return re_exec_helper(false, n_args, args); }
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_search_obj, 2, 4, re_search);

kr_obj_t re_split(size_t n_args, const kr_obj_t *args) {
    kr_obj_re_t *self = KR_OBJ_TO_PTR(args[0]);
    const kr_obj_type_t *str_type = kr_obj_get_type(args[1]);
    size_t len;
    const char *data = kr_obj_str_get_data(args[1], &len);
    Subject subj{data, data, data + len};
    int caps_num = caps_count(self);
    // Zero or a negative number sets no limit, since the countdown below runs only for positive
    // values.
    kr_int_t maxsplit = n_args > 2 ? kr_obj_get_int(args[2]) : 0;
    kr_obj_t retval = kr_obj_new_list(0, nullptr);
    auto *caps = (const char **)kr_local_alloc(sizeof(const char *) * (size_t)caps_num);
    for (;;) {
        // Clears the pointers of the round before, so no group can appear to hold an earlier
        // match.
        memset(caps, 0, sizeof(const char *) * (size_t)caps_num);
        // An empty match ends the loop too: begin would be set to where the match ended, and the
        // search could find the same spot forever.
        if (!run_pattern(self, &subj, caps, caps_num, false) || caps[0] == caps[1]) {
            break;
        }
        kr_obj_list_append(retval, kr_obj_new_str_of_type(str_type, (const byte *)subj.begin,
                                                          (size_t)(caps[0] - subj.begin)));
        // Checked only after a match is found, so a pattern with groups still splits a subject it
        // does not match into one whole piece.
        if (self->re.sub > 0) {
            kr_raise_NotImplementedError(KR_ERROR_TEXT("splitting with sub-captures"));
        }
        subj.begin = caps[1];
        // With maxsplit 1, "a,b,c" split at "," stops after "a", and the rest "b,c" becomes the
        // last piece.
        if (maxsplit > 0 && --maxsplit == 0) {
            break;
        }
    }
    kr_local_free(caps);
    // Added on every normal return, so the list has at least one item; "a," split at "," ends with
    // an empty piece.
    kr_obj_list_append(retval, kr_obj_new_str_of_type(str_type, (const byte *)subj.begin,
                                                      (size_t)(subj.end - subj.begin)));
    return retval;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_split_obj, 2, 3, re_split);

// Appends [repl] (read up to its first zero byte) to [out] with its group
// references (\N, \g<N>) expanded from [match]; "\\" is one backslash and a
// backslash before anything else is dropped.
void expand_template(vstr_t *out, const char *repl, const kr_obj_match_t *match) {
    while (*repl) {
        if (*repl != '\\') {
            vstr_add_byte(out, (byte)*repl++);
            continue;
        }
        repl++;
        bool is_g_format = false;
        if (repl[0] == 'g' && repl[1] == '<') {
            is_g_format = true;
            repl += 2;
        }
        // All digits in a row belong to the number: \12 means group 12, while \g<1>2 means group 1
        // followed by the character 2. \0 is the whole match.
        if (unichar_isdigit((byte)*repl)) {
            kr_uint_t match_no = 0;
            do {
                match_no = match_no * 10 + (kr_uint_t)(*repl++ - '0');
            } while (unichar_isdigit((byte)*repl));
            if (is_g_format && *repl == '>') {
                repl++;
            }
            // Must come before caps is indexed, as the number is taken straight from the
            // replacement text.
            if (match_no >= (kr_uint_t)match->num_matches) {
                kr_raise_type_arg(&kr_type_IndexError, kr_obj_new_int_from_uint(match_no));
            }
            const char *start = match->caps[match_no * 2];
            // A group that took no part adds nothing to the output.
            if (start != nullptr) {
                vstr_add_strn(out, start, (size_t)(match->caps[match_no * 2 + 1] - start));
            }
        } else if (*repl == '\\') {
            vstr_add_byte(out, '\\');
            repl++;
        }
    }
}

// Builds the result from the text between matches and the expanded replacements. For "a1b2" with
// each digit replaced by "#", the rounds add "a#" and "b#", giving "a#b#".
kr_obj_t re_sub_helper(size_t n_args, const kr_obj_t *args) {
    bool was_compiled;
    kr_obj_re_t *self = resolve_pattern(args[0], &was_compiled);
    kr_obj_t replace = args[1];
    kr_obj_t where = args[2];
    kr_int_t count = n_args > 3 ? kr_obj_get_int(args[3]) : 0;  // a fifth argument is not read
    size_t where_len;
    const char *where_str = kr_obj_str_get_data(where, &where_len);
    Subject subj{where_str, where_str, where_str + where_len};
    int caps_num = caps_count(self);
    // One record for the whole call: a callable replacement gets it each time.
    kr_obj_match_t *match = match_new(where, caps_num);
    vstr_t vstr_return;
    // Null marks that nothing has been replaced yet; the buffer is set up only at the first match.
    vstr_return.buf = nullptr;
    for (;;) {
        memset(match->caps, 0, sizeof(const char *) * (size_t)caps_num);
        // Empty matches are not replaced. They end the loop, because begin would not move on from
        // them.
        if (!run_pattern(self, &subj, match->caps, caps_num, false) ||
            match->caps[0] == match->caps[1]) {
            break;
        }
        size_t before = (size_t)(match->caps[0] - subj.begin);
        if (vstr_return.buf == nullptr) {
            vstr_init(&vstr_return, before);
        }
        vstr_add_strn(&vstr_return, subj.begin, before);
        // What a callable returns goes through the same template expansion as a fixed replacement,
        // so its backslashes and group references are interpreted too.
        kr_obj_t repl = kr_obj_is_callable(replace) ? kr_call_function_1(replace, KR_OBJ_FROM_PTR(match)) : replace;
        expand_template(&vstr_return, kr_obj_str_get_str(repl), match);
        subj.begin = match->caps[1];
        // A count of 0 or less means no limit; with 1 the loop stops after the first replacement
        // and the rest is copied unchanged.
        if (count > 0 && --count == 0) {
            break;
        }
    }
    // With no replacement made, the subject object itself is returned and no copy is built.
    if (vstr_return.buf == nullptr) {
        return where;
    }
    // Adds what follows the last replaced match; without it the result would be cut off there.
    vstr_add_strn(&vstr_return, subj.begin, (size_t)(subj.end - subj.begin));
    if (kr_obj_get_type(where) == &kr_type_str) {
        // A bytes replacement or a match edge inside a character can break the
        // encoding: the result is checked (UnicodeError) like split's pieces.
        return kr_obj_new_str_from_vstr(&vstr_return);
    }
    return kr_obj_new_bytes_from_vstr(&vstr_return);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_sub_obj, 3, 5, re_sub_helper);

const kr_rom_map_elem_t re_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_match), KR_ROM_PTR(&re_match_obj)},
    {KR_ROM_QSTR(KR_QSTR_search), KR_ROM_PTR(&re_search_obj)},
    {KR_ROM_QSTR(KR_QSTR_split), KR_ROM_PTR(&re_split_obj)},
    {KR_ROM_QSTR(KR_QSTR_sub), KR_ROM_PTR(&re_sub_obj)},
};
KR_DEFINE_CONST_DICT(re_locals_dict, re_locals_dict_table);

// match, search and sub are the same function objects as the pattern methods, which works because
// they accept text or a pattern object first. split is offered only as a method, as it does not
// compile text.
const kr_rom_map_elem_t kr_module_re_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_re)},
    {KR_ROM_QSTR(KR_QSTR_compile), KR_ROM_PTR(&mod_re_compile_obj)},
    {KR_ROM_QSTR(KR_QSTR_match), KR_ROM_PTR(&re_match_obj)},
    {KR_ROM_QSTR(KR_QSTR_search), KR_ROM_PTR(&re_search_obj)},
    {KR_ROM_QSTR(KR_QSTR_sub), KR_ROM_PTR(&re_sub_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_re_globals, kr_module_re_globals_table);

}  // namespace

// Defined after the namespace because it needs the method table; the declaration at the top lets
// earlier code use its address.
KR_DEFINE_CONST_OBJ_TYPE(match_type, KR_QSTR_match, 0, KR_SLOT(print, match_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&match_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(re_type, KR_QSTR_re, 0, KR_SLOT(print, re_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&re_locals_dict));

// A const object at namespace scope has internal linkage by default; this declaration makes the
// module visible to other source files.
extern const kr_obj_module_t kr_module_re;
constinit const kr_obj_module_t kr_module_re = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_re_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_re, kr_module_re);
