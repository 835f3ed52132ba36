// Rule compilers of expression statements and expressions: assignments in
// their five forms, :=, conditional expressions, lambda, boolean operators,
// comparison chains, arithmetic, primary expressions with their trailers (the
// method-call, argument-less super() and OrderedDict({...}) forms), call
// arguments, slices, displays, comprehensions, classes, yield and await.
#include "py/compile.h"

#include "py/misc.h"

namespace {

// Positional values of one call whose bit in the starred-positions bitmap
// (a small integer) can be set.
constexpr int CALL_MAX_STAR_POSITION = 29;

bool is_struct_kind(kr_parse_node_t pn, size_t kind) { return KR_PARSE_NODE_IS_STRUCT_KIND(pn, kind); }

}  // namespace

// --- expression statements -------------------------------------------------------------------

static void compile_plain_assign(compiler_t *comp, kr_parse_node_t pn_target, kr_parse_node_t pn_rhs) {
    // The swap form applies only to exactly two values on each side with no starred target.
    // Anything else, such as a, b = t or a, *b = x, y, falls through to the general path below,
    // which compiles the whole right side as one value and leaves the unpacking to c_assign.
    if (is_struct_kind(pn_target, PN_testlist_star_expr) && is_struct_kind(pn_rhs, PN_testlist_star_expr)) {
        kr_parse_node_struct_t *pns_t = pn_struct(pn_target);
        kr_parse_node_struct_t *pns_r = pn_struct(pn_rhs);
        if (pns_num_nodes(pns_t) == 2 && pns_num_nodes(pns_r) == 2 && !is_struct_kind(pns_t->nodes[0], PN_star_expr) &&
            !is_struct_kind(pns_t->nodes[1], PN_star_expr)) {
            // a, b = b, a: a swap, no tuple built.
            compile_node(comp, pns_r->nodes[0]);
            compile_node(comp, pns_r->nodes[1]);
            // After both values are pushed the second is on top, so the rotation brings the first
            // one up and the targets are stored left to right. For a, b = b, a the stack holds old
            // b, old a; after the rotation old b goes into a, then old a into b. Both reads are
            // done before either store.
            kr_emit_bc_rot_two(comp->emit);
            c_assign(comp, pns_t->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns_t->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    // The value is compiled before the target, so side effects on the right run before any
    // expression inside the target, such as the index in x[i()] = v().
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_target, ASSIGN_STORE);
}

void compile_expr_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t pn_rhs = pns->nodes[1];
    // A null second node means the statement is a bare expression with nothing assigned.
    if (KR_PARSE_NODE_IS_NULL(pn_rhs)) {
        kr_parse_node_t pn = pns->nodes[0];
        // At the top level of an interactive session the printing function is loaded first,
        // because a call expects the callee beneath its arguments. The call's own result is then
        // dropped, which leaves the stack as it was.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, KR_QSTR___repl_print__);
            compile_node(comp, pn);
            kr_emit_bc_call_function(comp->emit, 1, 0, 0);
            kr_emit_bc_pop_top(comp->emit);
        } else if ((KR_PARSE_NODE_IS_LEAF(pn) && !KR_PARSE_NODE_IS_ID(pn)) || is_struct_kind(pn, PN_const_object)) {
            // A lone constant (a doc string too) compiles to nothing.
        } else {
            // The value is computed for its side effects only and must be popped, or each such
            // statement would leave one more entry on the stack.
            compile_node(comp, pn);
            kr_emit_bc_pop_top(comp->emit);
        }
        return;
    }
    if (KR_PARSE_NODE_IS_STRUCT(pn_rhs)) {
        kr_parse_node_struct_t *pns1 = pn_struct(pn_rhs);
        switch (pns_kind(pns1)) {
            case PN_annassign:
                // The annotation is in node 0 and the optional value in node 1. With a value, x: T
                // = v compiles exactly like x = v. Without one no code is emitted at all.
                if (!KR_PARSE_NODE_IS_NULL(pns1->nodes[1])) {
                    compile_plain_assign(comp, pns->nodes[0], pns1->nodes[1]);
                } else if (comp->scope_cur->kind == SCOPE_FUNCTION && KR_PARSE_NODE_IS_ID(pns->nodes[0])) {
                    // x: T makes x a local of the function; the annotation is never evaluated.
                    scope_find_or_add_id(comp->scope_cur, pn_id(pns->nodes[0]), ID_INFO_KIND_LOCAL);
                }
                return;
            case PN_expr_stmt_augassign: {
                // The target is compiled in two halves around the operation: the load half pushes
                // its current value, the right side is pushed above it, the operation combines
                // them and the store half writes the result back.
                c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
                compile_node(comp, pns1->nodes[1]);
                kr_uint_t tok = KR_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
                // The operator is found by subtracting a fixed offset from the token, so the
                // in-place tokens and the binary operations must stay in the same order.
                kr_emit_bc_binary_op(comp->emit, (kr_binary_op_t)(tok - KR_TOKEN_INPLACE_OP_OFFSET));
                c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
                return;
            }
            case PN_expr_stmt_assign_list: {
                // The last node is the value and the ones before it are the further targets. For a
                // = b = c = 1, a is in the statement's node 0 and this list holds b, c, 1, so rhs
                // is 2.
                size_t rhs = pns_num_nodes(pns1) - 1;
                compile_node(comp, pns1->nodes[rhs]);
                kr_emit_bc_dup_top(comp->emit);
                c_assign(comp, pns->nodes[0], ASSIGN_STORE);
                for (size_t i = 0; i < rhs; i++) {
                    // Each store consumes one copy of the value, so a copy is made for every
                    // target but the last. In a = b = c = 1 the duplicates come before a and
                    // before b; c takes the original, and nothing is left on the stack.
                    if (i + 1 < rhs) {
                        kr_emit_bc_dup_top(comp->emit);
                    }
                    c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
                }
                return;
            }
            default:
                break;
        }
    }
    compile_plain_assign(comp, pns->nodes[0], pn_rhs);
}

// --- :=, conditional expression, lambda ------------------------------------------------------

void compile_namedexpr_helper(compiler_t *comp, kr_parse_node_t pn_name, kr_parse_node_t pn_expr) {
    // Only a plain name can be bound by :=, not an attribute, a subscript or a tuple. The
    // keyword-free call form f(x := 1) comes through here too, so it gets the same check.
    if (!KR_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, KR_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    // One copy is consumed by the store at the end, the other stays as the value of the whole
    // expression.
    kr_emit_bc_dup_top(comp->emit);
    qstr target = pn_id(pn_name);
    scope_t *scope = comp->scope_cur;
    // How a name is bound is settled in the scope pass, so the redirection out of a comprehension
    // is recorded only then. In any other scope the name is bound by the ordinary store below.
    if (comp->pass == KR_PASS_SCOPE && scope_kind_is_comprehension(scope->kind)) {
        // Inside a comprehension the name is bound in the enclosing scope.
        id_info_t *id_info_parent = kr_emit_common_get_id_for_modification(scope->parent, target);
        // If the enclosing scope has declared the name global, the comprehension must use the same
        // global instead of a variable of the enclosing scope.
        if (id_info_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(scope, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id_info = scope_find_or_add_id(scope, target, ID_INFO_KIND_UNDECIDED);
            // A parent without a parent of its own is the outermost scope, so its names are
            // globals; otherwise the name is declared nonlocal.
            bool is_global = scope->parent->parent == nullptr;
            // The comprehension may already have recorded the name as an implicit global, for
            // instance by reading it before the :=. That provisional kind is reset so that the
            // nonlocal declaration starts from an undecided name.
            if (!is_global && id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id_info->kind = ID_INFO_KIND_UNDECIDED;
            }
            compile_declare_global_or_nonlocal(comp, pn_name, id_info, is_global);
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, kr_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

void compile_test_if_expr(compiler_t *comp, kr_parse_node_struct_t *pns) {
    assert(is_struct_kind(pns->nodes[1], PN_test_if_else));
    kr_parse_node_struct_t *pns_test_if_else = pn_struct(pns->nodes[1]);
    kr_uint_t l_fail = comp_next_label(comp);
    kr_uint_t l_end = comp_next_label(comp);
    // In a if c else b the condition is written in the middle but has to run first, and only one
    // of the two values is ever evaluated. A false condition jumps to l_fail.
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    kr_emit_bc_jump(comp->emit, l_end);
    kr_emit_bc_label_assign(comp->emit, l_fail);
    kr_emit_bc_adjust_stack_size(comp->emit, -1);  // the true value is not on this path
    compile_node(comp, pns_test_if_else->nodes[1]);
    // Both paths meet here with exactly one value on the stack, which is the result.
    kr_emit_bc_label_assign(comp->emit, l_end);
}

void compile_lambdef(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // The scope is created once, in the scope pass, and kept in slot 2 of the parse node, where
    // the other passes find it. The slot must therefore be filled before get_scope_slot is called
    // below.
    if (comp->pass == KR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, KR_PARSE_NODE_FROM_STRUCT(pns), comp->scope_cur->emit_options);
        set_scope_slot(&pns->nodes[2], s);
    }
    compile_funcdef_lambdef(comp, get_scope_slot(pns->nodes[2]), pns->nodes[0], PN_varargslist);
}

// --- boolean operators and comparisons -------------------------------------------------------

void compile_or_and_test(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // The flag is the truth value that ends the evaluation early: true for "or", false for "and".
    bool cond = pns_kind(pns) == PN_or_test;
    kr_uint_t l_end = comp_next_label(comp);
    size_t n = pns_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // Each operand but the last is tested: if it decides the result it is kept and control
        // jumps to l_end, otherwise it is popped and the next one is evaluated. The last operand
        // needs no test, since its value is the result either way. So a or b or c emits two jumps,
        // after a and after b.
        if (i + 1 < n) {
            kr_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    kr_emit_bc_label_assign(comp->emit, l_end);
}

void compile_not_test_2(compiler_t *comp, kr_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    kr_emit_bc_unary_op(comp->emit, KR_UNARY_OP_NOT);
}

static kr_binary_op_t comparison_op(kr_parse_node_t pn_op) {
    if (KR_PARSE_NODE_IS_TOKEN(pn_op)) {
        kr_uint_t tok = KR_PARSE_NODE_LEAF_ARG(pn_op);
        // The keyword "in" is handled apart because its token is not among the comparison operator
        // tokens that the offset below maps in order.
        if (tok == KR_TOKEN_KW_IN) {
            return KR_BINARY_OP_IN;
        }
        return (kr_binary_op_t)(tok - KR_TOKEN_COMPARE_OP_OFFSET);
    }
    kr_parse_node_struct_t *pns = pn_struct(pn_op);
    if (pns_kind(pns) == PN_comp_op_not_in) {
        return KR_BINARY_OP_NOT_IN;
    }
    assert(pns_kind(pns) == PN_comp_op_is);
    // The node after "is" holds the optional "not": null means a plain "is".
    return KR_PARSE_NODE_IS_NULL(pns->nodes[0]) ? KR_BINARY_OP_IS : KR_BINARY_OP_IS_NOT;
}

void compile_comparison(compiler_t *comp, kr_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands and operators alternate, so a < b has 3 nodes and a < b < c has 5. Only a chain of
    // two or more comparisons needs the failure label and the clean-up at the end.
    bool multi = n > 3;
    kr_uint_t l_fail = multi ? comp_next_label(comp) : 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        // For a < b < c, with the top on the right: the stack is a b, the copy makes a b b, the
        // rotation b a b, and the comparison b r. If r is false it is kept and control jumps to
        // l_fail; if true it is popped, leaving b to be compared with c. Thus b is evaluated once,
        // and c not at all after a failure.
        bool more = i + 2 < n;
        compile_node(comp, pns->nodes[i + 1]);
        if (more) {
            // Keep a copy of this operand for the next comparison.
            kr_emit_bc_dup_top(comp->emit);
            kr_emit_bc_rot_three(comp->emit);
        }
        kr_emit_bc_binary_op(comp->emit, comparison_op(pns->nodes[i]));
        if (more) {
            kr_emit_bc_jump_if_or_pop(comp->emit, false, l_fail);
        }
    }
    if (multi) {
        // A chain that reaches its last comparison has only the result on the stack, so it must
        // jump over the clean-up.
        kr_uint_t l_end = comp_next_label(comp);
        kr_emit_bc_jump(comp->emit, l_end);
        kr_emit_bc_label_assign(comp->emit, l_fail);
        kr_emit_bc_adjust_stack_size(comp->emit, 1);  // the saved copy is still below the result
        // Swap the false result with the saved operand and drop the operand, so that this path too
        // ends with a single value.
        kr_emit_bc_rot_two(comp->emit);
        kr_emit_bc_pop_top(comp->emit);
        kr_emit_bc_label_assign(comp->emit, l_end);
    }
}

// Reaching this means a starred expression is being compiled as a value, as on the right of a, b =
// *x, y.
void compile_star_expr(compiler_t *comp, kr_parse_node_struct_t *pns) {
    compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("*x must be assignment target"));
}

// --- arithmetic ------------------------------------------------------------------------------

void compile_binary_op(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // PN_expr, PN_xor_expr, PN_and_expr are 13 above KR_BINARY_OP_OR, _XOR, _AND.
    kr_binary_op_t op = (kr_binary_op_t)(pns_kind(pns) - PN_expr + KR_BINARY_OP_OR);
    size_t n = pns_num_nodes(pns);
    // Operations are emitted as soon as their right operand is pushed, which makes them left
    // associative: a | b | c is (a | b) | c.
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        kr_emit_bc_binary_op(comp->emit, op);
    }
}

void compile_term(compiler_t *comp, kr_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands sit at even indexes and operator tokens at odd ones. Each step combines the running
    // result with the next operand, so a / b * c is (a / b) * c. The token-to-operation offset
    // relies on both lists having the same order.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        kr_uint_t tok = KR_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        kr_emit_bc_binary_op(comp->emit, (kr_binary_op_t)(tok - KR_TOKEN_BINARY_OP_OFFSET));
    }
}

void compile_factor_2(compiler_t *comp, kr_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    kr_uint_t tok = KR_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    if (tok == KR_TOKEN_OP_TILDE) {
        kr_emit_bc_unary_op(comp->emit, KR_UNARY_OP_INVERT);
    } else {
        assert(tok == KR_TOKEN_OP_PLUS || tok == KR_TOKEN_OP_MINUS);
        // Plus maps to KR_UNARY_OP_POSITIVE and minus to the operation as far after it as the
        // minus token is after the plus token, so the two orders must agree.
        kr_emit_bc_unary_op(comp->emit, (kr_unary_op_t)(tok - KR_TOKEN_OP_PLUS + KR_UNARY_OP_POSITIVE));
    }
}

void compile_power(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // This pushes the base and then the exponent. The operation takes two operands, so the node
    // must hold exactly these two.
    compile_generic_all_nodes(comp, pns);
    kr_emit_bc_binary_op(comp->emit, KR_BINARY_OP_POWER);
}

// --- primary expressions ---------------------------------------------------------------------

// A brace display of key:value pairs only (possibly empty), not a comprehension.
static bool is_dict_display(kr_parse_node_t pn_brace) {
    if (!is_struct_kind(pn_brace, PN_atom_brace)) {
        return false;
    }
    kr_parse_node_t pn = pn_struct(pn_brace)->nodes[0];
    if (KR_PARSE_NODE_IS_NULL(pn) || is_struct_kind(pn, PN_dictorsetmaker_item)) {
        return true;
    }
    if (!is_struct_kind(pn, PN_dictorsetmaker)) {
        return false;
    }
    kr_parse_node_struct_t *pns = pn_struct(pn);
    // The second test shuts out a comprehension, whose node 1 is a PN_comp_for. Later items are
    // not looked at: a stray plain value among the pairs is reported by compile_atom_brace_helper.
    return is_struct_kind(pns->nodes[0], PN_dictorsetmaker_item) && is_struct_kind(pns->nodes[1], PN_dictorsetmaker_list);
}

void compile_atom_expr_normal(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // The atom is pushed before any special form is looked for, so in the super and OrderedDict
    // cases below the callee is already on the stack.
    compile_node(comp, pns->nodes[0]);
    if (KR_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        return;
    }
    // A single trailer hangs directly on the node, while several are wrapped in a
    // PN_atom_expr_trailers node. Both shapes are reduced to an array and a count here.
    size_t num_trail = 1;
    kr_parse_node_t *pns_trail = &pns->nodes[1];
    if (is_struct_kind(pns->nodes[1], PN_atom_expr_trailers)) {
        num_trail = pns_num_nodes(pn_struct(pns->nodes[1]));
        pns_trail = pn_struct(pns->nodes[1])->nodes;
    }
    size_t i = 0;
    kr_parse_node_t pn_atom = pns->nodes[0];

    if (comp->scope_cur->kind == SCOPE_FUNCTION && KR_PARSE_NODE_IS_ID(pn_atom) && pn_id(pn_atom) == KR_QSTR_super &&
        is_struct_kind(pns_trail[0], PN_trailer_paren) && KR_PARSE_NODE_IS_NULL(pn_struct(pns_trail[0])->nodes[0])) {
        // super() with no arguments: super(__class__, first parameter).
        compile_load_id(comp, KR_QSTR___class__);
        bool found = false;
        scope_t *scope = comp->scope_cur;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            if (scope->id_info[j].flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, scope->id_info[j].qst);
                found = true;
                break;
            }
        }
        // A function without parameters has nothing to pass as the instance.
        if (!found) {
            compile_syntax_error(comp, pns_trail[0], KR_ERROR_TEXT("super() can't find self"));
            return;
        }
        // For super().name(...) the three trailers are handled together: the method is looked up
        // directly from super, the class and the instance on the stack, without calling super to
        // make an object. The remaining trailers start at index 3.
        if (num_trail >= 3 && is_struct_kind(pns_trail[1], PN_trailer_period) &&
            is_struct_kind(pns_trail[2], PN_trailer_paren)) {
            kr_emit_bc_load_method(comp->emit, pn_id(pn_struct(pns_trail[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, pn_struct(pns_trail[2])->nodes[0], true, 0);
            i = 3;
        } else {
            // Otherwise super is really called with the two values as positional arguments, and
            // only its empty parentheses have been used up.
            kr_emit_bc_call_function(comp->emit, 2, 0, 0);
            i = 1;
        }
    } else if (KR_PARSE_NODE_IS_ID(pn_atom) && pn_id(pn_atom) == KR_QSTR_OrderedDict &&
               is_struct_kind(pns_trail[0], PN_trailer_paren) && is_dict_display(pn_struct(pns_trail[0])->nodes[0])) {
        // OrderedDict({...}): fill the new mapping in source order, no dict in between.
        kr_emit_bc_call_function(comp->emit, 0, 0, 0);
        // The constructor call has left an empty mapping on the stack, so the helper is told not
        // to create a map and stores its pairs straight into this one.
        compile_atom_brace_helper(comp, pn_struct(pn_struct(pns_trail[0])->nodes[0]), false);
        i = 1;
    }

    // The loop goes on from the first trailer not yet consumed. In o.a.b(1)[0], .a is a plain
    // attribute load, .b and (1) are taken together as a method call, and [0] is a plain
    // subscript.
    for (; i < num_trail; i++) {
        if (i + 1 < num_trail && is_struct_kind(pns_trail[i], PN_trailer_period) &&
            is_struct_kind(pns_trail[i + 1], PN_trailer_paren)) {
            // o.name(...) calls the method without making a bound method.
            kr_emit_bc_load_method(comp->emit, pn_id(pn_struct(pns_trail[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pn_struct(pns_trail[i + 1])->nodes[0], true, 0);
            // The parentheses were consumed together with the name, so one extra step is needed
            // besides the loop's own.
            i += 1;
        } else {
            compile_node(comp, pns_trail[i]);
        }
    }
}

// --- call arguments and trailers -------------------------------------------------------------

void compile_trailer_paren_helper(compiler_t *comp, kr_parse_node_t pn_arglist, bool is_method_call,
                                  int n_positional_extra) {
    kr_parse_node_t *args;
    size_t n_args = kr_parse_node_extract_list(&pn_arglist, PN_arglist, &args);
    int n_positional = n_positional_extra;
    // This counts name=value arguments and ** arguments alike.
    kr_uint_t n_keyword = 0;
    // Bit 0 records that a * argument was seen, bit 1 a ** argument.
    kr_uint_t star_flags = 0;
    // Bit n is set when positional value n is a * argument. For f(a, *b, c, *d) bits 1 and 3 are
    // set, which gives 10.
    kr_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        kr_parse_node_t pn = args[i];
        if (is_struct_kind(pn, PN_arglist_star)) {
            // This test has to come before the keyword count, because a ** argument raises
            // n_keyword as well and would otherwise get the other message.
            if (star_flags & 0x02) {
                compile_syntax_error(comp, pn, KR_ERROR_TEXT("* arg after **"));
                return;
            }
            if (n_keyword > 0) {
                compile_syntax_error(comp, pn, KR_ERROR_TEXT("* arg after kwarg"));
                return;
            }
            // Position 29 is still accepted and 30 is refused. The limit concerns only where a *
            // argument stands; ordinary positional values may go beyond it.
            if (n_positional > CALL_MAX_STAR_POSITION) {
                compile_syntax_error(comp, pn, KR_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= 0x01;
            star_args |= (kr_uint_t)1 << n_positional;
            compile_node(comp, pn_struct(pn)->nodes[0]);
            n_positional += 1;
            continue;
        }
        if (is_struct_kind(pn, PN_arglist_dbl_star)) {
            star_flags |= 0x02;
            // A null takes the place of the name, so that a ** argument fills two stack slots like
            // any name=value pair.
            kr_emit_bc_load_null(comp->emit);
            compile_node(comp, pn_struct(pn)->nodes[0]);
            n_keyword += 1;
            continue;
        }
        bool positional_form = true;
        if (is_struct_kind(pn, PN_argument)) {
            kr_parse_node_struct_t *pns_arg = pn_struct(pn);
            // name := value and a bare generator expression are also PN_argument nodes, but each
            // gives one positional value and so must pass the order checks below. Only name=value
            // is a keyword argument.
            positional_form = is_struct_kind(pns_arg->nodes[1], PN_argument_3) ||
                              is_struct_kind(pns_arg->nodes[1], PN_comp_for);
            if (!positional_form) {
                // name=value
                if (!KR_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, pn, KR_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                kr_emit_bc_load_const_str(comp->emit, pn_id(pns_arg->nodes[0]));
                compile_node(comp, pns_arg->nodes[1]);
                n_keyword += 1;
                // Keyword arguments skip the checks below, so f(**d, k=1) is accepted while f(**d,
                // 1) is not.
                continue;
            }
        }
        if (star_flags & 0x02) {
            compile_syntax_error(comp, pn, KR_ERROR_TEXT("positional arg after **"));
            return;
        }
        if (n_keyword > 0) {
            compile_syntax_error(comp, pn, KR_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        if (is_struct_kind(pn, PN_argument)) {
            kr_parse_node_struct_t *pns_arg = pn_struct(pn);
            if (is_struct_kind(pns_arg->nodes[1], PN_argument_3)) {
                compile_namedexpr_helper(comp, pns_arg->nodes[0], pn_struct(pns_arg->nodes[1])->nodes[0]);
            } else {
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            }
        } else {
            compile_node(comp, pn);
        }
        n_positional += 1;
        // Stop as soon as an error has been recorded instead of compiling further arguments.
        if (comp->compile_error != KR_OBJ_NULL) {
            return;
        }
    }
    // The bitmap goes on top of all the arguments and is pushed whenever star_flags is not zero,
    // even for f(**d), where it is 0. The flags passed to the call tell it whether the bitmap is
    // there.
    if (star_flags != 0) {
        kr_emit_bc_load_const_small_int(comp->emit, (kr_int_t)star_args);
    }
    if (is_method_call) {
        kr_emit_bc_call_method(comp->emit, n_positional, n_keyword, star_flags);
    } else {
        kr_emit_bc_call_function(comp->emit, n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, kr_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // The object being indexed is already on the stack from compile_atom_expr_normal, as it is for
    // each trailer; only the index is added.
    compile_node(comp, pns->nodes[0]);
    kr_emit_bc_subscr(comp->emit, KR_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_emit_bc_attr(comp->emit, pn_id(pns->nodes[0]), KR_EMIT_SUBSCR_LOAD);
}

void compile_subscript(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // PN_subscript_2 carries a start value in front of the colon part. For other kinds the start
    // is missing and None is pushed in its place, so start and stop are both on the stack
    // whichever form is used.
    if (pns_kind(pns) == PN_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        assert(is_struct_kind(pns->nodes[1], PN_subscript_3));
        pns = pn_struct(pns->nodes[1]);
    } else {
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    }
    // What follows the first colon is nothing (x[a:]), a second colon with an optional step
    // (x[a::s]), a stop with a second colon (x[a:b:s]), or a stop alone (x[a:b]).
    kr_parse_node_t pn = pns->nodes[0];
    kr_parse_node_t pn_step = KR_PARSE_NODE_NULL;
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    } else if (is_struct_kind(pn, PN_subscript_3c)) {
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
        pn_step = pn_struct(pn)->nodes[0];
    } else if (is_struct_kind(pn, PN_subscript_3d)) {
        kr_parse_node_struct_t *pns_d = pn_struct(pn);
        compile_node(comp, pns_d->nodes[0]);
        assert(is_struct_kind(pns_d->nodes[1], PN_sliceop));
        pn_step = pn_struct(pns_d->nodes[1])->nodes[0];
    } else {
        compile_node(comp, pn);
    }
    // A second colon with nothing after it, as in x[a:b:], is treated like no step at all and
    // builds the slice from two values.
    if (KR_PARSE_NODE_IS_NULL(pn_step)) {
        kr_emit_bc_build(comp->emit, 2, KR_EMIT_BUILD_SLICE);
    } else {
        compile_node(comp, pn_step);
        kr_emit_bc_build(comp->emit, 3, KR_EMIT_BUILD_SLICE);
    }
}

// --- displays and comprehensions -------------------------------------------------------------

// A testlist_comp of exactly an element and a comprehension's for clause.
static bool is_comprehension(kr_parse_node_struct_t *pns) {
    return pns_num_nodes(pns) == 2 && is_struct_kind(pns->nodes[1], PN_comp_for);
}

void compile_comprehension(compiler_t *comp, kr_parse_node_struct_t *pns, scope_kind_t kind) {
    assert(is_comprehension(pns));
    kr_parse_node_struct_t *pns_comp_for = pn_struct(pns->nodes[1]);
    // As for a lambda, the scope is created in the scope pass and kept in the tree, here in slot 3
    // of the for clause.
    if (comp->pass == KR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, KR_PARSE_NODE_FROM_STRUCT(pns), comp->scope_cur->emit_options);
        set_scope_slot(&pns_comp_for->nodes[3], s);
    }
    // The body becomes a function without defaults, pushed first so that it lies beneath its
    // single argument, the outermost iterable.
    close_over_variables_etc(comp, get_scope_slot(pns_comp_for->nodes[3]), 0, 0);
    // The outermost iterable is evaluated here, in the enclosing scope.
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator expression takes the iterator at once, so a value that cannot be iterated fails
    // where the expression stands and not when the first item is asked for.
    if (kind == SCOPE_GEN_EXPR) {
        kr_emit_bc_get_iter(comp->emit, false);
    }
    kr_emit_bc_call_function(comp->emit, 1, 0, 0);
}

void compile_atom_paren(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t pn = pns->nodes[0];
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        kr_emit_bc_build(comp->emit, 0, KR_EMIT_BUILD_TUPLE);
    } else if (is_struct_kind(pn, PN_testlist_comp)) {
        if (is_comprehension(pn_struct(pn))) {
            compile_comprehension(comp, pn_struct(pn), SCOPE_GEN_EXPR);
        } else {
            compile_generic_tuple(comp, pn_struct(pn));
        }
    } else {
        // Parentheses around a single expression only group: (x) is x, not a tuple.
        compile_node(comp, pn);
    }
}

void compile_atom_bracket(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t pn = pns->nodes[0];
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        kr_emit_bc_build(comp->emit, 0, KR_EMIT_BUILD_LIST);
    } else if (is_struct_kind(pn, PN_testlist_comp)) {
        kr_parse_node_struct_t *pns2 = pn_struct(pn);
        if (is_comprehension(pns2)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
        } else {
            compile_generic_all_nodes(comp, pns2);
            // The elements are pushed in source order and then collected by count, so the count
            // must match the number of nodes compiled.
            kr_emit_bc_build(comp->emit, pns_num_nodes(pns2), KR_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pn);
        kr_emit_bc_build(comp->emit, 1, KR_EMIT_BUILD_LIST);
    }
}

void compile_atom_brace_helper(compiler_t *comp, kr_parse_node_struct_t *pns, bool create_map) {
    // When create_map is false the target mapping is already on the stack, and the caller must
    // have checked with is_dict_display that this is no set and no comprehension, since those
    // branches ignore the flag.
    kr_parse_node_t pn = pns->nodes[0];
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        if (create_map) {
            kr_emit_bc_build(comp->emit, 0, KR_EMIT_BUILD_MAP);
        }
        return;
    }
    if (is_struct_kind(pn, PN_dictorsetmaker_item)) {
        if (create_map) {
            // The map is built before any pair is compiled, so the count is only the expected
            // number of entries. The pairs are added one by one by the store that follows each of
            // them.
            kr_emit_bc_build(comp->emit, 1, KR_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        kr_emit_bc_store_map(comp->emit);
        return;
    }
    if (!is_struct_kind(pn, PN_dictorsetmaker)) {
        compile_node(comp, pn);
        kr_emit_bc_build(comp->emit, 1, KR_EMIT_BUILD_SET);
        return;
    }
    kr_parse_node_struct_t *pns1 = pn_struct(pn);
    // The first element decides between dict and set, and the loop below requires the rest to
    // match it.
    bool is_dict = is_struct_kind(pns1->nodes[0], PN_dictorsetmaker_item);
    if (is_struct_kind(pns1->nodes[1], PN_comp_for)) {
        compile_comprehension(comp, pns1, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    assert(is_struct_kind(pns1->nodes[1], PN_dictorsetmaker_list));
    kr_parse_node_t *nodes;
    // The list holds the elements after the first, hence n + 1 in all: {1: 2, 3: 4, 5: 6} gives n
    // = 2 and a map for 3 entries.
    size_t n = kr_parse_node_extract_list(&pn_struct(pns1->nodes[1])->nodes[0], PN_dictorsetmaker_list2, &nodes);
    if (is_dict) {
        if (create_map) {
            kr_emit_bc_build(comp->emit, n + 1, KR_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns1->nodes[0]);
        kr_emit_bc_store_map(comp->emit);
    } else {
        compile_node(comp, pns1->nodes[0]);
    }
    for (size_t i = 0; i < n; i++) {
        bool is_key_value = is_struct_kind(nodes[i], PN_dictorsetmaker_item);
        compile_node(comp, nodes[i]);
        if (is_dict) {
            if (!is_key_value) {
                compile_syntax_error(comp, pn, KR_ERROR_TEXT("expecting key:value for dict"));
                return;
            }
            kr_emit_bc_store_map(comp->emit);
        } else if (is_key_value) {
            compile_syntax_error(comp, pn, KR_ERROR_TEXT("expecting just a value for set"));
            return;
        }
    }
    if (!is_dict) {
        // Unlike a map, a set is built at the end, from all n + 1 elements waiting on the stack.
        kr_emit_bc_build(comp->emit, n + 1, KR_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, kr_parse_node_struct_t *pns) { compile_atom_brace_helper(comp, pns, true); }

// As a consequence, {k(): v()} calls v before k.
void compile_dictorsetmaker_item(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // The value first: KR_BC_STORE_MAP takes the key from the top.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// --- classes, yield, await -------------------------------------------------------------------

void compile_classdef(compiler_t *comp, kr_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    // The helper leaves the class object on the stack and returns its name; binding it in the
    // current scope is done here.
    compile_store_id(comp, cname);
}

static bool scope_may_yield(const scope_t *scope) {
    // Module, class and comprehension scopes are refused, so neither yield nor await can stand
    // directly in a comprehension, even one inside a function.
    return scope->kind == SCOPE_FUNCTION || scope->kind == SCOPE_LAMBDA;
}

void compile_yield_expr(compiler_t *comp, kr_parse_node_struct_t *pns) {
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("'yield' outside function"));
        return;
    }
    kr_parse_node_t pn = pns->nodes[0];
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        // A bare yield hands out None, as the yield operation always needs a value on the stack.
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
        kr_emit_bc_yield(comp->emit, KR_EMIT_YIELD_VALUE);
    } else if (is_struct_kind(pn, PN_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, pn, KR_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pn_struct(pn)->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pn);
        kr_emit_bc_yield(comp->emit, KR_EMIT_YIELD_VALUE);
    }
}

void compile_atom_expr_await(compiler_t *comp, kr_parse_node_struct_t *pns) {
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("'await' outside function"));
        return;
    }
    // The whole primary expression is evaluated first, so await o.f(x) waits for the result of the
    // call and not for o.
    compile_atom_expr_normal(comp, pns);
    kr_emit_bc_load_method(comp->emit, KR_QSTR___await__, false);
    kr_emit_bc_call_method(comp->emit, 0, 0, 0);
    // The delegating yield expects a value to send above the iterator that __await__ returned;
    // None is what starts a fresh one. The result of the delegation becomes the value of the await
    // expression.
    kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    kr_emit_bc_yield(comp->emit, KR_EMIT_YIELD_FROM);
}
