// Rule compilers of the compound statements (assert, if, while, for with its
// counter loop over range, try, with) and of the asynchronous ones (async def,
// async for, async with) with the await sequence they share with yield from.
#include "py/compile.h"

#include "py/krstate.h"
#include "py/misc.h"

namespace {

// Loop bookkeeping that break and continue read: enter allocates the break
// label, then the continue label; leave restores the enclosing loop's.
struct loop_state_t {
    // Targets handed to jumps; in a plain for loop the break label also carries
    // LABEL_FLAG_BREAK_FROM_FOR while the body is compiled.
    uint16_t break_label;
    uint16_t continue_label;
    // The except level when the loop was entered, which tells blocks opened inside the body from
    // those already open around the loop.
    uint16_t break_continue_except_level;
};

// The saved values are returned by value and live in the caller's own frame, so nested loops keep
// their state through nested calls. The result has to reach leave_loop on the way out, or the
// enclosing loop keeps the inner labels.
loop_state_t enter_loop(compiler_t *comp) {
    loop_state_t saved = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = (uint16_t)comp_next_label(comp);
    comp->continue_label = (uint16_t)comp_next_label(comp);
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

void leave_loop(compiler_t *comp, const loop_state_t &saved) {
    comp->break_label = saved.break_label;
    comp->continue_label = saved.continue_label;
    comp->break_continue_except_level = saved.break_continue_except_level;
}

}  // namespace

// --- assert, if, while -----------------------------------------------------------------------

void compile_assert_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // With any optimisation level the statement vanishes: neither the condition nor the message is
    // evaluated, and no label number is taken.
    if (KR_STATE_VM(kr_optimise_value) != 0) {
        return;
    }
    kr_uint_t l_end = comp_next_label(comp);
    // A true condition jumps over the raise; a false one falls through into it.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    kr_emit_bc_load_global(comp->emit, KR_QSTR_AssertionError, KR_EMIT_IDOP_GLOBAL_GLOBAL);
    // With a message the class is called with that one argument and the instance is raised.
    // Without one the class itself is the operand of the raise.
    if (!KR_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        kr_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    // The raise turns suppression on in the emitter. Assigning l_end turns it off again, so the
    // statements after the assert are still emitted.
    kr_emit_bc_raise_varargs(comp->emit, 1);
    kr_emit_bc_label_assign(comp->emit, l_end);
}

// Each condition jumps to its own l_fail when false, where the next test starts, and a body that
// has run jumps to l_end. Conditions known at compile time drop the branches that cannot run.
void compile_if_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_uint_t l_end = comp_next_label(comp);
    // The body of a constant-false condition is not compiled at all, and control goes straight to
    // the elif list.
    if (!kr_parse_node_is_const_false(pns->nodes[0])) {
        // Label numbers index the offsets kept from the previous pass, so the same sequence of
        // labels has to be taken in each pass. Whether this one is taken depends on the condition
        // node alone.
        kr_uint_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // After a constant-true condition the elif and else parts can never run and are left out.
        // l_fail gets no position on this path, which holds only while c_if_cond emits no jump to
        // it for such a condition.
        if (kr_parse_node_is_const_true(pns->nodes[0])) {
            kr_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        // With neither elif nor else, l_fail and l_end fall at the same place, so the jump between
        // them is left out.
        if (!KR_PARSE_NODE_IS_NULL(pns->nodes[2]) || !KR_PARSE_NODE_IS_NULL(pns->nodes[3])) {
            kr_emit_bc_jump(comp->emit, l_end);
        }
        kr_emit_bc_label_assign(comp->emit, l_fail);
    }

    kr_parse_node_t *elifs;
    size_t n_elif = kr_parse_node_extract_list(&pns->nodes[2], PN_if_stmt_elif_list, &elifs);
    for (size_t i = 0; i < n_elif; i++) {
        assert(KR_PARSE_NODE_IS_STRUCT_KIND(elifs[i], PN_if_stmt_elif));
        kr_parse_node_struct_t *pns_elif = pn_struct(elifs[i]);
        if (kr_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        kr_uint_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        // A constant-true elif acts as the else: the remaining elifs and the real else are
        // dropped.
        if (kr_parse_node_is_const_true(pns_elif->nodes[0])) {
            kr_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        // If the body ended in a return or raise, the emitter is already suppressing code and this
        // jump adds no bytes; the label below makes code live again.
        kr_emit_bc_jump(comp->emit, l_end);
        kr_emit_bc_label_assign(comp->emit, l_fail);
    }

    compile_node(comp, pns->nodes[3]);
    kr_emit_bc_label_assign(comp->emit, l_end);
}

// For "while n: body" the layout is: jump to continue, top: body, continue: test n and jump to top
// if true, then the else clause, then break. One conditional jump is executed per round.
void compile_while_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    loop_state_t saved = enter_loop(comp);
    // Copied because leave_loop overwrites the field before the label gets its position.
    kr_uint_t break_label = comp->break_label;
    // A constant-false loop emits no body and no test, but its else clause is still compiled,
    // since the loop ends without a break.
    if (!kr_parse_node_is_const_false(pns->nodes[0])) {
        kr_uint_t top_label = comp_next_label(comp);
        // A constant-true condition needs no first test, so control falls straight into the body.
        if (!kr_parse_node_is_const_true(pns->nodes[0])) {
            // The test sits at the bottom of the loop.
            kr_emit_bc_jump(comp->emit, comp->continue_label);
        }
        kr_emit_bc_label_assign(comp->emit, top_label);
        compile_node(comp, pns->nodes[1]);
        kr_emit_bc_label_assign(comp->emit, comp->continue_label);
        // A continue lands here too, so it tests the condition again before the next round.
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    // Restored before the else clause, so that a break or continue written there belongs to the
    // enclosing loop.
    leave_loop(comp, saved);
    compile_node(comp, pns->nodes[2]);
    // Placed behind the else clause, which a break must skip.
    kr_emit_bc_label_assign(comp->emit, break_label);
}

// --- for -------------------------------------------------------------------------------------

// The counter loop over range(start, end, step): counter (and, unless it is
// a small integer, the end) live on the value stack; step is a small int leaf.
static void compile_for_stmt_optimised_range(compiler_t *comp, kr_parse_node_t pn_var, kr_parse_node_t pn_start,
                                             kr_parse_node_t pn_end, kr_parse_node_t pn_step,
                                             kr_parse_node_t pn_body, kr_parse_node_t pn_else) {
    loop_state_t saved = enter_loop(comp);
    kr_uint_t break_label = comp->break_label;
    kr_uint_t continue_label = comp->continue_label;
    kr_uint_t top_label = comp_next_label(comp);
    kr_uint_t entry_label = comp_next_label(comp);

    // A small integer end is loaded afresh for each test. Any other end is evaluated once and
    // kept, since evaluating the expression again could have effects or give another value.
    bool end_on_stack = !KR_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        // Pushed first so that it lies under the counter: the loop state is [end, counter], or
        // just [counter] for a small integer end.
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first round goes through the test as well, so an empty range such as range(3, 3) never
    // runs the body.
    kr_emit_bc_jump(comp->emit, entry_label);

    kr_emit_bc_label_assign(comp->emit, top_label);
    // The loop variable receives a copy. The counter stays on the stack, so assigning to the
    // variable inside the body does not change the number of rounds.
    kr_emit_bc_dup_top(comp->emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);

    // A continue has to pass through the addition; landing on the test instead would repeat the
    // same counter value for ever.
    kr_emit_bc_label_assign(comp->emit, continue_label);
    compile_node(comp, pn_step);
    kr_emit_bc_binary_op(comp->emit, KR_BINARY_OP_INPLACE_ADD);

    kr_emit_bc_label_assign(comp->emit, entry_label);
    if (end_on_stack) {
        // From [end, counter] the copy gives [end, counter, end, counter], and the swap leaves
        // [.., counter, end], so the counter is the left operand of the comparison.
        kr_emit_bc_dup_top_two(comp->emit);
        kr_emit_bc_rot_two(comp->emit);
    } else {
        kr_emit_bc_dup_top(comp->emit);
        compile_node(comp, pn_end);
    }
    // The direction of the test is fixed at compile time from the sign of the step. With start 10,
    // end 0 and step -3 the body sees 10, 7, 4 and 1; then -2 > 0 is false and the loop ends.
    bool step_negative = KR_PARSE_NODE_LEAF_SMALL_INT(pn_step) < 0;
    kr_emit_bc_binary_op(comp->emit, step_negative ? KR_BINARY_OP_MORE : KR_BINARY_OP_LESS);
    kr_emit_bc_pop_jump_if(comp->emit, true, top_label);

    leave_loop(comp, saved);

    kr_uint_t end_label = 0;
    if (!KR_PARSE_NODE_IS_NULL(pn_else)) {
        // The loop state is dropped before the else clause runs, because a break written there
        // leaves for an enclosing loop, which expects the stack at its own depth.
        kr_emit_bc_pop_top(comp->emit);
        if (end_on_stack) {
            kr_emit_bc_pop_top(comp->emit);
        }
        compile_node(comp, pn_else);
        // Taken only when there is an else clause; the same test guards its assignment at the end.
        end_label = comp_next_label(comp);
        kr_emit_bc_jump(comp->emit, end_label);
        // The break path still holds the loop state.
        kr_emit_bc_adjust_stack_size(comp->emit, end_on_stack ? 2 : 1);
    }
    // Without an else clause the normal exit also falls through to here with the loop state in
    // place, so both ways out share these pops.
    kr_emit_bc_label_assign(comp->emit, break_label);
    kr_emit_bc_pop_top(comp->emit);
    if (end_on_stack) {
        kr_emit_bc_pop_top(comp->emit);
    }
    if (!KR_PARSE_NODE_IS_NULL(pn_else)) {
        kr_emit_bc_label_assign(comp->emit, end_label);
    }
}

// A starred, double-starred or keyword argument: not a plain bound.
static bool is_call_only_argument(kr_parse_node_t pn) {
    return KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_arglist_star) || KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_arglist_dbl_star) ||
           KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_argument);
}

// True, with the counter loop's bounds, when [pns] (a for statement) loops
// one name over exactly range(...) with 1 to 3 plain arguments and a
// constant non-zero step.
static bool for_stmt_is_range_loop(kr_parse_node_struct_t *pns, kr_parse_node_t *pn_start,
                                   kr_parse_node_t *pn_end, kr_parse_node_t *pn_step) {
    // Tuple targets, attributes and subscripts take the general loop, as does an iterable that is
    // not a name followed by trailers.
    if (!KR_PARSE_NODE_IS_ID(pns->nodes[0]) || !KR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PN_atom_expr_normal)) {
        return false;
    }
    kr_parse_node_struct_t *pns_it = pn_struct(pns->nodes[1]);
    // The second node has to be the call itself; a longer trailer chain, such as a subscript
    // applied to the call, has another kind and is turned down.
    if (!KR_PARSE_NODE_IS_ID(pns_it->nodes[0]) || pn_id(pns_it->nodes[0]) != KR_QSTR_range ||
        !KR_PARSE_NODE_IS_STRUCT_KIND(pns_it->nodes[1], PN_trailer_paren)) {
        return false;
    }
    kr_parse_node_t *args;
    size_t n_args = kr_parse_node_extract_list(&pn_struct(pns_it->nodes[1])->nodes[0], PN_arglist, &args);
    // A wrong number of arguments is left to the ordinary call, which reports it at run time.
    if (n_args < 1 || n_args > 3) {
        return false;
    }
    *pn_start = kr_parse_node_new_small_int(0);
    *pn_step = kr_parse_node_new_small_int(1);
    // With one argument the defaults stand: range(5) gives 0, 5, 1. With two, range(2, 9) gives 2,
    // 9, 1.
    if (n_args == 1) {
        *pn_end = args[0];
    } else {
        *pn_start = args[0];
        *pn_end = args[1];
        if (n_args == 3) {
            *pn_step = args[2];
            // The comparison is chosen from the sign of the step, so the step must be known now. A
            // zero step would never advance the counter and goes to the general loop.
            if (!KR_PARSE_NODE_IS_SMALL_INT(*pn_step) || KR_PARSE_NODE_LEAF_SMALL_INT(*pn_step) == 0) {
                return false;
            }
        }
    }
    // The step needs no such check, being either the default or a small integer by now.
    return !is_call_only_argument(*pn_start) && !is_call_only_argument(*pn_end);
}

void compile_for_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t pn_start, pn_end, pn_step;
    // The three bounds are read only when the result is true; an early refusal leaves them unset.
    if (for_stmt_is_range_loop(pns, &pn_start, &pn_end, &pn_step)) {
        compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                         pns->nodes[3]);
        return;
    }

    loop_state_t saved = enter_loop(comp);
    // Copied before the flag goes into comp->break_label, because the emitter's label table is
    // indexed by the plain number.
    kr_uint_t break_label = comp->break_label;
    kr_uint_t continue_label = comp->continue_label;
    // break must also drop the iterator's four stack slots.
    comp->break_label |= LABEL_FLAG_BREAK_FROM_FOR;
    kr_uint_t pop_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    // The iterator lives directly on the value stack for the whole loop.
    kr_emit_bc_get_iter(comp->emit, true);
    kr_emit_bc_label_assign(comp->emit, continue_label);
    // When the iterator is exhausted, control goes to pop_label; otherwise the next value is on
    // top for the assignment.
    kr_emit_bc_for_iter(comp->emit, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    kr_emit_bc_jump(comp->emit, continue_label);
    kr_emit_bc_label_assign(comp->emit, pop_label);
    kr_emit_bc_for_iter_end(comp->emit);

    // The enclosing loop's labels, and with them the flag state of its break label, come back
    // before the else clause is compiled.
    leave_loop(comp, saved);
    compile_node(comp, pns->nodes[3]);
    // A break has already popped the iterator slots on its way, so it arrives at the same depth as
    // the end of the else clause.
    kr_emit_bc_label_assign(comp->emit, break_label);
}

// --- try -------------------------------------------------------------------------------------

static void compile_try_except(compiler_t *comp, kr_parse_node_t pn_body, size_t n_except,
                               kr_parse_node_t *pn_excepts, kr_parse_node_t pn_else) {
    // l1 is the start of the handlers, success_label the else clause, and l2 the end of the whole
    // statement.
    kr_uint_t l1 = comp_next_label(comp);
    kr_uint_t success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // A body that ends normally closes the block and goes to the else clause, which lies outside
    // the protected range: the clauses here do not catch what the else raises.
    kr_emit_bc_pop_except_jump(comp->emit, success_label, false);

    kr_emit_bc_label_assign(comp->emit, l1);
    kr_emit_bc_start_except_handler(comp->emit);  // the exception is on top here
    kr_uint_t l2 = comp_next_label(comp);

    // Each typed clause tests a copy of the exception, so the original is still there for the next
    // clause when the test fails.
    for (size_t i = 0; i < n_except; i++) {
        assert(KR_PARSE_NODE_IS_STRUCT_KIND(pn_excepts[i], PN_try_stmt_except));
        kr_parse_node_struct_t *pns_except = pn_struct(pn_excepts[i]);
        kr_uint_t end_finally_label = comp_next_label(comp);
        qstr qstr_exception_local = KR_QSTRnull;

        if (KR_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // A bare except matches everything, so it must come last.
            if (i + 1 < n_except) {
                compile_syntax_error(comp, pn_excepts[i], KR_ERROR_TEXT("default 'except' must be last"));
                // The level raised for the body is given back on this early return too, so that
                // the level stays balanced for the code that follows.
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            kr_parse_node_t pn_exception_expr = pns_except->nodes[0];
            if (KR_PARSE_NODE_IS_STRUCT_KIND(pn_exception_expr, PN_try_stmt_as_name)) {
                kr_parse_node_struct_t *pns_as = pn_struct(pn_exception_expr);
                pn_exception_expr = pns_as->nodes[0];
                qstr_exception_local = pn_id(pns_as->nodes[1]);
            }
            kr_emit_bc_dup_top(comp->emit);
            compile_node(comp, pn_exception_expr);
            kr_emit_bc_binary_op(comp->emit, KR_BINARY_OP_EXCEPTION_MATCH);
            // A failed match goes on to the next clause, or past the last one to the end of the
            // handler.
            kr_emit_bc_pop_jump_if(comp->emit, false, end_finally_label);
        }

        kr_uint_t l3 = 0;
        if (qstr_exception_local != KR_QSTRnull) {
            // Storing the name consumes the exception just as the pop in the other branch does, so
            // both kinds of clause start their body at the same depth.
            compile_store_id(comp, qstr_exception_local);
            l3 = comp_next_label(comp);
            // The inner finally block makes the unbinding of the name run when the clause raises,
            // returns or jumps away as well.
            compile_increase_except_level(comp, l3, SETUP_BLOCK_FINALLY);
        } else {
            kr_emit_bc_pop_top(comp->emit);
        }

        compile_node(comp, pns_except->nodes[1]);

        if (qstr_exception_local != KR_QSTRnull) {
            // However the clause is left, the bound name is set to None and deleted.
            kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
            kr_emit_bc_label_assign(comp->emit, l3);
            // Room for the second word with which a return or an unwinding jump enters the finally
            // code.
            kr_emit_bc_adjust_stack_size(comp->emit, 1);
            kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
            // The store comes first so that the delete finds the name bound even if the clause
            // itself has already deleted it.
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            kr_emit_bc_adjust_stack_size(comp->emit, -1);
            compile_decrease_except_level(comp);
        }

        // A finished clause skips the else and goes to the end of the statement.
        kr_emit_bc_pop_except_jump(comp->emit, l2, true);
        kr_emit_bc_label_assign(comp->emit, end_finally_label);
        kr_emit_bc_adjust_stack_size(comp->emit, 1);  // the exception is on top again
    }

    compile_decrease_except_level(comp);  // re-raises when no clause matched
    kr_emit_bc_end_except_handler(comp->emit);

    kr_emit_bc_label_assign(comp->emit, success_label);
    compile_node(comp, pn_else);
    kr_emit_bc_label_assign(comp->emit, l2);
}

static void compile_try_finally(compiler_t *comp, kr_parse_node_t pn_body, size_t n_except,
                                kr_parse_node_t *pn_except, kr_parse_node_t pn_else, kr_parse_node_t pn_finally) {
    // An else clause needs at least one except clause in front of it.
    assert(n_except > 0 || KR_PARSE_NODE_IS_NULL(pn_else));
    kr_uint_t l_finally_block = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally_block, SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // Writes no code: it only lifts the recorded maximum, so a body starting at depth 2 makes
        // the frame hold at least 5 slots. With except clauses the handler already reserves more.
        kr_emit_bc_adjust_stack_size(comp->emit, 3);
        compile_node(comp, pn_body);
        kr_emit_bc_adjust_stack_size(comp->emit, -3);
    } else {
        // The whole try/except is nested in the finally block, so an exception from a handler or
        // from the else clause still runs the finally code.
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // A body that ends normally falls into the finally code with None as its marker.
    kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    kr_emit_bc_label_assign(comp->emit, l_finally_block);
    // A return or an unwinding jump enters with two words instead of one.
    kr_emit_bc_adjust_stack_size(comp->emit, 1);
    compile_node(comp, pn_finally);
    kr_emit_bc_adjust_stack_size(comp->emit, -1);
    compile_decrease_except_level(comp);
}

// The kind of the second node selects one of three shapes: finally alone, except clauses with an
// else or finally part, or except clauses alone.
void compile_try_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    assert(KR_PARSE_NODE_IS_STRUCT(pns->nodes[1]));
    kr_parse_node_struct_t *pns2 = pn_struct(pns->nodes[1]);
    kr_parse_node_t *pn_excepts;
    if (pns_kind(pns2) == PN_try_stmt_finally) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, KR_PARSE_NODE_NULL, pns2->nodes[0]);
    } else if (pns_kind(pns2) == PN_try_stmt_except_and_more) {
        size_t n_except = kr_parse_node_extract_list(&pns2->nodes[0], PN_try_stmt_except_list, &pn_excepts);
        // Without a finally part no outer block is set up; the else part may still be absent and
        // is then passed on as a null node.
        if (KR_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            kr_parse_node_struct_t *pns_finally = pn_struct(pns2->nodes[2]);
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1], pns_finally->nodes[0]);
        }
    } else {
        size_t n_except = kr_parse_node_extract_list(&pns->nodes[1], PN_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, KR_PARSE_NODE_NULL);
    }
}

// --- with ------------------------------------------------------------------------------------

static void compile_with_stmt_helper(compiler_t *comp, size_t n, kr_parse_node_t *nodes, kr_parse_node_t body) {
    // The recursion ends with the body. "with a, b: body" is compiled as b nested in a, so b is
    // cleaned up before a.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    kr_uint_t l_end = comp_next_label(comp);
    if (KR_PARSE_NODE_IS_STRUCT_KIND(nodes[0], PN_with_item)) {
        kr_parse_node_struct_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        compile_increase_except_level(comp, l_end, SETUP_BLOCK_WITH);
        // The target is assigned after the block is set up, so an exception raised by the
        // assignment also goes through the clean-up.
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, SETUP_BLOCK_WITH);
        // Without a target the value produced on entry is dropped, which leaves the stack as the
        // assignment would.
        kr_emit_bc_pop_top(comp->emit);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    kr_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t *nodes;
    size_t n = kr_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &nodes);
    assert(n > 0);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// --- asynchronous statements -----------------------------------------------------------------

void compile_yield_from(compiler_t *comp) {
    kr_emit_bc_get_iter(comp->emit, false);
    // The first value sent into the iterator, as the start of a generator requires.
    kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    kr_emit_bc_yield(comp->emit, KR_EMIT_YIELD_FROM);
}

// The object on top is used up by the call, so a caller that needs it afterwards duplicates it
// first.
void compile_await_object_method(compiler_t *comp, qstr method) {
    kr_emit_bc_load_method(comp->emit, method, false);
    kr_emit_bc_call_method(comp->emit, 0, 0, 0);
    compile_yield_from(comp);
}

// Works like an endless loop whose step awaits __anext__ inside an except block:
// StopAsyncIteration leads to the else clause, another exception goes on, and a fetched item leads
// to the body.
static void compile_async_for_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_uint_t while_else_label = comp_next_label(comp);
    kr_uint_t try_exception_label = comp_next_label(comp);
    kr_uint_t try_else_label = comp_next_label(comp);
    kr_uint_t try_finally_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    // The result of __aiter__ is used as it is, not awaited, and stays on the stack for the whole
    // loop.
    kr_emit_bc_load_method(comp->emit, KR_QSTR___aiter__, false);
    kr_emit_bc_call_method(comp->emit, 0, 0, 0);

    loop_state_t saved = enter_loop(comp);
    kr_uint_t break_label = comp->break_label;
    kr_uint_t continue_label = comp->continue_label;

    kr_emit_bc_label_assign(comp->emit, continue_label);
    // Only the fetch and the assignment are protected. The body starts after the block is closed,
    // so a StopAsyncIteration raised in the body is not taken for the end of the loop.
    compile_increase_except_level(comp, try_exception_label, SETUP_BLOCK_EXCEPT);
    // Keeps the iterator for the next round, since the method call consumes its object.
    kr_emit_bc_dup_top(comp->emit);
    compile_await_object_method(comp, KR_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    kr_emit_bc_pop_except_jump(comp->emit, try_else_label, false);

    kr_emit_bc_label_assign(comp->emit, try_exception_label);
    kr_emit_bc_start_except_handler(comp->emit);
    kr_emit_bc_dup_top(comp->emit);
    kr_emit_bc_load_global(comp->emit, KR_QSTR_StopAsyncIteration, KR_EMIT_IDOP_GLOBAL_GLOBAL);
    kr_emit_bc_binary_op(comp->emit, KR_BINARY_OP_EXCEPTION_MATCH);
    kr_emit_bc_pop_jump_if(comp->emit, false, try_finally_label);
    kr_emit_bc_pop_top(comp->emit);
    // The iterator is exhausted: the handler is left for the else clause.
    kr_emit_bc_pop_except_jump(comp->emit, while_else_label, true);

    kr_emit_bc_label_assign(comp->emit, try_finally_label);
    // The branch above popped the exception, but the failed match arrives with it still on the
    // stack, so the count is put back.
    kr_emit_bc_adjust_stack_size(comp->emit, 1);
    compile_decrease_except_level(comp);
    kr_emit_bc_end_except_handler(comp->emit);

    kr_emit_bc_label_assign(comp->emit, try_else_label);
    compile_node(comp, pns->nodes[2]);
    kr_emit_bc_jump(comp->emit, continue_label);

    leave_loop(comp, saved);

    kr_emit_bc_label_assign(comp->emit, while_else_label);
    compile_node(comp, pns->nodes[3]);
    // A break and the end of the else clause meet here, both with the iterator still on the stack.
    kr_emit_bc_label_assign(comp->emit, break_label);
    kr_emit_bc_pop_top(comp->emit);  // the async iterator
}

// The local that keeps an async with's manager for its __aexit__ calls: one
// per nesting level (a name no program can write), so that the clean-up code
// never has to reach under the marker of a pending return or jump.
static qstr async_with_manager_local(compiler_t *comp) {
    char name[24] = "async with ";
    size_t len = 11;
    char digits[8];
    size_t n = 0;
    // Read before the item opens its own two blocks, so an item nested in it sees a level two
    // higher: 0, 2, 4 and so on.
    kr_uint_t level = comp->cur_except_level;
    // The digits come out lowest first and are copied back in reverse: level 12 is collected as 2,
    // 1 and gives "async with 12". The do loop makes level 0 yield one digit.
    do {
        digits[n++] = (char)('0' + level % 10);
        level /= 10;
    } while (level != 0 && n < sizeof(digits));
    while (n > 0) {
        name[len++] = digits[--n];
    }
    return qstr_from_strn(name, len);
}

// One item of an async with: the body runs inside an except block (the
// exception path) inside a finally block (a normal end, a return or a jump);
// the except code lies after the finally code, so an exception it raises
// again passes the finally block by, as one raised by __aexit__ does.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, kr_parse_node_t *nodes,
                                           kr_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    kr_uint_t l_finally_block = comp_next_label(comp);
    kr_uint_t l_except_block = comp_next_label(comp);
    kr_uint_t l_no_exc = comp_next_label(comp);
    kr_uint_t l_reraise = comp_next_label(comp);
    kr_uint_t l_end = comp_next_label(comp);
    emit_t *emit = comp->emit;
    qstr manager = async_with_manager_local(comp);

    kr_parse_node_t pn_expr = nodes[0];
    kr_parse_node_t pn_target = KR_PARSE_NODE_NULL;
    if (KR_PARSE_NODE_IS_STRUCT_KIND(nodes[0], PN_with_item)) {
        pn_expr = pn_struct(nodes[0])->nodes[0];
        pn_target = pn_struct(nodes[0])->nodes[1];
    }
    compile_node(comp, pn_expr);
    // One copy is used up by __aenter__; the other waits under the result until it is stored in
    // the manager local.
    kr_emit_bc_dup_top(emit);
    compile_await_object_method(comp, KR_QSTR___aenter__);
    if (KR_PARSE_NODE_IS_NULL(pn_target)) {
        kr_emit_bc_pop_top(emit);
    } else {
        c_assign(comp, pn_target, ASSIGN_STORE);
    }
    compile_store_id(comp, manager);

    compile_increase_except_level(comp, l_finally_block, SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp, l_except_block, SETUP_BLOCK_EXCEPT);
    // Raises the recorded maximum only, as in compile_try_finally.
    kr_emit_bc_adjust_stack_size(emit, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    kr_emit_bc_adjust_stack_size(emit, -3);
    // Needed for closing the except block; the target is the very next instruction.
    kr_emit_bc_pop_except_jump(emit, l_no_exc, false);
    // Lowered by hand because the handler of this block is emitted further down, at
    // l_except_block, and not here.
    comp->cur_except_level -= 1;
    kr_emit_bc_label_assign(emit, l_no_exc);
    kr_emit_bc_load_const_tok(emit, KR_TOKEN_KW_NONE);

    // A normal end, a return or a jump: __aexit__(None, None, None), awaited,
    // result dropped; the marker stays untouched for KR_BC_END_FINALLY.
    kr_emit_bc_label_assign(emit, l_finally_block);
    kr_emit_bc_adjust_stack_size(emit, 1);  // a return or a jump leaves two words
    compile_load_id(comp, manager);
    kr_emit_bc_load_method(emit, KR_QSTR___aexit__, false);
    kr_emit_bc_load_const_tok(emit, KR_TOKEN_KW_NONE);
    kr_emit_bc_dup_top(emit);
    kr_emit_bc_dup_top(emit);
    kr_emit_bc_call_method(emit, 3, 0, 0);
    compile_yield_from(comp);
    kr_emit_bc_pop_top(emit);
    kr_emit_bc_adjust_stack_size(emit, -1);
    // A None marker lets control go on to the jump below, while a pending return or jump is
    // resumed instead.
    kr_emit_bc_end_finally(emit);
    kr_emit_bc_jump(emit, l_end);

    // An exception E: __aexit__(type(E), E, None), awaited; a true result
    // swallows it, otherwise it is raised again.
    kr_emit_bc_label_assign(emit, l_except_block);
    kr_emit_bc_adjust_stack_size(emit, 1);  // the exception
    // One copy becomes an argument, the other stays at the bottom to be raised again if the result
    // is false.
    kr_emit_bc_dup_top(emit);
    compile_load_id(comp, manager);
    kr_emit_bc_load_method(emit, KR_QSTR___aexit__, false);
    // Each rotation moves the top word below the next two, so [E, E, method, self] becomes [E,
    // method, self, E] after both.
    kr_emit_bc_rot_three(emit);
    kr_emit_bc_rot_three(emit);
    // The copy is turned into its class and swapped below E, which gives the argument order type,
    // E, None.
    kr_emit_bc_dup_top(emit);
    kr_emit_bc_attr(emit, KR_QSTR___class__, KR_EMIT_SUBSCR_LOAD);
    kr_emit_bc_rot_two(emit);
    kr_emit_bc_load_const_tok(emit, KR_TOKEN_KW_NONE);
    kr_emit_bc_call_method(emit, 3, 0, 0);
    compile_yield_from(comp);
    kr_emit_bc_pop_jump_if(emit, false, l_reraise);
    // A true result replaces E with None. Both ways then reach l_reraise with one word, which
    // decides what the next instruction does.
    kr_emit_bc_pop_top(emit);
    kr_emit_bc_load_const_tok(emit, KR_TOKEN_KW_NONE);
    kr_emit_bc_label_assign(emit, l_reraise);
    kr_emit_bc_end_finally(emit);  // closes the except block: None goes on, E is raised again
    kr_emit_bc_pop_except_jump(emit, l_end, false);  // closes the finally block without running it
    // The second of the two levels raised for this item; the level is now what it was on entry.
    comp->cur_except_level -= 1;
    kr_emit_bc_label_assign(emit, l_end);
}

void compile_async_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    assert(KR_PARSE_NODE_IS_STRUCT(pns->nodes[0]));
    kr_parse_node_struct_t *pns0 = pn_struct(pns->nodes[0]);
    if (pns_kind(pns0) == PN_funcdef) {
        compile_funcdef(comp, pns0);
        scope_t *fscope = get_scope_slot(pns0->nodes[4]);
        // Marks the function as a generator even when its body contains no await. The flags are
        // or-ed in, so doing this again in a later pass changes nothing.
        fscope->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
        return;
    }
    if (!(comp->scope_cur->scope_flags & SCOPE_FLAG_GENERATOR)) {
        // After the error is recorded nothing is emitted for the statement.
        compile_syntax_error(comp, pns->nodes[0], KR_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(pns0) == PN_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        assert(pns_kind(pns0) == PN_with_stmt);
        kr_parse_node_t *nodes;
        size_t n = kr_parse_node_extract_list(&pns0->nodes[0], PN_with_stmt_list, &nodes);
        assert(n > 0);
        compile_async_with_stmt_helper(comp, n, nodes, pns0->nodes[1]);
    }
}
