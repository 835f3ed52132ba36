// The supervisor lock: a try-lock flag for data shared between the main
// thread and the 1 ms tick (timer context only ever tries).
#pragma once

typedef volatile bool supervisor_lock_t;

// Takes the lock if free; any context.
bool supervisor_try_lock(supervisor_lock_t *lock);
// Main thread only: waits until taken, serving background work meanwhile.
void supervisor_acquire_lock(supervisor_lock_t *lock);
// Frees the lock; any context. A free lock stays free.
void supervisor_release_lock(supervisor_lock_t *lock);
