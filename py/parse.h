// The parse tree and the table-driven parser that builds it from a lexer's
// tokens. Every node is one word: leaves carry their value, inner nodes point
// into storage chunks that the tree owns.
#pragma once

#include "py/lexer.h"
#include "py/obj.h"

#include "genhdr/grammar.generated.h"

typedef uint32_t kr_parse_node_t;

// Leaf kinds, in the low four bits of a leaf word.
constexpr kr_parse_node_t KR_PARSE_NODE_NULL = 0;
constexpr kr_parse_node_t KR_PARSE_NODE_SMALL_INT = 0x1;
constexpr kr_parse_node_t KR_PARSE_NODE_ID = 0x02;
constexpr kr_parse_node_t KR_PARSE_NODE_STRING = 0x06;
constexpr kr_parse_node_t KR_PARSE_NODE_TOKEN = 0x0a;

// An inner node: the line where its rule began, its rule id (low 8 bits) and
// child count (the rest), and the children.
struct kr_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    kr_parse_node_t nodes[];
};

#define KR_PARSE_NODE_IS_NULL(pn) ((pn) == KR_PARSE_NODE_NULL)
#define KR_PARSE_NODE_IS_LEAF(pn) ((pn) & 3)
#define KR_PARSE_NODE_IS_STRUCT(pn) ((pn) != KR_PARSE_NODE_NULL && ((pn) & 3) == 0)
#define KR_PARSE_NODE_IS_STRUCT_KIND(pn, k) \
    (KR_PARSE_NODE_IS_STRUCT(pn) && KR_PARSE_NODE_STRUCT_KIND(KR_PARSE_NODE_TO_STRUCT(pn)) == (k))
#define KR_PARSE_NODE_IS_SMALL_INT(pn) (((pn) & 0x1) == KR_PARSE_NODE_SMALL_INT)
#define KR_PARSE_NODE_IS_ID(pn) (((pn) & 0x0f) == KR_PARSE_NODE_ID)
#define KR_PARSE_NODE_IS_TOKEN(pn) (((pn) & 0x0f) == KR_PARSE_NODE_TOKEN)
#define KR_PARSE_NODE_IS_TOKEN_KIND(pn, k) ((pn) == (((kr_parse_node_t)(k) << 4) | KR_PARSE_NODE_TOKEN))
#define KR_PARSE_NODE_LEAF_KIND(pn) ((pn) & 0x0f)
#define KR_PARSE_NODE_LEAF_ARG(pn) (((uint32_t)(pn)) >> 4)
#define KR_PARSE_NODE_LEAF_SMALL_INT(pn) (((int32_t)(pn)) >> 1)
#define KR_PARSE_NODE_STRUCT_KIND(pns) ((pns)->kind_num_nodes & 0xff)
#define KR_PARSE_NODE_STRUCT_NUM_NODES(pns) ((pns)->kind_num_nodes >> 8)
#define KR_PARSE_NODE_TO_STRUCT(pn) ((kr_parse_node_struct_t *)(uintptr_t)(pn))
#define KR_PARSE_NODE_FROM_STRUCT(pns) ((kr_parse_node_t)(uintptr_t)(pns))

static inline kr_parse_node_t kr_parse_node_new_small_int(kr_int_t val) {
    return ((kr_uint_t)val << 1) | KR_PARSE_NODE_SMALL_INT;
}
static inline kr_parse_node_t kr_parse_node_new_leaf(size_t kind, kr_int_t arg) {
    return ((kr_uint_t)arg << 4) | (kr_parse_node_t)kind;
}
// The object word held by a const-object node.
static inline kr_obj_t kr_parse_node_extract_const_object(const kr_parse_node_struct_t *pns) {
    return (kr_obj_t)pns->nodes[0];
}

// True when [pn] is an int or float constant, with its object in [*o].
bool kr_parse_node_get_number_maybe(kr_parse_node_t pn, kr_obj_t *o);
// True when [pn] is a compile-time constant.
bool kr_parse_node_is_const(kr_parse_node_t pn);
// The object a constant node stands for; allocates nothing.
kr_obj_t kr_parse_node_convert_to_obj(kr_parse_node_t pn);
bool kr_parse_node_is_const_false(kr_parse_node_t pn);
bool kr_parse_node_is_const_true(kr_parse_node_t pn);
// Views [*pn] as a list of nodes of rule [pn_kind]: the null node is empty, a
// node of that rule gives its children, anything else is a list of one.
size_t kr_parse_node_extract_list(kr_parse_node_t *pn, size_t pn_kind, kr_parse_node_t **nodes);

// Node storage: a heap block (scanned, so constant objects in nodes live as long
// as the tree) holding struct nodes one after another.
struct kr_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        kr_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

struct kr_parse_tree_t {
    kr_parse_node_t root;
    kr_parse_chunk_t *chunk;
};

typedef enum {
    KR_PARSE_SINGLE_INPUT = 0,
    KR_PARSE_FILE_INPUT = 1,
    KR_PARSE_EVAL_INPUT = 2,
} kr_parse_input_kind_t;

// Parses the tokens of [lex] (which it owns and always frees) into a tree.
// Raises SyntaxError, IndentationError or MemoryError, and lets the lexer's and
// number parser's exceptions through.
kr_parse_tree_t kr_parse(kr_lexer_t *lex, kr_parse_input_kind_t input_kind);
// Frees every chunk of [tree]; its inner nodes are invalid afterwards.
void kr_parse_tree_clear(kr_parse_tree_t *tree);
