// Compiler driver and support: the passes over the scope list, the per-scope
// prologues (parameters, class body, comprehension loop), the node dispatcher
// and its rule table, error recording, labels and name operations; and the
// rule compilers of assignment targets, conditions, definitions, decorators,
// simple statements, imports and declarations. Compound statements live in
// compile_stmt.cpp, expressions in compile_expr.cpp.
#include "py/compile.h"

#include <cstring>

#include "py/cstack.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/runtime.h"

// --- support ---------------------------------------------------------------------------------

void compile_error_set_line(compiler_t *comp, kr_parse_node_t pn) {
    if (comp->compile_error_line == 0 && KR_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = pn_struct(pn)->source_line;
    }
}

// Records the error and returns to the caller instead of raising, so code after a call still runs
// unless it returns by itself. The first error is kept; later ones, often mere consequences of it,
// are dropped. The driver raises it once its memory is released.
void compile_syntax_error(compiler_t *comp, kr_parse_node_t pn, kr_rom_error_text_t msg) {
    if (comp->compile_error != KR_OBJ_NULL) {
        return;
    }
    comp->compile_error = kr_obj_new_exception_msg(&kr_type_SyntaxError, msg);
    compile_error_set_line(comp, pn);
}

// Numbers run from 0 within a scope, since compile_scope resets the counter at the start of a
// pass. A label therefore has the same number in each pass as long as the handlers ask for labels
// in the same order. When the limit is hit a number is still returned, and the recorded error
// stops the driver.
kr_uint_t comp_next_label(compiler_t *comp) {
    // Label numbers share their word with the break-from-for flag and LABEL_NONE.
    if (comp->next_label >= LABEL_FLAG_BREAK_FROM_FOR) {
        compile_syntax_error(comp, KR_PARSE_NODE_NULL, KR_ERROR_TEXT("code too complex"));
    }
    return comp->next_label++;
}

// Opens an exception block in the emitter and raises the current depth. Each call needs a matching
// compile_decrease_except_level, because compile_scope asserts that the depth is back at 0 when
// the pass ends.
void compile_increase_except_level(compiler_t *comp, kr_uint_t label, int kind) {
    kr_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    // exc_stack_size holds the deepest nesting seen: two blocks side by side leave it at 1, one
    // inside the other makes it 2. The scope pass clears it first, and later passes reach the same
    // maximum.
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) {
    assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
    kr_emit_bc_end_finally(comp->emit);
}

// The parent is the scope being compiled at the moment of the call, so a definition must be met
// while its enclosing scope is current. For the module scope nothing is current yet and the parent
// is null.
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, kr_parse_node_t pn, kr_uint_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        // Appending at the tail lets the driver's scope loop reach the new scope by simply
        // following next, and keeps a parent ahead of its children. Inserting at the head would
        // hide new scopes from the running loop.
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// The parse tree holds a list of one as the bare item and an empty list as null, so f runs n
// times, once or not at all. The loop does not stop after an error; compile_syntax_error keeps the
// first one.
void apply_to_single_or_list(compiler_t *comp, kr_parse_node_t pn, size_t pn_list_kind, apply_list_fun_t f) {
    if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, pn_list_kind)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        size_t n = pns_num_nodes(pns);
        for (size_t i = 0; i < n; i++) {
            f(comp, pns->nodes[i]);
        }
    } else if (!KR_PARSE_NODE_IS_NULL(pn)) {
        f(comp, pn);
    }
}

// Stops at the first child that leaves an error recorded, so a statement list does not go on
// compiling after a bad statement.
void compile_generic_all_nodes(compiler_t *comp, kr_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != KR_OBJ_NULL) {
            // An error found at a leaf takes the line of the statement holding it.
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

// Pushes the children from left to right and then gathers them into one tuple of n items. For "a,
// b, c" that is three loads followed by a tuple build of 3.
void compile_generic_tuple(compiler_t *comp, kr_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    kr_emit_bc_build(comp->emit, n, KR_EMIT_BUILD_TUPLE);
}

// During the scope pass the name is merely noted in the current scope, since whether it is local,
// free or global can still change. Later passes find the kind settled, and the common helper picks
// the matching load from the table.
void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KR_PASS_SCOPE) {
        kr_emit_common_get_id_for_load(comp->scope_cur, qst);
    } else {
        kr_emit_common_id_op(comp->emit, &kr_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

// A store in the scope pass registers the name as modified here, which is a different call from
// that of a load. That is how assignment, rather than use, marks a name as belonging to this
// scope.
void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KR_PASS_SCOPE) {
        kr_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        kr_emit_common_id_op(comp->emit, &kr_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

// Deleting registers the name through the same call as storing, so a "del x" counts as a binding
// of x in this scope even if no assignment to it appears.
void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KR_PASS_SCOPE) {
        kr_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        kr_emit_common_id_op(comp->emit, &kr_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// --- conditions --------------------------------------------------------------------------------

void c_if_cond(compiler_t *comp, kr_parse_node_t pn, bool jump_if, kr_uint_t label) {
    // Emits code that jumps to label when the truth of pn equals jump_if and otherwise falls
    // through, leaving nothing on the value stack either way. Nested and, or and not recurse here
    // without passing through compile_node, hence a stack check of its own.
    kr_cstack_check();
    // A constant condition needs no test at run time. With a false constant and jump_if false, as
    // for skipping a body, a plain jump is emitted; with jump_if true the code just falls through.
    if (kr_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            kr_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (kr_parse_node_is_const_true(pn)) {
        if (jump_if) {
            kr_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (KR_PARSE_NODE_IS_STRUCT(pn)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        size_t n = pns_num_nodes(pns);
        size_t kind = pns_kind(pns);
        if (kind == PN_or_test || kind == PN_and_test) {
            // or with jump_if true and and with jump_if false jump straight out;
            // the other two need a label just past the whole condition.
            bool direct = (kind == PN_or_test) == jump_if;
            // For "a or b" with jump_if true, each operand that proves true goes straight to
            // label. If none does, control runs past the last test, which is the fall-through
            // result.
            if (direct) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // For "a and b" with jump_if true, a false a jumps to label2, right behind the
                // condition, so b is not evaluated. If a is true, b alone decides and jumps to
                // label when true.
                kr_uint_t label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                // The last operand is tested with the caller's own sense and target, because once
                // it is reached its truth is the truth of the whole condition.
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                kr_emit_bc_label_assign(comp->emit, label2);
            }
            return;
        }
        if (kind == PN_not_test_2) {
            // Negation costs no instruction: the operand is compiled with the opposite jump sense,
            // so "not a" with jump_if true becomes a jump when a is false.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    // The popping jump consumes the tested value on both paths, which keeps the stack depth the
    // same at label and after the test.
    kr_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// --- assignment targets ----------------------------------------------------------------------

static void c_assign_atom_expr(compiler_t *comp, kr_parse_node_struct_t *pns, assign_kind_t kind) {
    // For the storing half of an augmented assignment, the object (and index) were left on the
    // stack by the ASSIGN_AUG_LOAD half. Compiling them again would evaluate them twice, so that
    // "f().x += 1" would call f twice.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    kr_parse_node_t pn1 = pns->nodes[1];
    if (!KR_PARSE_NODE_IS_STRUCT(pn1)) {
        goto cannot_assign;
    }
    {
        kr_parse_node_struct_t *pns1 = pn_struct(pn1);
        // With several trailers, those before the last are ordinary loads and the last one is the
        // target. "a.b[c] = v" loads a, loads attribute b, compiles c and then stores by
        // subscript. A single trailer is not wrapped and goes straight to the checks below.
        if (pns_kind(pns1) == PN_atom_expr_trailers) {
            size_t n = pns_num_nodes(pns1);
            if (kind != ASSIGN_AUG_STORE) {
                for (size_t i = 0; i + 1 < n; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
            }
            if (!KR_PARSE_NODE_IS_STRUCT(pns1->nodes[n - 1])) {
                goto cannot_assign;
            }
            pns1 = pn_struct(pns1->nodes[n - 1]);
        }
        if (pns_kind(pns1) == PN_trailer_bracket) {
            if (kind == ASSIGN_AUG_STORE) {
                // At this point the stack holds object, index, result. A plain assignment has
                // pushed its value before object and index, so the result is rotated below the two
                // to give the store the same order.
                kr_emit_bc_rot_three(comp->emit);
                kr_emit_bc_subscr(comp->emit, KR_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (kind == ASSIGN_AUG_LOAD) {
                    // One copy of object and index is used up by the load, the other stays below
                    // the loaded value for the later ASSIGN_AUG_STORE.
                    kr_emit_bc_dup_top_two(comp->emit);
                    kr_emit_bc_subscr(comp->emit, KR_EMIT_SUBSCR_LOAD);
                } else {
                    kr_emit_bc_subscr(comp->emit, KR_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (pns_kind(pns1) == PN_trailer_period) {
            qstr attr = pn_id(pns1->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // The load consumes one copy of the object; the second stays on the stack for the
                // storing half.
                kr_emit_bc_dup_top(comp->emit);
                kr_emit_bc_attr(comp->emit, attr, KR_EMIT_SUBSCR_LOAD);
            } else {
                if (kind == ASSIGN_AUG_STORE) {
                    // Object and result change places, so that the value lies below the object
                    // just as it does in a plain attribute store.
                    kr_emit_bc_rot_two(comp->emit);
                }
                kr_emit_bc_attr(comp->emit, attr, KR_EMIT_SUBSCR_STORE);
            }
            return;
        }
    }
cannot_assign:
    // Reached when the last trailer is neither a subscript nor an attribute, as in "f(x) = 1", or
    // when there is no trailer node to store through.
    compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("can't assign to expression"));
}

static void c_assign_tuple(compiler_t *comp, size_t num_tail, kr_parse_node_t *nodes_tail) {
    // The value to unpack is on top of the stack. The first loop looks for a starred target and
    // emits the one unpacking instruction, the second stores the items; SIZE_MAX means that no
    // star was found.
    size_t star_index = SIZE_MAX;
    for (size_t i = 0; i < num_tail; i++) {
        if (KR_PARSE_NODE_IS_STRUCT_KIND(nodes_tail[i], PN_star_expr)) {
            if (star_index != SIZE_MAX) {
                compile_syntax_error(comp, nodes_tail[i], KR_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            // The two counts are the targets before and after the star. "a, *b, c = v" has
            // num_tail 3 and the star at 1, giving 1 and 1; everything between the two ends goes
            // into b.
            kr_emit_bc_unpack_ex(comp->emit, i, num_tail - i - 1);
            star_index = i;
        }
    }
    if (star_index == SIZE_MAX) {
        // Without a star the item count must match exactly, so the number of targets is part of
        // the instruction. "[] = v" arrives here with 0.
        kr_emit_bc_unpack_sequence(comp->emit, num_tail);
    }
    // Targets are stored from left to right, each store taking one unpacked item off the stack. A
    // nested target finds its own item on top and unpacks that in turn.
    for (size_t i = 0; i < num_tail; i++) {
        if (i == star_index) {
            // The star itself has been dealt with by the unpacking, so the name or expression
            // beneath it is assigned like any other target.
            c_assign(comp, pn_struct(nodes_tail[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes_tail[i], ASSIGN_STORE);
        }
    }
    // The last target's call stays a call: made a jump (a tail call, which
    // -O3 makes of it once this function is inlined), each nesting of
    // one-target brackets would take no stack, and the recursion check would
    // let through what other builds refuse.
    asm volatile("" ::: "memory");
}

// A parenthesised or bracketed list of targets; a comprehension is none.
static bool c_assign_testlist_comp(compiler_t *comp, kr_parse_node_struct_t *pns) {
    size_t n = pns_num_nodes(pns);
    // "[x for x in y]" and "[a, b]" both give a node with two children; a second child of kind
    // PN_comp_for tells them apart. Returning false with nothing emitted sends the caller on to
    // its error.
    if (n == 2 && KR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PN_comp_for)) {
        return false;
    }
    c_assign_tuple(comp, n, pns->nodes);
    return true;
}

// For ASSIGN_STORE and ASSIGN_AUG_STORE the value is already on the stack and is consumed.
// ASSIGN_AUG_LOAD instead pushes the target's current value, leaving beneath it whatever the
// storing half will need.
void c_assign(compiler_t *comp, kr_parse_node_t pn, assign_kind_t kind) {
    // Nested target lists recurse through c_assign_tuple and back to here, bypassing compile_node
    // and its stack check.
    kr_cstack_check();
    assert(!KR_PARSE_NODE_IS_NULL(pn));
    if (KR_PARSE_NODE_IS_ID(pn)) {
        // A plain name leaves nothing extra on the stack between the two halves of an augmented
        // assignment: it is loaded now and stored by name afterwards.
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, pn_id(pn));
        } else {
            compile_store_id(comp, pn_id(pn));
        }
        return;
    }
    if (KR_PARSE_NODE_IS_STRUCT(pn)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        switch (pns_kind(pns)) {
            case PN_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;
            case PN_testlist_star_expr:
            case PN_exprlist:
                // Lists of targets make sense for plain assignment alone; "a, b += c" breaks out
                // of the switch and ends in the error below.
                if (kind != ASSIGN_STORE) {
                    break;
                }
                c_assign_tuple(comp, pns_num_nodes(pns), pns->nodes);
                return;
            case PN_atom_paren:
                if (kind != ASSIGN_STORE || !KR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PN_testlist_comp)) {
                    break;
                }
                if (c_assign_testlist_comp(comp, pn_struct(pns->nodes[0]))) {
                    return;
                }
                break;
            case PN_atom_bracket:
                if (kind != ASSIGN_STORE) {
                    break;
                }
                // "[] = v" is a valid target list of no names: it still emits an unpacking, with a
                // count of 0, so v must be an empty iterable at run time.
                if (KR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, nullptr);
                    return;
                }
                if (KR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PN_testlist_comp)) {
                    if (c_assign_testlist_comp(comp, pn_struct(pns->nodes[0]))) {
                        return;
                    }
                    break;
                }
                // "[a] = v" holds its lone target directly rather than in a list node. The child
                // slot serves as an array of length one, so v is still unpacked as a sequence of
                // exactly one item.
                c_assign_tuple(comp, 1, &pns->nodes[0]);
                return;
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, KR_ERROR_TEXT("can't assign to expression"));
}

// --- function, lambda and class definitions ---------------------------------------------------

struct closure_cells_t {
    compiler_t *comp;
    // Counts the cells pushed by load_closure_cell; a count above 0 makes the definition a closure
    // rather than a plain function.
    kr_uint_t count;
};

// Pushes the cell object itself (a plain load of the slot), not its content.
static void load_closure_cell(void *ctx, id_info_t *outer, id_info_t *) {
    closure_cells_t *cells = static_cast<closure_cells_t *>(ctx);
    kr_emit_bc_load_local(cells->comp->emit, outer->qst, outer->local_num, KR_EMIT_IDOP_LOCAL_FAST);
    cells->count += 1;
}

// Turns an inner scope into a function object on the stack. The default arguments must have been
// pushed already, because the captured cells go on top of them and the final instruction takes
// both. Class bodies come through here as well, with no defaults.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, int n_pos_defaults, int n_kw_defaults) {
    assert(n_pos_defaults >= 0 && n_kw_defaults >= 0);
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= SCOPE_FLAG_KW_DEFAULTS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;

    // Push the cells in the order the new scope numbers its free variables.
    closure_cells_t cells = {comp, 0};
    // Module-level names are globals and are looked up by name, so code defined directly in the
    // module has no cells to capture and the search is skipped.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        scope_for_each_closed_over(comp->scope_cur, this_scope, load_closure_cell, &cells);
    }
    kr_uint_t nfree = cells.count;
    if (nfree == 0) {
        kr_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        kr_emit_bc_make_closure(comp->emit, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter item of a def or lambda, in the defining scope: its default.
static void compile_funcdef_lambdef_param(compiler_t *comp, kr_parse_node_t pn) {
    kr_parse_node_t pn_name = pn;
    kr_parse_node_t pn_default = KR_PARSE_NODE_NULL;
    if (KR_PARSE_NODE_IS_STRUCT(pn)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        switch (pns_kind(pns)) {
            case PN_typedargslist_star:
            case PN_varargslist_star:
                // Parameters after "*" or "*args" are keyword-only, so from here on defaults go
                // into the dict and a missing default is no longer an error.
                comp->have_star = true;
                return;
            case PN_typedargslist_dbl_star:
            case PN_varargslist_dbl_star:
                return;
            case PN_typedargslist_name:
                pn_name = pns->nodes[0];
                // The two node kinds hold the default in different slots: nodes[2] for a def
                // parameter, nodes[1] for a lambda parameter.
                pn_default = pns->nodes[2];
                break;
            default:
                assert(pns_kind(pns) == PN_varargslist_name);
                pn_name = pns->nodes[0];
                pn_default = pns->nodes[1];
                break;
        }
    } else {
        assert(KR_PARSE_NODE_IS_ID(pn));
    }

    if (KR_PARSE_NODE_IS_NULL(pn_default)) {
        // "def f(a=1, b)" is refused because b could not be matched by position, while "def f(a=1,
        // *, b)" is accepted since have_star is set by then.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn, KR_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        // Keyword-only default: into a dict, opened on the first one.
        comp->num_dict_params += 1;
        // The positional defaults are complete once the first keyword-only default appears, so
        // they are packed now, beneath the dict. "def f(a=1, *, b=2)" gives 1, a tuple of 1, an
        // empty map, then 2, 'b' and a map store. Without positional defaults a null holds the
        // tuple's place.
        if (comp->num_dict_params == 1) {
            if (comp->num_default_params > 0) {
                kr_emit_bc_build(comp->emit, comp->num_default_params, KR_EMIT_BUILD_TUPLE);
            } else {
                kr_emit_bc_load_null(comp->emit);
            }
            kr_emit_bc_build(comp->emit, 0, KR_EMIT_BUILD_MAP);
        }
        // The value is pushed before its key, the order in which the map store expects them; the
        // dict itself stays on the stack for the next entry.
        compile_node(comp, pn_default);
        kr_emit_bc_load_const_str(comp->emit, pn_id(pn_name));
        kr_emit_bc_store_map(comp->emit);
    } else {
        // A positional default simply stays on the stack; the counter tells later how many to
        // gather into the tuple.
        comp->num_default_params += 1;
        compile_node(comp, pn_default);
    }
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, kr_parse_node_t pn_params, size_t pn_list_kind) {
    // A default value can itself contain a lambda with defaults, as in "def f(a=lambda x=1: x)".
    // Its parameters use the same three fields, so the outer counts are saved here and put back at
    // the end.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);
    if (comp->compile_error == KR_OBJ_NULL) {
        // Positional defaults alone: the tuple has not been built yet, and a null takes the place
        // of the dict. So the stack holds nothing when there are no defaults at all, and otherwise
        // exactly two entries, tuple or null and then dict or null.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            kr_emit_bc_build(comp->emit, comp->num_default_params, KR_EMIT_BUILD_TUPLE);
            kr_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    // The restore also runs when an error was recorded, so an enclosing parameter list goes on
    // with its own counts.
    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// Leaves the function object on the stack and returns its name, so that the caller can apply
// decorators before storing it. The body is not compiled here: its scope is only put on the list,
// for the driver to reach later.
qstr compile_funcdef_helper(compiler_t *comp, kr_parse_node_struct_t *pns, kr_uint_t emit_options) {
    if (comp->pass == KR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, KR_PARSE_NODE_FROM_STRUCT(pns), emit_options);
        // The scope is created once, in the scope pass, and its pointer is kept in the parse node
        // itself. The later passes over the enclosing scope read it back from the same slot
        // instead of making another.
        set_scope_slot(&pns->nodes[4], s);
    }
    scope_t *fscope = get_scope_slot(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], PN_typedargslist);
    return fscope->simple_name;
}

// Emits the call that builds a class: the builder, the class body as a function, the class name,
// then the bases as further arguments. The new class stays on the stack and its name is returned
// for the caller to store.
qstr compile_classdef_helper(compiler_t *comp, kr_parse_node_struct_t *pns, kr_uint_t emit_options) {
    if (comp->pass == KR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, KR_PARSE_NODE_FROM_STRUCT(pns), emit_options);
        set_scope_slot(&pns->nodes[3], s);
    }
    scope_t *cscope = get_scope_slot(pns->nodes[3]);
    kr_emit_bc_load_build_class(comp->emit);
    close_over_variables_etc(comp, cscope, 0, 0);
    kr_emit_bc_load_const_str(comp->emit, cscope->simple_name);
    kr_parse_node_t bases = pns->nodes[1];
    // A node of kind PN_classdef_2 in the place of the bases is treated as an empty argument list,
    // the same as a class written without bases.
    if (KR_PARSE_NODE_IS_STRUCT_KIND(bases, PN_classdef_2)) {
        bases = KR_PARSE_NODE_NULL;
    }
    // The 2 stands for the body function and the name pushed above, which must be counted among
    // the positional arguments of the call. With two plain bases the builder thus gets four.
    compile_trailer_paren_helper(comp, bases, false, 2);
    return cscope->simple_name;
}

void compile_funcdef(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // An undecorated function takes over the emit options of the scope it is defined in;
    // compile_decorated may pass changed ones.
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

// --- decorators ------------------------------------------------------------------------------

// True when the parentheses hold exactly the keyword argument optional=True.
static bool compile_decorator_optional(kr_parse_node_t pn_trailer) {
    if (!KR_PARSE_NODE_IS_STRUCT_KIND(pn_trailer, PN_trailer_paren)) {
        return false;
    }
    kr_parse_node_t arg = pn_struct(pn_trailer)->nodes[0];
    // A lone keyword argument appears directly as a PN_argument node. Two or more arguments would
    // be wrapped in a list node and fail this test.
    if (!KR_PARSE_NODE_IS_STRUCT_KIND(arg, PN_argument)) {
        return false;
    }
    kr_parse_node_struct_t *pns = pn_struct(arg);
    return KR_PARSE_NODE_IS_ID(pns->nodes[0]) && pn_id(pns->nodes[0]) == KR_QSTR_optional &&
           KR_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], KR_TOKEN_KW_TRUE);
}

// The decorators named korrin.*: resolved here, never called.
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len, kr_parse_node_t *name_nodes,
                                       kr_parse_node_t pn_trailer, kr_uint_t *emit_options) {
    // The result says whether the decorator was dealt with here. True is returned after an error
    // too, so the caller does not also try to load it as an ordinary name.
    if (pn_id(name_nodes[0]) != KR_QSTR_korrin) {
        return false;
    }
    if (name_len != 2) {
        compile_syntax_error(comp, name_nodes[0], KR_ERROR_TEXT("invalid korrin decorator"));
        return true;
    }
    qstr attr = pn_id(name_nodes[1]);
    if (attr == KR_QSTR_bytecode) {
        *emit_options = KR_EMIT_OPT_BYTECODE;
    } else if (attr == KR_QSTR_native || attr == KR_QSTR_viper) {
        // With optional=True these are accepted and emit_options stays as it was, so the function
        // is compiled like its surroundings. In any other form they are an error.
        if (!compile_decorator_optional(pn_trailer)) {
            compile_syntax_error(comp, name_nodes[1], KR_ERROR_TEXT("invalid korrin decorator"));
        }
    } else {
        compile_syntax_error(comp, name_nodes[1], KR_ERROR_TEXT("invalid korrin decorator"));
    }
    return true;
}

// Ordinary decorators are evaluated from top to bottom and left on the stack, the definition goes
// above them, and the calls then run from the innermost outwards. For "@a @b def f" the stack is
// a, b, f; the first call makes b(f), the second a(b(f)), which is stored as f.
void compile_decorated(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t *nodes;
    size_t n = kr_parse_node_extract_list(&pns->nodes[0], PN_decorators, &nodes);
    kr_uint_t emit_options = comp->scope_cur->emit_options;
    // Built-in decorators push nothing on the stack, so they must be subtracted from the number of
    // calls made at the end.
    size_t n_built_in = 0;
    for (size_t i = 0; i < n; i++) {
        assert(KR_PARSE_NODE_IS_STRUCT_KIND(nodes[i], PN_decorator));
        kr_parse_node_struct_t *pns_dec = pn_struct(nodes[i]);
        kr_parse_node_t *name_nodes;
        size_t name_len = kr_parse_node_extract_list(&pns_dec->nodes[0], PN_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, pns_dec->nodes[1], &emit_options)) {
            n_built_in += 1;
            continue;
        }
        // A dotted decorator such as "@m.d" loads its first part as a name and reaches the rest
        // through attribute loads.
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            kr_emit_bc_attr(comp->emit, pn_id(name_nodes[j]), KR_EMIT_SUBSCR_LOAD);
        }
        // Parentheses after the name are a call made before the definition is evaluated; its
        // result is the decorator. When the slot is null, the name itself is.
        if (!KR_PARSE_NODE_IS_NULL(pns_dec->nodes[1])) {
            compile_node(comp, pns_dec->nodes[1]);
        }
    }

    kr_parse_node_struct_t *pns_body = pn_struct(pns->nodes[1]);
    qstr body_name;
    switch (pns_kind(pns_body)) {
        case PN_funcdef:
            body_name = compile_funcdef_helper(comp, pns_body, emit_options);
            break;
        case PN_async_funcdef: {
            assert(KR_PARSE_NODE_IS_STRUCT_KIND(pns_body->nodes[0], PN_funcdef));
            kr_parse_node_struct_t *pns_def = pn_struct(pns_body->nodes[0]);
            body_name = compile_funcdef_helper(comp, pns_def, emit_options);
            // Marking the scope after the helper is early enough: the body comes later in the
            // scope list, so its own scope pass already sees both flags, and they stay set for the
            // passes after it.
            get_scope_slot(pns_def->nodes[4])->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
            break;
        }
        default:
            assert(pns_kind(pns_body) == PN_classdef);
            body_name = compile_classdef_helper(comp, pns_body, emit_options);
            break;
    }
    // Each call takes the topmost object as its single argument and leaves the result in its
    // place, ready for the next decorator out.
    for (size_t i = 0; i < n - n_built_in; i++) {
        kr_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// --- simple statements -----------------------------------------------------------------------

static void c_del_stmt(compiler_t *comp, kr_parse_node_t pn) {
    // Parenthesised lists recurse directly into this function, so the depth is checked here and
    // not left to compile_node.
    kr_cstack_check();
    if (KR_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, pn_id(pn));
        return;
    }
    if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_atom_expr_normal)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        compile_node(comp, pns->nodes[0]);
        kr_parse_node_t pn1 = pns->nodes[1];
        if (KR_PARSE_NODE_IS_STRUCT(pn1)) {
            kr_parse_node_struct_t *pns1 = pn_struct(pn1);
            if (pns_kind(pns1) == PN_atom_expr_trailers) {
                size_t n = pns_num_nodes(pns1);
                // As with assignment, the trailers before the last are loads and only the last is
                // deleted: "del a.b[c]" loads a, then its attribute b, compiles c and deletes that
                // subscript.
                for (size_t i = 0; i + 1 < n; i++) {
                    compile_node(comp, pns1->nodes[i]);
                }
                pn1 = pns1->nodes[n - 1];
            }
            if (KR_PARSE_NODE_IS_STRUCT_KIND(pn1, PN_trailer_bracket)) {
                compile_node(comp, pn_struct(pn1)->nodes[0]);
                kr_emit_bc_subscr(comp->emit, KR_EMIT_SUBSCR_DELETE);
                return;
            }
            if (KR_PARSE_NODE_IS_STRUCT_KIND(pn1, PN_trailer_period)) {
                kr_emit_bc_attr(comp->emit, pn_id(pn_struct(pn1)->nodes[0]), KR_EMIT_SUBSCR_DELETE);
                return;
            }
        }
    } else if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_atom_paren)) {
        kr_parse_node_t inner = pn_struct(pn)->nodes[0];
        if (KR_PARSE_NODE_IS_STRUCT_KIND(inner, PN_testlist_comp)) {
            kr_parse_node_struct_t *pns = pn_struct(inner);
            size_t n = pns_num_nodes(pns);
            // "del (a, b)" deletes each element in order, nested lists included. A generator
            // expression in parentheses has the same two-child shape with PN_comp_for second, and
            // falls through to the error.
            if (!(n == 2 && KR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PN_comp_for))) {
                for (size_t i = 0; i < n; i++) {
                    c_del_stmt(comp, pns->nodes[i]);
                }
                return;
            }
        }
        pn = inner;
    }
    compile_syntax_error(comp, pn, KR_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_exprlist, c_del_stmt);
}

void compile_break_cont_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // Both labels belong to the innermost loop of the current scope; LABEL_NONE, set by the driver
    // at the start, marks code outside of a loop.
    uint16_t label = pns_kind(pns) == PN_break_stmt ? comp->break_label : comp->continue_label;
    if (label == LABEL_NONE) {
        compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    assert(comp->cur_except_level >= comp->break_continue_except_level);
    // The difference is the number of exception blocks entered since the loop began, which the
    // jump must unwind. A loop started at level 1 with a break inside two nested try blocks gives
    // 3 - 1 = 2; directly in the loop body it is 0.
    kr_emit_bc_unwind_jump(comp->emit, label, comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // Class bodies and module code are scopes too but cannot return. The check looks at the
    // current scope alone, so a class inside a function is refused as well.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (KR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    kr_emit_bc_return_value(comp->emit);
}

void compile_yield_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // A yield is an expression whose value is whatever gets sent in. Used as a statement that
    // value is dropped, otherwise one entry would be left behind each time.
    kr_emit_bc_pop_top(comp->emit);
}

void compile_raise_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t pn = pns->nodes[0];
    // The argument count tells the forms apart: 0 for a bare "raise", which raises the current
    // exception again, 1 for "raise x", and 2 for "raise x from y", with x pushed before y.
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        kr_emit_bc_raise_varargs(comp->emit, 0);
    } else if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_raise_stmt_arg)) {
        kr_parse_node_struct_t *pns_arg = pn_struct(pn);
        compile_node(comp, pns_arg->nodes[0]);
        compile_node(comp, pns_arg->nodes[1]);
        kr_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pn);
        kr_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// --- imports ---------------------------------------------------------------------------------

// Emits the import of the module named by [pn] (a name, a dotted name, an
// aliased one, or null for the empty name); [*q_base] gets the bound name.
static void do_import_name(compiler_t *comp, kr_parse_node_t pn, qstr *q_base) {
    // The caller must already have pushed the import level and the tuple of wanted names (or
    // None); the import instruction takes both and leaves a module on the stack.
    bool is_as = false;
    if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_dotted_as_name)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        *q_base = pn_id(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    // No module name is given in "from . import x"; the level pushed earlier carries the dots, and
    // the import is made with the empty name.
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        *q_base = KR_QSTR_;
        kr_emit_bc_import(comp->emit, KR_QSTR_, KR_EMIT_IMPORT_NAME);
        return;
    }
    if (KR_PARSE_NODE_IS_ID(pn)) {
        // With "import a as b" the bound name was already set to b when the alias was unwrapped,
        // and must not be overwritten with a.
        if (!is_as) {
            *q_base = pn_id(pn);
        }
        kr_emit_bc_import(comp->emit, pn_id(pn), KR_EMIT_IMPORT_NAME);
        return;
    }
    assert(KR_PARSE_NODE_IS_STRUCT_KIND(pn, PN_dotted_name));
    kr_parse_node_struct_t *pns = pn_struct(pn);
    size_t n = pns_num_nodes(pns);
    // "import a.b.c" binds the first component, a, although the full dotted name is what gets
    // imported.
    if (!is_as) {
        *q_base = pn_id(pns->nodes[0]);
    }
    // Join the components with dots in scratch memory of the frame stack
    // (released by the landing of any raise too).
    size_t len = n - 1;
    // The length starts at n - 1 for the dots, and the components are added to it: "a.bc" needs 1
    // + 1 + 2 = 4 bytes. There is no terminating zero, since the length is passed along
    // explicitly.
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(pn_id(pns->nodes[i]));
    }
    char *buf = (char *)kr_local_alloc(len);
    char *p = buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            *p++ = '.';
        }
        size_t l;
        const uint8_t *s = qstr_data(pn_id(pns->nodes[i]), &l);
        memcpy(p, s, l);
        p += l;
    }
    // The joined name has to become a qstr before the buffer is released in the next step.
    qstr q_full = qstr_from_strn(buf, len);
    kr_local_free(buf);
    kr_emit_bc_import(comp->emit, q_full, KR_EMIT_IMPORT_NAME);
    // Importing a dotted name without a list of wanted names yields the top package. For "import
    // a.b.c as d" the attributes b and c are therefore loaded in turn, so that d is bound to the
    // innermost module.
    if (is_as) {
        for (size_t i = 1; i < n; i++) {
            kr_emit_bc_attr(comp->emit, pn_id(pns->nodes[i]), KR_EMIT_SUBSCR_LOAD);
        }
    }
}

static void compile_dotted_as_name(compiler_t *comp, kr_parse_node_t pn) {
    // Level 0 means an absolute import, and None says that no names are requested from the module.
    // Both must be on the stack, in this order, before do_import_name runs.
    kr_emit_bc_load_const_small_int(comp->emit, 0);
    kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    qstr q_base;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, kr_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_dotted_as_names, compile_dotted_as_name);
}

void compile_import_from(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_parse_node_t pn_import_source = pns->nodes[0];
    kr_parse_node_t pn_dots = KR_PARSE_NODE_NULL;
    // The source takes three shapes: dots alone ("from . import x"), dots with a name ("from .a
    // import x"), or just a name. The first leaves the source null, the second is split in two,
    // the third leaves pn_dots null and the level at 0.
    if (KR_PARSE_NODE_IS_TOKEN(pn_import_source) ||
        KR_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, PN_one_or_more_period_or_ellipsis)) {
        pn_dots = pn_import_source;
        pn_import_source = KR_PARSE_NODE_NULL;
    } else if (KR_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, PN_import_from_2b)) {
        kr_parse_node_struct_t *pns_2b = pn_struct(pn_import_source);
        pn_dots = pns_2b->nodes[0];
        pn_import_source = pns_2b->nodes[1];
        assert(!KR_PARSE_NODE_IS_NULL(pn_import_source));
    }
    kr_int_t import_level = 0;
    kr_parse_node_t *dots;
    size_t n_dots = kr_parse_node_extract_list(&pn_dots, PN_one_or_more_period_or_ellipsis, &dots);
    for (size_t i = 0; i < n_dots; i++) {
        // Three dots in a row arrive as one ellipsis token, so a token other than a period counts
        // as 3. "from ....a import x" has an ellipsis and a period, giving level 4.
        import_level += KR_PARSE_NODE_IS_TOKEN_KIND(dots[i], KR_TOKEN_DEL_PERIOD) ? 1 : 3;
    }

    qstr dummy;
    if (KR_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], KR_TOKEN_OP_STAR)) {
        // A star import binds names unknown at compile time, which a scope with numbered local
        // slots could not hold.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, KR_PARSE_NODE_FROM_STRUCT(pns), KR_ERROR_TEXT("import * not at module level"));
            return;
        }
        kr_emit_bc_load_const_small_int(comp->emit, import_level);
        kr_emit_bc_load_const_str(comp->emit, KR_QSTR__star_);
        kr_emit_bc_build(comp->emit, 1, KR_EMIT_BUILD_TUPLE);
        // In both forms of "from" the module itself is not bound to a name, so the base name
        // handed back here is ignored.
        do_import_name(comp, pn_import_source, &dummy);
        // The star import uses up the module on the stack, so there is no pop on this path, unlike
        // the one for named imports.
        kr_emit_bc_import(comp->emit, KR_QSTRnull, KR_EMIT_IMPORT_STAR);
        return;
    }

    kr_emit_bc_load_const_small_int(comp->emit, import_level);
    kr_parse_node_t *names;
    size_t n = kr_parse_node_extract_list(&pns->nodes[1], PN_import_as_names, &names);
    for (size_t i = 0; i < n; i++) {
        assert(KR_PARSE_NODE_IS_STRUCT_KIND(names[i], PN_import_as_name));
        // The tuple holds the names as the module knows them; aliases matter only when the results
        // are stored.
        kr_emit_bc_load_const_str(comp->emit, pn_id(pn_struct(names[i])->nodes[0]));
    }
    kr_emit_bc_build(comp->emit, n, KR_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_import_source, &dummy);
    for (size_t i = 0; i < n; i++) {
        kr_parse_node_struct_t *pns_name = pn_struct(names[i]);
        qstr id = pn_id(pns_name->nodes[0]);
        // Each step pushes one attribute while the module stays beneath it, and the store removes
        // just the attribute. After the last name the module is still there and is popped at the
        // end.
        kr_emit_bc_import(comp->emit, id, KR_EMIT_IMPORT_FROM);
        compile_store_id(comp, KR_PARSE_NODE_IS_NULL(pns_name->nodes[1]) ? id : pn_id(pns_name->nodes[1]));
    }
    kr_emit_bc_pop_top(comp->emit);
}

// --- global and nonlocal ---------------------------------------------------------------------

static void compile_declare_global(compiler_t *comp, kr_parse_node_t pn, id_info_t *id_info) {
    // Repeating "global x" is allowed, as the name then already has the explicit kind. A
    // parameter, being local, is refused, and so is a name whose kind was settled earlier in this
    // scope.
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KR_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *id_info2 = scope_find_global(comp->scope_cur, id_info->qst);
    // If scope_find_global knows the name as well, that entry is made explicit too, so both places
    // agree on its kind. Having no entry there is no error.
    if (id_info2 != nullptr) {
        id_info2->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, kr_parse_node_t pn, id_info_t *id_info) {
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        // The implicit global kind serves as a probe: scope_check_to_close_over changes it when an
        // enclosing scope binds the name. If the kind is still the same afterwards, there is
        // nothing for nonlocal to refer to.
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id_info);
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, KR_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, KR_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

void compile_declare_global_or_nonlocal(compiler_t *comp, kr_parse_node_t pn, id_info_t *id_info, bool is_global) {
    if (is_global) {
        compile_declare_global(comp, pn, id_info);
    } else {
        compile_declare_nonlocal(comp, pn, id_info);
    }
}

void compile_global_nonlocal_stmt(compiler_t *comp, kr_parse_node_struct_t *pns) {
    // These statements emit no code. They only settle the kinds of names, which is finished after
    // the scope pass; running them again would find names that are no longer undecided.
    if (comp->pass != KR_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == PN_global_stmt;
    kr_parse_node_t pn = KR_PARSE_NODE_FROM_STRUCT(pns);
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, KR_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    kr_parse_node_t *nodes;
    size_t n = kr_parse_node_extract_list(&pns->nodes[0], PN_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        // A name not seen before enters the scope as undecided, which is what tells the
        // declaration that there has been no earlier use.
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, pn_id(nodes[i]), ID_INFO_KIND_UNDECIDED);
        compile_declare_global_or_nonlocal(comp, pn, id_info, is_global);
    }
}

void compile_const_object(compiler_t *comp, kr_parse_node_struct_t *pns) {
    kr_emit_bc_load_const_obj(comp->emit, kr_parse_node_extract_const_object(pns));
}

// --- the node dispatcher ---------------------------------------------------------------------

const compile_function_t compile_function[PN_const_object + 1] = {
    compile_generic_all_nodes,    // PN_file_input
    compile_generic_all_nodes,    // PN_file_input_2
    compile_decorated,            // PN_decorated
    compile_funcdef,              // PN_funcdef
    compile_generic_all_nodes,    // PN_simple_stmt_2
    compile_expr_stmt,            // PN_expr_stmt
    compile_generic_tuple,        // PN_testlist_star_expr
    compile_del_stmt,             // PN_del_stmt
    compile_generic_all_nodes,    // PN_pass_stmt
    compile_break_cont_stmt,      // PN_break_stmt
    compile_break_cont_stmt,      // PN_continue_stmt
    compile_return_stmt,          // PN_return_stmt
    compile_yield_stmt,           // PN_yield_stmt
    compile_raise_stmt,           // PN_raise_stmt
    compile_import_name,          // PN_import_name
    compile_import_from,          // PN_import_from
    compile_global_nonlocal_stmt, // PN_global_stmt
    compile_global_nonlocal_stmt, // PN_nonlocal_stmt
    compile_assert_stmt,          // PN_assert_stmt
    compile_async_stmt,           // PN_async_stmt
    compile_if_stmt,              // PN_if_stmt
    compile_while_stmt,           // PN_while_stmt
    compile_for_stmt,             // PN_for_stmt
    compile_try_stmt,             // PN_try_stmt
    compile_with_stmt,            // PN_with_stmt
    compile_generic_all_nodes,    // PN_suite_block_stmts
    compile_namedexpr,            // PN_namedexpr_test
    compile_test_if_expr,         // PN_test_if_expr
    compile_lambdef,              // PN_lambdef
    compile_lambdef,              // PN_lambdef_nocond
    compile_or_and_test,          // PN_or_test
    compile_or_and_test,          // PN_and_test
    compile_not_test_2,           // PN_not_test_2
    compile_comparison,           // PN_comparison
    compile_star_expr,            // PN_star_expr
    compile_binary_op,            // PN_expr
    compile_binary_op,            // PN_xor_expr
    compile_binary_op,            // PN_and_expr
    compile_term,                 // PN_shift_expr
    compile_term,                 // PN_arith_expr
    compile_term,                 // PN_term
    compile_factor_2,             // PN_factor_2
    compile_power,                // PN_power
    compile_atom_expr_await,      // PN_atom_expr_await
    compile_atom_expr_normal,     // PN_atom_expr_normal
    compile_atom_paren,           // PN_atom_paren
    compile_atom_bracket,         // PN_atom_bracket
    compile_atom_brace,           // PN_atom_brace
    compile_trailer_paren,        // PN_trailer_paren
    compile_trailer_bracket,      // PN_trailer_bracket
    compile_trailer_period,       // PN_trailer_period
    compile_generic_tuple,        // PN_subscriptlist
    compile_subscript,            // PN_subscript_2
    compile_subscript,            // PN_subscript_3
    compile_generic_tuple,        // PN_testlist
    compile_dictorsetmaker_item,  // PN_dictorsetmaker_item
    compile_classdef,             // PN_classdef
    compile_yield_expr,           // PN_yield_expr
    compile_const_object,         // PN_const_object
};
// The table is indexed directly by rule number, so its rows must follow the order of the rule
// enumeration. These three fixed points catch a rule that was inserted, removed or moved without
// the table being changed to match.
static_assert(PN_testlist == 54 && PN_classdef == 56 && PN_const_object == 58, "rule table order");

void compile_node(compiler_t *comp, kr_parse_node_t pn) {
    // Every nesting of the source passes through here: stop before the native
    // stack runs out.
    kr_cstack_check();
    // Absent optional parts of the grammar are null nodes. Emitting nothing for them lets handlers
    // pass on their children without testing each one first.
    if (KR_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (KR_PARSE_NODE_IS_SMALL_INT(pn)) {
        kr_emit_bc_load_const_small_int(comp->emit, KR_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (KR_PARSE_NODE_IS_STRUCT(pn)) {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        // The line is set before the handler runs, so instructions emitted for this node belong to
        // its line until a nested node sets another.
        kr_emit_bc_set_source_line(comp->emit, pns->source_line);
        // Rule kinds above PN_const_object, such as parameter lists and comp_for, have no row in
        // the table. The handler of their parent must take them apart itself.
        assert(pns_kind(pns) <= PN_const_object);
        compile_function[pns_kind(pns)](comp, pns);
        return;
    }
    switch (KR_PARSE_NODE_LEAF_KIND(pn)) {
        case KR_PARSE_NODE_ID:
            compile_load_id(comp, pn_id(pn));
            break;
        case KR_PARSE_NODE_STRING:
            kr_emit_bc_load_const_str(comp->emit, pn_id(pn));
            break;
        default: {
            assert(KR_PARSE_NODE_LEAF_KIND(pn) == KR_PARSE_NODE_TOKEN);
            kr_token_kind_t tok = (kr_token_kind_t)KR_PARSE_NODE_LEAF_ARG(pn);
            // A newline token is what remains of an empty statement and has no value. The other
            // tokens that get here are constants such as None or True, and are loaded.
            if (tok != KR_TOKEN_NEWLINE) {
                kr_emit_bc_load_const_tok(comp->emit, tok);
            }
            break;
        }
    }
}

// --- scope bodies ----------------------------------------------------------------------------

// Declares one parameter of the current function or lambda (scope pass only).
static void compile_scope_func_lambda_param(compiler_t *comp, kr_parse_node_t pn, size_t pn_name,
                                            size_t pn_star, size_t pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    // Nothing may follow a "**" parameter, so once its flag is set a further item is a syntax
    // error.
    if (scope->scope_flags & SCOPE_FLAG_DBL_STAR_PARAM) {
        compile_syntax_error(comp, pn, KR_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = KR_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (KR_PARSE_NODE_IS_ID(pn)) {
        param_name = pn_id(pn);
    } else {
        kr_parse_node_struct_t *pns = pn_struct(pn);
        if (pns_kind(pns) == pn_name) {
            param_name = pn_id(pns->nodes[0]);
        } else if (pns_kind(pns) == pn_star) {
            // One star is allowed in a parameter list, whether bare or with a name.
            if (comp->have_star) {
                compile_syntax_error(comp, pn, KR_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            kr_parse_node_t pn_star_name = pns->nodes[0];
            if (KR_PARSE_NODE_IS_STRUCT_KIND(pn_star_name, PN_tfpdef)) {
                pn_star_name = pn_struct(pn_star_name)->nodes[0];
            }
            // A bare "*" leaves param_name null: it declares no variable and sets no flag, yet
            // have_star still makes the following parameters keyword-only. A named one, with or
            // without a tfpdef wrapper, also becomes a local.
            if (KR_PARSE_NODE_IS_ID(pn_star_name)) {
                param_name = pn_id(pn_star_name);
                scope->scope_flags |= SCOPE_FLAG_STAR_PARAM;
            }
        } else {
            assert(pns_kind(pns) == pn_dbl_star);
            (void)pn_dbl_star;
            param_name = pn_id(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= SCOPE_FLAG_DBL_STAR_PARAM;
        }
    }
    // Starred parameters are left out of both counts. "def f(a, b, *args, c, **kw)" gives
    // num_pos_args 2 and num_kwonly_args 1, with the two star flags set.
    if (param_flag == ID_FLAG_IS_PARAM) {
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    }
    if (param_name == KR_QSTRnull) {
        return;
    }
    id_info_t *id = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED);
    // Parameters are declared before the body is looked at, so a fresh entry is still undecided.
    // Another kind means that an earlier parameter had the same name.
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, KR_ERROR_TEXT("argument name reused"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = param_flag;
}

static void compile_scope_func_param(compiler_t *comp, kr_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_typedargslist_name, PN_typedargslist_star,
                                    PN_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, kr_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_varargslist_name, PN_varargslist_star, PN_varargslist_dbl_star);
}

// One for level of a comprehension's body; [for_depth] levels enclose it.
static void compile_scope_comp_iter(compiler_t *comp, kr_parse_node_struct_t *pns_comp_for,
                                    kr_parse_node_t pn_inner_expr, int for_depth) {
    kr_cstack_check();
    // The iteration record is already on the stack when this is called. l_top fetches the next
    // item or leaves for l_end; a failed condition and the end of the body both go back to l_top.
    kr_uint_t l_top = comp_next_label(comp);
    kr_uint_t l_end = comp_next_label(comp);
    kr_emit_bc_label_assign(comp->emit, l_top);
    kr_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);

    kr_parse_node_t pn_iter = pns_comp_for->nodes[2];
    // Walks the chain of clauses after the first "for". An "if" emits its test and the walk goes
    // on; a further "for" recurses and handles the rest of the chain itself; the null at the end
    // is where the element expression belongs.
    for (;;) {
        if (KR_PARSE_NODE_IS_STRUCT_KIND(pn_iter, PN_comp_if)) {
            kr_parse_node_struct_t *pns_if = pn_struct(pn_iter);
            // An item that fails the test goes straight to the next iteration of this level,
            // without evaluating later clauses or the element.
            c_if_cond(comp, pns_if->nodes[0], false, l_top);
            pn_iter = pns_if->nodes[1];
            continue;
        }
        if (KR_PARSE_NODE_IS_STRUCT_KIND(pn_iter, PN_comp_for)) {
            kr_parse_node_struct_t *pns_for = pn_struct(pn_iter);
            // An inner iterable is evaluated inside the outer loop, once for each outer item, so
            // in "[y for x in a for y in x]" it can use x.
            compile_node(comp, pns_for->nodes[1]);
            kr_emit_bc_get_iter(comp->emit, true);
            compile_scope_comp_iter(comp, pns_for, pn_inner_expr, for_depth + 1);
            break;
        }
        assert(KR_PARSE_NODE_IS_NULL(pn_iter));
        compile_node(comp, pn_inner_expr);
        if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
            // A generator expression hands out its elements one at a time. What the yield leaves
            // on the stack when it resumes is not used and is popped.
            kr_emit_bc_yield(comp->emit, KR_EMIT_YIELD_VALUE);
            kr_emit_bc_pop_top(comp->emit);
        } else {
            // The collection lies beneath the iteration records of the loops around the element,
            // four slots for each. The offset is therefore 5 in a single loop, 9 with one loop
            // nested in it, and 13 with two.
            kr_emit_bc_store_comp(comp->emit, comp->scope_cur->kind, 4 * for_depth + 5);
        }
        break;
    }
    kr_emit_bc_jump(comp->emit, l_top);
    kr_emit_bc_label_assign(comp->emit, l_end);
    // Placed after l_end, so the loop is finished off in the one spot where the exhausted
    // iteration arrives.
    kr_emit_bc_for_iter_end(comp->emit);
}

static void compile_scope_comprehension(compiler_t *comp, scope_t *scope, kr_parse_node_struct_t *pns) {
    assert(pns_num_nodes(pns) == 2 && KR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PN_comp_for));
    if (comp->pass == KR_PASS_SCOPE) {
        // The hidden argument: the outermost iterable (an iterator for a genexpr).
        scope_find_or_add_id(scope, KR_QSTR_, ID_INFO_KIND_LOCAL);
        // The comprehension is compiled as a function of one positional argument, and the caller
        // supplies the outermost iterable through it.
        scope->num_pos_args = 1;
    }
    kr_emit_bc_set_source_line(comp->emit, pns->source_line);
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The four-slot iteration record of a for loop, laid out by hand.
        kr_emit_bc_load_null(comp->emit);
        compile_load_id(comp, KR_QSTR_);
        kr_emit_bc_load_null(comp->emit);
        kr_emit_bc_load_null(comp->emit);
    } else {
        int build_kind = scope->kind == SCOPE_LIST_COMP   ? KR_EMIT_BUILD_LIST
                         : scope->kind == SCOPE_DICT_COMP ? KR_EMIT_BUILD_MAP
                                                          : KR_EMIT_BUILD_SET;
        // The empty collection is pushed before the iterator, so that it is what remains on the
        // stack when the loops are done and compile_scope returns it.
        kr_emit_bc_build(comp->emit, 0, build_kind);
        compile_load_id(comp, KR_QSTR_);
        kr_emit_bc_get_iter(comp->emit, true);
    }
    compile_scope_comp_iter(comp, pn_struct(pns->nodes[1]), pns->nodes[0], 0);
    if (scope->kind == SCOPE_GEN_EXPR) {
        // A generator has already yielded its elements, so it returns None; the other kinds
        // already have their collection on the stack.
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    }
}

static void compile_scope_class(compiler_t *comp, scope_t *scope, kr_parse_node_struct_t *pns) {
    if (comp->pass == KR_PASS_SCOPE) {
        // Declared before the body is examined, so that methods mentioning __class__ find it in
        // the enclosing class scope and can capture it.
        scope_find_or_add_id(scope, KR_QSTR___class__, ID_INFO_KIND_LOCAL);
    }
    // Every class body starts by setting __module__ from the global __name__ and __qualname__ from
    // the class's own name, ahead of the body's statements, which may replace them.
    compile_load_id(comp, KR_QSTR___name__);
    compile_store_id(comp, KR_QSTR___module__);
    kr_emit_bc_load_const_str(comp->emit, pn_id(pns->nodes[0]));
    compile_store_id(comp, KR_QSTR___qualname__);
    compile_node(comp, pns->nodes[2]);
    // The body returns the __class__ cell when a method captured it, so that
    // the class builder can fill it; else None.
    id_info_t *id = scope_find(scope, KR_QSTR___class__);
    assert(id != nullptr);
    // The kind is still local when no inner scope captured the name. Otherwise it has become a
    // cell, and the plain slot load pushes the cell itself instead of what it contains.
    if (id->kind == ID_INFO_KIND_LOCAL) {
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
    } else {
        kr_emit_bc_load_local(comp->emit, KR_QSTR___class__, id->local_num, KR_EMIT_IDOP_LOCAL_FAST);
    }
}

// Runs one pass over one scope; returns the emitter's verdict (false: run
// the emit pass again).
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    // Resets what belongs to one pass, the label counter above all, so that each pass over a scope
    // repeats the same numbering. scope_cur is also what name lookups, new scopes and the error
    // report refer to.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    kr_emit_common_start_pass(&comp->emit_common, pass);
    kr_emit_bc_start_pass(comp->emit, pass, scope);
    // The size fields are cleared at the start of the scope pass and then kept, so that the passes
    // after it can rely on them.
    if (pass == KR_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (KR_PARSE_NODE_IS_STRUCT_KIND(scope->pn, PN_eval_input)) {
        assert(scope->kind == SCOPE_MODULE);
        // An eval input is a single expression whose value is the result, whereas module code
        // further down returns None.
        compile_node(comp, pn_struct(scope->pn)->nodes[0]);
        kr_emit_bc_return_value(comp->emit);
    } else if (scope->kind == SCOPE_MODULE) {
        compile_node(comp, scope->pn);
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
        kr_emit_bc_return_value(comp->emit);
    } else if (scope->kind == SCOPE_FUNCTION) {
        kr_parse_node_struct_t *pns = pn_struct(scope->pn);
        assert(pns_kind(pns) == PN_funcdef);
        // Parameters are declared once. A second run would find their kinds settled and report the
        // names as reused, and would also count them twice.
        if (pass == KR_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], PN_typedargslist, compile_scope_func_param);
        }
        compile_node(comp, pns->nodes[3]);
        // Emitted after the body whatever its last statement was, so control that runs off the end
        // returns None.
        kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
        kr_emit_bc_return_value(comp->emit);
    } else if (scope->kind == SCOPE_LAMBDA) {
        kr_parse_node_struct_t *pns = pn_struct(scope->pn);
        assert(pns_num_nodes(pns) == 3);
        kr_emit_bc_set_source_line(comp->emit, pns->source_line);
        if (pass == KR_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], PN_varargslist, compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        // A lambda containing a yield is a generator: the value of its expression is dropped and
        // None returned in its stead. Without a yield that value is the result.
        if (scope->scope_flags & SCOPE_FLAG_GENERATOR) {
            kr_emit_bc_pop_top(comp->emit);
            kr_emit_bc_load_const_tok(comp->emit, KR_TOKEN_KW_NONE);
        }
        kr_emit_bc_return_value(comp->emit);
    } else if (scope_kind_is_comprehension(scope->kind)) {
        compile_scope_comprehension(comp, scope, pn_struct(scope->pn));
        kr_emit_bc_return_value(comp->emit);
    } else {
        assert(scope->kind == SCOPE_CLASS && KR_PARSE_NODE_IS_STRUCT_KIND(scope->pn, PN_classdef));
        compile_scope_class(comp, scope, pn_struct(scope->pn));
        kr_emit_bc_return_value(comp->emit);
    }

    bool done = kr_emit_bc_end_pass(comp->emit);
    // Each block opened during the pass must have been closed again; an uneven count would give
    // wrong unwind depths to break and continue in the scope compiled next.
    assert(comp->cur_except_level == 0);
    return done;
}

// --- the driver ------------------------------------------------------------------------------

void kr_compile_to_raw_code(kr_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                            kr_compiled_module_t *cm) {
    kr_cstack_scrub_forget();
    compiler_t comp_state;
    memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    // Zeroed memory does for the other fields, but 0 is a valid label number, so "no loop" has to
    // be set explicitly.
    comp->break_label = LABEL_NONE;
    comp->continue_label = LABEL_NONE;
    kr_emit_common_init(&comp->emit_common, source_file);
    // The module scope is made while scope_cur is still null, which makes it the head of the list
    // and leaves it without a parent.
    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, KR_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // Scope passes, in list order: the list grows as definitions are met, and
    // a scope always comes after the scope that encloses it.
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KR_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, KR_PASS_SCOPE);
        // A name used here but not bound is at first an implicit global. The enclosing scopes come
        // earlier in the list and have been read in full, so it can now be decided whether one of
        // them binds the name, even if it does so after the definition.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // The emitter serves all scopes in turn, so it needs room for the largest label count of
        // any of them, not for the sum.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }

    // Runs after the scope passes are complete, because an inner scope can still turn a variable
    // of an outer one into a captured one, which affects how the outer scope numbers its
    // variables.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KR_OBJ_NULL; s = s->next) {
        if (!scope_compute_things(s)) {
            // The error report below takes its scope name from scope_cur, which after the first
            // loop still points at the last scope compiled.
            comp->scope_cur = s;
            compile_syntax_error(comp, s->pn, KR_ERROR_TEXT("too many local variables"));
        }
    }

    // Has to come after the scope passes, where the count is found, and before the passes below
    // that place labels.
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    // Each scope is measured first and emitted last. Errors that do not depend on names, such as a
    // break outside a loop, may already have ended the scope passes; the checks in between stop at
    // one found here.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KR_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, KR_PASS_STACK_SIZE);
        if (comp->compile_error == KR_OBJ_NULL) {
            compile_scope(comp, s, KR_PASS_CODE_SIZE);
        }
        if (comp->compile_error == KR_OBJ_NULL) {
            // Jumps and offsets can change size once label positions are known, so the emit pass
            // is repeated until the emitter reports that its result holds.
            while (!compile_scope(comp, s, KR_PASS_EMIT)) {
            }
        }
    }

    if (comp->compile_error != KR_OBJ_NULL) {
        // If no struct node has given a line so far, the node of the scope being compiled supplies
        // one; otherwise this call changes nothing.
        compile_error_set_line(comp, comp->scope_cur->pn);
        kr_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
                                       comp->scope_cur->simple_name);
    }
    // The raw code pointer is copied out before the scopes are freed. After an error it is of no
    // use to the caller, since the function then ends by raising.
    cm->rc = module_scope->raw_code;
    if (comp->compile_error == KR_OBJ_NULL) {
        kr_emit_common_populate_module_context(&comp->emit_common, source_file, cm->context);
    }

    emit_bc_free(comp->emit);
    kr_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // The link has to be read before the scope that holds it is freed.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    // Raising jumps out of this function, so it waits until the emitter, the parse tree and the
    // scopes have been released.
    if (comp->compile_error != KR_OBJ_NULL) {
        nlr_raise(comp->compile_error);
    }
}

// Compiles the tree and wraps the result as a callable module function. The parse tree is
// consumed, and a syntax error leaves as a raised exception, so the last line runs only with
// finished code.
kr_obj_t kr_compile(kr_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    kr_module_context_t *context = m_new0(kr_module_context_t, 1);
    // The code will run against the globals in force at the time of the compile call, not a fresh
    // namespace.
    context->module.globals = kr_globals_get();
    kr_compiled_module_t cm;
    cm.context = context;
    cm.rc = nullptr;
    kr_compile_to_raw_code(parse_tree, source_file, is_repl, &cm);
    return kr_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
}
