// Pairing heap: an intrusive priority queue. Each node is the header of the
// object it orders; the heap allocates nothing and is a pointer to its root.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The node, placed at the start of the object it orders. [next] is the next
// sibling, or for the last child the parent's address with bit 0 set, or null
// for a root and for a node in no heap. [child_last] is meaningful only while
// [child] is not null.
struct kr_pairheap_t {
    kr_obj_base_t base;
    kr_pairheap_t *child;
    kr_pairheap_t *child_last;
    kr_pairheap_t *next;
};

// Non-zero when [a] must come out before [b].
typedef int (*kr_pairheap_lt_t)(kr_pairheap_t *a, kr_pairheap_t *b);

// An empty heap (null).
static inline kr_pairheap_t *kr_pairheap_new(kr_pairheap_lt_t lt) {
    (void)lt;
    return nullptr;
}
// Detaches [node] before its first use.
static inline void kr_pairheap_init_node(kr_pairheap_lt_t lt, kr_pairheap_t *node) {
    (void)lt;
    node->child = nullptr;
    node->next = nullptr;
}
// The least node, or null for an empty heap.
static inline kr_pairheap_t *kr_pairheap_peek(kr_pairheap_lt_t lt, kr_pairheap_t *heap) {
    (void)lt;
    return heap;
}

// Every operation that changes a heap returns its new root, which the caller
// stores in place of the old one. Removed nodes are left detached.

// Joins two heaps whose roots have null [next]; on equal keys heap2 stays root.
kr_pairheap_t *kr_pairheap_meld(kr_pairheap_lt_t lt, kr_pairheap_t *heap1, kr_pairheap_t *heap2);
// Joins a sibling list (first child up to the tagged end) into one heap.
kr_pairheap_t *kr_pairheap_pairing(kr_pairheap_lt_t lt, kr_pairheap_t *child);
// Inserts a detached [node]; it becomes root only if strictly less than the old root.
kr_pairheap_t *kr_pairheap_push(kr_pairheap_lt_t lt, kr_pairheap_t *heap, kr_pairheap_t *node);
// Removes the root of a non-empty heap.
kr_pairheap_t *kr_pairheap_pop(kr_pairheap_lt_t lt, kr_pairheap_t *heap);
// Removes any [node] of [heap]; a node in no heap leaves the heap unchanged.
kr_pairheap_t *kr_pairheap_delete(kr_pairheap_lt_t lt, kr_pairheap_t *heap, kr_pairheap_t *node);
