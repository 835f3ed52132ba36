// The completion flag of an asynchronous operation: its owner clears it and
// hands it to a start; whoever completes the operation sets it, from any
// context; the main thread reads it.
#pragma once

typedef volatile bool ferrolode_async_flag_t;
