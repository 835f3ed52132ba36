// Interned strings: numbers, the generated constants and the table interface.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t qstr;
typedef uint16_t qstr_short_t;

#include "genhdr/qstrdefs.generated.h"
