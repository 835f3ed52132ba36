// The supervisor's entry, called once by the RTOS application entry.
#pragma once

// Runs the whole supervisor; returns 0 when its loop ends.
int ferrolite_main();
