// Pairing heap: order of removal against a model under random pushes, pops and
// deletes, tie order, and the shape invariants (tagged parent links, last child).
#include <gtest/gtest.h>

#include <set>
#include <random>
#include <vector>

#include "py/pairheap.h"

namespace {

struct Item {
    kr_pairheap_t node; // must stay first: the heap works on node pointers
    int key;
    bool queued;
};

int item_lt(kr_pairheap_t *a, kr_pairheap_t *b) {
    return reinterpret_cast<Item *>(a)->key < reinterpret_cast<Item *>(b)->key;
}

bool tagged(const kr_pairheap_t *p) { return ((uintptr_t)p & 1) != 0; }
kr_pairheap_t *untag(kr_pairheap_t *p) { return (kr_pairheap_t *)((uintptr_t)p & ~(uintptr_t)1); }
int key_of(const kr_pairheap_t *p) { return reinterpret_cast<const Item *>(p)->key; }

// Checks heap order and links below [node]; returns the number of nodes seen.
size_t check_subtree(kr_pairheap_t *node) {
    size_t n = 1;
    if (node->child == nullptr) {
        return n;
    }
    kr_pairheap_t *c = node->child;
    kr_pairheap_t *last = nullptr;
    while (!tagged(c)) {
        EXPECT_NE(c, nullptr);
        if (c == nullptr) {
            return n;
        }
        EXPECT_GE(key_of(c), key_of(node)) << "child less than its parent";
        n += check_subtree(c);
        last = c;
        c = c->next;
    }
    EXPECT_EQ(untag(c), node) << "sibling list does not end at its parent";
    EXPECT_EQ(node->child_last, last) << "child_last is not the last sibling";
    return n;
}

size_t check_heap(kr_pairheap_t *heap) {
    if (heap == nullptr) {
        return 0;
    }
    EXPECT_EQ(heap->next, nullptr);
    return check_subtree(heap);
}

struct PairHeap : testing::Test {
    Item items[8] = {};
    kr_pairheap_t *heap = kr_pairheap_new(item_lt);
    void SetUp() override {
        for (Item &it : items) {
            kr_pairheap_init_node(item_lt, &it.node);
        }
    }
    void push(int i, int key) {
        items[i].key = key;
        heap = kr_pairheap_push(item_lt, heap, &items[i].node);
    }
    int pop() {
        kr_pairheap_t *top = kr_pairheap_peek(item_lt, heap);
        heap = kr_pairheap_pop(item_lt, heap);
        return (int)(reinterpret_cast<Item *>(top) - items);
    }
};

TEST_F(PairHeap, PopOfSingleNodeEmptiesAndDetaches) {
    push(0, 5);
    EXPECT_EQ(kr_pairheap_peek(item_lt, heap), &items[0].node);
    EXPECT_EQ(pop(), 0);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(items[0].node.child, nullptr);
    EXPECT_EQ(items[0].node.next, nullptr);
    EXPECT_EQ(kr_pairheap_peek(item_lt, heap), nullptr);
}

TEST_F(PairHeap, EqualKeysComeOutInPushOrder) {
    push(0, 3);
    push(1, 3);
    push(2, 3);
    EXPECT_EQ(pop(), 0);
    EXPECT_EQ(pop(), 1);
    EXPECT_EQ(pop(), 2);
}

TEST_F(PairHeap, OnlyStrictlySmallerPushReplacesRoot) {
    push(0, 5);
    push(1, 5);
    EXPECT_EQ(heap, &items[0].node);
    push(2, 4);
    EXPECT_EQ(heap, &items[2].node);
    check_heap(heap);
}

TEST_F(PairHeap, DeleteOfDetachedNodeChangesNothing) {
    push(0, 1);
    push(1, 2);
    kr_pairheap_t *before = heap;
    EXPECT_EQ(kr_pairheap_delete(item_lt, heap, &items[5].node), before);
    EXPECT_EQ(check_heap(heap), 2u);
}

TEST_F(PairHeap, DeleteOnlyChildClearsParentsChild) {
    push(0, 1);
    push(1, 2); // only child of 0
    heap = kr_pairheap_delete(item_lt, heap, &items[1].node);
    EXPECT_EQ(items[0].node.child, nullptr);
    EXPECT_EQ(items[1].node.next, nullptr);
    EXPECT_EQ(check_heap(heap), 1u);
}

TEST_F(PairHeap, DeleteLastChildMovesTaggedLink) {
    // Root 0 with children pushed after it: each becomes the first child, so the
    // list is 3, 2, 1 and 1 is last. Deleting 1 makes 2 the last child.
    push(0, 0);
    push(1, 10);
    push(2, 20);
    push(3, 30);
    ASSERT_EQ(items[0].node.child_last, &items[1].node);
    heap = kr_pairheap_delete(item_lt, heap, &items[1].node);
    EXPECT_EQ(items[0].node.child_last, &items[2].node);
    EXPECT_EQ(items[2].node.next, (kr_pairheap_t *)((uintptr_t)&items[0].node | 1));
    EXPECT_EQ(check_heap(heap), 3u);
}

TEST_F(PairHeap, DeletedNodesSubtreeTakesItsPlace) {
    // Pop a root with children 5, 4, 3, 2, 1 (keys 50..10): the one-pass pairing
    // leaves 1 { 2 { 4 { 5 }, 3 } }.
    push(0, 0);
    for (int i = 1; i <= 5; ++i) {
        push(i, i * 10);
    }
    heap = kr_pairheap_pop(item_lt, heap);
    ASSERT_EQ(heap, &items[1].node);
    ASSERT_EQ(items[1].node.child, &items[2].node);
    ASSERT_EQ(items[2].node.child, &items[4].node);
    ASSERT_EQ(items[4].node.child, &items[5].node);
    // 6 becomes 1's first child, so 2 is now a last child that has children.
    push(6, 60);
    heap = kr_pairheap_delete(item_lt, heap, &items[2].node);
    // 2's children pair into 3 { 4 { 5 } }, which follows 6 and carries the tagged link.
    EXPECT_EQ(items[6].node.next, &items[3].node);
    EXPECT_EQ(items[1].node.child_last, &items[3].node);
    EXPECT_EQ(items[3].node.child, &items[4].node);
    EXPECT_EQ(check_heap(heap), 5u);
    // Deleting the first child (6, childless) hands the list to its sibling.
    heap = kr_pairheap_delete(item_lt, heap, &items[6].node);
    EXPECT_EQ(items[1].node.child, &items[3].node);
    EXPECT_EQ(check_heap(heap), 4u);
    std::vector<int> order;
    while (heap != nullptr) {
        order.push_back(pop());
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5}));
}

// Random pushes, pops and deletes against a multiset model of the keys.
TEST(PairHeapModel, RandomOperationsKeepOrderAndShape) {
    constexpr int N = 64;
    std::vector<Item> items(N);
    for (Item &it : items) {
        kr_pairheap_init_node(item_lt, &it.node);
        it.queued = false;
    }
    std::multiset<int> model;
    kr_pairheap_t *heap = kr_pairheap_new(item_lt);
    std::mt19937 rng(99);
    for (int step = 0; step < 20000; ++step) {
        int op = rng() % 3;
        Item &it = items[rng() % N];
        if (op == 0 && !it.queued) {
            it.key = (int)(rng() % 20); // few distinct keys: many ties
            heap = kr_pairheap_push(item_lt, heap, &it.node);
            it.queued = true;
            model.insert(it.key);
        } else if (op == 1 && !model.empty()) {
            Item *top = reinterpret_cast<Item *>(kr_pairheap_peek(item_lt, heap));
            ASSERT_EQ(top->key, *model.begin());
            heap = kr_pairheap_pop(item_lt, heap);
            ASSERT_EQ(top->node.next, nullptr);
            ASSERT_EQ(top->node.child, nullptr);
            top->queued = false;
            model.erase(model.begin());
        } else if (op == 2) {
            heap = kr_pairheap_delete(item_lt, heap, &it.node);
            if (it.queued) {
                model.erase(model.find(it.key));
                it.queued = false;
            }
            ASSERT_EQ(it.node.next, nullptr);
            ASSERT_EQ(it.node.child, nullptr);
        }
        ASSERT_EQ(check_heap(heap), model.size());
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

} // namespace
