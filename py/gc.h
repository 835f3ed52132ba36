// The collected heap: areas of 16-byte blocks with allocation, finaliser and
// collect tables; conservative mark-sweep; growth by areas from the port heap.
#pragma once

#include <cstddef>
#include <cstdint>

// One area of the heap. The first area's record lives in the interpreter
// state; an added area's record lies at the start of its own port-heap block.
struct kr_state_mem_area_t {
    kr_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

// Depth of the mark stack.
#define KR_GC_STACK_SIZE (64)

// The heap's part of the interpreter state.
struct kr_state_mem_t {
    kr_state_mem_area_t area;
    uint8_t *area_pool_min;
    uint8_t *area_pool_max;
    int gc_stack_overflow;
    size_t gc_block_stack[KR_GC_STACK_SIZE];
    kr_state_mem_area_t *gc_area_stack[KR_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    kr_state_mem_area_t *gc_last_free_area;
};
