// The interrupt character: the console byte that producers turn into a
// keyboard interrupt, the semaphore given on every keyboard interrupt, and the
// "is something pending" query that long native loops poll.
#pragma once

#include <cstdint>

// The byte turned into a keyboard interrupt; -1 means none (received bytes are
// 0 to 255, so -1 never matches). Set to 3 (Ctrl-C) while Python code runs.
extern int kr_interrupt_char;

// Sets the interrupt character; -1 switches it off.
void kr_hal_set_interrupt_char(int c);

// True when an exception is pending, whichever it is. Takes no lock and
// changes nothing.
bool kr_hal_is_interrupted();

// The keyboard-interrupt semaphore: initial count 0, limit 1. Given once per
// keyboard interrupt from any context; nothing in this system takes it.
void kr_interrupt_sem_give();
// Its current count (0 or 1).
uint32_t kr_interrupt_sem_count();
