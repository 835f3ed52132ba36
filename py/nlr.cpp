// Non-local return, portable half: the chain of protected regions and the
// chain of jump callbacks in the thread state. The machine-state save and
// the jump itself are in nlrx64.cpp.
#include "py/nlr.h"

#include "py/krstate.h"

// Reached only from the assembly of nlr_push: kept for link-time optimisation.
extern "C" __attribute__((used)) unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    nlr->prev = KR_STATE_THREAD(nlr_top);
    nlr->pystack = KR_STATE_THREAD(pystack_cur);
    nlr->jump_callback_top = KR_STATE_THREAD(nlr_jump_callback_top);
    KR_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

void nlr_pop() {
    KR_STATE_THREAD(nlr_top) = KR_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = KR_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    KR_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *top = KR_STATE_THREAD(nlr_jump_callback_top);
    KR_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run_callback) {
        top->fun(top);
    }
}

// Pushes and pops nest strictly, so the nodes linked after the one that was
// newest at the push are exactly those of the abandoned code. Each node is
// unlinked before its call, so a callback that raises (a nested jump to the
// same region) never runs twice.
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    while (KR_STATE_THREAD(nlr_jump_callback_top) != nullptr &&
           KR_STATE_THREAD(nlr_jump_callback_top) != nlr->jump_callback_top) {
        nlr_pop_jump_callback(true);
    }
}
