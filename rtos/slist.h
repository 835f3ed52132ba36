// The RTOS singly linked list: nodes embedded in the caller's records, a head
// and a tail, so it serves as a FIFO (append at the tail, get at the head).
// No lock: callers serialise their access.
#pragma once

#include <cstddef>

struct sys_snode_t {
    sys_snode_t *next;
};

struct sys_slist_t {
    sys_snode_t *head;
    sys_snode_t *tail;
};

inline void sys_slist_init(sys_slist_t *list) {
    list->head = nullptr;
    list->tail = nullptr;
}

inline bool sys_slist_is_empty(const sys_slist_t *list) { return list->head == nullptr; }
inline sys_snode_t *sys_slist_peek_head(const sys_slist_t *list) { return list->head; }

// Appends [node] at the tail.
inline void sys_slist_append(sys_slist_t *list, sys_snode_t *node) {
    node->next = nullptr;
    if (list->tail == nullptr) {
        list->head = node;
    } else {
        list->tail->next = node;
    }
    list->tail = node;
}

// Puts [node] at the head.
inline void sys_slist_prepend(sys_slist_t *list, sys_snode_t *node) {
    node->next = list->head;
    list->head = node;
    if (list->tail == nullptr) {
        list->tail = node;
    }
}

// Takes the head node off the list; null when the list is empty.
inline sys_snode_t *sys_slist_get(sys_slist_t *list) {
    sys_snode_t *node = list->head;
    if (node != nullptr) {
        list->head = node->next;
        if (list->head == nullptr) {
            list->tail = nullptr;
        }
        node->next = nullptr;
    }
    return node;
}

// Unlinks [node] when it is on the list; true when it was.
inline bool sys_slist_find_and_remove(sys_slist_t *list, sys_snode_t *node) {
    sys_snode_t *prev = nullptr;
    for (sys_snode_t *n = list->head; n != nullptr; prev = n, n = n->next) {
        if (n == node) {
            (prev == nullptr ? list->head : prev->next) = n->next;
            if (list->tail == n) {
                list->tail = prev;
            }
            n->next = nullptr;
            return true;
        }
    }
    return false;
}

// The record that holds [node] as its member [field]; null for a null node.
// [node] is evaluated once.
template <typename T> inline T *sys_slist_container_of(sys_snode_t *node, size_t offset) {
    return node == nullptr ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(node) - offset);
}
#define SYS_SLIST_CONTAINER(node, type, field) sys_slist_container_of<type>((node), offsetof(type, field))
