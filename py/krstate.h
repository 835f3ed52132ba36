// The interpreter state: everything that lives between two calls into the
// interpreter, in one static record with a thread part, a VM part and the
// collector's part. Words from dict_locals up to qstr_last_chunk are the root
// section that every collection scans: a field that may hold the only
// reference to a heap object belongs inside it.
#pragma once

#include "py/gc.h"
#include "py/obj.h"
#include "py/objexcept.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct qstr_pool_t;
struct kr_vfs_mount_t;

typedef enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

#define KR_READLINE_HIST_SIZE (8)
#define KR_MAP_LOOKUP_CACHE_SIZE (128)

struct kr_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;
    // --- root section begins ---
    kr_obj_dict_t *dict_locals;
    kr_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile kr_obj_t kr_pending_exception;
    kr_obj_t stop_iteration_arg;
    warnings_action_t warnings_action;
};

struct kr_state_vm_t {
    qstr_pool_t *last_pool;
    void *m_tracked_head;
    kr_obj_traceback_t kr_emergency_traceback_obj;
    kr_obj_exception_t kr_emergency_exception_obj;
    kr_obj_exception_t kr_kbd_exception;
    kr_obj_exception_t kr_reload_exception;
    kr_obj_dict_t kr_loaded_modules_dict;
    kr_obj_dict_t dict_main;
    kr_obj_dict_t *kr_module_builtins_override_dict;
    char *cwd_path;
    char *readline_hist[KR_READLINE_HIST_SIZE];
    kr_obj_list_t kr_sys_argv_obj;
    kr_obj_t keypad_scanners_linked_list;
    kr_obj_t sys_mutable[1];
    kr_vfs_mount_t *vfs_cur;
    kr_vfs_mount_t *vfs_mount_table;
    // --- root section ends ---
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    kr_uint_t kr_optimise_value;
    uint8_t map_lookup_cache[KR_MAP_LOOKUP_CACHE_SIZE];
};

struct kr_state_ctx_t {
    kr_state_thread_t thread;
    kr_state_vm_t vm;
    kr_state_mem_t mem;
};

extern kr_state_ctx_t kr_state_ctx;

#define KR_STATE_VM(x) (kr_state_ctx.vm.x)
#define KR_STATE_MEM(x) (kr_state_ctx.mem.x)
#define KR_STATE_THREAD(x) (kr_state_ctx.thread.x)

// The root section, as a word range for the collector.
#define KR_STATE_ROOT_START ((void *)&kr_state_ctx.thread.dict_locals)
#define KR_STATE_ROOT_END ((void *)&kr_state_ctx.vm.qstr_last_chunk)
