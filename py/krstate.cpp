// The interpreter state record: its one instance, in static storage below
// 4 GiB (so its embedded objects are valid object words), outliving every run.
#include "py/krstate.h"

kr_state_ctx_t kr_state_ctx;
