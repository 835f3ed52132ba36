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

// Search memo of one area: where runs of free blocks may start at the
// earliest. Only speeds up the search; never changes its result.
#define KR_GC_RUN_AREAS (32)  // areas with a memo: the first ones of the list
#define KR_GC_RUN_SIZES (16)  // request sizes with an entry of their own
#define KR_GC_RUN_CLASSES (15)  // classes of longer sizes with an entry each
struct kr_gc_run_memo_t {
    // start[n - 1]: no run of n free blocks starts below this block.
    uint32_t start[KR_GC_RUN_SIZES];
    // class_start[c]: no run of gc_run_class_blocks(c) free blocks (24, 32,
    // 48, 64, 96, ... 3072: two sizes an octave) starts below this block.
    // One entry serves every request at least as long as its class's size.
    uint32_t class_start[KR_GC_RUN_CLASSES];
    // No run of this many free blocks or more lies anywhere in the area
    // (0: not known).
    uint32_t no_run_of;
};
// The least request size of memo class [c].
constexpr size_t gc_run_class_blocks(size_t c) { return (size_t)(c % 2 == 0 ? 24 : 32) << (c / 2); }

// Free blocks that requests are handed out from without a search: blocks
// [next, end) of [area] (list position [index]) are free and lie in whole
// allocation-table words, and in the search's order (areas from
// gc_last_free_area, each from its hint) no run of min_blocks free blocks
// begins before next. The first fit of a request of min_blocks to
// end - next blocks is therefore at next. Made empty (next == end) by
// anything that could break that: a free before end, a collection, a search
// that took some of the blocks.
//
// [open]: the free blocks may go on past end (they were measured only so
// far, or a free since began at end); otherwise block end is in use, and
// measuring the run again would find it as it is.
struct kr_gc_free_run_t {
    kr_state_mem_area_t *area;
    size_t index;
    uint32_t next;
    uint32_t end;
    uint32_t min_blocks;
    bool open;
};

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
    // Position of gc_last_free_area in the area list (0 for the first area).
    size_t gc_last_free_area_index;
    // Memo of the area at list position i; cleared whenever the list changes.
    kr_gc_run_memo_t gc_run_memo[KR_GC_RUN_AREAS];
    // Summary of the allocation table of the area at list position i, which
    // lets the search pass over table words without reading them (see
    // gc.cpp); null when the area has none. Follows its area when the list
    // changes.
    uint64_t *gc_free_summary[KR_GC_RUN_AREAS];
    // The area of the last reference found while marking (null outside marking).
    kr_state_mem_area_t *gc_mark_area;
    // Runs handed out from without a search: [0] is left by a one-block
    // request (the first free blocks of gc_last_free_area), [1] by the last
    // longer request a search placed.
    kr_gc_free_run_t gc_free_run[2];
    // Blocks in use when the last sweep ended.
    size_t gc_used_after_sweep;
    // Blocks of all areas not free now: kept by allocation, free, resizing
    // and the sweep, so that the growth decisions need no walk of the tables.
    size_t gc_used_blocks;
    // Blocks of the areas added for long requests without a collection since
    // the last one (less those given back since).
    size_t gc_long_area_blocks;
};

// --- constants ----------------------------------------------------------------
#define BYTES_PER_BLOCK (16)
#define BLOCKS_PER_ATB (4)       // blocks described by one allocation-table byte
#define BLOCKS_PER_FTB (8)       // blocks per byte of the finaliser and collect tables
#define BITS_PER_BLOCK_LAYOUT (132)  // 2 table bits, finaliser, collect, 128 pool bits

// Bit 0 of the thread field gc_lock_depth: set while a collection runs. Any
// other set bit is a heap lock.
#define GC_COLLECT_FLAG (1)

// Flags of gc_alloc.
enum : unsigned {
    GC_ALLOC_HAS_FINALISER = 1,   // first word cleared; __del__ runs before the block is freed
    GC_ALLOC_DO_NOT_COLLECT = 2,  // contents are never scanned for pointers
    // Contents left as they are, not zeroed. Only for a block that is never
    // scanned, or one its caller fills before any other allocation can run a
    // collection; and whose bytes no program reads before they are written.
    GC_ALLOC_UNZEROED = 4,
};

// Heap statistics filled by gc_info. Byte counts except max_free, num_1block,
// num_2block and max_block, which count blocks or allocations.
struct gc_info_t {
    size_t total;          // bytes in all pools
    size_t used;           // bytes in head and tail blocks
    size_t free;           // bytes in free blocks
    size_t max_free;       // longest free run within one area, in blocks
    size_t num_1block;     // allocations of exactly one block
    size_t num_2block;     // allocations of exactly two blocks
    size_t max_block;      // blocks of the largest allocation
    size_t max_new_split;  // bytes of the largest area the port heap could give now
};

// --- life of the heap -------------------------------------------------------------
// Sets up the first area over [start] .. [end] rounded down to 16 bytes. The
// memory stays the caller's. A range too small to hold one allocation-table
// byte (under 68 bytes) sets up no heap at all: gc_alloc_possible stays false.
void gc_init(void *start, void *end);
// Finalises and frees every allocation, gives added areas back to the port
// heap and leaves no heap; the caller then frees the first area's memory.
void gc_deinit(void);

// --- allocation ---------------------------------------------------------------------
// A zeroed, 16-byte-aligned allocation of at least [n_bytes]; null for 0 bytes,
// for 2^32 - 15 bytes or more, while the heap is locked or collecting, or when
// neither one collection nor one growth makes room. With no heap at all it
// restarts into safe mode and does not return.
void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
// Frees the allocation at [ptr] (its finaliser is not run). Null and pointers
// outside every area are ignored, and so is any call while a heap lock (not
// the collection flag) is held.
void gc_free(void *ptr);
// Asks for the finaliser of the allocation at [ptr] to run again: a __del__
// that had to leave its work for later calls it, so that the allocation is
// still finalised when it is freed (at a later collection or the heap's end).
// Pointers outside every area are ignored.
void gc_set_finaliser(void *ptr);
// Resizes in place, or moves when [allow_move]. Null [ptr_in] allocates a
// scanned block; [n_bytes] 0 frees and gives null. Null on failure, the
// allocation then unchanged.
void *gc_realloc(void *ptr_in, size_t n_bytes, bool allow_move);

// Grows the allocation at [ptr] in place over the free blocks after it, to
// [max_bytes] or as far as they go, without zeroing the added bytes (for an
// unscanned buffer whose bytes are written before they are read). Gives the
// size in bytes it has then, at least [min_bytes]; 0, the allocation
// unchanged, when the free blocks do not reach [min_bytes] or the heap is
// locked.
size_t gc_grow_in_place_unzeroed(void *ptr, size_t min_bytes, size_t max_bytes);

// --- queries ------------------------------------------------------------------------
void gc_info(gc_info_t *info);
bool gc_is_locked(void);         // the lock word is non-zero (a collection counts)
bool gc_alloc_possible(void);    // a heap exists
bool gc_ptr_on_heap(const void *ptr);  // [ptr] lies inside the pool of some area
kr_state_mem_area_t *gc_get_ptr_area(const void *ptr);  // area whose pool holds [ptr], or null
// Bytes an added area needs to hold at least [n_blocks] blocks on this build.
size_t gc_compute_heap_size(size_t n_blocks);
// The first-fit search over one allocation table of [table_len] bytes: the
// last block of the first run of [n_blocks] free entries that starts at or
// after block [from_block], or SIZE_MAX when there is none (or [n_blocks] is
// 0). Reads only the table's own bytes, never the gap byte after it.
size_t gc_find_free_run(const uint8_t *table, size_t table_len, size_t from_block, size_t n_blocks);
// gc_find_free_run with the table's [summary]: gc_free_summary_quads(table_len)
// 64-bit words of bits "table word w (32 entries) may hold a free entry",
// then as many of bits "whole table word w may be all free". A clear bit
// must be true of its word; a set one may be stale. Gives the same block as
// gc_find_free_run; clears the bits of words it reads that they no longer
// describe.
size_t gc_find_free_run_summarised(const uint8_t *table, size_t table_len, uint64_t *summary, size_t from_block, size_t n_blocks);
// 64-bit words of each half of the summary of a table of [table_len] bytes.
constexpr size_t gc_free_summary_quads(size_t table_len) { return (table_len + 8 * 64 - 1) / (8 * 64); }

// --- collection ---------------------------------------------------------------------
// The full collection: every root of the system, then the sweep. Returns at
// once when called while a collection runs (for example from a finaliser).
void gc_collect(void);
// Begins a collection and marks from the state's root section, the used part
// of the Python frame stack and the interned strings' side index.
void gc_collect_start(void);
// Marks from [len] 32-bit words at 4-byte steps from [ptrs] (a native pointer
// takes two words; a pointer below 4 GiB has a zero high half). Only between
// gc_collect_start and gc_collect_end.
void gc_collect_root(const void *ptrs, size_t len);
// Marks from the one native pointer [ptr].
void gc_collect_ptr(const void *ptr);
// Finishes marking, runs finalisers, sweeps and ends the collection.
// Allocations whose __del__ ran in this collection survive it together with
// everything they reach (a finaliser may have made them reachable again);
// their finaliser is not run again, and the next collection frees them if
// nothing refers to them.
void gc_collect_end(void);
// A collection with no roots: every allocation is finalised and freed.
void gc_sweep_all(void);
// Marks from the callee-saved registers and the native stack up to stack_top
// (the end of the main thread's stack while no stack top is recorded).
void gc_helper_collect_regs_and_stack(void);
// Marks from the native stack's [len] words at [ptrs] (the register and stack
// scan): gc_collect_root, but during gc_collect_noting_stack_only the
// allocations its [suspect] picks are held back until all other roots.
void gc_collect_native_root(const void *ptrs, size_t len);
// A full collection that tells which of some objects only the native stack
// names: allocations that [suspect] picks among those the native stack names
// (at most 16) are marked from it only after every other root; those no other
// root reached are passed to [stack_only] before the sweep. Nothing the stack
// names is freed. For an object a program dropped that a stale slot of an
// unoptimised build's frame still names, while the resource it holds is
// wanted now.
void gc_collect_noting_stack_only(bool (*suspect)(const void *block), void (*stack_only)(void *block));

// The largest block the port heap could give now (65536 with no port heap).
size_t gc_get_max_new_split(void);
