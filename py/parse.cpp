// The parser: an explicit-stack interpreter of the grammar's rule tables, and
// the leaf and node builder that folds constants while the tree is built.
// Node encodings and the constant-node queries live here too.
#define KR_GRAMMAR_TABLES
#include "py/parse.h"

#include <cstring>

#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// --- rule tables ----------------------------------------------------------------------

namespace {

static_assert(KR_ARRAY_SIZE(rule_act_table) == RULE_NUMBER_OF);
static_assert(KR_ARRAY_SIZE(rule_arg_combined_table) == 452);
static_assert(RULE_const_object == 58 && RULE_yield_arg_from == 175);

const uint16_t *get_rule_arg(uint8_t r_id) {
    size_t off = rule_arg_offset_table[r_id];
    if (r_id >= RULE_HIGH_OFFSET) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// --- parser state ----------------------------------------------------------------------

struct rule_stack_t {
    uint32_t src_line : 24;
    uint32_t rule_id : 8;
    uint32_t arg_i;
};

// Initial stack sizes and their growth step.
constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
// Smallest chunk of node storage.
constexpr size_t CHUNK_MIN = 16;
// String literals up to this length are interned.
constexpr size_t STRING_INTERN_MAX = 10;

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;
    size_t result_stack_alloc;
    size_t result_stack_top;
    kr_parse_node_t *result_stack;
    kr_lexer_t *lexer;
    kr_parse_tree_t tree;
    kr_parse_chunk_t *cur_chunk;
    kr_map_t consts;
};

void retire_chunk(parser_t *parser, kr_parse_chunk_t *chunk) {
    size_t used = chunk->union_.used;
    // Shrinking in place never moves the block.
    m_realloc_maybe(chunk, sizeof(kr_parse_chunk_t) + used, false);
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
}

void *parser_alloc(parser_t *parser, size_t num_bytes) {
    kr_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        void *grown = m_realloc_maybe(chunk, sizeof(kr_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            retire_chunk(parser, chunk);
            parser->cur_chunk = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN ? num_bytes : CHUNK_MIN;
        chunk = (kr_parse_chunk_t *)m_malloc(sizeof(kr_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

size_t struct_node_size(size_t num_nodes) {
    return sizeof(kr_parse_node_struct_t) + num_nodes * sizeof(kr_parse_node_t);
}

void parser_free_parse_node_struct(parser_t *parser, kr_parse_node_struct_t *pns) {
    kr_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    uint8_t *p = (uint8_t *)pns;
    if (p >= chunk->data && p < chunk->data + chunk->union_.used) {
        size_t size = struct_node_size(KR_PARSE_NODE_STRUCT_NUM_NODES(pns));
        if (p + size == chunk->data + chunk->union_.used) {
            chunk->union_.used -= size;
        }
    }
}

uint8_t peek_rule(parser_t *parser, size_t n) { return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id; }

void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
                                     parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = (uint32_t)src_line;
    rs->rule_id = rule_id;
    rs->arg_i = (uint32_t)arg_i;
}

void push_rule_from_arg(parser_t *parser, size_t arg) {
    push_rule(parser, parser->lexer->tok_line, (uint8_t)(arg & RULE_ARG_ID_MASK), 0);
}

uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return (uint8_t)rs->rule_id;
}

void push_result_node(parser_t *parser, kr_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(kr_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                                       parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

kr_parse_node_t pop_result(parser_t *parser) { return parser->result_stack[--parser->result_stack_top]; }

kr_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// --- leaves and constant nodes -------------------------------------------------------------

kr_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, kr_obj_t obj) {
    auto *pns = (kr_parse_node_struct_t *)parser_alloc(parser, struct_node_size(1));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = RULE_const_object | (1 << 8);
    pns->nodes[0] = (kr_parse_node_t)obj;
    return KR_PARSE_NODE_FROM_STRUCT(pns);
}

kr_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, kr_obj_t obj) {
    if (kr_obj_is_small_int(obj)) {
        return kr_parse_node_new_small_int(KR_OBJ_SMALL_INT_VALUE(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

void push_result_token(parser_t *parser, uint8_t rule_id) {
    kr_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    kr_parse_node_t pn;
    switch (lex->tok_kind) {
        case KR_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            kr_map_elem_t *elem = nullptr;
            if (rule_id == RULE_atom) {
                elem = kr_map_lookup(&parser->consts, KR_OBJ_NEW_QSTR(id), KR_MAP_LOOKUP);
            }
            if (elem != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            } else {
                pn = kr_parse_node_new_leaf(KR_PARSE_NODE_ID, (kr_int_t)id);
            }
            break;
        }
        case KR_TOKEN_INTEGER: {
            kr_obj_t o = kr_parse_num_integer(text, len, 0, lex);
            pn = make_node_const_object_optimised(parser, lex->tok_line, o);
            break;
        }
        case KR_TOKEN_FLOAT_OR_IMAG: {
            kr_obj_t o = kr_parse_num_float(text, len, true, lex);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        case KR_TOKEN_STRING: {
            qstr q = len <= STRING_INTERN_MAX ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != KR_QSTRnull) {
                pn = kr_parse_node_new_leaf(KR_PARSE_NODE_STRING, (kr_int_t)q);
            } else {
                kr_obj_t o = kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)text, len);
                pn = make_node_const_object(parser, lex->tok_line, o);
            }
            break;
        }
        case KR_TOKEN_BYTES: {
            kr_obj_t o = kr_obj_new_bytes((const uint8_t *)text, len);
            pn = make_node_const_object(parser, lex->tok_line, o);
            break;
        }
        default:
            pn = kr_parse_node_new_leaf(KR_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// --- folding -------------------------------------------------------------------------------

bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        // For 'or' a true constant decides the result and a false one is neutral;
        // for 'and' the reverse.
        bool decisive_value = rule_id == RULE_or_test;
        size_t n = *num_args;
        size_t base = parser->result_stack_top - n;
        kr_parse_node_t *stack = parser->result_stack;
        size_t write = base;
        for (size_t i = 0; i < n; i++) {
            kr_parse_node_t pn = stack[base + i];
            stack[write] = pn;
            if (i == n - 1) {
                write += 1;
                break;
            }
            if (kr_parse_node_is_const(pn)) {
                bool value = decisive_value ? kr_parse_node_is_const_true(pn) : kr_parse_node_is_const_false(pn);
                if (value) {
                    write += 1;
                    break;
                }
                // Neutral: the next operand overwrites it.
            } else {
                write += 1;
            }
        }
        size_t kept = write - base;
        parser->result_stack_top = write;
        *num_args = kept;
        return kept == 1;
    }
    if (rule_id == RULE_not_test_2) {
        kr_parse_node_t pn = peek_result(parser, 0);
        if (kr_parse_node_is_const_false(pn)) {
            pop_result(parser);
            push_result_node(parser, kr_parse_node_new_leaf(KR_PARSE_NODE_TOKEN, KR_TOKEN_KW_TRUE));
            return true;
        }
        if (kr_parse_node_is_const_true(pn)) {
            pop_result(parser);
            push_result_node(parser, kr_parse_node_new_leaf(KR_PARSE_NODE_TOKEN, KR_TOKEN_KW_FALSE));
            return true;
        }
    }
    return false;
}

// kr_binary_op guarded by a frame; refuses results that are complex or raise.
bool binary_op_maybe(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs, kr_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t r = kr_binary_op(op, lhs, rhs);
        nlr_pop();
        if (kr_obj_is_exact_type(r, &kr_type_complex)) {
            return false;
        }
        *res = r;
        return true;
    }
    return false;
}

bool is_int_obj(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

void push_folded(parser_t *parser, size_t num_args, kr_obj_t result) {
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, result));
}

kr_binary_op_t list_rule_binary_op(uint8_t rule_id) {
    switch (rule_id) {
        case RULE_expr: return KR_BINARY_OP_OR;
        case RULE_xor_expr: return KR_BINARY_OP_XOR;
        case RULE_and_expr: return KR_BINARY_OP_AND;
        default: return KR_BINARY_OP_POWER;
    }
}

// Folds numeric operators over constant operands, all or nothing.
bool fold_arith(parser_t *parser, uint8_t rule_id, size_t num_args) {
    kr_obj_t acc;
    if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr || rule_id == RULE_power) {
        kr_binary_op_t op = list_rule_binary_op(rule_id);
        if (!kr_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &acc)) {
            return false;
        }
        for (size_t i = num_args - 1; i-- > 0;) {
            kr_obj_t arg;
            if (!kr_parse_node_get_number_maybe(peek_result(parser, i), &arg) ||
                !binary_op_maybe(op, acc, arg, &acc)) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        if (!kr_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &acc)) {
            return false;
        }
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            kr_parse_node_t tok = peek_result(parser, i - 1);
            kr_obj_t arg;
            if (!kr_parse_node_get_number_maybe(peek_result(parser, i - 2), &arg)) {
                return false;
            }
            auto op = (kr_binary_op_t)(KR_BINARY_OP_LSHIFT + (KR_PARSE_NODE_LEAF_ARG(tok) - KR_TOKEN_OP_DBL_LESS));
            if (!binary_op_maybe(op, acc, arg, &acc)) {
                return false;
            }
        }
    } else if (rule_id == RULE_factor_2) {
        kr_parse_node_t tok = peek_result(parser, 1);
        kr_obj_t arg;
        if (!kr_parse_node_get_number_maybe(peek_result(parser, 0), &arg)) {
            return false;
        }
        if (KR_PARSE_NODE_IS_TOKEN_KIND(tok, KR_TOKEN_OP_TILDE)) {
            if (!is_int_obj(arg)) {
                return false;
            }
            acc = kr_unary_op(KR_UNARY_OP_INVERT, arg);
        } else {
            auto op = (kr_unary_op_t)(KR_UNARY_OP_POSITIVE + (KR_PARSE_NODE_LEAF_ARG(tok) - KR_TOKEN_OP_PLUS));
            acc = kr_unary_op(op, arg);
        }
    } else {
        return false;
    }
    push_folded(parser, num_args, acc);
    return true;
}

// Modules whose numeric attributes are folded at parse time.
const kr_rom_map_elem_t kr_constants_table[] = {
    {KR_ROM_QSTR(KR_QSTR_errno), KR_ROM_PTR(&kr_module_errno)},
};
KR_DEFINE_CONST_MAP(kr_constants_map, kr_constants_table);

// Numeric attributes of the modules named in kr_constants_map.
bool fold_module_attr(parser_t *parser, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    kr_parse_node_t pn0 = peek_result(parser, 1);
    kr_parse_node_t pn1 = peek_result(parser, 0);
    if (!KR_PARSE_NODE_IS_ID(pn0) || !KR_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_trailer_period)) {
        return false;
    }
    kr_map_elem_t *elem = kr_map_lookup((kr_map_t *)&kr_constants_map,
                                        KR_OBJ_NEW_QSTR(KR_PARSE_NODE_LEAF_ARG(pn0)), KR_MAP_LOOKUP);
    if (elem == nullptr) {
        return false;
    }
    kr_parse_node_t attr = KR_PARSE_NODE_TO_STRUCT(pn1)->nodes[0];
    kr_obj_t dest[2];
    kr_load_method_maybe(elem->value, KR_PARSE_NODE_LEAF_ARG(attr), dest);
    if (dest[0] == KR_OBJ_NULL || dest[1] != KR_OBJ_NULL || !(is_int_obj(dest[0]) || kr_obj_is_float(dest[0]))) {
        return false;
    }
    push_folded(parser, num_args, dest[0]);
    return true;
}

[[noreturn]] void raise_not_a_constant(parser_t *parser, size_t line) {
    kr_obj_t exc = kr_obj_new_exception_msg(&kr_type_SyntaxError, KR_ERROR_TEXT("not a constant"));
    kr_obj_exception_add_traceback(exc, parser->lexer->source_name, line, KR_QSTRnull);
    nlr_raise(exc);
}

void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args);

// const() declarations: NAME = const(value), optionally annotated.
bool fold_const_declaration(parser_t *parser) {
    kr_parse_node_t target = peek_result(parser, 1);
    kr_parse_node_t value_part = peek_result(parser, 0);
    if (!KR_PARSE_NODE_IS_ID(target) || !KR_PARSE_NODE_IS_STRUCT(value_part)) {
        return false;
    }
    kr_parse_node_struct_t *pns = KR_PARSE_NODE_TO_STRUCT(value_part);
    kr_parse_node_t value = value_part;
    if (KR_PARSE_NODE_STRUCT_KIND(pns) == RULE_annassign) {
        value = pns->nodes[1];
    }
    if (!KR_PARSE_NODE_IS_STRUCT_KIND(value, RULE_atom_expr_normal)) {
        return false;
    }
    kr_parse_node_struct_t *call = KR_PARSE_NODE_TO_STRUCT(value);
    if (!KR_PARSE_NODE_IS_ID(call->nodes[0]) || KR_PARSE_NODE_LEAF_ARG(call->nodes[0]) != KR_QSTR_const ||
        !KR_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    kr_parse_node_t arg = KR_PARSE_NODE_TO_STRUCT(call->nodes[1])->nodes[0];
    if (!kr_parse_node_is_const(arg)) {
        raise_not_a_constant(parser, call->source_line);
    }
    qstr id = KR_PARSE_NODE_LEAF_ARG(target);
    kr_map_elem_t *elem = kr_map_lookup(&parser->consts, KR_OBJ_NEW_QSTR(id), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = kr_parse_node_convert_to_obj(arg);
    if (qstr_str(id)[0] == '_') {
        pop_result(parser);
        pop_result(parser);
        push_result_rule(parser, 0, RULE_pass_stmt, 0);
        return true;
    }
    // Compiled as the plain assignment of the argument; an annotation is dropped.
    pop_result(parser);
    push_result_node(parser, arg);
    return false;
}

bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_atom_expr_normal) {
        return fold_module_attr(parser, num_args);
    }
    if (rule_id == RULE_expr_stmt) {
        kr_parse_node_t value_part = peek_result(parser, 0);
        if (KR_PARSE_NODE_IS_NULL(value_part) || KR_PARSE_NODE_IS_STRUCT_KIND(value_part, RULE_expr_stmt_augassign) ||
            KR_PARSE_NODE_IS_STRUCT_KIND(value_part, RULE_expr_stmt_assign_list)) {
            return false;
        }
        return fold_const_declaration(parser);
    }
    return fold_arith(parser, rule_id, num_args);
}

bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = 0; i < num_args; i++) {
        if (!kr_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    kr_obj_t tuple = kr_obj_new_tuple(num_args, nullptr);
    kr_obj_tuple_t *t = KR_OBJ_TO_PTR(tuple);
    for (size_t i = num_args; i-- > 0;) {
        kr_parse_node_t pn = pop_result(parser);
        t->items[i] = kr_parse_node_convert_to_obj(pn);
        if (KR_PARSE_NODE_IS_STRUCT(pn)) {
            parser_free_parse_node_struct(parser, KR_PARSE_NODE_TO_STRUCT(pn));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

bool build_tuple(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_testlist_comp) {
        if (peek_rule(parser, 0) == RULE_atom_paren) {
            return build_tuple_from_stack(parser, src_line, num_args);
        }
        return false;
    }
    if (rule_id == RULE_testlist_comp_3c) {
        if (peek_rule(parser, 2) == RULE_atom_paren && build_tuple_from_stack(parser, src_line, num_args)) {
            parser->rule_stack_top -= 2;
            return true;
        }
        return false;
    }
    if (rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist) {
        return build_tuple_from_stack(parser, src_line, num_args);
    }
    return false;
}

void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        kr_parse_node_t pn = peek_result(parser, 0);
        if (!KR_PARSE_NODE_IS_NULL(pn) && !KR_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
            // (x) is x: the parentheses leave the child in place.
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        kr_parse_node_t tail = peek_result(parser, 0);
        if (KR_PARSE_NODE_IS_STRUCT_KIND(tail, RULE_testlist_comp_3b)) {
            pop_result(parser);
            num_args -= 1;
        } else if (KR_PARSE_NODE_IS_STRUCT_KIND(tail, RULE_testlist_comp_3c)) {
            // The many-item node was pushed twice; the lower copy becomes the result.
            pop_result(parser);
            kr_parse_node_struct_t *pns = KR_PARSE_NODE_TO_STRUCT(peek_result(parser, 0));
            pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | RULE_testlist_comp;
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // Take over the first item of the enclosing testlist_comp.
        num_args += 1;
    }

    if (fold_logical_constants(parser, rule_id, &num_args) || fold_constants(parser, rule_id, num_args) ||
        build_tuple(parser, src_line, rule_id, num_args)) {
        return;
    }

    auto *pns = (kr_parse_node_struct_t *)parser_alloc(parser, struct_node_size(num_args));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = rule_id | ((uint32_t)num_args << 8);
    for (size_t i = num_args; i-- > 0;) {
        pns->nodes[i] = pop_result(parser);
    }
    push_result_node(parser, KR_PARSE_NODE_FROM_STRUCT(pns));
    if (rule_id == RULE_testlist_comp_3c) {
        push_result_node(parser, KR_PARSE_NODE_FROM_STRUCT(pns));
    }
}

// --- the driver ------------------------------------------------------------------------------

[[noreturn]] void raise_syntax_error(parser_t *parser) {
    kr_lexer_t *lex = parser->lexer;
    kr_obj_t exc;
    switch (lex->tok_kind) {
        case KR_TOKEN_INDENT:
            exc = kr_obj_new_exception_msg(&kr_type_IndentationError, KR_ERROR_TEXT("unexpected indent"));
            break;
        case KR_TOKEN_DEDENT_MISMATCH:
            exc = kr_obj_new_exception_msg(&kr_type_IndentationError,
                                           KR_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case KR_TOKEN_MALFORMED_FSTRING:
            exc = kr_obj_new_exception_msg(&kr_type_SyntaxError, KR_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = kr_obj_new_exception_msg(&kr_type_SyntaxError, KR_ERROR_TEXT("invalid syntax"));
            break;
    }
    kr_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KR_QSTRnull);
    nlr_raise(exc);
}

// Allocates a stack of [size]-byte entries, halving the capacity on failure.
void *alloc_stack(size_t entry_size, size_t *alloc) {
    for (size_t n = *alloc; n > 1; n /= 2) {
        void *p = m_malloc_maybe(entry_size * n);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    return nullptr;
}

// One or-rule step; returns false when the rule could not continue (backtrack).
void run_or_rule(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    const uint16_t *arg = get_rule_arg(rule_id);
    size_t n = rule_act_table[rule_id] & RULE_ACT_COUNT_MASK;
    if (i > 0 && !*backtrack) {
        return;
    }
    *backtrack = false;
    for (; i < n; i++) {
        uint16_t kind = arg[i] & RULE_ARG_KIND_MASK;
        if (kind == RULE_ARG_TOKEN) {
            if (parser->lexer->tok_kind == (arg[i] & RULE_ARG_ID_MASK)) {
                push_result_token(parser, rule_id);
                kr_lexer_to_next(parser->lexer);
                return;
            }
        } else {
            if (i + 1 < n) {
                push_rule(parser, src_line, rule_id, i + 1);
            }
            push_rule_from_arg(parser, arg[i]);
            return;
        }
    }
    *backtrack = true;
}

void run_and_rule(parser_t *parser, kr_parse_input_kind_t input_kind, uint8_t rule_id, size_t i, size_t src_line,
                  bool *backtrack) {
    const uint16_t *arg = get_rule_arg(rule_id);
    uint8_t act = rule_act_table[rule_id];
    size_t n = act & RULE_ACT_COUNT_MASK;
    if (*backtrack) {
        if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            push_result_node(parser, KR_PARSE_NODE_NULL);
            *backtrack = false;
        } else if (i > 1) {
            raise_syntax_error(parser);
        } else {
            return;
        }
    }
    for (; i < n; i++) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOKEN) {
            kr_token_kind_t tok = (kr_token_kind_t)(arg[i] & RULE_ARG_ID_MASK);
            if (parser->lexer->tok_kind == tok) {
                if (tok == KR_TOKEN_NAME) {
                    push_result_token(parser, rule_id);
                }
                kr_lexer_to_next(parser->lexer);
            } else if (i > 0) {
                raise_syntax_error(parser);
            } else {
                *backtrack = true;
                return;
            }
        } else {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, arg[i]);
            return;
        }
    }

    // A statement that is only a constant becomes 'pass' outside the REPL.
    if (input_kind != KR_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt && peek_result(parser, 0) == KR_PARSE_NODE_NULL) {
        kr_parse_node_t p = peek_result(parser, 1);
        if ((KR_PARSE_NODE_IS_LEAF(p) && !KR_PARSE_NODE_IS_ID(p)) || KR_PARSE_NODE_IS_STRUCT_KIND(p, RULE_const_object)) {
            pop_result(parser);
            pop_result(parser);
            push_result_rule(parser, src_line, RULE_pass_stmt, 0);
            return;
        }
    }

    size_t num_not_null = 0;
    size_t num_trail_null = 0;
    size_t c = 0;
    for (size_t k = n; k-- > 0;) {
        uint16_t kind = arg[k] & RULE_ARG_KIND_MASK;
        if (kind == RULE_ARG_TOKEN) {
            if ((arg[k] & RULE_ARG_ID_MASK) == KR_TOKEN_NAME) {
                num_not_null += 1;
                c += 1;
            }
        } else {
            if (peek_result(parser, c) != KR_PARSE_NODE_NULL) {
                num_not_null += 1;
            } else {
                num_trail_null += 1;
            }
            c += 1;
        }
    }
    (void)num_trail_null;
    if (num_not_null == 1 && (act & RULE_ACT_COLLAPSE)) {
        kr_parse_node_t pn = KR_PARSE_NODE_NULL;
        for (size_t k = 0; k < c; k++) {
            kr_parse_node_t p = pop_result(parser);
            if (p != KR_PARSE_NODE_NULL) {
                pn = p;
            }
        }
        push_result_node(parser, pn);
        return;
    }
    if (act & RULE_ACT_EXTRA_BLANK) {
        push_result_node(parser, KR_PARSE_NODE_NULL);
        c += 1;
    }
    push_result_rule(parser, src_line, rule_id, c);
}

void run_list_rule(parser_t *parser, uint8_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    const uint16_t *arg = get_rule_arg(rule_id);
    size_t form = rule_act_table[rule_id] & RULE_ACT_COUNT_MASK;
    bool has_separator = form != 2;
    if (!*backtrack) {
        for (;;) {
            bool is_sep = has_separator && (i & 1);
            uint16_t elem = is_sep ? arg[1] : arg[0];
            if ((elem & RULE_ARG_KIND_MASK) == RULE_ARG_TOKEN) {
                if (parser->lexer->tok_kind == (elem & RULE_ARG_ID_MASK)) {
                    if (!is_sep) {
                        push_result_token(parser, rule_id);
                    }
                    kr_lexer_to_next(parser->lexer);
                    i += 1;
                    continue;
                }
                i += 1;
                *backtrack = true;
                break;
            }
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, elem);
            return;
        }
    }

    // The element at i - 1 failed: the list ends here, if it can.
    bool trailing_sep = false;
    if (i == 1) {
        return;  // nothing matched: the list fails, backtrack stays set
    }
    if (form == 2) {
        *backtrack = false;
    } else if (i & 1) {
        if (form == 3) {
            trailing_sep = true;
            *backtrack = false;
        } else {
            raise_syntax_error(parser);
        }
    } else {
        *backtrack = false;
    }
    size_t m = i - 1;
    if (has_separator && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOKEN) {
        m = i / 2;
    }
    if (m == 1 && !trailing_sep) {
        return;
    }
    push_result_rule(parser, src_line, rule_id, m);
}

}  // namespace

// --- constant nodes -----------------------------------------------------------------------

bool kr_parse_node_get_number_maybe(kr_parse_node_t pn, kr_obj_t *o) {
    if (KR_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = pn;
        return true;
    }
    if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        kr_obj_t obj = kr_parse_node_extract_const_object(KR_PARSE_NODE_TO_STRUCT(pn));
        *o = obj;
        return kr_obj_is_small_int(obj) || kr_obj_is_exact_type(obj, &kr_type_int) || kr_obj_is_float(obj);
    }
    return false;
}

bool kr_parse_node_is_const(kr_parse_node_t pn) {
    if (KR_PARSE_NODE_IS_SMALL_INT(pn)) {
        return true;
    }
    if (KR_PARSE_NODE_IS_LEAF(pn)) {
        if (KR_PARSE_NODE_LEAF_KIND(pn) == KR_PARSE_NODE_STRING) {
            return true;
        }
        if (KR_PARSE_NODE_LEAF_KIND(pn) == KR_PARSE_NODE_TOKEN) {
            kr_uint_t tok = KR_PARSE_NODE_LEAF_ARG(pn);
            return tok == KR_TOKEN_ELLIPSIS || tok == KR_TOKEN_KW_FALSE || tok == KR_TOKEN_KW_NONE ||
                   tok == KR_TOKEN_KW_TRUE;
        }
        return false;
    }
    if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return true;
    }
    return KR_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) &&
           KR_PARSE_NODE_IS_NULL(KR_PARSE_NODE_TO_STRUCT(pn)->nodes[0]);
}

kr_obj_t kr_parse_node_convert_to_obj(kr_parse_node_t pn) {
    if (KR_PARSE_NODE_IS_SMALL_INT(pn)) {
        return pn;
    }
    if (KR_PARSE_NODE_IS_LEAF(pn)) {
        if (KR_PARSE_NODE_LEAF_KIND(pn) == KR_PARSE_NODE_STRING) {
            return KR_OBJ_NEW_QSTR(KR_PARSE_NODE_LEAF_ARG(pn));
        }
        switch (KR_PARSE_NODE_LEAF_ARG(pn)) {
            case KR_TOKEN_KW_TRUE: return kr_const_true;
            case KR_TOKEN_KW_FALSE: return kr_const_false;
            case KR_TOKEN_KW_NONE: return kr_const_none;
            default: return KR_OBJ_FROM_PTR(&kr_const_ellipsis_obj);
        }
    }
    if (KR_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return kr_parse_node_extract_const_object(KR_PARSE_NODE_TO_STRUCT(pn));
    }
    return KR_OBJ_FROM_PTR(&kr_const_empty_tuple_obj);
}

static bool parse_node_is_const_bool(kr_parse_node_t pn, bool value) {
    return kr_parse_node_is_const(pn) && kr_obj_is_true(kr_parse_node_convert_to_obj(pn)) == value;
}
bool kr_parse_node_is_const_false(kr_parse_node_t pn) { return parse_node_is_const_bool(pn, false); }
bool kr_parse_node_is_const_true(kr_parse_node_t pn) { return parse_node_is_const_bool(pn, true); }

size_t kr_parse_node_extract_list(kr_parse_node_t *pn, size_t pn_kind, kr_parse_node_t **nodes) {
    if (KR_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (KR_PARSE_NODE_IS_STRUCT_KIND(*pn, pn_kind)) {
        kr_parse_node_struct_t *pns = KR_PARSE_NODE_TO_STRUCT(*pn);
        *nodes = pns->nodes;
        return KR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    }
    *nodes = pn;
    return 1;
}

// --- entry points --------------------------------------------------------------------------

kr_parse_tree_t kr_parse(kr_lexer_t *lex, kr_parse_input_kind_t input_kind) {
    // Whatever happens from here on, the lexer (and its reader) is freed.
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = (void (*)(void *))kr_lexer_free;
    ctx.arg = lex;
    nlr_push_jump_callback(&ctx.callback, kr_call_function_1_from_nlr_jump_callback);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack_top = 0;
    parser.rule_stack = (rule_stack_t *)alloc_stack(sizeof(rule_stack_t), &parser.rule_stack_alloc);
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack_top = 0;
    parser.result_stack = (kr_parse_node_t *)alloc_stack(sizeof(kr_parse_node_t), &parser.result_stack_alloc);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        kr_raise_msg(&kr_type_MemoryError, KR_ERROR_TEXT("Unable to init parser"));
    }
    parser.lexer = lex;
    parser.tree.root = KR_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    kr_map_init(&parser.consts, 0);

    uint8_t top_rule;
    switch (input_kind) {
        case KR_PARSE_SINGLE_INPUT: top_rule = RULE_single_input; break;
        case KR_PARSE_EVAL_INPUT: top_rule = RULE_eval_input; break;
        default: top_rule = RULE_file_input; break;
    }
    push_rule(&parser, lex->tok_line, top_rule, 0);
    bool backtrack = false;

    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &src_line);
        switch (rule_act_table[rule_id] & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: run_or_rule(&parser, rule_id, i, src_line, &backtrack); break;
            case RULE_ACT_AND: run_and_rule(&parser, input_kind, rule_id, i, src_line, &backtrack); break;
            default: run_list_rule(&parser, rule_id, i, src_line, &backtrack); break;
        }
    }

    kr_map_deinit(&parser.consts);
    if (parser.cur_chunk != nullptr) {
        retire_chunk(&parser, parser.cur_chunk);
        parser.cur_chunk = nullptr;
    }
    if (lex->tok_kind != KR_TOKEN_END || parser.result_stack_top == 0) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = pop_result(&parser);
    m_free(parser.rule_stack);
    m_free(parser.result_stack);
    nlr_pop_jump_callback(true);
    return parser.tree;
}

void kr_parse_tree_clear(kr_parse_tree_t *tree) {
    kr_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        kr_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
}
