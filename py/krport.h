// What the interpreter core takes from the port it runs on, listed in one
// place: the core includes this header, never a port header of its own.
// A port provides each of these; the background pass is inline because the
// bytecode machine makes one at every jump, so its definition comes from the
// port's own header here.
#pragma once

#include <cstddef>

// --- memory (the collected heap's areas come from the port heap) ---------------------
// A block of at least [size] bytes, 16-byte aligned, below 4 GiB, or null.
void *port_malloc(size_t size, bool dma_capable);
// Gives [ptr] back; null is ignored.
void port_free(void *ptr);

// --- the interrupt lock (guards the pending exception against interrupt contexts) -----
// Enters the nesting lock, from any context.
void common_hal_mcu_disable_interrupts();
// Leaves one level of it.
void common_hal_mcu_enable_interrupts();
// While [on], every busy wait of the port reaches a yield point, so a pending
// exception cannot be passed over by a wait that came first.
void rtos_hold_yield(bool on);

// --- the bytecode machine's background pass ------------------------------------------
// bool port_vm_background_pass(): the port's share of work at every jump and
// call; true when it reached a yield point (the caller then looks for a
// pending exception).
// void port_background_task(): the port's work at the start of every
// background_callback_run_all, inline where a bytecode function returns.
#include "ports/zephyr-fl/background.h"
