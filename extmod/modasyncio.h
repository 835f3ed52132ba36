// The _asyncio module's hold on the scheduler's context dict, which the main
// loop clears at the end of every run and reports to the collector.
#pragma once

#include "py/obj.h"

// The dict of the latest Task(coro, context) (cur_task, _task_queue,
// CancelledError); KR_OBJ_NULL when none was given in this run.
extern kr_obj_t kr_asyncio_context;
// Forgets the context: the dict dies with the run's heap.
void kr_asyncio_reset(void);
// Marks the context as a collector root while it is set.
void kr_asyncio_gc_collect(void);
