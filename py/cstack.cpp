// The measure the recursion check uses; the check itself is inline in the header.
#include "py/cstack.h"

#include "py/stackctrl.h"

kr_uint_t kr_cstack_usage() {
    return kr_stack_usage();
}
