// The interrupt character, the keyboard-interrupt semaphore and the pending query.
#include "shared/runtime/interrupt_char.h"

#include "py/krstate.h"

int kr_interrupt_char = -1;

// A binary semaphore's count: a give at the limit changes nothing.
static volatile uint32_t kr_interrupt_sem = 0;

void kr_hal_set_interrupt_char(int c) {
    kr_interrupt_char = c;
}

bool kr_hal_is_interrupted() {
    return KR_STATE_THREAD(kr_pending_exception) != KR_OBJ_NULL;
}

void kr_interrupt_sem_give() {
    kr_interrupt_sem = 1;
}

uint32_t kr_interrupt_sem_count() {
    return kr_interrupt_sem;
}
