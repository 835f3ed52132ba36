// The full collection with every root of the system, and the growth limit the
// heap asks of the port heap.
#include "extmod/modasyncio.h"
#include "extmod/vfs_fat.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "ports/zephyr-fl/common-hal/watchdog/WatchDogTimer.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "shared-module/atexit/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/main_loop.h"

void gc_collect(void) {
    // Only one collection at a time (a finaliser may ask for another), and
    // none while no heap exists.
    if ((kr_state_ctx.thread.gc_lock_depth & GC_COLLECT_FLAG) != 0 || !gc_alloc_possible()) {
        return;
    }
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    // The mount table and the interned-string chunk being filled.
    const char *from = (const char *)&kr_state_ctx.vm.vfs_mount_table;
    const char *to = (const char *)(&kr_state_ctx.vm.qstr_last_used + 1);
    gc_collect_root(from, (size_t)(to - from) / 4);
    background_callback_gc_collect();
    atexit_gc_collect();
    displayio_gc_collect();
    kr_asyncio_gc_collect();
    common_hal_bleio_gc_collect();
    fat_file_gc_collect();
    watchdog_gc_collect();
    // The outcome of the last file run keeps its exception for the status
    // line and the main loop while exit callbacks still run and collect.
    gc_collect_root(&main_loop_exec_result.exception, 1);
    gc_collect_end();
}

size_t gc_get_max_new_split(void) { return port_heap_get_largest_free_size(); }
