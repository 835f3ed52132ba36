// The microcontroller module's C interface: what the main loop undoes of a
// program's use of the interrupt lock.
#pragma once

// Leaves the levels of the interrupt lock that the program's
// disable_interrupts() took and no enable_interrupts() gave back; the end of
// every run calls it, so that a program never leaves the console masked.
void microcontroller_release_program_interrupt_levels(void);
