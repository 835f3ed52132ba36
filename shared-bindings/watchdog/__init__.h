// The watchdog module: the WatchDogMode enumeration and the WatchDogTimeout
// class; the WatchDogTimer class of the one watchdog, microcontroller.watchdog.
#pragma once

#include "py/obj.h"

extern const kr_obj_type_t watchdog_watchdogmode_type;
extern const kr_obj_type_t watchdog_watchdogtimer_type;
