// fourwire.FourWire: the Python face of the FourWire display bus.
#pragma once

#include "py/obj.h"
#include "shared-module/fourwire/FourWire.h"
