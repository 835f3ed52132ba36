// Base prefixes of integer text: 0x, 0o and 0b.
#pragma once

#include <cstddef>

// Recognises a base prefix at [str]; updates *[base] (0 means automatic) and
// returns the characters the prefix takes (0 or 2). A leading zero without a
// prefix under the automatic base gives base 1, which accepts only 0 digits.
size_t kr_parse_num_base(const char *str, size_t len, int *base);
