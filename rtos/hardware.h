// The hardware file (--hardware=FILE): the parts attached to the board's
// nets, by model, and the GPIO controllers' switches and call costs. Read
// once before the board starts; the parts live for the process.
#pragma once

#include <string>
#include <string_view>

#include "rtos/parts/part.h"

// Reads [text] as a hardware file and attaches what it names. On a fault
// returns false with a message naming the entry (parts[3] (button "B1"):
// unknown net "P3_00"); what came before the fault stays attached.
bool rtos_hardware_load_text(const std::string &text, std::string *error);
// Reads the file at [path]: 0, or prints "Error: hardware file 'PATH': ..."
// on standard error and returns 2 (the exit status of a refused start).
int rtos_hardware_load(const char *path);

// The attached part named [name], the whole of it; null when none.
hw_part *rtos_hardware_part(std::string_view name);
// The attached parts in file order.
size_t rtos_hardware_part_count();
hw_part *rtos_hardware_part_at(size_t i);
// Forgets every part (unit tests; the nets are reset apart).
void rtos_hardware_reset_for_test();
