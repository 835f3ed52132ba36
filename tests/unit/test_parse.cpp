// The parser: tree shapes, constant folding, const() declarations, error
// texts and lines, and the grammar tables' offsets.
#include <string>

#define KR_GRAMMAR_NAMES
#include "py/krprint.h"
#include "py/parse.h"
#include "py/vstr.h"
#include "runtime_fixture.h"

namespace {

// Compact text of a node: leaves as 5, x, 's', <tok N>; inner nodes as
// (rule child ...); constant objects as their repr behind '#'.
std::string dump(kr_parse_node_t pn) {
    // An empty child slot prints as a dash, so a slot that is missing and one that holds something
    // can be told apart in the expected text, as in (expr_stmt x -).
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        return "-";
    }
    // Small integers have an accessor of their own, and the leaf switch below has no case for
    // them, so they are taken out first.
    if (KR_PARSE_NODE_IS_SMALL_INT(pn)) {
        return std::to_string(KR_PARSE_NODE_LEAF_SMALL_INT(pn));
    }
    if (KR_PARSE_NODE_IS_LEAF(pn)) {
        kr_uint_t arg = KR_PARSE_NODE_LEAF_ARG(pn);
        // Names and strings carry a qstr as their argument. The other leaf kinds print the
        // argument as a bare number, which is why operators show up as <tok 63> in the tables.
        switch (KR_PARSE_NODE_LEAF_KIND(pn)) {
            case KR_PARSE_NODE_ID: return qstr_str(arg);
            case KR_PARSE_NODE_STRING: return std::string("'") + qstr_str(arg) + "'";
            default: return "<tok " + std::to_string(arg) + ">";
        }
    }
    kr_parse_node_struct_t *pns = KR_PARSE_NODE_TO_STRUCT(pn);
    // The payload of this rule is an object, not child nodes, so it has to be extracted and
    // printed here; the loop at the end would read it as nodes.
    if (KR_PARSE_NODE_STRUCT_KIND(pns) == RULE_const_object) {
        vstr_t v;
        kr_print_t print;
        vstr_init_print(&v, 16, &print);
        kr_obj_print_helper(&print, kr_parse_node_extract_const_object(pns), PRINT_REPR);
        // The copy is made by length and before the clear, since the buffer belongs to the vstr.
        std::string s = "#" + std::string(v.buf, v.len);
        vstr_clear(&v);
        return s;
    }
    std::string s = std::string("(") + rule_name_table[KR_PARSE_NODE_STRUCT_KIND(pns)];
    // One call of dump per nested inner node, so the recursion is as deep as the finished tree,
    // not as the source text.
    for (size_t i = 0; i < KR_PARSE_NODE_STRUCT_NUM_NODES(pns); i++) {
        s += " " + dump(pns->nodes[i]);
    }
    return s + ")";
}

// Carries the arguments into the void * callback that rt::catch_exc runs and the tree text back
// out.
struct ParseCtx {
    const char *src;
    kr_parse_input_kind_t kind;
    std::string out;
};

// Runs under rt::catch_exc. When kr_parse raises, the steps after it are not reached and out stays
// empty.
void parse_and_dump(void *p) {
    auto *c = static_cast<ParseCtx *>(p);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, c->src, strlen(c->src), 0);
    kr_parse_tree_t tree = kr_parse(lex, c->kind);
    // The text is taken before the tree is cleared, because dump walks the tree's own nodes.
    c->out = dump(tree.root);
    kr_parse_tree_clear(&tree);
}

// Turns either outcome of a parse into one string, so that the tests can compare plain text: a
// tree, or an exception as !Type: message @line.
class Parse : public rt::Env {
protected:
    std::string parse(const char *src, kr_parse_input_kind_t kind = KR_PARSE_FILE_INPUT) {
        ParseCtx c{src, kind, ""};
        kr_obj_t exc = rt::catch_exc(parse_and_dump, &c);
        if (exc != KR_OBJ_NULL) {
            size_t n;
            size_t *tb;
            kr_obj_exception_get_traceback(exc, &n, &tb);
            // The second traceback value is the line. It is read only when at least three values
            // are present; otherwise the line prints as a question mark.
            return std::string("!") + kr_obj_get_type_str(exc) + ": " + rt::message_of(exc) + " @" +
                   (n >= 3 ? std::to_string(tb[1]) : "?");
        }
        return c.out;
    }
};

// The rows show where folding stops. In 1 + 2 + y one operand is a name, so the whole sum stays
// unreduced, and 1 / 0 or 1 << -1 are left for run time. A constant that decides an or or and
// drops the rest, while a false one in the middle disappears, so a or 0 or b becomes (or_test a
// b). A const() name with a leading underscore loses its assignment and leaves pass_stmt; X keeps
// it.
TEST_F(Parse, TreeShapesAndFolding) {
    struct Case {
        const char *src;
        const char *tree;
    } cases[] = {
        {"", "(file_input -)"},
        {"pass", "(pass_stmt)"},
        {"'doc'", "(pass_stmt)"},
        {"x", "(expr_stmt x -)"},
        {"x = 1 + 2 * 3", "(expr_stmt x 7)"},
        {"x = 1 + 2 + y", "(expr_stmt x (arith_expr 1 <tok 63> 2 <tok 63> y))"},
        {"x = 1 / 0", "(expr_stmt x (term 1 <tok 68> 0))"},
        {"x = 1 << -1", "(expr_stmt x (shift_expr 1 <tok 61> -1))"},
        {"x = 1073741823", "(expr_stmt x 1073741823)"},
        {"x = -1.5", "(expr_stmt x #-1.5)"},
        {"x = ~1.5", "(expr_stmt x (factor_2 <tok 51> #1.5))"},
        {"x = 7 / 2", "(expr_stmt x #3.5)"},
        {"x = 1j * 2", "(expr_stmt x (term #1j <tok 65> 2))"},
        {"x = 'ab' + 'cd'", "(expr_stmt x (arith_expr 'ab' <tok 63> 'cd'))"},
        {"x = True or g()", "(expr_stmt x <tok 16>)"},
        {"x = False or g()", "(expr_stmt x (atom_expr_normal g (trailer_paren -)))"},
        {"x = g() or True", "(expr_stmt x (or_test (atom_expr_normal g (trailer_paren -)) <tok 16>))"},
        {"x = a or 0 or b", "(expr_stmt x (or_test a b))"},
        {"x = 0 and a", "(expr_stmt x 0)"},
        {"x = not ()", "(expr_stmt x <tok 16>)"},
        {"x = not a", "(expr_stmt x (not_test_2 a))"},
        {"x = (1, 2)", "(expr_stmt x #(1, 2))"},
        {"x = 1, 2", "(expr_stmt x #(1, 2))"},
        {"x = (1,)", "(expr_stmt x #(1,))"},
        {"x = ((1, 2), 3)", "(expr_stmt x #((1, 2), 3))"},
        {"x = (1, y)", "(expr_stmt x (atom_paren (testlist_comp 1 y)))"},
        {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"x = ()", "(expr_stmt x (atom_paren -))"},
        {"x = (y)", "(expr_stmt x y)"},
        {"a[1, 2]", "(expr_stmt (atom_expr_normal a (trailer_bracket #(1, 2))) -)"},
        {"x = errno.ENOENT", "(expr_stmt x 2)"},
        {"x = errno.NOPE", "(expr_stmt x (atom_expr_normal errno (trailer_period NOPE)))"},
        {"X = const(5)\ny = X + 1", "(file_input_2 (expr_stmt X 5) (expr_stmt y 6))"},
        {"_X = const(5)\ny = _X", "(file_input_2 (pass_stmt) (expr_stmt y 5))"},
        {"X: int = const(5)", "(expr_stmt X 5)"},
        {"a = b = const(1)", "(expr_stmt a (expr_stmt_assign_list b (atom_expr_normal const (trailer_paren 1))))"},
    };
    for (const auto &c : cases) {
        // A mismatch shows only the two trees; the trace adds the source that caused it.
        SCOPED_TRACE(c.src);
        EXPECT_EQ(parse(c.src), c.tree);
    }
}

// The input kind changes the result for the same text: 'doc' alone is dropped to pass_stmt in file
// input but is kept as an expression in single input. Empty text is a valid file and an invalid
// expression.
TEST_F(Parse, InputKinds) {
    EXPECT_EQ(parse("\n", KR_PARSE_SINGLE_INPUT), "<tok 5>");
    EXPECT_EQ(parse("'doc'\n", KR_PARSE_SINGLE_INPUT), "(expr_stmt 'doc' -)");
    EXPECT_EQ(parse("1 + x", KR_PARSE_EVAL_INPUT), "(eval_input (arith_expr 1 <tok 63> x) (eval_input_2))");
    EXPECT_EQ(parse("", KR_PARSE_EVAL_INPUT), "!SyntaxError: invalid syntax @1");
}

TEST_F(Parse, Errors) {
    struct Case {
        const char *src;
        const char *error;
    } cases[] = {
        {"  x = 1", "!IndentationError: unexpected indent @1"},
        // Reported at the newline that ends the line before the bad dedent.
        {"if a:\n    b\n  c\n", "!IndentationError: unindent doesn't match any outer indent level @2"},
        {"x = f'{}'", "!SyntaxError: malformed f-string @1"},
        {"del\n)", "!SyntaxError: invalid syntax @1"},
        {"x = (1,\n2", "!SyntaxError: invalid syntax @3"},
        {"import a,", "!SyntaxError: invalid syntax @1"},
        {"X = const(y)", "!SyntaxError: not a constant @1"},
        {"\n\nX = const()", "!SyntaxError: not a constant @3"},
        {"X = const(1, 2)", "!SyntaxError: not a constant @1"},
        {"x = 0x", "!SyntaxError: invalid syntax for integer with base 16 @1"},
        {"x = 09", "!SyntaxError: invalid syntax for integer with base 0 @1"},
        {"x = 1ex", "!SyntaxError: invalid syntax for number @1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(parse(c.src), c.error);
    }
    // A from-import list may end in a comma without parentheses.
    EXPECT_EQ(parse("from a import b,"), "(import_from a (import_as_names (import_as_name b -)))");
}

// Deep nesting is bounded by the heap, never by the native stack.
TEST_F(Parse, DeepNestingDoesNotRecurse) {
    // Parentheses around a single value leave no node behind, so 200 levels still dump as a plain
    // 1.
    std::string src = "x = " + std::string(200, '(') + "1" + std::string(200, ')');
    EXPECT_EQ(parse(src.c_str()), "(expr_stmt x 1)");
    // The brackets are not closed, so a parser that reached the end of the input would report a
    // syntax error instead. Running out of memory has to come first.
    std::string deep = "x = " + std::string(200000, '[');
    std::string r = parse(deep.c_str());
    // rfind with position 0 tests only the start of the string; the rest of the message and the
    // line are left open.
    EXPECT_EQ(r.rfind("!MemoryError: memory allocation failed", 0), 0u) << r;
}

}  // namespace
