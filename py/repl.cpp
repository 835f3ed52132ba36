// The REPL's continuation test (quotes, brackets, compound statements) and its
// name completion, which probes every interned string as an attribute rather
// than listing an object's attributes.
#include "py/repl.h"

#include <cstring>

#include "py/krstate.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

// --- continuation test ---------------------------------------------------------------------

namespace {

// Text for the continuation test goes through one pass in which the loop and scan_quote share an
// index and a quote state, and the verdict is read from what is still open at the end. Completion
// first resolves the components before the last dot, starting at __main__, to one object.
// find_completions then filters the interned strings through is_candidate and yields the prefix
// the matches share plus the first and last matching qstr. When that prefix adds nothing to the
// typed text, print_completions runs the same filter again over that range, so no list of matches
// is ever stored.
enum class quote_t { NONE, SINGLE, DOUBLE, TRIPLE_SINGLE, TRIPLE_DOUBLE };

// The match must end at a word boundary: "if(x)" and a bare "if" match the head "if", while "iffy"
// does not because its third character continues the identifier.
bool str_startswith_word(const char *str, const char *head) {
    size_t i;
    for (i = 0; str[i] != '\0' && head[i] != '\0'; i++) {
        if (str[i] != head[i]) {
            return false;
        }
    }
    if (head[i] != '\0') {
        return false;
    }
    // Bytes pass as signed characters: 0x80 and above are no identifier characters.
    return str[i] == '\0' || !unichar_isident((unichar)(int)(signed char)str[i]);
}

bool starts_compound(const char *input) {
    if (input[0] == '@') {
        return true;
    }
    static const char *const compound_keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    for (const char *kw : compound_keywords) {
        if (str_startswith_word(input, kw)) {
            return true;
        }
    }
    return false;
}

// One quote byte [q] at [i]: a triple quote toggles the triple state, a single
// one the single state, as far as the current state lets it.
void scan_quote(const char *input, size_t *i, char q, quote_t *state) {
    quote_t single = q == '\'' ? quote_t::SINGLE : quote_t::DOUBLE;
    quote_t triple = q == '\'' ? quote_t::TRIPLE_SINGLE : quote_t::TRIPLE_DOUBLE;
    // The && chain stops at the NUL, so looking two bytes ahead stays inside the input. Skipping 2
    // leaves the index on the last of the three quotes, and the caller's i++ steps past it. A
    // quote of the other kind inside a string matches neither branch and is plain text.
    if ((*state == quote_t::NONE || *state == triple) && input[*i + 1] == q && input[*i + 2] == q) {
        *i += 2;
        *state = *state == triple ? quote_t::NONE : triple;
    } else if (*state == quote_t::NONE || *state == single) {
        *state = *state == single ? quote_t::NONE : single;
    }
}

}  // namespace

bool kr_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    bool compound = starts_compound(input);
    quote_t state = quote_t::NONE;
    int n_paren = 0, n_brack = 0, n_brace = 0;
    size_t i = 0;
    for (; input[i] != '\0'; i++) {
        char c = input[i];
        if (c == '\'' || c == '"') {
            scan_quote(input, &i, c, &state);
        } else if (c == '\\' && (input[i + 1] == '\'' || input[i + 1] == '"' || input[i + 1] == '\\')) {
            // Only inside a string does the backslash take the next byte with it, so 'a\'b' stays
            // open at the middle quote and 'a\\' closes at its last one. Outside a string the
            // following quote is still scanned as an opener.
            if (state != quote_t::NONE) {
                i++;
            }
        } else if (state == quote_t::NONE) {
            n_paren += (c == '(') - (c == ')');
            n_brack += (c == '[') - (c == ']');
            n_brace += (c == '{') - (c == '}');
        }
    }
    // The empty input has already returned and the skips above never pass the NUL, so i is at
    // least 1 here.
    char last = input[i - 1];
    if (state == quote_t::TRIPLE_SINGLE || state == quote_t::TRIPLE_DOUBLE) {
        return true;
    }
    // Each bracket kind has its own count, and a surplus closer makes it negative, which asks for
    // no more input. An unclosed one-line string suppresses this test, since another line could
    // not close it.
    if ((n_paren > 0 || n_brack > 0 || n_brace > 0) && state == quote_t::NONE) {
        return true;
    }
    if (last == '\\') {
        return true;
    }
    // "if x:" asks for more; once an empty line leaves the text ending in '\n', the statement is
    // complete.
    return compound && last != '\n';
}

// --- tab completion ------------------------------------------------------------------------

namespace {

// Width of one column of a completion listing, and of the whole listing.
constexpr size_t COMPLETION_COLUMN = 16;
constexpr size_t COMPLETION_WIDTH = 64;

constexpr const char import_str[] = "import ";
constexpr size_t IMPORT_LEN = sizeof(import_str) - 1;

// [name] as an attribute of [obj]; with no object (an import line), as the
// name of a built-in module. Exceptions and warnings of the probe stay silent.
bool test_qstr(kr_obj_t obj, qstr name) {
    if (obj == KR_OBJ_NULL) {
        kr_obj_t key = KR_OBJ_NEW_QSTR(name);
        return kr_map_lookup((kr_map_t *)&kr_builtin_module_map, key, KR_MAP_LOOKUP) != nullptr ||
               kr_map_lookup((kr_map_t *)&kr_builtin_extensible_module_map, key, KR_MAP_LOOKUP) != nullptr;
    }
    // The probe catches every exception, so control always comes back to the line that restores
    // the saved action. dest starts out null because a failed lookup leaves it as it was.
    warnings_action_t saved = KR_STATE_THREAD(warnings_action);
    KR_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_load_method_protected(obj, name, dest, true);
    KR_STATE_THREAD(warnings_action) = saved;
    return dest[0] != KR_OBJ_NULL;
}

// One past the highest qstr: the strings of the earlier pools plus those in the last one.
size_t qstr_count() {
    const qstr_pool_t *pool = KR_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// The three skips shared by the search and the listing.
bool is_candidate(const char *s_start, size_t s_len, kr_obj_t obj, qstr q, const char **d, size_t *d_len) {
    *d = qstr_str(q);
    *d_len = qstr_len(q);
    // With nothing typed, names starting with an underscore are hidden; typing the underscore
    // brings them back.
    if (s_len == 0 && (*d)[0] == '_') {
        return false;
    }
    if (*d_len < s_len || std::strncmp(*d, s_start, s_len) != 0) {
        return false;
    }
    // The attribute probe comes last because it is the costly test and can run lookup code on the
    // object.
    return test_qstr(obj, q);
}

const char *find_completions(const char *s_start, size_t s_len, kr_obj_t obj, size_t *match_len, qstr *q_first,
                             qstr *q_last) {
    *match_len = 0;
    *q_first = *q_last = 0;
    const char *match_str = nullptr;
    size_t n = qstr_count();
    // Starting above KR_QSTR_ keeps 0 free to mean "no match" in q_first. The bound n is read
    // once, so strings interned while probing are not visited.
    for (qstr q = KR_QSTR_ + 1; q < n; q++) {
        const char *d;
        size_t d_len;
        if (!is_candidate(s_start, s_len, obj, q, &d, &d_len)) {
            continue;
        }
        if (match_str == nullptr) {
            match_str = d;
            *match_len = d_len;
        } else {
            // Shrinks the shared prefix to the first difference. The bounds are inclusive so that
            // the terminating NUL is compared too: with "printer" then "print", index 5 holds 'e'
            // against NUL and match_len becomes 5. match_str keeps pointing at the first match, so
            // only match_len tells where the prefix ends.
            for (size_t j = s_len; j <= *match_len && j <= d_len; j++) {
                if (match_str[j] != d[j]) {
                    *match_len = j;
                    break;
                }
            }
        }
        if (*q_first == 0) {
            *q_first = q;
        }
        *q_last = q;
    }
    return match_str;
}

void print_completions(const kr_print_t *print, const char *s_start, size_t s_len, kr_obj_t obj, qstr q_first,
                       qstr q_last) {
    // Starting with a full line forces a newline before the first name, which moves the listing
    // off the input line.
    size_t line_len = COMPLETION_WIDTH;
    for (qstr q = q_first; q <= q_last; q++) {
        const char *d;
        size_t d_len;
        if (!is_candidate(s_start, s_len, obj, q, &d, &d_len)) {
            continue;
        }
        // Pads to the next multiple of 16 but keeps at least 2 spaces: after 5 characters the gap
        // is 11, after 15 it would be 1 and becomes 17.
        size_t gap = (line_len + COMPLETION_COLUMN - 1) / COMPLETION_COLUMN * COMPLETION_COLUMN - line_len;
        if (gap < 2) {
            gap += COMPLETION_COLUMN;
        }
        if (line_len + gap + d_len > COMPLETION_WIDTH) {
            kr_printf(print, "\n%s", d);
            line_len = d_len;
        } else {
            for (size_t j = 0; j < gap; j++) {
                kr_print_str(print, " ");
            }
            kr_print_str(print, d);
            line_len += gap + d_len;
        }
    }
    kr_print_str(print, "\n");
}

bool is_name_char(char c) {
    unichar u = (unichar)(int)(signed char)c;
    return unichar_isalpha(u) || unichar_isdigit(u) || c == '_' || c == '.';
}

}  // namespace

size_t kr_repl_autocomplete(const char *str, size_t len, const kr_print_t *print, const char **compl_str) {
    const char *org_str = str;
    const char *top = str + len;
    // Backs up to the start of the dotted name, so "x = os.pa" leaves str at "os.pa"; without a
    // separator the name starts the line.
    for (const char *s = top - 1; s >= str; s--) {
        if (!is_name_char(*s)) {
            str = s + 1;
            break;
        }
    }

    // Walk the dotted components from the __main__ module.
    kr_obj_t obj = KR_OBJ_FROM_PTR(&kr_module___main__);
    const char *s_start;
    size_t s_len;
    for (;;) {
        s_start = str;
        while (str < top && *str != '.') {
            str++;
        }
        if (str >= top) {
            s_len = (size_t)(str - s_start);
            break;
        }
        qstr q = qstr_find_strn(s_start, (size_t)(str - s_start));
        if (q == KR_QSTRnull) {
            return 0;
        }
        kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
        kr_load_method_protected(obj, q, dest, true);
        obj = dest[0];
        if (obj == KR_OBJ_NULL) {
            return 0;
        }
        str++;
    }

    // The length test comes first so that strncmp never reads beyond len. A null obj makes
    // test_qstr look among the built-in modules.
    if (len > IMPORT_LEN - 1 && std::strncmp(org_str, import_str, IMPORT_LEN) == 0) {
        obj = KR_OBJ_NULL;
    }

    size_t match_len;
    qstr q_first, q_last;
    const char *match_str = find_completions(s_start, s_len, obj, &match_len, &q_first, &q_last);

    if (q_first == 0) {
        // The keyword itself is offered only at the start of the line and only if no name matched:
        // "imp" gives "ort " and returns 4.
        if (s_start == org_str && s_len > 0 && s_len < IMPORT_LEN && std::strncmp(s_start, import_str, s_len) == 0) {
            *compl_str = import_str + s_len;
            return IMPORT_LEN - s_len;
        }
        return 0;
    }
    // A single match that is already fully typed returns 0.
    if (q_first == q_last || match_len > s_len) {
        *compl_str = match_str + s_len;
        return match_len - s_len;
    }
    print_completions(print, s_start, s_len, obj, q_first, q_last);
    return (size_t)-1;
}
