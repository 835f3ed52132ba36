// Pairing heap: meld, one-pass pairing, and removal of the root or of any node.
#include "py/pairheap.h"

#include <cassert>

namespace {

// The last child's [next] holds the parent's address with bit 0 set.
inline bool is_tagged(const kr_pairheap_t *p) { return ((uintptr_t)p & 1) != 0; }
inline kr_pairheap_t *tag(kr_pairheap_t *p) { return (kr_pairheap_t *)((uintptr_t)p | 1); }
inline kr_pairheap_t *untag(kr_pairheap_t *p) { return (kr_pairheap_t *)((uintptr_t)p & ~(uintptr_t)1); }

} // namespace

kr_pairheap_t *kr_pairheap_meld(kr_pairheap_lt_t lt, kr_pairheap_t *heap1, kr_pairheap_t *heap2) {
    if (heap1 == nullptr) {
        return heap2;
    }
    if (heap2 == nullptr) {
        return heap1;
    }
    if (lt(heap1, heap2)) {
        // heap2 becomes heap1's last child.
        if (heap1->child == nullptr) {
            heap1->child = heap2;
        } else {
            heap1->child_last->next = heap2;
        }
        heap1->child_last = heap2;
        heap2->next = tag(heap1);
        return heap1;
    }
    // heap1 becomes heap2's first child (equal keys keep heap2 on top).
    heap1->next = heap2->child;
    heap2->child = heap1;
    if (heap1->next == nullptr) {
        heap2->child_last = heap1;
        heap1->next = tag(heap2);
    }
    return heap2;
}

kr_pairheap_t *kr_pairheap_pairing(kr_pairheap_lt_t lt, kr_pairheap_t *child) {
    if (child == nullptr) {
        return nullptr;
    }
    kr_pairheap_t *heap = nullptr;
    // One pass from the front: meld siblings in pairs, each pair into the result.
    while (!is_tagged(child)) {
        kr_pairheap_t *x = child;
        child = x->next;
        x->next = nullptr;
        if (!is_tagged(child)) {
            kr_pairheap_t *y = child;
            child = y->next;
            y->next = nullptr;
            x = kr_pairheap_meld(lt, x, y);
        }
        heap = kr_pairheap_meld(lt, heap, x);
    }
    heap->next = nullptr;
    return heap;
}

kr_pairheap_t *kr_pairheap_push(kr_pairheap_lt_t lt, kr_pairheap_t *heap, kr_pairheap_t *node) {
    assert(node->child == nullptr && node->next == nullptr);
    return kr_pairheap_meld(lt, node, heap);
}

kr_pairheap_t *kr_pairheap_pop(kr_pairheap_lt_t lt, kr_pairheap_t *heap) {
    assert(heap != nullptr && heap->next == nullptr);
    kr_pairheap_t *child = heap->child;
    heap->child = nullptr;
    return kr_pairheap_pairing(lt, child);
}

kr_pairheap_t *kr_pairheap_delete(kr_pairheap_lt_t lt, kr_pairheap_t *heap, kr_pairheap_t *node) {
    if (node == heap) {
        kr_pairheap_t *child = heap->child;
        heap->child = nullptr;
        return kr_pairheap_pairing(lt, child);
    }
    if (node->next == nullptr) {
        return heap; // not in any heap
    }

    // The last sibling's tagged link names the parent.
    kr_pairheap_t *parent = node;
    while (!is_tagged(parent->next)) {
        parent = parent->next;
    }
    parent = untag(parent->next);

    if (node == parent->child && node->child == nullptr) {
        parent->child = is_tagged(node->next) ? nullptr : node->next;
        node->next = nullptr;
        return heap;
    }

    // Replace the node by the pairing of its own children (its subtree stays ordered:
    // the children are not less than the node, which is not less than the parent).
    kr_pairheap_t *next = node->next;
    kr_pairheap_t *subtree = kr_pairheap_pairing(lt, node->child);
    node->child = nullptr;
    node->next = nullptr;
    if (node == parent->child) {
        parent->child = subtree;
    } else {
        kr_pairheap_t *prev = parent->child;
        while (prev->next != node) {
            prev = prev->next;
        }
        if (subtree != nullptr) {
            prev->next = subtree;
        } else {
            subtree = prev;
        }
    }
    subtree->next = next;
    if (is_tagged(next)) {
        parent->child_last = subtree;
    }
    return heap;
}
